#pragma once
// Print: the main list's recordset copied into one worksheet (header row and
// one row per record, dates as "yyyy-mm-dd hh:mm:ss" text), shown in a print
// preview from which the user prints, saves a PDF, or opens the worksheet in
// the desktop's spreadsheet program.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

class QPrinter;
class QWidget;
class QPrintPreviewDialog;

namespace db { class Recordset; }

namespace printlist {

struct Sheet {
    QStringList header;
    std::vector<std::vector<QVariant>> rows;  // values as written: dates already text
    bool empty() const { return header.isEmpty(); }
};

// A date or date-time value as the worksheet shows it.
QString dateText(const QVariant& v);

// Copies the recordset from its first record, RecordCount records; the
// recordset is left past its last record. An empty recordset gives an empty
// sheet. A failure part-way keeps the rows read so far and rethrows.
void readRecordset(db::Recordset& rs, Sheet& sheet);

// Paints the sheet on the printer: landscape pages, the header row at the top
// of every page, columns that do not fit go on further pages (down, then
// over), "第 n 页 共 m 页" at the foot. Returns the number of pages.
int renderSheet(const Sheet& sheet, QPrinter& printer);

// Writes the sheet as an .xls workbook.
void writeXls(const Sheet& sheet, const QString& path);
// Writes the sheet to a new temporary .xls and opens it with the desktop's
// spreadsheet program; a failure is told to the user.
void openInSpreadsheet(const Sheet& sheet, QWidget* parent = nullptr);

// The preview window for a sheet (not shown). It deletes itself when closed.
QPrintPreviewDialog* makePreview(const Sheet& sheet, QWidget* parent = nullptr);

// Test hook: when set, ExportRecordsetToExcel hands the preview to it instead
// of showing it.
std::function<void(QPrintPreviewDialog*)>& previewHook();

}  // namespace printlist
