// Backup and restore through the window's buttons: the files they leave, the
// shared connection around the copy, and every fault leaving the target as
// it was with the program still working.
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTabBar>
#include <QLocale>
#include <QTest>
#include <memory>
#include <sqlite3.h>

#include "core/backup/BackupSeries.h"
#include "core/backup/Photos.h"
#include "core/db/Recordset.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/History.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "forms/organisation/frmManage.h"
#include "forms/admin/frmBak.h"
#include "forms/main/frmInfo.h"
#include "core/schema/ArchiveCopy.h"
#include "tests/common/Engines.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

// Each test drives the windows over a temporary archive and judges the outcome by file bytes, by
// rows read back and by the messages that svc has gathered. The usual order is svc, the session's
// user rights, the database and its rows, then the window, then the button presses.
// farmersSeenByProgram reads through the session's shared connection, while rowsInLiveFile and
// addFarmerToLiveFile open the live file afresh; used together they show whether the program has
// moved on to a restored file. The Fault values feed two data-driven tests: Locked and
// ReadOnlyFolder serve both, MissingFolder serves the backup alone and the other five serve the
// restore alone.
enum class Fault { MissingFolder, ReadOnlyFolder, Locked, NotADatabase, EmptyFile, Truncated, ForeignDatabase, MissingBackup };

// A file that cannot be opened gives the same empty array as an empty file, so two missing files
// compare equal. restoreFaults uses this for its missing backup; where a test needs a real file
// behind the bytes, it must check that they are not empty, as backupFaults does.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failing QVERIFY leaves this helper and not the test that called it: the failure is recorded,
// but the caller runs on. The folder has to exist already, since QFile makes none. Leaving the
// function closes the file, so the bytes are on disk for the next step.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Reading through the session's connection is the point here: the count is right only if the
// program has reopened its connection and on the right file. -1 means that no row came back, and
// no real count can equal it.
int farmersSeenByProgram() {
    db::Statement st(session().mainConnection(), QStringLiteral("select count(*) from 农户详细资料"));
    return st.next() ? int(st.int64(0)) : -1;
}

// A restore puts a new file in the place of Data.mdb; a connection opened
// before it goes on reading the replaced file. Checks and changes after a
// restore therefore open the live file afresh.
void addFarmerToLiveFile(test::TempDb& db, const QString& number, qint64 dept, const QString& name) {
    db::Connection conn;
    conn.Open(db.connectionString());
    conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values (?, ?, ?)"), {number, dept, name});
    // The test's own connection is closed before returning, so it holds neither a lock nor a
    // handle on the file when the window next copies or replaces it.
    conn.Close();
}

int rowsInLiveFile(test::TempDb& db, const QString& table) {
    db::Connection conn;
    conn.Open(db.connectionString());
    // A table name cannot be bound as a parameter, so it is joined into the SQL text; pass fixed
    // names from the tests. -1 again stands for no row.
    db::Statement st(conn, QStringLiteral("select count(*) from ") + table);
    return st.next() ? int(st.int64(0)) : -1;
}

// The copies of replaced live databases that restores kept, oldest first.
QStringList keptFiles(const QString& bakFolder) {
    // The order comes from sorting by name, so it follows age only as far as the names do. A
    // missing folder gives an empty list and no error.
    QStringList names = QDir(bakFolder).entryList({QStringLiteral("Data.before-restore-*.mdb")}, QDir::Files, QDir::Name);
    // entryList gives bare file names; the loop takes each by reference to turn it into a full
    // path in place, ready for opening.
    for (QString& n : names) n = bakFolder + QLatin1Char('/') + n;
    return names;
}

// Names that begin with a dot count as hidden on Unix, and without QDir::Hidden they would be
// passed over. The search does not go into subfolders, so callers ask for the archive folder and
// for bak separately. The names come back without a path.
QStringList strayFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*.tmp-*"), QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
}

// The window has no parent and the tests do not delete it. They hold it in a QPointer, which turns
// null if closing deletes the window, so a later check never follows a dead pointer.
frmBak* openBak() {
    auto* w = new frmBak;
    w->show();
    test::settle();
    return w;
}

// A folder that cannot be written to, also for root (immutable flag).
class ReadOnlyFolder {
public:
    // Permission bits are tried first. Root is not held back by them, so when a probe file can
    // still be made, the immutable flag is set as well. The result is taken from a last probe and
    // not from what either call reported, and callers must ask ok() and skip the test when it is
    // false.
    explicit ReadOnlyFolder(const QString& path) : m_path(path) {
        // The execute bit stays on so that the folder can still be entered and the files in it
        // read; what has to fail is making, replacing or removing an entry.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        // QProcess::execute gives the exit code, or a negative number when the program cannot be
        // started. Comparing with 0 therefore covers both a refused flag and a system without
        // chattr.
        if (writable()) m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        m_ok = !writable();
    }
    // The order matters: while a folder is immutable its permissions cannot be changed, so the
    // flag goes first. The tests declare this object after their database, so it is destroyed
    // earlier, and the folder is writable again before db goes, also when a check or a skip ends
    // the test early.
    ~ReadOnlyFolder() {
        if (m_immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool ok() const { return m_ok; }

private:
    // The answer comes from really creating a file, because the permission bits say nothing about
    // root or the immutable flag. The probe is removed at once, so the tests that list the folder
    // do not meet it.
    bool writable() const {
        QFile probe(m_path + QStringLiteral("/probe"));
        const bool made = probe.open(QIODevice::WriteOnly);
        if (made) probe.remove();
        return made;
    }
    QString m_path;
    // True only after chattr has reported success, so the destructor does not try to take off a
    // flag that was not set.
    bool m_immutable = false;
    bool m_ok = false;
};

}  // namespace

// The macro specialises a Qt template and so has to stand outside any namespace; that is why the
// unnamed namespace is closed here and opened again below. It must come before the first addColumn
// or QFETCH that uses Fault.
Q_DECLARE_METATYPE(Fault)

namespace {

// Checksum lines of an archive's tables, the change history left out.
QStringList notHistory(const QStringList& lines) {
    // A restore writes an entry of its own into the history, so that table differs from the backup
    // even after a perfect restore. Lines are dropped by prefix, so any table whose name begins
    // with 修改记录 is left out; the rest keep their order.
    QStringList out;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("修改记录"))) out << line;
    return out;
}

}  // namespace

// Qt Test runs the private slots as test cases in the order of declaration. A slot ending in _data
// is no test itself: it fills the table from which the slot of the same name is run once per row.
// Each test builds its own database and windows, so none needs the rows of another.
class TestBackup : public QObject {
    Q_OBJECT
private slots:
    void backupThenRestoreRoundTrip();
    void secondBackupReplacesFirst();
    void restoreKeepsTheLiveDatabaseEachTime();
    void restoreRepairsDamagedLiveFile();
    void olderBackupComesBackUpToDate();
    void backupFaults_data();
    void backupFaults();
    void restoreFaults_data();
    void restoreFaults();
    void reopenFailureReported();
    void mainListReloadedAfterEachCopy();
    void copyClosesSharedRecordsets();
    void restoreTheChosenBackupByKeys();
    void restoreAsksFirstAndNamesTheBackup();
    void restoreWithNothingChosen();
    void normalUserMayNotRestore();
    void saveTheChosenBackupToAFolder();
    void autoBackupSettingByKeys();
    void seriesCapAndSecondFolderByKeys();
    void backupReportsMissingPhotos();
    void screenshots();
    void serverArchiveBackedUpAndRestored_data();
    void serverArchiveBackedUpAndRestored();
};

