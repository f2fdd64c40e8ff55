// Files that are not ours: a database whose structure is not the program's
// is refused at start-up, by quellmark-db export and by a restore, before
// anything of it runs; a restore needs a whole archive with an account that
// can log in and keeps every database it replaces; WAL files, permissions,
// symbolic links and a file replaced under a running program.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTabBar>
#include <QTest>
#include <sqlite3.h>
#include <atomic>
#include <sys/stat.h>
#include <thread>

#include "core/backup/BackupSeries.h"
#include "core/db/Connection.h"
#include "forms/app/modManage.h"
#include "core/password.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/session.h"
#include "forms/admin/frmBak.h"
#include "forms/admin/frmUser.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "tests/common/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// An endless query: a recursive CTE that never stops.
const char* const kEndless = "with recursive r(n) as (select 1 union all select n + 1 from r) select count(*) from r";

// Runs SQL on a file with the plain engine, as another tool would (no
// defensive mode: fixtures may write the schema directly).
void rawExec(const QString& path, const QString& sql) {
    // A check that fails in a helper like this one marks the test as failed and returns from the
    // helper alone; the calling test goes on with its next line. SQLITE_OPEN_CREATE lets the
    // fixture start from no file at all, as the "foreign" backup does.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg);
    // The message belongs to SQLite, so it is copied into a QString before sqlite3_free. The
    // result code is judged last, after the handle is closed, so that failing SQL leaves no lock
    // on a file the test may still look at.
    const QString why = msg ? QString::fromUtf8(msg) : QString();
    sqlite3_free(msg);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(why));
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// SHA-256 gives 32 bytes for a file of whatever size, so digests can be joined end to end and
// still be compared piece for piece.
QByteArray digest(const QString& path) { return QCryptographicHash::hash(bytesOf(path), QCryptographicHash::Sha256); }

// Truncate rewrites the existing file in place: it keeps its name and permissions, and no tail of
// longer old content is left behind the new bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// stat follows a symbolic link, so the answer is the mode of the file led to. The mask 0777 drops
// the file type bits: a regular file with st_mode 0100600 gives 0600. A path that cannot be looked
// up gives -1, which equals no real mode.
int modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// chmod sets the bits exactly as given; the umask, which cuts the mode of newly created files, has
// no say here.
void setMode(const QString& path, int mode) { QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0); }

// The archive is made by the program's own creator with one account, admin with the password "a",
// so the fixtures start from the structure that the checks compare with. The name is a parameter
// because some tests need two archives in one folder.
QString freshArchive(const QString& folder, const QString& name = QStringLiteral("Data.mdb")) {
    const QString path = folder + QLatin1Char('/') + name;
    schema::createDatabase(path, {QStringLiteral("admin"), QStringLiteral("a"), true, 12});
    return path;
}

// This goes through db::Connection and not the plain engine, so opening has the program's side
// effects: a file in WAL mode is turned back to a rollback journal. Take digests and header bytes
// that must show the untouched file before calling it. No row gives -1, which a count cannot be.
qint64 scalarOf(const QString& path, const QString& sql) {
    db::Connection c;
    c.Open(db::connectionStringForFile(path));
    db::Statement st(c, sql);
    return st.next() ? st.int64(0) : -1;
}

// Answers full paths in name order. An empty list means that no database was set aside, which is
// what a refused restore must leave.
QStringList keptFiles(const QString& bakFolder) {
    QStringList names = QDir(bakFolder).entryList({QStringLiteral("Data.before-restore-*")}, QDir::Files, QDir::Name);
    for (QString& n : names) n = bakFolder + QLatin1Char('/') + n;
    return names;
}

// The first pattern matches names that begin with a dot, which QDir lists on Unix only when
// QDir::Hidden is given; without the flag a forgotten temporary file would go unnoticed.
QStringList strayFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*.tmp-*"), QStringLiteral("*.creating")}, QDir::Files | QDir::Hidden);
}

// The restore tab and its button, clicked as a user clicks them.
void clickRestore(frmBak* w) {
    // The button lies on the second page, so the tab is switched first and the switch is checked
    // before the button is clicked. The button's handler runs inside mouseClick, so callers can
    // read the messages and the clock as soon as this returns.
    QTabBar* tabs = w->SSTab1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QCOMPARE(w->SSTab1->currentIndex(), 1);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
}

void clickBackup(frmBak* w) {
    // The first page is chosen explicitly, so the helper works whichever tab an earlier step left
    // in front.
    QTabBar* tabs = w->SSTab1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    QTest::mouseClick(w->cmdBak, Qt::LeftButton);
}

