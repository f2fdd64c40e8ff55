#pragma once
// Streaming writers for one-worksheet workbooks: Excel 97-2003 (.xls, BIFF8 in a
// compound file), Excel 2007 (.xlsx, through libxlsxwriter when it is built in)
// and CSV (UTF-8 with a byte-order mark).
//
// Every writer puts its output in "<target>.tmp-XXXXXX" beside the target and
// renames it over the target only in finish(); abandon() (or destroying an
// unfinished writer) removes the temporary file and leaves the target as it was.

#include <QDate>
#include <QDateTime>
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

class QVariant;

namespace xls {

// Every failure of a writer (cannot create the file, disk full, too many rows or
// columns) is reported as a WriteError whose what() is a Chinese description fit
// to show to the user as it is (UTF-8). description() gives it as a QString.
struct WriteError : std::runtime_error {
  explicit WriteError(const QString& description);
  QString description() const { return QString::fromUtf8(what()); }
};

struct Cell {
  enum Kind { Empty, Text, Number, Date, DateTime, Bool };
  Kind kind = Empty;
  QString text;
  double number = 0;
  QDate date;
  QDateTime dateTime;
  bool boolean = false;

  static Cell empty() { return {}; }
  static Cell ofText(const QString& s) {
    Cell c;
    c.kind = Text;
    c.text = s;
    return c;
  }
  static Cell ofNumber(double v) {
    Cell c;
    c.kind = Number;
    c.number = v;
    return c;
  }
  static Cell ofDate(const QDate& d) {
    Cell c;
    c.kind = Date;
    c.date = d;
    return c;
  }
  static Cell ofDateTime(const QDateTime& dt) {
    Cell c;
    c.kind = DateTime;
    c.dateTime = dt;
    return c;
  }
  static Cell ofBool(bool b) {
    Cell c;
    c.kind = Bool;
    c.boolean = b;
    return c;
  }
  // A database value as it comes: null -> Empty, bool -> Bool, integer and
  // floating types -> Number, QDate -> Date, QDateTime -> DateTime (wall-clock
  // time as stored), QTime -> Text "hh:mm:ss", everything else -> Text.
  static Cell fromVariant(const QVariant& v);
};

// Longest text a cell holds (Excel's limit); longer text is cut to this many
// UTF-16 code units (one fewer when the cut would split a surrogate pair).
constexpr int kMaxCellText = 32767;
constexpr int kXlsMaxRows = 65536;
constexpr int kXlsMaxColumns = 256;
constexpr int kXlsxMaxRows = 1048576;
constexpr int kXlsxMaxColumns = 16384;

enum class Format { Xls, Xlsx, Csv };

// Rows (the header row included) that a file of this format can hold;
// for CSV there is no limit (INT_MAX).
int maxRowsFor(Format format);
// The description WriteError carries when a file of this format would need more rows.
QString tooManyRowsMessage(Format format);
// Whether openXlsx() is available in this build.
bool xlsxAvailable();

class SheetWriter {
 public:
  virtual ~SheetWriter();
  // Row 0 is the header. Empty cells at the end of a row may be left out.
  virtual void writeRow(const std::vector<Cell>& cells) = 0;
  // Completes the file: writes it to the temporary file, flushes it to disk and
  // renames it over the target. The writer is spent afterwards.
  virtual void finish() = 0;
  // Removes the temporary file; the target stays as it was. Never throws.
  virtual void abandon() = 0;
  // Rows written so far (the header included).
  virtual int rowCount() const = 0;
};

std::unique_ptr<SheetWriter> openXls(const QString& target);
std::unique_ptr<SheetWriter> openXlsx(const QString& target);  // throws WriteError when not built in
std::unique_ptr<SheetWriter> openCsv(const QString& target);

// A spreadsheet opening a CSV file may read a field that begins with =, +,
// -, @, a tab or a carriage return as a formula (the last two because some
// skip them before looking). The CSV writer puts such a text cell behind an
// apostrophe, which spreadsheets take as "this is text" and do not show; a
// text that itself begins with an apostrophe gets one more, so that the
// import can take exactly one off again (csvUnguarded(csvGuarded(t)) == t).
// Only text cells: cells of number type are written as numbers.
// csvUnguarded() also takes a field of the form ="text" (what
// openCsvForSpreadsheet() writes, "" inside for a quote) back to the text.
QString csvGuarded(const QString& text);
QString csvUnguarded(const QString& field);
// A text as a formula whose value is that text (="0000007"): a spreadsheet
// that opens the CSV keeps it as text, with its leading zeros and all its
// digits, instead of reading a number.
QString csvAsSpreadsheetText(const QString& text);
// The CSV writer for files to be opened in a spreadsheet: the text cells of
// the columns marked in `textColumns` (below the header row) are written by
// csvAsSpreadsheetText(); everything else as openCsv() writes it.
std::unique_ptr<SheetWriter> openCsvForSpreadsheet(const QString& target, const std::vector<bool>& textColumns);
std::unique_ptr<SheetWriter> open(Format format, const QString& target);

}  // namespace xls
