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
    rs.Open(QStringLiteral("select * from %1 order by rowid").arg(db::quoteIdentifier(col::table)), m_conn, {}, db::Recordset::adOpenStatic,
            db::Recordset::adLockOptimistic);
}

std::vector<Note> NoteStore::newestFirst() {
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from %1 order by %2 desc").arg(db::quoteIdentifier(col::table), db::quoteIdentifier(col::id)), m_conn,
            {}, db::Recordset::adOpenStatic, db::Recordset::adLockOptimistic);
    const int day = rs.indexOf(col::written);
    const int note = rs.indexOf(col::text);
    std::vector<Note> out;
    out.reserve(size_t(rs.RecordCount()));
    for (int row = 0; row < rs.RecordCount(); ++row)
        out.push_back({db::RecordsetModel::displayText(rs.valueAt(row, day)), textrules::textOf(rs.valueAt(row, note))});
    return out;
}

}  // namespace stores
