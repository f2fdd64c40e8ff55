// The farmer store on a real database file, no window: the editor's save
// (department check, duplicate number, the values' storing rules), delete,
// read and the institution-number look-up. A refused or failed write leaves
// nothing of itself.
//
// The table of cases does not depend on the engine: each case runs once per
// row of initTestCase_data (the engine), on a fixture made for it.
#include <QTest>
#include <QThread>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <atomic>
#include <memory>
#include <thread>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/list/FarmerList.h"
#include "core/schema/Columns.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "core/stores/FarmerStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

enum class Op { Save, Remove };
using V = stores::FarmerValue;
using Values = std::vector<stores::FarmerValue>;
namespace col = schema::farmer;

// Departments 一部 (code A01) and 二部 (no code); farmers F1 (一部), F2 (二部).
struct Fixture {
    std::unique_ptr<test::TempDb> db;
    QHash<QString, qint64> ids;

    explicit Fixture(const QString& engine) {
        db = std::make_unique<test::TempDb>(engine);
        ids[QStringLiteral("一部")] = db->addDepartment(QStringLiteral("一部"), {}, 1, QStringLiteral("A01"));
        ids[QStringLiteral("二部")] = db->addDepartment(QStringLiteral("二部"));
        db->addFarmer(QStringLiteral("F1"), ids[QStringLiteral("一部")], QStringLiteral("张三"), {{col::village, QStringLiteral("东村")}});
        db->addFarmer(QStringLiteral("F2"), ids[QStringLiteral("二部")], QStringLiteral("李四"));
    }
    db::Connection& conn() { return session().mainConnection(); }

    // "number|department|name|village|age|born|status" of every farmer, by number.
    QStringList farmers() {
        return db->column(QStringLiteral(
            "select 农户编号 || '|' || coalesce(cast(隶属部门 as text), '<null>') || '|' || coalesce(姓名, '<null>') || '|' || "
            "coalesce(村, '<null>') || '|' || coalesce(cast(年龄 as text), '<null>') || '|' || coalesce(出生日期, '<null>') || '|' || "
            "coalesce(状态, '<null>') from 农户详细资料 order by 农户编号"));
    }
};

QString resultName(stores::FarmerStore::SaveResult r) {
    using R = stores::FarmerStore::SaveResult;
    switch (r) {
    case R::Saved: return QStringLiteral("Saved");
    case R::DepartmentGone: return QStringLiteral("DepartmentGone");
    case R::DuplicateNumber: return QStringLiteral("DuplicateNumber");
    case R::ChangedMeanwhile: return QStringLiteral("ChangedMeanwhile");
    case R::RemovedMeanwhile: return QStringLiteral("RemovedMeanwhile");
    }
    return {};
}

// The server's process of the connection.
qint64 backendPid(const db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select pg_backend_pid()"));
    return st.next() ? st.int64(0) : 0;
}

// Waits (asked on `asker`) until the server process `pid` waits for a lock
// that another holds, or `done` says it has gone through; 20 s at most.
bool waitUntilBlocked(const db::Connection& asker, qint64 pid, const std::atomic<bool>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 20000) {
        db::Statement st(asker, QStringLiteral("select count(*) from unnest(pg_blocking_pids(?))"), {pid});
        if (st.next() && st.int64(0) > 0) return true;
        QThread::msleep(2);
    }
    return false;
}

const QStringList kStart{QStringLiteral("F1|1|张三|东村|<null>|<null>|<null>"), QStringLiteral("F2|2|李四|<null>|<null>|<null>|<null>")};

}  // namespace

Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Values)

class TestFarmerStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    void writes_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("currentNumber");  // empty when adding
        QTest::addColumn<QString>("department");     // by fixture name; unknown: a deleted one
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("sabotage");  // SQL run first to make the write fail
        QTest::addColumn<QString>("result");    // Saved, DepartmentGone, DuplicateNumber, error <n>, removed <id>, none
        QTest::addColumn<QStringList>("farmers");

        const QString none;
        const Values name{{col::name, V::Text, QStringLiteral("王五")}};

        QTest::newRow("add: every kind stored by its rule")
            << Op::Save << QStringLiteral("F3") << none << QStringLiteral("一部")
            << Values{{col::name, V::Text, QStringLiteral("  王五  ")},
                      {col::village, V::Text, QStringLiteral("   ")},
                      {col::age, V::Number, QStringLiteral(" 45 ")},
                      {col::born, V::Date, QStringLiteral("1970-3-7")},
                      {col::status, V::Exact, QString()}}
            << none << QStringLiteral("Saved") << QStringList{kStart[0], kStart[1], QStringLiteral("F3|1|王五|<null>|45|1970-03-07|")};
        QTest::newRow("add: a text cut to its column")
            << Op::Save << QStringLiteral("F3") << none << QStringLiteral("二部") << Values{{col::name, V::Text, QString(25, QChar(u'王'))}}
            << none << QStringLiteral("Saved")
            << QStringList{kStart[0], kStart[1],
                           QStringLiteral("F3|2|") + QString(20, QChar(u'王')) + QStringLiteral("|<null>|<null>|<null>|<null>")};
        QTest::newRow("add: number taken, in another letter case") << Op::Save << QStringLiteral("f1") << none << QStringLiteral("一部")
                                                                   << name << none << QStringLiteral("DuplicateNumber") << kStart;
        QTest::newRow("add: department deleted meanwhile") << Op::Save << QStringLiteral("F3") << none << QStringLiteral("gone") << name
                                                           << none << QStringLiteral("DepartmentGone") << kStart;
        QTest::newRow("add: a value longer than its column")
            << Op::Save << QStringLiteral("F3") << none << QStringLiteral("一部")
            << Values{{col::name, V::Verbatim, QString(21, QChar(u'王'))}} << none << QStringLiteral("error 3163") << kStart;
        QTest::newRow("add: failure in the write")
            << Op::Save << QStringLiteral("F3") << none << QStringLiteral("一部") << name
            << QStringLiteral("create trigger t before insert on 农户详细资料 begin select raise(abort, 'stop'); end")
            << QStringLiteral("error -1") << kStart;

        QTest::newRow("edit: moved to another department, a value emptied")
            << Op::Save << QStringLiteral("F1") << QStringLiteral("F1") << QStringLiteral("二部")
            << Values{{col::village, V::Text, QString()}} << none << QStringLiteral("Saved")
            << QStringList{QStringLiteral("F1|2|张三|<null>|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("edit: its own number in another letter case")
            << Op::Save << QStringLiteral("f1") << QStringLiteral("F1") << QStringLiteral("一部") << Values{} << none
            << QStringLiteral("Saved") << QStringList{QStringLiteral("f1|1|张三|东村|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("edit: renamed to another farmer's number")
            << Op::Save << QStringLiteral("F2") << QStringLiteral("F1") << QStringLiteral("一部") << Values{} << none
            << QStringLiteral("DuplicateNumber") << kStart;
        QTest::newRow("edit: record deleted meanwhile") << Op::Save << QStringLiteral("F9") << QStringLiteral("F9")
                                                        << QStringLiteral("一部") << name << none << QStringLiteral("error 3021") << kStart;
        QTest::newRow("edit: failure in the write")
            << Op::Save << QStringLiteral("F1") << QStringLiteral("F1") << QStringLiteral("二部") << name
            << QStringLiteral("create trigger t before update on 农户详细资料 begin select raise(abort, 'stop'); end")
            << QStringLiteral("error -1") << kStart;

        QTest::newRow("delete") << Op::Remove << QStringLiteral("F2") << none << none << Values{} << none << QStringLiteral("removed 2")
                                << QStringList{kStart[0]};
        QTest::newRow("delete by another letter case") << Op::Remove << QStringLiteral("f1") << none << none << Values{} << none
                                                       << QStringLiteral("removed 1") << QStringList{kStart[1]};
        QTest::newRow("delete of a farmer not there")
            << Op::Remove << QStringLiteral("F9") << none << none << Values{} << none << QStringLiteral("none") << kStart;
        QTest::newRow("delete: failure") << Op::Remove << QStringLiteral("F1") << none << none << Values{}
                                         << QStringLiteral(
                                                "create trigger t before delete on 农户详细资料 begin select raise(abort, 'stop'); end")
                                         << QStringLiteral("error -1") << kStart;
    }

    void writes() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(Op, op);
        QFETCH(QString, number);
        QFETCH(QString, currentNumber);
        QFETCH(QString, department);
        QFETCH(Values, values);
        QFETCH(QString, sabotage);
        QFETCH(QString, result);
        QFETCH(QStringList, farmers);

        Fixture f(engine);
        QCOMPARE(f.farmers(), kStart);
        if (!sabotage.isEmpty()) f.db->execAsFile(sabotage);
        stores::FarmerStore store(f.conn());
        QString got;
        try {
            if (op == Op::Save) {
                got = resultName(store.save(number, currentNumber, currentNumber.isEmpty(), f.ids.value(department, 999999), values));
            } else {
                const std::optional<qint64> gone = store.remove(number);
                got = gone ? QStringLiteral("removed ") + QString::number(*gone) : QStringLiteral("none");
            }
        } catch (const db::DbError& e) {
            got = QStringLiteral("error ") + QString::number(result == QLatin1String("error -1") ? -1 : e.number());
        }
        QCOMPARE(got, result);
        QVERIFY(!f.conn().inTransaction());
        QCOMPARE(f.farmers(), farmers);
    }

    // Two users on one archive: the editor's connection read F1, then the
    // other user (a connection of its own) wrote, then the editor saves its
    // change of 姓名. A record changed or deleted since it was read is
    // refused and keeps what the other wrote; a record as read is saved.
    void otherUser_data() {
        QTest::addColumn<QString>("before");  // the other's SQL before the editor reads
        QTest::addColumn<QString>("other");   // the other's SQL after it
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("farmers");

        const QString none;
        const QString set = QStringLiteral("update 农户详细资料 set %1 where 农户编号 = 'F1'");
        QTest::newRow("no change meanwhile") << none << none << QStringLiteral("Saved")
                                             << QStringList{QStringLiteral("F1|1|王五|东村|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("rewritten with the values it had")
            << none << set.arg(QStringLiteral("姓名 = '张三', 村 = '东村'")) << QStringLiteral("Saved")
            << QStringList{QStringLiteral("F1|1|王五|东村|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("a fraction stored before, no change meanwhile")
            << set.arg(QStringLiteral("年龄 = 0.1")) << none << QStringLiteral("Saved")
            << QStringList{QStringLiteral("F1|1|王五|东村|0.1|<null>|<null>"), kStart[1]};
        QTest::newRow("another column edited") << none << set.arg(QStringLiteral("村 = '西村'")) << QStringLiteral("ChangedMeanwhile")
                                               << QStringList{QStringLiteral("F1|1|张三|西村|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("the same column edited") << none << set.arg(QStringLiteral("姓名 = '赵六'")) << QStringLiteral("ChangedMeanwhile")
                                                << QStringList{QStringLiteral("F1|1|赵六|东村|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("only the letter case of the number")
            << none << set.arg(QStringLiteral("农户编号 = 'f1'")) << QStringLiteral("ChangedMeanwhile")
            << QStringList{QStringLiteral("f1|1|张三|东村|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("a value emptied") << none << set.arg(QStringLiteral("村 = null")) << QStringLiteral("ChangedMeanwhile")
                                         << QStringList{QStringLiteral("F1|1|张三|<null>|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("a number set") << none << set.arg(QStringLiteral("年龄 = 45")) << QStringLiteral("ChangedMeanwhile")
                                      << QStringList{QStringLiteral("F1|1|张三|东村|45|<null>|<null>"), kStart[1]};
        QTest::newRow("a fraction changed in its last digit")
            << set.arg(QStringLiteral("年龄 = 0.1")) << set.arg(QStringLiteral("年龄 = 0.10000000000001"))
            << QStringLiteral("ChangedMeanwhile")
            << QStringList{QStringLiteral("F1|1|张三|东村|0.10000000000001|<null>|<null>"), kStart[1]};
        QTest::newRow("moved to another department")
            << none << set.arg(QStringLiteral("隶属部门 = 2")) << QStringLiteral("ChangedMeanwhile")
            << QStringList{QStringLiteral("F1|2|张三|东村|<null>|<null>|<null>"), kStart[1]};
        QTest::newRow("deleted") << none << QStringLiteral("delete from 农户详细资料 where 农户编号 = 'F1'")
                                 << QStringLiteral("RemovedMeanwhile") << QStringList{kStart[1]};
    }

    void otherUser() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, before);
        QFETCH(QString, other);
        QFETCH(QString, result);
        QFETCH(QStringList, farmers);

        Fixture f(engine);
        if (!before.isEmpty()) f.db->exec(before);
        stores::FarmerStore store(f.conn());
        stores::FarmerImage read;
        QVERIFY(store.load(QStringLiteral("F1"), &read));
        if (!other.isEmpty()) f.db->exec(other);
        const Values typed{{col::name, V::Text, QStringLiteral("王五")}};
        QCOMPARE(resultName(store.save(QStringLiteral("F1"), QStringLiteral("F1"), false, f.ids[QStringLiteral("一部")], typed, &read)),
                 result);
        QVERIFY(!f.conn().inTransaction());
        QCOMPARE(f.farmers(), farmers);
    }

    // The delete of F1 as this user saw it, in the editor (the row read) or
    // in the main list (the row as the list shows it, every column or the
    // search's three), after the other user wrote: a farmer changed since is
    // kept with what the other wrote; one gone says so.
    void removeAsSeen_data() {
        QTest::addColumn<QString>("seen");   // editor, list, search list
        QTest::addColumn<QString>("other");  // the other's SQL after it
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("farmers");

        const QString none;
        const QString set = QStringLiteral("update 农户详细资料 set %1 where 农户编号 = 'F1'");
        const QString gone = QStringLiteral("delete from 农户详细资料 where 农户编号 = 'F1'");
        const QString again = QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 村) values ('F1', 1, '张三', '东村')");
        const QStringList removed{kStart[1]};
        for (const QString& seen : {QStringLiteral("editor"), QStringLiteral("list")}) {
            auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(seen + QStringLiteral(": ") + QLatin1String(name))) << seen;
            };
            row("as seen") << none << QStringLiteral("Removed") << removed;
            row("rewritten with the values it had") << set.arg(QStringLiteral("姓名 = '张三'")) << QStringLiteral("Removed") << removed;
            row("another column edited") << set.arg(QStringLiteral("村 = '西村'")) << QStringLiteral("ChangedMeanwhile")
                                         << QStringList{QStringLiteral("F1|1|张三|西村|<null>|<null>|<null>"), kStart[1]};
            row("a number set") << set.arg(QStringLiteral("年龄 = 45")) << QStringLiteral("ChangedMeanwhile")
                                << QStringList{QStringLiteral("F1|1|张三|东村|45|<null>|<null>"), kStart[1]};
            row("moved to another department") << set.arg(QStringLiteral("隶属部门 = 2")) << QStringLiteral("ChangedMeanwhile")
                                               << QStringList{QStringLiteral("F1|2|张三|东村|<null>|<null>|<null>"), kStart[1]};
            row("only the letter case of the number") << set.arg(QStringLiteral("农户编号 = 'f1'")) << QStringLiteral("ChangedMeanwhile")
                                                      << QStringList{QStringLiteral("f1|1|张三|东村|<null>|<null>|<null>"), kStart[1]};
            row("renumbered") << set.arg(QStringLiteral("农户编号 = 'F9'")) << QStringLiteral("ChangedMeanwhile")
                              << QStringList{kStart[1], QStringLiteral("F9|1|张三|东村|<null>|<null>|<null>")};
            row("deleted") << gone << QStringLiteral("NotThere") << removed;
            row("deleted and entered again") << gone + QStringLiteral(";") + again << QStringLiteral("ChangedMeanwhile") << kStart;
        }
        // A list of the search's columns (农户编号, 隶属部门, 姓名) shows no 村.
        QTest::newRow("search list: a column it does not show edited")
            << QStringLiteral("search list") << set.arg(QStringLiteral("村 = '西村'")) << QStringLiteral("Removed") << removed;
        QTest::newRow("search list: a column it shows edited")
            << QStringLiteral("search list") << set.arg(QStringLiteral("姓名 = '赵六'")) << QStringLiteral("ChangedMeanwhile")
            << QStringList{QStringLiteral("F1|1|赵六|东村|<null>|<null>|<null>"), kStart[1]};
    }

    void removeAsSeen() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, seen);
        QFETCH(QString, other);
        QFETCH(QString, result);
        QFETCH(QStringList, farmers);

        Fixture f(engine);
        stores::FarmerStore store(f.conn());
        stores::FarmerImage read;
        QHash<QString, QVariant> shown;
        qint64 rowid = 0;
        if (seen == QLatin1String("editor")) {
            QVERIFY(store.load(QStringLiteral("F1"), &read));
        } else {
            // The main list's row, as the list reads it.
            list::FarmerList l;
            l.readViewColumns(f.conn());
            if (seen == QLatin1String("search list")) l.showSearchColumns(col::name);
            db::Recordset rs;
            l.open(rs, f.conn(), true, col::number);
            QCOMPARE(rs.value(col::number).toString(), QStringLiteral("F1"));
            for (int i = 0; i < rs.fieldCount(); ++i) shown.insert(rs.field(i).name, rs.value(i));
            QCOMPARE(shown.size(), seen == QLatin1String("list") ? 42 : 3);
            rowid = rs.Bookmark().toLongLong();
        }
        for (const QString& sql : other.split(QLatin1Char(';'), Qt::SkipEmptyParts)) f.db->exec(sql);
        using R = stores::FarmerStore::RemoveResult;
        qint64 department = 0;
        const R r = seen == QLatin1String("editor") ? store.removeAsRead(QStringLiteral("F1"), read, &department)
                                                    : store.removeAsShown(QStringLiteral("F1"), rowid, shown, &department);
        QCOMPARE(r == R::Removed    ? QStringLiteral("Removed")
                 : r == R::NotThere ? QStringLiteral("NotThere")
                                    : QStringLiteral("ChangedMeanwhile"),
                 result);
        QCOMPARE(department, r == R::Removed ? f.ids[QStringLiteral("一部")] : 0);
        QVERIFY(!f.conn().inTransaction());
        QCOMPARE(f.farmers(), farmers);
    }

    // A save that is written is what the next save compares with: the
    // editor saves again without a refusal, and refuses once the other
    // user has written after it.
    void otherUserAfterASave() {
        QFETCH_GLOBAL(QString, engine);
        Fixture f(engine);
        stores::FarmerStore store(f.conn());
        stores::FarmerImage read;
        QVERIFY(store.load(QStringLiteral("F1"), &read));
        const qint64 dept = f.ids[QStringLiteral("二部")];
        using R = stores::FarmerStore::SaveResult;
        QCOMPARE(store.save(QStringLiteral("F1"), QStringLiteral("F1"), false, dept, {{col::name, V::Text, QStringLiteral("王五")}}, &read),
                 R::Saved);
        QCOMPARE(
            store.save(QStringLiteral("F1"), QStringLiteral("F1"), false, dept, {{col::age, V::Number, QStringLiteral("7.25")}}, &read),
            R::Saved);
        f.db->exec(QStringLiteral("update 农户详细资料 set 村 = '西村' where 农户编号 = 'F1'"));
        QCOMPARE(store.save(QStringLiteral("F1"), QStringLiteral("F1"), false, dept, {{col::name, V::Text, QStringLiteral("赵六")}}, &read),
                 R::ChangedMeanwhile);
        QCOMPARE(f.farmers(), (QStringList{QStringLiteral("F1|2|王五|西村|7.25|<null>|<null>"), kStart[1]}));
    }

    // A department delete and a farmer write into that department by two
    // users at once on the server, the first of them holding its
    // transaction open while the second starts: the second waits for the
    // first, and no farmer is left in a department that is gone. (The file
    // engine's write lock keeps a second writer out altogether.)
    void departmentDeletedConcurrently_data() {
        QTest::addColumn<bool>("deleteFirst");  // else the farmer write is held open first
        QTest::addColumn<bool>("adding");       // F3 added into 一部, else F2 moved into it
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("farmers");
        QTest::newRow("delete held open, then an add into it")
            << true << true << QStringLiteral("DepartmentGone") << QStringList{kStart[1]};
        QTest::newRow("delete held open, then a move into it")
            << true << false << QStringLiteral("DepartmentGone") << QStringList{kStart[1]};
        QTest::newRow("an add held open, then the delete") << false << true << QStringLiteral("removed") << QStringList{kStart[1]};
        QTest::newRow("a move held open, then the delete") << false << false << QStringLiteral("removed") << QStringList{};
    }

    void departmentDeletedConcurrently() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(bool, deleteFirst);
        QFETCH(bool, adding);
        QFETCH(QString, result);
        QFETCH(QStringList, farmers);
        if (engine != QLatin1String("postgresql")) QSKIP("one writer at a time on a file");

        Fixture f(engine);
        const qint64 gone = f.ids[QStringLiteral("一部")];
        // The other user: its own connection, its statements as another
        // program writes them.
        db::Connection& other = f.db->check();
        other.BeginTrans();
        if (deleteFirst) {
            other.execute(QStringLiteral("delete from 隶属部门 where id = ?"), {gone});
            other.execute(QStringLiteral("delete from 农户详细资料 where 隶属部门 = ?"), {gone});
        } else if (adding) {
            other.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('F3', ?, '王五')"), {gone});
        } else {
            other.execute(QStringLiteral("update 农户详细资料 set 隶属部门 = ? where 农户编号 = 'F2'"), {gone});
        }

        const qint64 pid = backendPid(f.conn());
        QVERIFY(pid);
        // This user, on a thread of its own: it may have to wait for the other.
        std::atomic<bool> done{false};
        QString got;
        std::thread user([&] {
            try {
                if (deleteFirst) {
                    stores::FarmerStore store(f.conn());
                    got = adding ? resultName(store.save(QStringLiteral("F3"), QString(), true, gone,
                                                         {{col::name, V::Text, QStringLiteral("赵六")}}))
                                 : resultName(store.save(QStringLiteral("F2"), QStringLiteral("F2"), false, gone, {}));
                } else {
                    stores::DepartmentStore(f.conn()).remove(gone);
                    got = QStringLiteral("removed");
                }
            } catch (const db::DbError& e) {
                got = QStringLiteral("error ") + e.description();
            }
            done = true;
        });
        // The other commits once this user waits for it (or is through).
        waitUntilBlocked(other, pid, done);
        other.CommitTrans();
        user.join();
        QCOMPARE(got, result);
        QVERIFY(!f.conn().inTransaction());
        QCOMPARE(f.db->scalar(QStringLiteral("select count(*) from 农户详细资料 where 隶属部门 not in (select id from 隶属部门)")).toInt(),
                 0);
        QCOMPARE(f.db->scalar(QStringLiteral("select count(*) from 隶属部门 where id = ?"), {gone}).toInt(), 0);
        QCOMPARE(f.farmers(), farmers);
    }

    // Two users give one 农户编号 (in two letter cases) to two farmers at the
    // same moment on the server: the other user's save has checked the
    // number and waits to write it (a third connection holds the table
    // against writes), then this user's save of the same number starts.
    // Once the table is free the other's farmer is written, and this
    // user's save is refused as a duplicate: never two farmers of one
    // number. (On a file the write lock lets one writer in at a time.)
    void sameNumberAtOnce_data() {
        QTest::addColumn<QString>("theirs");  // "renumber" (F2 → F3) or "add" (F3), by the other user
        QTest::addColumn<QString>("mine");    // the same for this user: F1 → f3, or f3
        QTest::addColumn<QStringList>("farmers");
        const QString added = QStringLiteral("F3|1|王五|<null>|<null>|<null>|<null>");
        const QString renumbered = QStringLiteral("F3|2|李四|<null>|<null>|<null>|<null>");
        QTest::newRow("two adds") << QStringLiteral("add") << QStringLiteral("add") << QStringList{kStart[0], kStart[1], added};
        QTest::newRow("an add, then a renumber")
            << QStringLiteral("add") << QStringLiteral("renumber") << QStringList{kStart[0], kStart[1], added};
        QTest::newRow("a renumber, then an add")
            << QStringLiteral("renumber") << QStringLiteral("add") << QStringList{kStart[0], renumbered};
    }

    void sameNumberAtOnce() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, theirs);
        QFETCH(QString, mine);
        QFETCH(QStringList, farmers);
        if (engine != QLatin1String("postgresql")) QSKIP("one writer at a time on a file");

        Fixture f(engine);
        // A renumber of `from` (kept in its department), or an add into 一部.
        auto save = [&](db::Connection& conn, const QString& what, const QString& from, const QString& number) {
            try {
                stores::FarmerStore store(conn);
                stores::FarmerImage read;
                if (what == QLatin1String("add"))
                    return resultName(
                        store.save(number, QString(), true, f.ids[QStringLiteral("一部")], {{col::name, V::Text, QStringLiteral("王五")}}));
                const auto row = store.load(from, &read);
                if (!row) return QStringLiteral("not read");
                return resultName(store.save(number, from, false, f.ids[row->value(col::department).toString()], {}, &read));
            } catch (const db::DbError& e) {
                return QStringLiteral("error ") + e.description();
            }
        };
        db::Connection holder;
        holder.Open(f.db->connectionString());
        holder.BeginTrans();
        holder.execute(QStringLiteral("lock table 农户详细资料 in share mode"));

        db::Connection& other = f.db->check();
        const qint64 otherPid = backendPid(other), myPid = backendPid(f.conn());
        std::atomic<bool> otherDone{false}, myDone{false};
        QString otherGot, myGot;
        std::thread otherUser([&] {
            otherGot = save(other, theirs, QStringLiteral("F2"), QStringLiteral("F3"));
            otherDone = true;
        });
        QVERIFY(waitUntilBlocked(holder, otherPid, otherDone));
        std::thread thisUser([&] {
            myGot = save(f.conn(), mine, QStringLiteral("F1"), QStringLiteral("f3"));
            myDone = true;
        });
        const bool myWait = waitUntilBlocked(holder, myPid, myDone);
        holder.CommitTrans();
        otherUser.join();
        thisUser.join();
        QVERIFY(myWait);
        QCOMPARE(otherGot, QStringLiteral("Saved"));
        QCOMPARE(myGot, QStringLiteral("DuplicateNumber"));
        QVERIFY(!f.conn().inTransaction());
        QCOMPARE(f.farmers(), farmers);
    }

    // Another program on the server is killed in the middle of its save (its
    // transaction has written F1 and a new F4, not committed): the server
    // rolls it back, the save this user had made before stays, and the row
    // is free for this user's next save.
    void otherProgramKilledDuringItsSave() {
        QFETCH_GLOBAL(QString, engine);
        if (engine != QLatin1String("postgresql")) QSKIP("the server's own rollback of a lost connection");
        Fixture f(engine);
        stores::FarmerStore store(f.conn());
        stores::FarmerImage read;
        QVERIFY(store.load(QStringLiteral("F1"), &read));
        using R = stores::FarmerStore::SaveResult;
        const qint64 dept = f.ids[QStringLiteral("一部")];
        QCOMPARE(store.save(QStringLiteral("F1"), QStringLiteral("F1"), false, dept, {{col::name, V::Text, QStringLiteral("王五")}}, &read),
                 R::Saved);

        QProcess other;
        other.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), f.db->serverConninfo()});
        QVERIFY(other.waitForStarted());
        other.write(QStringLiteral("set client_connection_check_interval = 50;\n"
                                   "begin;\n"
                                   "update 农户详细资料 set 姓名 = '半途' where 农户编号 = 'F1';\n"
                                   "insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('F4', %1, '半途');\n"
                                   "select pg_sleep(600);\n")
                        .arg(dept)
                        .toUtf8());
        other.closeWriteChannel();
        const QString sleeping =
            QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() and wait_event = 'PgSleep'");
        QVERIFY(test::waitFor([&] { return f.db->scalar(sleeping).toInt() == 1; }, 20000));
        // It holds F1 now: this user could not take the row.
        bool held = false;
        try {
            f.db->exec(QStringLiteral("select 1 from 农户详细资料 where 农户编号 = 'F1' for update nowait"));
        } catch (const db::DbError&) {
            held = true;
        }
        QVERIFY(held);
        other.kill();
        QVERIFY(other.waitForFinished());
        QVERIFY(test::waitFor([&] { return f.db->scalar(sleeping).toInt() == 0; }, 20000));

        QCOMPARE(f.farmers(), (QStringList{QStringLiteral("F1|1|王五|东村|<null>|<null>|<null>"), kStart[1]}));
        QCOMPARE(
            store.save(QStringLiteral("F1"), QStringLiteral("F1"), false, dept, {{col::village, V::Text, QStringLiteral("西村")}}, &read),
            R::Saved);
        QCOMPARE(f.farmers(), (QStringList{QStringLiteral("F1|1|王五|西村|<null>|<null>|<null>"), kStart[1]}));
    }

    // Two users at once on the server, each on a thread and a connection of
    // its own, in a run of mixed work on the same farmers and departments:
    // edits (read, then saved against what was read), new farmers, farmer
    // deletes, department deletes (and new departments). Every save ends
    // in a result the editor reports, nothing fails, and no farmer is left
    // in a department that is gone.
    void twoUsersAtOnce() {
        QFETCH_GLOBAL(QString, engine);
        if (engine != QLatin1String("postgresql")) QSKIP("one writer at a time on a file");
        Fixture f(engine);
        for (int i = 0; i < 12; ++i)
            f.db->addFarmer(QStringLiteral("P%1").arg(i), f.ids[i % 2 ? QStringLiteral("一部") : QStringLiteral("二部")],
                            QStringLiteral("起"));

        struct Tally {
            QHash<QString, int> results;
            QStringList errors;
        };
        auto work = [](db::Connection& conn, quint32 seed, const QString& own, Tally& tally) {
            QRandomGenerator rng(seed);
            stores::FarmerStore farmers(conn);
            stores::DepartmentStore departments(conn);
            for (int step = 0; step < 300; ++step) {
                try {
                    std::vector<qint64> ids;
                    {
                        db::Statement st(conn, QStringLiteral("select id from 隶属部门"));
                        while (st.next()) ids.push_back(st.int64(0));
                    }
                    const qint64 dept = ids.empty() ? 0 : ids[rng.bounded(int(ids.size()))];
                    const int what = rng.bounded(40);
                    if (what < 36) {
                        const QString number = QStringLiteral("P%1").arg(rng.bounded(12));
                        stores::FarmerImage read;
                        if (farmers.load(number, &read)) {
                            const auto r =
                                farmers.save(number, number, false, dept, {{col::name, V::Text, own + QString::number(step)}}, &read);
                            ++tally.results[resultName(r)];
                        } else {
                            // Gone: this user enters it again under a number of its own.
                            const auto r = farmers.save(own + number, QString(), true, dept, {{col::name, V::Text, own}});
                            ++tally.results[QStringLiteral("add ") + resultName(r)];
                        }
                    } else if (what < 38) {
                        farmers.remove(QStringLiteral("P%1").arg(rng.bounded(12)));
                        ++tally.results[QStringLiteral("removed")];
                    } else {
                        if (dept) departments.remove(dept);
                        departments.add({own + QString::number(step), QString(), 1, QString()});
                        ++tally.results[QStringLiteral("department replaced")];
                    }
                } catch (const db::DbError& e) {
                    tally.errors << e.description();
                }
            }
        };
        Tally mine, theirs;
        std::thread other([&] { work(f.db->check(), 2, QStringLiteral("乙"), theirs); });
        work(f.conn(), 1, QStringLiteral("甲"), mine);
        other.join();
        qInfo() << "this user:" << mine.results << "the other:" << theirs.results;
        QCOMPARE(mine.errors, QStringList());
        QCOMPARE(theirs.errors, QStringList());
        QVERIFY(!f.conn().inTransaction());
        QCOMPARE(f.db->scalar(QStringLiteral("select count(*) from 农户详细资料 where 隶属部门 not in (select id from 隶属部门)")).toInt(),
                 0);
    }

    // What the editor reads: the farmer through the view (the department by
    // name), the institution number, the key's size.
    void reads() {
        QFETCH_GLOBAL(QString, engine);
        Fixture f(engine);
        stores::FarmerStore store(f.conn());
        const auto row = store.load(QStringLiteral("f1"));
        QVERIFY(row);
        QCOMPARE(row->value(col::name).toString(), QStringLiteral("张三"));
        QCOMPARE(row->value(col::department).toString(), QStringLiteral("一部"));
        QCOMPARE(row->value(col::village).toString(), QStringLiteral("东村"));
        QVERIFY(row->contains(col::photo));
        QVERIFY(!store.load(QStringLiteral("F9")));
        QCOMPARE(store.institutionCode(QStringLiteral("一部")), QStringLiteral("A01"));
        QCOMPARE(store.institutionCode(QStringLiteral("二部")), QString());
        QCOMPARE(store.institutionCode(QStringLiteral("三部")), QString());
        QCOMPARE(store.numberSize(), 20);
    }
};

QUELLMARK_TEST_MAIN(TestFarmerStore)
#include "test_farmerstore.moc"
