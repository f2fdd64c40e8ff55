#pragma once
// The sheet that Print shows: the main list's recordset copied into one
// worksheet (header row and one row per record; dates stay dates, shown as
// yyyy-MM-dd), and that sheet written as an .xls workbook (date cells).
// No widgets here: the preview that pages and paints it is the window's.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "core/xls/xls.h"

namespace db {
class Recordset;
}

namespace printlist {

struct Sheet {
    QStringList header;
    // Values as read: a day is a QDate. A row that a ListCopy has not read
    // yet is empty (a read row has a value for every column).
    std::vector<std::vector<QVariant>> rows;
    bool empty() const { return header.isEmpty(); }
};

// The list's rows copied into a sheet a few at a time, so that a preview can
// show its first pages before the rest is read: the header and the number of
// rows are there at once, the rows of a page when they are asked for
// (read()), the others in order (readOn(), readAll()). A list held in memory
// is copied whole at once; a keyset list is read by its keys, as they stand
// when the copy is made, through a recordset of the copy's own on the list's
// connection (each row as the archive holds it when it is read; a farmer
// deleted before his row is read leaves his row's cells empty). The list's
// own recordset is neither moved nor kept.
// A failure stops the reading for good: failure() tells it, and the rows not
// read stay empty. Nothing is read while the connection has a transaction
// open (a write in progress that lets events run, such as the import): what
// it has not committed is never printed; the reading goes on after it.
class ListCopy {
public:
    explicit ListCopy(db::Recordset& list);
    ~ListCopy();
    ListCopy(const ListCopy&) = delete;
    ListCopy& operator=(const ListCopy&) = delete;

    const std::shared_ptr<Sheet>& sheet() const { return m_sheet; }
    int count() const { return int(m_sheet->rows.size()); }
    int readCount() const { return m_readCount; }
    bool complete() const { return m_readCount == count(); }
    const QString& failure() const { return m_failure; }

    // Reads the rows in [first, last) that are not read yet.
    void read(int first, int last);
    // Reads on in order from the first row not read, for about budgetMs
    // milliseconds; returns complete().
    bool readOn(int budgetMs);
    // Reads every row left; progress(done, total) after every few hundred,
    // returning false stops. Returns complete().
    bool readAll(const std::function<bool(int, int)>& progress = {});
    // Lets go of the connection (it is about to close); nothing more is
    // read, and rows left unread make that the copy's failure.
    void release();

private:
    bool readRow(int r);
    bool connectionBusy() const;
    std::shared_ptr<Sheet> m_sheet;
    std::unique_ptr<db::Recordset> m_rows;  // a keyset list's own reader
    int m_readCount = 0;
    int m_next = 0;  // no row before it is left unread
    QString m_failure;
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
