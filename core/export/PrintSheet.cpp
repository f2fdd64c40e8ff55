/*
 * Copies a recordset into an in-memory sheet and writes such a sheet to a workbook.
 * readRecordset() does it in one pass by moving the recordset's own cursor. ListCopy sizes its
 * shared sheet in the constructor and, for a keyset list, fills it later through readRow(), with
 * read(), readOn() and readAll() choosing the rows. An empty row vector marks a row as unread;
 * m_readCount, m_next and m_failure keep the progress around that mark.
 */
#include "core/export/PrintSheet.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>

#include "core/db/DbError.h"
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

namespace {

// A value as the sheet keeps it: a day (a date-time at midnight, as a server
// may give it) is a date.
QVariant sheetValue(QVariant v) {
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().time() == QTime(0, 0)) v = v.toDateTime().date();
    return v;
}

}  // namespace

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
            row[size_t(i)] = sheetValue(rs.value(i));
        }
        sheet.rows.push_back(std::move(row));
        rs.MoveNext();
        // For 450 records progress runs at 200 and 400, where false empties the sheet, and once
        // more after the loop, where its answer is ignored.
        if (progress && (r + 1) % 200 == 0 && !progress(r + 1, count)) {
            sheet = Sheet();
            return false;
        }
    }
    if (progress) progress(count, count);
    return true;
}

ListCopy::ListCopy(db::Recordset& list) : m_sheet(std::make_shared<Sheet>()) {
    if (!list.isOpen() || list.RecordCount() <= 0) return;
    const int n = list.fieldCount();
    for (int i = 0; i < n; ++i) m_sheet->header << list.field(i).name;
    const int count = list.RecordCount();
    m_sheet->rows.resize(size_t(count));
    const QString rowSql = list.keysetRowSource();
    if (rowSql.isEmpty()) {
        // Rows held in memory: copied now, without moving the list.
        for (int r = 0; r < count; ++r) {
            std::vector<QVariant>& row = m_sheet->rows[size_t(r)];
            row.reserve(size_t(n));
            for (int c = 0; c < n; ++c) row.push_back(sheetValue(list.valueAt(r, c)));
        }
        m_readCount = m_next = count;
        return;
    }
    m_rows = std::make_unique<db::Recordset>();
    // The capture copies the keys now, so a later change to the list cannot shift which record row
    // r stands for.
    m_rows->openKeyset(
        *list.activeConnection(), [keys = list.rowids()] { return keys; }, rowSql);
}

ListCopy::~ListCopy() = default;

bool ListCopy::readRow(int r) {
    std::vector<QVariant>& row = m_sheet->rows[size_t(r)];
    // A page asked for out of order may have filled this row already; that counts as success, so
    // readOn() can pass over it.
    if (!row.empty()) return true;
    if (!m_rows || !m_failure.isEmpty()) return false;
    const int n = int(m_sheet->header.size());
    try {
        // The values gather in a local vector because an error halfway must leave the row empty,
        // thus still unread and uncounted.
        std::vector<QVariant> values;
        values.reserve(size_t(n));
        for (int c = 0; c < n; ++c) values.push_back(sheetValue(m_rows->valueAt(r, c)));
        row = std::move(values);
    } catch (const db::DbError& e) {
        // Set before release(), which would otherwise put its own closed-connection message in
        // place of the database's.
        m_failure = e.description();
        release();
        return false;
    }
    ++m_readCount;
    return true;
}

bool ListCopy::connectionBusy() const { return m_rows && m_rows->activeConnection()->inTransaction(); }

void ListCopy::read(int first, int last) {
    if (connectionBusy()) return;
    // The range is clipped to the sheet: read(-5, 500) on 120 rows covers rows 0 to 119.
    first = std::max(first, 0);
    last = std::min(last, count());
    for (int r = first; r < last; ++r)
        if (!readRow(r)) return;
    while (m_next < count() && !m_sheet->rows[size_t(m_next)].empty()) ++m_next;
}

bool ListCopy::readOn(int budgetMs) {
    if (connectionBusy()) return complete();
    QElapsedTimer spent;
    spent.start();
    while (m_next < count() && readRow(m_next)) {
        ++m_next;
        // The clock is looked at only when m_next is a multiple of 64: starting at row 10 with the
        // budget already spent, the call still reads through row 63.
        if (m_next % 64 == 0 && spent.elapsed() >= budgetMs) break;
    }
    while (m_next < count() && !m_sheet->rows[size_t(m_next)].empty()) ++m_next;
    return complete();
}

bool ListCopy::readAll(const std::function<bool(int, int)>& progress) {
    // Slices of 50 ms let progress run in between. An open transaction also ends the loop, so
    // false can mean postponed as well as failed or stopped.
    while (!complete() && m_failure.isEmpty() && m_rows && !connectionBusy()) {
        readOn(50);
        if (progress && !progress(m_readCount, count())) return false;
    }
    return complete();
}

void ListCopy::release() {
    m_rows.reset();
    if (!complete() && m_failure.isEmpty()) m_failure = QStringLiteral("数据库连接已关闭,未读取的行无法再读取,请重新打印。");
}

void writeXls(const Sheet& sheet, const QString& path) { writeWorkbook(sheet, path, xls::Format::Xls); }

xls::Format workbookFormatFor(const Sheet& sheet) {
    // The header uses up one row, hence the + 1. A sheet that does not fit still gets .xls when
    // .xlsx is not available.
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
