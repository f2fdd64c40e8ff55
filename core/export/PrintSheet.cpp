#include "core/export/PrintSheet.h"

#include <QDate>
#include <QDateTime>

#include "core/db/Recordset.h"
#include "core/xls/xls.h"

namespace printlist {

QString dateText(const QVariant& v) {
    if (v.typeId() == QMetaType::QDate) return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime t = v.toDateTime();
        if (t.time() == QTime(0, 0)) return t.date().toString(QStringLiteral("yyyy-MM-dd"));
        return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return v.toString();
}

bool readRecordset(db::Recordset& rs, Sheet& sheet, const std::function<bool(int, int)>& progress) {
    sheet = Sheet();
    if (!rs.isOpen()) return true;
    const int count = rs.RecordCount();
    if (count <= 0) return true;
    rs.MoveFirst();
    const int n = rs.fieldCount();
    for (int i = 0; i < n; ++i) sheet.header << rs.field(i).name;
    sheet.rows.reserve(size_t(count));
    for (int r = 0; r < count && !rs.eof(); ++r) {
        std::vector<QVariant> row(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            QVariant v = rs.value(i);
            // A day (a date-time at midnight, as a server may give it) is a date.
            if (v.typeId() == QMetaType::QDateTime && v.toDateTime().time() == QTime(0, 0)) v = v.toDateTime().date();
            row[size_t(i)] = std::move(v);
        }
        sheet.rows.push_back(std::move(row));
        rs.MoveNext();
        if (progress && (r + 1) % 200 == 0 && !progress(r + 1, count)) {
            sheet = Sheet();
            return false;
        }
    }
    if (progress) progress(count, count);
    return true;
}

void writeXls(const Sheet& sheet, const QString& path) { writeWorkbook(sheet, path, xls::Format::Xls); }

xls::Format workbookFormatFor(const Sheet& sheet) {
    const bool fits = qint64(sheet.rows.size()) + 1 <= xls::kXlsMaxRows && sheet.header.size() <= xls::kXlsMaxColumns;
    return fits || !xls::xlsxAvailable() ? xls::Format::Xls : xls::Format::Xlsx;
}

void writeWorkbook(const Sheet& sheet, const QString& path, xls::Format format) {
    auto w = xls::open(format, path);
    std::vector<xls::Cell> cells;
    cells.reserve(size_t(sheet.header.size()));
    for (const QString& h : sheet.header) cells.push_back(xls::Cell::ofText(h));
    w->writeRow(cells);
    for (const auto& row : sheet.rows) {
        for (size_t i = 0; i < row.size(); ++i) cells[i] = xls::Cell::fromVariant(row[i]);
        w->writeRow(cells);
    }
    w->finish();
}

}  // namespace printlist
