// The restore of a file archive into an archive on a PostgreSQL server, on
// the real test server (QUELLMARK_TEST_PG) with real backup files: what the
// server holds afterwards, the file kept of what it held before, the backups
// refused, a restore that fails half-way, and other connections writing at
// the same time.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <chrono>
#include <exception>
#include <sqlite3.h>
#include <thread>

#include "core/backup/BackupCopy.h"
#include "core/backup/BackupSeries.h"
#include "core/backup/Photos.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/FarmerPhotos.h"
#include "core/schema/History.h"
#include "core/schema/SchemaVersion.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

enum class Bad { Missing, Text, Torn, Foreign, Newer, SameNumberTwice };
enum class Break { TooLong, Killed };

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The archive's tables less the change history: a restore keeps the
// server's own history (historyOf).
QStringList checksumsOf(const QString& connectionString) {
    db::Connection conn;
    conn.Open(connectionString);
    QStringList out;
    for (const QString& line : schema::tableChecksums(conn))
        if (!line.startsWith(QStringLiteral("修改记录"))) out << line;
    return out;
}

// The server's history: its entries' kinds, oldest first, and its check.
QStringList historyOf(const QString& connectionString, history::Finding* finding = nullptr) {
    db::Connection conn;
    conn.Open(connectionString);
    QStringList out;
    history::Filter all;
    all.newestFirst = false;
    for (const history::Entry& e : history::entries(conn, all)) out << e.kind + QLatin1Char(' ') + e.table;
    if (finding) *finding = history::verify(conn);
    return out;
}

QStringList column(const QString& connectionString, const QString& sql) {
    db::Connection conn;
    conn.Open(connectionString);
    db::Statement st(conn, sql);
    QStringList out;
    while (st.next()) out << st.text(0);
    return out;
}

// Whatever a restore left in the keep folder besides the backup itself.
QStringList leftInKeepFolder(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name).filter(QStringLiteral("restore"));
}

// Polls the server (no fixed waits) until `pid`'s backend waits for a lock
// that another one holds.
bool blockedOnTheServer(db::Connection& watcher, qint64 pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        db::Statement st(watcher, QStringLiteral("select cardinality(pg_blocking_pids(?))"), {pid});
        if (st.next() && st.int64(0) > 0) return true;
        std::this_thread::yield();
    }
    return false;
}

qint64 backendPid(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select pg_backend_pid()"));
    return st.next() ? st.int64(0) : -1;
}

}  // namespace

Q_DECLARE_METATYPE(Bad)
Q_DECLARE_METATYPE(Break)

class TestServerRestore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void goodBackupReplacesEverything();
    void photosPutBackAsByAFileRestore();
    void serverPhotosKeptAndRestored();
    void serverBackupRestoredIntoAFile();
    void badBackupsRefused_data();
    void badBackupsRefused();
    void failureHalfWayLeavesTheServer_data();
    void failureHalfWayLeavesTheServer();
    void writersGoBeforeOrAfterNeverBetween();
    void readersGoOnWhileItRestores();

private:
    // The server's archive at the time of the backup (bak/Data.bak, made by
    // 备份's own copy), then changed in every table group.
    void makeBackupThenChange();
    QString conninfo() const { return m_db->serverConninfo(); }
    QString server() const { return m_db->connectionString(); }
    QString keep() const { return m_db->folder() + QStringLiteral("/bak"); }
    QString bak() const { return keep() + QStringLiteral("/Data.bak"); }
    backup::RestoreOutcome restore(const std::function<void(int, int)>& progress = {}) {
        return backup::restoreServerArchive(bak(), conninfo(), keep(), backup::programPhotoFolder(m_db->folder()), progress);
    }

    std::unique_ptr<test::TempDb> m_db;
    QStringList m_backupSums;  // the backup's tables
    QStringList m_serverSums;  // the server's before the restore
    qint64 m_dept = 0;
};

void TestServerRestore::init() {
    QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    m_db = std::make_unique<test::TempDb>(QStringLiteral("postgresql"), false);
    makeBackupThenChange();
}

void TestServerRestore::cleanup() { m_db.reset(); }

