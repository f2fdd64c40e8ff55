// CSV (UTF-8 with a byte-order mark, RFC 4180 quoting, CRLF line ends, text
// that would start a formula behind an apostrophe) and
// Excel 2007 (.xlsx through libxlsxwriter in constant-memory mode) sinks.
// The .xlsx sheet holds back its first rows until their widths are known
// (constant-memory mode needs the columns set before any row), then sets
// the column widths, freezes the header row and writes them.

#include "column_widths.h"
#include "output_file.h"

#include <QStringEncoder>

#include <charconv>
#include <cmath>

#ifdef QUELLMARK_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace xls {
namespace {

// Streams each row straight into the buffer. The output becomes final only when finish commits it;
// otherwise abandon discards it.
class CsvWriter final : public SheetWriter {
 public:
  explicit CsvWriter(const QString& target) : out_(target), file_(out_.file(), out_.target()) {
    file_.write("\xEF\xBB\xBF", 3);
  }
  // Runs after a successful finish too, so it relies on discard() leaving a committed target
  // alone.
  ~CsvWriter() override { abandon(); }

  void writeRow(const std::vector<Cell>& cells) override {
    if (done_) throw std::logic_error("xls::SheetWriter used after finish() or abandon()");
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) file_.write(",", 1);
      writeCell(cells[i]);
    }
    file_.write("\r\n", 2);
    // Counted only once the whole row has been handed to the buffer without a throw.
    ++rows_;
  }

  void finish() override {
    if (done_) throw std::logic_error("xls::SheetWriter::finish() called twice");
    try {
      // The buffer must reach the file before commit, or the last rows would be missing from the
      // result. If either step throws, the output is discarded and the error passed on, and the
      // writer counts as done.
      file_.flush();
      done_ = true;
      out_.commit();
    } catch (...) {
      abandon();
      throw;
    }
  }

  void abandon() override {
    done_ = true;
    out_.discard();
  }

  int rowCount() const override { return rows_; }

 private:
  void writeCell(const Cell& c) {
    switch (c.kind) {
      case Cell::Empty:
        return;
      case Cell::Text:
        return writeText(c.text);
      case Cell::Number:
        return writeNumber(c.number);
      case Cell::Date:
        if (c.date.isValid()) writeDate(c.date);
        return;
      case Cell::DateTime:
        if (!c.dateTime.isValid()) return;
        writeDate(c.dateTime.date());
        writeTime(c.dateTime.time());
        return;
      case Cell::Bool:
        return c.boolean ? file_.write("TRUE", 4) : file_.write("FALSE", 5);
    }
  }

  void writeText(const QString& text) { writeQuotable(csvGuarded(text)); }

  // Quotes only when a comma, quote or line break is present. The quotes are doubled in a copy, so
  // a"b comes out as "a""b".
  void writeQuotable(const QString& text) {
    bool quote = false;
    for (QChar ch : text) {
      const char16_t u = ch.unicode();
      if (u == ',' || u == '"' || u == '\r' || u == '\n') {
        quote = true;
        break;
      }
    }
    if (!quote) return writeUtf8(text);
    file_.write("\"", 1);
    writeUtf8(QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")));
    file_.write("\"", 1);
  }

  void writeUtf8(QStringView text) {
    // Long texts go through in slices that fit the buffer.
    constexpr qsizetype kSlice = 64 * 1024;
    while (!text.isEmpty()) {
      qsizetype n = std::min(text.size(), kSlice);
      // A slice ending in a high surrogate gives that unit up to the next one, which keeps the
      // pair together. A slice cut from a longer text has 65536 units, so it can't shrink to
      // nothing.
      if (n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
      const QStringView part = text.left(n);
      char* p = file_.reserve(size_t(encoder_.requiredSpace(part.size())));
      char* end = encoder_.appendToBuffer(p, part);
      file_.advance(size_t(end - p));
      text = text.mid(n);
    }
  }

  void writeNumber(double v) {
    char* p = file_.reserve(32);
    std::to_chars_result r;
    // The bound keeps the cast to long long in range, and the integer form avoids exponents:
    // 2000000 is written in full, not as 2e+06.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
      r = std::to_chars(p, p + 32, static_cast<long long>(v));
    else if (std::isfinite(v))
      r = std::to_chars(p, p + 32, v);
    else
      return writeUtf8(QString::number(v));
    file_.advance(size_t(r.ptr - p));
  }

  // Writes exactly width characters and returns the position after them, which lets writeDate and
  // writeTime chain the calls.
  static char* digits(char* p, int v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
    return p + width;
  }

  void writeDate(const QDate& d) {
    // Years outside 1 to 9999 don't fit the four-digit field, so they take the general text form
    // instead of the fixed ten bytes.
    if (d.year() < 1 || d.year() > 9999) return writeUtf8(detail::isoText(d));
    char* p = file_.reserve(10);
    char* q = digits(p, d.year(), 4);
    *q++ = '-';
    q = digits(q, d.month(), 2);
    *q++ = '-';
    q = digits(q, d.day(), 2);
    file_.advance(size_t(q - p));
  }

  void writeTime(const QTime& t) {
    char* p = file_.reserve(9);
    char* q = p;
    *q++ = ' ';
    q = digits(q, t.hour(), 2);
    *q++ = ':';
    q = digits(q, t.minute(), 2);
    *q++ = ':';
    q = digits(q, t.second(), 2);
    file_.advance(size_t(q - p));
  }

  // Must stay declared before file_: members are constructed in declaration order, and file_ is
  // built from out_.file().
  detail::AtomicTarget out_;
  detail::BufferedWriter file_;
  QStringEncoder encoder_{QStringConverter::Utf8};
  int rows_ = 0;
  bool done_ = false;
};

#ifdef QUELLMARK_HAVE_XLSXWRITER

// Builds the sheet in two phases. While held_ is true, rows are measured and kept in pending_;
// release then sets up the columns and writes them, and later rows go directly to put. book_ is
// null once the workbook has been freed, which keeps the destructor from freeing it twice.
class XlsxWriter final : public SheetWriter {
 public:
  explicit XlsxWriter(const QString& target) : out_(target) {
    // libxlsxwriter writes the file by its name when the workbook is closed.
    out_.releaseHandle();
    const QByteArray path = QFile::encodeName(out_.tempPath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(path.constData(), &options);
    if (book_) sheet_ = workbook_add_worksheet(book_, nullptr);
    // The destructor doesn't run when the constructor throws, so a workbook without a sheet is
    // freed here by hand.
    if (!book_ || !sheet_) {
      if (book_) lxw_workbook_free(book_);
      book_ = nullptr;
      throw WriteError(QStringLiteral("无法创建 Excel 2007 工作簿“%1”。").arg(out_.target()));
    }
    dateFormat_ = workbook_add_format(book_);
    format_set_num_format(dateFormat_, "yyyy-mm-dd");
    dateTimeFormat_ = workbook_add_format(book_);
    format_set_num_format(dateTimeFormat_, "yyyy-mm-dd hh:mm:ss");
  }
  ~XlsxWriter() override { abandon(); }

  void writeRow(const std::vector<Cell>& cells) override {
    if (done_) throw std::logic_error("xls::SheetWriter used after finish() or abandon()");
    // Both limits are checked before the row is stored or counted, so a refused row changes
    // nothing.
    if (rows_ >= kXlsxMaxRows) throw WriteError(tooManyRowsMessage(Format::Xlsx));
    if (cells.size() > size_t(kXlsxMaxColumns))
      throw WriteError(QStringLiteral("Excel 2007 工作簿每行最多容纳 %1 列。").arg(kXlsxMaxColumns));
    if (held_) {
      widths_.add(cells);
      pending_.push_back(cells);
      ++rows_;
      // The 101st row triggers the release. Rows 0 to 100 are written from pending_, and the next
      // call writes row 101 directly.
      if (rows_ >= detail::kWidthSampleRows) release();
      return;
    }
    put(lxw_row_t(rows_), cells);
    ++rows_;
  }

  void finish() override {
    if (done_) throw std::logic_error("xls::SheetWriter::finish() called twice");
    // A sheet with fewer than 101 rows is still held back at this point and would otherwise be
    // saved empty.
    if (held_) release();
    done_ = true;
    const lxw_error e = workbook_close(book_);  // also frees the workbook
    // Cleared before any throw, since the destructor's abandon would free the closed workbook
    // again.
    book_ = nullptr;
    if (e != LXW_NO_ERROR) {
      out_.discard();
      throwFor(e);
    }
    out_.commit();
  }

  // May be called repeatedly: book_ is null after the first time.
  void abandon() override {
    done_ = true;
    if (book_) lxw_workbook_free(book_);  // frees without writing anything
    book_ = nullptr;
    out_.discard();
  }

  int rowCount() const override { return rows_; }

 private:
  // Sets the widths from the rows held back, freezes the header, writes the rows.
  void release() {
    held_ = false;
    const std::vector<double> widths = widths_.widths();
    for (size_t i = 0; i < widths.size(); ++i) {
      // Each call covers a single column, from i to i. All of them come before the first put, as
      // constant-memory mode requires.
      const lxw_error e = worksheet_set_column(sheet_, lxw_col_t(i), lxw_col_t(i), widths[i], nullptr);
      if (e != LXW_NO_ERROR) fail(e);
    }
    // Freezes one row and no columns; a sheet without rows has no header to freeze.
    if (!pending_.empty()) worksheet_freeze_panes(sheet_, 1, 0);
    for (size_t r = 0; r < pending_.size(); ++r) put(lxw_row_t(r), pending_[r]);
    pending_.clear();
    // clear() alone keeps the vector's capacity, so this asks for that memory back before the rest
    // of the rows stream through.
    pending_.shrink_to_fit();
  }

  // Rows must come in ascending order, because constant-memory mode flushes a row once a later one
  // begins. Empty cells, empty texts and invalid dates write nothing, so their positions stay
  // blank.
  void put(lxw_row_t row, const std::vector<Cell>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell& c = cells[i];
      const lxw_col_t col = lxw_col_t(i);
      lxw_error e = LXW_NO_ERROR;
      switch (c.kind) {
        case Cell::Empty:
          break;
        case Cell::Text:
          if (!c.text.isEmpty()) e = writeText(row, col, c.text);
          break;
        case Cell::Number:
          // A worksheet number can't hold infinity or NaN, so these go in as text.
          if (std::isfinite(c.number)) e = worksheet_write_number(sheet_, row, col, c.number, nullptr);
          else e = writeText(row, col, QString::number(c.number));
          break;
        case Cell::Date:
          if (!c.date.isValid()) break;
          // A date for which excelSerial gives no value is kept as readable ISO text instead of
          // being lost. With a serial number, the format is what makes it show as a date.
          if (auto s = detail::excelSerial(c.date)) e = worksheet_write_number(sheet_, row, col, *s, dateFormat_);
          else e = writeText(row, col, detail::isoText(c.date));
          break;
        case Cell::DateTime:
          if (!c.dateTime.isValid()) break;
          if (auto s = detail::excelSerial(c.dateTime))
            e = worksheet_write_number(sheet_, row, col, *s, dateTimeFormat_);
          else e = writeText(row, col, detail::isoText(c.dateTime));
          break;
        case Cell::Bool:
          e = worksheet_write_boolean(sheet_, row, col, c.boolean ? 1 : 0, nullptr);
          break;
      }
      if (e != LXW_NO_ERROR) fail(e);
    }
  }

  lxw_error writeText(lxw_row_t row, lxw_col_t col, const QString& text) {
    const QByteArray utf8 = detail::cellText(text).toUtf8();
    return worksheet_write_string(sheet_, row, col, utf8.constData(), nullptr);
  }

  // Only builds the message and throws; finish uses it directly because the workbook is already
  // freed there. Elsewhere fail discards the output first, after which writeRow and finish refuse
  // further calls.
  [[noreturn]] void throwFor(lxw_error e) {
    throw WriteError(QStringLiteral("保存 Excel 2007 工作簿“%1”失败：%2")
                         .arg(out_.target(), QString::fromUtf8(lxw_strerror(e))));
  }
  [[noreturn]] void fail(lxw_error e) {
    abandon();
    throwFor(e);
  }

  detail::AtomicTarget out_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* dateFormat_ = nullptr;
  lxw_format* dateTimeFormat_ = nullptr;
  detail::ColumnWidths widths_;
  std::vector<std::vector<Cell>> pending_;
  bool held_ = true;
  int rows_ = 0;
  bool done_ = false;
};

#endif

}  // namespace

