// Schema versions: what a new file records, how an older file is brought
// forward (every row kept, a copy kept in bak/ first), what is refused and
// left as it was. Also where the program keeps its database, and the folder
// lock that the program and quellmark-db share, and the step of a server's
// archive from version 3 to 4 when two programs start on it together.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTest>
#include <thread>

#include "core/backup/BackupCopy.h"
#include "core/db/Connection.h"
#include "core/instance.h"
#include "core/list/FarmerList.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

// Builds archives in older, newer or altered states, runs the upgrade on them and compares what is
// there before and after. Files are compared in two ways: by a digest of their bytes where nothing
// may change, and row by row where the upgrade may add objects. The helpers open connections of
// their own by path, so a test can look at a file apart from the connection it works with. Server
// archives are made current, taken back with makeOlderServer() and then upgraded. The last tests
// cover the choice of data folder and the folder lock.
QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<none>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Reads the version through a fresh connection, so it reports what the file holds and not what an
// earlier connection remembers.
int versionOf(const QString& path) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    return schema::fileVersion(conn);
}

void run(const QString& path, const QString& sql) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    conn.execute(sql);
}

// Every row of every table, in rowid order, each value with its storage class.
QMap<QString, QStringList> everyRow(const QString& path) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    QStringList tables;
    {
        // The names are collected first and the block ends this statement, so no read of the table
        // list is open while the tables are read.
        db::Statement t(conn, QStringLiteral("select name from sqlite_master where type = 'table' order by name"));
        while (t.next()) tables << t.text(0);
    }
    QMap<QString, QStringList> out;
    for (const QString& table : tables) {
        if (textindex::objects().contains(table)) continue;  // made by the upgrade
        db::Statement rows(conn, QStringLiteral("select * from \"%1\" order by rowid").arg(table));
        QStringList lines;
        while (rows.next()) {
            QStringList values;
            // The type name in front keeps values apart that print alike: a number 5 and a text
            // "5" would otherwise compare equal after a change of type.
            for (int c = 0; c < rows.columnCount(); ++c)
                values << rows.value(c).typeName() + QStringLiteral(":") + rows.value(c).toString();
            // A control character as separator keeps the column borders visible: "a", "bc" and
            // "ab", "c" give different lines.
            lines << values.join(QChar(0x1f));
        }
        out.insert(table, lines);
    }
    return out;
}

// Returns the names of the upgrade copies in bak/. The list is empty when the folder doesn't
// exist, so a test can use it to show that no copy was made.
QStringList upgradeCopies(const QString& folder) {
    return QDir(folder + QStringLiteral("/bak")).entryList({QStringLiteral("Data.v*")}, QDir::Files);
}

// The server's indexes that came after version 3: the list's order and
// search keys (version 4), the names' characters (version 5).
const QString kServerIndexes = QStringLiteral(
    "select count(*) from pg_indexes where indexname in "
    "('农户_编号_顺序', '农户_姓名_顺序', '农户_姓名_键', '农户_身份证号_键', '农户_部门_键', '农户_姓名_字')");

// A server's archive taken back to an older version: what the later
// versions added dropped, the number set.
void makeOlderServer(test::TempDb& db, int version) {
    if (version < schema::kAmountReadingsVersion) test::removeAmountReadings(db.check());
    if (version < schema::kServerHistoryVersion) db.check().executeScript(test::kDropServerHistory);
    if (version < 10) db.exec(QStringLiteral("drop table 农户照片"));
    if (version < 9) db.exec(QStringLiteral("drop index 农户_金额"));
    if (version < schema::kAccountRolesVersion) test::removeAccountRoles(db);
    if (version < 7) {
        db.exec(QStringLiteral("drop extension pg_trgm cascade"));
        db.exec(
            QStringLiteral("drop index if exists 农户_遵纪守法情况_字, 农户_借款人信用状况_字, 农户_信贷员意见_字, 农户_信用社意见_字, "
                           "农户_核定借款额度_字"));
    }
    if (version < 6) {
        db.exec(QStringLiteral("drop index 农户_编号"));
        db.exec(QStringLiteral("create index 农户_编号 on 农户详细资料 (quellmark_fold(农户编号))"));
    }
    if (version < 5) db.exec(QStringLiteral("drop function quellmark_chars cascade"));
    if (version < 4) {
        db.exec(QStringLiteral("drop collation quellmark_zh cascade"));
        db.exec(QStringLiteral("drop index 农户_姓名_键, 农户_身份证号_键, 农户_部门_键"));
    }
    db.exec(QStringLiteral("create or replace function quellmark_user_version() returns integer language sql immutable return %1")
                .arg(version));
}

}  // namespace

