#include "core/backup/BackupSeries.h"
#include "core/ignore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/backup/BackupCopy.h"
#include "core/backup/Photos.h"
#include "core/backup/Compressed.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/History.h"
#include "core/session.h"
#include "core/schema/Columns.h"
#include "core/settings.h"

namespace backup {

namespace {

const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmss");

QRegularExpression autoNamePattern() {
    static const QRegularExpression re(QStringLiteral("^Data\\.(\\d{8}-\\d{6})(?:-(\\d+))?\\.bak(?:\\.zst)?$"));
    return re;
}

// The automatic backups of a folder, newest first, with their times. A
// plain one whose compressed form is already there too (a compression cut
// off before the plain file was removed) is listed once, as the plain one.
QList<QPair<QDateTime, QString>> autoBackupsIn(const QString& folder) {
    QList<QPair<QDateTime, QString>> out;
    const QStringList names = QDir(folder).entryList({QStringLiteral("Data.*.bak"), QStringLiteral("Data.*.bak.zst")}, QDir::Files);
    for (const QString& name : names) {
        const QDateTime when = autoBackupTime(name);
        if (!when.isValid()) continue;
        if (isCompressedBackup(name) && names.contains(plainNameOf(name))) continue;
        out.append({when, folder + QLatin1Char('/') + name});
    }
    // Two of one second: "-2", "-3" ... are the later ones.
    auto second = [](const QString& path) {
        const QRegularExpressionMatch m = autoNamePattern().match(QFileInfo(path).fileName());
        return m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
    };
    std::sort(out.begin(), out.end(),
              [&](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : second(a.second) > second(b.second); });
    return out;
}

// The database header's file change counter (bytes 24..27), which the engine
// raises with every write transaction in rollback-journal mode.
QByteArray changeCounter(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(24)) return {};
    return f.read(4);
}

void removeBackupFiles(const QString& file) {
    QFile::remove(plainNameOf(file));
    QFile::remove(compressedNameOf(file));
    removeTree(photoFolderOf(file));
}

// The bytes a file takes, shared among its hard links (the pictures of
// backups made one after the other are links of one file).
qint64 sharedSize(const QString& path) {
#ifndef Q_OS_WIN
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) {
        qint64 sum = 0;
        for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            sum += sharedSize(path + QLatin1Char('/') + entry);
        return sum;
    }
    return st.st_nlink > 1 ? qint64(st.st_size) / qint64(st.st_nlink) : qint64(st.st_size);
#else
    const QFileInfo fi(path);
    if (!fi.isDir()) return fi.size();
    qint64 sum = 0;
    for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        sum += sharedSize(path + QLatin1Char('/') + entry);
    return sum;
#endif
}

// What removing one backup gives back: its file, and of its pictures those
// no other backup links.
qint64 bytesFreedBy(const QString& file) {
    qint64 sum = QFileInfo(file).size();
    std::function<void(const QString&)> walk = [&](const QString& path) {
#ifndef Q_OS_WIN
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return;
        if (!S_ISDIR(st.st_mode)) {
            if (st.st_nlink <= 1) sum += qint64(st.st_size);
            return;
        }
#else
        if (!QFileInfo(path).isDir()) {
            sum += QFileInfo(path).size();
            return;
        }
#endif
        for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            walk(path + QLatin1Char('/') + entry);
    };
    walk(photoFolderOf(file));
    return sum;
}

// The newest backup of each month the rotation keeps one of.
QSet<QDateTime> newestOfEachMonth(const QList<QDateTime>& newestFirst, const QDateTime& now) {
    const QDate today = now.date();
    const QDate oldest = QDate(today.year(), today.month(), 1).addMonths(-(kKeepMonths - 1));
    QSet<QDate> seen;
    QSet<QDateTime> out;
    for (const QDateTime& t : newestFirst) {
        const QDate month(t.date().year(), t.date().month(), 1);
        if (t.date() > today || month < oldest || seen.contains(month)) continue;
        seen.insert(month);
        out.insert(t);
    }
    return out;
}

