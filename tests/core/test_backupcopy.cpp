// The backup copy and the restore's checks without any window: this test
// links only quellmark_core. Real database files in a temporary folder.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

#include "core/backup/BackupCopy.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/filesync.h"
#include "core/schema/DatabaseCreator.h"

namespace {

// Exercises backup, restore, file modes and folder syncing by comparing bytes, permissions and
// folder listings before and after each call. Most tests build a Folder, whose constructor creates
// a real archive, then change it with addFarmer and count its rows with farmers, each through a
// connection local to the call. Refusals are expected as db::DbError with a given number, followed
// by checks that nothing else moved. bytesOf returns an empty array for a file it cannot open, so
// a missing file and an empty one look the same to it.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failing check in here records the failure but returns only from this helper; the calling test
// runs on. The bytes are surely on disk only after the return, when the QFile closes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Opens the file as a database, so it also shows that a restored file is a readable archive.
// next() must come before value(), as it steps to the single count row.
int farmers(const QString& path) {
    db::Connection c;
    c.Open(db::connectionStringForFile(path));
    db::Statement st(c, QStringLiteral("select count(*) from 农户详细资料"));
    st.next();
    return st.value(0).toInt();
}

// Can be called repeatedly on one file, as long as each number is new.
void addFarmer(const QString& path, const QString& number) {
    db::Connection c;
    c.Open(db::connectionStringForFile(path));
    // A farmer row needs a department id. One is inserted only while the table is empty, so a
    // second call reuses the first department through min(id).
    c.execute(
        QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) select '一组', '', 1 where not exists (select 1 from 隶属部门)"));
    c.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values (?, (select min(id) from 隶属部门), '张三')"),
              {number});
}

// The mask drops the file type bits: 0100640 becomes 0640. A failed stat gives 0, which none of
// the expected modes equals.
mode_t modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A program folder: Data.mdb (an archive with an account) and bak/.
class Folder {
public:
    // bak/ is created here because the tests write straight into it.
    Folder() {
        QDir(m_dir.path()).mkdir(QStringLiteral("bak"));
        schema::CreateOptions o;
        o.adminName = QStringLiteral("admin");
        o.adminPassword = QStringLiteral("a");
        schema::createDatabase(live(), o);
    }
    QString live() const { return m_dir.path() + QStringLiteral("/Data.mdb"); }
    QString bak() const { return m_dir.path() + QStringLiteral("/bak"); }
    QString backup() const { return bak() + QStringLiteral("/Data.bak"); }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // Hidden and System entries are included so that leftover temporary files and dangling links
    // show up too. Sorting by name lets lists be compared directly.
    QStringList inBak() const { return QDir(bak()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }
    QStringList inFolder() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

private:
    // Deletes the folder with everything in it when the Folder goes out of scope, so the paths
    // handed out are good only during the test.
    QTemporaryDir m_dir;
};

}  // namespace

class TestBackupCopy : public QObject {
    Q_OBJECT
private slots:
    void backupAndRestoreKeepTheReplacedFile();
    void restoreRefusesWhatIsNotAnArchive_data();
    void restoreRefusesWhatIsNotAnArchive();
    void keptFileNames_data();
    void keptFileNames();
    void copyModes_data();
    void copyModes();
    void linkedTargetIsRefused();
    void folderSync_data();
    void folderSync();
};

// The backup holds F1 and the live file F1 and F2, so a restore must bring the count back to one
// while the kept file still has both.
void TestBackupCopy::backupAndRestoreKeepTheReplacedFile() {
    Folder f;
    addFarmer(f.live(), QStringLiteral("F1"));
    backup::backupDatabase(f.live(), f.backup());
    QCOMPARE(bytesOf(f.backup()), bytesOf(f.live()));  // a byte copy
    addFarmer(f.live(), QStringLiteral("F2"));
    // Read before the restore, since the live file is replaced by it.
    const QByteArray before = bytesOf(f.live());

    const QString kept = backup::restoreDatabase(f.backup(), f.live(), f.bak());
    QCOMPARE(farmers(f.live()), 1);   // what came after the backup is gone from the live file ...
    QCOMPARE(bytesOf(kept), before);  // ... and kept, byte for byte
    QCOMPARE(QFileInfo(kept).absolutePath(), QFileInfo(f.bak()).absoluteFilePath());
    QVERIFY2(QFileInfo(kept).fileName().startsWith(QStringLiteral("Data.before-restore-")), qPrintable(kept));
    // The whole listing is compared, so a temporary file left in bak/ would fail here. Data.bak
    // sorts before Data.before-restore-.
    QCOMPARE(f.inBak(), (QStringList{QStringLiteral("Data.bak"), QFileInfo(kept).fileName()}));

    // A second restore keeps a file of its own; the first stays.
    const QString again = backup::restoreDatabase(f.backup(), f.live(), f.bak());
    // Both restores may fall within the same second and so get the same time stamp; the second
    // must then pick another name and not overwrite the first.
    QVERIFY(again != kept);
    QCOMPARE(bytesOf(kept), before);
    QCOMPARE(f.inBak().size(), 3);
}

