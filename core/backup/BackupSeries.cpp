#include "core/backup/BackupSeries.h"
#include "core/ignore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/backup/BackupCopy.h"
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
    static const QRegularExpression re(QStringLiteral("^Data\\.(\\d{8}-\\d{6})(?:-(\\d+))?\\.bak$"));
    return re;
}

// The automatic backups of a folder, newest first, with their times.
QList<QPair<QDateTime, QString>> autoBackupsIn(const QString& folder) {
    QList<QPair<QDateTime, QString>> out;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("Data.*.bak")}, QDir::Files)) {
        const QDateTime when = autoBackupTime(name);
        if (when.isValid()) out.append({when, folder + QLatin1Char('/') + name});
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second > b.second; });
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
    QFile::remove(file);
    removeTree(photoFolderOf(file));
}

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

QString automaticBackupOf(const QString& programFolder, const QDateTime& now, bool* deferred) {
    if (deferred) *deferred = false;
    if (!autoBackupEnabled() || !serverConninfoFor(programFolder).isEmpty()) return {};
    if (db::Transaction::openNow() > 0) {
        if (deferred) *deferred = true;
        return {};
    }
    try {
        autoBackup(QDir::cleanPath(programFolder) + QStringLiteral("/Data.mdb"), autoFolderOf(programFolder), now);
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

}  // namespace

BackupOutcome autoBackupOfServer(const QString& conninfo, const QString& autoFolder, const QDateTime& now) {
    BackupOutcome out;
    // bak/auto of a program folder: no link from the folder down.
    refuseLinks(QFileInfo(QFileInfo(autoFolder).absolutePath()).absolutePath(), autoFolder);
    const auto earlier = autoBackupsIn(autoFolder);
    const QString file = freshAutoBackupFile(autoFolder, now);
    const QStringList sums = backupServerArchive(conninfo, file).tables;
    if (!earlier.isEmpty() && checksumsOf(earlier.first().second) == sums) {
        QFile::remove(file);
        syncFolder(autoFolder);
    } else {
        out.file = file;
    }
    out.removed = pruneAutoBackups(autoFolder, now);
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
    out.removed = pruneAutoBackups(autoFolder, now);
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
        pruneAutoBackups(folder, now);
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

QStringList pruneAutoBackups(const QString& autoFolder, const QDateTime& now) {
    const auto backups = autoBackupsIn(autoFolder);
    QList<QDateTime> made;
    for (const auto& b : backups) made << b.first;
    const QList<QDateTime> kept = backupsToKeep(made, now);
    QStringList removed;
    for (const auto& b : backups) {
        if (kept.contains(b.first)) continue;
        removeBackupFiles(b.second);
        removed << b.second;
    }
    // A deletion done is done: a power loss does not bring the file back.
    if (!removed.isEmpty()) syncFolder(autoFolder);
    // Picture folders whose backup is gone (a deletion cut off half-way).
    // (A link of that name is removed itself, never what it leads to.)
    for (const QString& name : QDir(autoFolder).entryList({QStringLiteral("Data.*.bak.photos")}, QDir::Dirs | QDir::System)) {
        const QString file = autoFolder + QLatin1Char('/') + name.chopped(7);
        if (!QFileInfo::exists(file) && !isSymbolicLink(file)) removeTree(autoFolder + QLatin1Char('/') + name);
    }
    return removed;
}

BackupFacts examineBackup(const QString& file, bool thorough) {
    BackupFacts f;
    f.path = file;
    const QFileInfo info(file);
    f.automatic = autoBackupTime(info.fileName()).isValid();
    f.made = f.automatic ? autoBackupTime(info.fileName()) : info.lastModified();
    f.size = info.size();
    f.hasPhotos = QFileInfo(photoFolderOf(file)).isDir();
    QString copy;
    try {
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
    out.kept = restoreDatabase(backupFile, livePath, keepFolder, [&](const QString& staged) {
        out.photos = putPhotosBack(backupFile, staged, programPhotos);
        noteRestore(staged, backupFile);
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
    safeCopy(backupFile, incomingPath, true, true);
    RestoreOutcome out;
    out.photos = putPhotosBack(backupFile, incomingPath, programPhotos);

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
    schema::writeArchiveFile(server, before);
    out.kept = keepCopy(before, keepFolder, true);
    try {
        schema::loadIntoServer(incoming, server, schema::ServerTarget::Replace, progress);
        history::note(server, QStringLiteral("恢复"), QFileInfo(backupFile).fileName(), restoreLines(incoming, backupFile));
    } catch (...) {
        QFile::remove(out.kept);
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
    const QString target = QDir(folder).absoluteFilePath(QFileInfo(backupFile).fileName());
    if (QFileInfo(target).canonicalFilePath() == QFileInfo(backupFile).canonicalFilePath())
        throw fileError(ErrPathFileAccess, target, QStringLiteral("不能复制到它自己"));
    refuseLinks(folder, target);
    refuseLinks(folder, photoFolderOf(target));
    // Checked as a backup of this program on the way: a damaged one is not passed on.
    safeCopy(backupFile, target, true, false);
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
    QFile::remove(fresh);
    const schema::CopyOutcome copied = schema::copyArchive(conninfo, fresh);
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(backupFile).constData()) != 0) {
        QFile::remove(fresh);
        throw fileError(ErrPathFileAccess, backupFile);
    }
    syncFolder(folder);
    return copied;
}

}  // namespace backup