// The counts tell the states apart: the backup holds F1, F2 is added afterwards, so the live file
// has 2 farmers before the restore and 1 after it, and the file kept aside must have 2.
void TestBackup::backupThenRestoreRoundTrip() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QWidget mainWindow;
    ui::setMainWindow(&mainWindow);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    QPointer<frmBak> w = openBak();
    QVERIFY(mainWindow.isEnabled());  // this window leaves the main window alone

    w->cmdBak->click();
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("备份成功!")});
    QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Information);
    QCOMPARE(svc.messages().shown.back().title, ui::appTitle());
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    // Equal bytes can be asked for here because nothing has been written to the live file since
    // the copy. After a restore that no longer holds, so the tables are compared by their contents
    // further down.
    QCOMPARE(bytesOf(bak), bytesOf(db.path()));
    QVERIFY(session().mainConnection().isOpen());
    QCOMPARE(farmersSeenByProgram(), 1);

    // Changes after the backup are lost by a restore; the live file is kept.
    db.addFarmer(QStringLiteral("F2"), dept, QStringLiteral("李四"));
    QCOMPARE(farmersSeenByProgram(), 2);
    w->Command1->click();
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    // One message from the backup and one from the restore make 2; a question in between would
    // make it 3.
    QCOMPARE(svc.messages().shown.size(), size_t(2));  // no question before the restore
    QVERIFY(session().mainConnection().isOpen());
    QCOMPARE(farmersSeenByProgram(), 1);
    // The backup's rows, its text index made anew from them.
    for (const QString& sql : {QStringLiteral("select group_concat(农户编号 || 姓名) from 农户详细资料"),
                               QStringLiteral("select group_concat(用户名 || 密码) from 系统管理员"),
                               QStringLiteral("select group_concat(id || 隶属部门) from 隶属部门")}) {
        db::Connection restored, backupFile;
        restored.Open(db::connectionStringForFile(db.path()));
        backupFile.Open(db::connectionStringForFile(bak));
        // group_concat folds a whole table into one string, so a single comparison covers every
        // row: the farmers' query gives F1张三 on both sides. Bytes would differ, as the restored
        // file also holds the restore's history entry.
        db::Statement a(restored, sql), b(backupFile, sql);
        QVERIFY(a.next() && b.next());
        QCOMPARE(a.text(0), b.text(0));
    }
    // The backup's history, carried on by the restore's entry.
    {
        db::Connection restored;
        restored.Open(db::connectionStringForFile(db.path()));
        const std::vector<history::Entry> last =
            history::entries(restored, {QString(), QString(), {}, {}, QString(), QString(), QString(), 1});
        QCOMPARE(last.size(), size_t(1));
        // Kind and object are joined so that one comparison checks both: the kind 恢复 and the bare
        // name of the file that was restored.
        QCOMPARE(last[0].kind + QLatin1Char(' ') + last[0].object, QStringLiteral("恢复 Data.bak"));
        QCOMPARE(history::verify(restored).kind, history::Finding::Whole);
    }

    const QStringList keptNames = keptFiles(db.folder() + QStringLiteral("/bak"));
    QCOMPARE(keptNames.size(), 1);

    // The label gives the path from the archive folder on, the tool tip the full one. Both
    // expected texts go through toNativeSeparators, because the window shows backslashes on
    // Windows.
    QCOMPARE(w->Label3->text(), QStringLiteral("恢复前的数据库已保存为:\n") +
                                    QDir::toNativeSeparators(QStringLiteral("bak/") + QFileInfo(keptNames.front()).fileName()));
    QCOMPARE(w->Label3->toolTip(), QDir::toNativeSeparators(keptNames.front()));
    db::Connection kept;
    kept.Open(db::connectionStringForFile(keptNames.front()));
    db::Statement st(kept, QStringLiteral("select count(*) from 农户详细资料"));
    QVERIFY(st.next());
    // F1 and F2 together: the kept file is the database as it stood just before the restore. A
    // count of 1 would mean that the backup or the restored file had been kept instead.
    QCOMPARE(st.int64(0), qint64(2));

    // A restore right after a backup leaves the data as it is.
    w->cmdBak->click();
    // The backup one line above has just replaced Data.bak with the live state of one farmer, so
    // this restore must end with the same count it started from.
    w->Command1->click();
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    QCOMPARE(farmersSeenByProgram(), 1);
    QVERIFY(strayFiles(db.folder()).isEmpty());
    QVERIFY(strayFiles(db.folder() + QStringLiteral("/bak")).isEmpty());
    w->close();
    // mainWindow lives on this function's stack, so the registered pointer is cleared before the
    // widget goes out of scope.
    ui::setMainWindow(nullptr);
}

void TestBackup::secondBackupReplacesFirst() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    QPointer<frmBak> w = openBak();
    w->cmdBak->click();
    const QByteArray first = bytesOf(db.folder() + QStringLiteral("/bak/Data.bak"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    w->cmdBak->click();
    QCOMPARE(svc.messages().texts(), QStringList({QStringLiteral("备份成功!"), QStringLiteral("备份成功!")}));
    const QByteArray second = bytesOf(db.folder() + QStringLiteral("/bak/Data.bak"));
    // The farmer added between the two backups makes the files differ. Without this check, a
    // second press that wrote nothing would be noticed only by the comparison with the live file
    // below.
    QVERIFY(first != second);
    QCOMPARE(second, bytesOf(db.path()));
    w->close();
}

// Traced through: the backup has no farmers, the first restore sets aside a file with F1, then F2
// and F3 go into the restored file and the second restore sets that one aside. The program ends
// with 0 farmers, and two kept files hold the two replaced states.
void TestBackup::restoreKeepsTheLiveDatabaseEachTime() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    const QString bakFolder = db.folder() + QStringLiteral("/bak");
    QPointer<frmBak> w = openBak();
    w->cmdBak->click();  // backup: no farmers
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    // The bytes are read before the button is pressed, as the restore puts another file at this
    // path; the kept copy must match them byte for byte.
    const QByteArray firstLive = bytesOf(db.path());
    w->Command1->click();
    QCOMPARE(keptFiles(bakFolder).size(), 1);
    const QString firstKept = keptFiles(bakFolder).front();
    QCOMPARE(bytesOf(firstKept), firstLive);
    addFarmerToLiveFile(db, QStringLiteral("F2"), dept, QStringLiteral("李四"));
    addFarmerToLiveFile(db, QStringLiteral("F3"), dept, QStringLiteral("王五"));
    const QByteArray secondLive = bytesOf(db.path());
    // Within the same second too: each replaced database has a file of its own.
    w->Command1->click();
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    const QStringList kept = keptFiles(bakFolder);
    QCOMPARE(kept.size(), 2);
    QCOMPARE(bytesOf(firstKept), firstLive);  // never replaced by a later restore
    // With two names, the other one's index is 1 minus the known one's: if the first file is at 0,
    // the second is kept[1]. Going by exclusion avoids relying on the sort order, since both files
    // may be made within the same second.
    const QString secondKept = kept.contains(firstKept) ? kept[1 - kept.indexOf(firstKept)] : QString();
    QCOMPARE(bytesOf(secondKept), secondLive);
    QVERIFY(w->Label3->text().endsWith(QFileInfo(secondKept).fileName()));
    QCOMPARE(farmersSeenByProgram(), 0);
    w->close();
}

