#pragma once
// Statements on the company (table 公司信息, one row: the first one when a
// file holds more).
#include <QString>
#include <array>
#include <optional>

namespace db {
class Connection;
}

namespace stores {

struct Company {
    // 公司名称, 法人代表, 电话, 传真, 邮编, 地址, 网址 (infoColumns() order).
    std::array<QString, 7> info;
    QString trademark;  // 商标: the picture's path
};

class CompanyStore {
public:
    explicit CompanyStore(db::Connection& conn) : m_conn(conn) {}

    // The columns of Company::info, in its order.
    static const std::array<QString, 7>& infoColumns();

    // The company's row; nothing when the table has no row.
    std::optional<Company> load();

    // Stores the texts (trimmed, cut to their columns) and the trademark path
    // into the first row, or a new row when there is none; returns what was
    // stored. A failure stores nothing.
    Company save(const Company& company);

private:
    db::Connection& m_conn;
};

}  // namespace stores
