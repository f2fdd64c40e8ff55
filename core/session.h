#pragma once
// The session state shared by every window: one instance for the whole run.
// Only what is the session's: the account, the connection, the folder. A
// window keeps its own recordsets and is handed its context when opened.
#include <QString>
#include <memory>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"

struct Session {
    QString ConnectionString;
    std::unique_ptr<db::Connection> MainConnection;  // created on first use
    std::unique_ptr<db::Recordset> SharedRecordset;  // created on first use
    QString CurrentUserName;
    bool CurrentUserIsSuper = false;
    bool AboutMode = false;
    bool ConnectFailed = false;
    bool ConfirmExit = false;
    QString SelectedDepartmentName;
    int CompanyDepartmentCount = 0;
    int CompanyFarmerCount = 0;

    db::Connection& mainConnection();
    db::Recordset& sharedRecordset();
    // Releases the connection and the shared recordset.
    void release();
    // Every field back to its start value (tests).
    void reset();
};

Session& session();

// The program folder: the folder that holds Data.mdb and bak/. That is the
// folder of the executable (the portable folder that ./run builds), except
// for an installed program (see dataFolderFor).
QString programFolder();
// The program folder for an executable in executableFolder: the user's data
// folder (installedDataFolder) when the executable lies in a folder named
// "bin" with no Data.mdb beside it, else executableFolder itself.
QString dataFolderFor(const QString& executableFolder);
// $XDG_DATA_HOME/Quellmark (~/.local/share/Quellmark by default).
QString installedDataFolder();
void setProgramFolder(const QString& folder);  // tests and tools
// The libpq conninfo in Data.conn in the folder, when there is one: then the
// program uses that PostgreSQL server instead of Data.mdb.
QString serverConninfoFor(const QString& folder);
// A conninfo as messages and --help show it: its words as written, but the
// value of a password= (which Data.conn must not hold) replaced by "***".
QString shownConninfo(const QString& conninfo);
// The connection string of the folder's archive: the server named by its
// Data.conn, or else its Data.mdb ("Provider=...;Data Source=<folder>/Data.mdb").
QString connectionStringFor(const QString& folder);
// The database path beside the program.
QString databasePath();