// A backup made by an older version (no department triggers, version 1) is
// restored and brought up to date, every farmer kept.
void TestBackup::olderBackupComesBackUpToDate() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QWidget mainWindow;
    ui::setMainWindow(&mainWindow);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    // The backup is a plain file copy so that it can be altered before the window sees it.
    // QFile::copy does not overwrite, which is fine as no backup has been made yet. It is taken
    // before F2 is added, so a restore has to bring the count back to 1.
    QVERIFY(QFile::copy(db.path(), bak));
    {
        // The block closes this connection before the restore reads the file, so the restore meets
        // the altered version complete and unlocked.
        db::Connection old;
        old.Open(db::connectionStringForFile(bak));
        test::makeOlderVersion(old, 1);
    }
    db.addFarmer(QStringLiteral("F2"), dept, QStringLiteral("李四"));
    QPointer<frmBak> w = openBak();
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("恢复成功!")});
    QCOMPARE(farmersSeenByProgram(), 1);
    {
        db::Connection live;
        live.Open(db::connectionStringForFile(db.path()));
        QCOMPARE(schema::fileVersion(live), schema::kCurrentVersion);
        db::Statement triggers(live, QStringLiteral("select count(*) from sqlite_master where type = 'trigger'"));
        QVERIFY(triggers.next());
        // The 修改记录_ triggers are counted in the schema text, so the expected number follows by
        // itself when another one is added there: 10 of them would make 5 + 10 + 2 = 17. The 5 and
        // the 2 are fixed and have to be changed by hand along with the other triggers.
        QCOMPARE(triggers.int64(0), 5 + schema::schemaSql().count(QStringLiteral("CREATE TRIGGER [修改记录_")) + 2);
    }
    // The backup itself stays as it was made.
    db::Connection old;
    old.Open(db::connectionStringForFile(bak));
    // Still version 1: the update was made on the restored data and not on the backup, which can
    // therefore be restored again in the same way.
    QCOMPARE(schema::fileVersion(old), 1);
    w->close();
}

void TestBackup::restoreRepairsDamagedLiveFile() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QPointer<frmBak> w = openBak();
    w->cmdBak->click();
    // The shared connection is closed before its file is overwritten underneath it, so the restore
    // also starts here without an open connection, and must still leave one open at the end.
    session().mainConnection().Close();
    const QByteArray damage("this file was overwritten by something else");
    writeFile(db.path(), damage);
    // SQLite takes a file of this name beside a database for the journal of an unfinished
    // transaction and may try to roll it back. If it survived the restore it would sit next to a
    // database it does not belong to, hence the check further down that it is gone.
    writeFile(db.path() + QStringLiteral("-journal"), QByteArray(512, 'j'));
    svc.messages().shown.clear();
    w->Command1->click();
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("恢复成功!")});
    QVERIFY(session().mainConnection().isOpen());
    QCOMPARE(farmersSeenByProgram(), 0);
    QCOMPARE(keptFiles(db.folder() + QStringLiteral("/bak")).size(), 1);
    // Even a live file that SQLite cannot read is kept, byte for byte, so the restore must not
    // depend on being able to open what it replaces.
    QCOMPARE(bytesOf(keptFiles(db.folder() + QStringLiteral("/bak")).front()), damage);
    QVERIFY(!QFile::exists(db.path() + QStringLiteral("-journal")));
    w->close();
}

void TestBackup::backupFaults_data() {
    // Only the start of each message is laid down, because the rest may hold paths or SQLite's own
    // wording. 5 is SQLite's code for a busy database; 70 and 76 come with their fixed texts.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("no folder bak") << Fault::MissingFolder << QStringLiteral("错误：76\n路径未找到");
    QTest::newRow("folder bak read-only") << Fault::ReadOnlyFolder << QStringLiteral("错误：70\n拒绝的权限");
    QTest::newRow("database locked by another program") << Fault::Locked << QStringLiteral("错误：5\n");
}

// An earlier good backup is made first, then the fault is set up and the button pressed. What
// counts is that exactly one error is shown, the old backup keeps its bytes, no temporary file is
// left and the program still reads its data.
void TestBackup::backupFaults() {
    QFETCH(Fault, fault);
    QFETCH(QString, errorStart);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    const QString bakFolder = db.folder() + QStringLiteral("/bak");
    const QString bak = bakFolder + QStringLiteral("/Data.bak");
    QPointer<frmBak> w = openBak();
    QByteArray previous;
    // With the folder missing there can be no earlier backup, so that row skips this block and
    // keeps one farmer where the others have two. F2 is added after the backup on purpose: the
    // live file then differs from Data.bak, and an unchanged Data.bak shows that the failed backup
    // did not write to it.
    if (fault != Fault::MissingFolder) {
        w->cmdBak->click();  // an earlier good backup
        previous = bytesOf(bak);
        // Without this check an unreadable backup would give empty bytes both times, and the
        // comparison at the end would pass on nothing.
        QVERIFY(!previous.isEmpty());
        db.addFarmer(QStringLiteral("F2"), dept, QStringLiteral("李四"));
    }
    svc.messages().shown.clear();

    // Both holders are declared after db, so on an early return the folder is writable and the
    // lock is gone before the database object is destroyed.
    std::unique_ptr<ReadOnlyFolder> readOnly;
    std::unique_ptr<db::Connection> locker;
    if (fault == Fault::MissingFolder) QVERIFY(QDir(bakFolder).removeRecursively());
    if (fault == Fault::ReadOnlyFolder) {
        readOnly = std::make_unique<ReadOnlyFolder>(bakFolder);
        if (!readOnly->ok()) QSKIP("this system cannot make a folder read-only");
    }
    if (fault == Fault::Locked) {
        locker = std::make_unique<db::Connection>();
        locker->Open(db.connectionString());
        // The transaction is left open, so this second connection keeps SQLite's exclusive lock
        // and stands for another program in the middle of a write.
        locker->execute(QStringLiteral("begin exclusive"));
        // The other program finishes while the error is on the screen.
        svc.messages().onShow = [&locker](const test::Message&) { locker.reset(); };
    }

    w->cmdBak->click();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    QCOMPARE(svc.messages().shown.front().icon, ui::Icon::Exclamation);
    QVERIFY2(svc.messages().last().startsWith(errorStart), qPrintable(svc.messages().last()));
    // The program goes on with its connection open.
    QVERIFY(session().mainConnection().isOpen());
    // 1 for the missing folder, where F2 was not added, and 2 for the other rows. The count is
    // read through the program's own connection, so it also shows that the connection works and is
    // not merely open.
    QCOMPARE(farmersSeenByProgram(), fault == Fault::MissingFolder ? 1 : 2);
    readOnly.reset();
    if (fault != Fault::MissingFolder) {
        QCOMPARE(bytesOf(bak), previous);
        QVERIFY(strayFiles(bakFolder).isEmpty());
    } else {
        QVERIFY(!QDir(bakFolder).exists());  // never created by the program
    }
    QVERIFY(w && ui::isLoaded(w));
    w->close();
}

void TestBackup::restoreFaults_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("no backup file") << Fault::MissingBackup << QStringLiteral("错误：53\n文件未找到");
    // 26 is SQLite's code for a file that is not a database, and 11, two rows below, its code for
    // a damaged one.
    QTest::newRow("backup is text") << Fault::NotADatabase << QStringLiteral("错误：26\n");
    // SQLite opens an empty file as a new database without complaint, so the 26 expected here has
    // to come from a check in the restore. Without such a check an empty backup would replace the
    // live data with nothing.
    QTest::newRow("backup is empty") << Fault::EmptyFile << QStringLiteral("错误：26\n");
    QTest::newRow("backup truncated") << Fault::Truncated << QStringLiteral("错误：11\n");
    QTest::newRow("backup of another program") << Fault::ForeignDatabase << QStringLiteral("错误：3343\n备份文件不是本程序的数据库: ");
    QTest::newRow("database locked by another program") << Fault::Locked << QStringLiteral("错误：5\n");
    QTest::newRow("folder bak read-only: the live file cannot be kept") << Fault::ReadOnlyFolder << QStringLiteral("错误：70\n拒绝的权限");
}

