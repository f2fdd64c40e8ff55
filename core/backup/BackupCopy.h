#pragma once
// Copying the database file to and from the backup without ever leaving a
// torn file behind: the bytes go to a temporary file in the target's folder,
// are flushed to disk, the copy is opened as a database, and only then is it
// renamed over the target. Whatever fails on the way leaves the target as it
// was. Failures throw db::DbError with a number and a Chinese description.
#include <QDateTime>
#include <QString>
#include <functional>

#include "core/schema/ArchiveCheck.h"

namespace db {
class DbError;
}

namespace backup {

// Error numbers of file operations, as the run-time error report shows them.
enum FileError {
    ErrFileNotFound = 53,
    ErrPermissionDenied = 70,
    ErrPathFileAccess = 75,
    ErrPathNotFound = 76,
    ErrNotProgramDatabase = schema::ErrNotProgramDatabase,  // unrecognised database format
};

// A file error with its number and the path it concerns, worded as the
// run-time error report shows file errors.
db::DbError fileError(int number, const QString& what, const QString& detail = {});

// True for a symbolic link (not followed).
bool isSymbolicLink(const QString& path);
// The refusal of a write or a removal through the link at `link`.
db::DbError linkError(const QString& link);
// Throws linkError for the first part of `path` below `root` (the path
// itself included) that is a symbolic link; parts that do not exist yet end
// the walk. A path outside root: only the path itself is looked at.
void refuseLinks(const QString& root, const QString& path);
// The part of a path that the backup code may take as given: the program
// folder for a path inside it, else the path's own folder (a target the
// user named).
QString linkRootOf(const QString& programFolder, const QString& path);
// Refuses a backup with a journal (-journal or -wal) beside it: the journal
// may hold a half-written transaction, and a copy of the file alone would
// make that state the archive.
void refuseJournalBeside(const QString& file, const QString& fileKind);
// Removes a file, or a folder with all it holds, never following a link: a
// link is removed itself, whatever it leads to. True when all went.
bool removeTree(const QString& path);

// The progress of the long copies (each safe copy, each compression), for
// a command's progress line: `what` names the work ("复制", "压缩"),
// done and total are bytes. Set for the time of a ProgressScope (one
// thread: the command's).
using CopyProgress = std::function<void(const QString& what, qint64 done, qint64 total)>;
class ProgressScope {
public:
    explicit ProgressScope(CopyProgress report);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    CopyProgress m_before;
};
void reportProgress(const QString& what, qint64 done, qint64 total);

// Brings a folder's entries (files made, renamed, deleted) to the disk
// (filesync::syncFolder); a failure throws fileError naming the folder.
void syncFolder(const QString& folder);

// The backup file: <program folder>/bak/Data.bak.
QString backupPath();
// Where a restore keeps the live database it replaces: the folder bak.
QString keepFolder();
// A name in keepFolder for the database replaced at `when` that no file has
// yet: Data.before-restore-YYYYMMDD-HHMMSS.mdb, with "-2", "-3" ... added
// when that name is taken.
QString keptFileName(const QString& folder, const QDateTime& when);

// A copy of `file` put into keepFolder under keptFileName's name for now,
// never over a file that is there (the safe copy; checkCopy as for safeCopy).
// Returns its path.
QString keepCopy(const QString& file, const QString& keepFolder, bool checkCopy);

// Live database → backup. The live file is held with a read lock while its
// bytes are read, so that no other program changes it half-way.
void backupDatabase(const QString& livePath, const QString& backupFile);

// Backup → live database. The backup must be a complete archive of this
// program (schema::checkArchiveFile) or nothing is replaced; the live
// database is first kept under a name of its own in keepFolder (never
// replaced by a later restore), and is held with an exclusive lock while it
// is replaced, so that a restore never happens under another program that
// has it open for writing. Returns the path of the kept file (empty when
// there was no live file). `prepare`, when given, is handed the checked
// copy of the backup before it replaces the live file (the copy is the
// caller's to change; what it throws stops the restore with nothing
// replaced).
QString restoreDatabase(const QString& backupFile, const QString& livePath, const QString& keepFolder,
                        const std::function<void(const QString& stagedCopy)>& prepare = {});

// The safe copy itself: source → temporary file beside target → flush →
// check (opens as a database; with requireProgramTables the whole check of
// an archive, a journal beside the source refused) → rename over target.
// checkCopy false skips the database check (a damaged live file is still
// kept byte for byte). A target that is a symbolic link is refused (never
// written through). The copy has the source's permissions, never wider than
// the target's.
void safeCopy(const QString& source, const QString& target, bool checkCopy, bool requireProgramTables);

}  // namespace backup
