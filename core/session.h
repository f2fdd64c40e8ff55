#pragma once
// The session state shared by every window: one instance for the whole run.
#include <QString>
#include <memory>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"

struct Session {
    QString ConnectionString;
    std::unique_ptr<db::Connection> MainConnection;     // created on first use
    std::unique_ptr<db::Recordset> SharedRecordset;     // created on first use
    std::unique_ptr<db::Recordset> SharedRecordset2;    // working recordset of the open secondary window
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

// The folder that holds the program; Data.mdb lies there.
QString programFolder();
void setProgramFolder(const QString& folder);  // tests and tools
// "Provider=...;Data Source=<folder>/Data.mdb"
QString connectionStringFor(const QString& folder);
// The database path beside the program.
QString databasePath();