std::unique_ptr<SheetWriter> openCsv(const QString& target) { return std::make_unique<CsvWriter>(target); }

namespace {
// Includes the apostrophe itself, so a text that already starts with one gets a second and
// survives the round trip through csvUnguarded.
bool guardedStart(QChar c) {
  const char16_t u = c.unicode();
  return u == '=' || u == '+' || u == '-' || u == '@' || u == '\t' || u == '\r' || u == '\'';
}
}  // namespace

QString csvGuarded(const QString& text) {
  return !text.isEmpty() && guardedStart(text.at(0)) ? QLatin1Char('\'') + text : text;
}

// Needs two characters: an apostrophe and a guarded one after it. '=1 gives =1, while a lone
// apostrophe or 'tis is returned unchanged.
QString csvUnguarded(const QString& field) {
  return field.size() >= 2 && field.at(0) == QLatin1Char('\'') && guardedStart(field.at(1)) ? field.mid(1) : field;
}

bool xlsxAvailable() {
#ifdef QUELLMARK_HAVE_XLSXWRITER
  return true;
#else
  return false;
#endif
}

// Without the library this throws on each call, so callers can ask xlsxAvailable() before offering
// the format.
std::unique_ptr<SheetWriter> openXlsx(const QString& target) {
#ifdef QUELLMARK_HAVE_XLSXWRITER
  return std::make_unique<XlsxWriter>(target);
#else
  Q_UNUSED(target);
  throw WriteError(QStringLiteral("本程序未包含 Excel 2007 工作簿(*.xlsx)的输出功能,请改存为 Excel 97-2003 工作簿(*.xls)。"));
#endif
}

}  // namespace xls
