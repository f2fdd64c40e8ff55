#pragma once
// The backups of a program folder: the fixed one (bak/Data.bak, made by the
// backup window) and the automatic ones, time-stamped, in bak/auto
// (Data.YYYYMMDD-HHMMSS.bak), each with its pictures in "<file>.photos"
// beside it (core/backup/Photos.h). Automatic backups are made when the
// archive changed since the newest one, and thinned out by a rule of
// their age (backupsToKeep). Everything here takes file paths; failures
// throw db::DbError with a Chinese description.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/backup/Photos.h"
#include "core/schema/ArchiveCopy.h"

namespace backup {

// <program folder>/bak and <program folder>/bak/auto.
QString bakFolderOf(const QString& programFolder);
QString autoFolderOf(const QString& programFolder);

// The name of an automatic backup made at `when`: Data.YYYYMMDD-HHMMSS.bak.
QString autoBackupName(const QDateTime& when);
// When an automatic backup of that file name was made ("-2" ... after the
// time for a second one in the same second); invalid for other names.
QDateTime autoBackupTime(const QString& fileName);

// How many of them are kept.
constexpr int kKeepLatest = 20;  // the newest, whenever made
constexpr int kKeepDays = 30;    // the newest of each of the last days (today included)
constexpr int kKeepMonths = 12;  // the newest of each of the last months (this month included)

// The rotation rule: of the backups made at `made`, the ones kept at `now`
// (newest first). A backup dated after `now` (the clock was put back)
// counts among the newest.
QList<QDateTime> backupsToKeep(QList<QDateTime> made, const QDateTime& now);

// The setting that turns automatic backups off ("AutoBackup" "0"); on unless set so.
bool autoBackupEnabled();
void setAutoBackupEnabled(bool on);

// The automatic backup of a program folder as the running program makes it
// (at exit, at log-out, and once an hour), then its copy into the second
// folder when one is set (its failure is kept for the backup tab, and the
// backup itself stands): nothing when the setting turns it off, nor for an archive on a server (every branch's computer would copy
// the whole server at each exit; a server is backed up by its own tools). Never throws: returns the failure's description, empty when none.
// While a write transaction is open in this process (an import between its
// rows lets the window's timers run) nothing is copied: *deferred is set and
// the caller tries again later.
QString automaticBackupOf(const QString& programFolder, const QDateTime& now, bool* deferred = nullptr);

// The safety copy before a bulk change (an import): an automatic backup of
// the archive in autoFolderOf(programFolder) as it is now, with the
// rotation; when the file has not changed since the newest automatic
// backup, that one is the copy. An archive on a server is copied as a file
// archive (backupServerArchive). Returns the backup's path; throws
// db::DbError when it cannot be made.
QString backupBeforeChange(const QString& archive, bool onServer, const QString& programFolder, const QDateTime& now);
// A failure at exit is shown by the next start: kept in the settings
// ("AutoBackupFailure") until taken.
void rememberAutoBackupFailure(const QString& description);
QString takeAutoBackupFailure();

struct BackupOutcome {
    QString file;  // the backup written; empty when nothing was to be done
    PhotoBackup photos;
    QStringList removed;     // automatic backups the rotation or the cap deleted
    QStringList compressed;  // older ones compressed after it (their new paths)
};

// Live database → backupFile (BackupCopy's safe copy), then its pictures
// into photoFolderOf(backupFile), linked from `earlierPhotos` where unchanged.
BackupOutcome makeBackup(const QString& livePath, const QString& backupFile, const QString& earlierPhotos = {});

// True when the live file differs from the newest automatic backup in
// autoFolder (its change counter or size differ, or it was written after
// that backup), or when there is none.
bool changedSinceAutoBackup(const QString& livePath, const QString& autoFolder);

// The automatic backup: when the archive changed since the newest automatic
// backup, a new one in autoFolder (made if need be) named for `now`; then
// the rotation rule. outcome.file is empty when nothing had changed.
BackupOutcome autoBackup(const QString& livePath, const QString& autoFolder, const QDateTime& now);

// Applies the rotation rule to autoFolder at `now`: deletes the automatic
// backups not kept, with their pictures; then, while the series takes more
// than autoBackupCap, the oldest, never the newest one nor the newest of a
// month the rule keeps. Returns the files deleted.
QStringList pruneAutoBackups(const QString& autoFolder, const QDateTime& now);

// Every automatic backup but the newest is kept compressed (Compressed.h):
// the plain ones among them are compressed, each only when it checks out
// as a whole backup (a damaged one stays as it is). Returns the new files.
QStringList compressOlderBackups(const QString& autoFolder);

// The cap on what the automatic backups of a folder take. The setting
// "AutoBackupCap" (bytes; 0 or unset: the default), by default the smaller
// of a tenth of the room the series has (the disk's free space and what the
// series takes) and kDefaultCapLimit.
constexpr qint64 kDefaultCapLimit = qint64(5) << 30;
qint64 autoBackupCapSetting();
void setAutoBackupCapSetting(qint64 bytes);
qint64 autoBackupCap(const QString& autoFolder);
// What the automatic backups of a folder take on the disk: the files and
// the pictures beside them (a picture linked from several counted once).
qint64 seriesSize(const QString& autoFolder);

// The second folder (a USB stick, a network share) that every automatic
// backup is copied into too: the setting "AutoBackupMirror" (empty: none).
QString autoBackupMirror();
void setAutoBackupMirror(const QString& folder);

// The series' newest backup copied into `mirror` under its own name when
// the mirror has no backup of that name yet (the safe copy, checked as a
// database; its pictures beside it, linked from the mirror's previous
// backup where unchanged), then the mirror's own rotation, compression
// and cap. Throws when the mirror is missing, is a link or cannot be
// written; nothing is written then. outcome.file is the copy made (empty
// when the mirror had it already).
BackupOutcome mirrorAutoBackups(const QString& autoFolder, const QString& mirror, const QDateTime& now);

// What the backup tab says of the mirror.
struct MirrorState {
    QString folder;       // empty: none set
    bool ready = false;   // there and writable
    QString problem;      // why not, when set and not ready
    qint64 size = 0;      // what the backups there take
    QString lastFailure;  // the last copy that failed ("" since one succeeded)
};
MirrorState mirrorState();
// Kept in the settings ("AutoBackupMirrorFailure") until a copy succeeds.
void rememberMirrorFailure(const QString& description);

// What the restore list shows of one backup.
struct BackupFacts {
    QString path;
    bool automatic = false;
    QDateTime made;  // automatic: from its name; the fixed one: its time of writing
    qint64 size = 0;
    int farmers = -1;  // -1 when it could not be read
    bool ok = false;   // a database of this program whose farmers can be read
    QString problem;   // why not, when not ok
    bool hasPhotos = false;
    bool compressed = false;  // "….bak.zst" (size is the compressed file's)
};

// One backup's facts. thorough: the whole check of a restore (on a copy:
// schema::checkArchiveFile, which reads every page), else the file's shape,
// its structure and the farmer count.
BackupFacts examineBackup(const QString& file, bool thorough);

// The fixed backup and every automatic one of a program folder, newest first.
QList<BackupFacts> listBackups(const QString& programFolder);

struct RestoreOutcome {
    QString kept;  // where the replaced live database was kept
    PhotoRestore photos;
    int serverPhotos = 0;  // into a server: the farmers' photos loaded into its table
};

// Backup → live database (BackupCopy's restore with its checks), with the
// pictures put back from its photo folder; the paths of pictures put into
// programPhotos are rewritten in the restored archive (one transaction,
// before it replaces the live file).
RestoreOutcome restoreBackup(const QString& backupFile, const QString& livePath, const QString& keepFolder, const QString& programPhotos);

// An archive on a server (Data.conn beside the program) copied into
// backupFile as a file archive of the format of Data.mdb (schema::
// copyArchive: one reading transaction, checked table by table), which
// then replaces backupFile whole. The pictures are not copied: their paths
// name files on the computers of every branch. Returns the copy's tables
// (their checksums).
schema::CopyOutcome backupServerArchive(const QString& conninfo, const QString& backupFile);

// The automatic backup of an archive on a server (quellmark-db backup of a
// program folder whose Data.conn names it, from the system's scheduler): a
// file archive written into autoFolder as backupServerArchive writes one,
// kept only when a table's rows differ from the newest automatic backup
// there (their checksums), then the rotation rule. outcome.file is empty
// when nothing had changed.
BackupOutcome autoBackupOfServer(const QString& conninfo, const QString& autoFolder, const QDateTime& now);

// Backup → the archive on a server (Data.conn beside the program), which it
// replaces for every branch. The backup passes the checks of a file restore
// (on a copy of it in keepFolder; an older version is brought up to date)
// and its pictures are put back as restoreBackup puts them. Then in one
// server transaction: every table of the archive is locked against writes
// (a save in progress is waited for; one begun later waits for the restore
// and then meets the restored rows), the server's archive as it stands is
// written into keepFolder as a file archive (keptFileName: RestoreOutcome::
// kept), every table is emptied and loaded from the backup, and the row
// counts and checksums are compared before the commit. Any failure rolls
// the transaction back: the server stays as it was, and the kept file is
// removed again (a failure of the commit itself leaves it, as the server may
// have committed). `progress` is called before each table that is loaded.
RestoreOutcome restoreServerArchive(const QString& backupFile, const QString& conninfo, const QString& keepFolder,
                                    const QString& programPhotos, const std::function<void(int done, int total)>& progress = {});

// Copies a backup and its pictures into folder (a USB drive, say), under the
// backup's own file name, the safe way. Returns the copy's path.
QString saveBackupTo(const QString& backupFile, const QString& folder);

}  // namespace backup