// First the switch puts a bad backup, or a good one, in place; then the state is recorded, the
// lock taken if the row asks for it, and the restore pressed. Afterwards the live file, the backup
// and the farmer count must be those recorded.
void TestBackup::restoreFaults() {
    QFETCH(Fault, fault);
    QFETCH(QString, errorStart);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    const QString bakFolder = db.folder() + QStringLiteral("/bak");
    const QString bak = bakFolder + QStringLiteral("/Data.bak");
    QPointer<frmBak> w = openBak();
    std::unique_ptr<db::Connection> locker;
    switch (fault) {
    case Fault::MissingBackup: break;
    case Fault::NotADatabase: writeFile(bak, "Data.bak is not a database at all\r\n"); break;
    case Fault::EmptyFile: writeFile(bak, QByteArray()); break;
    case Fault::Truncated: {
        // 200 farmers with names of 100 characters make the file grow by 20,000 characters of
        // text, so cutting it in half removes pages in use. The first half still has a valid
        // header: the file looks like a database at the start and only a deeper check finds the
        // damage.
        for (int i = 0; i < 200; ++i) db.addFarmer(QStringLiteral("T%1").arg(i), dept, QString(100, QChar(u'长')));
        const QByteArray whole = bytesOf(db.path());
        // The long file has been read into memory by now, so the extra farmers can go again. F1
        // does not match T% and stays, which leaves the live database with one farmer.
        db.exec(QStringLiteral("delete from 农户详细资料 where 农户编号 like 'T%'"));
        writeFile(bak, whole.left(whole.size() / 2));
        break;
    }
    case Fault::ForeignDatabase: {
        // A database file of some other program.
        sqlite3* other = nullptr;
        // The SQLite API is used directly so that the file is a sound database with none of the
        // program's tables. It must be refused for what it contains, not for being damaged.
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(bak).constData(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                 SQLITE_OK);
        // The table has to be really created: SQLite writes nothing on opening alone, and the file
        // would stay empty and repeat the EmptyFile row.
        QCOMPARE(sqlite3_exec(other, "create table t(x); insert into t values (1);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        break;
    }
    case Fault::Locked:
        // The backup is made while the database is still free, so the restore has a good file to
        // work from and the lock is the one thing that can stop it. Its message is cleared so that
        // the count of 1 below is the restore's error alone.
        w->cmdBak->click();
        db.addFarmer(QStringLiteral("F2"), dept, QStringLiteral("李四"));
        svc.messages().shown.clear();
        break;
    // ReadOnlyFolder ends up here and is set up just below, where its holder can live until the
    // end of the test. MissingFolder has no row in this test.
    default: break;
    }
    std::unique_ptr<ReadOnlyFolder> readOnly;
    if (fault == Fault::ReadOnlyFolder) {
        w->cmdBak->click();
        db.addFarmer(QStringLiteral("F2"), dept, QStringLiteral("李四"));
        svc.messages().shown.clear();
        readOnly = std::make_unique<ReadOnlyFolder>(bakFolder);
        if (!readOnly->ok()) QSKIP("this system cannot make a folder read-only");
    }
    const QByteArray liveBefore = bytesOf(db.path());
    const QByteArray bakBefore = bytesOf(bak);
    // The count is taken before the lock, because a query through another connection would be
    // turned away while the exclusive transaction is open.
    const int farmersBefore = db.count(QStringLiteral("农户详细资料"));
    if (fault == Fault::Locked) {
        locker = std::make_unique<db::Connection>();
        locker->Open(db.connectionString());
        locker->execute(QStringLiteral("begin exclusive"));
        // The other program finishes while the error is on the screen.
        svc.messages().onShow = [&locker](const test::Message&) { locker.reset(); };
    }

    w->Command1->click();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    QVERIFY2(svc.messages().last().startsWith(errorStart), qPrintable(svc.messages().last()));
    // The live database is kept as it was and the program goes on with it.
    QCOMPARE(bytesOf(db.path()), liveBefore);
    QCOMPARE(bytesOf(bak), bakBefore);
    QVERIFY(session().mainConnection().isOpen());
    QCOMPARE(farmersSeenByProgram(), farmersBefore);
    // A failed restore must not leave a copy of the live database behind: the list of kept files
    // stands for restores that took place.
    QCOMPARE(keptFiles(bakFolder), QStringList());
    QVERIFY(strayFiles(db.folder()).isEmpty());
    w->close();
}

void TestBackup::reopenFailureReported() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    QPointer<frmBak> w = openBak();
    // The connection string no longer leads to the database.
    session().ConnectionString = db::connectionStringForFile(db.folder() + QStringLiteral("/gone/Data.mdb"));
    // The shared connection is still open on the real file and just the string for opening it
    // again has changed, to a folder that does not exist. The backup therefore succeeds and the
    // reopening after it fails. One error is expected and no success message, though the file was
    // written.
    w->cmdBak->click();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    // Only the prefix is compared, as this test does not settle which error code the reopening
    // gives.
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("错误：")), qPrintable(svc.messages().last()));
    QVERIFY(!session().mainConnection().isOpen());
    // The copy itself was made.
    QCOMPARE(bytesOf(db.folder() + QStringLiteral("/bak/Data.bak")), bytesOf(db.path()));
    QVERIFY(w && ui::isLoaded(w));
    w->close();
}

// The backup holds one department with F1. A farmer and a second department are then added and
// shown, so the reload after the restore has something to take away: 2 farmers must become 1 and
// the second node must vanish.
void TestBackup::mainListReloadedAfterEachCopy() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    const qint64 dept = db.addDepartment(QStringLiteral("一组"));
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    auto* info = new frmInfo;
    info->show();
    test::settle();
    QCOMPARE(info->ListRecordset.RecordCount(), 1);
    QPointer<frmBak> w = openBak();
    w->cmdBak->click();
    QCOMPARE(svc.messages().last(), QStringLiteral("备份成功!"));
    QVERIFY(info->ListRecordset.isOpen());
    QCOMPARE(info->ListRecordset.RecordCount(), 1);

    db.addFarmer(QStringLiteral("F2"), dept, QStringLiteral("李四"));
    db.addDepartment(QStringLiteral("二组"));
    // The rows were added through the test's own connection, which the main window knows nothing
    // of, so the tree and the list are told to read again before the counts are checked.
    info->AddTreeView();
    QCOMPARE(info->ListRecordset.RecordCount(), 2);
    QVERIFY(info->departmentNodeAt(1));
    w->Command1->click();
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    // The tree and its counts are those of the restored file too.
    QCOMPARE(info->departmentNodeAt(0)->text(0), QStringLiteral("一组(1)"));
    QVERIFY(!info->departmentNodeAt(1));
    QCOMPARE(info->panelText(3), QStringLiteral("公司农户数:1个"));
    // The list is read again, for the whole company, from the restored file.
    QVERIFY(info->ListRecordset.isOpen());
    QCOMPARE(info->ListRecordset.RecordCount(), 1);
    // Comparing addresses shows that the list hangs on the session's shared connection itself, the
    // one the restore closed and opened again, and not on a connection of its own to the replaced
    // file.
    QCOMPARE(info->ListRecordset.activeConnection(), &session().mainConnection());

    // The failure path reloads as well, without a success message.
    QVERIFY(QFile::remove(db.folder() + QStringLiteral("/bak/Data.bak")));
    svc.messages().shown.clear();
    // With Data.bak removed the restore fails, but the list may have been closed for the attempt.
    // It must be open again afterwards with the same one row.
    w->Command1->click();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().title, QStringLiteral("运行错误"));
    QVERIFY(info->ListRecordset.isOpen());
    QCOMPARE(info->ListRecordset.RecordCount(), 1);
    w->close();
    session().ConfirmExit = false;
    info->close();
    test::settle();
}

