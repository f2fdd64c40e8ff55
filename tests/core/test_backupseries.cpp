// The series of automatic backups, the pictures kept beside a backup and the
// restore of each kind of backup, without any window: this test links only
// quellmark_core. Real database files and picture files in a temporary folder.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <sodium.h>
#include <unistd.h>

#include "core/backup/BackupCopy.h"
#include "core/backup/BackupSeries.h"
#include "core/backup/Compressed.h"
#include "core/backup/Photos.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/DatabaseCreator.h"
#include "core/setup/FirstRun.h"

namespace {

// A file that can't be opened gives an empty array, the same as an empty file, so a comparison
// with non-empty bytes also proves that the file is there.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the missing parent folders first, because QFile creates a file but not its folder. A
// failed write returns -1, which differs from the size, so the result is true only when all bytes
// were taken.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Local time with the seconds at zero, so "2026-04-01 09:00" turns up in a backup name as
// 20260401-090000.
QDateTime at(const QString& text) { return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm")); }

// Every day from `from` to `to` at the given times.
QList<QDateTime> everyDay(const QString& from, const QString& to, const QStringList& times) {
    QList<QDateTime> out;
    // Both end days are included. Within a day the times keep the order given, so ascending times
    // give an ascending list, which the rotation test needs to replay backups in order.
    for (QDate d = QDate::fromString(from, Qt::ISODate); d <= QDate::fromString(to, Qt::ISODate); d = d.addDays(1))
        for (const QString& t : times) out << QDateTime(d, QTime::fromString(t, QStringLiteral("HH:mm")));
    return out;
}

QStringList names(const QList<QDateTime>& times) {
    QStringList out;
    for (const QDateTime& t : times) out << backup::autoBackupName(t);
    // Sorted as text because the result is compared with filesUnder(), which sorts the same way.
    out.sort();
    return out;
}

// A program folder: Data.mdb (an archive with an account), bak/, and a
// folder of pictures elsewhere.
class Folder {
public:
    // Leaves an archive with one department and an empty bak folder. The automatic, picture and
    // photos folders are not made here, so a test can check whether a restore created one.
    Folder() {
        QDir(m_dir.path()).mkdir(QStringLiteral("bak"));
        schema::CreateOptions o;
        o.adminName = QStringLiteral("admin");
        o.adminPassword = QStringLiteral("a");
        schema::createDatabase(live(), o);
        db::Connection c;
        c.Open(db::connectionStringForFile(live()));
        // addFarmer() takes the lowest id in this table as the farmer's department, so a row has
        // to exist before the first farmer.
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('一组', '', 1)"));
    }
    QString live() const { return m_dir.path() + QStringLiteral("/Data.mdb"); }
    QString folder() const { return m_dir.path(); }
    QString bak() const { return m_dir.path() + QStringLiteral("/bak"); }
    QString autoFolder() const { return bak() + QStringLiteral("/auto"); }
    QString fixed() const { return bak() + QStringLiteral("/Data.bak"); }
    // Where the tests put the original pictures that farmers point to, as opposed to photos(),
    // which is the fallback folder handed to restoreBackup().
    QString pictures() const { return m_dir.path() + QStringLiteral("/照片"); }
    QString photos() const { return m_dir.path() + QStringLiteral("/photos"); }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    void addFarmer(const QString& number, const QString& photo = {}) const {
        db::Connection c;
        c.Open(db::connectionStringForFile(live()));
        c.execute(
            QStringLiteral(
                "insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 照片路径) values (?, (select min(id) from 隶属部门), '张三', ?)"),
            {number, photo.isEmpty() ? QVariant() : QVariant(photo)});
    }
    void setTrademark(const QString& path) const {
        db::Connection c;
        c.Open(db::connectionStringForFile(live()));
        c.execute(QStringLiteral("update 公司信息 set 商标 = ?"), {path});
        c.execute(QStringLiteral("insert into 公司信息 (公司名称, 商标) select '信用社', ? where not exists (select 1 from 公司信息)"),
                  {path});
    }

private:
    // Deletes the whole folder when the Folder object goes, so paths taken from it are good only
    // while it lives.
    QTemporaryDir m_dir;
};

// First column of each row as text, in the order the engine returns them. With no row the list is
// empty, and value(0) on it gives an empty string, not a crash.
QStringList column(const QString& file, const QString& sql) {
    db::Connection c;
    c.Open(db::connectionStringForFile(file));
    db::Statement st(c, sql);
    QStringList out;
    while (st.next()) out << st.text(0);
    return out;
}

int farmers(const QString& file) { return column(file, QStringLiteral("select count(*) from 农户详细资料")).value(0).toInt(); }

// Every file under a folder, relative, sorted.
QStringList filesUnder(const QString& root) {
    // A link is listed as an entry of its own and never followed, so a link to a folder shows as
    // one name and its target's files are not counted twice. Empty folders leave no trace in the
    // list.
    QStringList out;
    // Includes the slash, so cutting the prefix from "/tmp/q/photos/a.jpg" under the root "/tmp/q"
    // leaves "photos/a.jpg".
    const QString prefix = root + QLatin1Char('/');
    // A std::function and not auto, because the lambda calls itself through the captured name.
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        // Hidden brings in dot files such as .profile, and System brings in broken links, so a
        // stray file of either sort can't go unnoticed.
        for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (fi.isDir() && !fi.isSymLink()) walk(fi.filePath());
            else out << fi.filePath().mid(prefix.size());
        }
    };
    walk(root);
    out.sort();
    return out;
}

}  // namespace

