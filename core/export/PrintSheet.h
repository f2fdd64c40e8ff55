#pragma once
// The sheet that Print shows: the main list's recordset copied into one
// worksheet (header row and one row per record; dates stay dates, shown as
// yyyy-MM-dd), and that sheet written as an .xls workbook (date cells).
// No widgets here: the preview that pages and paints it is the window's.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

#include "core/xls/xls.h"

namespace db {
class Recordset;
}

namespace printlist {

struct Sheet {
    QStringList header;
    std::vector<std::vector<QVariant>> rows;  // values as read: a day is a QDate
    bool empty() const { return header.isEmpty(); }
};

// A date or date-time value as the pages show it: yyyy-MM-dd, with the time
// only when it is not midnight.
QString dateText(const QVariant& v);

// Copies the recordset from its first record, RecordCount records; the
// recordset is left past its last record. An empty recordset gives an empty
// sheet. A failure part-way keeps the rows read so far and rethrows.
// progress(done, total) is called every few hundred records; when it returns
// false the copy stops, the sheet is emptied and false is returned.
bool readRecordset(db::Recordset& rs, Sheet& sheet, const std::function<bool(int, int)>& progress = {});

// Writes the sheet as an .xls workbook.
void writeXls(const Sheet& sheet, const QString& path);

// The workbook a sheet fits: .xls (Excel 97-2003, which every spreadsheet
// opens) when its rows and columns fit one, else .xlsx.
xls::Format workbookFormatFor(const Sheet& sheet);
// Writes the sheet as a workbook of that format (.xls or .xlsx).
void writeWorkbook(const Sheet& sheet, const QString& path, xls::Format format);

}  // namespace printlist