// The backup holds one account and the live table is then emptied, so the recordsets opened here
// have read the state before the restore. One account in the live file at the end shows that the
// restore won and nothing stale was written over it.
void TestBackup::copyClosesSharedRecordsets() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    auto* info = new frmInfo;
    QPointer<frmBak> w = openBak();
    w->cmdBak->click();
    db.exec(QStringLiteral("delete from 系统管理员"));
    // The condition 1 = 1 changes nothing in the rows but makes the text differ from a query of
    // the window's own. By comparing source() with it the test can tell a recordset left over from
    // before the copy from one read anew.
    const QString staleSql = QStringLiteral("select * from 系统管理员 where 1 = 1");
    // A window's own recordset, read before the copy.
    auto* manage = new frmManage;
    manage->show();
    // A reference into the window, not a copy, so the check after the restore looks at the very
    // recordset the window would use. It is valid only as long as manage is, which is why manage
    // is closed after the checks.
    db::Recordset& shared = manage->departments();
    shared.Open(staleSql, session().mainConnection());
    info->ListRecordset.Open(staleSql, session().mainConnection());
    w->Command1->click();
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    // Nothing read before the copy stays open to be written back; the main
    // list is either closed or read again by the main window's own query.
    QVERIFY(!shared.isOpen());
    QVERIFY(!info->ListRecordset.isOpen() || info->ListRecordset.source() != staleSql);
    QCOMPARE(rowsInLiveFile(db, QStringLiteral("系统管理员")), 1);
    manage->close();
    w->close();
    session().ConfirmExit = false;
    info->close();
    test::settle();
}

// Two automatic backups and the fixed one: the list shows them newest
// first; a row chosen with the arrow keys is the one 恢复 restores.
void TestBackup::restoreTheChosenBackupByKeys() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);  // a restore needs an account
    const qint64 d = db.addDepartment(QStringLiteral("一组"));
    const QString autoFolder = backup::autoFolderOf(db.folder());
    addFarmerToLiveFile(db, QStringLiteral("F1"), d, QStringLiteral("甲"));
    // The time is passed in and not taken from the clock, so the file name and the date in the
    // list are known beforehand. The farmers grow by one from step to step: 1 and 2 in the
    // automatic backups, 3 in Data.bak, 4 live. The count after a restore thus says which file was
    // used.
    backup::autoBackup(db.path(), autoFolder, QDateTime(QDate(2026, 3, 1), QTime(9, 0)));
    addFarmerToLiveFile(db, QStringLiteral("F2"), d, QStringLiteral("乙"));
    backup::autoBackup(db.path(), autoFolder, QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    addFarmerToLiveFile(db, QStringLiteral("F3"), d, QStringLiteral("丙"));
    backup::makeBackup(db.path(), db.folder() + QStringLiteral("/bak/Data.bak"));
    addFarmerToLiveFile(db, QStringLiteral("F4"), d, QStringLiteral("丁"));
    // A damaged one is listed as such.
    writeFile(autoFolder + QStringLiteral("/Data.20260303-090000.bak"), "这不是数据库");

    QPointer<frmBak> w = openBak();
    QVERIFY(test::focusOn(w->SSTab1->tabBar()));
    test::press(QStringLiteral("Right"));
    QCOMPARE(w->SSTab1->currentIndex(), 1);
    QCOMPARE(w->lvwBak->topLevelItemCount(), 4);
    // Columns 0, 1, 3 and 4 are joined with bars and column 2 is left out. In the result, piece 0
    // is the kind of backup, piece 1 the date, piece 2 the number of farmers and piece 3 the
    // state.
    auto row = [&](int i) {
        QStringList t;
        for (int c : {0, 1, 3, 4}) t << w->lvwBak->topLevelItem(i)->text(c);
        return t.join(QLatin1Char('|'));
    };
    QCOMPARE(row(0).section(QLatin1Char('|'), 0, 0), QStringLiteral("备份 Data.bak"));
    // The date of Data.bak is not compared, since makeBackup was given no time. Pieces 2 onwards
    // give 3|完好.
    QCOMPARE(row(0).section(QLatin1Char('|'), 2), QStringLiteral("3|完好"));
    // Nothing stands between the last two bars: a file that cannot be read has no farmer count to
    // show, and it is still listed.
    QCOMPARE(row(1), QStringLiteral("自动备份|2026-03-03 09:00:00||损坏"));
    QCOMPARE(row(2), QStringLiteral("自动备份|2026-03-02 09:00:00|2|完好"));
    // The older automatic one is kept compressed, and says so.
    QCOMPARE(row(3), QStringLiteral("自动备份(压缩)|2026-03-01 09:00:00|1|完好"));
    QVERIFY(w->lvwBak->selectedItems().isEmpty());

    // Tab into the list, to the newest, two rows down: the backup of 3 月 2 日.
    test::press(QStringLiteral("Tab"));
    QCOMPARE(test::focused(), w->lvwBak);
    // Home goes to row 0 and two steps down lead to row 2, the backup with 2 farmers. The wrong
    // row would show in the count after the restore: row 0 would give 3 and row 3 would give 1.
    test::press(QStringLiteral("Home,Down,Down"));
    QCOMPARE(w->lvwBak->selectedItems().value(0), w->lvwBak->topLevelItem(2));
    test::press(QStringLiteral("Tab"));
    QCOMPARE(test::focused(), w->Command1);
    test::press(QStringLiteral("Space"));
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    QCOMPARE(rowsInLiveFile(db, QStringLiteral("农户详细资料")), 2);
    // The count before this one came from a new connection to the file, this one from the
    // program's. Both must be 2, or the program would still be reading the replaced file.
    QCOMPARE(farmersSeenByProgram(), 2);

    // The damaged one is refused by the restore's checks; nothing changes.
    w->lvwBak->topLevelItem(1)->setSelected(true);
    QVERIFY(test::focusOn(w->Command1));
    test::press(QStringLiteral("Space"));
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("错误：26\n")), qPrintable(svc.messages().last()));
    QCOMPARE(rowsInLiveFile(db, QStringLiteral("农户详细资料")), 2);

    // The compressed one, the last row: restored as the others are.
    QVERIFY(test::focusOn(w->lvwBak));
    test::press(QStringLiteral("Home,Down,Down,Down"));
    // The full path is kept in the item's UserRole data and does not depend on the shown text. The
    // ending proves that this row really is the compressed file, so the restore that follows has
    // to unpack it.
    QVERIFY(w->lvwBak->selectedItems().value(0)->data(0, Qt::UserRole).toString().endsWith(QStringLiteral(".bak.zst")));
    test::press(QStringLiteral("Tab,Space"));
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    QCOMPARE(rowsInLiveFile(db, QStringLiteral("农户详细资料")), 1);
    QCOMPARE(farmersSeenByProgram(), 1);
    w->close();
}

// A backup chosen in the list is restored only after a question naming its
// date and its farmers; 否 leaves everything as it was. The fixed backup
// (no row chosen) is restored as the button always restored it.
void TestBackup::restoreAsksFirstAndNamesTheBackup() {
    test::Services svc;
    session().CurrentUserIsSuper = true;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
    const qint64 d = db.addDepartment(QStringLiteral("一组"));
    const QString autoFolder = backup::autoFolderOf(db.folder());
    // Three farmers go into the backup and a fourth only into the live file, so the question must
    // say 3. Taking the number from the open database would make it 4 and fail the check.
    for (const QString& n : {QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3")})
        addFarmerToLiveFile(db, n, d, QStringLiteral("甲"));
    backup::autoBackup(db.path(), autoFolder, QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5)));
    addFarmerToLiveFile(db, QStringLiteral("F4"), d, QStringLiteral("丁"));
    const QByteArray live = bytesOf(db.path());

    QPointer<frmBak> w = openBak();
    QTabBar* tabs = w->SSTab1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QCOMPARE(w->lvwBak->topLevelItemCount(), 1);
    QTreeWidget* list = w->lvwBak;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    QCOMPARE(list->selectedItems().size(), 1);
    // The answer is put in the queue before the click, because the question is asked and answered
    // inside the click's handling.
    svc.messages().answers.push_back(ui::Answer::No);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    // Kept as a copy, since the list of shown messages grows with the next clicks and the text is
    // compared again after the second question.
    const test::Message asked = svc.messages().shown.front();
    QCOMPARE(asked.buttons, ui::Buttons::YesNo);
    QCOMPARE(asked.icon, ui::Icon::Question);
    QVERIFY2(asked.text.contains(QStringLiteral("2026-03-01 09:30:05")) && asked.text.contains(QStringLiteral("3 户农户")) &&
                 asked.text.contains(QStringLiteral("自动备份")),
             qPrintable(asked.text));
    QCOMPARE(bytesOf(db.path()), live);  // 否: nothing restored, nothing kept
    QCOMPARE(keptFiles(db.folder() + QStringLiteral("/bak")), QStringList());
    QCOMPARE(farmersSeenByProgram(), 4);

    svc.messages().answers.push_back(ui::Answer::Yes);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    // The question answered 否, the same question answered 是, and the success message make 3.
    QCOMPARE(svc.messages().shown.size(), size_t(3));
    QCOMPARE(svc.messages().shown[1].text, asked.text);
    QCOMPARE(svc.messages().last(), QStringLiteral("恢复成功!"));
    QCOMPARE(farmersSeenByProgram(), 3);

    // No row chosen: bak/Data.bak, without a question.
    backup::makeBackup(db.path(), db.folder() + QStringLiteral("/bak/Data.bak"));
    // Data.bak was made without the window, so the list is read again. That also leaves no row
    // selected, which is the state this last part needs.
    w->loadBackupList();
    QVERIFY(list->selectedItems().isEmpty());
    svc.messages().shown.clear();
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("恢复成功!")});
    w->close();
}