// A backup as a plain archive: the file itself, or for a compressed one
// its archive unpacked (every sum checked) into a scratch folder in
// `scratchFolder`, removed again with this object.
class Unpacked {
public:
    Unpacked(const QString& file, const QString& scratchFolder) : m_file(file) {
        if (!isCompressedBackup(file)) return;
        if (!QFileInfo::exists(file) && !isSymbolicLink(file)) throw fileError(ErrFileNotFound, file);
        refuseJournalBeside(file, QStringLiteral("备份文件"));
        refuseJournalBeside(plainNameOf(file), QStringLiteral("备份文件"));
        // Scratch folders of a run that was ended half-way (one program works on a folder).
        const QString prefix = QStringLiteral(".unpack-");
        for (const QString& stale : QDir(scratchFolder).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden))
            removeTree(scratchFolder + QLatin1Char('/') + stale);
        m_dir = std::make_unique<QTemporaryDir>(scratchFolder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
        if (!m_dir->isValid()) throw fileError(ErrPathFileAccess, scratchFolder, m_dir->errorString());
        m_plain = m_dir->path() + QLatin1Char('/') + QFileInfo(plainNameOf(file)).fileName();
        uncompressBackup(file, m_plain);
    }
    QString path() const { return m_plain.isEmpty() ? m_file : m_plain; }
    // A failure named by the backup, never by the scratch copy.
    QString named(QString text) const {
        if (m_plain.isEmpty()) return text;
        return text.replace(QDir::toNativeSeparators(m_plain), QDir::toNativeSeparators(m_file)).replace(m_plain, m_file);
    }
    template <class Work>
    auto run(Work work) const {
        try {
            return work(path());
        } catch (const db::DbError& e) {
            throw db::DbError(e.number(), named(e.description()));
        }
    }

private:
    QString m_file, m_plain;
    std::unique_ptr<QTemporaryDir> m_dir;
};

int farmerCount(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select count(*) from %1").arg(db::quoteIdentifier(schema::farmer::table)));
    st.next();
    return int(st.int64(0));
}

}  // namespace

QString bakFolderOf(const QString& programFolder) { return QDir::cleanPath(programFolder) + QStringLiteral("/bak"); }
QString autoFolderOf(const QString& programFolder) { return bakFolderOf(programFolder) + QStringLiteral("/auto"); }

QString autoBackupName(const QDateTime& when) { return QStringLiteral("Data.") + when.toString(kStampFormat) + QStringLiteral(".bak"); }

QDateTime autoBackupTime(const QString& fileName) {
    const QRegularExpressionMatch m = autoNamePattern().match(fileName);
    if (!m.hasMatch()) return {};
    return QDateTime::fromString(m.captured(1), kStampFormat);
}

QList<QDateTime> backupsToKeep(QList<QDateTime> made, const QDateTime& now) {
    std::sort(made.begin(), made.end(), std::greater<QDateTime>());
    QSet<int> keep;
    for (int i = 0; i < made.size() && i < kKeepLatest; ++i) keep.insert(i);
    const QDate today = now.date();
    const QDate firstDay = today.addDays(-(kKeepDays - 1));
    const QDate firstMonth = QDate(today.year(), today.month(), 1).addMonths(-(kKeepMonths - 1));
    QSet<QDate> days, months;
    // Newest first: the first one met of a day or a month is its newest.
    for (int i = 0; i < made.size(); ++i) {
        const QDate d = made[i].date();
        if (d > today) continue;  // among the newest already
        if (d >= firstDay && !days.contains(d)) {
            days.insert(d);
            keep.insert(i);
        }
        const QDate month(d.year(), d.month(), 1);
        if (month >= firstMonth && !months.contains(month)) {
            months.insert(month);
            keep.insert(i);
        }
    }
    QList<QDateTime> out;
    for (int i = 0; i < made.size(); ++i)
        if (keep.contains(i)) out << made[i];
    return out;
}

bool autoBackupEnabled() { return settings::get(QStringLiteral("AutoBackup"), QStringLiteral("1")) != QLatin1String("0"); }
void setAutoBackupEnabled(bool on) { settings::save(QStringLiteral("AutoBackup"), on ? QStringLiteral("1") : QStringLiteral("0")); }

qint64 autoBackupCapSetting() {
    bool ok = false;
    const qint64 bytes = settings::get(QStringLiteral("AutoBackupCap")).toLongLong(&ok);
    return ok && bytes > 0 ? bytes : 0;
}

void setAutoBackupCapSetting(qint64 bytes) {
    settings::save(QStringLiteral("AutoBackupCap"), bytes > 0 ? QString::number(bytes) : QString());
}

qint64 seriesSize(const QString& autoFolder) {
    qint64 sum = 0;
    for (const auto& b : autoBackupsIn(autoFolder)) sum += QFileInfo(b.second).size() + sharedSize(photoFolderOf(b.second));
    return sum;
}

qint64 autoBackupCap(const QString& autoFolder) {
    if (const qint64 set = autoBackupCapSetting(); set > 0) return set;
    // A tenth of the room the series has: what the disk has free and what the series takes already.
    const QStorageInfo disk(QFileInfo::exists(autoFolder) ? autoFolder : QFileInfo(autoFolder).absolutePath());
    const qint64 free = disk.isValid() ? std::max<qint64>(0, disk.bytesAvailable()) : 0;
    return std::min(kDefaultCapLimit, (free + seriesSize(autoFolder)) / 10);
}