void TestServerRestore::makeBackupThenChange() {
    test::TempDb& db = *m_db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
    db.addUser(QStringLiteral("clerk"), QStringLiteral("c"), false);
    m_dept = db.addDepartment(QStringLiteral("一组"));
    const qint64 second = db.addDepartment(QStringLiteral("二组"));
    db.addFarmer(QStringLiteral("F1"), m_dept, QStringLiteral("张三"));
    db.addFarmer(QStringLiteral("F2"), second, QStringLiteral("李四"), {{QStringLiteral("信贷员意见"), QString(3000, QChar(u'长'))}});
    db.setCompany(QStringLiteral("备份时的信用社"));
    db.exec(QStringLiteral("insert into 民族 (民族) values ('汉族')"));
    db.exec(QStringLiteral("insert into [Note] ([Note]) values ('备份时的通知')"));
    QVERIFY(QDir().mkpath(keep()));
    backup::backupServerArchive(conninfo(), bak());
    m_backupSums = checksumsOf(db::connectionStringForFile(bak()));

    db.exec(QStringLiteral("delete from 农户详细资料 where 农户编号 = 'F2'"));
    db.addFarmer(QStringLiteral("F3"), db.addDepartment(QStringLiteral("三组")), QStringLiteral("王五"));
    db.exec(QStringLiteral("update 农户详细资料 set 姓名 = '张三丰' where 农户编号 = 'F1'"));
    db.exec(QStringLiteral("delete from 系统管理员 where 用户名 = 'clerk'"));
    db.addUser(QStringLiteral("newbie"), QStringLiteral("n"), false);
    db.setCompany(QStringLiteral("后来的信用社"));
    db.exec(QStringLiteral("insert into 民族 (民族) values ('回族')"));
    db.exec(QStringLiteral("update [Note] set [Note] = '后来的通知'"));
    m_serverSums = checksumsOf(server());
    QVERIFY(m_serverSums != m_backupSums);
}