// No row chosen and no bak/Data.bak while automatic backups are listed: the
// window says that no backup is chosen (not a "file not found" error), and
// nothing changes.
void TestBackup::restoreWithNothingChosen() {
    test::Services svc;
    session().CurrentUserIsSuper = true;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
    addFarmerToLiveFile(db, QStringLiteral("F1"), db.addDepartment(QStringLiteral("一组")), QStringLiteral("甲"));
    backup::autoBackup(db.path(), backup::autoFolderOf(db.folder()), QDateTime(QDate(2026, 3, 1), QTime(9, 0)));
    const QByteArray live = bytesOf(db.path());
    QPointer<frmBak> w = openBak();
    QVERIFY(test::focusOn(w->SSTab1->tabBar()));
    test::press(QStringLiteral("Right"));
    QCOMPARE(w->lvwBak->topLevelItemCount(), 1);
    QVERIFY(w->lvwBak->selectedItems().isEmpty());
    QVERIFY(test::focusOn(w->Command1));
    test::press(QStringLiteral("Space"));
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    // The title is the program's own and not 运行错误, so this is a notice about a missing choice and
    // not a runtime error. The restore has to notice the case before it tries to open Data.bak.
    QCOMPARE(svc.messages().shown.front().title, ui::appTitle());
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("没有选择备份")), qPrintable(svc.messages().last()));
    QCOMPARE(bytesOf(db.path()), live);
    QCOMPARE(keptFiles(db.folder() + QStringLiteral("/bak")), QStringList());
    QVERIFY(session().mainConnection().isOpen());
    w->close();
}

// A restore puts the accounts back with every other table: on a file
// archive too, a normal user is refused before anything is read or written.
void TestBackup::normalUserMayNotRestore() {
    test::Services svc;
    session().CurrentUserIsSuper = false;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
    db.addUser(QStringLiteral("wang"), QStringLiteral("pw"), false);
    addFarmerToLiveFile(db, QStringLiteral("F1"), db.addDepartment(QStringLiteral("一组")), QStringLiteral("甲"));
    backup::makeBackup(db.path(), db.folder() + QStringLiteral("/bak/Data.bak"));
    // This farmer is added after the backup, so a restore that went through in spite of the
    // refusal would change the live file and fail the byte comparison.
    addFarmerToLiveFile(db, QStringLiteral("F2"), 1, QStringLiteral("乙"));
    const QByteArray live = bytesOf(db.path());
    QPointer<frmBak> w = openBak();
    QTabBar* tabs = w->SSTab1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    // The whole list is compared, so the refusal must be the single message, without a question or
    // an error beside it.
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("权限不足")});
    QCOMPARE(bytesOf(db.path()), live);
    QCOMPARE(keptFiles(db.folder() + QStringLiteral("/bak")), QStringList());
    QVERIFY(w->Command1->toolTip().contains(QStringLiteral("只有超级用户可以恢复")));
    // The backup itself is anyone's.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    // The same user without super rights presses the backup button in the same window; the refusal
    // above belongs to the restore and must not spread to it.
    QTest::mouseClick(w->cmdBak, Qt::LeftButton);
    QCOMPARE(svc.messages().last(), QStringLiteral("备份成功!"));
    w->close();
}

void TestBackup::saveTheChosenBackupToAFolder() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    const QString photo = db.folder() + QStringLiteral("/照片/F1.jpg");
    QVERIFY(QDir().mkpath(db.folder() + QStringLiteral("/照片")));
    writeFile(photo, "JFIF F1");
    // The farmer's row holds the full path of the photo, and that is how the backup finds the
    // picture. The file has to exist before the backup is made, or there would be nothing to save
    // along with it.
    db.addFarmer(QStringLiteral("F1"), db.addDepartment(QStringLiteral("一组")), QStringLiteral("甲"),
                 {{QStringLiteral("照片路径"), photo}});
    backup::autoBackup(db.path(), backup::autoFolderOf(db.folder()), QDateTime(QDate(2026, 3, 1), QTime(9, 0)));
    QTemporaryDir usb;
    // One folder is queued for two presses: the first takes it, and the second finds no answer
    // left and counts as a cancelled dialog.
    svc.files().answers.push_back(usb.path());

    QPointer<frmBak> w = openBak();
    w->SSTab1->setCurrentIndex(1);
    QVERIFY(test::focusOn(w->lvwBak));
    test::press(QStringLiteral("Home"));
    QVERIFY(test::focusOn(w->cmdSaveAs));
    test::press(QStringLiteral("Space"));
    QCOMPARE(int(svc.files().calls.size()), 1);
    QCOMPARE(svc.files().calls[0].title, QStringLiteral("另存备份到"));
    // The name carries the time given to autoBackup: 1 March 2026, 9:00:00 becomes
    // 20260301-090000. Saving elsewhere must not rename the file.
    const QString saved = usb.path() + QStringLiteral("/Data.20260301-090000.bak");
    QCOMPARE(svc.messages().last(), QStringLiteral("备份已另存为:\n") + QDir::toNativeSeparators(saved));
    QCOMPARE(bytesOf(saved), bytesOf(backup::autoFolderOf(db.folder()) + QStringLiteral("/Data.20260301-090000.bak")));
    // The photo's folder and stored name are worked out by the backup code's own functions, here
    // from the path of the saved file: the picture must have moved along and be found from the new
    // place.
    QCOMPARE(bytesOf(backup::photoFolderOf(saved) + QLatin1Char('/') + backup::storedPhotoName(photo)), QByteArray("JFIF F1"));

    // Cancelled: nothing asked further, nothing written.
    QVERIFY(test::focusOn(w->cmdSaveAs));
    test::press(QStringLiteral("Space"));
    QCOMPARE(int(svc.files().calls.size()), 2);
    // The dialog was opened a second time, but the messages stay at 1: the one from the first,
    // completed save.
    QCOMPARE(int(svc.messages().shown.size()), 1);
    w->close();
}

