#pragma once
// Statements on the lookup lists: the names listed in 可查询列表清单, and
// each list's table, whose first column holds the values (named like the
// table for the lists the schema creates).
#include <QString>
#include <QStringList>

namespace db {
class Connection;
class Recordset;
}  // namespace db

namespace stores {

class LookupStore {
public:
    explicit LookupStore(db::Connection& conn) : m_conn(conn) {}

    // The list names as stored in 可查询列表清单 (trimmed), in its order.
    QStringList listNames();

    // Opens `rs` on every row of the list's table, writable. A name that is
    // no table (or holds "]", which no list of ours does) fails with a
    // DbError, as does a table without columns.
    void openList(db::Recordset& rs, const QString& table);

    // The values of one of the schema's lookup tables (core/schema/Columns.h
    // lookupTables()) for a drop-down box, nulls left out; nothing for any
    // other name.
    QStringList items(const QString& table);

private:
    db::Connection& m_conn;
};

}  // namespace stores
