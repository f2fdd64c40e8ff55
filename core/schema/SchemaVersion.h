#pragma once
// The schema version of a database file, kept in the file's header
// (PRAGMA user_version), and the steps that move an older file forward.
//
// Version 0: files written before the version was recorded; their structure
// is that of version 1. Version 1: the tables, indexes and view. Version 2:
// schema.sql as it stands, version 1 and the triggers that keep a farmer
// from being written into a department that is not there. Version 3: the
// text index of the long texts (core/schema/FarmerTextIndex), built by the
// upgrade. Version 4, on a server only: the collation and indexes of the
// list's Chinese order (schema-server-order.sql); a file's list is sorted by
// the program and a file stays at version 3. Version 5, on a server only:
// the index of the names' characters (schema-server-chars.sql) that the
// search on 姓名 reads. Version 6, on a server only: the unique index of the
// folded 农户编号 (schema-server-numbers.sql), made once no number is there
// twice. Version 7, on a server only: the long texts' trigram and
// character indexes (schema-server-texts.sql) that their search reads.
// Version 8, on a server only: every account a login
// role of the server's own, and the rights of each kind of role
// (schema-server-roles.sql, core/schema/AccountRoles).
// Version 4 on a file, 9 on a server: the index of the amounts that the
// summaries read (农户_金额). Version 10, on a server only: the farmers'
// photos themselves, in a table of their own (农户照片,
// schema-server-photos.sql, core/schema/FarmerPhotos). Version 5 on a file
// (schema-history.sql, added empty by the upgrade), 11 on a server
// (schema-server-history.sql): the change history. Version 12, on a
// server only: each amount kept read by the server beside its text, in
// generated columns, and the index 农户_金额 over those
// (core/schema/AmountReadings).
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace db {
class Connection;
}

namespace schema {

// The version this program writes and reads: on a file, and on a server.
constexpr int kCurrentVersion = 5;
// The server version whose archive keeps the farmers' photos (农户照片).
constexpr int kPhotosVersion = 10;
// The server version whose archive keeps the amounts read
// (core/schema/AmountReadings).
constexpr int kAmountReadingsVersion = 12;
constexpr int kCurrentServerVersion = kAmountReadingsVersion;
// The server version whose archive keeps every account as a login role of
// its own (schema-server-roles.sql).
constexpr int kAccountRolesVersion = 8;
// Error number of a file whose version or structure this program cannot use
// (unrecognised database format).
constexpr int kErrVersion = 3343;

// The objects of schema.sql that a file of that version lacks (they came
// with a later version and its upgrade step adds them).
QStringList objectsAfter(int version);
// The objects of schema.sql that came with exactly that version (2: the
// triggers on a farmer's department).
QStringList objectsOfVersion(int version);
// The objects of the change history (a file's since version 5, a server's
// tables since version 11).
const QStringList& historyObjects();
// The first file version and the first server version with the change history.
constexpr int kFileHistoryVersion = 5;
constexpr int kServerHistoryVersion = 11;

// The version recorded in an open file.
int fileVersion(db::Connection& conn);
// The version this program writes on conn's engine.
int currentVersion(db::Connection& conn);
// Records the current version in a file just created from schema.sql (or
// a server from schema-server.sql).
void stampCurrentVersion(db::Connection& conn);

// The 农户编号 held by more than one farmer (letter case ignored, as the
// editor compares them), each as "<number>(<count> 户)", at most `limit` of
// them (the most frequent first), and how many such numbers there are in all.
struct DuplicateNumbers {
    QStringList shown;
    qint64 total = 0;
};
DuplicateNumbers duplicateFarmerNumbers(db::Connection& conn, int limit = 20);
// Throws DbError (kErrVersion) naming the duplicates, `what` saying what
// cannot be done while they are there; nothing when there are none.
void refuseDuplicateNumbers(db::Connection& conn, const QString& what);

// "数据库文件的版本(N)比本程序新,请使用新版本的程序。"
QString newerVersionText(int version);

// A step of the upgrade: moves a file of version `from` to from + 1, inside
// the upgrade's transaction. Throws db::DbError to refuse the file.
struct UpgradeStep {
    int from;
    std::function<void(db::Connection& conn, int from)> apply;
};
// This program's steps, one per older version.
const std::vector<UpgradeStep>& upgradeSteps();

// Moves an open file from its version to kCurrentVersion in one transaction:
// every step, then the new version number. Refuses (DbError kErrVersion) a
// newer version, and a file whose structure is not the one its version
// number says; the file is then left as it was. Returns the old version.
int upgrade(db::Connection& conn);
// The same with the given steps, up to version target.
int upgrade(db::Connection& conn, const std::vector<UpgradeStep>& steps, int target);

// Where the copy of a file is kept before it is upgraded:
// <folder of the file>/bak/Data.v<from>-<yyyyMMdd-HHmmss>.bak (a number is
// added when that name is taken).
QString upgradeBackupPath(const QString& databasePath, int fromVersion, const QDateTime& when);

// The safe copy of a live file to a backup (backup::backupDatabase).
using BackupCopy = std::function<void(const QString& livePath, const QString& backupFile)>;

struct UpgradeOutcome {
    int from = kCurrentVersion;
    int to = kCurrentVersion;
    QString backup;  // the copy made before the upgrade; empty when none was needed
    // A server brought to kAccountRolesVersion: every account's name and its
    // one-time password, and the list role's name and password (to be
    // shown once, never kept).
    std::vector<std::pair<QString, QString>> accountPasswords;
    QString listRole;
    QString listPassword;
};

// Who brings the archive forward: the program at start-up, or the
// administrator's quellmark-db upgrade. The step that gives every account
// its own server role and password is the administrator's only (its
// one-time passwords are shown to him); the program refuses the archive
// until then.
enum class UpgradeBy { Program, Administrator };

// The start-up step (also `quellmark-db upgrade`): opens the file named by
// connectionString, refuses a newer version, and brings an older one
// forward after copying it with copy to upgradeBackupPath. A file already at
// kCurrentVersion is not touched. A server's archive of version 3 to 6 gets
// the current version in one transaction, without a copy (the steps add a
// collation, functions, an extension and indexes and change no row; the step
// to version 6 is refused, with the list, while a 农户编号 is there twice); an
// older one is refused.
// Throws db::DbError.
UpgradeOutcome bringUpToDate(const QString& connectionString, const BackupCopy& copy, const QDateTime& when = QDateTime::currentDateTime());
UpgradeOutcome bringUpToDate(const QString& connectionString, const BackupCopy& copy, UpgradeBy by,
                             const QDateTime& when = QDateTime::currentDateTime());

// Brings a file that is the caller's own copy (a backup being restored)
// forward in place, without a copy of it; a newer version is refused.
// Returns the old version.
int upgradeCopy(const QString& path);

}  // namespace schema
