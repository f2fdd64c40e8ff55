#include "core/stores/CompanyStore.h"

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/schema/Columns.h"
#include "core/textrules.h"

namespace stores {

namespace col = schema::company;

namespace {

void openCompany(db::Recordset& rs, db::Connection& conn) {
    // The first row written.
    rs.Open(QStringLiteral("select * from %1").arg(db::quoteIdentifier(col::table)) + conn.dialect().orderBy({{QStringLiteral("rowid")}}),
            conn);
}

}  // namespace

const std::array<QString, 7>& CompanyStore::infoColumns() {
    static const std::array<QString, 7> columns{col::name,     col::representative, col::phone,  col::fax,
                                                col::postcode, col::address,        col::website};
    return columns;
}

std::optional<Company> CompanyStore::load() {
    db::Recordset rs;
    openCompany(rs, m_conn);
    if (rs.eof()) return std::nullopt;
    Company c;
    for (size_t i = 0; i < c.info.size(); ++i) c.info[i] = textrules::textOf(rs.value(infoColumns()[i]));
    c.trademark = textrules::textOf(rs.value(col::trademark));
    return c;
}

Company CompanyStore::save(const Company& company) {
    db::Recordset rs;
    openCompany(rs, m_conn);
    if (rs.eof()) rs.AddNew();
    Company stored;
    for (size_t i = 0; i < company.info.size(); ++i) {
        const QString& column = infoColumns()[i];
        rs.setValue(column, textrules::cutToSize(textrules::trimSpaces(company.info[i]), rs.field(column).definedSize));
        stored.info[i] = textrules::textOf(rs.value(column));
    }
    rs.setValue(col::trademark, company.trademark);
    stored.trademark = company.trademark;
    // One row, one statement: written whole or not at all.
    rs.Update();
    return stored;
}

}  // namespace stores
