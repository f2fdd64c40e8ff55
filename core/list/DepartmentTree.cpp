/*
 * Runs one query per function on the caller's connection and copies the result into plain values,
 * keeping no state between calls.
 */
#include "core/list/DepartmentTree.h"

namespace list {

QString companyName(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select 公司名称 from 公司信息"));
    // The query sets no order, so with several rows the name is whichever the engine returns
    // first.
    return st.next() && !st.isNull(0) ? st.text(0) : QString();
}

std::unordered_map<qint64, int> farmersPerDepartment(db::Connection& conn, int& total) {
    std::unordered_map<qint64, int> perId;
    total = 0;
    db::Statement st(conn, QStringLiteral("select 隶属部门, count(*) from 农户详细资料 group by 隶属部门"));
    while (st.next()) {
        const int n = int(st.int64(1));
        // Added before the null test: 3 farmers in department 7 and 2 in none give total 5 but
        // only {7: 3}.
        total += n;
        if (!st.isNull(0)) perId[st.int64(0)] += n;
    }
    return perId;
}

std::vector<TreeDepartment> departmentsInTreeOrder(db::Connection& conn) {
    std::vector<TreeDepartment> rows;
    // The id breaks ties within a level, so the order is the same at each read.
    db::Statement st(conn, QStringLiteral("select id, 隶属部门, 上层部门, 层次 from 隶属部门") +
                               conn.dialect().orderBy({{QStringLiteral("层次")}, {QStringLiteral("id")}}));
    while (st.next()) rows.push_back({st.int64(0), st.value(1), st.text(2), st.isNull(3) ? TreeDepartment::kNoLevel : st.int64(3)});
    return rows;
}

}  // namespace list
