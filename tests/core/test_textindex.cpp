// The text index of the long texts: a "contains" search through it finds
// exactly the rows LIKE finds; every write of the program keeps it; a write
// of another tool (the sqlite3 shell) makes the program stop trusting it
// until it is rebuilt; an older file gets it with its upgrade.
#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/import/FarmerImport.h"
#include "core/list/FarmerList.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "core/stores/FarmerStore.h"
#include "tests/common/TestSupport.h"

namespace {

const QString kOpinion = QStringLiteral("信贷员意见");

// Farmers whose 信贷员意见 holds the texts the patterns below look for.
struct Fixture {
    test::TempDb db;
    qint64 dept = 0;
    db::Connection& conn() { return session().mainConnection(); }
    Fixture() {
        dept = db.addDepartment(QStringLiteral("一部"));
        const QStringList texts = {
            QStringLiteral("该户按期归还贷款本息,信用良好。"),
            QStringLiteral("2019年曾有一次逾期,已全部结清。"),
            QStringLiteral("逾"),
            QStringLiteral("ABC公司担保"),
            QStringLiteral("abc"),
            QStringLiteral("aXc 与 a c"),
            QStringLiteral("100%保证,下_划线"),
            QStringLiteral("It's \"好\""),
            QStringLiteral("𠀋家 𠀋a"),
            QStringLiteral("Éclair"),
            QStringLiteral("éclair"),
            QString(),  // an empty text
            QStringLiteral("期还"),
            QStringLiteral("按期 还款"),
            QStringLiteral("按期后期还清"),  // both pairs of 按期还, not the three
        };
        int n = 0;
        for (const QString& t : texts) {
            ++n;
            db.addFarmer(QStringLiteral("f%1").arg(n, 2, 10, QLatin1Char('0')), dept, QStringLiteral("农户%1").arg(n),
                         {{kOpinion, t}, {QStringLiteral("核定借款额度"), QStringLiteral("%1万元").arg(n)}});
        }
        db.addFarmer(QStringLiteral("f99"), dept, QStringLiteral("无意见"));  // null
        textindex::rebuild(db.check());
    }
};

// The farmers the list finds with "Like " value on column, in list order.
// How: a list that has read nothing before (Fresh); one that listed the
// whole company first, keeping its order (KeptOrder); the same searching in
// the background (InBackground). usedKeptOrder: the kept order was taken.
enum class How { Fresh, KeptOrder, InBackground };
QStringList listFinds(db::Connection& conn, const QString& column, const QString& value, How how = How::Fresh,
                      bool* usedKeptOrder = nullptr) {
    list::FarmerList l;
    l.readViewColumns(conn);
    db::Recordset rs;
    const QString sort = QStringLiteral("农户编号");
    if (how != How::Fresh) l.open(rs, conn, true, sort);
    list::Filter f;
    f.kind = list::Filter::Kind::Search;
    f.column = column;
    f.comparison = QStringLiteral("Like ");
    f.value = value;
    l.setFilter(f);
    l.showSearchColumns(column);
    const quint64 uses = l.keptOrderUses();
    if (how == How::InBackground) {
        QSignalSpy finished(&l, &list::FarmerList::searchFinished);
        l.startBackgroundSearch(conn, sort);
        if (!finished.wait(10000) || !finished.first().at(0).toBool()) return {QStringLiteral("the search failed")};
    }
    l.open(rs, conn, false, sort);
    if (usedKeptOrder) *usedKeptOrder = l.keptOrderUses() > uses;
    QStringList out;
    for (int r = 0; r < rs.RecordCount(); ++r) out << rs.valueAt(r, 0).toString();
    return out;
}

// The same found by the plain LIKE of the engine.
QStringList likeFinds(test::TempDb& db, const QString& column, const QString& value) {
    return db.column(QStringLiteral("select 农户编号 from 农户详细资料 where [%1] like '%' || ? || '%' order by 农户编号").arg(column),
                     {value});
}

bool current(db::Connection& conn) { return textindex::status(conn).current(); }

}  // namespace

