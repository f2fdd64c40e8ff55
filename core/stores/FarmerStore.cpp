#include "core/stores/FarmerStore.h"

#include "core/db/Connection.h"

namespace farmerstore {

bool departmentExists(const db::Connection& conn, qint64 departmentId) {
    db::Statement st(conn, QStringLiteral("select 1 from 隶属部门 where id = ?"), {qlonglong(departmentId)});
    return st.next();
}

}  // namespace farmerstore