class TestSchemaVersion : public QObject {
    Q_OBJECT

private slots:
    void newFileCarriesCurrentVersion() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(path, {});
        QCOMPARE(versionOf(path), schema::kCurrentVersion);
        QCOMPARE(schema::kCurrentVersion, 5);
    }

    void standardListsWithoutDemoData() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Data.mdb");
        // The standard lists are asked for without the demo option, so what is counted below comes
        // from the lists and the administrator alone.
        schema::createDatabase(path, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .standardLists = true});
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        // The brackets are needed because one of the table names, 乡(镇), contains parentheses.
        auto count = [&](const QString& table) {
            db::Statement st(conn, QStringLiteral("select count(*) from [%1]").arg(table));
            st.next();
            return st.int64(0);
        };
        QCOMPARE(count(QStringLiteral("民族")), 56);
        for (const char* list : {"籍贯", "政治面貌", "户口性质", "组", "项目1", "单位1", "品种1", "项目2", "单位2", "品种2", "状态"})
            QVERIFY2(count(QString::fromUtf8(list)) > 0, list);
        // The inner select puts the rows in the order they were written, so that group_concat
        // joins them in that order and the text can be compared as a whole.
        db::Statement hukou(conn, QStringLiteral("select group_concat(户口性质, ' ') from (select 户口性质 from 户口性质 order by rowid)"));
        hukou.next();
        QCOMPARE(hukou.text(0), QStringLiteral("农业 非农业 居民"));
        // No demo data: the office's own places, departments, farmers, company and notes start empty.
        for (const char* empty : {"乡(镇)", "村", "隶属部门", "农户详细资料", "公司信息", "Note"})
            QVERIFY2(count(QString::fromUtf8(empty)) == 0, empty);
        QCOMPARE(count(QStringLiteral("系统管理员")), 1);
    }

    // A file of version 1 gets the triggers that keep a farmer out of a
    // department that is gone; farmers already without one stay as they are.
    void versionOneFileGetsDepartmentTriggers() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(path,
                               {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 5});
        // A farmer whose department went before the triggers, as such files hold.
        {
            db::Connection conn;
            conn.Open(db::connectionStringForFile(path));
            test::makeOlderVersion(conn, 1);
            conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门) values ('孤', 987654)"));
        }
        const schema::UpgradeOutcome done = schema::bringUpToDate(db::connectionStringForFile(path), backup::backupDatabase);
        QCOMPARE(done.from, 1);
        QCOMPARE(versionOf(path), schema::kCurrentVersion);
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        QVERIFY(schema::structureDifferences(conn).isEmpty());
        db::Statement kept(conn, QStringLiteral("select count(*) from 农户详细资料 where 隶属部门 = 987654"));
        QVERIFY(kept.next());
        QCOMPARE(kept.int64(0), 1);
        const qint64 department = [&] {
            db::Statement d(conn, QStringLiteral("select min(id) from 隶属部门"));
            d.next();
            return d.int64(0);
        }();
        conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门) values ('有', ?)"), {department});
        for (const char* sql : {"insert into 农户详细资料 (农户编号, 隶属部门) values ('无', 987655)",
                                "update 农户详细资料 set 隶属部门 = 987655 where 农户编号 = '有'"}) {
            try {
                conn.execute(QString::fromUtf8(sql));
                QFAIL(sql);
            } catch (const db::DbError& e) {
                QVERIFY2(e.description().contains(QStringLiteral("所选部门已被删除")), qPrintable(e.description()));
            }
        }
    }

    // Today's files carry version 0: the upgrade keeps every row of every
    // table and the copy in bak/ is the file as it was.
    void versionZeroFileKeepsEveryRow() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(path,
                               {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 60});
        // As today's files are: no version, none of the later objects.
        {
            db::Connection conn;
            conn.Open(db::connectionStringForFile(path));
            test::makeOlderVersion(conn, 0);
        }
        run(path, QStringLiteral("insert into Note (Note) values ('第二条')"));
        const QMap<QString, QStringList> before = everyRow(path);
        QVERIFY(before.value(QStringLiteral("农户详细资料")).size() == 60);
        const QByteArray bytesBefore = digest(path);

        const QDateTime when(QDate(2026, 12, 23), QTime(9, 30, 5));
        const schema::UpgradeOutcome done = schema::bringUpToDate(db::connectionStringForFile(path), backup::backupDatabase, when);
        QCOMPARE(done.from, 0);
        QCOMPARE(done.to, schema::kCurrentVersion);
        QCOMPARE(done.backup, dir.path() + QStringLiteral("/bak/Data.v0-20261223-093005.bak"));

        QCOMPARE(versionOf(path), schema::kCurrentVersion);
        QMap<QString, QStringList> after = everyRow(path);
        // The change history came with the upgrade, empty but for its
        // chain's start.
        QVERIFY(after.take(QStringLiteral("修改记录")).isEmpty());
        QCOMPARE(after.take(QStringLiteral("修改记录链")).size(), 1);
        QCOMPARE(after.keys(), before.keys());
        for (const QString& table : before.keys()) QCOMPARE(after.value(table), before.value(table));
        QCOMPARE(digest(done.backup), bytesBefore);
        QCOMPARE(versionOf(done.backup), 0);
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));

        // Once current, the file is not touched again and no copy is made.
        const QByteArray upgraded = digest(path);
        const schema::UpgradeOutcome again = schema::bringUpToDate(db::connectionStringForFile(path), backup::backupDatabase, when);
        QCOMPARE(again.from, schema::kCurrentVersion);
        QVERIFY(again.backup.isEmpty());
        QCOMPARE(digest(path), upgraded);
        QCOMPARE(upgradeCopies(dir.path()).size(), 1);
    }

    void refusedFileIsLeftAsItWas_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("says");
        QTest::newRow("newer version") << "pragma user_version = 6"
                                       << "数据库文件的版本(6)比本程序新,请使用新版本的程序。";
        QTest::newRow("much newer version") << "pragma user_version = 40"
                                            << "数据库文件的版本(40)比本程序新";
        QTest::newRow("version 0, extra table") << "create table 外来 (x)"
                                                << "多出表 外来";
        QTest::newRow("version 0, missing table") << "drop table Note"
                                                  << "缺少表 Note";
        QTest::newRow("version 0, missing view") << "drop view v农户详细资料"
                                                 << "缺少视图 v农户详细资料";
        QTest::newRow("version 0, extra column") << "alter table 组 add column 备注 text"
                                                 << "表 组 多出列 备注";
        QTest::newRow("version 0, renamed column") << "alter table 状态 rename column 状态 to 状况"
                                                   << "表 状态 缺少列 状态";
        QTest::newRow("negative version") << "pragma user_version = -1"
                                          << "版本(-1)无效";
    }
    void refusedFileIsLeftAsItWas() {
        QFETCH(QString, change);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(path,
                               {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 5});
        if (!change.startsWith(QLatin1String("pragma"))) run(path, QStringLiteral("pragma user_version = 0"));
        run(path, change);
        const int version = versionOf(path);
        const QByteArray before = digest(path);

        try {
            schema::bringUpToDate(db::connectionStringForFile(path), backup::backupDatabase);
            QFAIL("the file was accepted");
        } catch (const db::DbError& e) {
            QCOMPARE(e.number(), schema::kErrVersion);
            QVERIFY2(e.description().contains(says), qPrintable(e.description()));
        }
        QCOMPARE(digest(path), before);
        QVERIFY(upgradeCopies(dir.path()).isEmpty());

        // The upgrade itself, on an open connection, rolls back as a whole.
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        QVERIFY_THROWS_EXCEPTION(db::DbError, schema::upgrade(conn));
        QVERIFY(!conn.inTransaction());
        QCOMPARE(schema::fileVersion(conn), version);
        conn.Close();
        QCOMPARE(digest(path), before);
    }

    // Steps of a later release: what an earlier step wrote goes when a later
    // one fails, and the version stays.
    void failedStepUndoesTheWholeUpgrade_data() {
        // One note is there at the start, and steps 0 and 1 each add one, so success gives 1 + 2 =
        // 3 notes and version 3. Any failure must lead back to 1 note and version 0, however many
        // steps ran before it.
        QTest::addColumn<int>("failingStep");
        QTest::addColumn<int>("notesAfter");
        QTest::addColumn<int>("versionAfter");
        QTest::newRow("every step succeeds") << -1 << 3 << 3;
        QTest::newRow("last step fails") << 2 << 1 << 0;
        QTest::newRow("middle step fails") << 1 << 1 << 0;
        QTest::newRow("first step fails") << 0 << 1 << 0;
    }
    void failedStepUndoesTheWholeUpgrade() {
        QFETCH(int, failingStep);
        QFETCH(int, notesAfter);
        QFETCH(int, versionAfter);
        test::TempDb db(false);
        db.exec(QStringLiteral("insert into Note (Note) values ('旧')"));
        db.exec(QStringLiteral("pragma user_version = 0"));
        std::vector<schema::UpgradeStep> steps;
        // Three steps, from versions 0, 1 and 2. A failingStep of -1 equals none of them, so they
        // all run.
        for (int v = 0; v < 3; ++v)
            steps.push_back({v, [failingStep](db::Connection& conn, int from) {
                                 if (from == failingStep) throw db::DbError(1, QStringLiteral("step failed"));
                                 // The last step writes nothing, so when it fails, the notes that
                                 // must disappear are those of the two steps before it.
                                 if (from < 2) conn.execute(QStringLiteral("insert into Note (Note) values (?)"), {QString::number(from)});
                             }});
        db::Connection conn;
        conn.Open(db.connectionString());
        if (failingStep < 0) {
            // The return value is the version the upgrade started from, here 0, not the one it
            // reached.
            QCOMPARE(schema::upgrade(conn, steps, 3), 0);
        } else {
            QVERIFY_THROWS_EXCEPTION(db::DbError, schema::upgrade(conn, steps, 3));
        }
        QVERIFY(!conn.inTransaction());
        QCOMPARE(db.count(QStringLiteral("Note")), notesAfter);
        QCOMPARE(db.scalar(QStringLiteral("pragma user_version")).toInt(), versionAfter);
    }

    // Two programs starting together on a server's archive of version 3
    // (before the list's Chinese order and the search indexes came) or 4
    // (before the index of the names' characters): one adds what is missing,
    // the other waits for it and finds the current version; neither fails.
    void twoProgramsUpgradeAServerTogether_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("version 3") << 3;
        QTest::newRow("version 4") << 4;
        QTest::newRow("version 5") << 5;
    }
    void twoProgramsUpgradeAServerTogether() {
        QFETCH(int, version);
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::TempDb db(QStringLiteral("postgresql"), false);
        makeOlderServer(db, version);
        // Both get as far as the step while a third connection holds the
        // farmers, then go on together when it lets them go.
        db::Connection holder;
        holder.Open(db.connectionString());
        holder.execute(QStringLiteral("begin"));
        holder.execute(QStringLiteral("lock table 农户详细资料 in share row exclusive mode"));
        QString errors[2];
        int from[2] = {-1, -1};
        std::thread programs[2];
        for (int i = 0; i < 2; ++i)
            programs[i] = std::thread([&, i] {
                try {
                    from[i] = schema::bringUpToDate(db.connectionString(), backup::backupDatabase, schema::UpgradeBy::Administrator).from;
                } catch (const db::DbError& e) {
                    errors[i] = e.description();
                }
            });
        QTest::qWait(1000);
        holder.execute(QStringLiteral("commit"));
        for (std::thread& t : programs) t.join();
        QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(), qPrintable(errors[0] + QLatin1Char('\n') + errors[1]));
        QCOMPARE(std::min(from[0], from[1]), version);
        QCOMPARE(std::max(from[0], from[1]), schema::kCurrentServerVersion);
        QCOMPARE(db.scalar(QStringLiteral("select quellmark_user_version()")).toInt(), schema::kCurrentServerVersion);
        QCOMPARE(db.scalar(kServerIndexes).toInt(), 6);
    }

    // A server's archive before the amounts read (version 11, as 9 and 10
    // have it) gets them from quellmark-db upgrade for the farmers already
    // there, read as the program reads them; the check then finds the
    // archive as this program makes it, and names what differs once a
    // function, a generated column or the index is not the program's.
    void serverUpgradeReadsTheAmounts() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::TempDb db(QStringLiteral("postgresql"), false);
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        makeOlderServer(db, schema::kAmountReadingsVersion - 1);
        const char* credit[] = {"4万元", "40,000元", "约5万", "", "１２"};
        for (int i = 0; i < 5; ++i)
            db.addFarmer(QStringLiteral("F%1").arg(i), d, QStringLiteral("某"),
                         {{QStringLiteral("核定借款额度"), QString::fromUtf8(credit[i])}});
        db::Connection& conn = db.check();
        QVERIFY(schema::structureDifferences(conn).isEmpty());
        QCOMPARE(schema::bringUpToDate(db.connectionString(), backup::backupDatabase, schema::UpgradeBy::Administrator).from,
                 schema::kAmountReadingsVersion - 1);
        QVERIFY2(schema::structureDifferences(conn).isEmpty(), qPrintable(schema::structureDifferences(conn).join(QLatin1Char('\n'))));
        QCOMPARE(db.column(QStringLiteral(
                     "select coalesce(\"核定借款额度_数\"::text, '-') || '/' || 金额_读不出 from 农户详细资料 order by 农户编号")),
                 (QStringList{QStringLiteral("4/0"), QStringLiteral("4/0"), QStringLiteral("-/4"), QStringLiteral("-/0"),
                              QStringLiteral("12/0")}));
        // The summaries read the index alone.
        QVERIFY(
            db.scalar(QStringLiteral(
                          "select count(*) from pg_indexes where indexname = '农户_金额' and indexdef like '%INCLUDE (\"家庭人口_数\"%'"))
                .toInt() == 1);

        const struct {
            const char* change;
            const char* named;
        } changes[] = {
            {"create or replace function quellmark_amount(t text, unit integer) returns float8 language sql immutable as 'select "
             "1::float8'",
             "函数 quellmark_amount 与本程序的不同"},
            {"alter function quellmark_amounts_unreadable volatile", "函数 quellmark_amounts_unreadable 与本程序的不同"},
            {"alter table 农户详细资料 alter column \"收入(元)2_数\" drop expression", "表 农户详细资料 的列 收入(元)2_数 与本程序的不同"},
            {"alter table 农户详细资料 drop column \"收入(元)2_数\", add column \"收入(元)2_数\" float8 generated always as "
             "(quellmark_amount((\"收入(元)2\")::text, 2)) stored",
             "表 农户详细资料 的列 收入(元)2_数 与本程序的不同"},
            {"alter table 农户详细资料 drop column \"家庭人口_数\"", "表 农户详细资料 缺少列 家庭人口_数"},
            {"alter table 农户详细资料 add column 其它_数 float8 generated always as (1) stored", "表 农户详细资料 多出列 其它_数"},
            {"drop index 农户_金额; create index 农户_金额 on 农户详细资料 (隶属部门)", "索引 农户_金额 与本程序的不同"},
        };
        for (const auto& c : changes) {
            db.exec(QStringLiteral("begin"));
            db.check().executeScript(QString::fromUtf8(c.change));
            const QStringList differences = schema::structureDifferences(db.check());
            db.exec(QStringLiteral("rollback"));
            QVERIFY2(differences.contains(QString::fromUtf8(c.named)),
                     qPrintable(QString::fromUtf8(c.change) + QStringLiteral(": ") + differences.join(QLatin1Char(','))));
        }
    }

    // A server's archive of version 5 gets the unique index of the folded
    // 农户编号 only when no number is there twice: until then the upgrade is
    // refused with the list and the archive stays as it was; once they are
    // corrected it goes through, and from then on the server refuses a second
    // farmer of a number to any writer (here psql's words).
    void serverUpgradeMakesNumbersUnique() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::TempDb db(QStringLiteral("postgresql"), false);
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        makeOlderServer(db, 5);
        for (const char* number : {"A1", "a1", "B2", "B2", "B2", "C3", "N0"})
            db.addFarmer(QString::fromLatin1(number), d, QStringLiteral("某"));
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门) values (null, ?), (null, ?)"), {d, d});
        QString refused;
        try {
            schema::bringUpToDate(db.connectionString(), backup::backupDatabase, schema::UpgradeBy::Administrator);
        } catch (const db::DbError& e) {
            refused = e.description();
        }
        QCOMPARE(refused,
                 QStringLiteral("不能为农户编号建立唯一索引,服务器上的档案没有升级:以下农户编号不止一户使用,请先改正为各不相同的编号:"
                                "B2(3 户)、A1(2 户)"));
        QCOMPARE(db.scalar(QStringLiteral("select quellmark_user_version()")).toInt(), 5);
        QCOMPARE(db.scalar(QStringLiteral("select indexdef like 'CREATE UNIQUE%' from pg_indexes where indexname = '农户_编号'")).toBool(),
                 false);

        db.exec(QStringLiteral(
            "update 农户详细资料 set 农户编号 = 'A2' where rowid = (select max(rowid) from 农户详细资料 where 农户编号 = 'A1')"));
        db.exec(QStringLiteral(
            "delete from 农户详细资料 where 农户编号 = 'B2' and rowid > (select min(rowid) from 农户详细资料 where 农户编号 = 'B2')"));
        QCOMPARE(schema::bringUpToDate(db.connectionString(), backup::backupDatabase, schema::UpgradeBy::Administrator).from, 5);
        QCOMPARE(db.scalar(QStringLiteral("select quellmark_user_version()")).toInt(), schema::kCurrentServerVersion);
        for (const QString& again : {QStringLiteral("c3"), QStringLiteral("C3")})
            QVERIFY_THROWS_EXCEPTION(db::DbError,
                                     db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门) values (?, ?)"), {again, d}));
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门) values (null, ?)"), {d});
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 8);
    }

    // More numbers twice than the list names: the most used first, and how
    // many in all (both engines: the file may hold them, the copy and the
    // restore into a server list them).
    void duplicateListIsBounded_data() { test::engineRows(); }
    void duplicateListIsBounded() {
        QFETCH(QString, engine);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::TempDb db(engine, false);
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        if (engine == QLatin1String("postgresql")) makeOlderServer(db, 5);
        for (int i = 0; i < 30; ++i)
            for (int n = 0; n < (i == 17 ? 4 : 2); ++n)
                db.addFarmer(QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0')), d, QStringLiteral("某"));
        const schema::DuplicateNumbers found = schema::duplicateFarmerNumbers(db.check(), 3);
        QCOMPARE(found.shown, (QStringList{QStringLiteral("D17(4 户)"), QStringLiteral("D00(2 户)"), QStringLiteral("D01(2 户)")}));
        QCOMPARE(found.total, qint64(30));
    }

    // A server's archive of version 4 gets the index of the names'
    // characters, with the statistics of its expression at once, and the
    // list's search on 姓名 finds there what LIKE finds.
    void serverUpgradeGivesTheNamesTheirCharacters() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::TempDb db(QStringLiteral("postgresql"));
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        db.exec(QStringLiteral(
                    "insert into 农户详细资料 (农户编号, 隶属部门, 姓名) "
                    "select 'N' || g, ?, (case g % 7 when 0 then '张' when 1 then 'Li' else '王' end) || g from generate_series(1, 700) g"),
                {d});
        db.exec(QStringLiteral("update 农户详细资料 set 姓名 = null where 农户编号 = 'N5'"));
        makeOlderServer(db, 4);
        db.exec(QStringLiteral("analyze 农户详细资料"));
        QCOMPARE(db.scalar(QStringLiteral("select to_regproc('quellmark_chars') is null")).toBool(), true);
        const schema::UpgradeOutcome done =
            schema::bringUpToDate(db.connectionString(), backup::backupDatabase, schema::UpgradeBy::Administrator);
        QCOMPARE(done.from, 4);
        QCOMPARE(done.to, schema::kCurrentServerVersion);
        QVERIFY(done.backup.isEmpty());
        QCOMPARE(db.scalar(kServerIndexes).toInt(), 6);
        QVERIFY(
            db.scalar(QStringLiteral("select count(*) from pg_stats where tablename = '农户_姓名_字' and most_common_elems is not null"))
                .toInt() > 0);
        for (const QString& pattern :
             {QStringLiteral("张"), QStringLiteral("王1"), QStringLiteral("li"), QStringLiteral("_0"), QStringLiteral("龙")}) {
            QStringList like = db.column(QStringLiteral("select 农户编号 from 农户详细资料 where 姓名 like ?"),
                                         {QStringLiteral("%") + pattern + QStringLiteral("%")});
            like.sort();
            list::FarmerList l;
            l.readViewColumns(session().mainConnection());
            list::Filter f;
            f.kind = list::Filter::Kind::Search;
            f.column = QStringLiteral("姓名");
            f.comparison = QStringLiteral("Like ");
            f.value = pattern;
            l.setFilter(f);
            db::Recordset rs;
            l.open(rs, session().mainConnection(), false, QStringLiteral("农户编号"));
            QStringList found;
            for (int r = 0; r < rs.RecordCount(); ++r) found << rs.valueAt(r, rs.fieldIndex(QStringLiteral("农户编号"))).toString();
            found.sort();
            QCOMPARE(found, like);
        }
    }

    void upgradeCopyNameIsNeverReused_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QString();
        QTest::newRow("marks in the folder's name") << QStringLiteral("/档案 %1%2%3 %L1");
    }
    void upgradeCopyNameIsNeverReused() {
        QFETCH(QString, folder);
        QTemporaryDir base;
        const QString dir = base.path() + folder;
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/Data.mdb");
        const QDateTime when(QDate(2027, 1, 2), QTime(3, 4, 5));
        const QString first = schema::upgradeBackupPath(path, 0, when);
        QCOMPARE(first, dir + QStringLiteral("/bak/Data.v0-20270102-030405.bak"));
        QDir().mkpath(dir + QStringLiteral("/bak"));
        QFile(first).open(QIODevice::WriteOnly);
        const QString second = schema::upgradeBackupPath(path, 0, when);
        QCOMPARE(second, dir + QStringLiteral("/bak/Data.v0-20270102-030405-2.bak"));
    }

    // The program counts as installed when its folder is named bin and holds no database. So
    // usr/bin leads to the installed data folder, usb/bin with a Data.mdb stays where it is, and
    // cabin, which merely ends in the same letters, is an ordinary folder.
    void databaseFolder_data() {
        QTest::addColumn<QString>("executableFolder");
        QTest::addColumn<bool>("databaseBeside");
        QTest::addColumn<bool>("installed");
        QTest::newRow("portable build folder") << "build" << false << false;
        QTest::newRow("portable folder with its database") << "office" << true << false;
        QTest::newRow("installed under a prefix") << "usr/bin" << false << true;
        QTest::newRow("bin folder holding a database") << "usb/bin" << true << false;
        QTest::newRow("folder merely ending in bin") << "cabin" << false << false;
    }
    void databaseFolder() {
        QFETCH(QString, executableFolder);
        QFETCH(bool, databaseBeside);
        QFETCH(bool, installed);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/') + executableFolder;
        QVERIFY(QDir().mkpath(folder));
        if (databaseBeside) schema::createDatabase(folder + QStringLiteral("/Data.mdb"), {});
        // Everything that isn't installed keeps its data beside the executable, whether a database
        // is there yet or not.
        QCOMPARE(dataFolderFor(folder), installed ? installedDataFolder() : folder);
        QVERIFY(installedDataFolder().endsWith(QStringLiteral("/Quellmark")));
        QVERIFY(QDir::isAbsolutePath(installedDataFolder()));
    }

    void folderLockIsHeldUntilReleased() {
        QTemporaryDir one;
        QTemporaryDir two;
        // Asking must not leave the lock taken: the lockFolder() call that follows has to succeed.
        QVERIFY(!instance::programRunsOn(one.path()));
        std::unique_ptr<QLockFile> held = instance::lockFolder(one.path());
        QVERIFY(held);
        QVERIFY(instance::programRunsOn(one.path()));
        QVERIFY(instance::programRunsOn(one.path() + QStringLiteral("/./")));  // the same folder, written otherwise
        // A second attempt gives a null pointer instead of waiting, even within the same process.
        QVERIFY(!instance::lockFolder(one.path()));
        QVERIFY(!instance::programRunsOn(two.path()));
        // The lock lives as long as the returned object; a caller that drops the pointer early
        // lets the folder go.
        held.reset();
        QVERIFY(!instance::programRunsOn(one.path()));
    }
};

QUELLMARK_TEST_MAIN(TestSchemaVersion)
#include "test_schemaversion.moc"
