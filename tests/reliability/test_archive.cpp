// Files that are not ours: a database whose structure is not the program's
// is refused at start-up, by quellmark-db export and by a restore, before
// anything of it runs; a restore needs a whole archive with an account that
// can log in and keeps every database it replaces; WAL files, permissions,
// symbolic links and a file replaced under a running program.
#include <QCryptographicHash>
#include <QDir>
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

#include "core/db/Connection.h"
#include "forms/app/modManage.h"
#include "core/password.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/DatabaseCreator.h"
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
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg);
    const QString why = msg ? QString::fromUtf8(msg) : QString();
    sqlite3_free(msg);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(why));
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

QByteArray digest(const QString& path) { return QCryptographicHash::hash(bytesOf(path), QCryptographicHash::Sha256); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

int modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

void setMode(const QString& path, int mode) { QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0); }

QString freshArchive(const QString& folder, const QString& name = QStringLiteral("Data.mdb")) {
    const QString path = folder + QLatin1Char('/') + name;
    schema::createDatabase(path, {QStringLiteral("admin"), QStringLiteral("a"), true, 12});
    return path;
}

qint64 scalarOf(const QString& path, const QString& sql) {
    db::Connection c;
    c.Open(db::connectionStringForFile(path));
    db::Statement st(c, sql);
    return st.next() ? st.int64(0) : -1;
}

QStringList keptFiles(const QString& bakFolder) {
    QStringList names = QDir(bakFolder).entryList({QStringLiteral("Data.before-restore-*")}, QDir::Files, QDir::Name);
    for (QString& n : names) n = bakFolder + QLatin1Char('/') + n;
    return names;
}

QStringList strayFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*.tmp-*"), QStringLiteral("*.creating")}, QDir::Files | QDir::Hidden);
}

// The restore tab and its button, clicked as a user clicks them.
void clickRestore(frmBak* w) {
    QTabBar* tabs = w->SSTab1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QCOMPARE(w->SSTab1->currentIndex(), 1);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
}

void clickBackup(frmBak* w) {
    QTabBar* tabs = w->SSTab1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    QTest::mouseClick(w->cmdBak, Qt::LeftButton);
}

// A copy of `live` in WAL mode at `target`, with its committed frames still
// in target-wal beside it (as a program that ended without a checkpoint
// leaves it): `rows` departments are in the -wal file only.
void walCopyWithFrames(const QString& live, const QString& target, int rows) {
    QVERIFY(QFile::copy(live, target + QStringLiteral(".src")));
    const QString src = target + QStringLiteral(".src");
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(src).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "pragma journal_mode=wal; pragma wal_autocheckpoint=0;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(sqlite3_exec(db, QStringLiteral("insert into 隶属部门 (隶属部门) values ('W%1')").arg(i).toUtf8().constData(), nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
    QFile::remove(target);
    QFile::remove(target + QStringLiteral("-wal"));
    QVERIFY(QFile::copy(src, target));
    QVERIFY(QFile::copy(src + QStringLiteral("-wal"), target + QStringLiteral("-wal")));
    sqlite3_close(db);
    for (const char* s : {"", "-wal", "-shm"}) QFile::remove(src + QLatin1String(s));
}

int headerJournalByte(const QString& path) {
    const QByteArray b = bytesOf(path);
    return b.size() >= 20 ? int(b[18]) : -1;  // 1 rollback journal, 2 WAL
}

}  // namespace

class TestArchive : public QObject {
    Q_OBJECT
private slots:
    void structure_data();
    void structure();
    void hostileTriggerNeverFires();
    void hostileViewNeverHangs();
    void timeLimitAndInterruptStopAQuery();
    void connectionsAreDefensive();
    void passwordForms_data();
    void passwordForms();
    void badBackupIsRefused_data();
    void badBackupIsRefused();
    void walFileIsTurnedBack_data();
    void walFileIsTurnedBack();
    void walFileInUseIsLeftAsItIs();
    void copiesKeepPermissions_data();
    void copiesKeepPermissions();
    void symbolicLinksAreWrittenThrough();
    void writeAfterFileReplacedSaysSo();
    void windowSaveAfterFileReplacedSaysSo();
};

// ------------------------------------------------------------ structure

