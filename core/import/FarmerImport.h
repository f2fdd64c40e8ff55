#pragma once
// Bringing farmers in from a worksheet (.xls, .xlsx, .csv): the header row's
// texts are matched to the columns of v农户详细资料, each cell is checked by
// the rules the editor keeps, and the rows are written in one transaction
// (all or none). Shared by the import window and `quellmark-db import`;
// no widgets here.
//
// Column names that reach SQL come only from the table's own column list;
// a file's header texts are only compared with them. Every value is bound.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/db/Connection.h"
#include "core/import/SheetReader.h"

namespace farmer_import {

struct Column {
    enum Kind { Key, Department, Contract, Date, Number, Text, State, Photo };
    QString name;  // as the table and the view name it
    Kind kind = Text;
    int width = -1;  // declared width of a text column, -1 for a long text
};

// The columns a file can fill, in the view's order (its column 职务, which no
// farmer keeps, left out), with kinds and widths from the table's declared types.
std::vector<Column> targetColumns(db::Connection& conn);

// A header text as it is compared: spaces at the ends, square brackets and
// full-width parentheses removed, ASCII letters folded (as NOCASE compares).
QString headerKey(const QString& header);
// For each header text the index of its column in `columns`, or -1 when no
// column has that name. A column is given to its first header only.
std::vector<int> matchHeaders(const QStringList& headers, const std::vector<Column>& columns);

enum class Existing { Skip, Update };

struct Options {
    Existing existing = Existing::Skip;
    // Unknown departments: refused, or created under `parentDepartment`
    // ("" for the top level).
    bool createDepartments = false;
    QString parentDepartment;
    sheetin::Encoding encoding = sheetin::Encoding::Auto;
    // For each file column the column index it fills or -1 to leave it out;
    // empty: matchHeaders() of the file's header.
    std::vector<int> mapping;
    // The worksheet: empty to take the sheet whose header matches best (the
    // first of equals), else its name or its number counted from 1.
    QString sheet;
    // The header's sheet row number; 0 to take, among the first
    // kHeaderSearchRows rows that hold anything, the one with the most
    // texts that name columns (the first of equals).
    int headerRow = 0;
    // An update writes an empty cell of a mapped column over the stored
    // value only when this is set; otherwise the stored value stays.
    bool clearEmpty = false;
    // A 身份证号 or 合同编号 that a spreadsheet stored as a number and so lost
    // its last digits: its row is refused (false), or imported without that
    // cell (true: an update keeps the stored value, clearEmpty or not; a new
    // farmer's cell is as if empty). A lost 农户编号 always refuses its row.
    bool dropLostDigits = false;
    // The program folder whose bak/auto takes the safety backup made before
    // anything is written; empty: no backup (only callers that measure or
    // test the engine itself).
    QString backupFolder;
};

constexpr int kHeaderSearchRows = 20;

// The columns that hold identifiers: a cell of them that a spreadsheet
// stored as a number of 16 or more digits has lost its last digits.
bool isIdentifierColumn(const QString& name);

// A failure that stops the import before anything is written (no 农户编号
// column, the parent department is missing); description in Chinese.
struct ImportError : std::runtime_error {
    explicit ImportError(const QString& description);
    QString description() const { return QString::fromUtf8(what()); }
};

struct CellNote {
    int fileColumn = -1;
    bool refused = false;  // false: a warning
    QString why;
    bool info = false;     // not a warning: what the import will do (a new department)
    bool dropped = false;  // not a warning: the cell is left out, the row kept (Options::dropLostDigits)
};

// A cell left out of a row that was imported (Options::dropLostDigits).
struct DroppedCell {
    int row = 0;     // sheet row number
    QString column;  // the archive's column
    QString text;    // the cell as read
    QString why;
};

// A stored value an update changes (the preview shows them).
struct Change {
    QString column, before, after;
};

struct RowCheck {
    // Ignore: not a farmer's row (a total row, a line of notes), passed over.
    enum Action { Add, Update, Skip, Refuse, Ignore };
    int row = 0;  // sheet row number
    Action action = Refuse;
    std::vector<CellNote> notes;
    std::vector<Change> changes;       // for Update rows of a preview
    std::vector<DroppedCell> dropped;  // cells left out (the row is kept)
    QString ignored;                   // why an Ignore row is passed over
    QString reasons() const;           // the refusals, joined with "；"
    QString warnings() const;          // the warnings (not the infos nor the dropped cells), joined with "；"
};

struct Preview {
    QStringList sheets;  // the workbook's sheet names (one empty name for CSV)
    int sheet = 0;       // the sheet read, from 0
    int headerRow = 0;   // the header's sheet row number
    QStringList headers;
    std::vector<int> mapping;
    std::vector<Column> columns;
    sheetin::Encoding encoding = sheetin::Encoding::Auto;  // of a CSV file, as read
    std::vector<std::vector<QString>> cells;               // the first rows as shown, by file column
    std::vector<RowCheck> checks;                          // the same rows checked
};

// Reads the header and the first `rows` rows and checks them as run() would.
// Throws sheetin::ReadError, ImportError, db::DbError.
Preview preview(db::Connection& conn, const QString& path, const Options& options, int rows = 100);

struct Report {
    QString file;
    QString sheet;      // its name; empty for CSV
    int headerRow = 0;  // the header's sheet row number
    QString backup;     // the safety backup made first
    qint64 backupMs = 0;
    int added = 0, updated = 0, skipped = 0, refused = 0, ignored = 0;
    std::vector<std::pair<int, QString>> ignoredRows;  // row, what it is
    std::vector<int> addedRows, updatedRows, skippedRows;
    std::vector<std::pair<int, QString>> refusedRows;  // row, why
    std::vector<std::pair<int, QString>> warnings;     // row, what
    std::vector<DroppedCell> droppedCells;             // of the rows added or updated
    QStringList createdDepartments;
    bool stopped = false;  // stopped by the caller: nothing written
    int written() const { return stopped ? 0 : added + updated; }
};

// Called every few hundred rows with how far the file is read (0..1000);
// return false to stop (the transaction is rolled back).
using Progress = std::function<bool(int permille)>;

// Checks and writes every row in one transaction (BEGIN IMMEDIATE): on a stop
// or any error nothing is written. Throws sheetin::ReadError, ImportError,
// db::DbError (the database is then as it was).
Report run(db::Connection& conn, const QString& path, const Options& options, const Progress& progress = {});

// The report as text: the counts, the rows of each kind, the refusals,
// the dropped cells and the warnings with their row numbers.
QString reportText(const Report& report);

// A cell as the preview shows it.
QString displayText(const xls::Cell& cell);

}  // namespace farmer_import
