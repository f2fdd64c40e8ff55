// quellmark-db backup PROGRAM_FOLDER [TARGET]      (or backup CONNINFO TARGET)
// quellmark-db verify BACKUP|CONNINFO|PROGRAM_FOLDER
// quellmark-db restore BACKUP PROGRAM_FOLDER
//
// The backups without the program, for the system's scheduler: backup
// writes an automatic backup into bak/auto (when the archive changed since
// the newest one, then the rotation rule) or a backup to TARGET (a file, or
// a folder that gets a time-stamped one), each with its pictures; verify
// makes a restore's whole check and counts the farmers; restore puts a
// backup back, refused while the program runs on that folder (into the
// server named by the folder's Data.conn when it has one). For a folder
// whose Data.conn names a server, backup writes file archives of the
// server's archive, automatic ones through the same rotation; verify of a
// server checks the archive there.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

#include "core/backup/BackupCopy.h"
#include "core/backup/BackupSeries.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Transaction.h"
#include "core/schema/ArchiveCopy.h"
#include "core/session.h"
#include "tools/Progress.h"
#include "tools/commands.h"

#include <memory>

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// Pictures that were not found: one line with their count (a nightly job
// mails what it prints), every path with --verbose.
void reportMissing(QTextStream& out, const QStringList& missing, bool verbose) {
    if (missing.isEmpty()) return;
    if (!verbose) {
        out << "有 " << missing.size() << " 个照片文件找不到,没有备份(如 " << shown(missing.first()) << ";加 --verbose 列出全部)。\n";
        return;
    }
    out << "有 " << missing.size() << " 个照片文件找不到,没有备份:\n";
    for (const QString& path : missing) out << "  " << shown(path) << "\n";
}

// The copies' and compressions' progress on a terminal: one line each,
// "复制 57%", none when standard error is not a terminal.
class BackupProgress {
public:
    BackupProgress()
            : m_scope([this](const QString& what, qint64 done, qint64 total) {
                  if (!m_line || what != m_what) {
                      m_line = std::make_unique<Progress>(what);
                      m_what = what;
                  }
                  m_line->show(total > 0 ? done * 100 / total : 100, 100, QStringLiteral("%"));
                  if (done >= total) m_line.reset();
              }) {}

private:
    std::unique_ptr<Progress> m_line;
    QString m_what;
    backup::ProgressScope m_scope;
};

// What the automatic backup did beyond the new file: the older ones
// compressed, the ones the rotation or the cap deleted.
void reportSeries(QTextStream& out, const backup::BackupOutcome& done) {
    for (const QString& packed : done.compressed) out << "已压缩较早的自动备份:" << shown(packed) << "\n";
    for (const QString& gone : done.removed) out << "已删除过期的自动备份:" << shown(gone) << "\n";
}

// The automatic backups copied into the second folder, when one is set. Its
// failure is a warning (and kept for the backup tab): the backup in
// bak/auto stands, and the command succeeds.
void copyToMirror(QTextStream& out, const QString& autoFolder, const QDateTime& now) {
    const QString mirror = backup::autoBackupMirror();
    if (mirror.isEmpty()) return;
    try {
        const backup::BackupOutcome done = backup::mirrorAutoBackups(autoFolder, mirror, now);
        if (!done.file.isEmpty()) out << "已复制到第二备份文件夹:" << shown(done.file) << "\n";
        reportSeries(out, done);
        backup::rememberMirrorFailure({});
    } catch (const db::DbError& e) {
        QTextStream(stderr) << "警告:没有复制到第二备份文件夹:" << e.description() << "\n";
        backup::rememberMirrorFailure(e.description());
    }
}

}  // namespace