class TestTextIndex : public QObject {
    Q_OBJECT

private slots:
    void init() { session().reset(); }

    void findsWhatLikeFinds_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("found");  // rows LIKE finds: the fixture is meant to find these
        QTest::newRow("one Chinese character") << kOpinion << "逾" << 2;
        QTest::newRow("two Chinese characters") << kOpinion << "逾期" << 1;
        QTest::newRow("two characters, also apart") << kOpinion << "期还" << 2;
        QTest::newRow("three characters") << kOpinion << "按期归" << 1;
        QTest::newRow("four characters with a comma") << kOpinion << "本息,信" << 1;
        QTest::newRow("six characters") << kOpinion << "按期归还贷款" << 1;
        QTest::newRow("pairs there, not in a row") << kOpinion << "按期还" << 0;
        QTest::newRow("Latin, other case") << kOpinion << "aBc" << 2;
        QTest::newRow("one Latin letter") << kOpinion << "X" << 1;
        QTest::newRow("Latin with a space") << kOpinion << "a c" << 1;
        QTest::newRow("accented letters keep their case") << kOpinion << "É" << 1;
        QTest::newRow("digits") << kOpinion << "2019" << 1;
        QTest::newRow("one digit") << kOpinion << "1" << 2;
        QTest::newRow("percent typed: any text") << kOpinion << "%" << 15;
        QTest::newRow("percent inside") << kOpinion << "期%清" << 2;
        QTest::newRow("underscore typed: one character") << kOpinion << "a_c" << 3;
        QTest::newRow("underscore alone") << kOpinion << "_" << 14;
        QTest::newRow("wildcards with a letter") << kOpinion << "%_c%" << 5;
        QTest::newRow("apostrophe") << kOpinion << "'s" << 1;
        QTest::newRow("double quote") << kOpinion << "\"好" << 1;
        QTest::newRow("outside the BMP") << kOpinion << "𠀋" << 1;
        QTest::newRow("outside the BMP and a letter") << kOpinion << "𠀋A" << 1;
        QTest::newRow("longer than any value") << kOpinion << QString(QStringLiteral("按期归还贷款本息,信用良好。")).repeated(3) << 0;
        QTest::newRow("nothing has it") << kOpinion << "无此" << 0;
        QTest::newRow("another long text") << "核定借款额度"
                                           << "1万" << 2;
        QTest::newRow("another long text, digits") << "核定借款额度"
                                                   << "1" << 7;
    }
    // Through the index (it is current) exactly the rows and order of LIKE:
    // sorted anew, taken in the company's kept order, and so in the
    // background (where rows to be tested are read in parts at once).
    void findsWhatLikeFinds() {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(int, found);
        Fixture f;
        QVERIFY(current(f.conn()));
        const QStringList like = likeFinds(f.db, column, value);
        QCOMPARE(int(like.size()), found);
        QCOMPARE(listFinds(f.conn(), column, value), like);
        for (How how : {How::KeptOrder, How::InBackground}) {
            bool kept = false;
            QCOMPARE(listFinds(f.conn(), column, value, how, &kept), like);
            QVERIFY(kept);
        }
    }

    // The list reads the index: with the index emptied behind its back the
    // rows it answers for are no longer found; the plain LIKE's remain.
    void searchReadsTheIndex() {
        Fixture f;
        for (const QString& c : textindex::columns())
            f.db.exec(QStringLiteral("insert into [%1] ([%1]) values ('delete-all')").arg(textindex::tableOf(c)));
        QVERIFY(current(f.conn()));
        QCOMPARE(listFinds(f.conn(), kOpinion, QStringLiteral("逾")), QStringList());
        QCOMPARE(listFinds(f.conn(), kOpinion, QStringLiteral("%")), likeFinds(f.db, kOpinion, QStringLiteral("%")));
    }

    // Every write of the program keeps the index current and right: the
    // editor's save (adding, changing the text, changing something else),
    // the delete, the department's cascade, the import.
    void programWritesKeepIt() {
        Fixture f;
        stores::FarmerStore store(f.conn());
        using V = stores::FarmerValue;
        auto check = [&](const char* step, const QStringList& values) {
            QVERIFY2(current(f.conn()), step);
            for (const QString& v : values) QVERIFY2(listFinds(f.conn(), kOpinion, v) == likeFinds(f.db, kOpinion, v), step);
        };
        QCOMPARE(store.save(QStringLiteral("n1"), QString(), true, f.dept, {{kOpinion, V::Text, QStringLiteral("新户逾期两次")}}),
                 stores::FarmerStore::SaveResult::Saved);
        check("added", {QStringLiteral("逾期"), QStringLiteral("两次"), QStringLiteral("新")});
        QCOMPARE(store.save(QStringLiteral("f02"), QStringLiteral("f02"), false, f.dept, {{kOpinion, V::Text, QStringLiteral("按时还清")}}),
                 stores::FarmerStore::SaveResult::Saved);
        check("text changed", {QStringLiteral("逾期"), QStringLiteral("按时"), QStringLiteral("2019")});
        QCOMPARE(store.save(QStringLiteral("f03"), QStringLiteral("f03"), false, f.dept,
                            {{QStringLiteral("姓名"), V::Text, QStringLiteral("新名")}}),
                 stores::FarmerStore::SaveResult::Saved);
        check("other column", {QStringLiteral("逾")});
        QCOMPARE(store.save(QStringLiteral("f04"), QStringLiteral("f04"), false, f.dept, {{kOpinion, V::Text, QString()}}),
                 stores::FarmerStore::SaveResult::Saved);
        check("text emptied", {QStringLiteral("ABC"), QStringLiteral("%")});
        QVERIFY(store.remove(QStringLiteral("n1")));
        check("removed", {QStringLiteral("逾期"), QStringLiteral("新")});

        const qint64 other = f.db.addDepartment(QStringLiteral("二部"));
        textindex::rebuild(f.db.check());
        QCOMPARE(store.save(QStringLiteral("n2"), QString(), true, other, {{kOpinion, V::Text, QStringLiteral("二部的逾期户")}}),
                 stores::FarmerStore::SaveResult::Saved);
        stores::DepartmentStore(f.conn()).remove(other);
        check("department deleted", {QStringLiteral("逾期"), QStringLiteral("二部")});

        QTemporaryDir dir;
        const QString csv = dir.path() + QStringLiteral("/farmers.csv");
        QFile out(csv);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QStringLiteral("农户编号,隶属部门,信贷员意见\nf01,一部,改为逾期未还\nn3,一部,新导入的户\n").toUtf8());
        out.close();
        farmer_import::Options options;
        options.existing = farmer_import::Existing::Update;
        const farmer_import::Report r = farmer_import::run(f.conn(), csv, options);
        QCOMPARE(r.added + r.updated, 2);
        check("imported", {QStringLiteral("逾期"), QStringLiteral("按期"), QStringLiteral("导入"), QStringLiteral("信用")});
    }

    // An import into an archive with no farmers makes the index from all its
    // rows at the end, on a connection of its own: the list's connection,
    // which searched through the index before, then finds exactly what LIKE
    // finds (its cached view of the index is not the old one).
    void importIntoAnEmptyArchive() {
        Fixture f;
        f.conn().execute(QStringLiteral("delete from 农户详细资料"));
        textindex::rebuild(f.conn());
        QVERIFY(current(f.conn()));
        QCOMPARE(listFinds(f.conn(), kOpinion, QStringLiteral("逾")), QStringList());  // the index read here first
        QTemporaryDir dir;
        const QString csv = dir.path() + QStringLiteral("/farmers.csv");
        QFile out(csv);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QByteArray text = "农户编号,隶属部门,信贷员意见,信用社意见\n";
        for (int i = 0; i < 300; ++i)
            text += QStringLiteral("m%1,一部,%2,%3\n")
                        .arg(i)
                        .arg(i % 3 == 0 ? QStringLiteral("曾逾期%1次").arg(i % 7) : QStringLiteral("按期还款%1").arg(i))
                        .arg(i % 5 == 0 ? QStringLiteral("同意放贷") : QString())
                        .toUtf8();
        out.write(text);
        out.close();
        const QStringList patterns = {QStringLiteral("逾"),        QStringLiteral("逾期"), QStringLiteral("期3"),
                                      QStringLiteral("按期还款1"), QStringLiteral("次"),   QStringLiteral("%")};
        farmer_import::Options options;
        const farmer_import::Report r = farmer_import::run(f.conn(), csv, options);
        QCOMPARE(r.added, 300);
        QVERIFY(current(f.conn()));

        for (const QString& p : patterns) {
            QCOMPARE(listFinds(f.conn(), kOpinion, p), likeFinds(f.db, kOpinion, p));
            QVERIFY(!listFinds(f.conn(), kOpinion, p).isEmpty());
        }
        QCOMPARE(listFinds(f.conn(), QStringLiteral("信用社意见"), QStringLiteral("同意")).size(), 60);
    }

    // Texts handed to the index as they were bound (an import into an empty
    // archive): one the engine does not store unchanged (a lone surrogate,
    // which it joins with the next unit) is read back as stored, so that the
    // index still finds what LIKE finds.
    void handedTextsAsStored() {
        Fixture f;
        f.conn().execute(QStringLiteral("delete from 农户详细资料"));
        textindex::rebuild(f.conn());
        const QVariant texts[] = {QString(QChar(0xD800)) + QStringLiteral("A逾期"), QStringLiteral("按期还款A")};
        {
            db::Transaction write(f.conn());
            textindex::Writer index(f.conn(), true);
            db::Statement insert(f.conn(), QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 信贷员意见) values (?, ?, ?)"), {},
                                 db::InsertedKey::Wanted);
            for (int i = 0; i < 2; ++i) {
                insert.bind({QStringLiteral("s%1").arg(i), f.dept, texts[i]});
                insert.next();
                std::array<const QVariant*, 5> handed{};
                handed[size_t(textindex::columns().indexOf(kOpinion))] = &texts[i];
                index.added(insert.insertedKey(), handed);
            }
            QVERIFY(index.finish());
            write.commit();
        }
        textindex::readAnewAfterBuild(f.conn());
        QVERIFY(current(f.conn()));
        for (const QString& p :
             {QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("逾期"), QStringLiteral("按期"), QStringLiteral("款A")}) {
            QCOMPARE(listFinds(f.conn(), kOpinion, p), likeFinds(f.db, kOpinion, p));
        }
        QCOMPARE(listFinds(f.conn(), kOpinion, QStringLiteral("按期")), QStringList{QStringLiteral("s1")});
    }

    // Another tool writes a farmer: the index is behind, the search still
    // finds exactly what LIKE finds; once rebuilt the index is used again.
    void shellWriteMakesItStale_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("text changed") << "update 农户详细资料 set 信贷员意见 = '新写的逾期' where 农户编号 = 'f01';";
        QTest::newRow("farmer added") << "insert into 农户详细资料 (农户编号, 隶属部门, 信贷员意见) select 'n9', 隶属部门, '逾期户' from "
                                         "农户详细资料 where 农户编号 = 'f01';";
        QTest::newRow("farmer deleted") << "delete from 农户详细资料 where 农户编号 = 'f02';";
        QTest::newRow("rowid moved") << "update 农户详细资料 set rowid = 1000 where 农户编号 = 'f02';";
    }
    void shellWriteMakesItStale() {
        QFETCH(QString, sql);
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        QVERIFY2(!shell.isEmpty(), "the sqlite3 shell (scripts/deps.sh installs it)");
        Fixture f;
        const QStringList patterns = {QStringLiteral("逾期"), QStringLiteral("逾"), QStringLiteral("新写")};
        for (const QString& p : patterns) QCOMPARE(listFinds(f.conn(), kOpinion, p), likeFinds(f.db, kOpinion, p));
        QProcess p;
        p.start(shell, {f.db.path(), sql});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!current(f.conn()));
        for (const QString& pattern : patterns) QCOMPARE(listFinds(f.conn(), kOpinion, pattern), likeFinds(f.db, kOpinion, pattern));
        // The program's own writes keep it behind.
        stores::FarmerStore(f.conn()).save(QStringLiteral("n5"), QString(), true, f.dept,
                                           {{kOpinion, stores::FarmerValue::Text, QStringLiteral("逾期")}});
        QVERIFY(!current(f.conn()));
        textindex::rebuild(f.conn());
        QVERIFY(current(f.conn()));
        for (const QString& pattern : patterns) QCOMPARE(listFinds(f.conn(), kOpinion, pattern), likeFinds(f.db, kOpinion, pattern));
    }

    // A file of version 2 gets the index from its farmers with the upgrade.
    void upgradeBuildsIt() {
        Fixture f;
        session().release();
        {
            db::Connection conn;
            conn.Open(f.db.connectionString());
            test::makeOlderVersion(conn, 2);
            QVERIFY(!textindex::status(conn).present);
        }
        QCOMPARE(schema::upgradeCopy(f.db.path()), 2);
        session().mainConnection().Open(f.db.connectionString());
        QVERIFY(current(f.conn()));
        for (const QString& p : {QStringLiteral("逾"), QStringLiteral("abc"), QStringLiteral("𠀋")})
            QCOMPARE(listFinds(f.conn(), kOpinion, p), likeFinds(f.db, kOpinion, p));
    }

    // A demo file: its index made beside the farmers, current and right;
    // the same seed makes the same file.
    void demoFile() {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.mdb")), b = dir.filePath(QStringLiteral("b.mdb"));
        const schema::CreateOptions demo{.demo = true, .farmers = 9000, .departments = 30, .seed = 5};
        schema::createDatabase(a, demo);
        schema::createDatabase(b, demo);
        // Every row but the notes' (they carry the time they were made).
        auto rows = [](const QString& path) {
            db::Connection c;
            c.Open(db::connectionStringForFile(path));
            QCryptographicHash h(QCryptographicHash::Sha256);
            QStringList tables{QStringLiteral("农户详细资料"), QStringLiteral("隶属部门")};
            for (const QString& column : textindex::columns()) tables << textindex::tableOf(column) + QStringLiteral("_data");
            for (const QString& t : tables) {
                db::Statement st(c, QStringLiteral("select * from [%1] order by rowid").arg(t));
                while (st.next())
                    for (int i = 0; i < st.columnCount(); ++i) h.addData(st.value(i).toByteArray() + '\x1f');
            }
            return h.result();
        };
        QCOMPARE(rows(a), rows(b));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);  // a, b, bak
        db::Connection conn;
        conn.Open(db::connectionStringForFile(a));
        QVERIFY(current(conn));
        for (const QString& column : textindex::columns())
            for (const QString& p : {QStringLiteral("逾"), QStringLiteral("按期"), QStringLiteral("已全部结清"), QStringLiteral("1"),
                                     QStringLiteral("万元")}) {
                const QStringList like = [&] {
                    QStringList out;
                    db::Statement st(
                        conn,
                        QStringLiteral("select 农户编号 from 农户详细资料 where [%1] like '%' || ? || '%' order by 农户编号").arg(column),
                        {p});
                    while (st.next()) out << st.text(0);
                    return out;
                }();
                QCOMPARE(listFinds(conn, column, p), like);
            }
    }

    // The words: single units and pairs, ASCII letters only folded.
    void words_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("words");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("one") << "逾"
                             << "903e";
        QTest::newRow("repeated") << "AaAb"
                                  << "0061 00610061 00610062 0062";
        QTest::newRow("accent kept") << "É"
                                     << "00c9";
        QTest::newRow("pair") << "逾期"
                              << "903e 903e671f 671f";
    }
    void words() {
        QFETCH(QString, text);
        QFETCH(QString, words);
        QCOMPARE(QString::fromLatin1(textindex::words(text)), words);
    }
};

QTEST_MAIN(TestTextIndex)
#include "test_textindex.moc"
