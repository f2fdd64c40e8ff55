#pragma once
// The change history's query written to a workbook (the query window's
// 导出): a header row of history::changeRowCaptions(), then one row per
// history::changeRows() row, every cell text.
#include <QString>

#include "core/schema/History.h"

namespace db {
class Connection;
}

namespace history_export {

// Writes the rows the filter picks to `target` (.xlsx, or .xls/.csv by its
// ending), through a temporary file renamed over it. Returns the rows
// written, the header not counted. Throws xls::WriteError (too many rows for
// the format, a file that cannot be written) or db::DbError.
int run(db::Connection& conn, const history::Filter& filter, const QString& target);

}  // namespace history_export
