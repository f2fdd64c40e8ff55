/*
 * Reads the lookup lists afresh on each call, holding nothing but the connection. A table name
 * becomes part of the SQL text, so openList refuses unfit names and items answers just for those
 * the schema lists.
 */
#include "core/stores/LookupStore.h"

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/schema/Columns.h"
#include "core/textrules.h"

namespace stores {

QStringList LookupStore::listNames() {
    db::Recordset rs;
    rs.Open(QStringLiteral("select %1 from %2")
                    .arg(db::quoteIdentifier(schema::lookuplist::tableName), db::quoteIdentifier(schema::lookuplist::table)) +
                m_conn.dialect().orderBy({{QStringLiteral("rowid")}}),
            m_conn);
    QStringList names;
    while (!rs.eof()) {
        names << textrules::trimSpaces(textrules::textOf(rs.value(schema::lookuplist::tableName)));
        rs.MoveNext();
    }
    return names;
}

void LookupStore::openList(db::Recordset& rs, const QString& table) {
    // Comes before the name is quoted into the statement, so a refused name leaves `rs` untouched.
    if (table.isEmpty() || table.contains(QLatin1Char(']'))) throw db::DbError(3078, table);
    rs.Open(QStringLiteral("select * from %1").arg(db::quoteIdentifier(table)), m_conn);
    if (rs.fieldCount() == 0) throw db::DbError(db::ErrFieldNotFound, table);
}

QStringList LookupStore::items(const QString& table) {
    if (!schema::lookupTables().contains(table)) return {};
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from %1").arg(db::quoteIdentifier(table)) + m_conn.dialect().orderBy({{QStringLiteral("rowid")}}),
            m_conn);
    // Found by the table's own name, not by position.
    const int column = rs.indexOf(table);
    QStringList items;
    while (!rs.eof()) {
        const QVariant v = rs.value(column);
        // An empty text is no null and stays in the list, untrimmed, unlike the names from
        // listNames.
        if (!v.isNull()) items << v.toString();
        rs.MoveNext();
    }
    return items;
}

}  // namespace stores