class TestBackupSeries : public QObject {
    Q_OBJECT
private slots:
    void rotationOverAYear_data();
    void rotationOverAYear();
    void automaticBackupOnlyAfterAChange();
    void photosAreCopiedIncrementally();
    void photosRestoredByteForByte_data();
    void photosRestoredByteForByte();
    void hostilePathsWriteNowhereElse_data();
    void hostilePathsWriteNowhereElse();
    void restoreEachKindOfBackup_data();
    void restoreEachKindOfBackup();
    void listShowsEveryBackupNewestFirst();
    void olderBackupsAreCompressed();
    void damagedCompressedBackupsAreRefused_data();
    void damagedCompressedBackupsAreRefused();
    void capKeepsTheNewestAndEachMonth_data();
    void capKeepsTheNewestAndEachMonth();
    void secondFolderTakesEveryAutomaticBackup();

private:
    QTemporaryDir m_config;

public:
    TestBackupSeries() {
        // The cap is a setting: kept away from the user's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
};

// Backups are made one after the other, each followed by the rotation at its
// own time, as the program does; the files left at the end are compared.
void TestBackupSeries::rotationOverAYear_data() {
    QTest::addColumn<QList<QDateTime>>("made");
    QTest::addColumn<QList<QDateTime>>("kept");

    const QList<QDateTime> few = {at("2026-03-01 08:00"), at("2026-03-01 09:00"), at("2026-03-02 10:00")};
    QTest::newRow("fewer than twenty: all kept") << few << few;

    QList<QDateTime> hourly;
    for (int h = 0; h < 24; ++h) hourly << at(QStringLiteral("2026-05-10 %1:00").arg(h, 2, 10, QLatin1Char('0')));
    QTest::newRow("every hour of one day: the newest twenty") << hourly << hourly.mid(4);

    // Once a day for a year: the newest 20 lie inside the 30 days; then the
    // last backup of each earlier month.
    const QList<QDateTime> monthEnds = {at("2026-01-31 12:00"), at("2026-02-28 12:00"), at("2026-03-31 12:00"), at("2026-04-30 12:00"),
                                        at("2026-05-31 12:00"), at("2026-06-30 12:00"), at("2026-07-31 12:00"), at("2026-08-31 12:00"),
                                        at("2026-09-30 12:00"), at("2026-10-31 12:00"), at("2026-11-30 12:00")};
    QTest::newRow("daily for a year") << everyDay(QStringLiteral("2026-01-01"), QStringLiteral("2026-12-31"), {QStringLiteral("12:00")})
                                      << everyDay(QStringLiteral("2026-12-02"), QStringLiteral("2026-12-31"), {QStringLiteral("12:00")}) +
                                             monthEnds;

    // Four a day: the newest 20 are the last five days; of the 25 days
    // before them in the 30 days the evening one; of the months before, the last.
    QList<QDateTime> monthEvenings;
    for (const QDateTime& t : monthEnds) monthEvenings << QDateTime(t.date(), QTime(18, 0));
    const QStringList four = {QStringLiteral("06:00"), QStringLiteral("10:00"), QStringLiteral("14:00"), QStringLiteral("18:00")};
    QTest::newRow("four a day for a year") << everyDay(QStringLiteral("2026-01-01"), QStringLiteral("2026-12-31"), four)
                                           << everyDay(QStringLiteral("2026-12-27"), QStringLiteral("2026-12-31"), four) +
                                                  everyDay(QStringLiteral("2026-12-02"), QStringLiteral("2026-12-26"),
                                                           {QStringLiteral("18:00")}) +
                                                  monthEvenings;

    // Across a new year: the twelve months are counted back from January.
    QList<QDateTime> months2026;
    for (int m = 2; m <= 11; ++m) months2026 << QDateTime(QDate(2026, m, 1).addMonths(1).addDays(-1), QTime(12, 0));
    QTest::newRow("daily across the new year")
        << everyDay(QStringLiteral("2025-12-01"), QStringLiteral("2027-01-05"), {QStringLiteral("12:00")})
        << everyDay(QStringLiteral("2026-12-07"), QStringLiteral("2027-01-05"), {QStringLiteral("12:00")}) + months2026;

    // Long unused: the newest twenty stay, however old.
    const QList<QDateTime> old = everyDay(QStringLiteral("2024-02-01"), QStringLiteral("2024-02-25"), {QStringLiteral("09:00")});
    QTest::newRow("a pause of two years") << old + QList<QDateTime>{at("2026-06-01 09:00")}
                                          << old.mid(6) + QList<QDateTime>{at("2026-06-01 09:00")};
}

void TestBackupSeries::rotationOverAYear() {
    QFETCH(QList<QDateTime>, made);
    QFETCH(QList<QDateTime>, kept);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/auto");
    QDir().mkpath(folder);
    // The files are all written within moments of each other, so the expected result can come out
    // only if a backup's age is taken from its name and not from its file time.
    for (const QDateTime& t : made) {
        const QString file = folder + QLatin1Char('/') + backup::autoBackupName(t);
        QVERIFY(writeFile(file, "x"));
        // A picture beside each backup, to show that the photo folder goes when its backup is
        // pruned.
        QVERIFY(writeFile(backup::photoFolderOf(file) + QStringLiteral("/home/a.jpg"), "jpg"));
        // Pruning with the backup's own time after each one checks that an early run doesn't
        // delete a file that a later run should still find, such as a month's last backup.
        backup::pruneAutoBackups(folder, t);
    }
    QStringList expected = names(kept);
    for (const QString& n : names(kept)) expected << n + QStringLiteral(".photos/home/a.jpg");
    expected.sort();
    // Compares the whole tree, so a leftover picture of a pruned backup fails the test just as a
    // missing backup does.
    QCOMPARE(filesUnder(folder), expected);
    // The rule itself gives the same, newest first.
    QList<QDateTime> sorted = kept;
    std::sort(sorted.begin(), sorted.end(), std::greater<QDateTime>());
    // One pass over the full list must agree with the many small passes above. made.last() needs a
    // non-empty list with the newest at its end.
    QCOMPARE(backup::backupsToKeep(made, made.last()), sorted);
}

void TestBackupSeries::automaticBackupOnlyAfterAChange() {
    Folder f;
    const QDateTime t0 = at("2026-04-01 09:00");
    const backup::BackupOutcome first = backup::autoBackup(f.live(), f.autoFolder(), t0);
    QCOMPARE(first.file, f.autoFolder() + QStringLiteral("/Data.20260401-090000.bak"));
    QCOMPARE(bytesOf(first.file), bytesOf(f.live()));
    QVERIFY(!backup::changedSinceAutoBackup(f.live(), f.autoFolder()));
    QVERIFY(backup::autoBackup(f.live(), f.autoFolder(), t0.addSecs(3600)).file.isEmpty());

    f.addFarmer(QStringLiteral("F1"));
    QVERIFY(backup::changedSinceAutoBackup(f.live(), f.autoFolder()));
    const backup::BackupOutcome second = backup::autoBackup(f.live(), f.autoFolder(), t0.addSecs(7200));
    QCOMPARE(farmers(second.file), 1);

    // Replaced by another file of the same size and counter (a restore of an
    // older copy): written after the newest backup, so it counts as changed.
    QTest::qWait(20);
    QVERIFY(QFile::remove(f.live()));
    QVERIFY(QFile::copy(second.file, f.live()));
    QFile touch(f.live());
    QVERIFY(touch.open(QIODevice::ReadWrite));
    QVERIFY(touch.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
    touch.close();
    QVERIFY(backup::changedSinceAutoBackup(f.live(), f.autoFolder()));

    // A second one in the same second gets a name of its own.
    const backup::BackupOutcome third = backup::autoBackup(f.live(), f.autoFolder(), t0.addSecs(7200));
    QCOMPARE(QFileInfo(third.file).fileName(), QStringLiteral("Data.20260401-110000-2.bak"));
    QCOMPARE(backup::autoBackupTime(QFileInfo(third.file).fileName()), t0.addSecs(7200));
    // The newest stays plain, the older ones are compressed.
    QCOMPARE(QDir(f.autoFolder()).entryList({QStringLiteral("*.bak")}, QDir::Files), QStringList{QFileInfo(third.file).fileName()});
    QCOMPARE(QDir(f.autoFolder()).entryList({QStringLiteral("*.bak.zst")}, QDir::Files).size(), 2);
}

void TestBackupSeries::photosAreCopiedIncrementally() {
    Folder f;
    const QString a = f.pictures() + QStringLiteral("/a.jpg"), b = f.pictures() + QStringLiteral("/子/b.gif");
    QVERIFY(writeFile(a, "picture a"));
    QVERIFY(writeFile(b, "picture b"));
    f.addFarmer(QStringLiteral("F1"), a);
    f.addFarmer(QStringLiteral("F2"), b);
    f.addFarmer(QStringLiteral("F3"), a);  // one picture for two farmers
    // This picture is never written, so it has to be reported as missing without stopping the
    // backup.
    f.addFarmer(QStringLiteral("F4"), f.pictures() + QStringLiteral("/gone.jpg"));
    f.setTrademark(f.pictures() + QStringLiteral("/商标.bmp"));
    QVERIFY(writeFile(f.pictures() + QStringLiteral("/商标.bmp"), "trademark"));

    const backup::BackupOutcome first = backup::makeBackup(f.live(), f.fixed());
    // a.jpg, b.gif and the trademark. The picture shared by F1 and F3 counts once.
    QCOMPARE(first.photos.copied, 3);
    QCOMPARE(first.photos.missing, QStringList{f.pictures() + QStringLiteral("/gone.jpg")});
    const QString kept = backup::photoFolderOf(f.fixed());
    QCOMPARE(bytesOf(kept + QLatin1Char('/') + backup::storedPhotoName(a)), QByteArray("picture a"));
    QCOMPARE(bytesOf(kept + QLatin1Char('/') + backup::storedPhotoName(b)), QByteArray("picture b"));

    // Unchanged pictures are not copied again; a changed one is.
    QTest::qWait(20);
    QVERIFY(writeFile(b, "picture b, new"));
    const backup::BackupOutcome second = backup::makeBackup(f.live(), f.fixed());
    // The second backup goes to the same file, so its photo folder already holds the first one's
    // pictures: only b is copied, while a and the trademark count as unchanged.
    QCOMPARE(second.photos.copied, 1);
    QCOMPARE(second.photos.unchanged, 2);
    QCOMPARE(bytesOf(kept + QLatin1Char('/') + backup::storedPhotoName(b)), QByteArray("picture b, new"));

    // A picture no farmer names any more leaves the folder.
    {
        db::Connection c;
        c.Open(db::connectionStringForFile(f.live()));
        c.execute(QStringLiteral("update 农户详细资料 set 照片路径 = null where 农户编号 = 'F2'"));
    }
    backup::makeBackup(f.live(), f.fixed());
    QVERIFY(!QFileInfo::exists(kept + QLatin1Char('/') + backup::storedPhotoName(b)));

    // Automatic backups share unchanged pictures with the one before (one file, two names).
    const backup::BackupOutcome one = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 09:00"));
    // Needed only to change the archive, as otherwise the next autoBackup() would make nothing.
    f.addFarmer(QStringLiteral("F5"));
    const backup::BackupOutcome two = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 10:00"));
    // a and the trademark; b is no longer named by any farmer. They count as copied although the
    // fixed backup has them too, since this is the first automatic backup.
    QCOMPARE(one.photos.copied, 2);
    QCOMPARE(two.photos.copied, 0);
    QCOMPARE(two.photos.unchanged, 2);
    // Nine bytes is the length of "picture a", so the second backup holds the full picture
    // although nothing was copied.
    QCOMPARE(QFileInfo(backup::photoFolderOf(two.file) + QLatin1Char('/') + backup::storedPhotoName(a)).size(), qint64(9));
}

void TestBackupSeries::photosRestoredByteForByte_data() {
    QTest::addColumn<bool>("folderGone");
    QTest::newRow("back where the paths point") << false;
    QTest::newRow("folder gone: into the program's photos folder") << true;
}

void TestBackupSeries::photosRestoredByteForByte() {
    QFETCH(bool, folderGone);
    Folder f;
    QByteArray jpeg(70000, '\0');
    // 131 is odd, so the values run through all 256 bytes before repeating: 7, 138, 13 and so on.
    // Zero bytes and line breaks are among them, which a copy made as text would spoil.
    for (int i = 0; i < jpeg.size(); ++i) jpeg[i] = char((i * 131 + 7) & 0xff);  // every byte value
    const QString a = f.pictures() + QStringLiteral("/a.jpg"), mark = f.pictures() + QStringLiteral("/商标.bmp");
    QVERIFY(writeFile(a, jpeg));
    QVERIFY(writeFile(mark, "BM trademark"));
    f.addFarmer(QStringLiteral("F1"), a);
    f.setTrademark(mark);
    backup::makeBackup(f.live(), f.fixed());
    // Added after the backup, so finding one farmer after the restore proves that the archive was
    // really put back.
    f.addFarmer(QStringLiteral("F2"));

    // Removing the folder takes both pictures, hence 2 restored below. Otherwise only a.jpg is
    // missing, so 1 is restored and the trademark counts as present.
    if (folderGone) QVERIFY(QDir(f.pictures()).removeRecursively());
    else QVERIFY(QFile::remove(a));
    const backup::RestoreOutcome done = backup::restoreBackup(f.fixed(), f.live(), f.bak(), f.photos());
    QCOMPARE(farmers(f.live()), 1);
    QCOMPARE(done.photos.restored, folderGone ? 2 : 1);
    const QString photo = column(f.live(), QStringLiteral("select 照片路径 from 农户详细资料")).value(0);
    const QString trademark = column(f.live(), QStringLiteral("select 商标 from 公司信息")).value(0);
    if (folderGone) {
        // The file name is kept and only the folder changes, and the restored archive has to name
        // the new place.
        QCOMPARE(photo, f.photos() + QStringLiteral("/a.jpg"));
        QCOMPARE(trademark, f.photos() + QStringLiteral("/商标.bmp"));
        // A folder that is gone is not made again just to put the pictures back.
        QVERIFY(!QFileInfo::exists(f.pictures()));
    } else {
        QCOMPARE(photo, a);
        QCOMPARE(trademark, mark);
        QCOMPARE(done.photos.present, 1);
        // With each picture back at its own path, the fallback folder must not appear at all.
        QVERIFY(!QFileInfo::exists(f.photos()));
    }
    QCOMPARE(bytesOf(photo), jpeg);
    QCOMPARE(bytesOf(trademark), QByteArray("BM trademark"));
}

// A backup from elsewhere names pictures at paths of its choosing and may
// carry links in its photo folder: the restore writes only a missing picture
// in a plain folder, else into the program's photos folder.
void TestBackupSeries::hostilePathsWriteNowhereElse_data() {
    // A keyword the test turns into a path and a set-up of its own. Where the second column is
    // false, the path stays as it was and the picture is reported as missing.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("rewritten");  // the picture lands in the program's folder, the path rewritten
    QTest::newRow("relative path with ..") << "dotdot" << false;
    QTest::newRow("dot-dot inside a full path") << "inner dotdot" << false;
    QTest::newRow("system place") << "system" << true;
    QTest::newRow("not a picture") << "not picture" << false;
    QTest::newRow("folder reached through a link") << "linked folder" << true;
    QTest::newRow("path is a link to another file") << "linked file" << true;
    QTest::newRow("kept file is a link out of the backup") << "linked kept" << false;
    QTest::newRow("a different file stands there") << "different" << true;
}

void TestBackupSeries::hostilePathsWriteNowhereElse() {
    QFETCH(QString, kind);
    QFETCH(bool, rewritten);
    Folder f;
    const QString outside = f.path(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    const QString secret = outside + QStringLiteral("/secret.jpg");
    QVERIFY(writeFile(secret, "not to be touched"));
    QString path;
    if (kind == "dotdot") path = QStringLiteral("../../outside/x.jpg");
    if (kind == "inner dotdot") path = f.pictures() + QStringLiteral("/../outside/x.jpg");
    if (kind == "system") path = QStringLiteral("/etc/quellmark-test-%1.jpg").arg(QCoreApplication::applicationPid());
    if (kind == "not picture") path = outside + QStringLiteral("/.profile");
    if (kind == "linked folder") {
        QVERIFY(QFile::link(outside, f.path(QStringLiteral("link"))));
        path = f.path(QStringLiteral("link/x.jpg"));
    }
    if (kind == "linked file" || kind == "linked kept" || kind == "different") path = f.pictures() + QStringLiteral("/x.jpg");

    // The backup as a hostile one would be: an archive naming that path, and
    // a photo folder holding a picture for it.
    f.addFarmer(QStringLiteral("F1"), path);
    QVERIFY(QFile::copy(f.live(), f.fixed()));
    const QString keptFolder = backup::photoFolderOf(f.fixed());
    const QString name = backup::storedPhotoName(path);
    const QString stored = keptFolder + QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("x.jpg") : name);
    if (kind == "inner dotdot") {
        // The path's own parts: what a careless reader would write through.
        QVERIFY(writeFile(keptFolder + QLatin1Char('/') + QDir::cleanPath(path).mid(1), "hostile"));
        QVERIFY(name.isEmpty());
    } else if (kind == "linked kept") {
        QVERIFY(QDir().mkpath(QFileInfo(stored).absolutePath()));
        QVERIFY(QFile::link(secret, stored));
    } else {
        QVERIFY(writeFile(stored, "hostile"));
    }
    if (kind == "linked file") {
        QVERIFY(QDir().mkpath(f.pictures()));
        QVERIFY(QFile::link(secret, path));
    }
    if (kind == "different") QVERIFY(writeFile(path, "the photo there now"));
    const QStringList outsideBefore = filesUnder(outside);

    const backup::RestoreOutcome done = backup::restoreBackup(f.fixed(), f.live(), f.bak(), f.photos());
    QCOMPARE(bytesOf(secret), QByteArray("not to be touched"));
    QCOMPARE(filesUnder(outside), outsideBefore);
    if (kind == "system") QVERIFY(!QFileInfo::exists(path));
    if (kind == "different") QCOMPARE(bytesOf(path), QByteArray("the photo there now"));
    const QString now = column(f.live(), QStringLiteral("select 照片路径 from 农户详细资料")).value(0);
    if (rewritten) {
        QCOMPARE(done.photos.moved.size(), 1);
        QVERIFY2(now.startsWith(f.photos() + QLatin1Char('/')), qPrintable(now));
        QCOMPARE(bytesOf(now), QByteArray("hostile"));
    } else {
        QCOMPARE(now, path);
        QCOMPARE(done.photos.missing, QStringList{path});
    }
    // Nothing but the program's photos folder was added to the program folder.
    for (const QString& file : filesUnder(f.folder()))
        QVERIFY2(file.startsWith(QLatin1String("photos/")) || file.startsWith(QLatin1String("bak/")) ||
                     file.startsWith(QLatin1String("outside/")) || file.startsWith(QStringLiteral("照片/")) ||
                     file == QLatin1String("Data.mdb") || file == QLatin1String("link"),
                 qPrintable(file));
}

void TestBackupSeries::restoreEachKindOfBackup_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("the fixed backup") << "fixed";
    QTest::newRow("an automatic backup") << "auto";
    QTest::newRow("a copy saved elsewhere") << "saved";
}

void TestBackupSeries::restoreEachKindOfBackup() {
    QFETCH(QString, kind);
    Folder f;
    const QString a = f.pictures() + QStringLiteral("/a.jpg");
    QVERIFY(writeFile(a, "picture a"));
    f.addFarmer(QStringLiteral("F1"), a);
    QString file;
    if (kind == "fixed") file = backup::makeBackup(f.live(), f.fixed()).file;
    if (kind == "auto") file = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 09:00")).file;
    if (kind == "saved") {
        const QString usb = f.path(QStringLiteral("U盘"));
        QVERIFY(QDir().mkpath(usb));
        // Returns the path of the new copy, which the rest of the test restores from.
        file = backup::saveBackupTo(backup::makeBackup(f.live(), f.fixed()).file, usb);
        QCOMPARE(file, usb + QStringLiteral("/Data.bak"));
        // The original and its photo folder are removed, so the restore can succeed only if the
        // saved copy carries its own pictures.
        QVERIFY(QFile::remove(f.fixed()));
        QVERIFY(QDir(backup::photoFolderOf(f.fixed())).removeRecursively());
    }
    const QByteArray backedUp = bytesOf(file);
    // From here the live archive differs from the backup in both ways the restore must undo: one
    // farmer too many and one picture missing.
    f.addFarmer(QStringLiteral("F2"));
    QVERIFY(QFile::remove(a));

    const backup::BackupFacts facts = backup::examineBackup(file, true);
    QVERIFY2(facts.ok, qPrintable(facts.problem));
    QCOMPARE(facts.farmers, 1);
    const backup::RestoreOutcome done = backup::restoreBackup(file, f.live(), f.bak(), f.photos());
    QCOMPARE(column(f.live(), QStringLiteral("select 农户编号 from 农户详细资料")), QStringList{QStringLiteral("F1")});
    // done.kept names a copy of the archive as it stood just before the restore, so F2 can still
    // be found there.
    QCOMPARE(farmers(done.kept), 2);
    QCOMPARE(bytesOf(a), QByteArray("picture a"));
    QCOMPARE(bytesOf(file), backedUp);  // the backup itself is unchanged
}

void TestBackupSeries::listShowsEveryBackupNewestFirst() {
    Folder f;
    // Taken before any farmer is added. The counts 0, 1 and 2 then tell the three good backups
    // apart in the list.
    backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 09:00"));
    f.addFarmer(QStringLiteral("F1"));
    backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-02 09:00"));
    f.addFarmer(QStringLiteral("F2"));
    backup::makeBackup(f.live(), f.fixed());  // written now: the newest
    // A damaged automatic one is listed, marked as such.
    QVERIFY(writeFile(f.autoFolder() + QStringLiteral("/Data.20260403-090000.bak"), "这不是数据库"));

    const QList<backup::BackupFacts> list = backup::listBackups(f.folder());
    QCOMPARE(list.size(), 4);
    QCOMPARE(list[0].path, f.fixed());
    QVERIFY(!list[0].automatic);
    QCOMPARE(list[0].farmers, 2);
    // Nothing can be read from the content, so the time comes from the name, and the damaged file
    // still takes its proper place between the fixed backup and that of 2 April.
    QCOMPARE(list[1].made, at("2026-04-03 09:00"));
    QVERIFY(!list[1].ok);
    QVERIFY(!list[1].problem.isEmpty());
    QCOMPARE(list[2].made, at("2026-04-02 09:00"));
    QCOMPARE(list[2].farmers, 1);
    QVERIFY(list[2].ok);
    QCOMPARE(list[3].farmers, 0);
    QCOMPARE(list[3].size, QFileInfo(list[3].path).size());
    QVERIFY(!list[3].hasPhotos);  // no farmer has a picture
}

// Every automatic backup but the newest is compressed; each reads back as
// the archive it was: the bytes, the list, verify, a restore, a copy saved
// elsewhere, and the zstd tool itself.
void TestBackupSeries::olderBackupsAreCompressed() {
    Folder f;
    const QString a = f.pictures() + QStringLiteral("/a.jpg");
    QVERIFY(writeFile(a, "picture a"));
    for (int i = 0; i < 200; ++i) f.addFarmer(QStringLiteral("F%1").arg(i), i == 0 ? a : QString());
    const backup::BackupOutcome first = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 09:00"));
    QVERIFY(first.compressed.isEmpty());
    const QByteArray plain = bytesOf(first.file);
    f.addFarmer(QStringLiteral("G1"));
    const backup::BackupOutcome second = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 10:00"));
    const QString packed = first.file + QStringLiteral(".zst");
    QCOMPARE(second.compressed, QStringList{packed});
    QVERIFY(!QFileInfo::exists(first.file));
    QCOMPARE(bytesOf(second.file), bytesOf(f.live()));  // the newest stays a plain archive
    QVERIFY(QFileInfo(packed).size() * 4 < plain.size());
    QVERIFY(QFileInfo(backup::photoFolderOf(packed)).isDir());

    QTemporaryDir scratch;
    const QString unpacked = scratch.path() + QStringLiteral("/x.mdb");
    QCOMPARE(backup::uncompressBackup(packed, unpacked).farmers, qint64(200));
    QCOMPARE(bytesOf(unpacked), plain);
    // The zstd tool reads it as it is (the frames of our own are skipped).
    QProcess zstd;
    zstd.start(QStringLiteral("zstd"), {QStringLiteral("-dc"), QStringLiteral("--no-progress"), packed});
    QVERIFY(zstd.waitForFinished(30000));
    QCOMPARE(zstd.exitCode(), 0);
    QCOMPARE(zstd.readAllStandardOutput(), plain);

    for (const bool thorough : {false, true}) {
        const backup::BackupFacts facts = backup::examineBackup(packed, thorough);
        QVERIFY2(facts.ok, qPrintable(facts.problem));
        QVERIFY(facts.compressed);
        QCOMPARE(facts.farmers, 200);
        QCOMPARE(facts.made, at("2026-04-01 09:00"));
    }
    const QList<backup::BackupFacts> list = backup::listBackups(f.folder());
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].path, second.file);
    QCOMPARE(list[1].path, packed);
    QCOMPARE(list[1].farmers, 200);

    // Saved elsewhere as the plain archive, which opens as it is.
    const QString usb = f.path(QStringLiteral("U盘"));
    QVERIFY(QDir().mkpath(usb));
    const QString saved = backup::saveBackupTo(packed, usb);
    QCOMPARE(saved, usb + QStringLiteral("/Data.20260401-090000.bak"));
    QCOMPARE(bytesOf(saved), plain);
    QVERIFY(QFileInfo(backup::photoFolderOf(saved)).isDir());

    // A third backup compresses the second; the first is left as it was.
    const QDateTime packedAt = QFileInfo(packed).lastModified();
    f.addFarmer(QStringLiteral("G2"));
    const backup::BackupOutcome third = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 11:00"));
    QCOMPARE(third.compressed, QStringList{second.file + QStringLiteral(".zst")});
    QCOMPARE(QFileInfo(packed).lastModified(), packedAt);

    // Restored from the compressed one: its farmers and its picture.
    QVERIFY(QFile::remove(a));
    const backup::RestoreOutcome done = backup::restoreBackup(packed, f.live(), f.bak(), f.photos());
    QCOMPARE(farmers(f.live()), 200);
    QCOMPARE(farmers(done.kept), 202);
    QCOMPARE(bytesOf(a), QByteArray("picture a"));
    QCOMPARE(QDir(f.bak()).entryList({QStringLiteral(".unpack-*")}, QDir::Dirs | QDir::Hidden), QStringList());

    // A first start opens one as its archive, as it opens a plain backup.
    const QString fresh = f.path(QStringLiteral("新电脑"));
    QCOMPARE(firstrun::openArchive(fresh, packed), qint64(200));
    QCOMPARE(farmers(fresh + QStringLiteral("/Data.mdb")), 200);
}