QString autoBackupMirror() { return settings::get(QStringLiteral("AutoBackupMirror")); }
void setAutoBackupMirror(const QString& folder) {
    settings::save(QStringLiteral("AutoBackupMirror"), folder.isEmpty() ? QString() : QDir::cleanPath(folder));
    rememberMirrorFailure({});
}

void rememberMirrorFailure(const QString& description) {
    const QString text =
        description.isEmpty() ? QString() : QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm ")) + description;
    if (settings::get(QStringLiteral("AutoBackupMirrorFailure")) != text) settings::save(QStringLiteral("AutoBackupMirrorFailure"), text);
}

namespace {

// Why the mirror cannot take a backup now; empty when it can.
db::DbError mirrorProblem(const QString& mirror, bool& none) {
    none = false;
    if (isSymbolicLink(mirror)) return linkError(mirror);
    const QFileInfo info(mirror);
    if (!info.isDir()) return fileError(ErrPathNotFound, mirror, QStringLiteral("第二备份文件夹不在:U盘没有插上或网络共享没有连接?"));
#ifndef Q_OS_WIN
    if (::access(QFile::encodeName(mirror).constData(), W_OK | X_OK) != 0)
        return fileError(ErrPermissionDenied, mirror, QStringLiteral("第二备份文件夹不能写入"));
#else
    if (!info.isWritable()) return fileError(ErrPermissionDenied, mirror, QStringLiteral("第二备份文件夹不能写入"));
#endif
    none = true;
    return db::DbError(0, {});
}

}  // namespace

MirrorState mirrorState() {
    MirrorState s;
    s.folder = autoBackupMirror();
    if (s.folder.isEmpty()) return s;
    bool none = false;
    const db::DbError why = mirrorProblem(s.folder, none);
    s.ready = none;
    if (!none) s.problem = why.description();
    if (s.ready) s.size = seriesSize(s.folder);
    s.lastFailure = settings::get(QStringLiteral("AutoBackupMirrorFailure"));
    return s;
}

QStringList compressOlderBackups(const QString& autoFolder) {
    QStringList made;
    const auto backups = autoBackupsIn(autoFolder);
    for (int i = 1; i < backups.size(); ++i) {
        const QString plain = backups[i].second;
        if (isCompressedBackup(plain)) continue;
        const QString packed = compressedNameOf(plain);
        // Nothing written or removed through a link; a link of the name is left as it is.
        if (isSymbolicLink(plain) || isSymbolicLink(packed)) continue;
        // Only a whole backup of this program (no journal beside it) is
        // compressed; a damaged one stays as it is, byte for byte, and the list says so.
        const BackupFacts facts = examineBackup(plain, false);
        if (!facts.ok) continue;
        compressBackup(plain, packed, facts.farmers);
        QFile::remove(plain);
        syncFolder(autoFolder);
        made << packed;
    }
    return made;
}

