/*
 * Turns a finished summary into worksheet cells and saves them through a sheet writer. write hands
 * table and title to rows, which builds the whole sheet in memory before the first row is written.
 * The title's column grouping picks the layout, a cross table of households or one row a group
 * with its measures, so title and table must come from the same request.
 */
#include "core/report/SummarySheet.h"

#include <cmath>

namespace summary_sheet {

namespace {

xls::Cell text(const QString& s) { return xls::Cell::ofText(s); }
xls::Cell number(double v) { return xls::Cell::ofNumber(v); }

// A share as a percentage with two decimals, as the window shows it.
double percent(double share) { return std::round(share * 10000.0) / 100.0; }

}  // namespace

Title titleOf(const summary::Table& table, const summary::Request& request, const QDate& date) {
    return {table.company, table.departmentName, request.rows, request.columns, date};
}

QString shownText(const xls::Cell& c) {
    if (c.kind != xls::Cell::Number) return c.text;
    // Whole values lose their decimals: 12.0 becomes "12", while 12.5 becomes "12.50". The bound
    // keeps the cast within qint64.
    if (c.number == std::floor(c.number) && std::fabs(c.number) < 1e15) return QString::number(qint64(c.number));
    return QString::number(c.number, 'f', 2);
}

QString titleText(const Title& t) {
    QString s = QStringLiteral("%1 农户统计  部门:%2  分组:%3").arg(t.company, t.department, summary::caption(t.rows));
    if (t.columns != summary::By::None) s += QStringLiteral(" × %1").arg(summary::caption(t.columns));
    s += QStringLiteral("  日期:%1").arg(t.date.toString(QStringLiteral("yyyy-MM-dd")));
    return s;
}

std::vector<std::vector<xls::Cell>> rows(const summary::Table& table, const Title& t) {
    std::vector<std::vector<xls::Cell>> out;
    out.push_back({text(titleText(t))});
    if (t.columns != summary::By::None) {
        std::vector<xls::Cell> head{text(summary::caption(t.rows) + QStringLiteral(" \\ ") + summary::caption(t.columns))};
        for (const QString& c : table.columnLabels) head.push_back(text(c));
        head.push_back(text(QStringLiteral("合计")));
        out.push_back(head);
        for (int r = 0; r < int(table.rowLabels.size()); ++r) {
            std::vector<xls::Cell> row{text(table.rowLabels[r])};
            for (int c = 0; c < int(table.columnLabels.size()); ++c) {
                // A pair of groups may have no entry; it still gets a 0, so that later columns
                // stay under their labels.
                const auto it = table.cells.find({r, c});
                row.push_back(number(it == table.cells.end() ? 0 : double(it->second.households)));
            }
            row.push_back(number(double(table.rowTotals[size_t(r)].households)));
            out.push_back(row);
        }
        std::vector<xls::Cell> total{text(QStringLiteral("合计"))};
        for (const summary::Cell& c : table.columnTotals) total.push_back(number(double(c.households)));
        total.push_back(number(double(table.total.households)));
        out.push_back(total);
        return out;
    }
    std::vector<xls::Cell> head{text(summary::caption(t.rows)), text(QStringLiteral("户数")), text(QStringLiteral("占比(%)"))};
    for (const summary::MeasureColumn& m : summary::measureColumns()) {
        head.push_back(text(summary::measureCaption(m) + QStringLiteral("合计")));
        head.push_back(text(summary::measureCaption(m) + QStringLiteral("平均")));
    }
    out.push_back(head);
    // Fills the cells in the heading's order, so measureColumns() and kMeasures must agree. A
    // share of one third is 3333.33 inside percent, rounds to 3333 and comes out as 33.33.
    auto line = [&](const QString& label, const summary::Cell& c) {
        std::vector<xls::Cell> row{text(label), number(double(c.households)), number(percent(table.share(c)))};
        for (int m = 0; m < summary::kMeasures; ++m) {
            row.push_back(number(c.sum[size_t(m)]));
            // With nothing counted there is no average; the empty cell keeps the next measure in
            // its column.
            row.push_back(c.counted[size_t(m)] ? number(c.average(m)) : xls::Cell::empty());
        }
        return row;
    };
    for (int r = 0; r < int(table.rowLabels.size()); ++r) out.push_back(line(table.rowLabels[r], table.rowTotals[size_t(r)]));
    out.push_back(line(QStringLiteral("合计"), table.total));
    return out;
}

void write(const summary::Table& table, const Title& t, xls::Format format, const QString& path) {
    std::unique_ptr<xls::SheetWriter> w = xls::open(format, path);
    // A failure while building, writing or finishing reaches abandon() before the caller; one from
    // xls::open passes straight on, as there is no writer yet.
    try {
        for (const auto& row : rows(table, t)) w->writeRow(row);
        w->finish();
    } catch (...) {
        w->abandon();
        throw;
    }
}

}  // namespace summary_sheet