namespace {

// The file's own sum made anew after a change, so that only the check
// behind it can find the change.
void resum(QByteArray& file) {
    QVERIFY(sodium_init() >= 0);
    const qsizetype body = file.size() - 80;
    crypto_generichash(reinterpret_cast<unsigned char*>(file.data()) + file.size() - 32, 32,
                       reinterpret_cast<const unsigned char*>(file.constData()), size_t(body), nullptr, 0);
}

void putLe64(QByteArray& file, int at, quint64 v) {
    for (int i = 0; i < 8; ++i) file[at + i] = char((v >> (8 * i)) & 0xff);
}

}  // namespace

void TestBackupSeries::damagedCompressedBackupsAreRefused_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("listSeesIt");  // the list reads the file's sum, not the archive in it
    QTest::newRow("a byte of the frame changed") << "flip" << true;
    QTest::newRow("cut off") << "cut" << true;
    QTest::newRow("the header claims 1 TB, the sum made anew") << "huge" << true;
    QTest::newRow("the header claims another farmer count, the sum made anew") << "farmers" << false;
    QTest::newRow("the archive's sum wrong, the file's sum made anew") << "archive-sum" << false;
    QTest::newRow("the frame's content size changed, the sum made anew") << "frame-size" << false;
    QTest::newRow("a journal beside it") << "journal" << true;
    QTest::newRow("another program's zstd file") << "foreign" << true;
}

