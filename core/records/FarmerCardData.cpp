/*
 * Gathers one farmer's row and the company's name as display text, giving up before the company is
 * read when no row matches.
 */
#include "core/records/FarmerCardData.h"

#include "core/db/Connection.h"
#include "core/textrules.h"

namespace records {

std::optional<FarmerCardData> readFarmerCard(const db::Connection& conn, const QString& number) {
    FarmerCardData card;
    {
        db::Statement st(conn, QStringLiteral("select * from v农户详细资料 where 农户编号=?"), {number});
        if (!st.next()) return std::nullopt;
        // Keyed by the names the statement reports, so a new column of the view needs no change
        // here.
        for (int i = 0; i < st.columnCount(); ++i) card.values.insert(st.columnName(i), textrules::textOf(st.value(i)));
    }
    db::Statement company(conn, QStringLiteral("select 公司名称 from 公司信息 limit 1"));
    if (company.next()) card.company = textrules::trimSpaces(textrules::textOf(company.value(0)));
    return card;
}

}  // namespace records