void TestBackup::autoBackupSettingByKeys() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    QPointer<frmBak> w = openBak();
    QVERIFY(w->chkAuto->isChecked());
    QVERIFY(w->chkAuto->isEnabled());
    QVERIFY(!w->lblAutoNote->isVisible());
    QVERIFY(backup::autoBackupEnabled());
    QVERIFY(test::focusOn(w->cmdBak));
    // The shortcut is pressed with the focus on another control, so the test also covers that
    // Alt+A reaches the check box from elsewhere in the window.
    test::press(QStringLiteral("Alt+A"));
    QVERIFY(!w->chkAuto->isChecked());
    QVERIFY(!backup::autoBackupEnabled());
    w->close();
    test::settle();
    // A new window is opened and must show the box unticked, so the setting is stored outside the
    // window. Ticking it again afterwards also leaves the setting as the test found it.
    w = openBak();
    QVERIFY(!w->chkAuto->isChecked());
    QVERIFY(test::focusOn(w->chkAuto));
    test::press(QStringLiteral("Space"));
    QVERIFY(backup::autoBackupEnabled());
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

// The tab says what bak\auto takes, takes a cap typed in MB, and sets the
// second folder through the folder dialog; a folder that has gone is said so.
void TestBackup::seriesCapAndSecondFolderByKeys() {
    test::Services svc;
    session().CurrentUserIsSuper = true;
    test::TempDb db;
    const QString autoFolder = backup::autoFolderOf(db.folder());
    addFarmerToLiveFile(db, QStringLiteral("F1"), db.addDepartment(QStringLiteral("一组")), QStringLiteral("甲"));
    backup::autoBackup(db.path(), autoFolder, QDateTime(QDate(2026, 3, 1), QTime(9, 0)));
    addFarmerToLiveFile(db, QStringLiteral("F2"), 1, QStringLiteral("乙"));
    backup::autoBackup(db.path(), autoFolder, QDateTime(QDate(2026, 3, 1), QTime(10, 0)));
    const qint64 taken = backup::seriesSize(autoFolder);
    QVERIFY(taken > 0);

    QPointer<frmBak> w = openBak();
    // The expected size is written the way the label has to write it: system locale, one decimal,
    // and units in steps of 1024 under their traditional names. Measuring before the window opens
    // is enough, as nothing is added to the folder in between.
    const QString shownSize = QLocale::system().formattedDataSize(taken, 1, QLocale::DataSizeTraditionalFormat);
    QVERIFY2(w->lblSeries->text().startsWith(shownSize), qPrintable(w->lblSeries->text()));
    QVERIFY(w->lblSeries->text().contains(QStringLiteral("默认")));
    QCOMPARE(w->spnCap->text(), QStringLiteral("默认"));
    QVERIFY2(w->lblMirror->text().contains(QStringLiteral("只写在 bak\\auto 中")), qPrintable(w->lblMirror->text()));
    QVERIFY(!w->cmdMirrorOff->isEnabled());

    // The cap, typed: 250 MB.
    QVERIFY(test::focusOn(w->cmdBak));
    test::press(QStringLiteral("Alt+L"));
    QCOMPARE(test::focused(), static_cast<QWidget*>(w->spnCap));
    // The old text is selected first so that the digits replace it and are not added to it. The
    // Tab that follows leaves the box, and the value is expected to be stored by then.
    test::press(QStringLiteral("Ctrl+A"));
    QTest::keyClicks(test::focused(), QStringLiteral("250"));
    test::press(QStringLiteral("Tab"));
    // The setting is kept in bytes while the box takes MB: 250 shifted left by 20 is 262,144,000.
    // The qint64 keeps larger caps from overflowing an int.
    QCOMPARE(backup::autoBackupCapSetting(), qint64(250) << 20);
    QVERIFY2(w->lblSeries->text().contains(QStringLiteral("250.0 MB")) && !w->lblSeries->text().contains(QStringLiteral("默认")),
             qPrintable(w->lblSeries->text()));

    // bak\auto itself is refused; a USB stick is taken.
    QTemporaryDir usb;
    // The two answers are used up in order, one for each opening of the dialog: bak\auto first,
    // which must be refused without changing the setting, then the folder that is accepted.
    svc.files().answers.push_back(autoFolder);
    svc.files().answers.push_back(usb.path());
    test::press(QStringLiteral("Alt+F"));
    QVERIFY2(svc.messages().last().contains(QStringLiteral("不能是 bak 或 bak\\auto 本身")), qPrintable(svc.messages().last()));
    QVERIFY(backup::autoBackupMirror().isEmpty());
    QVERIFY(test::focusOn(w->cmdBak));
    test::press(QStringLiteral("Alt+F"));
    QCOMPARE(svc.files().calls.back().title, QStringLiteral("第二备份文件夹"));
    QCOMPARE(backup::autoBackupMirror(), QDir::cleanPath(usb.path()));
    QCOMPARE(w->txtMirror->text(), QDir::toNativeSeparators(usb.path()));
    QVERIFY2(w->lblMirror->text().contains(QStringLiteral("文件夹可用")), qPrintable(w->lblMirror->text()));
    w->close();
    test::settle();

    // The next automatic backup goes there too; once the stick is gone the tab says so.
    addFarmerToLiveFile(db, QStringLiteral("F3"), 1, QStringLiteral("丙"));
    // An empty string means that there is no error to report. The file's presence in the second
    // folder is checked on its own, since the return value does not tell whether that copy was
    // made.
    QCOMPARE(backup::automaticBackupOf(db.folder(), QDateTime(QDate(2026, 3, 1), QTime(11, 0))), QString());
    QVERIFY(QFileInfo::exists(usb.path() + QStringLiteral("/Data.20260301-110000.bak")));
    QVERIFY(usb.remove());
    addFarmerToLiveFile(db, QStringLiteral("F4"), 1, QStringLiteral("丁"));
    // The result is empty even though the second folder has gone: the backup in bak\auto counts,
    // and the failed second copy is reported in the window, which is opened again to read it.
    QCOMPARE(backup::automaticBackupOf(db.folder(), QDateTime(QDate(2026, 3, 1), QTime(12, 0))), QString());
    w = openBak();
    QVERIFY2(w->lblMirror->text().contains(QStringLiteral("第二备份文件夹不在")), qPrintable(w->lblMirror->text()));
    QVERIFY2(w->lblMirror->text().contains(QStringLiteral("上次没有复制成功")), qPrintable(w->lblMirror->text()));
    QVERIFY(test::focusOn(w->cmdBak));
    test::press(QStringLiteral("Alt+N"));
    QVERIFY(backup::autoBackupMirror().isEmpty());
    QVERIFY(w->txtMirror->text().isEmpty());
    QVERIFY(!w->lblMirror->text().contains(QStringLiteral("上次没有复制成功")));
    // Settings outlive the window, so the cap goes back to 0, the value shown as 默认, and the 250
    // MB do not carry over. The second folder has just been cleared with Alt+N.
    backup::setAutoBackupCapSetting(0);
    w->close();
}

void TestBackup::backupReportsMissingPhotos() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    const QString gone = db.folder() + QStringLiteral("/照片/没有.jpg");
    db.addFarmer(QStringLiteral("F1"), db.addDepartment(QStringLiteral("一组")), QStringLiteral("甲"),
                 {{QStringLiteral("照片路径"), gone}});
    QPointer<frmBak> w = openBak();
    QVERIFY(test::focusOn(w->cmdBak));
    test::press(QStringLiteral("Space"));
    // A missing photo does not make the backup fail: the success text stays, followed by the
    // number of files not found and their paths. The picture was never created, so the count is
    // exactly 1.
    QCOMPARE(svc.messages().last(), QStringLiteral("备份成功!\n\n有 1 个照片文件找不到,没有备份:\n") + QDir::toNativeSeparators(gone));
    QVERIFY(QFile::exists(db.folder() + QStringLiteral("/bak/Data.bak")));
    w->close();
}