void TestArchive::structure_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("differences");
    // What the program and the engine do to a file leaves it the program's.
    QTest::newRow("made by quellmark-db init") << "" << QStringList();
    QTest::newRow("after the windows' writes") << "insert into 隶属部门 (隶属部门) values ('新'); delete from 隶属部门 where 隶属部门 = '新';"
                                                  " update 公司信息 set 公司名称 = 'x'; delete from 农户详细资料; insert into Note (Note) values ('n');"
                                               << QStringList();
    QTest::newRow("after ANALYZE") << "analyze" << QStringList();
    QTest::newRow("with a user_version") << "pragma user_version = 1" << QStringList();
    QTest::newRow("after VACUUM") << "vacuum" << QStringList();
    QTest::newRow("version 1, before the department triggers")
        << "drop trigger 农户_部门存在_添加; drop trigger 农户_部门存在_修改; pragma user_version = 1" << QStringList();
    QTest::newRow("version 2, before the text index")
        << "drop table 农户文本_遵纪守法情况; drop table 农户文本_借款人信用状况; drop table 农户文本_信贷员意见; "
           "drop table 农户文本_信用社意见; drop table 农户文本_核定借款额度; drop table 农户文本索引状态; "
           "drop trigger 农户_文本改动_添加; drop trigger 农户_文本改动_修改; drop trigger 农户_文本改动_删除; pragma user_version = 2"
        << QStringList();
    QTest::newRow("text index missing") << "drop table 农户文本_信贷员意见"
                                        << QStringList{"缺少表 农户文本_信贷员意见", "缺少表 农户文本_信贷员意见_data",
                                                       "缺少表 农户文本_信贷员意见_idx", "缺少表 农户文本_信贷员意见_config"};
    QTest::newRow("department trigger missing") << "drop trigger 农户_部门存在_修改" << QStringList{"缺少触发器 农户_部门存在_修改"};
    // Anything else is named.
    // A table dropped takes its change history's triggers with it.
    const QStringList companyTriggers{"缺少触发器 修改记录_公司_添加", "缺少触发器 修改记录_公司_修改", "缺少触发器 修改记录_公司_删除"};
    QTest::newRow("table missing") << "drop table 公司信息" << QStringList{"缺少表 公司信息"} + companyTriggers;
    QTest::newRow("column missing")
        << "drop trigger [修改记录_公司_添加]; drop trigger [修改记录_公司_修改]; drop trigger [修改记录_公司_删除]; "
           "alter table 公司信息 drop column 网址"
        << QStringList{"表 公司信息 缺少列 网址"} + companyTriggers;
    QTest::newRow("history trigger missing") << "drop trigger [修改记录_农户_修改]" << QStringList{"缺少触发器 修改记录_农户_修改"};
    QTest::newRow("history trigger changed")
        << "drop trigger [修改记录_农户_删除]; create trigger [修改记录_农户_删除] after delete on 农户详细资料 begin select 1; end"
        << QStringList{"触发器 修改记录_农户_删除 的定义不同"};
    QTest::newRow("history guard missing") << "drop trigger 修改记录_不能删除" << QStringList{"缺少触发器 修改记录_不能删除"};
    QTest::newRow("history table changed") << "drop table 修改记录链; create table 修改记录链 (起点序号, 起点散列, 末序号, 末散列)"
                                           << QStringList{"表 修改记录链 的定义不同"};
    QTest::newRow("column added") << "alter table 公司信息 add column 备注 TEXT" << QStringList{"表 公司信息 多出列 备注"};
    QTest::newRow("collation changed") << "drop table 民族; create table 民族 (民族 VARCHAR(20))"
                                       << QStringList{"表 民族 的定义不同", "缺少触发器 修改记录_民族_添加",
                                                      "缺少触发器 修改记录_民族_修改", "缺少触发器 修改记录_民族_删除"};
    QTest::newRow("type changed") << "drop table 村; create table 村 (村 TEXT COLLATE NOCASE)"
                                  << QStringList{"表 村 的定义不同", "缺少触发器 修改记录_村_添加", "缺少触发器 修改记录_村_修改",
                                                 "缺少触发器 修改记录_村_删除"};
    QTest::newRow("trigger") << "create trigger t after update on 系统管理员 begin delete from 农户详细资料; end"
                             << QStringList{"多出触发器 t"};
    QTest::newRow("view with another body")
        << "drop view v农户详细资料; create view v农户详细资料 as with recursive r(n) as (select 1 union all select n + 1 from r) "
           "select n as 农户编号, n as 隶属部门, n as 姓名 from r"
        << QStringList{"视图 v农户详细资料 的定义不同"};
    QTest::newRow("view missing") << "drop view v农户详细资料" << QStringList{"缺少视图 v农户详细资料"};
    QTest::newRow("a table in the view's place") << "drop view v农户详细资料; create table v农户详细资料 (农户编号)"
                                                 << QStringList{"v农户详细资料 应是视图,文件中是表"};
    QTest::newRow("view of its own") << "create view 所有 as select * from 系统管理员" << QStringList{"多出视图 所有"};
    QTest::newRow("table of its own") << "create table 日志 (x)" << QStringList{"多出表 日志"};
    QTest::newRow("index on an expression") << "create index 农户_算 on 农户详细资料 (abs(年龄))" << QStringList{"多出索引 农户_算"};
    QTest::newRow("index missing") << "drop index 农户_姓名" << QStringList{"缺少索引 农户_姓名"};
    QTest::newRow("index changed") << "drop index 农户_姓名; create index 农户_姓名 on 农户详细资料 (姓名)"
                                   << QStringList{"索引 农户_姓名 的定义不同"};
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
    QCOMPARE(schema::structureDifferences(conn), differences);
    if (differences.isEmpty()) {
        schema::checkStructure(conn, QStringLiteral("数据库文件"), path);
        conn.Close();
        schema::checkArchiveFile(path, QStringLiteral("备份文件"), path);
        return;
    }
    try {
        schema::checkStructure(conn, QStringLiteral("数据库文件"), path);
        QFAIL("a file that is not the program's passed");
    } catch (const db::DbError& e) {
        QCOMPARE(e.number(), schema::ErrNotProgramDatabase);
        QCOMPARE(e.description(), QStringLiteral("数据库文件不是本程序的数据库: ") + differences.join(QStringLiteral(", ")) +
                                      QStringLiteral("\n") + QDir::toNativeSeparators(path));
    }
}

