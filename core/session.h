#pragma once
// The session state shared by every window: one instance for the whole run.
#include <QString>
#include <memory>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"

struct Session {
    QString ConnectionString;
    std::unique_ptr<db::Connection> MainConnection;   // created on first use
    std::unique_ptr<db::Recordset> SharedRecordset;   // created on first use
    std::unique_ptr<db::Recordset> SharedRecordset2;  // working recordset of the open secondary window
    QString CurrentUserName;
    bool CurrentUserIsSuper = false;
    bool AboutMode = false;
    bool ConnectFailed = false;
    bool ConfirmExit = false;
    int SharedIndex = 0;
    // The department node last clicked, held by its key and looked up again
    // in the tree when used, so that it never refers to a node that is gone.
    QString SelectedNodeKey;
    QString SelectedDepartmentName;
    QString CurrentFarmerNumber;
    int CompanyDepartmentCount = 0;
    int CompanyFarmerCount = 0;

    db::Connection& mainConnection();
    db::Recordset& sharedRecordset();
    db::Recordset& sharedRecordset2();
    // Releases the connection and both shared recordsets.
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
// The connection string of the folder's archive: the server named by its
// Data.conn, or else its Data.mdb ("Provider=...;Data Source=<folder>/Data.mdb").
QString connectionStringFor(const QString& folder);
// The database path beside the program.
QString databasePath();