QString automaticBackupOf(const QString& programFolder, const QDateTime& now, bool* deferred) {
    if (deferred) *deferred = false;
    if (!autoBackupEnabled() || !serverConninfoFor(programFolder).isEmpty()) return {};
    if (db::Transaction::openNow() > 0) {
        if (deferred) *deferred = true;
        return {};
    }
    try {
        autoBackup(QDir::cleanPath(programFolder) + QStringLiteral("/Data.mdb"), autoFolderOf(programFolder), now);
        if (const QString mirror = autoBackupMirror(); !mirror.isEmpty()) {
            try {
                mirrorAutoBackups(autoFolderOf(programFolder), mirror, now);
                rememberMirrorFailure({});
            } catch (const db::DbError& e) {
                rememberMirrorFailure(e.description());
            }
        }
        return {};
    } catch (const db::DbError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

void rememberAutoBackupFailure(const QString& description) { settings::save(QStringLiteral("AutoBackupFailure"), description); }

QString takeAutoBackupFailure() {
    const QString text = settings::get(QStringLiteral("AutoBackupFailure"));
    if (!text.isEmpty()) settings::save(QStringLiteral("AutoBackupFailure"), QString());
    return text;
}

BackupOutcome makeBackup(const QString& livePath, const QString& backupFile, const QString& earlierPhotos) {
    BackupOutcome out;
    if (!QFileInfo::exists(livePath)) throw fileError(ErrFileNotFound, livePath);
    // Nothing is written or removed through a link: the backup, its photo
    // folder and every folder above them up to the program's folder (or the
    // folder named for the backup) are reached without one.
    const QString root = linkRootOf(QFileInfo(livePath).absolutePath(), backupFile);
    refuseLinks(root, backupFile);
    refuseLinks(root, photoFolderOf(backupFile));
    // The pictures' paths are read while the file is copied: a read
    // transaction taken first keeps every writer out until both are done,
    // so the paths are those of the copy. The copy waits on the disk, the
    // reading on the processor.
    db::Connection reader;
    reader.Open(db::connectionStringForFile(livePath));
    reader.execute(QStringLiteral("begin"));
    {
        db::Statement first(reader, QStringLiteral("select count(*) from sqlite_master"));
        first.next();
    }
    QStringList paths;
    std::exception_ptr readFailed;
    std::thread reading([&] {
        try {
            paths = photoPathsOf(reader);
        } catch (...) {
            readFailed = std::current_exception();
        }
    });
    std::exception_ptr copyFailed;
    try {
        backupDatabase(livePath, backupFile);
    } catch (...) {
        copyFailed = std::current_exception();
    }
    reading.join();
    reader.execute(QStringLiteral("commit"));
    reader.Close();
    if (copyFailed) std::rethrow_exception(copyFailed);
    if (readFailed) std::rethrow_exception(readFailed);
    out.file = backupFile;
    out.photos = backupPhotos(paths, photoFolderOf(backupFile), earlierPhotos);
    return out;
}

bool changedSinceAutoBackup(const QString& livePath, const QString& autoFolder) {
    const auto backups = autoBackupsIn(autoFolder);
    if (backups.isEmpty()) return true;
    const QFileInfo live(livePath), newest(backups.first().second);
    if (live.size() != newest.size()) return true;
    const QByteArray counter = changeCounter(livePath);
    if (counter.isEmpty() || counter != changeCounter(newest.filePath())) return true;
    // Replaced by another file (a restore) since: written after the backup.
    return live.lastModified() > newest.lastModified();
}

namespace {

// A name for a new automatic backup made at `now` in autoFolder (made if
// need be), one that is not taken.
QString freshAutoBackupFile(const QString& autoFolder, const QDateTime& now) {
    if (!QDir().mkpath(autoFolder)) throw fileError(ErrPathFileAccess, autoFolder, QStringLiteral("不能建立自动备份的文件夹"));
    QString file = autoFolder + QLatin1Char('/') + autoBackupName(now);
    for (int n = 2; QFileInfo::exists(file) || QFileInfo(file).isSymLink(); ++n)
        file = autoFolder + QStringLiteral("/Data.") + now.toString(kStampFormat) + QStringLiteral("-%1.bak").arg(n);
    return file;
}

// The tables' checksums of a file archive; empty when it cannot be read.
QStringList checksumsOf(const QString& file) {
    try {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(file));
        return schema::tableChecksums(conn);
    } catch (const db::DbError&) {
        return {};  // an unreadable backup is no reason to keep a new one from being made
    }
}

// The rotation rule (byRule) and the cap (byCap) applied to a folder.
QStringList pruneSeries(const QString& autoFolder, const QDateTime& now, bool byRule, bool byCap) {
    const auto backups = autoBackupsIn(autoFolder);
    QList<QDateTime> made;
    for (const auto& b : backups) made << b.first;
    const QList<QDateTime> kept = backupsToKeep(made, now);
    QStringList removed;
    for (const auto& b : backups) {
        if (!byRule || kept.contains(b.first)) continue;
        removeBackupFiles(b.second);
        removed << b.second;
    }
    // The cap: oldest first, but never the newest backup nor the newest of
    // a month the rule keeps.
    if (byCap && !backups.isEmpty()) {
        const auto left = autoBackupsIn(autoFolder);
        QList<QDateTime> times;
        for (const auto& b : left) times << b.first;
        const QSet<QDateTime> months = newestOfEachMonth(times, now);
        const qint64 cap = autoBackupCap(autoFolder);
        qint64 total = seriesSize(autoFolder);
        for (qsizetype i = left.size() - 1; i >= 1 && total > cap; --i) {
            if (months.contains(left[i].first)) continue;
            total -= bytesFreedBy(left[i].second);
            removeBackupFiles(left[i].second);
            removed << left[i].second;
        }
    }
    // A deletion done is done: a power loss does not bring the file back.
    if (!removed.isEmpty()) syncFolder(autoFolder);
    // Picture folders whose backup is gone (a deletion cut off half-way).
    // (A link of that name is removed itself, never what it leads to.)
    for (const QString& name : QDir(autoFolder).entryList({QStringLiteral("Data.*.bak.photos")}, QDir::Dirs | QDir::System)) {
        const QString file = autoFolder + QLatin1Char('/') + name.chopped(7);
        const QString packed = compressedNameOf(file);
        if (!QFileInfo::exists(file) && !isSymbolicLink(file) && !QFileInfo::exists(packed) && !isSymbolicLink(packed))
            removeTree(autoFolder + QLatin1Char('/') + name);
    }
    return removed;
}

// After a new backup: the rotation rule, the older plain ones compressed
// (none that the rule deletes), then the cap on what is left. The cap is
// applied also when a compression fails (a full disk most of all needs
// it); the failure is thrown after it.
void finishSeries(BackupOutcome& out, const QString& autoFolder, const QDateTime& now) {
    out.removed = pruneSeries(autoFolder, now, true, false);
    std::exception_ptr failed;
    try {
        out.compressed = compressOlderBackups(autoFolder);
    } catch (...) {
        failed = std::current_exception();
    }
    out.removed += pruneSeries(autoFolder, now, false, true);
    if (failed) std::rethrow_exception(failed);
}

}  // namespace

BackupOutcome autoBackupOfServer(const QString& conninfo, const QString& autoFolder, const QDateTime& now) {
    BackupOutcome out;
    // bak/auto of a program folder: no link from the folder down.
    refuseLinks(QFileInfo(QFileInfo(autoFolder).absolutePath()).absolutePath(), autoFolder);
    const auto earlier = autoBackupsIn(autoFolder);
    const QString file = freshAutoBackupFile(autoFolder, now);
    const QStringList sums = backupServerArchive(conninfo, file).tables;
    if (!earlier.isEmpty() && checksumsOf(earlier.first().second) == sums) {
        removeBackupFiles(file);
        syncFolder(autoFolder);
    } else {
        out.file = file;
    }
    finishSeries(out, autoFolder, now);
    return out;
}

BackupOutcome autoBackup(const QString& livePath, const QString& autoFolder, const QDateTime& now) {
    BackupOutcome out;
    refuseLinks(linkRootOf(QFileInfo(livePath).absolutePath(), autoFolder), autoFolder);
    if (changedSinceAutoBackup(livePath, autoFolder)) {
        const auto earlier = autoBackupsIn(autoFolder);
        const QString file = freshAutoBackupFile(autoFolder, now);
        out = makeBackup(livePath, file, earlier.isEmpty() ? QString() : photoFolderOf(earlier.first().second));
    }
    finishSeries(out, autoFolder, now);
    return out;
}

BackupOutcome mirrorAutoBackups(const QString& autoFolder, const QString& mirror, const QDateTime& now) {
    BackupOutcome out;
    bool none = false;
    if (const db::DbError why = mirrorProblem(mirror, none); !none) throw why;
    const QString folder = QDir::cleanPath(QFileInfo(mirror).absoluteFilePath());
    if (QFileInfo(folder).canonicalFilePath() == QFileInfo(autoFolder).canonicalFilePath())
        throw fileError(ErrPathFileAccess, folder, QStringLiteral("第二备份文件夹就是 bak\\auto 本身"));
    const auto series = autoBackupsIn(autoFolder);
    if (series.isEmpty() || isCompressedBackup(series.first().second)) {
        finishSeries(out, folder, now);
        return out;
    }
    const QString newest = series.first().second;
    const QString name = QFileInfo(newest).fileName();
    const QString target = folder + QLatin1Char('/') + name;
    const auto there = autoBackupsIn(folder);
    bool present = false;
    for (const auto& b : there) present = present || plainNameOf(QFileInfo(b.second).fileName()) == name;
    if (!present) {
        refuseLinks(folder, target);
        refuseLinks(folder, photoFolderOf(target));
        // A journal beside either file: the copy would not be the backup.
        refuseJournalBeside(newest, QStringLiteral("备份文件"));
        refuseJournalBeside(target, QStringLiteral("第二备份文件夹中的备份"));
        safeCopy(newest, target, true, false);
        out.file = target;
        if (QFileInfo(photoFolderOf(newest)).isDir())
            out.photos = backupPhotos(photoPathsOf(newest), photoFolderOf(target),
                                      there.isEmpty() ? QString() : photoFolderOf(there.first().second));
    }
    finishSeries(out, folder, now);
    return out;
}

QString backupBeforeChange(const QString& archive, bool onServer, const QString& programFolder, const QDateTime& now) {
    const QString folder = autoFolderOf(programFolder);
    if (!QDir().mkpath(folder)) throw fileError(ErrPathFileAccess, folder, QStringLiteral("不能建立自动备份的文件夹"));
    QString file;
    if (onServer) {
        file = folder + QLatin1Char('/') + autoBackupName(now);
        for (int n = 2; QFileInfo::exists(file) || QFileInfo(file).isSymLink(); ++n)
            file = folder + QStringLiteral("/Data.") + now.toString(kStampFormat) + QStringLiteral("-%1.bak").arg(n);
        backupServerArchive(archive, file);
        BackupOutcome done;
        finishSeries(done, folder, now);
        return file;
    }
    file = autoBackup(archive, folder, now).file;
    if (file.isEmpty()) {
        const auto backups = autoBackupsIn(folder);
        if (backups.isEmpty()) throw fileError(ErrPathFileAccess, folder, QStringLiteral("自动备份不在文件夹中"));
        file = backups.first().second;
    }
    return file;
}

QStringList pruneAutoBackups(const QString& autoFolder, const QDateTime& now) { return pruneSeries(autoFolder, now, true, true); }

BackupFacts examineBackup(const QString& file, bool thorough) {
    BackupFacts f;
    f.path = file;
    const QFileInfo info(file);
    f.automatic = autoBackupTime(info.fileName()).isValid();
    f.made = f.automatic ? autoBackupTime(info.fileName()) : info.lastModified();
    f.size = info.size();
    f.compressed = isCompressedBackup(file);
    f.hasPhotos = QFileInfo(photoFolderOf(file)).isDir();
    QString copy;
    try {
        if (f.compressed) {
            refuseJournalBeside(file, QStringLiteral("备份文件"));
            refuseJournalBeside(plainNameOf(file), QStringLiteral("备份文件"));
            if (thorough) {
                QTemporaryDir dir;
                if (!dir.isValid()) throw fileError(ErrPathFileAccess, QDir::tempPath());
                copy = dir.path() + QStringLiteral("/Data.check");
                const CompressedFacts packed = uncompressBackup(file, copy);
                schema::checkArchiveFile(copy, QStringLiteral("备份文件"), file);
                db::Connection conn;
                conn.Open(db::connectionStringForFile(copy));
                f.farmers = farmerCount(conn);
                conn.Close();
                // The count the list shows comes from the header: it must be the archive's.
                if (packed.farmers >= 0 && packed.farmers != f.farmers)
                    throw db::DbError(ErrNotProgramDatabase,
                                      QStringLiteral("压缩的备份已损坏(文件头的农户数 %1 与档案中的 %2 不符),不能使用:%3")
                                          .arg(packed.farmers)
                                          .arg(f.farmers)
                                          .arg(QDir::toNativeSeparators(file)));
            } else {
                // The file's own sum over every byte; the archive in it was
                // checked when it was compressed and is unpacked by a restore.
                f.farmers = int(checkCompressedFile(file).farmers);
            }
            f.ok = true;
            return f;
        }
        // A journal beside it may hold a transaction that never committed:
        // neither a copy of the file alone nor the file opened in place (the
        // engine would roll the journal back into it) is the backup.
        refuseJournalBeside(file, QStringLiteral("备份文件"));
        if (thorough) {
            // The restore's own check, on a copy: the backup itself is never opened for writing.
            QTemporaryDir dir;
            if (!dir.isValid()) throw fileError(ErrPathFileAccess, QDir::tempPath());
            copy = dir.path() + QStringLiteral("/Data.check");
            safeCopy(file, copy, false, false);
            schema::checkArchiveFile(copy, QStringLiteral("备份文件"), file);
            db::Connection conn;
            conn.Open(db::connectionStringForFile(copy));
            f.farmers = farmerCount(conn);
            conn.Close();
        } else {
            // Read where it lies, so nothing may make the engine write to it:
            // a file in WAL mode would be turned back. No backup this program wrote is one.
            db::Connection::checkDatabaseFile(file);
            QFile header(file);
            if (!header.open(QIODevice::ReadOnly) || header.read(20).mid(18, 2) != QByteArray("\x01\x01", 2))
                throw db::DbError(ErrNotProgramDatabase, QStringLiteral("备份文件不是回滚日志模式的数据库(可能是 WAL 模式),不能用来恢复:%1")
                                                             .arg(QDir::toNativeSeparators(file)));
            header.close();
            db::Connection conn;
            conn.Open(db::connectionStringForFile(file));
            schema::checkVersion(conn, QStringLiteral("备份文件"), file);
            schema::checkStructure(conn, QStringLiteral("备份文件"), file);
            f.farmers = farmerCount(conn);
            conn.Close();
        }
        f.ok = true;
    } catch (const db::DbError& e) {
        // Named by the backup, never by the scratch copy the check made.
        f.problem = e.description();
        if (!copy.isEmpty()) f.problem.replace(QDir::toNativeSeparators(copy), QDir::toNativeSeparators(file)).replace(copy, file);
    }
    return f;
}

QList<BackupFacts> listBackups(const QString& programFolder) {
    QList<BackupFacts> out;
    const QString fixed = bakFolderOf(programFolder) + QStringLiteral("/Data.bak");
    if (QFileInfo(fixed).isFile()) out << examineBackup(fixed, false);
    for (const auto& b : autoBackupsIn(autoFolderOf(programFolder))) out << examineBackup(b.second, false);
    std::stable_sort(out.begin(), out.end(), [](const BackupFacts& a, const BackupFacts& b) { return a.made > b.made; });
    return out;
}

namespace {

// The pictures of a backup put back from its photo folder, the paths of
// those that moved rewritten in the checked copy that is to be restored.
PhotoRestore putPhotosBack(const QString& backupFile, const QString& staged, const QString& programPhotos) {
    const QString photos = photoFolderOf(backupFile);
    if (isSymbolicLink(photos)) throw linkError(photos);
    if (!QFileInfo(photos).isDir()) return {};
    PhotoRestore done = restorePhotos(photoPathsOf(staged), photos, programPhotos);
    rewritePhotoPaths(staged, done.moved);
    return done;
}

}  // namespace

namespace {

// What the history says of a restore: the backup's name and what it held.
QString restoreLines(db::Connection& restored, const QString& backupFile) {
    db::Statement farmers(restored, QStringLiteral("select count(*) from 农户详细资料"));
    const qint64 count = farmers.next() ? farmers.int64(0) : 0;
    return history::line(QStringLiteral("文件"), std::nullopt, QFileInfo(backupFile).fileName()) +
           history::line(QStringLiteral("农户"), std::nullopt, QString::number(count));
}

// A restored file's history: the backup's, which the restore carries on
// with an entry of its own (the entries since the backup are in the kept
// copy of the file it replaced).
void noteRestore(const QString& staged, const QString& backupFile) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(staged));
    db::Transaction tx(conn);
    history::note(conn, QStringLiteral("恢复"), QFileInfo(backupFile).fileName(), restoreLines(conn, backupFile));
    tx.commit();
}

}  // namespace

