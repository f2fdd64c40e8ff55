/*
 * Reads the notes in two ways: in rowid order into a recordset the caller goes on editing, or
 * copied into a vector that no longer depends on one.
 */
#include "core/stores/NoteStore.h"

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/db/RecordsetModel.h"
#include "core/schema/Columns.h"
#include "core/textrules.h"

namespace stores {

namespace col = schema::note;

void NoteStore::openForEditing(db::Recordset& rs) {
    rs.Open(QStringLiteral("select * from %1").arg(db::quoteIdentifier(col::table)) + m_conn.dialect().orderBy({{QStringLiteral("rowid")}}),
            m_conn, {}, db::Recordset::adOpenStatic, db::Recordset::adLockOptimistic);
}

std::vector<Note> NoteStore::newestFirst() {
    db::Recordset rs;
    // Newest means the highest id; the date in `written` has no say in the order.
    rs.Open(QStringLiteral("select * from %1").arg(db::quoteIdentifier(col::table)) +
                m_conn.dialect().orderBy({{db::quoteIdentifier(col::id), true}}),
            m_conn, {}, db::Recordset::adOpenStatic, db::Recordset::adLockOptimistic);
    const int day = rs.indexOf(col::written);
    const int note = rs.indexOf(col::text);
    std::vector<Note> out;
    out.reserve(size_t(rs.RecordCount()));
    // Rows are addressed by number, so no MoveNext is needed; a null text comes out as "".
    for (int row = 0; row < rs.RecordCount(); ++row)
        out.push_back({db::RecordsetModel::displayText(rs.valueAt(row, day)), textrules::textOf(rs.valueAt(row, note))});
    return out;
}

}  // namespace stores