void TestBackup::screenshots() {
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    const qint64 d = db.addDepartment(QStringLiteral("一组"));
    addFarmerToLiveFile(db, QStringLiteral("F1"), d, QStringLiteral("甲"));
    backup::autoBackup(db.path(), backup::autoFolderOf(db.folder()), QDateTime(QDate(2026, 3, 1), QTime(9, 0)));
    backup::makeBackup(db.path(), db.folder() + QStringLiteral("/bak/Data.bak"));
    QPointer<frmBak> w = openBak();
    QCOMPARE(w->windowTitle(), QStringLiteral("备份与恢复"));
    // The window must open at its smallest allowed size, so the first two pictures show the
    // tightest layout and any cut-off text with it.
    QCOMPARE(w->size(), w->minimumSize());
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmBak_backup"));
    w->SSTab1->setCurrentIndex(1);
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmBak_restore"));
    w->resize(1000, 700);
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmBak_restore_large"));
    // The backup tab with a second folder that is not there.
    w->SSTab1->setCurrentIndex(0);
    backup::setAutoBackupMirror(db.folder() + QStringLiteral("/U盘/备份"));
    // The second folder was set behind the window's back, so the window has to be told to show it.
    // The path does not exist, which brings up the longer warning text for the picture.
    w->showSeries();
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmBak_backup_large"));
    w->resize(w->minimumSize());
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmBak_backup_small_mirror"));
    // Cleared again because the setting is stored outside the window and would otherwise stay
    // behind.
    backup::setAutoBackupMirror({});
    QTest::keyClick(w, Qt::Key_Escape);
    test::settle();
    // Escape may delete the window or merely close it. The null test comes first so that isLoaded
    // is not asked about a deleted window.
    QVERIFY(w.isNull() || !ui::isLoaded(w));
}

void TestBackup::serverArchiveBackedUpAndRestored_data() {
    QTest::addColumn<bool>("super");
    QTest::addColumn<QString>("answer");
    QTest::newRow("super user: restored") << true << QStringLiteral("恢复成功!");
    QTest::newRow("normal user: refused") << false << QStringLiteral("权限不足");
}

// An archive on a server (Data.conn beside the program): 备份 writes a file
// archive holding what the server holds; 恢复 puts it back for every branch,
// for a super user only, and the main window shows the restored farmers; no
// automatic backup is made of it.
void TestBackup::serverArchiveBackedUpAndRestored() {
    QFETCH(bool, super);
    QFETCH(QString, answer);
    QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db(QStringLiteral("postgresql"));
    // The file is written before any window is opened, as it is what marks this folder's archive
    // as being on a server.
    writeFile(db.folder() + QStringLiteral("/Data.conn"), db.serverConninfo().toUtf8() + "\n");
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
    const qint64 d = db.addDepartment(QStringLiteral("一组"));
    db.addFarmer(QStringLiteral("F1"), d, QStringLiteral("甲"));
    db.addFarmer(QStringLiteral("F2"), d, QStringLiteral("乙"));
    // The tables are put into checksum lines because a server has no file whose bytes could be
    // compared. The same lines can be worked out from a file archive, so server and backup can be
    // held side by side.
    const QStringList onServer = schema::tableChecksums(db.check());
    // The data was set up with super rights; from here on the rights are those of the row under
    // test, before the windows are opened.
    session().CurrentUserIsSuper = super;
    auto* info = new frmInfo;
    info->show();
    test::settle();

    QPointer<frmBak> w = openBak();
    // No automatic backups of a server at exit: the box says so, off.
    QVERIFY(!w->chkAuto->isChecked());
    QVERIFY(!w->chkAuto->isEnabled());
    QVERIFY(w->lblAutoNote->isVisible());
    QVERIFY2(w->lblAutoNote->text().contains(QStringLiteral("quellmark-db backup")), qPrintable(w->lblAutoNote->text()));
    test::screenshot(w, QStringLiteral("frmBak_server_backup"));
    QVERIFY(test::focusOn(w->cmdBak));
    test::press(QStringLiteral("Space"));
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("备份成功!")});
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    // bak/ holds the backup and nothing else: no folder made beside it.
    QCOMPARE(QDir(db.folder() + QStringLiteral("/bak")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Data.bak")});
    {
        db::Connection file;
        file.Open(db::connectionStringForFile(bak));
        QCOMPARE(schema::tableChecksums(file), onServer);
    }
    // The program must not create a local database beside Data.conn while it works on the server.
    QVERIFY(!QFileInfo::exists(db.folder() + QStringLiteral("/Data.mdb")));

    db.addFarmer(QStringLiteral("F3"), d, QStringLiteral("丙"));
    info->AddTreeView();
    QCOMPARE(info->ListRecordset.RecordCount(), 3);
    const QStringList changed = schema::tableChecksums(db.check());
    // Each message is also drawn in a real box for a picture. show() does not wait for a click, so
    // the test runs on. The length of the text goes into the file name, which keeps the two
    // answers apart: 恢复成功! gives 5 and 权限不足 gives 4.
    svc.messages().onShow = [](const test::Message& m) {
        QMessageBox box(QMessageBox::NoIcon, m.title, m.text, QMessageBox::Ok);
        box.show();
        test::settle(50);
        test::screenshot(&box, QStringLiteral("frmBak_server_message_%1").arg(m.text.size()));
    };
    QVERIFY(test::focusOn(w->SSTab1->tabBar()));
    test::press(QStringLiteral("Right"));
    QCOMPARE(w->SSTab1->currentIndex(), 1);
    QVERIFY(test::focusOn(w->Command1));
    test::press(QStringLiteral("Space"));
    QCOMPARE(svc.messages().last(), answer);
    QCOMPARE(svc.messages().shown.back().title, ui::appTitle());
    QVERIFY(svc.messages().shown.back().buttons == ui::Buttons::OK);
    // The backup's message and the answer to the restore make 2; a question before the restore
    // would make 3. Both rows of the test must end with the same number.
    QCOMPARE(svc.messages().shown.size(), size_t(2));  // no question before
    const QStringList kept = keptFiles(db.folder() + QStringLiteral("/bak"));
    if (super) {
        // Everything but the history must be back as it was when the backup was made, so F3 has to
        // be gone from the server too.
        QCOMPARE(notHistory(schema::tableChecksums(db.check())), notHistory(onServer));
        // The list and the tree are read again from the restored archive.
        QVERIFY(session().mainConnection().isOpen());
        QCOMPARE(info->ListRecordset.RecordCount(), 2);
        QCOMPARE(info->departmentNodeAt(0)->text(0), QStringLiteral("一组(2)"));
        // The server as it was before is kept, named under the button.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(w->Label3->text(), QStringLiteral("恢复前的数据库已保存为:\n") +
                                        QDir::toNativeSeparators(QStringLiteral("bak/") + QFileInfo(kept.front()).fileName()));
        db::Connection before;
        before.Open(db::connectionStringForFile(kept.front()));
        // The kept copy is a file archive even though the live one is on the server. It was taken
        // before the restore wrote its entry, so here the history is compared as well.
        QCOMPARE(schema::tableChecksums(before), changed);
        test::settle(50);
        test::screenshot(w, QStringLiteral("frmBak_server_restored"));
    } else {
        // For the refused user the server must still hold F3 and an unchanged history: the
        // checksums are compared in full, so even a logged attempt would be noticed.
        QCOMPARE(schema::tableChecksums(db.check()), changed);
        QCOMPARE(kept, QStringList());
        QCOMPARE(info->ListRecordset.RecordCount(), 3);
        QCOMPARE(w->Label3->text(), QString());
    }

    QCOMPARE(backup::automaticBackupOf(db.folder(), QDateTime::currentDateTime()), QString());
    // Either state will do, no folder or an empty one. The empty string one line above could also
    // mean a backup made without errors, so the folder has to be looked at as well.
    QVERIFY(!QFileInfo::exists(backup::autoFolderOf(db.folder())) || QDir(backup::autoFolderOf(db.folder())).isEmpty());
    w->close();
    session().ConfirmExit = false;
    info->close();
    test::settle();
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included here, after the class, for the program to link.
QUELLMARK_TEST_MAIN(TestBackup)
#include "test_backup.moc"
