#include "core/backup/BackupCopy.h"
#include "core/schema/SchemaVersion.h"
#include "core/schema/FarmerTextIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <filesystem>
#include <system_error>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/ignore.h"
#include "core/filesync.h"
#include "core/session.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace backup {

namespace {

constexpr qint64 kChunk = 1 << 20;

CopyProgress& progressHook() {
    static CopyProgress hook;
    return hook;
}

}  // namespace

ProgressScope::ProgressScope(CopyProgress report) : m_before(std::move(progressHook())) { progressHook() = std::move(report); }
ProgressScope::~ProgressScope() { progressHook() = std::move(m_before); }

void reportProgress(const QString& what, qint64 done, qint64 total) {
    if (progressHook()) progressHook()(what, done, total);
}

db::DbError fileError(int number, const QString& what, const QString& detail) {
    QString text;
    switch (number) {
    case ErrFileNotFound: text = QStringLiteral("文件未找到"); break;
    case ErrPermissionDenied: text = QStringLiteral("拒绝的权限"); break;
    case ErrPathNotFound: text = QStringLiteral("路径未找到"); break;
    default: text = QStringLiteral("路径/文件访问错误"); break;
    }
    text += QStringLiteral(":") + QDir::toNativeSeparators(what);
    if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QStringLiteral(")");
    return db::DbError(number, text);
}

void syncFolder(const QString& folder) {
    if (QString reason; !filesync::syncFolder(folder, &reason)) throw fileError(ErrPathFileAccess, folder, reason);
}

bool isSymbolicLink(const QString& path) {
#ifndef Q_OS_WIN
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#else
    return QFileInfo(path).isSymLink();
#endif
}

db::DbError linkError(const QString& link) {
    return fileError(ErrPathFileAccess, link, QStringLiteral("是符号链接,备份和恢复不通过链接写入或删除文件"));
}