namespace {

// backup of an archive on a server: a file archive of it, without pictures
// (their paths name files on the branches' computers).
int backupServer(const QString& conninfo, const QString& folder, const QString& targetArgument) {
    QTextStream out(stdout), err(stderr);
    try {
        const QDateTime now = QDateTime::currentDateTime();
        BackupProgress progress;
        backup::BackupOutcome done;
        if (targetArgument.isEmpty()) {
            done = backup::autoBackupOfServer(conninfo, backup::autoFolderOf(folder), now);
            if (done.file.isEmpty()) out << "服务器上的档案自上次自动备份以来没有改动,没有备份。\n";
        } else {
            QString target = targetArgument;
            if (QFileInfo(target).isDir()) target = QDir(target).absoluteFilePath(backup::autoBackupName(now));
            backup::backupServerArchive(conninfo, target);
            done.file = target;
        }
        if (!done.file.isEmpty())
            out << "已把服务器上的档案备份到:" << shown(done.file) << "\n"
                << "照片不在其中:照片路径指的是各网点自己电脑上的文件。\n";
        reportSeries(out, done);
        if (targetArgument.isEmpty()) copyToMirror(out, backup::autoFolderOf(folder), now);
        return 0;
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
}

}  // namespace

int runBackup(const QStringList& given) {
    QStringList args = given;
    const bool verbose = args.removeAll(QStringLiteral("--verbose")) > 0;
    if (args.isEmpty() || args.size() > 2 || args[0].startsWith(QLatin1String("--"))) return -2;
    QTextStream out(stdout), err(stderr);
    if (schema::namesServer(args[0])) {
        // A conninfo has no program folder and so no bak/auto of its own.
        if (args.size() != 2) {
            err << "错误:只给服务器的连接信息时要给出目标(文件或文件夹);自动备份用有 Data.conn 的程序文件夹。\n";
            return -2;
        }
        return backupServer(args[0], {}, args[1]);
    }
    const QString folder = QDir::cleanPath(QFileInfo(args[0]).absoluteFilePath());
    const QString server = serverConninfoFor(folder);
    if (!server.isEmpty()) return backupServer(server, folder, args.value(1));
    const QString live = folder + QStringLiteral("/Data.mdb");
    if (!QFileInfo::exists(live)) {
        err << "错误:数据库文件不存在:" << shown(live) << "\n";
        return 1;
    }
    try {
        const QDateTime now = QDateTime::currentDateTime();
        BackupProgress progress;
        backup::BackupOutcome done;
        if (args.size() == 1) {
            done = backup::autoBackup(live, backup::autoFolderOf(folder), now);
            if (done.file.isEmpty()) out << "数据库自上次自动备份以来没有改动,没有备份。\n";
        } else {
            QString target = args[1];
            if (QFileInfo(target).isDir()) target = QDir(target).absoluteFilePath(backup::autoBackupName(now));
            done = backup::makeBackup(live, target);
        }
        if (!done.file.isEmpty()) {
            out << "已备份到:" << shown(done.file) << "\n"
                << "照片:复制 " << done.photos.copied << " 个,未改动 " << done.photos.unchanged << " 个,在 "
                << shown(backup::photoFolderOf(done.file)) << "\n";
            reportMissing(out, done.photos.missing, verbose);
        }
        reportSeries(out, done);
        if (args.size() == 1) copyToMirror(out, backup::autoFolderOf(folder), now);
        return 0;
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
}

int runVerify(const QStringList& args) {
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--"))) return -2;
    const bool serverFolder = QFileInfo(args[0]).isDir() && !serverConninfoFor(args[0]).isEmpty();
    if (schema::namesServer(args[0]) || serverFolder) {
        // The archive on the server itself: its version and structure, and
        // what a log-in needs, read in one transaction.
        const ArchiveArgument archive = archiveArgument(args[0]);
        try {
            db::Connection conn;
            if (!openArchive(conn, archive)) return 1;
            db::Transaction reading(conn);
            db::Statement farmers(conn, QStringLiteral("select count(*) from 农户详细资料"));
            db::Statement accounts(conn, QStringLiteral("select count(*) from 系统管理员 where 权限 <> 0"));
            if (!farmers.next() || !accounts.next()) throw db::DbError(1, QStringLiteral("读不出农户数"));
            QTextStream(stdout) << "检查通过:" << archive.shown << "\n"
                                << "农户数:" << farmers.int64(0) << "\n"
                                << "超级用户:" << accounts.int64(0) << " 个\n";
            return 0;
        } catch (const db::DbError& e) {
            QTextStream(stderr) << "检查未通过:" << archive.shown << "\n" << e.description() << "\n";
            return 1;
        }
    }
    const backup::BackupFacts facts = backup::examineBackup(args[0], true);
    if (!facts.ok) {
        QTextStream(stderr) << "检查未通过:" << shown(args[0]) << "\n" << facts.problem << "\n";
        return 1;
    }
    QTextStream(stdout) << "检查通过:" << shown(args[0]) << "\n"
                        << "农户数:" << facts.farmers << "\n"
                        << "大小:" << facts.size << " 字节\n"
                        << "照片文件夹:" << (facts.hasPhotos ? shown(backup::photoFolderOf(args[0])) : QStringLiteral("无")) << "\n";
    return 0;
}

int runRestore(const QStringList& args) {
    if (args.size() != 2 || args[0].startsWith(QLatin1String("--")) || args[1].startsWith(QLatin1String("--"))) return -2;
    if (schema::namesServer(args[1])) {
        QTextStream(stderr) << "错误:restore 要给出程序文件夹(其中的 Data.conn 指向服务器),不能只给连接信息:"
                               "恢复前的档案保存在它的 bak 文件夹里,运行在它上面的程序会使恢复被拒绝。\n";
        return -2;
    }
    const QString folder = QDir::cleanPath(QFileInfo(args[1]).absoluteFilePath());
    const QString live = folder + QStringLiteral("/Data.mdb");
    QTextStream out(stdout), err(stderr);
    if (!QFileInfo(folder).isDir()) {
        err << "错误:程序文件夹不存在:" << shown(folder) << "\n";
        return 1;
    }
    FolderLock lock(live);
    if (!lock.ok()) return 1;
    try {
        const QString keep = backup::bakFolderOf(folder);
        QDir().mkpath(keep);
        const QString photos = backup::programPhotoFolder(folder);
        const QString server = serverConninfoFor(folder);
        const backup::RestoreOutcome done = server.isEmpty()
                                                ? backup::restoreBackup(args[0], live, keep, photos)
                                                : backup::restoreServerArchive(args[0], server, keep, photos, [](int table, int tables) {
                                                      fprintf(stderr, "\r表 %d/%d", table, tables);
                                                      if (table == tables) fprintf(stderr, "\n");
                                                  });
        out << "已恢复:"
            << (server.isEmpty() ? shown(live)
                                 : QStringLiteral("服务器上的档案(") + shown(folder + QStringLiteral("/Data.conn")) + QStringLiteral(")"))
            << "\n";
        if (!done.kept.isEmpty()) out << "恢复前的数据库已保存为:" << shown(done.kept) << "\n";
        out << "照片:放回 " << done.photos.restored << " 个,已在 " << done.photos.present << " 个\n";
        for (const auto& [from, to] : done.photos.moved) out << "  " << shown(from) << " → " << shown(to) << "\n";
        if (!done.photos.missing.isEmpty()) {
            out << "有 " << done.photos.missing.size() << " 个照片不在备份中:\n";
            for (const QString& path : done.photos.missing) out << "  " << shown(path) << "\n";
        }
        return 0;
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
}