RestoreOutcome restoreBackup(const QString& backupFile, const QString& livePath, const QString& keepFolder, const QString& programPhotos) {
    RestoreOutcome out;
    if (isCompressedBackup(backupFile)) {
        // Unpacked into keepFolder first: the checks restoreDatabase makes of it come before.
        refuseLinks(linkRootOf(QFileInfo(livePath).absolutePath(), keepFolder), keepFolder);
        if (!QFileInfo(keepFolder).isDir()) throw fileError(ErrPathNotFound, keepFolder);
    }
    const Unpacked plain(backupFile, keepFolder);
    out.kept = plain.run([&](const QString& source) {
        return restoreDatabase(source, livePath, keepFolder, [&](const QString& staged) {
            out.photos = putPhotosBack(backupFile, staged, programPhotos);
            noteRestore(staged, backupFile);
        });
    });
    return out;
}

RestoreOutcome restoreServerArchive(const QString& backupFile, const QString& conninfo, const QString& keepFolder,
                                    const QString& programPhotos, const std::function<void(int done, int total)>& progress) {
    if (!QFileInfo::exists(backupFile)) throw fileError(ErrFileNotFound, backupFile);
    if (!QFileInfo(keepFolder).isDir()) throw fileError(ErrPathNotFound, keepFolder);
    // The work files of a restore cut off earlier (only one program runs on
    // a program folder, so none is in use).
    const QString workPrefix = QStringLiteral(".restore-");
    for (const QString& stale : QDir(keepFolder).entryList({workPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden))
        removeTree(keepFolder + QLatin1Char('/') + stale);
    QTemporaryDir work(keepFolder + QLatin1Char('/') + workPrefix + QStringLiteral("XXXXXX"));
    if (!work.isValid()) throw fileError(ErrPathFileAccess, keepFolder, work.errorString());

    // The checks of a file restore, on a copy: a backup that is not a whole
    // archive of this program changes nothing.
    const QString incomingPath = work.path() + QStringLiteral("/Data.mdb");
    const Unpacked plain(backupFile, work.path());
    plain.run([&](const QString& source) { safeCopy(source, incomingPath, true, true); });
    RestoreOutcome out;
    out.photos = putPhotosBack(backupFile, incomingPath, programPhotos);
    // The farmers' photos go into the server's own table, each from the
    // backup's kept copy of the picture its path named (never from another
    // file on this computer): a path the restore rewrote is read by the
    // path it had.
    QHash<QString, QString> original;
    for (const auto& [path, moved] : out.photos.moved) original.insert(moved, path);
    const QString keptPhotos = photoFolderOf(backupFile);
    const schema::PhotoSource keptPicture = [&](const QString& path) {
        const QString name = storedPhotoName(original.value(path, path));
        return name.isEmpty() || !QFileInfo(keptPhotos).isDir() ? QString() : keptPhotos + QLatin1Char('/') + name;
    };

    db::Connection incoming;
    incoming.Open(db::connectionStringForFile(incomingPath));
    db::Transaction reading(incoming);
    db::Connection server;
    server.Open(db::connectionStringForServer(conninfo));
    db::Transaction replacing(server);
    schema::lockArchiveTables(server);
    // What the server holds now, under the lock: nothing is saved between
    // this copy and the restore.
    const QString before = work.path() + QStringLiteral("/before.mdb");
    schema::writeArchiveFile(server, before, {}, {schema::PhotoFiles::Backup, photoFolderOf(before)});
    out.kept = keepCopy(before, keepFolder, true);
    // Its photos beside it, as a backup keeps them.
    if (QFileInfo(photoFolderOf(before)).isDir() && !QDir().rename(photoFolderOf(before), photoFolderOf(out.kept))) {
        removeBackupFiles(out.kept);
        syncFolder(keepFolder);
        throw fileError(ErrPathFileAccess, photoFolderOf(out.kept));
    }
    try {
        const schema::CopyOutcome loaded = schema::loadIntoServer(incoming, server, schema::ServerTarget::Replace, progress, keptPicture);
        out.serverPhotos = loaded.photos;
        history::note(server, QStringLiteral("恢复"), QFileInfo(backupFile).fileName(), restoreLines(incoming, backupFile));
    } catch (...) {
        removeBackupFiles(out.kept);
        // The load's own error is the one to report.
        ignoringErrors("the kept file's removal not synced after a failed restore", [&] { syncFolder(keepFolder); });
        throw;
    }
    replacing.commit();
    return out;
}

QString saveBackupTo(const QString& backupFile, const QString& folder) {
    if (!QFileInfo(backupFile).isFile()) throw fileError(ErrFileNotFound, backupFile);
    if (!QFileInfo(folder).isDir()) throw fileError(ErrPathNotFound, folder);
    // A compressed backup is saved as the plain archive it holds, which opens as it is.
    const QString target = QDir(folder).absoluteFilePath(QFileInfo(plainNameOf(backupFile)).fileName());
    if (QFileInfo(target).canonicalFilePath() == QFileInfo(backupFile).canonicalFilePath())
        throw fileError(ErrPathFileAccess, target, QStringLiteral("不能复制到它自己"));
    refuseLinks(folder, target);
    refuseLinks(folder, photoFolderOf(target));
    // Checked as a backup of this program on the way: a damaged one is not passed on.
    const Unpacked plain(backupFile, QFileInfo(backupFile).absolutePath());
    plain.run([&](const QString& source) { safeCopy(source, target, true, false); });
    copyPhotoFolder(photoFolderOf(backupFile), photoFolderOf(target));
    return target;
}

schema::CopyOutcome backupServerArchive(const QString& conninfo, const QString& backupFile) {
    // copyArchive writes a new file only (through its own temporary file);
    // the new backup then takes the old one's name in one rename.
    // The folder bak is made here: a program folder of a server has no
    // Data.mdb, and no bak made beside it.
    const QString folder = QFileInfo(backupFile).absolutePath();
    // Nothing written through a link: not the backup's folder (bak of a
    // program folder, or a folder the user named), nor the file itself.
    refuseLinks(QFileInfo(folder).absolutePath(), backupFile);
    if (!QDir().mkpath(folder)) throw fileError(ErrPathFileAccess, folder);
    const QString fresh = backupFile + QStringLiteral(".server");
    refuseLinks(QFileInfo(folder).absolutePath(), photoFolderOf(backupFile));
    removeBackupFiles(fresh);
    // The server's photos as a backup keeps pictures (core/backup/Photos),
    // so that a restore, into a file or a server, puts them back.
    const schema::CopyOutcome copied = schema::copyArchive(conninfo, fresh, {}, {schema::PhotoFiles::Backup, photoFolderOf(fresh)});
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(backupFile).constData()) != 0) {
        removeBackupFiles(fresh);
        throw fileError(ErrPathFileAccess, backupFile);
    }
    // The pictures of the backup replaced go with it.
    removeTree(photoFolderOf(backupFile));
    if (QFileInfo(photoFolderOf(fresh)).isDir() && !QDir().rename(photoFolderOf(fresh), photoFolderOf(backupFile)))
        throw fileError(ErrPathFileAccess, photoFolderOf(backupFile));
    syncFolder(folder);
    return copied;
}

}  // namespace backup
