#pragma once
// Statements on the company (table 公司信息, one row: the first one when a
// file holds more).
#include <QString>
#include <QVariant>
#include <array>
#include <optional>
#include <vector>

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

    // The row as a window read it, to be compared at its save: its rowid (0:
    // the table had no row) and its columns in the form the engine compares
    // them (db::Dialect::compareForm), info then trademark.
    struct Image {
        qint64 rowid = 0;
        std::vector<QVariant> values;
    };

    // The company's row; nothing when the table has no row. `image`, when
    // given, gets the row as stored.
    std::optional<Company> load(Image* image = nullptr);

    enum class SaveResult { Saved, ChangedMeanwhile };
    // Stores the texts (trimmed, cut to their columns) and the trademark path
    // into the first row, or a new row when there is none; `stored` gets
    // what was stored. With an `image` (what the window read), written only
    // while the first row still holds it (or, read with none, while there is
    // still none): another user's change since is refused without a write
    // (ChangedMeanwhile). A save that is written leaves the row as stored in
    // `image`. A failure stores nothing.
    SaveResult save(const Company& company, Company* stored, Image* image = nullptr);

private:
    db::Connection& m_conn;
};

}  // namespace stores