// A trigger that makes a super user and deletes every farmer when an
// account is written (as the first log-in's password rehash writes it).
void TestArchive::hostileTriggerNeverFires() {
    test::Services svc;
    test::TempDb db(false);
    db.addUser(QStringLiteral("wang"), QStringLiteral("pw"), false, false);  // clear text: rehashed at log-in
    const qint64 dept = db.addDepartment(QStringLiteral("一部"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    rawExec(db.path(), QStringLiteral("create trigger 夺权 after update on 系统管理员 begin "
                                      "insert into 系统管理员 (用户名, 密码, 权限) values ('evil', 'x', 1); delete from 农户详细资料; end"));
    const QByteArray before = digest(db.path());

    Main();
    QPointer<frmLogin> login;
    for (QWidget* w : ui::loadedForms())
        if (auto* l = qobject_cast<frmLogin*>(w)) login = l;
    QVERIFY(login);
    QVERIFY(test::waitFor([&] { return !login || !login->tmrLoad->isActive(); }));
    test::settle();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("错误:3343\n数据库文件不是本程序的数据库: 多出触发器 夺权\n")),
             qPrintable(svc.messages().last()));
    QVERIFY(!login || !ui::isLoaded(login));
    QVERIFY(!frmInfo::instance());
    QVERIFY(!session().mainConnection().isOpen());
    QCOMPARE(digest(db.path()), before);
    QCOMPARE(scalarOf(db.path(), QStringLiteral("select count(*) from 农户详细资料")), qint64(1));
    QCOMPARE(scalarOf(db.path(), QStringLiteral("select count(*) from 系统管理员")), qint64(1));
}

