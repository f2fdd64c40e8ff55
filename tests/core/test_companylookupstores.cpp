// The company and lookup-list stores on a real database file, no window.
//
// The tables of cases do not depend on the engine: each case runs once per
// row of initTestCase_data (the engine), on a fixture made for it.
#include <QTest>
#include <memory>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/session.h"
#include "core/stores/CompanyStore.h"
#include "core/stores/LookupStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

// Makes the test database for one case. The tests call it before they build a store on
// session().mainConnection() and hold it to the end of the test, because that connection works on
// the database made here.
std::unique_ptr<test::TempDb> fixture(const QString& engine) { return std::make_unique<test::TempDb>(engine); }

// Fills just the parts the tests look at: info[0] is written to 公司名称 and info[4] to 邮编, as
// company() reads them back. The other entries of info keep their defaults.
stores::Company typedCompany(const QString& name, const QString& postcode, const QString& trademark) {
    stores::Company c;
    c.info[0] = name;
    c.info[4] = postcode;
    c.trademark = trademark;
    return c;
}

}  // namespace

// Setup goes in by plain SQL through the fixture, the store under test then works on the session's
// connection, and the outcome is mostly read back by plain SQL again, so that a store is not
// judged by its own reads alone.
class TestCompanyLookupStores : public QObject {
    Q_OBJECT

private slots:
    // Rows added here are global data: QtTest runs the test functions, with their own rows, once
    // for each engine, and QFETCH_GLOBAL tells a test which one it is on.
    void initTestCase_data() { test::engineRows(); }
    // QtTest calls init() again before each row of each test, so the engine is checked before a
    // fixture is made for it.
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    void company_data() {
        QTest::addColumn<QString>("setup");  // statements, one a line
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("postcode");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("rows");  // name|postcode|trademark by rowid after the save
        // The blanks around the name go, and the fourteen digits typed as postcode are cut to the
        // first ten: 12345678901234 is stored as 1234567890.
        QTest::newRow("no row yet: one is added") << QString() << QStringLiteral(" 信用社 ") << QStringLiteral("12345678901234") << false
                                                  << QStringList{QStringLiteral("信用社|1234567890|logo.png")};
        QTest::newRow("the first of two rows is written")
            << QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('第一', ''), ('第二', '')") << QStringLiteral("新名")
            << QString() << false << QStringList{QStringLiteral("新名||logo.png"), QStringLiteral("第二||")};
        // The trigger makes the update fail inside the engine, so save() throws and the old row
        // must still be there, with its trademark empty.
        QTest::newRow("a failed write stores nothing")
            << QStringLiteral(
                   "insert into 公司信息 (公司名称, 商标) values ('旧名', '')\n"
                   "create trigger t before update on 公司信息 begin select raise(abort, 'stop'); end")
            << QStringLiteral("新名") << QStringLiteral("1") << true << QStringList{QStringLiteral("旧名||")};
    }
    void company() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, setup);
        QFETCH(QString, name);
        QFETCH(QString, postcode);
        QFETCH(bool, fails);
        QFETCH(QStringList, rows);
        auto db = fixture(engine);
        // Statements are split at line breaks and not at semicolons, since the body of the trigger
        // above contains a semicolon of its own.
        for (const QString& sql : setup.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) db->execAsFile(sql);
        stores::CompanyStore store(session().mainConnection());
        bool failed = false;
        try {
            stores::Company stored;
            // No image of an earlier read is passed, so this is the plain save; the one that
            // compares first is tested in companyComparedBeforeWrite().
            QCOMPARE(store.save(typedCompany(name, postcode, QStringLiteral("logo.png")), &stored),
                     stores::CompanyStore::SaveResult::Saved);
            QCOMPARE(stored.info[0], name.trimmed());
            const auto back = store.load();
            QVERIFY(back);
            // What save() hands back must equal what a fresh load() finds, so a postcode cut on
            // storing has to be cut in `stored` too.
            QCOMPARE(back->info, stored.info);
            QCOMPARE(back->trademark, QStringLiteral("logo.png"));
        } catch (const db::DbError&) {
            failed = true;
        }
        QCOMPARE(failed, fails);
        // In SQL, null joined to text gives null; without coalesce one null column would blank the
        // whole line.
        QCOMPARE(db->column(QStringLiteral("select coalesce(公司名称, '') || '|' || coalesce(邮编, '') || '|' || coalesce(商标, '') "
                                           "from 公司信息 order by rowid")),
                 rows);
    }

    // The save compares the row with what was read: another user's write
    // since (a change, a row added where there was none, the row deleted)
    // is refused without a write; read again, the save goes through.
    void companyComparedBeforeWrite_data() {
        QTest::addColumn<QString>("before");  // the row when the window reads, empty for none
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("changed") << "insert into 公司信息 (公司名称, 商标) values ('旧', '')"
                                 << "update 公司信息 set 公司名称 = '别人的'";
        // The comparison has to be exact: one that ignored case would take abc and aBc for the
        // same name and overwrite the other user's change.
        QTest::newRow("case of one letter") << "insert into 公司信息 (公司名称, 商标) values ('abc', '')"
                                            << "update 公司信息 set 公司名称 = 'aBc'";
        // Null and empty text count as different values here, which is why the queries below show
        // null as <null>.
        QTest::newRow("null to empty") << "insert into 公司信息 (公司名称, 电话, 商标) values ('旧', null, '')"
                                       << "update 公司信息 set 电话 = ''";
        QTest::newRow("trademark") << "insert into 公司信息 (公司名称, 商标) values ('旧', '')"
                                   << "update 公司信息 set 商标 = 'b.png'";
        // The image must also remember that there was no row, or the save would go ahead beside or
        // over the one added since.
        QTest::newRow("added where none was") << ""
                                              << "insert into 公司信息 (公司名称, 商标) values ('别人的', '')";
        QTest::newRow("deleted") << "insert into 公司信息 (公司名称, 商标) values ('旧', '')"
                                 << "delete from 公司信息";
    }
    void companyComparedBeforeWrite() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, before);
        QFETCH(QString, meanwhile);
        auto db = fixture(engine);
        if (!before.isEmpty()) db->exec(before);
        stores::CompanyStore store(session().mainConnection());
        stores::CompanyStore::Image image;
        store.load(&image);
        // Written around the store, so the image still holds the state before it.
        db->exec(meanwhile);
        // In the deleted case this list is empty, and it must stay empty: a refused save may not
        // put the row back.
        const QStringList theirs =
            db->column(QStringLiteral("select coalesce(公司名称, '') || '|' || coalesce(电话, '<null>') || '|' || 商标 from 公司信息"));
        stores::Company stored;
        QCOMPARE(store.save(typedCompany(QStringLiteral("我的"), QString(), QString()), &stored, &image),
                 stores::CompanyStore::SaveResult::ChangedMeanwhile);
        QCOMPARE(
            db->column(QStringLiteral("select coalesce(公司名称, '') || '|' || coalesce(电话, '<null>') || '|' || 商标 from 公司信息")),
            theirs);
        // Reading again brings the image up to date, after which the same save is accepted. In the
        // deleted case it now stands for no row, and the save adds one.
        store.load(&image);
        QCOMPARE(store.save(typedCompany(QStringLiteral("我的"), QString(), QString()), &stored, &image),
                 stores::CompanyStore::SaveResult::Saved);
        QCOMPARE(db->scalar(QStringLiteral("select 公司名称 from 公司信息 order by rowid limit 1")).toString(), QStringLiteral("我的"));
        // The image now holds what was written: the next save goes through too.
        QCOMPARE(store.save(typedCompany(QStringLiteral("又一次"), QString(), QString()), &stored, &image),
                 stores::CompanyStore::SaveResult::Saved);
    }

    // With no company row, load() gives back nothing; it neither throws nor returns a company of
    // empty fields.
    void companyWithoutRow() {
        QFETCH_GLOBAL(QString, engine);
        auto db = fixture(engine);
        QVERIFY(!stores::CompanyStore(session().mainConnection()).load());
    }

    void lookupLists_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("error");  // of openList, 0 for none
        QTest::addColumn<QStringList>("items");
        QTest::newRow("a schema list, nulls left out")
            << QStringLiteral("乡(镇)") << QStringLiteral("insert into [乡(镇)] values ('东乡'), (null), ('西乡')") << 0
            << QStringList{QStringLiteral("东乡"), QStringLiteral("西乡")};
        // The two calls differ on purpose: openList() opens this table for editing, while items()
        // gives nothing for it.
        QTest::newRow("a list of the users' own: opened, no drop-down values")
            << QStringLiteral("作物") << QStringLiteral("create table 作物 (名称 varchar(10))\ninsert into 作物 values ('水稻')") << 0
            << QStringList{};
        QTest::newRow("no such table") << QStringLiteral("没有这个表") << QString() << 1 << QStringList{};
        // A closing bracket would end a name quoted as [name] too early. Such a name is refused
        // with the same number as an empty one, unlike a table that does not exist.
        QTest::newRow("a closing bracket") << QStringLiteral("a]b") << QString() << 3078 << QStringList{};
        QTest::newRow("empty") << QString() << QString() << 3078 << QStringList{};
    }
    void lookupLists() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, table);
        QFETCH(QString, setup);
        QFETCH(int, error);
        QFETCH(QStringList, items);
        auto db = fixture(engine);
        for (const QString& sql : setup.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) db->execAsFile(sql);
        stores::LookupStore store(session().mainConnection());
        db::Recordset rs;
        int got = 0;
        try {
            store.openList(rs, table);
            QVERIFY(rs.canUpdate());
        } catch (const db::DbError& e) {
            got = e.number();
        }
        QCOMPARE(got, error);
        // Called outside the try block: for a name that openList() refused, items() must return an
        // empty list and not throw.
        QCOMPARE(store.items(table), items);
    }

    // The 14 names a new database lists and the one added here make 15. The added name comes last
    // and without its blanks, though no table 作物 exists in this fixture.
    void listNames() {
        QFETCH_GLOBAL(QString, engine);
        auto db = fixture(engine);
        db->exec(QStringLiteral("insert into 可查询列表清单 values (' 作物 ')"));
        const QStringList names = stores::LookupStore(session().mainConnection()).listNames();
        QCOMPARE(names.size(), 15);
        QCOMPARE(names.first(), QStringLiteral("民族"));
        QCOMPARE(names.last(), QStringLiteral("作物"));
    }
};

QUELLMARK_TEST_MAIN(TestCompanyLookupStores)
#include "test_companylookupstores.moc"
