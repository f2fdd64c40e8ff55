// Excel 2007 workbook (.xlsx) with one worksheet, streamed: the sheet's XML is
// made row by row and deflated into the zip as it comes, so memory does not
// grow with the rows. Texts are inline strings (no shared-string table to
// keep); dates are serial numbers with a date style. The first rows are held
// back until their column widths are known (the widths come before the rows
// in the sheet), then the header row is frozen and the rows follow.
//
// Text is escaped for XML 1.0: & < > as entities, a carriage return as a
// character reference (a literal one would be read as a line feed), and the
// control characters XML cannot carry as _xHHHH_, as Excel writes them; a
// text that itself holds such a sequence gets its underscore written as
// _x005F_ so that a reader gives back the text as it was. Lone surrogates
// become U+FFFD.

#include "column_widths.h"
#include "output_file.h"
#include "zip_writer.h"

#include <charconv>
#include <cmath>
#include <string>

namespace xls {
namespace {

constexpr int kDeflateLevel = 1;
constexpr size_t kXmlChunk = 512 * 1024;                        // XML made before it goes to deflate
// Worst case: 32767 * 7 + 128 = 229497 bytes. The 128 cover the tags and the reference, at most 73
// bytes with XFD1048576 and xml:space.
constexpr size_t kMaxCellXml = size_t(kMaxCellText) * 7 + 128;  // _xHHHH_ for every code unit

// Style indexes in styles.xml's cellXfs.
constexpr int kStyleDate = 1;
// Both indexes follow the order of the xf entries in kStyles, and putNumber() writes them as
// literals, so the three change together. Index 0 is the plain style, which cells take by leaving
// s out.
constexpr int kStyleDateTime = 2;

// Each part that release() adds must be covered here, by its extension or by an Override, or a
// reader will not know what it is.
const char kContentTypes[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

const char kRootRels[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

const char kWorkbook[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>)"
    R"(</workbook>)";

// rId1 is the id by which kWorkbook's sheet element finds its worksheet; changing one without the
// other leaves the sheet unreachable.
const char kWorkbookRels[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// The first two fills are reserved by Excel, hence both stand here though cells use only fill 0.
// Custom number formats start at id 164, and each count attribute must agree with the entries
// after it.
const char kStyles[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>)"
    R"(<numFmt numFmtId="165" formatCode="yyyy-mm-dd hh:mm:ss"/></numFmts>)"
    R"(<fonts count="1"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(<dxfs count="0"/><tableStyles count="0"/>)"
    R"(</styleSheet>)";

const char kSheetStart[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
const char kFrozenHeader[] = R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0">)"
                             R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"
                             R"(<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>)";
const char kPlainView[] = R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)";
const char kSheetFormat[] = R"(<sheetFormatPr defaultRowHeight="15"/>)";
const char kSheetEnd[] =
    R"(</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

constexpr char kHex[] = "0123456789ABCDEF";

bool isHex(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f'); }

// "_x" + four hex digits + "_" at s[i] (which is '_').
bool escapeLike(const char16_t* s, qsizetype i, qsizetype n) {
  return i + 6 < n && s[i + 1] == u'x' && isHex(s[i + 2]) && isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5]) &&
         s[i + 6] == u'_';
}

char* putEscape(char* p, char16_t u) {
  *p++ = '_';
  *p++ = 'x';
  *p++ = kHex[(u >> 12) & 0xF];
  *p++ = kHex[(u >> 8) & 0xF];
  *p++ = kHex[(u >> 4) & 0xF];
  *p++ = kHex[u & 0xF];
  *p++ = '_';
  return p;
}

template <size_t N>
char* putLiteral(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

// UTF-16 text as UTF-8 escaped for an XML element's content; at most 7 bytes a code unit.
char* putXmlText(char* p, QStringView text) {
  // No bounds are checked here; the caller must have 7 free bytes for each code unit.
  const char16_t* s = text.utf16();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = s[i];
    if (u < 0x80) {
      if (u >= 0x20 && u != '&' && u != '<' && u != '>' && u != '_') {
        *p++ = char(u);
        continue;
      }
      switch (u) {
        case '&':
          p = putLiteral(p, "&amp;");
          break;
        case '<':
          p = putLiteral(p, "&lt;");
          break;
        case '>':
          p = putLiteral(p, "&gt;");
          break;
        case '\t':
        case '\n':
          *p++ = char(u);
          break;
        case '\r':
          p = putLiteral(p, "&#13;");
          break;
        case '_':
          // Only the underscore is escaped and the rest follows as it is: _x0041_ goes out as
          // _x005F_x0041_, while a_b stays a_b.
          if (escapeLike(s, i, n))
            p = putEscape(p, u);
          else
            *p++ = '_';
          break;
        default:
          p = putEscape(p, u);
          break;
      }
    } else if (u < 0x800) {
      *p++ = char(0xC0 | (u >> 6));
      *p++ = char(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A pair makes one character of four bytes and uses up both units, hence the extra ++i. D83D
      // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
        ++i;
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
      } else {
        p = putLiteral(p, "\xEF\xBF\xBD");
      }
    } else if (u >= 0xFFFE) {
      p = putEscape(p, u);
    } else {
      *p++ = char(0xE0 | (u >> 12));
      *p++ = char(0x80 | ((u >> 6) & 0x3F));
      *p++ = char(0x80 | (u & 0x3F));
    }
  }
  return p;
}

bool isXmlSpace(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The width as the file stores it: characters of the default font's digit plus
// the cell's padding, in 1/256 of a character (as Excel itself writes widths).
double storedWidth(double characters) { return std::floor((characters * 7 + 5) / 7 * 256) / 256; }

std::string columnName(int column) {
  std::string s;
  // There is no digit for zero, so c counts from 1 and is lowered by one at each step: column 27
  // starts as 28, gives B, then A, hence AB. Column 25 is Z and 26 is AA.
  for (int c = column + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
  return s;
}

// Streams the sheet in two phases. While held_ is true, putRow() only measures and stores rows;
// release() then writes the small parts, the sheet's head and the stored rows, and later rows go
// straight through put(). XML gathers in xml_, passes to zip_ and from there to file_ and the
// temporary file. release() runs once, from putRow() when the sample is full or from writeEnd()
// for a shorter sheet.
class XlsxWriter final : public detail::FileSheetWriter {
 public:
  explicit XlsxWriter(const QString& target)
      : FileSheetWriter(target), file_(out_.file(), out_.target()), zip_(file_, out_.target(), kDeflateLevel) {
    // put() starts a row with less than kXmlChunk used, so the rest leaves room for the row's
    // start and one cell of the greatest length. The size is fixed from here on, as put() keeps
    // raw pointers into the buffer.
    xml_.resize(kXmlChunk + kMaxCellXml + 4096);
  }

 private:
  void checkRow(const std::vector<Cell>& cells) const override {
    // rows_ is the index of the row to come, held rows included, so 1048575 is the last one let
    // through.
    if (rows_ >= kXlsxMaxRows) throw WriteError(tooManyRowsMessage(Format::Xlsx));
    if (cells.size() > size_t(kXlsxMaxColumns))
      throw WriteError(QStringLiteral("Excel 2007 工作簿每行最多容纳 %1 列。").arg(kXlsxMaxColumns));
  }

  void putRow(const std::vector<Cell>& cells) override {
    if (!held_) return put(rows_, cells);
    widths_.add(cells);
    pending_.push_back(cells);
    // writeRow() raises rows_ only after this call, so rows_ + 1 is the number of rows held, this
    // one among them.
    if (rows_ + 1 >= detail::kWidthSampleRows) release();
  }

  void writeEnd() override {
    if (held_) release();
    append(kSheetEnd, sizeof kSheetEnd - 1);
    flushXml();
    zip_.end();
    zip_.close();
  }

  // The small parts, the sheet's start with the widths and the frozen header, then the rows held back.
  void release() {
    held_ = false;
    zip_.add("[Content_Types].xml", kContentTypes);
    zip_.add("_rels/.rels", kRootRels);
    zip_.add("xl/workbook.xml", kWorkbook);
    zip_.add("xl/_rels/workbook.xml.rels", kWorkbookRels);
    zip_.add("xl/styles.xml", kStyles);
    // Begun last, as this entry stays open for the rows until writeEnd() and the other parts have
    // to be complete by then.
    zip_.begin("xl/worksheets/sheet1.xml");
    std::string head = kSheetStart;
    // Without rows there is no header to freeze. The order of views, format, cols and sheetData is
    // fixed by the schema.
    head += pending_.empty() ? kPlainView : kFrozenHeader;
    head += kSheetFormat;
    const std::vector<double> widths = widths_.widths();
    // The schema wants at least one col inside cols, so an empty element must not be written.
    if (!widths.empty()) {
      head += "<cols>";
      char number[32];
      for (size_t i = 0; i < widths.size(); ++i) {
        // to_chars() writes a point whatever the locale. A width of 10 characters becomes 75 / 7 *
        // 256 = 2742.86, floored to 2742, / 256 = 10.7109375.
        const auto r = std::to_chars(number, number + sizeof number, storedWidth(widths[i]));
        const std::string index = std::to_string(i + 1);
        head += "<col min=\"" + index + "\" max=\"" + index + "\" width=\"" + std::string(number, r.ptr) +
                "\" customWidth=\"1\"/>";
      }
      head += "</cols>";
    }
    head += "<sheetData>";
    append(head.data(), head.size());
    for (size_t r = 0; r < pending_.size(); ++r) put(int(r), pending_[r]);
    pending_.clear();
    pending_.shrink_to_fit();
  }

  void append(const char* data, size_t n) {
    if (used_ + n > xml_.size()) flushXml();
    // What is larger than the whole buffer goes directly to zip_; order is kept because the line
    // above has just emptied the buffer.
    if (n > xml_.size()) return zip_.write(data, n);
    std::memcpy(xml_.data() + used_, data, n);
    used_ += n;
  }

  void flushXml() {
    zip_.write(xml_.data(), used_);
    used_ = 0;
  }

  const std::string& column(size_t i) {
    while (columns_.size() <= i) columns_.push_back(columnName(int(columns_.size())));
    // The names are built once and reused for each row. The reference holds until a later call
    // grows columns_.
    return columns_[i];
  }

  void put(int row, const std::vector<Cell>& cells) {
    if (used_ >= kXmlChunk) flushXml();
    char* p = xml_.data() + used_;
    char number[16];
    const auto r = std::to_chars(number, number + sizeof number, row + 1);
    const size_t digits = size_t(r.ptr - number);
    p = putLiteral(p, "<row r=\"");
    std::memcpy(p, number, digits);
    p += digits;
    p = putLiteral(p, "\">");
    // Skipping a cell is allowed because each one written names its own position, such as C5. A
    // row without cells still gets its row element.
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell& c = cells[i];
      switch (c.kind) {
        case Cell::Empty:
          continue;
        case Cell::Text:
          if (c.text.isEmpty()) continue;
          break;
        case Cell::Date:
        case Cell::DateTime:
          if (c.kind == Cell::Date ? !c.date.isValid() : !c.dateTime.isValid()) continue;
          break;
        default:
          break;
      }
      // Room for the longest cell, then the row's end.
      if (size_t(p - xml_.data()) + kMaxCellXml > xml_.size() - 64) {
        // used_ lags behind p within a row, so it has to catch up before flushXml() reads it.
        // Cells end at least 64 bytes before the buffer's end, which is where the row's end tag
        // fits.
        used_ = size_t(p - xml_.data());
        flushXml();
        p = xml_.data();
      }
      p = putLiteral(p, "<c r=\"");
      const std::string& name = column(i);
      std::memcpy(p, name.data(), name.size());
      p += name.size();
      std::memcpy(p, number, digits);
      p += digits;
      *p++ = '"';
      p = putValue(p, c);
    }
    p = putLiteral(p, "</row>");
    used_ = size_t(p - xml_.data());
  }

  // The rest of a cell after its reference: type or style, the value, the end tag.
  static char* putValue(char* p, const Cell& c) {
    // Begins right after the reference's closing quote inside the open c tag, so each literal
    // starts with a space or the tag's end.
    switch (c.kind) {
      case Cell::Text:
        return putInline(p, detail::cellText(c.text));
      case Cell::Number:
        if (!std::isfinite(c.number)) return putInline(p, QString::number(c.number));
        return putNumber(p, c.number, 0);
      case Cell::Date:
        if (auto s = detail::excelSerial(c.date)) return putNumber(p, *s, kStyleDate);
        return putInline(p, detail::isoText(c.date));
      case Cell::DateTime:
        if (auto s = detail::excelSerial(c.dateTime)) return putNumber(p, *s, kStyleDateTime);
        return putInline(p, detail::isoText(c.dateTime));
      case Cell::Bool:
        return c.boolean ? putLiteral(p, " t=\"b\"><v>1</v></c>") : putLiteral(p, " t=\"b\"><v>0</v></c>");
      case Cell::Empty:
        break;
    }
    return p;
  }

  static char* putInline(char* p, QStringView text) {
    // Without xml:space a reader may drop spaces at either end; the test looks at the text before
    // escaping.
    const bool preserve = !text.isEmpty() && (isXmlSpace(text.front()) || isXmlSpace(text.back()));
    p = preserve ? putLiteral(p, " t=\"inlineStr\"><is><t xml:space=\"preserve\">")
                 : putLiteral(p, " t=\"inlineStr\"><is><t>");
    p = putXmlText(p, text);
    return putLiteral(p, "</t></is></c>");
  }

  static char* putNumber(char* p, double v, int style) {
    if (style == kStyleDate)
      p = putLiteral(p, " s=\"1\"><v>");
    else if (style == kStyleDateTime)
      p = putLiteral(p, " s=\"2\"><v>");
    else
      p = putLiteral(p, "><v>");
    std::to_chars_result r;
    // Whole numbers go through long long because to_chars() picks the shortest form and would give
    // 100000 as 1e+05. The bound keeps the cast in range. 32 bytes hold either form.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
      r = std::to_chars(p, p + 32, static_cast<long long>(v));
    else
      r = std::to_chars(p, p + 32, v);
    return putLiteral(r.ptr, "</v></c>");
  }

  // Declaration order matters: zip_ is built on file_, and file_ on out_ in the base class, so
  // each is made after what it uses and destroyed before it.
  detail::BufferedWriter file_;
  detail::ZipWriter zip_;
  std::vector<char> xml_;
  size_t used_ = 0;
  std::vector<std::string> columns_;
  detail::ColumnWidths widths_;
  std::vector<std::vector<Cell>> pending_;
  bool held_ = true;
};

}  // namespace

bool xlsxAvailable() { return true; }

std::unique_ptr<SheetWriter> openXlsx(const QString& target) { return std::make_unique<XlsxWriter>(target); }

}  // namespace xls
