#pragma once
// Statements of the farmer records (table 农户详细资料) that are not the
// editor's recordset itself.
#include <QtGlobal>

namespace db {
class Connection;
}

namespace farmerstore {

// Whether the department of that id (隶属部门.id) is still there. A save
// calls it inside its own write transaction (BEGIN IMMEDIATE), so that no
// other program can delete the department between the check and the commit.
bool departmentExists(const db::Connection& conn, qint64 departmentId);

}  // namespace farmerstore