// Every table as in the backup; the state before kept as an archive that
// opens and checks; new rows numbered after the restored ones.
void TestServerRestore::goodBackupReplacesEverything() {
    const QByteArray backupBytes = bytesOf(bak());
    // Another branch's program, connected all along: it is told that another
    // connection wrote, and reads the restored archive.
    db::Connection otherProgram;
    otherProgram.Open(server());
    const qint64 seen = otherProgram.dataVersion();
    QList<int> progress;
    const QStringList historyBefore = historyOf(server());
    QVERIFY(!historyBefore.isEmpty());
    const backup::RestoreOutcome done = restore([&](int table, int) { progress << table; });
    QCOMPARE(checksumsOf(server()), m_backupSums);
    // The server's history goes on, whole, with the restore as its last entry.
    history::Finding finding;
    QCOMPARE(historyOf(server(), &finding), historyBefore + QStringList{QStringLiteral("恢复 ")});
    QCOMPARE(finding.kind, history::Finding::Whole);
    QVERIFY(otherProgram.dataVersion() != seen);
    QCOMPARE(checksumsOf(server()), m_backupSums);
    QCOMPARE(column(server(), QStringLiteral("select 农户编号 || ' ' || 姓名 from 农户详细资料 order by 1")),
             QStringList({QStringLiteral("F1 张三"), QStringLiteral("F2 李四")}));
    QCOMPARE(column(server(), QStringLiteral("select 隶属部门 from 隶属部门 order by id")),
             QStringList({QStringLiteral("一组"), QStringLiteral("二组")}));
    QCOMPARE(column(server(), QStringLiteral("select 用户名 from 系统管理员 order by 1")),
             QStringList({QStringLiteral("admin"), QStringLiteral("clerk")}));
    QCOMPARE(column(server(), QStringLiteral("select 公司名称 from 公司信息")), QStringList{QStringLiteral("备份时的信用社")});
    QCOMPARE(column(server(), QStringLiteral("select 民族 from 民族")), QStringList{QStringLiteral("汉族")});
    QCOMPARE(column(server(), QStringLiteral("select [Note] from [Note]")), QStringList{QStringLiteral("备份时的通知")});
    QVERIFY(progress.size() > 10 && progress.first() == 0);
    QCOMPARE(bytesOf(bak()), backupBytes);  // the backup itself is only read

    // The kept file: named by the rule of a file restore, the server as it
    // was, and an archive of this program by every check of a restore.
    QCOMPARE(QFileInfo(done.kept).absolutePath(), keep());
    QVERIFY2(
        QFileInfo(done.kept).fileName().startsWith(QStringLiteral("Data.before-restore-")) && done.kept.endsWith(QStringLiteral(".mdb")),
        qPrintable(done.kept));
    QCOMPARE(checksumsOf(db::connectionStringForFile(done.kept)), m_serverSums);
    const backup::BackupFacts kept = backup::examineBackup(done.kept, true);
    QVERIFY2(kept.ok, qPrintable(kept.problem));
    QCOMPARE(kept.farmers, 2);
    QCOMPARE(leftInKeepFolder(keep()), QStringList{QFileInfo(done.kept).fileName()});

    // A farmer added now is numbered after every restored one.
    db::Connection conn;
    conn.Open(server());
    qint64 added = 0;
    QVERIFY_THROWS_NO_EXCEPTION(
        added = conn.insert(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('F9', ?, '新')"), {m_dept}));
    QVERIFY(added > m_db->scalar(QStringLiteral("select max(rowid) from 农户详细资料 where 农户编号 <> 'F9'")).toLongLong());

    // A second restore keeps a file of its own.
    const backup::RestoreOutcome again = restore();
    QVERIFY(again.kept != done.kept);
    QCOMPARE(checksumsOf(db::connectionStringForFile(done.kept)), m_serverSums);
    QCOMPARE(checksumsOf(server()), m_backupSums);
}

// The pictures kept beside the backup come back the way a file restore
// brings them: a picture whose folder is gone goes into the program's photos
// folder, and the restored archive names it there.
void TestServerRestore::photosPutBackAsByAFileRestore() {
    const QString gone = m_db->folder() + QStringLiteral("/已删除的文件夹/F1.jpg");
    {
        db::Connection file;
        file.Open(db::connectionStringForFile(bak()));
        file.execute(QStringLiteral("update 农户详细资料 set 照片路径 = ? where 农户编号 = 'F1'"), {gone});
    }
    writeFile(backup::photoFolderOf(bak()) + QLatin1Char('/') + backup::storedPhotoName(gone), "JFIF F1");
    const backup::RestoreOutcome done = restore();
    QCOMPARE(done.photos.moved.size(), 1);
    const QString now = done.photos.moved.front().second;
    QVERIFY(now.startsWith(backup::programPhotoFolder(m_db->folder())));
    QCOMPARE(bytesOf(now), QByteArray("JFIF F1"));
    QCOMPARE(column(server(), QStringLiteral("select 照片路径 from 农户详细资料 where 农户编号 = 'F1'")), QStringList{now});
}

// The photos the server keeps go into its backups (as pictures beside the
// file, the way a backup keeps a file archive's) and come back into the
// server with a restore; the archive replaced keeps its own beside it; an
// automatic backup is made for a photo changed alone.
void TestServerRestore::serverPhotosKeptAndRestored() {
    auto jpg = [](const char* tail) { return photos::Photo{QStringLiteral("jpg"), QByteArray("\xff\xd8\xff\xe0") + tail}; };
    auto rowidOf = [&](const char* number) {
        return m_db->scalar(QStringLiteral("select rowid from 农户详细资料 where 农户编号 = ?"), {QString::fromLatin1(number)})
            .toLongLong();
    };
    const qint64 f1 = rowidOf("F1"), f3 = rowidOf("F3");
    photos::store(m_db->check(), f1, jpg("F1 at the backup"));
    photos::store(m_db->check(), f3, jpg("F3 at the backup"));
    const QString serverPhotos = photos::checksum(m_db->check());
    QVERIFY(serverPhotos.startsWith(QStringLiteral("农户照片:2 张")));
    // Twice: the second replaces the first and its pictures.
    backup::backupServerArchive(conninfo(), bak());
    backup::backupServerArchive(conninfo(), bak());

    // The backup: each photo a picture beside it, named by the farmer's path.
    const QStringList paths = column(db::connectionStringForFile(bak()),
                                     QStringLiteral("select 照片路径 from 农户详细资料 where 照片路径 is not null order by rowid"));
    QCOMPARE(paths.size(), 2);
    QCOMPARE(paths[0], QStringLiteral("/农户照片/") + photos::photoFileName(f1, jpg("F1 at the backup")));
    QCOMPARE(bytesOf(backup::photoFolderOf(bak()) + QLatin1Char('/') + backup::storedPhotoName(paths[1])), jpg("F3 at the backup").bytes);
    QCOMPARE(QDir(backup::photoFolderOf(bak()) + QStringLiteral("/农户照片")).entryList(QDir::Files).size(), 2);
    QVERIFY(backup::examineBackup(bak(), true).ok);

    // A photo changed alone is a change the automatic backups keep.
    const QString autoFolder = keep() + QStringLiteral("/auto");
    QVERIFY(QDir().mkpath(autoFolder));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(!backup::autoBackupOfServer(conninfo(), autoFolder, now).file.isEmpty());
    QVERIFY(backup::autoBackupOfServer(conninfo(), autoFolder, now.addSecs(60)).file.isEmpty());
    photos::store(m_db->check(), f1, jpg("F1 changed"));
    const QString changed = backup::autoBackupOfServer(conninfo(), autoFolder, now.addSecs(120)).file;
    QVERIFY(!changed.isEmpty());
    QCOMPARE(QDir(autoFolder).entryList({QStringLiteral("*.photos")}, QDir::Dirs).size(), 2);

    // Changed on the server, then restored: the backup's photos again.
    photos::remove(m_db->check(), f3);
    const backup::RestoreOutcome done = restore();
    QCOMPARE(done.serverPhotos, 2);
    QCOMPARE(photos::checksum(m_db->check()), serverPhotos);
    QCOMPARE(photos::load(m_db->check(), f1)->bytes, jpg("F1 at the backup").bytes);

    // The archive replaced, kept with the photo it had.
    const QStringList keptPaths =
        column(db::connectionStringForFile(done.kept), QStringLiteral("select 照片路径 from 农户详细资料 where 照片路径 is not null"));
    QCOMPARE(keptPaths.size(), 1);
    QCOMPARE(bytesOf(backup::photoFolderOf(done.kept) + QLatin1Char('/') + backup::storedPhotoName(keptPaths[0])), jpg("F1 changed").bytes);
}

// A server's backup restored into a file archive (an office taking the
// county's archive offline): its photos come back as picture files in the
// program's photos folder, the restored paths naming them.
void TestServerRestore::serverBackupRestoredIntoAFile() {
    const qint64 f1 = m_db->scalar(QStringLiteral("select rowid from 农户详细资料 where 农户编号 = 'F1'")).toLongLong();
    const photos::Photo photo{QStringLiteral("gif"), QByteArray("GIF89a F1's photo")};
    photos::store(m_db->check(), f1, photo);
    backup::backupServerArchive(conninfo(), bak());
    test::TempDb office(false);
    QVERIFY(QDir().mkpath(office.folder() + QStringLiteral("/bak")));
    const QString programPhotos = backup::programPhotoFolder(office.folder());
    const backup::RestoreOutcome done =
        backup::restoreBackup(bak(), office.path(), office.folder() + QStringLiteral("/bak"), programPhotos);
    QCOMPARE(done.photos.moved.size(), 1);
    const QString path = office.scalar(QStringLiteral("select 照片路径 from 农户详细资料 where 农户编号 = 'F1'")).toString();
    QCOMPARE(path, done.photos.moved.front().second);
    QVERIFY2(path.startsWith(programPhotos + QLatin1Char('/')), qPrintable(path));
    QCOMPARE(bytesOf(path), photo.bytes);
}

void TestServerRestore::badBackupsRefused_data() {
    QTest::addColumn<Bad>("bad");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("no backup file") << Bad::Missing << QStringLiteral("文件未找到");
    QTest::newRow("not a database") << Bad::Text << QString();
    QTest::newRow("torn: cut off half-way") << Bad::Torn << QString();
    QTest::newRow("a database of another program") << Bad::Foreign << QStringLiteral("备份文件不是本程序的数据库: ");
    QTest::newRow("of a newer version") << Bad::Newer
                                        << QStringLiteral("备份文件:数据库文件的版本(%1)比本程序新").arg(schema::kCurrentVersion + 1);
    // A file may hold one 农户编号 twice (letter case aside); the server never.
    QTest::newRow("one number twice") << Bad::SameNumberTwice
                                      << QStringLiteral("档案不能放到服务器上:以下农户编号不止一户使用,请先改正为各不相同的编号:F1(2 户)");
}

// Refused by the checks of a file restore: the server as it was, nothing kept.
void TestServerRestore::badBackupsRefused() {
    QFETCH(Bad, bad);
    QFETCH(QString, errorStart);
    switch (bad) {
    case Bad::Missing: QVERIFY(QFile::remove(bak())); break;
    case Bad::Text: writeFile(bak(), "Data.bak is not a database at all\r\n"); break;
    case Bad::Torn: {
        for (int i = 0; i < 200; ++i)
            m_db->addFarmer(QStringLiteral("T%1").arg(i), m_dept, QStringLiteral("长"),
                            {{QStringLiteral("信贷员意见"), QString(100, QChar(u'长'))}});
        QVERIFY(QFile::remove(bak()));
        backup::backupServerArchive(conninfo(), bak());
        m_db->exec(QStringLiteral("delete from 农户详细资料 where 农户编号 like 'T%'"));
        const QByteArray whole = bytesOf(bak());
        writeFile(bak(), whole.left(whole.size() / 2));
        break;
    }
    case Bad::Foreign: {
        QVERIFY(QFile::remove(bak()));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(bak()).constData(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "create table t(x); insert into t values (1);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        break;
    }
    case Bad::Newer: {
        db::Connection file;
        file.Open(db::connectionStringForFile(bak()));
        file.execute(QStringLiteral("pragma user_version = %1").arg(schema::kCurrentVersion + 1));
        break;
    }
    case Bad::SameNumberTwice: {
        db::Connection file;
        file.Open(db::connectionStringForFile(bak()));
        file.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('f1', ?, '重号')"), {m_dept});
        break;
    }
    }
    const QByteArray backupBytes = bytesOf(bak());
    QString error;
    try {
        restore();
    } catch (const db::DbError& e) {
        error = e.description();
    }
    QVERIFY2(!error.isEmpty(), "the restore went through");
    QVERIFY2(error.startsWith(errorStart), qPrintable(error));
    QCOMPARE(checksumsOf(server()), m_serverSums);
    QCOMPARE(leftInKeepFolder(keep()), QStringList());
    QCOMPARE(bytesOf(bak()), backupBytes);
}

void TestServerRestore::failureHalfWayLeavesTheServer_data() {
    QTest::addColumn<Break>("how");
    QTest::newRow("a value the server refuses, in the last table") << Break::TooLong;
    QTest::newRow("the restoring connection ended by the server") << Break::Killed;
}

// The tables emptied and loaded before the failure come back with the
// rollback; the keys go on after the server's own, not the backup's.
void TestServerRestore::failureHalfWayLeavesTheServer() {
    QFETCH(Break, how);
    if (how == Break::TooLong) {
        // The file takes a lookup value longer than its column; the server does not.
        db::Connection file;
        file.Open(db::connectionStringForFile(bak()));
        file.execute(QStringLiteral("insert into 状态 (状态) values (?)"), {QString(21, QChar(u'长'))});
    }
    bool killed = false;
    auto progress = [&](int table, int) {
        // Ended once the farmers are loaded (公司信息 comes next).
        if (how != Break::Killed || table != 3) return;
        db::Statement st(m_db->check(),
                         QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                        "where datname = current_database() and backend_xid is not null and pid <> pg_backend_pid()"));
        killed = st.next() && st.int64(0) == 1 && !st.next();
    };
    QString error;
    try {
        restore(progress);
    } catch (const db::DbError& e) {
        error = e.description();
    }
    QVERIFY2(!error.isEmpty(), "the restore went through");
    QCOMPARE(killed, how == Break::Killed);
    QCOMPARE(checksumsOf(server()), m_serverSums);
    QCOMPARE(leftInKeepFolder(keep()), QStringList());
    // The backup's highest farmer key is below the server's own: a new farmer
    // must not be given a key the server still holds.
    db::Connection conn;
    conn.Open(server());
    QVERIFY_THROWS_NO_EXCEPTION(
        conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('F9', ?, '新')"), {m_dept}));
    QCOMPARE(m_db->count(QStringLiteral("农户详细资料")), 3);
}

// A save in progress (an open transaction on another connection) is waited
// for and kept in the file of the state before; a save begun while the
// restore runs waits for it and lands on the restored archive.
void TestServerRestore::writersGoBeforeOrAfterNeverBetween() {
    db::Connection early;
    early.Open(server());
    early.execute(QStringLiteral("begin"));
    early.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('EARLY', ?, '早')"), {m_dept});
    const qint64 earlyPid = backendPid(early);

    std::atomic<qint64> latePid{-1};
    std::exception_ptr lateFailed;
    std::thread late;
    bool lateBlocked = false;
    auto progress = [&](int table, int) {
        if (table != 0) return;
        late = std::thread([&] {
            try {
                db::Connection conn;
                conn.Open(server());
                latePid = backendPid(conn);
                conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 姓名) values ('LATE', '晚')"));
            } catch (...) {
                lateFailed = std::current_exception();
                latePid = 0;
            }
        });
        db::Connection watcher;
        watcher.Open(server());
        while (latePid < 0) std::this_thread::yield();
        lateBlocked = blockedOnTheServer(watcher, latePid);
    };
    backup::RestoreOutcome done;
    std::exception_ptr restoreFailed;
    std::thread restoring([&] {
        try {
            done = restore(progress);
        } catch (...) {
            restoreFailed = std::current_exception();
        }
    });
    db::Connection watcher;
    watcher.Open(server());
    bool restoreWaited = false;
    {
        // The restore waits for the open transaction; then it commits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!restoreWaited && std::chrono::steady_clock::now() < deadline) {
            db::Statement st(watcher, QStringLiteral("select count(*) from pg_stat_activity where ? = any(pg_blocking_pids(pid))"),
                             {earlyPid});
            restoreWaited = st.next() && st.int64(0) > 0;
        }
    }
    early.execute(QStringLiteral("commit"));
    restoring.join();
    if (late.joinable()) late.join();
    QVERIFY(restoreWaited);
    QVERIFY(lateBlocked);
    QVERIFY(!restoreFailed);
    QVERIFY(!lateFailed);

    // Before: EARLY is in the kept file, not on the server. After: LATE.
    const QStringList keptFarmers =
        column(db::connectionStringForFile(done.kept), QStringLiteral("select 农户编号 from 农户详细资料 order by 1"));
    QCOMPARE(keptFarmers, QStringList({QStringLiteral("EARLY"), QStringLiteral("F1"), QStringLiteral("F3")}));
    QCOMPARE(column(server(), QStringLiteral("select 农户编号 from 农户详细资料 order by 1")),
             QStringList({QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("LATE")}));
    m_db->exec(QStringLiteral("delete from 农户详细资料 where 农户编号 = 'LATE'"));
    QCOMPARE(checksumsOf(server()), m_backupSums);
}

// Another program's reads, between the restore's tables, are neither held
// up nor shown the half-loaded archive: they see what the server held
// before until the restore commits.
void TestServerRestore::readersGoOnWhileItRestores() {
    db::Connection reader;
    reader.Open(server());
    // A read that had to wait for the restore's lock fails instead.
    reader.execute(QStringLiteral("set lock_timeout = '2s'"));
    const QStringList before{QStringLiteral("F1"), QStringLiteral("F3")};
    QStringList errors;
    int reads = 0;
    auto progress = [&](int, int) {
        try {
            db::Statement st(reader, QStringLiteral("select 农户编号 from 农户详细资料 where 姓名 like ? order by 1"),
                             {QStringLiteral("%")});
            QStringList seen;
            while (st.next()) seen << st.text(0);
            if (seen != before) errors << seen.join(QLatin1Char(','));
            ++reads;
        } catch (const db::DbError& e) {
            errors << e.description();
        }
    };
    restore(progress);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QVERIFY(reads > 1);
    QCOMPARE(checksumsOf(server()), m_backupSums);
}

QUELLMARK_TEST_MAIN(TestServerRestore)
#include "test_serverrestore.moc"