// Each kind selects how the backup file is made, and number is what the thrown DbError must carry.
void TestBackupCopy::restoreRefusesWhatIsNotAnArchive_data() {
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("number");
    QTest::newRow("no backup file") << QByteArray("missing") << int(backup::ErrFileNotFound);
    QTest::newRow("text") << QByteArray("text") << 26;
    QTest::newRow("empty") << QByteArray("empty") << 26;
    QTest::newRow("truncated") << QByteArray("truncated") << 11;
    QTest::newRow("database of another program") << QByteArray("foreign") << int(backup::ErrNotProgramDatabase);
}

// Whatever the backup is, a refused restore changes nothing: the live file
// stays byte for byte, nothing is kept and no temporary file is left.
void TestBackupCopy::restoreRefusesWhatIsNotAnArchive() {
    QFETCH(QByteArray, kind);
    QFETCH(int, number);
    Folder f;
    addFarmer(f.live(), QStringLiteral("F1"));
    if (kind == "text") writeFile(f.backup(), "这不是数据库\n");
    if (kind == "empty") writeFile(f.backup(), {});
    // The first 4196 bytes are kept, so the SQLite header survives and the file breaks off later.
    // That is why this case expects another number than plain text does.
    if (kind == "truncated") writeFile(f.backup(), bytesOf(f.live()).left(4096 + 100));
    if (kind == "foreign") {
        // Another program's SQLite file: a valid database with tables of its own.
        QVERIFY(QFile::copy(f.live(), f.backup()));
        // This connection is closed at the end of the block, before the restore opens the file.
        db::Connection other;
        other.Open(db::connectionStringForFile(f.backup()));
        // The copy still has all the program's own tables; one table more is enough for the
        // restore to refuse it.
        other.execute(QStringLiteral("create table 其他 (x)"));
    }
    // The snapshots come after the backup file is written, so that it belongs to the state that
    // must not change.
    const QByteArray before = bytesOf(f.live());
    const QStringList bakBefore = f.inBak();
    const QStringList folderBefore = f.inFolder();
    try {
        backup::restoreDatabase(f.backup(), f.live(), f.bak());
        QFAIL("the restore went through");
    } catch (const db::DbError& e) {
        // Tells the causes apart: a restore refused for the wrong reason fails here.
        QCOMPARE(e.number(), number);
    }
    QCOMPARE(bytesOf(f.live()), before);
    QCOMPARE(f.inBak(), bakBefore);
    QCOMPARE(f.inFolder(), folderBefore);  // the staged copy beside the live file is gone
    QCOMPARE(farmers(f.live()), 1);
}

void TestBackupCopy::keptFileNames_data() {
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    // The stamp is the date and time handed in by keptFileNames: 2026-12-23 18:15:02 becomes
    // 20261223-181502.
    const QString base = QStringLiteral("Data.before-restore-20261223-181502");
    QTest::newRow("free") << QStringList{} << base + QStringLiteral(".mdb");
    // The first name has no suffix, and counting starts at -2; with that taken as well, the next
    // is -3.
    QTest::newRow("taken") << QStringList{base + QStringLiteral(".mdb")} << base + QStringLiteral("-2.mdb");
    QTest::newRow("taken twice") << QStringList{base + QStringLiteral(".mdb"), base + QStringLiteral("-2.mdb")}
                                 << base + QStringLiteral("-3.mdb");
    // An existence test that follows links would call this name free, because the link's target is
    // missing.
    QTest::newRow("a dangling link counts as taken")
        << QStringList{QStringLiteral("link:") + base + QStringLiteral(".mdb")} << base + QStringLiteral("-2.mdb");
}

void TestBackupCopy::keptFileNames() {
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (const QString& t : taken) {
        // mid(5) cuts off the "link:" marker, which is five characters long; the rest is the
        // link's name.
        if (t.startsWith(QStringLiteral("link:")))
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/nowhere"), dir.path() + QLatin1Char('/') + t.mid(5)));
        else writeFile(dir.path() + QLatin1Char('/') + t, "x");
    }
    const QDateTime when(QDate(2026, 12, 23), QTime(18, 15, 2));
    QCOMPARE(backup::keptFileName(dir.path(), when), dir.path() + QLatin1Char('/') + expected);
}

// The expected mode keeps the bits that source and replaced file share, then adds read and write
// for the owner. 0644 with 0600 gives 0600; 0444 with no target gives 0444 | 0600 = 0644.
void TestBackupCopy::copyModes_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target");  // -1: no target yet
    QTest::addColumn<int>("expected");
    QTest::newRow("new file: the source's") << 0640 << -1 << 0640;
    QTest::newRow("never wider than the replaced file") << 0644 << 0600 << 0600;
    QTest::newRow("not widened to the replaced file") << 0600 << 0644 << 0600;
    QTest::newRow("the owner can always read and write") << 0444 << -1 << 0644;
}

