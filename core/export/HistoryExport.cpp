/*
 * Loads the matching change rows into memory before the target is opened, so a failing query or an
 * oversized result throws while no writer exists yet, then sends the header and the rows through
 * one reused cell vector.
 */
#include "core/export/HistoryExport.h"

#include "core/xls/xls.h"

namespace history_export {

int run(db::Connection& conn, const history::Filter& filter, const QString& target) {
    const std::vector<history::ChangeRow> rows = history::changeRows(conn, filter);
    const xls::Format format = target.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)   ? xls::Format::Csv
                               : target.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive) ? xls::Format::Xls
                                                                                             : xls::Format::Xlsx;
    // The header takes a row too: with a limit of 100 rows, 99 changes pass and 100 throw.
    if (qint64(rows.size()) + 1 > xls::maxRowsFor(format)) throw xls::WriteError(xls::tooManyRowsMessage(format));
    std::unique_ptr<xls::SheetWriter> w = xls::open(format, target);
    try {
        std::vector<xls::Cell> cells;
        for (const QString& c : history::changeRowCaptions()) cells.push_back(xls::Cell::ofText(c));
        w->writeRow(cells);
        for (const history::ChangeRow& r : rows) {
            cells.clear();
            // The fields must stand in the order of changeRowCaptions(), since nothing else ties a
            // cell to its heading.
            for (const QString* v : {&r.time, &r.user, &r.address, &r.kind, &r.table, &r.object, &r.column, &r.from, &r.to})
                cells.push_back(xls::Cell::ofText(*v));
            w->writeRow(cells);
        }
        w->finish();
    } catch (...) {
        w->abandon();
        throw;
    }
    return int(rows.size());
}

}  // namespace history_export
