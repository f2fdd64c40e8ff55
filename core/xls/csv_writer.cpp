// CSV (UTF-8 with a byte-order mark, RFC 4180 quoting, CRLF line ends, text
// that would start a formula behind an apostrophe).

#include "output_file.h"

#include <QStringEncoder>

#include <charconv>
#include <cmath>

namespace xls {
namespace {

// Turns rows of cells into CSV bytes in a BufferedWriter. A text cell takes one of two ways:
// wrapped as a ="..." formula if its column is flagged in textColumns_, otherwise through
// csvGuarded(). Both end in writeQuotable(), so CSV quoting is applied last, around whatever the
// first step added. Numbers, dates and booleans skip both steps.
class CsvWriter final : public detail::FileSheetWriter {
 public:
  CsvWriter(const QString& target, std::vector<bool> textColumns)
      : FileSheetWriter(target), file_(out_.file(), out_.target()), textColumns_(std::move(textColumns)) {
    file_.write("\xEF\xBB\xBF", 3);
  }

 private:
  void checkRow(const std::vector<Cell>&) const override {}

  void putRow(const std::vector<Cell>& cells) override {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) file_.write(",", 1);
      // Columns beyond the end of textColumns_ count as not flagged, so an empty vector turns
      // wrapping off. A wrapped 007 becomes ="007", and its quotes then make writeQuotable() put
      // "=""007""" in the file.
      if (i < textColumns_.size() && textColumns_[i] && cells[i].kind == Cell::Text && rowsWritten_ > 0)
        writeQuotable(csvAsSpreadsheetText(cells[i].text));
      else
        writeCell(cells[i]);
    }
    ++rowsWritten_;
    file_.write("\r\n", 2);
  }

  void writeEnd() override { file_.flush(); }

  void writeCell(const Cell& c) {
    switch (c.kind) {
      // The comma is already out, so an empty cell or an invalid date leaves an empty field and
      // later columns keep their place.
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

  void writeQuotable(QStringView text) {
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && s[i] != ',' && s[i] != '"' && s[i] != '\r' && s[i] != '\n') ++i;
    if (i == n) return writeUtf8(text);
    // Quoted, each quote doubled: the text goes out in the slices between quotes.
    file_.write("\"", 1);
    qsizetype from = 0;
    for (i = 0; i < n; ++i) {
      if (s[i] != '"') continue;
      // The slice includes the quote it stops at, and the write after it adds the second one: a"b
      // goes out as a" then " then b.
      writeUtf8(text.mid(from, i + 1 - from));
      file_.write("\"", 1);
      from = i + 1;
    }
    writeUtf8(text.mid(from));
    file_.write("\"", 1);
  }

  void writeUtf8(QStringView text) {
    // Long texts go through in slices that fit the buffer.
    constexpr qsizetype kSlice = 64 * 1024;
    while (!text.isEmpty()) {
      qsizetype n = std::min(text.size(), kSlice);
      // A surrogate pair is not split between slices. n stays above zero, as this only applies to
      // a full slice of 65536 units.
      if (n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
      const QStringView part = text.left(n);
      char* p = file_.reserve(size_t(encoder_.requiredSpace(part.size())));
      char* end = encoder_.appendToBuffer(p, part);
      file_.advance(size_t(end - p));
      text = text.mid(n);
    }
  }

  // Whole numbers below 1e15 go through long long because the shortest form of a double may use an
  // exponent: 1000000 would come out as 1e+06. Other finite values get the shortest text that
  // reads back as the same double. A minus sign gets no apostrophe here, so -5 stays a number.
  void writeNumber(double v) {
    char* p = file_.reserve(32);
    std::to_chars_result r;
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
      r = std::to_chars(p, p + 32, static_cast<long long>(v));
    else if (std::isfinite(v))
      r = std::to_chars(p, p + 32, v);
    else
      return writeUtf8(QString::number(v));
    file_.advance(size_t(r.ptr - p));
  }

  // Fills from the right with leading zeros, so 7 in width 2 gives 07. Digits beyond the width are
  // dropped, hence the year check in writeDate().
  static char* digits(char* p, int v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
    return p + width;
  }

  void writeDate(const QDate& d) {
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

  detail::BufferedWriter file_;
  QStringEncoder encoder_{QStringConverter::Utf8};
  const std::vector<bool> textColumns_;
  qint64 rowsWritten_ = 0;  // the header row is never wrapped
};

}  // namespace

std::unique_ptr<SheetWriter> openCsv(const QString& target) {
  return std::make_unique<CsvWriter>(target, std::vector<bool>{});
}
std::unique_ptr<SheetWriter> openCsvForSpreadsheet(const QString& target, const std::vector<bool>& textColumns) {
  return std::make_unique<CsvWriter>(target, textColumns);
}

namespace {
// The apostrophe belongs to the set so that guarding can be undone: text starting with one gets a
// second, and csvUnguarded() removes just that one.
bool guardedStart(QChar c) {
  const char16_t u = c.unicode();
  return u == '=' || u == '+' || u == '-' || u == '@' || u == '\t' || u == '\r' || u == '\'';
}
}  // namespace

QString csvGuarded(const QString& text) {
  return !text.isEmpty() && guardedStart(text.at(0)) ? QLatin1Char('\'') + text : text;
}

// Undoes csvAsSpreadsheetText() and csvGuarded() on a field whose CSV quoting is already removed.
// The size check keeps the two characters =" from using one quote as both opening and closing.
QString csvUnguarded(const QString& field) {
  if (field.size() >= 3 && field.startsWith(QLatin1String("=\"")) && field.endsWith(QLatin1Char('"'))) {
    // ="text": a formula whose value is the text; "" inside is one quote.
    QString inner = field.mid(2, field.size() - 3);
    bool sound = true;
    // Each inner quote must be followed by its double. ="a"&"b" fails at the quote after a, so it
    // is a real formula and comes back unchanged.
    for (qsizetype i = 0; i < inner.size() && sound; ++i)
      if (inner.at(i) == QLatin1Char('"')) sound = i + 1 < inner.size() && inner.at(++i) == QLatin1Char('"');
    if (sound) return inner.replace(QLatin1String("\"\""), QLatin1String("\""));
  }
  // 'abc keeps its apostrophe, since csvGuarded() would not have added one before a.
  return field.size() >= 2 && field.at(0) == QLatin1Char('\'') && guardedStart(field.at(1)) ? field.mid(1) : field;
}

QString csvAsSpreadsheetText(const QString& text) {
  QString inner = text;
  return QStringLiteral("=\"") + inner.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

}  // namespace xls