void refuseLinks(const QString& root, const QString& path) {
    const QString top = QDir::cleanPath(root);
    const QString full = QDir::cleanPath(path);
    if (full != top && !full.startsWith(top + QLatin1Char('/'))) {
        if (isSymbolicLink(full)) throw linkError(full);
        return;
    }
    const QStringList parts = full.mid(top.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = top;
    for (const QString& part : parts) {
        at += QLatin1Char('/') + part;
        if (isSymbolicLink(at)) throw linkError(at);
        if (!QFileInfo::exists(at)) return;  // nothing further down yet
    }
}

QString linkRootOf(const QString& programFolder, const QString& path) {
    const QString top = QDir::cleanPath(programFolder);
    const QString full = QDir::cleanPath(path);
    return full.startsWith(top + QLatin1Char('/')) ? top : QFileInfo(full).absolutePath();
}

void refuseJournalBeside(const QString& file, const QString& fileKind) {
    for (const char* suffix : {"-journal", "-wal"}) {
        const QString side = file + QLatin1String(suffix);
        if (QFileInfo::exists(side) || isSymbolicLink(side))
            throw db::DbError(ErrNotProgramDatabase,
                              QStringLiteral("%1旁边有日志文件(%2),其中可能有未完成的改动,不是完整的备份,不能用来恢复:%3")
                                  .arg(fileKind, QFileInfo(side).fileName(), QDir::toNativeSeparators(file)));
    }
}

bool removeTree(const QString& path) {
#ifndef Q_OS_WIN
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(name.constData()) == 0;  // a link goes, never what it leads to
    bool all = true;
    for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        all = removeTree(path + QLatin1Char('/') + entry) && all;
    return ::rmdir(name.constData()) == 0 && all;
#else
    return QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
#endif
}

namespace {

bool syncToDisk(QFile& file) {
    if (!file.flush()) return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void removeQuietly(const QString& path) {
    if (path.isEmpty()) return;
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

// A copy never goes through a symbolic link: the link's target may be any
// file of the computer (as root, /etc/passwd).
QString refusedLinkTarget(const QString& target) {
    if (isSymbolicLink(target)) throw linkError(target);
    return target;
}

#ifndef Q_OS_WIN
// The copy's permissions: the source's, never wider than those of the file
// it replaces; the owner can always read and write it.
mode_t copyMode(const QString& source, const QString& target) {
    struct stat st;
    mode_t mode = S_IRUSR | S_IWUSR;
    if (::stat(QFile::encodeName(source).constData(), &st) == 0) mode = st.st_mode & 0777;
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) mode &= st.st_mode & 0777;
    return mode | S_IRUSR | S_IWUSR;
}
#endif

// A copy of source beside target, flushed to disk and checked; the caller
// renames it over target (commit) or removes it (discard).
class StagedCopy {
public:
    StagedCopy(const QString& source, const QString& target, bool checkCopy, bool requireProgramTables) {
        const QFileInfo src(source);
        if (!src.exists()) throw fileError(ErrFileNotFound, source);
        if (src.isDir()) throw fileError(ErrPathFileAccess, source, QStringLiteral("是一个文件夹"));
        m_target = refusedLinkTarget(target);
        const QFileInfo dst(m_target);
        const QString folder = dst.absolutePath();
        if (!QFileInfo(folder).isDir()) throw fileError(ErrPathNotFound, folder);
        if (dst.isDir()) throw fileError(ErrPathFileAccess, target, QStringLiteral("是一个文件夹"));

        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) throw fileError(ErrPermissionDenied, source, in.errorString());

        // A copy cut off earlier (the program was ended during it) left its
        // temporary file; only one copy of the program runs, so none is in use.
        const QString prefix = QStringLiteral(".") + dst.fileName() + QStringLiteral(".tmp-");
        for (const QString& stale : QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
            removeQuietly(folder + QLatin1Char('/') + stale);

        for (int attempt = 0; attempt < 8 && m_temp.isEmpty(); ++attempt) {
            const QString name = folder + QLatin1Char('/') + prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
            QFile probe(name);
            if (probe.exists()) continue;
            m_temp = name;
        }
        QFile out(m_temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QString why = out.errorString();
            m_temp.clear();
            throw fileError(QFileInfo(folder).isWritable() ? ErrPathFileAccess : ErrPermissionDenied, folder, why);
        }
        try {
#ifndef Q_OS_WIN
            // Before any byte is written: the copy is never readable by more
            // people than the file it is copied from.
            if (::fchmod(out.handle(), copyMode(source, m_target)) != 0)
                throw fileError(ErrPermissionDenied, target, QString::fromLocal8Bit(strerror(errno)));
#endif
            QByteArray buffer;
            qint64 copied = 0;
            const qint64 size = in.size();
            while (true) {
                buffer = in.read(kChunk);
                if (buffer.isEmpty()) {
                    if (in.error() != QFileDevice::NoError) throw fileError(ErrPathFileAccess, source, in.errorString());
                    break;
                }
                if (out.write(buffer) != buffer.size()) throw fileError(ErrPathFileAccess, target, out.errorString());
                copied += buffer.size();
                reportProgress(QStringLiteral("复制"), copied, size);
            }
            if (copied != size) throw fileError(ErrPathFileAccess, source, QStringLiteral("文件在复制时改变了大小"));
            if (!syncToDisk(out)) throw fileError(ErrPathFileAccess, target, out.errorString());
            out.close();
            in.close();
            if (checkCopy) check(source, requireProgramTables);
        } catch (...) {
            out.close();
            discard();
            throw;
        }
    }
    ~StagedCopy() { discard(); }
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;

    void commit() {
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(QFile::encodeName(m_temp).toStdString()),
                                std::filesystem::path(QFile::encodeName(m_target).toStdString()), ec);
        if (ec) throw fileError(ErrPathFileAccess, m_target, QString::fromLocal8Bit(ec.message().c_str()));
        m_temp.clear();
        syncFolder(QFileInfo(m_target).absolutePath());
    }

    // Puts the copy in place only where no file is: false when the target
    // exists (the copy stays staged).
    bool commitNew() {
#ifdef Q_OS_WIN
        if (!QFile::rename(m_temp, m_target)) {
            if (QFileInfo::exists(m_target)) return false;
            throw fileError(ErrPathFileAccess, m_target);
        }
#else
        // A hard link is made only where no name exists, in one step.
        if (::link(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0) {
            if (errno == EEXIST) return false;
            throw fileError(ErrPathFileAccess, m_target, QString::fromLocal8Bit(strerror(errno)));
        }
        ::unlink(QFile::encodeName(m_temp).constData());
#endif
        m_temp.clear();
        syncFolder(QFileInfo(m_target).absolutePath());
        return true;
    }

    void discard() {
        removeQuietly(m_temp);
        m_temp.clear();
    }

    const QString& target() const { return m_target; }
    const QString& staged() const { return m_temp; }

private:
    // Opens the copy as a database and reads its schema. Errors name the file
    // that was copied, not the temporary one.
    void check(const QString& source, bool requireProgramTables) {
        try {
            if (requireProgramTables) {
                refuseJournalBeside(source, QStringLiteral("备份文件"));
                schema::checkArchiveFile(m_temp, QStringLiteral("备份文件"), source);
                // A backup of an older version comes back brought up to date.
                schema::upgradeCopy(m_temp);
                return;
            }
            db::Connection::checkDatabaseFile(m_temp);
            db::Connection conn;
            conn.Open(db::connectionStringForFile(m_temp));
            {
                db::Statement schema(conn, QStringLiteral("select count(*) from sqlite_master"));
                schema.next();
            }
            conn.Close();
        } catch (const db::DbError& e) {
            QString text = e.description();
            text.replace(m_temp, source).replace(QDir::toNativeSeparators(m_temp), QDir::toNativeSeparators(source));
            throw db::DbError(e.number(), text);
        }
    }

    QString m_target;
    QString m_temp;
};

bool isBusy(const db::DbError& e) {
    const int primary = e.number() & 0xff;
    return e.number() > 0 && (primary == 5 || primary == 6);  // SQLITE_BUSY, SQLITE_LOCKED
}

}  // namespace

QString backupPath() { return QDir::cleanPath(programFolder()) + QStringLiteral("/bak/Data.bak"); }
QString keepFolder() { return QDir::cleanPath(programFolder()) + QStringLiteral("/bak"); }

QString keptFileName(const QString& folder, const QDateTime& when) {
    const QString stem = folder + QStringLiteral("/Data.before-restore-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + QStringLiteral(".mdb");
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) name = stem + QStringLiteral("-%1.mdb").arg(n);
    return name;
}

void safeCopy(const QString& source, const QString& target, bool checkCopy, bool requireProgramTables) {
    StagedCopy staged(source, target, checkCopy, requireProgramTables);
    staged.commit();
}

void backupDatabase(const QString& livePath, const QString& backupFile) {
    const QString folder = QFileInfo(backupFile).absolutePath();
    refuseLinks(linkRootOf(QFileInfo(livePath).absolutePath(), backupFile), backupFile);
    if (!QFileInfo(folder).isDir()) throw fileError(ErrPathNotFound, folder);
    if (!QFileInfo::exists(livePath)) throw fileError(ErrFileNotFound, livePath);
    // A read transaction keeps writers of other programs from committing
    // while the bytes are read.
    db::Connection lock;
    lock.Open(db::connectionStringForFile(livePath));
    lock.execute(QStringLiteral("begin"));
    {
        db::Statement read(lock, QStringLiteral("select count(*) from sqlite_master"));
        read.next();
    }
    safeCopy(livePath, backupFile, true, false);
    lock.execute(QStringLiteral("commit"));
    lock.Close();
}

QString keepCopy(const QString& file, const QString& keepFolder, bool checkCopy) {
    // Each replaced database keeps a file of its own; a name taken in the
    // meantime (another restore in the same second) gives the next one.
    const QDateTime now = QDateTime::currentDateTime();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = keptFileName(keepFolder, now);
        StagedCopy keep(file, name, checkCopy, false);
        if (keep.commitNew()) return name;
    }
    throw fileError(ErrPathFileAccess, keepFolder, QStringLiteral("不能为原来的数据库取一个新的文件名"));
}

QString restoreDatabase(const QString& backupFile, const QString& livePath, const QString& keepFolder,
                        const std::function<void(const QString& stagedCopy)>& prepare) {
    if (!QFileInfo::exists(backupFile)) throw fileError(ErrFileNotFound, backupFile);
    const QString programFolder = QFileInfo(livePath).absolutePath();
    refuseLinks(programFolder, livePath);
    refuseLinks(linkRootOf(programFolder, keepFolder), keepFolder);
    if (!QFileInfo(keepFolder).isDir()) throw fileError(ErrPathNotFound, keepFolder);

    // The live file is replaced only while no other program has it open in a
    // transaction. A live file that does not open as a database (the usual
    // reason to restore) is replaced without that lock.
    db::Connection lock;
    bool liveIsDatabase = false;
    if (QFileInfo::exists(livePath)) {
        try {
            lock.Open(db::connectionStringForFile(livePath));
            liveIsDatabase = true;
        } catch (const db::DbError& e) {
            if (isBusy(e)) throw;
        }
        if (liveIsDatabase) lock.execute(QStringLiteral("begin exclusive"));
    }

    // The backup is checked before anything is replaced: a file that is not
    // this program's database changes nothing.
    StagedCopy incoming(backupFile, livePath, true, true);
    // The text index comes from the backup like everything else: made anew
    // from the restored farmers, it cannot miss any of them.
    textindex::rebuildFile(incoming.staged());
    if (prepare) prepare(incoming.staged());
    QString kept;
    if (QFileInfo::exists(livePath)) kept = keepCopy(livePath, keepFolder, liveIsDatabase);
#ifdef Q_OS_WIN
    // A file that is open cannot be replaced there: the lock ends just before.
    if (lock.isOpen()) {
        try {
            lock.execute(QStringLiteral("rollback"));
        } catch (...) {
            ignoreError("ending the restore's lock transaction failed; the lock is closed next");
        }
        lock.Close();
    }
#endif
    incoming.commit();
    if (!liveIsDatabase) {
        // Journal files left by the damaged file must never be applied to the restored one.
        const QString live = incoming.target();
        for (const char* suffix : {"-journal", "-wal", "-shm"}) QFile::remove(live + QLatin1String(suffix));
    }
    if (lock.isOpen()) {
        try {
            lock.execute(QStringLiteral("rollback"));
        } catch (...) {
            ignoreError("ending the restore's lock transaction failed; the lock is closed next");
        }
        lock.Close();
    }
    return kept;
}

}  // namespace backup
