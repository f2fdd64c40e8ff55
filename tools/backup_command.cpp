// quellmark-db backup PROGRAM_FOLDER [TARGET]
// quellmark-db verify BACKUP
// quellmark-db restore BACKUP PROGRAM_FOLDER
//
// The backups without the program, for the system's scheduler: backup
// writes an automatic backup into bak/auto (when the archive changed since
// the newest one, then the rotation rule) or a backup to TARGET (a file, or
// a folder that gets a time-stamped one), each with its pictures; verify
// makes a restore's whole check and counts the farmers; restore puts a
// backup back, refused while the program runs on that folder (into the
// server named by the folder's Data.conn when it has one).
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

#include "core/backup/BackupCopy.h"
#include "core/backup/BackupSeries.h"
#include "core/db/DbError.h"
#include "core/session.h"
#include "tools/commands.h"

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

}  // namespace

int runBackup(const QStringList& given) {
    QStringList args = given;
    const bool verbose = args.removeAll(QStringLiteral("--verbose")) > 0;
    if (args.isEmpty() || args.size() > 2 || args[0].startsWith(QLatin1String("--"))) return -2;
    const QString folder = QDir::cleanPath(QFileInfo(args[0]).absoluteFilePath());
    const QString live = folder + QStringLiteral("/Data.mdb");
    QTextStream out(stdout), err(stderr);
    if (!QFileInfo::exists(live)) {
        err << "错误:数据库文件不存在:" << shown(live) << "\n";
        return 1;
    }
    try {
        const QDateTime now = QDateTime::currentDateTime();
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
        for (const QString& gone : done.removed) out << "已删除过期的自动备份:" << shown(gone) << "\n";
        return 0;
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
}

int runVerify(const QStringList& args) {
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--"))) return -2;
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
