// The series of automatic backups, the pictures kept beside a backup and the
// restore of each kind of backup, without any window: this test links only
// quellmark_core. Real database files and picture files in a temporary folder.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "core/backup/BackupCopy.h"
#include "core/backup/BackupSeries.h"
#include "core/backup/Photos.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/DatabaseCreator.h"

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QDateTime at(const QString& text) { return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm")); }

// Every day from `from` to `to` at the given times.
QList<QDateTime> everyDay(const QString& from, const QString& to, const QStringList& times) {
    QList<QDateTime> out;
    for (QDate d = QDate::fromString(from, Qt::ISODate); d <= QDate::fromString(to, Qt::ISODate); d = d.addDays(1))
        for (const QString& t : times) out << QDateTime(d, QTime::fromString(t, QStringLiteral("HH:mm")));
    return out;
}

QStringList names(const QList<QDateTime>& times) {
    QStringList out;
    for (const QDateTime& t : times) out << backup::autoBackupName(t);
    out.sort();
    return out;
}

// A program folder: Data.mdb (an archive with an account), bak/, and a
// folder of pictures elsewhere.
class Folder {
public:
    Folder() {
        QDir(m_dir.path()).mkdir(QStringLiteral("bak"));
        schema::CreateOptions o;
        o.adminName = QStringLiteral("admin");
        o.adminPassword = QStringLiteral("a");
        schema::createDatabase(live(), o);
        db::Connection c;
        c.Open(db::connectionStringForFile(live()));
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('一组', '', 1)"));
    }
    QString live() const { return m_dir.path() + QStringLiteral("/Data.mdb"); }
    QString folder() const { return m_dir.path(); }
    QString bak() const { return m_dir.path() + QStringLiteral("/bak"); }
    QString autoFolder() const { return bak() + QStringLiteral("/auto"); }
    QString fixed() const { return bak() + QStringLiteral("/Data.bak"); }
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
    QTemporaryDir m_dir;
};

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
    QStringList out;
    const QString prefix = root + QLatin1Char('/');
    std::function<void(const QString&)> walk = [&](const QString& dir) {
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
    for (const QDateTime& t : made) {
        const QString file = folder + QLatin1Char('/') + backup::autoBackupName(t);
        QVERIFY(writeFile(file, "x"));
        QVERIFY(writeFile(backup::photoFolderOf(file) + QStringLiteral("/home/a.jpg"), "jpg"));
        backup::pruneAutoBackups(folder, t);
    }
    QStringList expected = names(kept);
    for (const QString& n : names(kept)) expected << n + QStringLiteral(".photos/home/a.jpg");
    expected.sort();
    QCOMPARE(filesUnder(folder), expected);
    // The rule itself gives the same, newest first.
    QList<QDateTime> sorted = kept;
    std::sort(sorted.begin(), sorted.end(), std::greater<QDateTime>());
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
    QCOMPARE(QDir(f.autoFolder()).entryList({QStringLiteral("*.bak")}, QDir::Files).size(), 3);
}

void TestBackupSeries::photosAreCopiedIncrementally() {
    Folder f;
    const QString a = f.pictures() + QStringLiteral("/a.jpg"), b = f.pictures() + QStringLiteral("/子/b.gif");
    QVERIFY(writeFile(a, "picture a"));
    QVERIFY(writeFile(b, "picture b"));
    f.addFarmer(QStringLiteral("F1"), a);
    f.addFarmer(QStringLiteral("F2"), b);
    f.addFarmer(QStringLiteral("F3"), a);  // one picture for two farmers
    f.addFarmer(QStringLiteral("F4"), f.pictures() + QStringLiteral("/gone.jpg"));
    f.setTrademark(f.pictures() + QStringLiteral("/商标.bmp"));
    QVERIFY(writeFile(f.pictures() + QStringLiteral("/商标.bmp"), "trademark"));

    const backup::BackupOutcome first = backup::makeBackup(f.live(), f.fixed());
    QCOMPARE(first.photos.copied, 3);
    QCOMPARE(first.photos.missing, QStringList{f.pictures() + QStringLiteral("/gone.jpg")});
    const QString kept = backup::photoFolderOf(f.fixed());
    QCOMPARE(bytesOf(kept + QLatin1Char('/') + backup::storedPhotoName(a)), QByteArray("picture a"));
    QCOMPARE(bytesOf(kept + QLatin1Char('/') + backup::storedPhotoName(b)), QByteArray("picture b"));

    // Unchanged pictures are not copied again; a changed one is.
    QTest::qWait(20);
    QVERIFY(writeFile(b, "picture b, new"));
    const backup::BackupOutcome second = backup::makeBackup(f.live(), f.fixed());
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
    f.addFarmer(QStringLiteral("F5"));
    const backup::BackupOutcome two = backup::autoBackup(f.live(), f.autoFolder(), at("2026-04-01 10:00"));
    QCOMPARE(one.photos.copied, 2);
    QCOMPARE(two.photos.copied, 0);
    QCOMPARE(two.photos.unchanged, 2);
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
    for (int i = 0; i < jpeg.size(); ++i) jpeg[i] = char((i * 131 + 7) & 0xff);  // every byte value
    const QString a = f.pictures() + QStringLiteral("/a.jpg"), mark = f.pictures() + QStringLiteral("/商标.bmp");
    QVERIFY(writeFile(a, jpeg));
    QVERIFY(writeFile(mark, "BM trademark"));
    f.addFarmer(QStringLiteral("F1"), a);
    f.setTrademark(mark);
    backup::makeBackup(f.live(), f.fixed());
    f.addFarmer(QStringLiteral("F2"));

    if (folderGone) QVERIFY(QDir(f.pictures()).removeRecursively());
    else QVERIFY(QFile::remove(a));
    const backup::RestoreOutcome done = backup::restoreBackup(f.fixed(), f.live(), f.bak(), f.photos());
    QCOMPARE(farmers(f.live()), 1);
    QCOMPARE(done.photos.restored, folderGone ? 2 : 1);
    const QString photo = column(f.live(), QStringLiteral("select 照片路径 from 农户详细资料")).value(0);
    const QString trademark = column(f.live(), QStringLiteral("select 商标 from 公司信息")).value(0);
    if (folderGone) {
        QCOMPARE(photo, f.photos() + QStringLiteral("/a.jpg"));
        QCOMPARE(trademark, f.photos() + QStringLiteral("/商标.bmp"));
        QVERIFY(!QFileInfo::exists(f.pictures()));
    } else {
        QCOMPARE(photo, a);
        QCOMPARE(trademark, mark);
        QCOMPARE(done.photos.present, 1);
        QVERIFY(!QFileInfo::exists(f.photos()));
    }
    QCOMPARE(bytesOf(photo), jpeg);
    QCOMPARE(bytesOf(trademark), QByteArray("BM trademark"));
}

// A backup from elsewhere names pictures at paths of its choosing and may
// carry links in its photo folder: the restore writes only a missing picture
// in a plain folder, else into the program's photos folder.
void TestBackupSeries::hostilePathsWriteNowhereElse_data() {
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
        file = backup::saveBackupTo(backup::makeBackup(f.live(), f.fixed()).file, usb);
        QCOMPARE(file, usb + QStringLiteral("/Data.bak"));
        QVERIFY(QFile::remove(f.fixed()));
        QVERIFY(QDir(backup::photoFolderOf(f.fixed())).removeRecursively());
    }
    const QByteArray backedUp = bytesOf(file);
    f.addFarmer(QStringLiteral("F2"));
    QVERIFY(QFile::remove(a));

    const backup::BackupFacts facts = backup::examineBackup(file, true);
    QVERIFY2(facts.ok, qPrintable(facts.problem));
    QCOMPARE(facts.farmers, 1);
    const backup::RestoreOutcome done = backup::restoreBackup(file, f.live(), f.bak(), f.photos());
    QCOMPARE(column(f.live(), QStringLiteral("select 农户编号 from 农户详细资料")), QStringList{QStringLiteral("F1")});
    QCOMPARE(farmers(done.kept), 2);
    QCOMPARE(bytesOf(a), QByteArray("picture a"));
    QCOMPARE(bytesOf(file), backedUp);  // the backup itself is unchanged
}

void TestBackupSeries::listShowsEveryBackupNewestFirst() {
    Folder f;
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

QTEST_GUILESS_MAIN(TestBackupSeries)
#include "test_backupseries.moc"
