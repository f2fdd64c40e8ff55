#pragma once
// Copying the database file to and from the backup without ever leaving a
// torn file behind: the bytes go to a temporary file in the target's folder,
// are flushed to disk, the copy is opened as a database, and only then is it
// renamed over the target. Whatever fails on the way leaves the target as it
// was. Failures throw db::DbError with a number and a Chinese description.
#include <QString>

namespace bakcopy {

// Error numbers of file operations, as the run-time error report shows them.
enum FileError {
    ErrFileNotFound = 53,
    ErrPermissionDenied = 70,
    ErrPathFileAccess = 75,
    ErrPathNotFound = 76,
    ErrNotProgramDatabase = 3343,  // unrecognised database format
};

// The backup file: <program folder>/bak/Data.bak.
QString backupPath();
// The copy of the live database that a restore keeps: <program folder>/bak/Data.before-restore.
QString beforeRestorePath();

// Live database → backup. The live file is held with a read lock while its
// bytes are read, so that no other program changes it half-way.
void backupDatabase(const QString& livePath, const QString& backupFile);

// Backup → live database. The backup must be a database of this program;
// the live database is first kept as keepFile (replaced at each restore),
// and is held with an exclusive lock while it is replaced, so that a restore
// never happens under another program that has it open for writing.
void restoreDatabase(const QString& backupFile, const QString& livePath, const QString& keepFile);

// The safe copy itself: source → temporary file beside target → flush →
// check (opens as a database; with requireProgramTables also that it holds
// the table 系统管理员) → rename over target. checkCopy false skips the
// database check (a damaged live file is still kept byte for byte).
void safeCopy(const QString& source, const QString& target, bool checkCopy, bool requireProgramTables);

}  // namespace bakcopy