// A view of the program's name whose body never ends: every way in refuses
// it at once, and nothing waits for it.
void TestArchive::hostileViewNeverHangs() {
    test::Services svc;
    test::TempDb db(false);
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    rawExec(db.path(), QStringLiteral("drop view v农户详细资料; create view v农户详细资料 as ") + QString::fromUtf8(kEndless));
    const QByteArray before = digest(db.path());

    QElapsedTimer clock;
    clock.start();
    {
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
    QVERIFY(tool.waitForFinished(5000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(tool.exitCode(), 1);
    const QString said = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(said.startsWith(QStringLiteral("错误:数据库文件不是本程序的数据库: 视图 v农户详细资料 的定义不同")), qPrintable(said));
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
        std::thread safety([&] {
            for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(100ms);
            if (!done) conn.interrupt();
        });
        try {
            db::Connection::TimeLimit limit(conn, 300ms);
            db::Statement st(conn, QString::fromUtf8(kEndless));
            st.next();
            done = true;
            safety.join();
            QFAIL("the endless query ended");
        } catch (const db::DbError& e) {
            done = true;
            safety.join();
            QCOMPARE(e.number() & 0xff, SQLITE_INTERRUPT);
            QVERIFY2(e.description().startsWith(QStringLiteral("操作已中断(超过了时限或被停止)。")), qPrintable(e.description()));
        }
    }
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // Once the limit is gone, statements run to their end again.
    {
        db::Statement slow(conn, QStringLiteral("with recursive r(n) as (select 1 union all select n + 1 from r where n < 3000000) "
                                                "select count(*) from r"));
        QVERIFY(slow.next());
        QCOMPARE(slow.int64(0), qint64(3000000));
    }

    // A stop from another thread (a stop button, a dropped search).
    clock.restart();
    std::atomic<bool> stopped{false};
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
        db::Statement trusted(conn, QStringLiteral("pragma trusted_schema"));
        QVERIFY(trusted.next());
        QCOMPARE(trusted.int64(0), qint64(0));
    }
    // The schema cannot be rewritten as rows (a trigger smuggled in that way).
    conn.execute(QStringLiteral("pragma writable_schema = on"));
    QVERIFY_THROWS_EXCEPTION(db::DbError, conn.execute(QStringLiteral("insert into sqlite_master (type, name, tbl_name, rootpage, sql) "
                                                                      "values ('trigger', 't', '系统管理员', 0, "
                                                                      "'create trigger t after update on 系统管理员 begin select 1; end')")));
    conn.Close();
    db::Connection again;
    again.Open(db::connectionStringForFile(path));
    QCOMPARE(schema::structureDifferences(again), QStringList());
}

void TestArchive::passwordForms_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("usable");
    QTest::newRow("null") << QVariant() << false;
    QTest::newRow("empty") << QVariant(QString()) << false;
    QTest::newRow("spaces") << QVariant(QStringLiteral("   ")) << false;
    QTest::newRow("clear text") << QVariant(QStringLiteral("pw")) << true;
    QTest::newRow("hash") << QVariant(password::hash(QStringLiteral("pw"))) << true;
    QTest::newRow("hash cut short") << QVariant(password::hash(QStringLiteral("pw")).left(40)) << false;
    QTest::newRow("marker only") << QVariant(QStringLiteral("$argon2id$")) << false;
}

void TestArchive::passwordForms() {
    QFETCH(QVariant, stored);
    QFETCH(bool, usable);
    QCOMPARE(password::canMatch(stored), usable);
    if (usable && password::isHashForm(stored.toString())) QVERIFY(password::verify(QStringLiteral("pw"), stored));
}

// ------------------------------------------------------------ restore

void TestArchive::badBackupIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("foreign database") << "foreign" << "备份文件不是本程序的数据库: 表 系统管理员 缺少列 用户名、密码、权限, 表 系统管理员 多出列 x, 缺少表 隶属部门";
    QTest::newRow("partial schema") << "drop table 公司信息"
                                    << "备份文件不是本程序的数据库: 缺少表 公司信息, 缺少触发器 修改记录_公司_添加";
    QTest::newRow("missing column") << "drop trigger [修改记录_公司_添加]; drop trigger [修改记录_公司_修改]; drop trigger "
                                       "[修改记录_公司_删除]; alter table 公司信息 drop column 传真"
                                    << "备份文件不是本程序的数据库: 表 公司信息 缺少列 传真, 缺少触发器 修改记录_公司_添加";
    QTest::newRow("extra trigger") << "create trigger t after update on 系统管理员 begin delete from 农户详细资料; end"
                                   << "备份文件不是本程序的数据库: 多出触发器 t\n";
    QTest::newRow("hostile view body") << "endless view" << "备份文件不是本程序的数据库: 视图 v农户详细资料 的定义不同\n";
    QTest::newRow("index on an expression") << "create index i on 农户详细资料 (abs(年龄))" << "备份文件不是本程序的数据库: 多出索引 i\n";
    QTest::newRow("corrupt page") << "corrupt" << "备份文件已损坏";
    QTest::newRow("truncated") << "truncated" << "数据库文件不完整(可能已被截断)";
    QTest::newRow("empty") << "empty" << "数据库文件是空的(0 字节)";
    QTest::newRow("not SQLite") << "text" << "文件不是有效的数据库(文件头不对)";
    QTest::newRow("Jet database") << "jet" << "这是旧的 Access (Jet) 格式数据库";
    QTest::newRow("WAL mode with a -wal file") << "wal" << "备份文件使用 WAL 日志模式";
    QTest::newRow("no accounts") << "delete from 系统管理员" << "备份文件中没有可以登录的用户";
    QTest::newRow("only blank names") << "update 系统管理员 set 用户名 = '   '" << "备份文件中没有可以登录的用户";
    QTest::newRow("only null names") << "update 系统管理员 set 用户名 = null" << "备份文件中没有可以登录的用户";
    QTest::newRow("only blank passwords") << "update 系统管理员 set 密码 = ''" << "备份文件中没有可以登录的用户";
    QTest::newRow("only broken hashes") << "update 系统管理员 set 密码 = '$argon2id$v=19$m=1,t=1,p=1$broken'" << "备份文件中没有可以登录的用户";
}

