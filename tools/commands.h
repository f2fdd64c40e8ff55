#pragma once
// The subcommands of quellmark-db beyond init, each in a file of its own.
// Each returns the exit status: 0 done, 1 failed (the reason on standard
// error), -2 for wrong arguments (the caller says so and exits with 2).
#include <QString>
#include <QStringList>

int runExport(const QStringList& args);   // export.cpp
int runPasswd(const QStringList& args);   // passwd.cpp
int runImport(const QStringList& args);   // import_command.cpp
int runUpgrade(const QStringList& args);  // upgrade.cpp
int runBackup(const QStringList& args);   // backup_command.cpp
int runVerify(const QStringList& args);   // backup_command.cpp
int runRestore(const QStringList& args);  // backup_command.cpp
int runReindex(const QStringList& args);  // reindex.cpp
int runHistory(const QStringList& args);  // history_command.cpp
int runReport(const QStringList& args);   // report.cpp

// One line of standard input (its line end taken off); on a terminal asked
// with `prompt` on standard error and not echoed. terminal.cpp
QString readSecret(const QString& prompt);

// Shared by the commands that read or change a database file: false, after
// "错误:数据库文件不存在:<path>" on standard error, when there is no file.
bool databaseFileExists(const QString& path);

// The archive an argument names: a libpq conninfo (schema::namesServer), a
// program folder (the server its Data.conn names, or else its Data.mdb), or
// a database file.
struct ArchiveArgument {
    QString connectionString;  // empty when it names nothing there (the reason is on standard error)
    QString shown;             // how messages name it
    QString file;              // the database file; empty for a server
    QString folder;            // the program folder whose Data.conn names the server; empty otherwise
    bool server() const { return file.isEmpty(); }
    bool ok() const { return !connectionString.isEmpty(); }
};
ArchiveArgument archiveArgument(const QString& argument);

namespace db {
class Connection;
}
// Opens the archive and makes sure it is one of this program's at this
// program's version (an older one is to be upgraded first, a newer one is
// refused); false, after the reason on standard error, when not. Connection
// failures throw db::DbError.
bool openArchive(db::Connection& conn, const ArchiveArgument& archive);

// Shared by the commands that change a database in place: holds the lock of
// the database's folder (the one the running program holds) for as long as
// it lives; ok() is false, after a message on standard error, when the
// program is running on that folder.
class QLockFile;
class FolderLock {
public:
    explicit FolderLock(const QString& databasePath);
    ~FolderLock();
    bool ok() const { return m_lock != nullptr; }

private:
    QLockFile* m_lock = nullptr;
};