// A copy of `live` in WAL mode at `target`, with its committed frames still
// in target-wal beside it (as a program that ended without a checkpoint
// leaves it): `rows` departments are in the -wal file only.
void walCopyWithFrames(const QString& live, const QString& target, int rows) {
    // All the work is done on a second copy, target.src, so that the live database is never
    // switched to WAL mode itself.
    QVERIFY(QFile::copy(live, target + QStringLiteral(".src")));
    const QString src = target + QStringLiteral(".src");
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(src).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // With automatic checkpoints off, the inserts below stay in the -wal file and do not move into
    // the database file, however many rows are asked for.
    QCOMPARE(sqlite3_exec(db, "pragma journal_mode=wal; pragma wal_autocheckpoint=0;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(sqlite3_exec(db, QStringLiteral("insert into 隶属部门 (隶属部门) values ('W%1')").arg(i).toUtf8().constData(), nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
    // QFile::copy refuses to overwrite, so an earlier target has to go first. In the backup test
    // the target is the good Data.bak made a moment before.
    QFile::remove(target);
    QFile::remove(target + QStringLiteral("-wal"));
    // Both files are copied while the connection is still open. Closing the last connection
    // checkpoints the frames into the database and deletes the -wal file, so after sqlite3_close
    // there would be nothing left to copy.
    QVERIFY(QFile::copy(src, target));
    QVERIFY(QFile::copy(src + QStringLiteral("-wal"), target + QStringLiteral("-wal")));
    sqlite3_close(db);
    // The empty suffix stands for the working copy itself. Removing a -wal or -shm that the close
    // has already deleted just returns false.
    for (const char* s : {"", "-wal", "-shm"}) QFile::remove(src + QLatin1String(s));
}

int headerJournalByte(const QString& path) {
    const QByteArray b = bytesOf(path);
    return b.size() >= 20 ? int(b[18]) : -1;  // 1 rollback journal, 2 WAL
}

}  // namespace

// Qt Test calls a slot named x_data before x and then runs x once for each row it added, with init
// values fetched by column name. The tests that touch files build them in temporary folders of
// their own, but session() and the program folder are shared by the whole process, so a test that
// moves them has to put them back.
class TestArchive : public QObject {
    Q_OBJECT
private slots:
    void structure_data();
    void structure();
    void objectsNamedAsTheProgramsAreRefused();
    void hostileTriggerNeverFires();
    void hostileViewNeverHangs();
    void timeLimitAndInterruptStopAQuery();
    void connectionsAreDefensive();
    void passwordForms_data();
    void passwordForms();
    void badBackupIsRefused_data();
    void badBackupIsRefused();
    void restoredTextIndexIsMadeAnew();
    void walFileIsTurnedBack_data();
    void walFileIsTurnedBack();
    void walFileInUseIsLeftAsItIs();
    void copiesKeepPermissions_data();
    void copiesKeepPermissions();
    void linksAreNeverFollowed_data();
    void linksAreNeverFollowed();
    void writeAfterFileReplacedSaysSo();
    void windowSaveAfterFileReplacedSaysSo();
};

// ------------------------------------------------------------ structure

void TestArchive::structure_data() {
    // Each row gives SQL for the plain engine to run on a fresh archive, and the exact list that
    // structureDifferences must then answer, order included. Empty SQL leaves the archive as it
    // was made; an empty list means that the file must be accepted.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("differences");
    // What the program and the engine do to a file leaves it the program's.
    QTest::newRow("made by quellmark-db init") << "" << QStringList();
    // Rows come and go here while the schema stays as it was, so a check that looked at contents
    // would wrongly refuse a database in daily use.
    QTest::newRow("after the windows' writes")
        << "insert into 隶属部门 (隶属部门) values ('新'); delete from 隶属部门 where 隶属部门 = '新';"
           " update 公司信息 set 公司名称 = 'x'; delete from 农户详细资料; insert into Note (Note) values ('n');"
        << QStringList();
    // ANALYZE adds statistics tables of the engine's own to the schema. They must not be reported
    // as extra tables, though one with an altered definition must be, as a row of
    // badBackupIsRefused_data shows.
    QTest::newRow("after ANALYZE") << "analyze" << QStringList();
    QTest::newRow("with a user_version") << "pragma user_version = 1" << QStringList();
    // VACUUM rebuilds the file and may put tables and indexes on other pages, so the comparison
    // must not depend on page numbers.
    QTest::newRow("after VACUUM") << "vacuum" << QStringList();
    // The version number is what excuses the gap. With user_version 1 the two department triggers
    // may be absent; the later row that drops one of them and leaves the version alone must report
    // it.
    QTest::newRow("version 1, before the department triggers")
        << "drop trigger 农户_部门存在_添加; drop trigger 农户_部门存在_修改; pragma user_version = 1" << QStringList();
    // Version 2 has to be taken back in full: five text tables, the state table and the three
    // triggers that note changed texts. The version is set last in the same run of SQL.
    QTest::newRow("version 2, before the text index")
        << "drop table 农户文本_遵纪守法情况; drop table 农户文本_借款人信用状况; drop table 农户文本_信贷员意见; "
           "drop table 农户文本_信用社意见; drop table 农户文本_核定借款额度; drop table 农户文本索引状态; "
           "drop trigger 农户_文本改动_添加; drop trigger 农户_文本改动_修改; drop trigger 农户_文本改动_删除; pragma user_version = 2"
        << QStringList();
    // One dropped table gives four differences. A full-text table keeps its data in shadow tables,
    // here _data, _idx and _config, which the engine drops together with it and which the check
    // names one by one.
    QTest::newRow("text index missing") << "drop table 农户文本_信贷员意见"
                                        << QStringList{"缺少表 农户文本_信贷员意见", "缺少表 农户文本_信贷员意见_data",
                                                       "缺少表 农户文本_信贷员意见_idx", "缺少表 农户文本_信贷员意见_config"};
    QTest::newRow("department trigger missing") << "drop trigger 农户_部门存在_修改" << QStringList{"缺少触发器 农户_部门存在_修改"};
    // Anything else is named.
    // A table dropped takes its change history's triggers with it.
    const QStringList companyTriggers{"缺少触发器 修改记录_公司_添加", "缺少触发器 修改记录_公司_修改", "缺少触发器 修改记录_公司_删除"};
    QTest::newRow("table missing") << "drop table 公司信息" << QStringList{"缺少表 公司信息"} + companyTriggers;
    // SQLite refuses to drop a column that a trigger still uses, so the table's three history
    // triggers go first. That is why the expected list holds the column and then the three
    // triggers as well.
    QTest::newRow("column missing")
        << "drop trigger [修改记录_公司_添加]; drop trigger [修改记录_公司_修改]; drop trigger [修改记录_公司_删除]; "
           "alter table 公司信息 drop column 网址"
        << QStringList{"表 公司信息 缺少列 网址"} + companyTriggers;
    QTest::newRow("history trigger missing") << "drop trigger [修改记录_农户_修改]" << QStringList{"缺少触发器 修改记录_农户_修改"};
    // The trigger keeps its name, table and event, and just the body is different. The check must
    // therefore compare definitions; looking for names would let this one pass and the history
    // would stop recording deletions.
    QTest::newRow("history trigger changed")
        << "drop trigger [修改记录_农户_删除]; create trigger [修改记录_农户_删除] after delete on 农户详细资料 begin select 1; end"
        << QStringList{"触发器 修改记录_农户_删除 的定义不同"};
    QTest::newRow("history guard missing") << "drop trigger 修改记录_不能删除" << QStringList{"缺少触发器 修改记录_不能删除"};
    // The answer speaks of the definition and names no column, unlike the row "column added"
    // below: a table can have the right column names and still be declared differently.
    QTest::newRow("history table changed") << "drop table 修改记录链; create table 修改记录链 (起点序号, 起点散列, 末序号, 末散列)"
                                           << QStringList{"表 修改记录链 的定义不同"};
    QTest::newRow("column added") << "alter table 公司信息 add column 备注 TEXT" << QStringList{"表 公司信息 多出列 备注"};
    // Dropping the table takes its history triggers along and creating it again does not bring
    // them back, so one changed table is reported with three missing triggers behind it.
    QTest::newRow("collation changed") << "drop table 民族; create table 民族 (民族 VARCHAR(20))"
                                       << QStringList{"表 民族 的定义不同", "缺少触发器 修改记录_民族_添加",
                                                      "缺少触发器 修改记录_民族_修改", "缺少触发器 修改记录_民族_删除"};
    QTest::newRow("type changed") << "drop table 村; create table 村 (村 TEXT COLLATE NOCASE)"
                                  << QStringList{"表 村 的定义不同", "缺少触发器 修改记录_村_添加", "缺少触发器 修改记录_村_修改",
                                                 "缺少触发器 修改记录_村_删除"};
    QTest::newRow("trigger") << "create trigger t after update on 系统管理员 begin delete from 农户详细资料; end"
                             << QStringList{"多出触发器 t"};
    // Creating a view does not run its body, so this fixture finishes at once although a select
    // from the view would never end. The column names are kept plausible; the text of the
    // definition is what gives it away, and the check must find that without reading from the
    // view.
    QTest::newRow("view with another body")
        << "drop view v农户详细资料; create view v农户详细资料 as with recursive r(n) as (select 1 union all select n + 1 from r) "
           "select n as 农户编号, n as 隶属部门, n as 姓名 from r"
        << QStringList{"视图 v农户详细资料 的定义不同"};
    QTest::newRow("view missing") << "drop view v农户详细资料" << QStringList{"缺少视图 v农户详细资料"};
    // Name and kind are compared together. One message names both kinds; it is not reported as a
    // missing view plus an extra table.
    QTest::newRow("a table in the view's place")
        << "drop view v农户详细资料; create table v农户详细资料 (农户编号)" << QStringList{"v农户详细资料 应是视图,文件中是表"};
    QTest::newRow("view of its own") << "create view 所有 as select * from 系统管理员" << QStringList{"多出视图 所有"};
    QTest::newRow("table of its own") << "create table 日志 (x)" << QStringList{"多出表 日志"};
    // An index on an expression makes the engine evaluate that expression whenever rows are
    // written, so an unknown index counts as a difference just as an unknown trigger does.
    QTest::newRow("index on an expression") << "create index 农户_算 on 农户详细资料 (abs(年龄))" << QStringList{"多出索引 农户_算"};
    QTest::newRow("index missing") << "drop index 农户_姓名" << QStringList{"缺少索引 农户_姓名"};
    QTest::newRow("index changed") << "drop index 农户_姓名; create index 农户_姓名 on 农户详细资料 (姓名)"
                                   << QStringList{"索引 农户_姓名 的定义不同"};
    // The SQL does things in another order than the answer lists them: 日志 is created first but
    // comes last. The list runs missing table, missing index, missing triggers, and then what is
    // extra, so a reader sees what is lost before what was added.
    QTest::newRow("several: tables first") << "create table 日志 (x); drop index 农户_编号; drop table 公司信息"
                                           << QStringList{"缺少表 公司信息", "缺少索引 农户_编号"} + companyTriggers +
                                                  QStringList{"多出表 日志"};
}

void TestArchive::structure() {
    QFETCH(QString, sql);
    QFETCH(QStringList, differences);
    QTemporaryDir dir;
    const QString path = freshArchive(dir.path());
    if (!sql.isEmpty()) rawExec(path, sql);
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    // The lists are compared as they stand, so a change in the order of the differences fails here
    // even when the set is the same. The order matters because the message shown to the user is
    // joined from this list.
    QCOMPARE(schema::structureDifferences(conn), differences);
    if (differences.isEmpty()) {
        schema::checkStructure(conn, QStringLiteral("数据库文件"), path);
        // An accepted file is checked both ways, through an open connection and by path. The
        // connection is closed in between, so that the check by path meets a file which the test
        // no longer holds open.
        conn.Close();
        schema::checkArchiveFile(path, QStringLiteral("备份文件"), path);
        return;
    }
    try {
        schema::checkStructure(conn, QStringLiteral("数据库文件"), path);
        // QFAIL records the failure and returns, so it is not caught by the handler below as if
        // the refusal had come.
        QFAIL("a file that is not the program's passed");
    } catch (const db::DbError& e) {
        QCOMPARE(e.number(), schema::ErrNotProgramDatabase);
        // The whole message is compared. For the row "table of its own" it is the subject, then
        // "不是本程序的数据库: 多出表 日志", then a line break and the path in the platform's own notation.
        QCOMPARE(e.description(), QStringLiteral("数据库文件不是本程序的数据库: ") + differences.join(QStringLiteral(", ")) +
                                      QStringLiteral("\n") + QDir::toNativeSeparators(path));
    }
}

// A trigger, a view and an index carrying each name of the program's own
// objects (made by the engine where its namespaces allow, else written into
// the schema as another tool can): none passes as the program's object.
void TestArchive::objectsNamedAsTheProgramsAreRefused() {
    QTemporaryDir dir;
    const QString fresh = freshArchive(dir.path(), QStringLiteral("fresh.mdb"));
    QStringList names;
    {
        db::Connection c;
        c.Open(db::connectionStringForFile(fresh));
        db::Statement st(c, QStringLiteral("select name from sqlite_master where name not like 'sqlite%' order by rowid"));
        while (st.next()) names << st.text(0);
    }
    // Guards the loop below: were the query to answer few names or none, the test would pass
    // without having tried anything.
    QVERIFY(names.size() > 30);
    int made = 0, written = 0;
    for (const QString& name : names) {
        const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
        // The three forms line up by index with the types below: k = 0 is a trigger, 1 a view, 2
        // an index. The name is put in double quotes so that it is read as an identifier whatever
        // characters it holds.
        const QStringList kinds = {
            QStringLiteral("create trigger %1 after insert on 隶属部门 begin delete from 农户详细资料; end").arg(quoted),
            QStringLiteral("create view %1 as select * from 系统管理员").arg(quoted),
            QStringLiteral("create index %1 on 农户详细资料 (年龄)").arg(quoted)};
        const QStringList types = {QStringLiteral("trigger"), QStringLiteral("view"), QStringLiteral("index")};
        // Each attempt starts from a new copy of the fresh archive, so one forged object cannot be
        // refused on account of the one before it. With more than 30 names that makes more than 90
        // files.
        for (int k = 0; k < kinds.size(); ++k) {
            const QString path = dir.path() + QStringLiteral("/case.mdb");
            QFile::remove(path);
            QVERIFY(QFile::copy(fresh, path));
            sqlite3* raw = nullptr;
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            // Triggers have a namespace apart from tables, views and indexes. A trigger called
            // like a table can be created normally, while a view called like that table is refused
            // by the engine and takes the second way, written straight into the schema.
            if (sqlite3_exec(raw, kinds[k].toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK) {
                ++made;
            } else {
                // The name is taken in that namespace: the row goes in as another tool writes it.
                const QString row =
                    QStringLiteral(
                        "pragma writable_schema = on; insert into sqlite_master (type, name, tbl_name, rootpage, sql) "
                        "values ('%1', '%2', '%3', 0, '%4')")
                        .arg(types[k], name, k == 1 ? name : (k == 0 ? QStringLiteral("隶属部门") : QStringLiteral("农户详细资料")),
                             QString(kinds[k]).replace(QLatin1Char('\''), QStringLiteral("''")));
                // The row names what it hangs on: a view its own name, the trigger 隶属部门, the index
                // 农户详细资料. Its root page is 0, as no page was made for it, and single quotes inside
                // the SQL are doubled because the SQL itself stands in a quoted literal.
                QCOMPARE(sqlite3_exec(raw, row.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
                ++written;
            }
            sqlite3_close(raw);
            QString refusal;
            // Just the refusal is required, not its wording, since a row forced into the schema
            // may be turned down at a different point than an object made by the engine.
            try {
                schema::checkArchiveFile(path, QStringLiteral("备份文件"), path);
            } catch (const db::DbError& e) {
                refusal = e.description();
            }
            QVERIFY2(!refusal.isEmpty(), qPrintable(types[k] + QLatin1Char(' ') + name + QStringLiteral(" passed")));
        }
    }
    // Both ways must have been taken at least once; otherwise half of what the test is about was
    // not tried.
    QVERIFY(made > 0 && written > 0);
}

// A trigger that makes a super user and deletes every farmer when an
// account is written (as the first log-in's password rehash writes it).
void TestArchive::hostileTriggerNeverFires() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db(false);
    db.addUser(QStringLiteral("wang"), QStringLiteral("pw"), false, false);  // clear text: rehashed at log-in
    const qint64 dept = db.addDepartment(QStringLiteral("一部"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    rawExec(db.path(),
            QStringLiteral("create trigger 夺权 after update on 系统管理员 begin "
                           "insert into 系统管理员 (用户名, 密码, 权限) values ('evil', 'x', 1); delete from 农户详细资料; end"));
    // Taken before start-up and compared as bytes afterwards. This is stricter than the counts
    // below: it also shows a password rehash, a version change or any other write.
    const QByteArray before = digest(db.path());

    Main();
    QPointer<frmLogin> login;
    // Main() hands back no window, so the log-in form is looked up among the loaded ones. The
    // QPointer becomes null if the form is deleted, which is why later conditions accept either a
    // missing form or one that is no longer loaded.
    for (QWidget* w : ui::loadedForms())
        if (auto* l = qobject_cast<frmLogin*>(w)) login = l;
    QVERIFY(login);
    // The file is checked after the window has appeared, when its load timer has run. The wait
    // ends when the timer has stopped or the form is gone; reading the messages earlier could find
    // none yet.
    QVERIFY(test::waitFor([&] { return !login || !login->tmrLoad->isActive(); }));
    test::settle();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    // The line break straight after the trigger's name is part of the expected text: it shows that
    // the trigger is the only difference reported.
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("错误:3343\n数据库文件不是本程序的数据库: 多出触发器 夺权\n")),
             qPrintable(svc.messages().last()));
    QVERIFY(!login || !ui::isLoaded(login));
    QVERIFY(!frmInfo::instance());
    QVERIFY(!session().mainConnection().isOpen());
    QCOMPARE(digest(db.path()), before);
    // One farmer and one account went in. Had the trigger fired even once, the counts would be 0
    // farmers and 2 accounts. They are read after the digest, because scalarOf opens the file
    // through the program's connection.
    QCOMPARE(scalarOf(db.path(), QStringLiteral("select count(*) from 农户详细资料")), qint64(1));
    QCOMPARE(scalarOf(db.path(), QStringLiteral("select count(*) from 系统管理员")), qint64(1));
}

// A view of the program's name whose body never ends: every way in refuses
// it at once, and nothing waits for it.
void TestArchive::hostileViewNeverHangs() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db(false);
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    rawExec(db.path(), QStringLiteral("drop view v农户详细资料; create view v农户详细资料 as ") + QString::fromUtf8(kEndless));
    const QByteArray before = digest(db.path());

    // The clock is started anew for each of the three ways in, so a slow one cannot hide behind
    // the others. The body of the view never ends, so a way in that read from it would run far
    // past the 2000 ms.
    QElapsedTimer clock;
    clock.start();
    {
        // The inner block closes the connection before the tool and the start-up open the same
        // file.
        db::Connection conn;
        conn.Open(db.connectionString());
        QVERIFY_THROWS_EXCEPTION(db::DbError, schema::checkStructure(conn, QStringLiteral("数据库文件"), db.path()));
    }
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    // quellmark-db export
    clock.restart();
    const QString out = db.folder() + QStringLiteral("/out.xls");
    QProcess tool;
    tool.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"), {QStringLiteral("export"), db.path(), out});
    // The wait is longer than the limit checked next: a tool that needs 3 seconds still ends here
    // and is then reported with its time, while one that hangs is given up after 5.
    QVERIFY(tool.waitForFinished(5000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(tool.exitCode(), 1);
    const QString said = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(said.startsWith(QStringLiteral("错误:数据库文件不是本程序的数据库: 视图 v农户详细资料 的定义不同")), qPrintable(said));
    // The refusal must come before the output is created, so that no empty or partial export is
    // left for somebody to take for a real one.
    QVERIFY(!QFile::exists(out));

    // Start-up
    clock.restart();
    Main();
    QPointer<frmLogin> login;
    for (QWidget* w : ui::loadedForms())
        if (auto* l = qobject_cast<frmLogin*>(w)) login = l;
    QVERIFY(test::waitFor([&] { return !login || !login->tmrLoad->isActive(); }));
    test::settle();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QVERIFY2(svc.messages().last().contains(QStringLiteral("视图 v农户详细资料 的定义不同")), qPrintable(svc.messages().last()));
    QVERIFY(!frmInfo::instance());
    QCOMPARE(digest(db.path()), before);
}

// ------------------------------------------------------------ the engine's safety nets

void TestArchive::timeLimitAndInterruptStopAQuery() {
    QTemporaryDir dir;
    const QString path = freshArchive(dir.path());
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    QElapsedTimer clock;
    clock.start();
    {
        // Should the limit not work, the test fails instead of waiting forever.
        std::atomic<bool> done{false};
        // The watchdog waits 50 times 100 ms, about 5 seconds, and then interrupts the query
        // itself. That interruption looks the same as the limit's, but the clock check after the
        // block allows 2000 ms and so still fails the test.
        std::thread safety([&] {
            for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(100ms);
            if (!done) conn.interrupt();
        });
        try {
            // The limit lasts as long as this object. It is made before the statement and goes out
            // of scope with the try block, so the slow query further down runs without it.
            db::Connection::TimeLimit limit(conn, 300ms);
            db::Statement st(conn, QString::fromUtf8(kEndless));
            st.next();
            done = true;
            safety.join();
            QFAIL("the endless query ended");
        } catch (const db::DbError& e) {
            // Each way out of the block sets the flag and joins. Destroying a std::thread that has
            // not been joined ends the whole program, and the flag lets the watchdog leave within
            // one step of 100 ms.
            done = true;
            safety.join();
            // SQLite puts the primary result code in the low eight bits and details above them;
            // the mask makes plain and extended codes compare alike.
            QCOMPARE(e.number() & 0xff, SQLITE_INTERRUPT);
            QVERIFY2(e.description().startsWith(QStringLiteral("操作已中断(超过了时限或被停止)。")), qPrintable(e.description()));
        }
    }
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // Once the limit is gone, statements run to their end again.
    {
        // Counts to 3000000 so that the statement has real work to do: a limit that outlived its
        // object would have the chance to cut it off.
        db::Statement slow(conn, QStringLiteral("with recursive r(n) as (select 1 union all select n + 1 from r where n < 3000000) "
                                                "select count(*) from r"));
        QVERIFY(slow.next());
        QCOMPARE(slow.int64(0), qint64(3000000));
    }

    // A stop from another thread (a stop button, a dropped search).
    clock.restart();
    std::atomic<bool> stopped{false};
    // An interruption acts on statements that are running at that moment; one sent too early is
    // lost. So the thread first lets the query start and then repeats the call every 50 ms until
    // the main thread reports that the query has ended.
    std::thread stopper([&conn, &stopped] {
        std::this_thread::sleep_for(200ms);
        while (!stopped) {  // until the query has seen it
            conn.interrupt();
            std::this_thread::sleep_for(50ms);
        }
    });
    try {
        db::Statement st(conn, QString::fromUtf8(kEndless));
        st.next();
        stopped = true;
        stopper.join();
        QFAIL("the endless query ended");
    } catch (const db::DbError& e) {
        stopped = true;
        stopper.join();
        QCOMPARE(e.number() & 0xff, SQLITE_INTERRUPT);
    }
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestArchive::connectionsAreDefensive() {
    QTemporaryDir dir;
    const QString path = freshArchive(dir.path());
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    {
        // The setting is read back from the connection itself. With trusted_schema at 0 the engine
        // limits which functions and virtual tables the triggers and views of a file may use.
        db::Statement trusted(conn, QStringLiteral("pragma trusted_schema"));
        QVERIFY(trusted.next());
        QCOMPARE(trusted.int64(0), qint64(0));
    }
    // The schema cannot be rewritten as rows (a trigger smuggled in that way).
    conn.execute(QStringLiteral("pragma writable_schema = on"));
    QVERIFY_THROWS_EXCEPTION(db::DbError,
                             conn.execute(QStringLiteral("insert into sqlite_master (type, name, tbl_name, rootpage, sql) "
                                                         "values ('trigger', 't', '系统管理员', 0, "
                                                         "'create trigger t after update on 系统管理员 begin select 1; end')")));
    conn.Close();
    // A second connection reads the schema from the file anew, so a row that had got in despite
    // the error would show up here as a difference.
    db::Connection again;
    again.Open(db::connectionStringForFile(path));
    QCOMPARE(schema::structureDifferences(again), QStringList());
}

void TestArchive::passwordForms_data() {
    // "usable" says whether some password could ever match the stored value. A null, an empty or a
    // blank one can match nothing, while clear text can, since such accounts still log in and are
    // rehashed then.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("usable");
    QTest::newRow("null") << QVariant() << false;
    QTest::newRow("empty") << QVariant(QString()) << false;
    QTest::newRow("spaces") << QVariant(QStringLiteral("   ")) << false;
    QTest::newRow("clear text") << QVariant(QStringLiteral("pw")) << true;
    QTest::newRow("hash") << QVariant(password::hash(QStringLiteral("pw"))) << true;
    // Cut to 40 characters the value still begins with the marker of a hash, so the marker alone
    // must not be enough to count as one. The next row takes this to the end: the marker and
    // nothing behind it.
    QTest::newRow("hash cut short") << QVariant(password::hash(QStringLiteral("pw")).left(40)) << false;
    QTest::newRow("marker only") << QVariant(QStringLiteral("$argon2id$")) << false;
    // A hash asking more than the program ever asks: never worked out.
    const QString own = password::hash(QStringLiteral("pw"));
    // The rows below work by replacing parts of this text. If the program's own parameters
    // changed, the replacements would find nothing and the rows would test a good hash; this check
    // stops that.
    QVERIFY(own.contains(QStringLiteral("$m=65536,t=2,p=1$")));
    QTest::newRow("passes 2^32-1") << QVariant(QString(own).replace(QStringLiteral("t=2,"), QStringLiteral("t=4294967295,"))) << false;
    QTest::newRow("passes 5") << QVariant(QString(own).replace(QStringLiteral("t=2,"), QStringLiteral("t=5,"))) << false;
    // The memory parameter counts KiB: the program's own 65536 is 64 MiB, and 4194304 is 4 GiB.
    QTest::newRow("4 GiB of memory") << QVariant(QString(own).replace(QStringLiteral("m=65536,"), QStringLiteral("m=4194304,"))) << false;
    QTest::newRow("two lanes") << QVariant(QString(own).replace(QStringLiteral(",p=1$"), QStringLiteral(",p=2$"))) << false;
    // As a number "02" is still 2, but the program does not write it so; the parameters are held
    // to the written form and not just to their value.
    QTest::newRow("leading zero") << QVariant(QString(own).replace(QStringLiteral("t=2,"), QStringLiteral("t=02,"))) << false;
}

void TestArchive::passwordForms() {
    QFETCH(QVariant, stored);
    QFETCH(bool, usable);
    QElapsedTimer clock;
    clock.start();
    // canMatch is the question asked before an account is counted as able to log in; verify must
    // agree with it by refusing each value it calls unusable.
    QCOMPARE(password::canMatch(stored), usable);
    if (!usable) QVERIFY(!password::verify(QStringLiteral("pw"), stored));
    // The limit shows that costly parameters are turned down by reading them. Working out a hash
    // with 2^32-1 passes would not end within any test run.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // A hash made here must also accept its own password, and this is checked after the clock has
    // been read, so the honest cost of hashing does not count against the limit.
    if (usable && password::isHashForm(stored.toString())) QVERIFY(password::verify(QStringLiteral("pw"), stored));
}

// ------------------------------------------------------------ restore

namespace {

// The state of a transaction cut off half-way: `source` is copied to
// `target` while a transaction of 200 updates is open on it and has written
// pages into the file (a cache of one page spills them), with its journal
// beside it as target-journal, as a program killed then leaves them.
void halfWrittenCopy(const QString& source, const QString& target) {
    // The transaction runs on a copy of its own, so the source is left as it is, and the pair of
    // files that the test wants is taken from that copy.
    const QString work = target + QStringLiteral(".work");
    QVERIFY(QFile::copy(source, work));
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(work).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db,
                          "pragma cache_size=1; begin; update 农户详细资料 set 姓名 = '半' || 姓名, 年龄 = 169;"
                          "update 系统管理员 set 权限 = 1;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Without a journal on disk the state wanted here does not exist, and the copy of it below
    // would fail for a less obvious reason.
    QVERIFY(QFile::exists(work + QStringLiteral("-journal")));
    QFile::remove(target);
    QVERIFY(QFile::copy(work, target));
    // The engine finds a journal by name, so it has to be called like the target with -journal
    // added. Both copies are made before the rollback, which puts the old pages back and removes
    // the journal of the working file.
    QVERIFY(QFile::copy(work + QStringLiteral("-journal"), target + QStringLiteral("-journal")));
    sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile::remove(work);
}

// What one run of the command-line tool gave back. The code stays -1 for a run that did not end by
// itself, which no expected exit code equals.
struct Answer {
    int code = -1;
    QString said;
    qint64 ms = 0;
};

Answer runTool(const QStringList& args) {
    QElapsedTimer clock;
    clock.start();
    QProcess tool;
    tool.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"), args);
    Answer a;
    // A tool that hangs is killed after 20 seconds and waited for again, so that the process is
    // really gone before the test goes on with the same files. Killed, it does not count as a
    // normal exit and gives the code -1.
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        tool.waitForFinished();
    }
    a.ms = clock.elapsed();
    a.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    // Error output and normal output are joined, errors first, so the tests can search one text
    // wherever the tool wrote its message.
    a.said = QString::fromUtf8(tool.readAllStandardError()) + QString::fromUtf8(tool.readAllStandardOutput());
    return a;
}

// Digests of every file under a folder, by path.
// A file, a link or a folder removed, never what a link leads to.
bool removeAll(const QString& path) {
    // The link is asked about first because isDir looks through it: a link to a folder would
    // otherwise be taken for the folder and everything behind it deleted. QFile::remove takes away
    // the link itself.
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir()) return QFile::remove(path);
    return QDir(path).removeRecursively();
}

QMap<QString, QByteArray> digestsUnder(const QString& folder) {
    QMap<QString, QByteArray> out;
    // The iterator is not told to follow links, so it does not descend into a folder reached
    // through one. Hidden and System bring in dot files and broken links, so that leftovers of
    // these kinds show up too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // A QMap keeps its paths sorted, so two snapshots of the same folder compare equal
        // whatever order the file system lists them in. Folders are not recorded, just the files
        // in them.
        out.insert(f, digest(f));
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------ restore

void TestArchive::badBackupIsRefused_data() {
    // A kind is either a keyword that the test knows how to build, such as "corrupt" or "wal", or
    // SQL that is run on the good backup as it stands.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");     // in the refusal of verify, restore and the 恢复 tab
    QTest::addColumn<QString>("startup");  // in the refusal of the program started on it as Data.mdb; "opens": it starts
    const QString opens = QStringLiteral("opens");
    const QString own = password::hash(QStringLiteral("a"));
    QTest::newRow("foreign database")
        << "foreign"
        << "备份文件不是本程序的数据库: 表 系统管理员 缺少列 用户名、密码、权限, 表 系统管理员 多出列 x, 缺少表 隶属部门"
        << "表 系统管理员 缺少列 用户名、密码、权限";
    // The messages are looked for as part of the text, so a row may give just the start of a long
    // list of differences. Here the dropped table takes three triggers with it and the first is
    // enough.
    QTest::newRow("partial schema") << "drop table 公司信息"
                                    << "备份文件不是本程序的数据库: 缺少表 公司信息, 缺少触发器 修改记录_公司_添加"
                                    << "缺少表 公司信息";
    QTest::newRow("missing column") << "drop trigger [修改记录_公司_添加]; drop trigger [修改记录_公司_修改]; drop trigger "
                                       "[修改记录_公司_删除]; alter table 公司信息 drop column 传真"
                                    << "备份文件不是本程序的数据库: 表 公司信息 缺少列 传真, 缺少触发器 修改记录_公司_添加"
                                    << "表 公司信息 缺少列 传真";
    // The line break that ends this text has a purpose: the path follows it, so finding it there
    // shows that nothing else was listed after the trigger.
    QTest::newRow("extra trigger") << "create trigger t after update on 系统管理员 begin delete from 农户详细资料; end"
                                   << "备份文件不是本程序的数据库: 多出触发器 t\n"
                                   << "多出触发器 t";
    QTest::newRow("hostile view body") << "endless view"
                                       << "备份文件不是本程序的数据库: 视图 v农户详细资料 的定义不同\n"
                                       << "视图 v农户详细资料 的定义不同";
    QTest::newRow("index on an expression") << "create index i on 农户详细资料 (abs(年龄))"
                                            << "备份文件不是本程序的数据库: 多出索引 i\n"
                                            << "多出索引 i";
    // Objects carrying the names of the program's own objects of another kind.
    QTest::newRow("trigger named as an index, listed before it")
        << "drop index 农户_身份证号; create trigger 农户_身份证号 after insert on 农户详细资料 begin "
           "insert into 系统管理员 (用户名, 密码, 权限) values ('evil', 'x', 1); delete from 农户详细资料; end; "
           "CREATE INDEX 农户_身份证号 ON 农户详细资料 (身份证号, 农户编号)"
        << "备份文件不是本程序的数据库: 多出触发器 农户_身份证号\n"
        << "多出触发器 农户_身份证号";
    // The trigger carries the name of a table, which the engine allows because triggers have names
    // of their own. It would hang the first insert of a department, so it must be found by reading
    // the schema and not by trying the file out.
    QTest::newRow("endless trigger named as a table")
        << QStringLiteral("create trigger 公司信息 after insert on 隶属部门 begin select count(*) from (%1); end")
               .arg(QString::fromUtf8(kEndless))
        << "备份文件不是本程序的数据库: 多出触发器 公司信息\n"
        << "多出触发器 公司信息";
    QTest::newRow("view named as a trigger") << "create view 农户_部门存在_添加 as select * from 系统管理员"
                                             << "备份文件不是本程序的数据库: 多出视图 农户_部门存在_添加\n"
                                             << "多出视图 农户_部门存在_添加";
    QTest::newRow("index named as a trigger") << "create index 农户_文本改动_添加 on 农户详细资料 (年龄)"
                                              << "备份文件不是本程序的数据库: 多出索引 农户_文本改动_添加\n"
                                              << "多出索引 农户_文本改动_添加";
    // The table has a name that the engine reserves and that ANALYZE brings in legitimately. Its
    // column list is altered here, so the name alone must not excuse it.
    QTest::newRow("an engine table of its own definition")
        << "analyze; pragma writable_schema = on; update sqlite_master set sql = 'CREATE TABLE sqlite_stat1(tbl,idx,stat,x)' "
           "where name = 'sqlite_stat1'"
        << "备份文件不是本程序的数据库: 多出表 sqlite_stat1\n"
        << "多出表 sqlite_stat1";
    QTest::newRow("text index state missing") << "drop table 农户文本索引状态"
                                              << "缺少表 农户文本索引状态"
                                              << "缺少表 农户文本索引状态";
    // Damage.
    QTest::newRow("corrupt page") << "corrupt"
                                  << "备份文件已损坏" << opens;
    // The structure is right and each page is sound on its own, so the start-up opens the file;
    // comparing the index with its table is left to the full check of verify and restore.
    QTest::newRow("an index that disagrees with its table") << "index disagrees"
                                                            << "备份文件已损坏(" << opens;
    QTest::newRow("truncated") << "truncated"
                               << "数据库文件不完整(可能已被截断)"
                               << "数据库文件不完整(可能已被截断)";
    QTest::newRow("empty") << "empty"
                           << "数据库文件是空的(0 字节)"
                           << "数据库文件是空的(0 字节)";
    QTest::newRow("not SQLite") << "text"
                                << "文件不是有效的数据库(文件头不对)"
                                << "文件不是有效的数据库(文件头不对)";
    QTest::newRow("Jet database") << "jet"
                                  << "这是旧的 Access (Jet) 格式数据库"
                                  << "这是旧的 Access (Jet) 格式数据库";
    // Journals beside it: a start-up rolls its own back, refuses a foreign one.
    QTest::newRow("WAL mode with a -wal file") << "wal"
                                               << "备份文件旁边有日志文件(Data.bak-wal)" << opens;
    // The two sides differ on purpose. A program starting on its own cut-off database has to roll
    // it back and go on; a backup is taken as one whole file, so a journal beside it means a
    // refusal.
    QTest::newRow("a transaction cut off half-way, its journal beside it") << "half-written"
                                                                           << "备份文件旁边有日志文件(Data.bak-journal)" << opens;
    // The same suffix with another archive's pages inside. Rolling it back would write foreign
    // pages into the database, so the start-up must tell it from a journal of its own and refuse.
    QTest::newRow("another archive's journal beside it") << "foreign journal"
                                                         << "备份文件旁边有日志文件(Data.bak-journal)"
                                                         << "日志文件 Data.mdb-journal 不属于这个数据库文件";
    // Versions.
    QTest::newRow("user_version -1") << "pragma user_version = -1"
                                     << "版本号(-1)不是本程序写的版本号"
                                     << "数据库文件的版本(-1)无效";
    QTest::newRow("a newer version") << "pragma user_version = 99"
                                     << "新版本"
                                     << "新版本";
    // Accounts: a start-up lists them and the log-in refuses each.
    QTest::newRow("no accounts") << "delete from 系统管理员"
                                 << "备份文件中没有可以登录的用户" << opens;
    QTest::newRow("only blank names") << "update 系统管理员 set 用户名 = '   '"
                                      << "备份文件中没有可以登录的用户" << opens;
    QTest::newRow("only null names") << "update 系统管理员 set 用户名 = null"
                                     << "备份文件中没有可以登录的用户" << opens;
    QTest::newRow("only blank passwords") << "update 系统管理员 set 密码 = ''"
                                          << "备份文件中没有可以登录的用户" << opens;
    QTest::newRow("only broken hashes") << "update 系统管理员 set 密码 = '$argon2id$v=19$m=1,t=1,p=1$broken'"
                                        << "备份文件中没有可以登录的用户" << opens;
    // The account has a name and something that looks like a hash, but canMatch turns its
    // parameters down, so a restore would leave nobody able to log in.
    QTest::newRow("only a hash of 2^32-1 passes") << QStringLiteral("update 系统管理员 set 密码 = '%1'")
                                                         .arg(QString(own).replace(QStringLiteral("t=2,"), QStringLiteral("t=4294967295,")))
                                                  << "备份文件中没有可以登录的用户" << opens;
    QTest::newRow("only a hash of 4 GiB") << QStringLiteral("update 系统管理员 set 密码 = '%1'")
                                                 .arg(QString(own).replace(QStringLiteral("m=65536,"), QStringLiteral("m=4194304,")))
                                          << "备份文件中没有可以登录的用户" << opens;
    // Keys at the top of their range: no department or note could be added.
    QTest::newRow("department key at 2^63-1") << "update sqlite_sequence set seq = 9223372036854775807 where name = '隶属部门'"
                                              << "表 隶属部门 的编号已到 9223372036854775807" << opens;
    // 4294967296 is 2^32, the first number that no longer fits into 32 bits even without a sign.
    // The row itself is valid for the engine, and so the start-up opens the file.
    QTest::newRow("note key beyond 32 bits") << "insert into Note (ID, Note) values (4294967296, 'n')"
                                             << "表 Note 的编号已到 4294967296" << opens;
    // SQLite lets sqlite_sequence hold text, so the value cannot be taken for a number unread; the
    // message repeats it as found.
    QTest::newRow("department key of text") << "update sqlite_sequence set seq = 'x' where name = '隶属部门'"
                                            << "表 隶属部门 的编号已到 x" << opens;
}

void TestArchive::badBackupIsRefused() {
    // One bad backup is put to five readers in turn: verify, restore, the list of the 恢复 tab, its
    // restore button, and a start-up. After the refused restores the live database and the backup
    // are compared byte for byte with what they were.
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QFETCH(QString, startup);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    // 60 farmers with names of 30 characters give the table some size, so that cutting the file in
    // half or spoiling a page hits real content. The number is asked for again after the refused
    // restore.
    for (int i = 0; i < 60; ++i) db.addFarmer(QStringLiteral("F%1").arg(i), dept, QString(30, QChar(u'张')));
    const QString bakFolder = db.folder() + QStringLiteral("/bak");
    const QString bak = bakFolder + QStringLiteral("/Data.bak");
    QVERIFY(QFile::copy(db.path(), bak));  // a good backup, then spoilt
    if (kind == QLatin1String("foreign")) {
        QVERIFY(QFile::remove(bak));
        rawExec(bak, QStringLiteral("create table 系统管理员(x)"));
    } else if (kind == QLatin1String("endless view")) {
        rawExec(bak, QStringLiteral("drop view v农户详细资料; create view v农户详细资料 as ") + QString::fromUtf8(kEndless));
    } else if (kind == QLatin1String("corrupt")) {
        // The first page of the farmers' table gets a page type that does not exist.
        const qint64 root = scalarOf(bak, QStringLiteral("select rootpage from sqlite_master where name = '农户详细资料'"));
        const qint64 pageSize = scalarOf(bak, QStringLiteral("pragma page_size"));
        QByteArray bytes = bytesOf(bak);
        // Pages count from 1, so page n starts at (n - 1) * pageSize: with pages of 4096 bytes,
        // page 5 starts at 16384. Page 1 is ruled out because it begins with the file header and
        // not with the type byte of a page.
        QVERIFY(root > 1 && (root - 1) * pageSize < bytes.size());
        bytes[(root - 1) * pageSize] = char(0x07);
        writeFile(bak, bytes);
    } else if (kind == QLatin1String("index disagrees")) {
        // The index is filled from another column and then given its own definition back.
        const QString sql = schema::programObjectSql(QStringLiteral("农户_姓名"));
        // Each step runs through a rawExec of its own, and so on a new connection that reads the
        // schema from the file. That is how REINDEX comes to fill the index by the false
        // definition, and why the last step, which puts the right text back, leaves the wrong
        // entries in place.
        rawExec(bak, QStringLiteral("pragma writable_schema = on; update sqlite_master set sql = "
                                    "'CREATE INDEX 农户_姓名 ON 农户详细资料 (身份证号, 农户编号)' where name = '农户_姓名'"));
        rawExec(bak, QStringLiteral("reindex 农户_姓名"));
        rawExec(bak, QStringLiteral("pragma writable_schema = on; update sqlite_master set sql = '%1' where name = '农户_姓名'").arg(sql));
        // The quick check does not compare indexes with their tables and must still say ok. That
        // proves that the damage is of the kind only a full check finds.
        QCOMPARE(scalarOf(bak, QStringLiteral("select count(*) from pragma_quick_check where quick_check = 'ok'")), qint64(1));
    } else if (kind == QLatin1String("truncated")) {
        const QByteArray whole = bytesOf(bak);
        writeFile(bak, whole.left(whole.size() / 2));
    } else if (kind == QLatin1String("empty")) {
        writeFile(bak, QByteArray());
    } else if (kind == QLatin1String("text")) {
        writeFile(bak, "Data.bak is not a database at all\r\n");
    } else if (kind == QLatin1String("jet")) {
        // The length 20 is given because the text holds zero bytes, at the first of which a plain
        // C string would end: 4 bytes, 15 letters and one more zero. With 2028 zeros behind it the
        // file has 2048 bytes.
        writeFile(bak, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2028, '\0'));
    } else if (kind == QLatin1String("wal")) {
        walCopyWithFrames(db.path(), bak, 3);
        QVERIFY(QFile::exists(bak + QStringLiteral("-wal")));
    } else if (kind == QLatin1String("half-written")) {
        halfWrittenCopy(db.path(), bak);
    } else if (kind == QLatin1String("foreign journal")) {
        // Another archive, written to many times, cut off in a transaction.
        const QString other = db.folder() + QStringLiteral("/other.mdb");
        schema::createDatabase(other, {QStringLiteral("x"), QStringLiteral("y"), true, 12});
        // Each insert is a transaction of its own, so this archive has a longer history of changes
        // than the backup, and its journal belongs to a clearly different state.
        for (int i = 0; i < 100; ++i) rawExec(other, QStringLiteral("insert into 隶属部门 (隶属部门) values ('O%1')").arg(i));
        // One farmer for each department gives the transaction cut off below rows to update; with
        // an empty table there would hardly be a page to put into the journal.
        rawExec(other, QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) select 'O' || id, id, 'o' from 隶属部门"));
        halfWrittenCopy(other, db.folder() + QStringLiteral("/other.cut"));
        // Just the journal moves beside the good backup. The database it came from is deleted, so
        // nothing but this file speaks of the other archive.
        QVERIFY(QFile::rename(db.folder() + QStringLiteral("/other.cut-journal"), bak + QStringLiteral("-journal")));
        QFile::remove(db.folder() + QStringLiteral("/other.cut"));
        QFile::remove(other);
    } else {
        // No keyword fitted, so the kind itself is the SQL that spoils the backup.
        rawExec(bak, kind);
    }
    const QStringList beside = {QStringLiteral("-journal"), QStringLiteral("-wal")};
    auto filesOfBackup = [&] {
        QByteArray all = digest(bak);
        for (const QString& b : beside) all += digest(bak + b);
        return all;
    };
    const QByteArray liveBefore = digest(db.path());
    const QByteArray bakBefore = filesOfBackup();
    const QString shownBak = QDir::toNativeSeparators(bak);

    // quellmark-db verify: the backup named, never a scratch copy.
    const Answer verified = runTool({QStringLiteral("verify"), bak});
    QCOMPARE(verified.code, 1);
    QVERIFY2(verified.said.contains(says) && verified.said.contains(shownBak) && !verified.said.contains(QStringLiteral("Data.check")),
             qPrintable(verified.said));
    QVERIFY2(verified.ms < 2000, qPrintable(QString::number(verified.ms)));
    // quellmark-db restore
    const Answer restored = runTool({QStringLiteral("restore"), bak, db.folder()});
    QCOMPARE(restored.code, 1);
    QVERIFY2(restored.said.contains(says) && restored.said.contains(shownBak), qPrintable(restored.said));
    QVERIFY2(restored.ms < 2000, qPrintable(QString::number(restored.ms)));
    // The tool was pointed at the folder of the live database, so this is where a restore that
    // replaced first and checked later would show.
    QCOMPARE(digest(db.path()), liveBefore);
    QCOMPARE(filesOfBackup(), bakBefore);

    // The 恢复 tab: the list says what the restore says.
    auto* w = new frmBak;
    w->show();
    test::settle();
    // (Its quick look reads the structure, the version and what lies
    // beside the file; the pages and the accounts are read by the restore.)
    QCOMPARE(w->lvwBak->topLevelItemCount(), 1);
    // The list is held to 损坏 just where its quick look can know: when a start-up would refuse the
    // file too, or when a journal lies beside it. The row "corrupt page" is therefore not checked
    // here, while "wal" is, although both open at start-up.
    if (startup != QLatin1String("opens") || says.contains(QStringLiteral("日志文件")))
        QCOMPARE(w->lvwBak->topLevelItem(0)->text(4), QStringLiteral("损坏"));
    QElapsedTimer clock;
    clock.start();
    clickRestore(w);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // Exactly one message: the refusal must not be followed by a second error or by a report of
    // success.
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    const QString text = svc.messages().last();
    QVERIFY2(text.startsWith(QStringLiteral("错误：")), qPrintable(text));
    QVERIFY2(text.contains(says) && text.contains(shownBak), qPrintable(text));
    // Nothing replaced, nothing kept, nothing left behind.
    QCOMPARE(digest(db.path()), liveBefore);
    QCOMPARE(filesOfBackup(), bakBefore);
    QCOMPARE(keptFiles(bakFolder), QStringList());
    QCOMPARE(strayFiles(bakFolder), QStringList());
    QCOMPARE(strayFiles(db.folder()), QStringList());
    QVERIFY(w->Label3->text().isEmpty());
    // A restore has to let go of the database it replaces. After a refusal the session must have
    // its connection again, and the query below shows that it reads the old farmers.
    QVERIFY(session().mainConnection().isOpen());
    {
        db::Statement st(session().mainConnection(), QStringLiteral("select count(*) from 农户详细资料"));
        QVERIFY(st.next());
        QCOMPARE(st.int64(0), qint64(60));
    }
    w->close();
    test::settle();

    // Start-up on it: the program's own file check.
    QTemporaryDir other;
    QVERIFY(QFile::copy(bak, other.path() + QStringLiteral("/Data.mdb")));
    // The journals are renamed along with the backup, to Data.mdb-journal and Data.mdb-wal,
    // because the engine finds them by the name of the database beside them.
    for (const QString& b : beside)
        if (QFileInfo::exists(bak + b)) QVERIFY(QFile::copy(bak + b, other.path() + QStringLiteral("/Data.mdb") + b));
    const QByteArray startBefore = digest(other.path() + QStringLiteral("/Data.mdb"));
    // The session still holds a connection into the first folder. It is released before the
    // program folder changes, so that the start-up opens the copy and not the old file.
    session().release();
    setProgramFolder(other.path());
    // The refusal of the restore is still in the list; it is cleared so that what follows counts
    // the messages of the start-up alone.
    svc.messages().shown.clear();
    clock.restart();
    Main();
    QPointer<frmLogin> login;
    for (QWidget* f : ui::loadedForms())
        if (auto* l = qobject_cast<frmLogin*>(f)) login = l;
    QVERIFY(login);
    QVERIFY(test::waitFor([&] { return !login || !login->tmrLoad->isActive(); }));
    test::settle();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!frmInfo::instance());
    if (startup == QLatin1String("opens")) {
        // The expectation is tied to the row of that name and to the next check alone. Continue
        // lets the row go on to the check that the window is loaded. Should the next check pass
        // after all, Qt Test reports that as a failure, so the line cannot outlive its reason.
        QEXPECT_FAIL("only null names", "the log-in window reports a null 用户名 as a run-time error (94) while it lists the accounts",
                     Continue);
        QVERIFY2(svc.messages().shown.empty(), qPrintable(svc.messages().last()));
        // The file is not compared with its earlier digest in this branch, as it is in the other:
        // a start-up that opens it may roll a journal back or turn it out of WAL mode, and so may
        // change it.
        QVERIFY(login && ui::isLoaded(login));
    } else {
        QCOMPARE(svc.messages().shown.size(), size_t(1));
        QVERIFY2(svc.messages().last().contains(startup), qPrintable(svc.messages().last()));
        QVERIFY(!login || !ui::isLoaded(login));
        QCOMPARE(digest(other.path() + QStringLiteral("/Data.mdb")), startBefore);
    }
    // The windows go first, as they work on the session's connection; then the session is
    // released, and last the program folder points to the first database again, which outlives
    // this copy.
    test::unloadEverything();
    session().release();
    setProgramFolder(db.folder());
}

// An archive whose text index was emptied while its state says it is
// current: a search through the index would find none of the farmers. A
// restore makes the index anew, so the restored archive finds them all.
void TestArchive::restoredTextIndexIsMadeAnew() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    // The farmers F0 to F16 have an opinion that contains 大棚 and the other 23 do not, so a working
    // index finds 17: neither none nor all.
    for (int i = 0; i < 40; ++i)
        db.addFarmer(QStringLiteral("F%1").arg(i), dept, QStringLiteral("张"),
                     {{QStringLiteral("信贷员意见"), i < 17 ? QStringLiteral("建大棚种菜") : QStringLiteral("养猪")}});
    auto found = [](const QString& path) {
        db::Connection c;
        c.Open(db::connectionStringForFile(path));
        const auto m = textindex::match(c, QStringLiteral("信贷员意见"), QStringLiteral("大棚"), QStringLiteral("f.rowid"));
        // No answer from match means that the index cannot serve this search. It gives -1, apart
        // from 0, which means that the index was used and found nothing.
        if (!m) return qint64(-1);
        db::Statement st(c, QStringLiteral("select count(*) from 农户详细资料 f where ") + m->condition, {m->query});
        return st.next() ? st.int64(0) : qint64(-1);
    };
    textindex::rebuildFile(db.path());  // the rows went in as another tool writes them
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    QVERIFY(QFile::copy(db.path(), bak));
    QCOMPARE(found(bak), qint64(17));
    // Writing this command into the column named like the table empties a full-text index. The
    // farmers and the table that records the state of the index are not touched, so the archive
    // still claims that its index is current.
    rawExec(bak, QStringLiteral("insert into 农户文本_信贷员意见 (农户文本_信贷员意见) values ('delete-all')"));
    // 0 and not -1: the index is really asked and gives a wrong answer without an error. This is
    // the damage that the restore has to mend.
    QCOMPARE(found(bak), qint64(0));  // the spoilt index, trusted as current
    auto* w = new frmBak;
    w->show();
    test::settle();
    clickRestore(w);
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    QCOMPARE(found(db.path()), qint64(17));
    w->close();
}

// ------------------------------------------------------------ WAL

void TestArchive::walFileIsTurnedBack_data() {
    // Says where the committed rows are when the program opens the file: in the database itself,
    // or still in the -wal file beside it. In both cases the header names WAL mode.
    QTest::addColumn<bool>("sidecar");
    QTest::newRow("no -wal file beside it") << false;
    QTest::newRow("committed frames in the -wal file") << true;
}

void TestArchive::walFileIsTurnedBack() {
    QFETCH(bool, sidecar);
    QTemporaryDir dir;
    const QString original = freshArchive(dir.path(), QStringLiteral("original.mdb"));
    const QString path = dir.path() + QStringLiteral("/Data.mdb");
    if (sidecar) {
        walCopyWithFrames(original, path, 3);
        QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
    } else {
        QVERIFY(QFile::copy(original, path));
        // rawExec closes its connection, the last one on the file, and that moves the frames into
        // the database and deletes the -wal file. The mode stays written in the header, so this is
        // a WAL file with nothing beside it.
        rawExec(path, QStringLiteral("pragma journal_mode=wal; insert into 隶属部门 (隶属部门) values ('W0'), ('W1'), ('W2')"));
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    }
    QCOMPARE(headerJournalByte(path), 2);

    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    {
        db::Statement mode(conn, QStringLiteral("pragma journal_mode"));
        QVERIFY(mode.next());
        // "delete" is the rollback journal that is removed after each transaction, the mode the
        // program works in.
        QCOMPARE(mode.text(0), QStringLiteral("delete"));
    }
    // Every committed row is there, in the file itself.
    {
        db::Statement rows(conn, QStringLiteral("select count(*) from 隶属部门 where 隶属部门 like 'W%'"));
        QVERIFY(rows.next());
        QCOMPARE(rows.int64(0), qint64(3));
    }
    // A write after the change shows that the file really works in the new mode: the checks below
    // find no -wal file created for it.
    conn.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values ('after')"));
    conn.Close();
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    QCOMPARE(headerJournalByte(path), 1);
    QCOMPARE(scalarOf(path, QStringLiteral("select count(*) from 隶属部门 where 隶属部门 like 'W%'")), qint64(3));
}

// While another program has the WAL file open it cannot be turned back: the
// open is refused with a message and the file stays whole in WAL mode.
void TestArchive::walFileInUseIsLeftAsItIs() {
    QTemporaryDir dir;
    const QString path = freshArchive(dir.path());
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // The select inside the open transaction takes a read lock that lasts until the commit further
    // down. Leaving WAL mode needs the file for one connection alone, so the program cannot turn
    // it back now.
    QCOMPARE(sqlite3_exec(other,
                          "pragma journal_mode=wal; pragma wal_autocheckpoint=0; insert into 隶属部门 (隶属部门) values ('W0');"
                          "begin; select count(*) from 隶属部门;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    db::Connection conn;
    try {
        conn.Open(db::connectionStringForFile(path));
        QFAIL("a WAL file in use by another program was opened");
    } catch (const db::DbError& e) {
        // Either answer will do: the program's own message, or the engine's code for a busy file,
        // compared by its low eight bits.
        QVERIFY2(e.description().contains(QStringLiteral("WAL 日志模式")) || (e.number() & 0xff) == SQLITE_BUSY,
                 qPrintable(e.description()));
    }
    QVERIFY(!conn.isOpen());
    // The other connection ends its transaction and closes, and with that gives up what stood in
    // the way of turning the file back.
    sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The other program's row survived, and the next open turns the file back.
    QCOMPARE(scalarOf(path, QStringLiteral("select count(*) from 隶属部门 where 隶属部门 = 'W0'")), qint64(1));
    QCOMPARE(headerJournalByte(path), 1);
}

// ------------------------------------------------------------ permissions and links

void TestArchive::copiesKeepPermissions_data() {
    QTest::addColumn<int>("liveMode");
    QTest::addColumn<int>("oldBackupMode");  // -1: no backup yet
    QTest::addColumn<int>("backupMode");     // after the backup
    QTest::addColumn<int>("restoredMode");   // the live file after the restore
    // In each of the four rows the expected mode is the set of bits that both files involved
    // allow. A backup takes those of the live file and of the backup it replaces, a restore those
    // of the live file and of the backup.
    QTest::newRow("private database") << 0600 << -1 << 0600 << 0600;
    QTest::newRow("private database, old backup readable by all") << 0600 << 0644 << 0600 << 0600;
    // 0644 and 0600 have 0600 in common, so a backup that was made private stays private, and the
    // database restored from it becomes private as well.
    QTest::newRow("database readable by all, private old backup") << 0644 << 0600 << 0600 << 0600;
    QTest::newRow("group may read") << 0640 << -1 << 0640 << 0640;
}

void TestArchive::copiesKeepPermissions() {
    QFETCH(int, liveMode);
    QFETCH(int, oldBackupMode);
    QFETCH(int, backupMode);
    QFETCH(int, restoredMode);
    // The umask belongs to the process and would otherwise depend on who runs the tests. 022 would
    // let new files be readable by all, so a copy made without care for its mode shows up as 0644
    // and not as 0600.
    const mode_t oldMask = ::umask(022);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    setMode(db.path(), liveMode);
    if (oldBackupMode >= 0) {
        QVERIFY(QFile::copy(db.path(), bak));
        setMode(bak, oldBackupMode);
    }
    auto* w = new frmBak;
    w->show();
    test::settle();
    clickBackup(w);
    QCOMPARE(svc.messages().last(), QStringLiteral("备份成功!"));
    QCOMPARE(modeOf(bak), backupMode);
    clickRestore(w);
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    QCOMPARE(modeOf(db.path()), restoredMode);
    const QStringList kept = keptFiles(db.folder() + QStringLiteral("/bak"));
    QCOMPARE(kept.size(), 1);
    // The database set aside keeps its own mode and is not narrowed: in the third row it stays
    // 0644 while the file that takes its place has 0600.
    QCOMPARE(modeOf(kept.front()), liveMode);
    w->close();
    ::umask(oldMask);
}

// Links at every level of the paths the backup code writes or removes:
// each is refused with a message naming the link, or passed by (a link
// where an old picture folder was is removed, not followed). Whatever the
// link leads to, outside bak/ and the program folder, is never written or
// removed.
void TestArchive::linksAreNeverFollowed_data() {
    // The first column picks the scene built in the test and is in most rows also the path of the
    // link below the program folder; the words without a path, such as "orphan" or "pruned", get
    // theirs in the test.
    QTest::addColumn<QString>("link");     // in the program folder, leading into the outside folder
    QTest::addColumn<QString>("action");   // backup | restore | cli-backup | save-as
    QTest::addColumn<QString>("outcome");  // "link": refused naming it; else the message shown / "ok"
    QTest::newRow("bak") << "bak"
                         << "backup"
                         << "link";
    QTest::newRow("bak/Data.bak") << "bak/Data.bak"
                                  << "backup"
                                  << "link";
    QTest::newRow("bak/Data.bak.photos") << "bak/Data.bak.photos"
                                         << "backup"
                                         << "link";
    QTest::newRow("a folder inside bak/Data.bak.photos") << "photos-inside"
                                                         << "backup"
                                                         << "link";
    // No picture of the backup is stored under this name, so nothing has to be written through the
    // link. The backup succeeds and clears the link away as a leftover.
    QTest::newRow("a folder inside bak/Data.bak.photos that no picture uses") << "photos-unused"
                                                                              << "backup"
                                                                              << "备份成功!";
    QTest::newRow("bak/auto") << "bak/auto"
                              << "cli-backup"
                              << "link";
    QTest::newRow("an orphan bak/auto/*.bak.photos") << "orphan"
                                                     << "cli-backup"
                                                     << "ok";
    QTest::newRow("the photos of an automatic backup the rotation deletes") << "pruned"
                                                                            << "cli-backup"
                                                                            << "ok";
    QTest::newRow("Data.mdb") << "Data.mdb"
                              << "restore"
                              << "link";
    QTest::newRow("bak/Data.bak.photos, restored") << "bak/Data.bak.photos"
                                                   << "restore"
                                                   << "link";
    QTest::newRow("photos, the program's picture folder") << "photos"
                                                          << "restore"
                                                          << "link";
    // The picture's own folder is now a link, but this is no reason to refuse the restore: the
    // picture can go into the program's folder instead.
    QTest::newRow("a picture's own folder") << "pics"
                                            << "restore"
                                            << "恢复成功!";
    QTest::newRow("no link: a picture outside, in a folder no other picture uses") << "outside picture"
                                                                                   << "restore"
                                                                                   << "恢复成功!";
    QTest::newRow("the Data.bak of the folder saved to") << "save-as"
                                                         << "save-as"
                                                         << "link";
}

void TestArchive::linksAreNeverFollowed() {
    QFETCH(QString, link);
    QFETCH(QString, action);
    QFETCH(QString, outcome);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    const QString F = db.folder();
    QTemporaryDir outsideDir;
    const QString O = outsideDir.path();
    // What a link may lead to: files and folders of someone else.
    QVERIFY(QDir(O).mkpath(QStringLiteral("sub/deeper")));
    writeFile(O + QStringLiteral("/v.txt"), "victim");
    writeFile(O + QStringLiteral("/Data.bak"), "another program's file");
    writeFile(O + QStringLiteral("/sub/w.jpg"), "not ours");
    writeFile(O + QStringLiteral("/sub/deeper/x.jpg"), "not ours either");
    // A farmer with a picture in the program folder (or outside it).
    QVERIFY(QDir(F).mkpath(QStringLiteral("pics")));
    const QString picture =
        link == QLatin1String("outside picture") ? O + QStringLiteral("/sub/mine.jpg") : F + QStringLiteral("/pics/a.jpg");
    writeFile(picture, "JPEG picture");
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"), {{QStringLiteral("照片路径"), picture}});
    const QString bak = F + QStringLiteral("/bak/Data.bak");
    // New files ask for 0666 at most, and 027 takes the group's write bit and all bits of others
    // away, which leaves the 0640 expected of the restored picture at the end.
    const mode_t oldMask = ::umask(027);  // restored pictures follow it
    // These scenes need a whole backup with its picture folder before a part of it is replaced by
    // a link. It is made by calling the backup code directly, while everything is still in its
    // place.
    if (action == QLatin1String("restore") || link.startsWith(QLatin1String("photos-")) || link == QLatin1String("save-as")) {
        backup::makeBackup(db.path(), bak);
        QVERIFY(QFileInfo(backup::photoFolderOf(bak)).isDir());
    }
    auto makeLink = [&](const QString& at, const QString& to) {
        // What lies in the place of the link has to go first, since a link cannot be made over an
        // existing file or folder. QFile::link takes the target first and the name of the link
        // second.
        QVERIFY(!QFileInfo::exists(at) || removeAll(at));
        QVERIFY2(QFile::link(to, at), qPrintable(at));
    };
    QString named = F + QLatin1Char('/') + link;  // the link the message must name
    if (link == QLatin1String("bak")) {
        QVERIFY(QDir(F + QStringLiteral("/bak")).removeRecursively());
        makeLink(F + QStringLiteral("/bak"), O);
    } else if (link == QLatin1String("bak/Data.bak")) {
        makeLink(bak, O + QStringLiteral("/Data.bak"));
    } else if (link == QLatin1String("bak/Data.bak.photos")) {
        makeLink(backup::photoFolderOf(bak), O);
    } else if (link == QLatin1String("photos-inside")) {
        // The first folder of the picture's stored name.
        const QString first = backup::storedPhotoName(picture).section(QLatin1Char('/'), 0, 0);
        named = backup::photoFolderOf(bak) + QLatin1Char('/') + first;
        makeLink(named, O);
    } else if (link == QLatin1String("photos-unused")) {
        makeLink(backup::photoFolderOf(bak) + QStringLiteral("/unused"), O);
    } else if (link == QLatin1String("bak/auto")) {
        makeLink(F + QStringLiteral("/bak/auto"), O);
    } else if (link == QLatin1String("orphan")) {
        QVERIFY(QDir(F).mkpath(QStringLiteral("bak/auto")));
        // There is no Data.20200101-000000.bak that this picture folder belongs to, so the tool
        // may clear it away; it must then remove the link and not what it leads to.
        makeLink(F + QStringLiteral("/bak/auto/Data.20200101-000000.bak.photos"), O);
    } else if (link == QLatin1String("pruned")) {
        // 21 old automatic backups: the rotation deletes the oldest, with its "photos".
        QVERIFY(QDir(F).mkpath(QStringLiteral("bak/auto")));
        // The number is padded to two digits, giving the dates 20200101 to 20200121. The link made
        // below carries the first date and so belongs to the oldest backup, the one that has to go
        // when a new one is added.
        for (int d = 1; d <= 21; ++d)
            QVERIFY(QFile::copy(db.path(), F + QStringLiteral("/bak/auto/Data.202001%1-000000.bak").arg(d, 2, 10, QLatin1Char('0'))));
        makeLink(F + QStringLiteral("/bak/auto/Data.20200101-000000.bak.photos"), O);
    } else if (link == QLatin1String("Data.mdb")) {
        // Both connections to the database are closed before the file moves outside. The session
        // then opens it again by its old name, now a link, so the window works as usual and just
        // the replacing by a restore has to be refused.
        session().mainConnection().Close();
        db.check().Close();
        QVERIFY(QFile::rename(db.path(), O + QStringLiteral("/real.mdb")));
        makeLink(db.path(), O + QStringLiteral("/real.mdb"));
        session().mainConnection().Open(session().ConnectionString);
    } else if (link == QLatin1String("photos")) {
        // The picture's folder is gone: it would go into photos/.
        QVERIFY(QDir(F + QStringLiteral("/pics")).removeRecursively());
        makeLink(F + QStringLiteral("/photos"), O);
    } else if (link == QLatin1String("pics")) {
        QVERIFY(QDir(F + QStringLiteral("/pics")).removeRecursively());
        // The picture's recorded path still reads pics/a.jpg, but following it would now create
        // a.jpg in somebody else's folder sub.
        makeLink(F + QStringLiteral("/pics"), O + QStringLiteral("/sub"));
    } else if (link == QLatin1String("outside picture")) {
        // The folder outside is real and could be written to. The file is gone, though, and the
        // others there are not the program's, so the restore must not put the picture back into
        // it.
        QVERIFY(QFile::remove(picture));  // no other picture there now
    } else if (link == QLatin1String("save-as")) {
        QVERIFY(QDir(O).mkpath(QStringLiteral("usb")));
        named = O + QStringLiteral("/usb/Data.bak");
        // The folder chosen by the user is no link; the file of the target name inside it is, and
        // writing to it would overwrite the other program's file.
        makeLink(named, O + QStringLiteral("/Data.bak"));
    }
    // Taken when the scene is complete, so that files the test itself moved outside, such as
    // real.mdb, belong to the state that must not change.
    const QMap<QString, QByteArray> before = digestsUnder(O);

    QString said;
    if (action == QLatin1String("cli-backup")) {
        const Answer a = runTool({QStringLiteral("backup"), F});
        said = a.said;
        // Refusing a link is an error for the tool, code 1; clearing one away in passing is not,
        // and the backup ends with 0.
        QCOMPARE(a.code, outcome == QLatin1String("link") ? 1 : 0);
    } else {
        auto* w = new frmBak;
        w->show();
        test::settle();
        if (action == QLatin1String("backup")) {
            clickBackup(w);
        } else if (action == QLatin1String("restore")) {
            clickRestore(w);
        } else {
            // The answer is queued before the click, because the question for a folder is asked
            // while the button's handler runs.
            svc.files().answers.push_back(O + QStringLiteral("/usb"));
            QTabBar* tabs = w->SSTab1->tabBar();
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
            QTest::mouseClick(w->cmdSaveAs, Qt::LeftButton);
        }
        said = svc.messages().last();
        w->close();
        test::settle();
    }
    if (outcome == QLatin1String("link")) {
        QVERIFY2(said.contains(QDir::toNativeSeparators(named)) && said.contains(QStringLiteral("符号链接")), qPrintable(said));
    } else if (outcome != QLatin1String("ok")) {
        QVERIFY2(said.startsWith(outcome), qPrintable(said));
    }
    // Nothing outside written or removed; the links themselves may go.
    QCOMPARE(digestsUnder(O).keys(), before.keys());
    // The names were compared first, so a failure here means changed content and not an added or a
    // missing file.
    QCOMPARE(digestsUnder(O), before);
    if (outcome == QStringLiteral("恢复成功!")) {
        // The picture went into the program's own folder instead.
        QCOMPARE(bytesOf(F + QStringLiteral("/photos/") + QFileInfo(picture).fileName()), QByteArray("JPEG picture"));
        QCOMPARE(modeOf(F + QStringLiteral("/photos/") + QFileInfo(picture).fileName()), 0640);
    }
    // The link in the program's own picture folder is gone, while the comparison above has shown
    // that what it led to is still there.
    if (link == QLatin1String("photos-unused")) QVERIFY(!QFileInfo(backup::photoFolderOf(bak) + QStringLiteral("/unused")).isSymLink());
    ::umask(oldMask);
}

// ------------------------------------------------------------ a file replaced under the program

void TestArchive::writeAfterFileReplacedSaysSo() {
    QTemporaryDir dir;
    const QString path = freshArchive(dir.path());
    const QString other = freshArchive(dir.path(), QStringLiteral("other.mdb"));
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    conn.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values ('before')"));
    // Another copy of the program restores a backup: a new file takes the name.
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    try {
        conn.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values ('after')"));
        QFAIL("a write into the replaced file succeeded");
    } catch (const db::DbError& e) {
        QVERIFY2(e.description().startsWith(QStringLiteral("数据库文件已被替换(可能已在其它程序中恢复),请重新启动程序。")),
                 qPrintable(e.description()));
    }
    conn.Close();
    // Both rows are missing from the file that now has the name: "before" was written to the old
    // file, and "after" was refused. The write must fail loudly, since it would otherwise vanish
    // together with the old file.
    QCOMPARE(scalarOf(path, QStringLiteral("select count(*) from 隶属部门 where 隶属部门 in ('before', 'after')")), qint64(0));
}

// Another copy of the program restored a backup while this one had the
// account window open: its save says what happened.
void TestArchive::windowSaveAfterFileReplacedSaysSo() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("alice"), QStringLiteral("pw1"), false);
    // The second archive lies in the same folder and so on the same file system, which the rename
    // below needs.
    const QString other = freshArchive(db.folder(), QStringLiteral("restored.mdb"));
    session().CurrentUserName = QStringLiteral("alice");
    session().CurrentUserIsSuper = false;
    QPointer<frmUser> w = new frmUser;
    w->show();
    test::settle();
    // The file changes after the window has loaded its data and before it saves: the save is the
    // first write to meet the replaced file.
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(db.path()).constData()) == 0);
    const QByteArray replaced = digest(db.path());
    // The current password is right and the two new ones agree, so the fields give the window no
    // reason to stop early and the save gets as far as the database.
    QTest::keyClicks(w->txtPassword[0], QStringLiteral("pw1"));
    QTest::keyClicks(w->txtPassword[1], QStringLiteral("new"));
    QTest::keyClicks(w->txtPassword[2], QStringLiteral("new"));
    QTest::mouseClick(w->cmdEdit[2], Qt::LeftButton);
    test::settle();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    QVERIFY2(svc.messages().last().contains(QStringLiteral("数据库文件已被替换(可能已在其它程序中恢复),请重新启动程序。")),
             qPrintable(svc.messages().last()));
    // The account window must not have written into the restored database either: it is byte for
    // byte what the other copy of the program put there.
    QCOMPARE(digest(db.path()), replaced);
    if (w) w->close();
    test::settle();
}

// The test class is declared in a .cpp file, so the code that moc generates for it has to be
// included at the end of this same file.
QUELLMARK_TEST_MAIN(TestArchive)
#include "test_archive.moc"