void TestBackupSeries::damagedCompressedBackupsAreRefused() {
    QFETCH(QString, damage);
    QFETCH(bool, listSeesIt);
    Folder f;
    for (int i = 0; i < 50; ++i) f.addFarmer(QStringLiteral("F%1").arg(i));
    const QString first = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 09:00")).file;
    f.addFarmer(QStringLiteral("G1"));
    backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 10:00"));
    const QString packed = first + QStringLiteral(".zst");
    QByteArray bytes = bytesOf(packed);
    QVERIFY(bytes.size() > 200);
    if (damage == "flip") bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
    if (damage == "cut") bytes.chop(100);
    if (damage == "huge") putLe64(bytes, 16, quint64(1) << 40), resum(bytes);
    if (damage == "farmers") putLe64(bytes, 24, 7), resum(bytes);
    if (damage == "archive-sum") bytes[bytes.size() - 64] = char(bytes[bytes.size() - 64] ^ 1), resum(bytes);
    if (damage == "frame-size") {
        // The frame header's content size (8 bytes after its descriptor and window bytes) one page less.
        const int at = 40 + 4;
        const quint8 descriptor = quint8(bytes[at]);
        const int width = (descriptor >> 6) == 3 ? 8 : 4;
        QVERIFY((descriptor >> 6) >= 2);  // a content size of 4 or 8 bytes
        const int sizeAt = at + 1 + ((descriptor & 0x20) ? 0 : 1);
        quint64 v = 0;
        for (int i = width - 1; i >= 0; --i) v = (v << 8) | quint8(bytes[sizeAt + i]);
        v -= 4096;
        for (int i = 0; i < width; ++i) bytes[sizeAt + i] = char((v >> (8 * i)) & 0xff);
        resum(bytes);
    }
    if (damage == "journal") QVERIFY(writeFile(first + QStringLiteral("-journal"), "hot"));
    if (damage == "foreign") {
        QProcess zstd;
        zstd.start(QStringLiteral("zstd"), {QStringLiteral("-qc"), f.live()});
        QVERIFY(zstd.waitForFinished(30000));
        bytes = zstd.readAllStandardOutput();
    }
    QVERIFY(writeFile(packed, bytes));

    const backup::BackupFacts listed = backup::examineBackup(packed, false);
    QCOMPARE(listed.ok, !listSeesIt);
    const backup::BackupFacts verified = backup::examineBackup(packed, true);
    QVERIFY(!verified.ok);
    QVERIFY2(verified.problem.contains(first), qPrintable(verified.problem));  // the backup, not a scratch copy
    QVERIFY2(!verified.problem.contains(QStringLiteral("Data.check")), qPrintable(verified.problem));
    if (damage == "huge") QVERIFY2(verified.problem.contains(QStringLiteral("超出限度")), qPrintable(verified.problem));

    // A wrong count in the header misleads only the list: the archive itself is whole.
    if (damage == "farmers") return;
    const QByteArray live = bytesOf(f.live());
    QVERIFY_THROWS_EXCEPTION(db::DbError, backup::restoreBackup(packed, f.live(), f.bak(), f.photos()));
    QCOMPARE(bytesOf(f.live()), live);
    QCOMPARE(QDir(f.bak()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("auto")});
}