void TestArchive::badBackupIsRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, says);
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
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
        QVERIFY(root > 1 && (root - 1) * pageSize < bytes.size());
        bytes[(root - 1) * pageSize] = char(0x07);
        writeFile(bak, bytes);
    } else if (kind == QLatin1String("truncated")) {
        const QByteArray whole = bytesOf(bak);
        writeFile(bak, whole.left(whole.size() / 2));
    } else if (kind == QLatin1String("empty")) {
        writeFile(bak, QByteArray());
    } else if (kind == QLatin1String("text")) {
        writeFile(bak, "Data.bak is not a database at all\r\n");
    } else if (kind == QLatin1String("jet")) {
        writeFile(bak, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2028, '\0'));
    } else if (kind == QLatin1String("wal")) {
        walCopyWithFrames(db.path(), bak, 3);
        QVERIFY(QFile::exists(bak + QStringLiteral("-wal")));
    } else {
        rawExec(bak, kind);
    }
    const QByteArray liveBefore = digest(db.path());
    const QByteArray bakBefore = digest(bak);
    auto* w = new frmBak;
    w->show();
    test::settle();

    QElapsedTimer clock;
    clock.start();
    clickRestore(w);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    const QString text = svc.messages().last();
    QVERIFY2(text.startsWith(QStringLiteral("错误：")), qPrintable(text));
    QVERIFY2(text.contains(says), qPrintable(text));
    // Nothing replaced, nothing kept, nothing left behind.
    QCOMPARE(digest(db.path()), liveBefore);
    QCOMPARE(digest(bak), bakBefore);
    QCOMPARE(keptFiles(bakFolder), QStringList());
    QCOMPARE(strayFiles(bakFolder), QStringList());
    QCOMPARE(strayFiles(db.folder()), QStringList());
    QVERIFY(w->Label3->text().isEmpty());
    QVERIFY(session().mainConnection().isOpen());
    db::Statement st(session().mainConnection(), QStringLiteral("select count(*) from 农户详细资料"));
    QVERIFY(st.next());
    QCOMPARE(st.int64(0), qint64(60));
    w->close();
}

// ------------------------------------------------------------ WAL