void TestBackupCopy::copyModes() {
    QFETCH(int, source);
    QFETCH(int, target);
    QFETCH(int, expected);
    Folder f;
    QVERIFY(QFile::copy(f.live(), f.path(QStringLiteral("source.mdb"))));
    // Set explicitly, because the mode of a newly created file also depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(f.path(QStringLiteral("source.mdb"))).constData(), mode_t(source)), 0);
    if (target >= 0) {
        // The older content differs from the archive, so the byte comparison below proves that the
        // target was really replaced.
        writeFile(f.backup(), "older");
        QCOMPARE(::chmod(QFile::encodeName(f.backup()).constData(), mode_t(target)), 0);
    }
    backup::safeCopy(f.path(QStringLiteral("source.mdb")), f.backup(), true, true);
    QCOMPARE(int(modeOf(f.backup())), expected);
    // The source was copied from the live file, which therefore serves as the reference.
    QCOMPARE(bytesOf(f.backup()), bytesOf(f.live()));
    QCOMPARE(f.inBak(), QStringList{QStringLiteral("Data.bak")});
}

// A backup path that is a symbolic link is never written through, whether
// it leads to a file or to nowhere: the message names the link, and
// neither the link nor what it leads to changes.
void TestBackupCopy::linkedTargetIsRefused() {
    Folder f;
    // Lies outside bak/, so the listing of bak/ shows the link alone.
    const QString real = f.path(QStringLiteral("elsewhere.bak"));
    writeFile(real, "older");
    QVERIFY(QFile::link(real, f.backup()));
    // The order is fixed: the first pass needs the target, the second removes it. Both use the
    // same link, so the second also depends on the first having left it in place.
    for (bool dangling : {false, true}) {
        if (dangling) QVERIFY(QFile::remove(real));
        try {
            backup::backupDatabase(f.live(), f.backup());
            QFAIL("a backup was written through a link");
        } catch (const db::DbError& e) {
            QCOMPARE(e.number(), int(backup::ErrPathFileAccess));
            // The message must give the link's own path, not the path it leads to, and say that it
            // is a symbolic link (符号链接).
            QVERIFY2(e.description().contains(f.backup()) && e.description().contains(QStringLiteral("符号链接")),
                     qPrintable(e.description()));
        }
        // The copy itself, whoever calls it.
        QVERIFY_THROWS_EXCEPTION(db::DbError, backup::safeCopy(f.live(), f.backup(), false, false));
        QVERIFY(QFileInfo(f.backup()).isSymLink());
        // In the second pass this shows that no file was created at the place where the dangling
        // link leads.
        QCOMPARE(QFileInfo::exists(real), !dangling);
        if (!dangling) QCOMPARE(bytesOf(real), QByteArray("older"));
        // A dangling link is listed only because inBak() asks for System entries.
        QCOMPARE(f.inBak(), QStringList{QStringLiteral("Data.bak")});
    }
}

// The one folder sync says when a folder could not be synced, and the
// backups' use of it turns that into an error naming the folder.
void TestBackupCopy::folderSync_data() {
    QTest::addColumn<QString>("name");  // made in the test folder: "dir/" a folder, "file" a file, "" nothing
    QTest::addColumn<bool>("synced");
    QTest::newRow("a folder") << QStringLiteral("bak/") << true;
    QTest::newRow("missing") << QStringLiteral("gone") << false;
    // This path exists, so a mere existence check would not be enough to refuse it.
    QTest::newRow("a file, not a folder") << QStringLiteral("Data.mdb") << false;
    QTest::newRow("below a file") << QStringLiteral("Data.mdb/inner") << false;
}

// Tests two layers on the same path: filesync::syncFolder answers with a bool and a reason, and
// backup::syncFolder throws.
void TestBackupCopy::folderSync() {
    QFETCH(QString, name);
    QFETCH(bool, synced);
    Folder f;
    QVERIFY(QDir().mkpath(f.bak()));
    const QString folder = f.path(name);
    QString reason;
    QCOMPARE(filesync::syncFolder(folder, &reason), synced);
    // The reason is filled exactly when the sync fails; an empty one means success.
    QCOMPARE(reason.isEmpty(), synced);
    try {
        backup::syncFolder(folder);
        // Reached only when nothing was thrown, so the folder must be one that can be synced. The
        // handler below checks the opposite case.
        QVERIFY2(synced, "a folder that could not be synced was not reported");
    } catch (const db::DbError& e) {
        QVERIFY2(!synced, qPrintable(e.description()));
        QCOMPARE(e.number(), int(backup::ErrPathFileAccess));
        // The error must carry the lower layer's reason along with the folder, so the cause is not
        // lost on the way up.
        QVERIFY2(e.description().contains(QDir::toNativeSeparators(folder)) && e.description().contains(reason),
                 qPrintable(e.description()));
    }
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestBackupCopy)
#include "test_backupcopy.moc"