// The cap drops the oldest first, but never the newest backup nor the
// newest of a month the rule keeps; pictures linked from several backups
// count once.
void TestBackupSeries::capKeepsTheNewestAndEachMonth_data() {
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("kept");
    const QStringList all = {"0110", "0120", "0210", "0220", "0310", "0320", "0321"};
    const QString soon = QStringLiteral("2026-03-21 13:00");
    QTest::newRow("no cap set: the default, far above") << qint64(0) << soon << all;
    QTest::newRow("room for all") << qint64(7840) << soon << all;
    QTest::newRow("room for four") << qint64(4840) << soon << QStringList{"0120", "0220", "0320", "0321"};
    QTest::newRow("room for one: the newest and each month's") << qint64(1000) << soon << QStringList{"0120", "0220", "0321"};
    // A year and more later no month is kept by the rule: the newest alone.
    QTest::newRow("room for one, unused for a year") << qint64(1000) << QStringLiteral("2027-06-01 09:00") << QStringList{"0321"};
}

void TestBackupSeries::capKeepsTheNewestAndEachMonth() {
    QFETCH(qint64, cap);
    QFETCH(QString, now);
    QFETCH(QStringList, kept);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/auto");
    const QStringList all = {"0110", "0120", "0210", "0220", "0310", "0320", "0321"};
    QString earlier;
    for (const QString& day : all) {
        const QString file = folder + QStringLiteral("/Data.2026") + day + QStringLiteral("-120000.bak") +
                             (day == all.last() ? QString() : QStringLiteral(".zst"));
        QVERIFY(writeFile(file, QByteArray(1000, 'x')));
        // The same picture in every backup, one file linked from each.
        const QString photo = backup::photoFolderOf(file) + QStringLiteral("/home/a.jpg");
        if (earlier.isEmpty()) QVERIFY(writeFile(photo, QByteArray(840, 'p')));
        else QVERIFY(QDir().mkpath(QFileInfo(photo).absolutePath()) && ::link(QFile::encodeName(earlier), QFile::encodeName(photo)) == 0);
        earlier = photo;
    }
    QCOMPARE(backup::seriesSize(folder), qint64(7 * 1000 + 840));
    backup::setAutoBackupCapSetting(cap);
    QCOMPARE(backup::autoBackupCapSetting(), cap);
    const QStringList removed = backup::pruneAutoBackups(folder, at(now));
    backup::setAutoBackupCapSetting(0);
    QStringList left;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("Data.*")}, QDir::Files)) left << name.mid(9, 4);
    QCOMPARE(left, kept);
    QCOMPARE(removed.size(), all.size() - kept.size());
    // Their pictures went with them; the picture itself stays while a backup links it.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.photos")}, QDir::Dirs).size(), kept.size());
    QCOMPARE(backup::seriesSize(folder), qint64(kept.size() * 1000 + 840));
}