void TestArchive::walFileIsTurnedBack_data() {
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
        rawExec(path, QStringLiteral("pragma journal_mode=wal; insert into 隶属部门 (隶属部门) values ('W0'), ('W1'), ('W2')"));
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    }
    QCOMPARE(headerJournalByte(path), 2);

    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    {
        db::Statement mode(conn, QStringLiteral("pragma journal_mode"));
        QVERIFY(mode.next());
        QCOMPARE(mode.text(0), QStringLiteral("delete"));
    }
    // Every committed row is there, in the file itself.
    {
        db::Statement rows(conn, QStringLiteral("select count(*) from 隶属部门 where 隶属部门 like 'W%'"));
        QVERIFY(rows.next());
        QCOMPARE(rows.int64(0), qint64(3));
    }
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
    QCOMPARE(sqlite3_exec(other, "pragma journal_mode=wal; pragma wal_autocheckpoint=0; insert into 隶属部门 (隶属部门) values ('W0');"
                                 "begin; select count(*) from 隶属部门;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    db::Connection conn;
    try {
        conn.Open(db::connectionStringForFile(path));
        QFAIL("a WAL file in use by another program was opened");
    } catch (const db::DbError& e) {
        QVERIFY2(e.description().contains(QStringLiteral("WAL 日志模式")) || (e.number() & 0xff) == SQLITE_BUSY, qPrintable(e.description()));
    }
    QVERIFY(!conn.isOpen());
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
    QTest::newRow("private database") << 0600 << -1 << 0600 << 0600;
    QTest::newRow("private database, old backup readable by all") << 0600 << 0644 << 0600 << 0600;
    QTest::newRow("database readable by all, private old backup") << 0644 << 0600 << 0600 << 0600;
    QTest::newRow("group may read") << 0640 << -1 << 0640 << 0640;
}

void TestArchive::copiesKeepPermissions() {
    QFETCH(int, liveMode);
    QFETCH(int, oldBackupMode);
    QFETCH(int, backupMode);
    QFETCH(int, restoredMode);
    const mode_t oldMask = ::umask(022);
    test::Services svc;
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
    QCOMPARE(modeOf(kept.front()), liveMode);
    w->close();
    ::umask(oldMask);
}

void TestArchive::symbolicLinksAreWrittenThrough() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    session().mainConnection().Close();
    db.check().Close();
    // Data.mdb and bak/Data.bak lead elsewhere.
    QVERIFY(QDir(db.folder()).mkpath(QStringLiteral("real")));
    const QString realLive = db.folder() + QStringLiteral("/real/Data.mdb");
    const QString realBak = db.folder() + QStringLiteral("/real/Data.bak");
    QVERIFY(QFile::rename(db.path(), realLive));
    QVERIFY(QFile::link(realLive, db.path()));
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    writeFile(realBak, "old backup");
    QVERIFY(QFile::link(realBak, bak));
    session().mainConnection().Open(session().ConnectionString);

    auto* w = new frmBak;
    w->show();
    test::settle();
    clickBackup(w);
    QCOMPARE(svc.messages().last(), QStringLiteral("备份成功!"));
    QVERIFY(QFileInfo(bak).isSymLink());
    QCOMPARE(bytesOf(realBak), bytesOf(realLive));

    rawExec(realLive, QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('F2', %1, '李四')").arg(dept));
    const QByteArray beforeRestore = bytesOf(realLive);
    clickRestore(w);
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    // The link stays and leads to the restored file.
    QVERIFY(QFileInfo(db.path()).isSymLink());
    QCOMPARE(QFileInfo(db.path()).symLinkTarget(), realLive);
    // The backup's rows, its history carried on by the restore's entry.
    QCOMPARE(scalarOf(realLive, QStringLiteral("select count(*) from 修改记录 where 种类 = '恢复'")), qint64(1));
    QCOMPARE(scalarOf(db.path(), QStringLiteral("select count(*) from 农户详细资料")), qint64(1));
    const QStringList kept = keptFiles(db.folder() + QStringLiteral("/bak"));
    QCOMPARE(kept.size(), 1);
    QVERIFY(!QFileInfo(kept.front()).isSymLink());
    QCOMPARE(bytesOf(kept.front()), beforeRestore);
    QVERIFY(strayFiles(db.folder() + QStringLiteral("/real")).isEmpty());
    test::settle(50);
    w->SSTab1->setCurrentIndex(1);
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmBak_restored"));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(w), Qt::Key_Escape);
    test::settle();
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
    QCOMPARE(scalarOf(path, QStringLiteral("select count(*) from 隶属部门 where 隶属部门 in ('before', 'after')")), qint64(0));
}

// Another copy of the program restored a backup while this one had the
// account window open: its save says what happened.
void TestArchive::windowSaveAfterFileReplacedSaysSo() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("alice"), QStringLiteral("pw1"), false);
    const QString other = freshArchive(db.folder(), QStringLiteral("restored.mdb"));
    session().CurrentUserName = QStringLiteral("alice");
    session().CurrentUserIsSuper = false;
    QPointer<frmUser> w = new frmUser;
    w->show();
    test::settle();
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(db.path()).constData()) == 0);
    const QByteArray replaced = digest(db.path());
    QTest::keyClicks(w->txtPassword[0], QStringLiteral("pw1"));
    QTest::keyClicks(w->txtPassword[1], QStringLiteral("new"));
    QTest::keyClicks(w->txtPassword[2], QStringLiteral("new"));
    QTest::mouseClick(w->cmdEdit[2], Qt::LeftButton);
    test::settle();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    QVERIFY2(svc.messages().last().contains(QStringLiteral("数据库文件已被替换(可能已在其它程序中恢复),请重新启动程序。")),
             qPrintable(svc.messages().last()));
    QCOMPARE(digest(db.path()), replaced);
    if (w) w->close();
    test::settle();
}

QUELLMARK_TEST_MAIN(TestArchive)
#include "test_archive.moc"