namespace {

QStringList backupNames(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("Data.*.bak"), QStringLiteral("Data.*.bak.zst")}, QDir::Files);
}

}  // namespace

// The second folder gets each automatic backup under the same name, with
// the same compression, rotation and cap; a folder that is missing, a
// link, or holds a journal beside the name is said so, and the backup in
// bak/auto is made all the same.
void TestBackupSeries::secondFolderTakesEveryAutomaticBackup() {
    Folder f;
    const QString a = f.pictures() + QStringLiteral("/a.jpg");
    QVERIFY(writeFile(a, "picture a"));
    f.addFarmer(QStringLiteral("F1"), a);
    const QString usb = f.path(QStringLiteral("U盘/备份"));
    QVERIFY(QDir().mkpath(usb));
    backup::setAutoBackupMirror(usb);
    QCOMPARE(backup::mirrorState().folder, usb);

    QCOMPARE(backup::automaticBackupOf(f.folder(), at("2026-04-01 09:00")), QString());
    QCOMPARE(backupNames(usb), QStringList{QStringLiteral("Data.20260401-090000.bak")});
    QCOMPARE(bytesOf(usb + QStringLiteral("/Data.20260401-090000.bak")),
             bytesOf(f.autoFolder() + QStringLiteral("/Data.20260401-090000.bak")));
    QCOMPARE(
        bytesOf(backup::photoFolderOf(usb + QStringLiteral("/Data.20260401-090000.bak")) + QLatin1Char('/') + backup::storedPhotoName(a)),
        QByteArray("picture a"));
    f.addFarmer(QStringLiteral("F2"));
    QCOMPARE(backup::automaticBackupOf(f.folder(), at("2026-04-01 10:00")), QString());
    QCOMPARE(backupNames(usb), backupNames(f.autoFolder()));
    QCOMPARE(backupNames(usb), (QStringList{QStringLiteral("Data.20260401-090000.bak.zst"), QStringLiteral("Data.20260401-100000.bak")}));
    QVERIFY(backup::examineBackup(usb + QStringLiteral("/Data.20260401-090000.bak.zst"), true).ok);
    const backup::MirrorState ready = backup::mirrorState();
    QVERIFY(ready.ready);
    QCOMPARE(ready.size, backup::seriesSize(usb));
    QVERIFY(ready.lastFailure.isEmpty());

    // Unplugged: the backup is made in bak/auto, and the tab says why the copy is not.
    QVERIFY(QDir(f.path(QStringLiteral("U盘"))).removeRecursively());
    f.addFarmer(QStringLiteral("F3"));
    QCOMPARE(backup::automaticBackupOf(f.folder(), at("2026-04-01 11:00")), QString());
    QVERIFY(QFileInfo::exists(f.autoFolder() + QStringLiteral("/Data.20260401-110000.bak")));
    backup::MirrorState missing = backup::mirrorState();
    QVERIFY(!missing.ready);
    QVERIFY2(missing.problem.contains(QStringLiteral("第二备份文件夹不在")), qPrintable(missing.problem));
    QVERIFY2(missing.lastFailure.contains(QStringLiteral("第二备份文件夹不在")), qPrintable(missing.lastFailure));

    // A link in its place: nothing is written through it.
    const QString elsewhere = f.path(QStringLiteral("别处"));
    QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(f.path(QStringLiteral("U盘"))));
    QVERIFY(QFile::link(elsewhere, usb));
    QCOMPARE(backup::automaticBackupOf(f.folder(), at("2026-04-01 12:00")), QString());
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY2(backup::mirrorState().problem.contains(QStringLiteral("符号链接")), qPrintable(backup::mirrorState().problem));

    // Plugged in again (nothing changed since): it gets the newest, the
    // failure is forgotten; a cap that leaves room for one is applied there too.
    QVERIFY(QFile::remove(usb));
    QVERIFY(QDir().mkpath(usb));
    // Older ones of its own (their contents are not read by the rotation).
    QVERIFY(writeFile(usb + QStringLiteral("/Data.20260301-090000.bak.zst"), QByteArray(5000, 'z')));
    QVERIFY(writeFile(usb + QStringLiteral("/Data.20260302-090000.bak.zst"), QByteArray(5000, 'z')));
    backup::setAutoBackupCapSetting(1);
    QCOMPARE(backup::automaticBackupOf(f.folder(), at("2026-04-01 13:00")), QString());
    backup::setAutoBackupCapSetting(0);
    // March's newest is kept by the rule; April's is the newest.
    QCOMPARE(backupNames(usb), (QStringList{QStringLiteral("Data.20260302-090000.bak.zst"), QStringLiteral("Data.20260401-110000.bak")}));
    QVERIFY(backup::mirrorState().lastFailure.isEmpty());

    // A journal beside the name it would take: refused, said so.
    f.addFarmer(QStringLiteral("F4"));
    QVERIFY(writeFile(usb + QStringLiteral("/Data.20260401-140000.bak-journal"), "hot"));
    QCOMPARE(backup::automaticBackupOf(f.folder(), at("2026-04-01 14:00")), QString());
    QVERIFY(!QFileInfo::exists(usb + QStringLiteral("/Data.20260401-140000.bak")));
    QVERIFY2(backup::mirrorState().lastFailure.contains(QStringLiteral("日志文件")), qPrintable(backup::mirrorState().lastFailure));
    backup::setAutoBackupMirror({});
    QVERIFY(backup::mirrorState().folder.isEmpty());
}

// Supplies a main() without a GUI application, so the test runs where there is no display. The moc
// include after it is needed because the Q_OBJECT class is declared in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestBackupSeries)
#include "test_backupseries.moc"
