// Excel 97-2003 workbook (BIFF8) with one worksheet.
//
// Cell records go to a spool file as rows arrive; only the shared-string table
// stays in memory. finish() assembles the Workbook stream
//   globals (fonts, formats, XFs, styles, sheet entry, SST, EXTSST)
//   worksheet (BOF, WSBOOL, COLINFO, DIMENSIONS, spooled cells, WINDOW2, PANE, EOF)
// Column widths come from the header and the first rows; the header row is
// frozen so that it stays in view.
// and writes it, in one pass, into the compound file.

#include "column_widths.h"
#include "compound_file.h"
#include "output_file.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>

namespace xls {
namespace {

using detail::put16;
using detail::put32;
using detail::putDouble;

constexpr size_t kMaxRecordData = 8224;

enum RecordType : quint16 {
  kBof = 0x0809,
  kEof = 0x000A,
  kContinue = 0x003C,
  kCodepage = 0x0042,
  kWindow1 = 0x003D,
  kDate1904 = 0x0022,
  kFont = 0x0031,
  kFormat = 0x041E,
  kXf = 0x00E0,
  kStyle = 0x0293,
  kBoundSheet = 0x0085,
  kSst = 0x00FC,
  kExtSst = 0x00FF,
  kWsBool = 0x0081,
  kDimensions = 0x0200,
  kWindow2 = 0x023E,
  kPane = 0x0041,
  kColInfo = 0x007D,
  kNumber = 0x0203,
  kRk = 0x027E,
  kBoolErr = 0x0205,
  kLabelSst = 0x00FD,
};

// Cell XF indexes; 0-14 and 16-20 are style XFs, 15 is the default cell format.
constexpr quint16 kXfGeneral = 15;
constexpr quint16 kXfDate = 21;
constexpr quint16 kXfDateTime = 22;
constexpr quint16 kFmtDate = 164;
constexpr quint16 kFmtDateTime = 165;

// Little-endian byte string for the globals and the sheet's fixed records.
class Bytes {
 public:
  Bytes& u8(quint8 v) {
    s_.push_back(char(v));
    return *this;
  }
  Bytes& u16(quint16 v) {
    char b[2];
    put16(b, v);
    s_.append(b, 2);
    return *this;
  }
  Bytes& u32(quint32 v) {
    char b[4];
    put32(b, v);
    s_.append(b, 4);
    return *this;
  }
  Bytes& raw(const std::string& b) {
    s_ += b;
    return *this;
  }
  // ShortXLUnicodeString / XLUnicodeString: count, flags, characters.
  Bytes& unicode(const QString& text, bool shortCount) {
    bool compressed = true;
    for (QChar c : text) compressed = compressed && c.unicode() < 0x100;
    if (shortCount)
      u8(quint8(text.size()));
    else
      u16(quint16(text.size()));
    u8(compressed ? 0x00 : 0x01);
    for (QChar c : text) compressed ? u8(quint8(c.unicode())) : u16(c.unicode());
    return *this;
  }
  // Appends a whole record (data at most kMaxRecordData bytes).
  Bytes& record(quint16 type, const Bytes& data) {
    u16(type).u16(quint16(data.size()));
    s_ += data.s_;
    return *this;
  }
  size_t size() const { return s_.size(); }
  const std::string& str() const { return s_; }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

Bytes bof(quint16 substreamType) {
  Bytes d;
  d.u16(0x0600).u16(substreamType).u16(0x0DBB).u16(0x07CC);
  d.u32(0x00000009);  // built on Windows, by Windows
  d.u32(0x00000006);  // lowest BIFF version that can read it: 8
  return Bytes().record(kBof, d);
}

Bytes xf(quint16 font, quint16 format, bool style, quint8 usedFlags) {
  Bytes d;
  d.u16(font).u16(format);
  d.u16(style ? 0xFFF5 : 0x0001);  // locked; style XFs have no parent, cell XFs inherit from XF 0
  d.u8(0x20);                      // bottom-aligned, no wrapping
  d.u8(0).u8(0).u8(usedFlags);
  d.u32(0).u32(0).u16(0x20C0);  // no borders, no fill, automatic colours
  return Bytes().record(kXf, d);
}

// The shared-string table: every distinct text once, kept encoded as the SST
// holds it (count, flags, characters), in order of first use.
class SharedStrings {
 public:
  struct Bucket {
    quint32 streamOffset;
    quint16 recordOffset;
  };

  quint32 indexOf(QStringView text) {
    ++total_;
    const quint32 h = hashOf(text);
    if (2 * (offsets_.size() + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const quint32 slot = slots_[i];
      if (slot == 0) {
        if (hasLoneSurrogate(text)) {
          --total_;
          return indexOf(withoutLoneSurrogates(text));
        }
        const quint32 id = quint32(offsets_.size());
        slots_[i] = id + 1;
        hashes_.push_back(h);
        offsets_.push_back(data_.size());
        append(text);
        return id;
      }
      if (hashes_[slot - 1] == h && equals(slot - 1, text)) return slot - 1;
    }
  }
  quint32 unique() const { return quint32(offsets_.size()); }
  quint32 total() const { return total_; }
  quint16 stringsPerBucket() const { return quint16(std::max<quint32>(unique() / 128 + 1, 8)); }

  // Writes SST and its CONTINUE records to sink(const char*, size_t), the SST
  // record starting at `streamOffset`; returns the bytes written. A string's
  // count, flags and first character stay in one record; characters running
  // over into a CONTINUE get a fresh flags byte there; a surrogate pair is
  // never cut.
  template <class Sink>
  quint64 writeTo(quint64 streamOffset, Sink&& sink, std::vector<Bucket>* buckets) const {
    char rec[4 + kMaxRecordData];
    size_t len = 0;  // data bytes in the current record
    quint16 type = kSst;
    quint64 emitted = 0;
    auto flush = [&] {
      put16(rec, type);
      put16(rec + 2, quint16(len));
      sink(rec, 4 + len);
      emitted += 4 + len;
      type = kContinue;
      len = 0;
    };
    char* data = rec + 4;
    put32(data, total_);
    put32(data + 4, unique());
    len = 8;

    const quint16 perBucket = stringsPerBucket();
    const char* p = data_.data();
    const char* const end = p + data_.size();
    for (quint32 i = 0; p < end; ++i) {
      const quint16 cch = quint16(quint8(p[0]) | (quint8(p[1]) << 8));
      const quint8 flags = quint8(p[2]);
      const size_t unit = (flags & 1) ? 2 : 1;
      const char* chars = p + 3;
      auto highSurrogateAt = [&](size_t k) {
        return unit == 2 && QChar::isHighSurrogate(quint16(quint8(chars[2 * k]) | (quint8(chars[2 * k + 1]) << 8)));
      };
      size_t first = cch == 0 ? 0 : (highSurrogateAt(0) && cch > 1 ? 2 * unit : unit);
      if (kMaxRecordData - len < 3 + first) flush();
      if (buckets && i % perBucket == 0)
        buckets->push_back({quint32(streamOffset + emitted + 4 + len), quint16(4 + len)});
      std::memcpy(data + len, p, 3);
      len += 3;
      size_t left = cch;
      while (left > 0) {
        size_t fit = std::min(left, (kMaxRecordData - len) / unit);
        if (fit < left && fit > 0 && highSurrogateAt(cch - left + fit - 1)) --fit;
        std::memcpy(data + len, chars + (cch - left) * unit, fit * unit);
        len += fit * unit;
        left -= fit;
        if (left > 0) {
          flush();
          data[0] = char(flags & 1);
          len = 1;
        }
      }
      p = chars + size_t(cch) * unit;
    }
    flush();
    return emitted;
  }

 private:
  // A quick hash of the UTF-16 text, 8 bytes at a time.
  static quint32 hashOf(QStringView text) {
    const char* p = reinterpret_cast<const char*>(text.utf16());
    size_t n = size_t(text.size()) * 2;
    quint64 h = 0x9E3779B97F4A7C15ULL ^ n;
    auto mix = [&h](quint64 v) {
      h ^= v;
      h *= 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    };
    for (; n >= 8; n -= 8, p += 8) {
      quint64 v;
      std::memcpy(&v, p, 8);
      mix(v);
    }
    if (n) {
      quint64 v = 0;
      std::memcpy(&v, p, n);
      mix(v);
    }
    h ^= h >> 29;
    return quint32(h ^ (h >> 32));
  }

  // Whether string `id`, as stored encoded, is `text`.
  bool equals(quint32 id, QStringView text) const {
    const char* p = data_.data() + offsets_[id];
    const qsizetype cch = quint8(p[0]) | (quint8(p[1]) << 8);
    if (cch != text.size()) return false;
    const char16_t* u = text.utf16();
    if (p[2] & 1) {
      for (qsizetype i = 0; i < cch; ++i)
        if (quint16(quint8(p[3 + 2 * i]) | (quint8(p[4 + 2 * i]) << 8)) != u[i]) return false;
      return true;
    }
    for (qsizetype i = 0; i < cch; ++i)
      if (quint8(p[3 + i]) != u[i]) return false;
    return true;
  }

  void grow() {
    std::vector<quint32> table(std::max<size_t>(1024, slots_.size() * 2), 0);
    const size_t mask = table.size() - 1;
    for (quint32 id = 0; id < hashes_.size(); ++id) {
      size_t i = hashes_[id] & mask;
      while (table[i]) i = (i + 1) & mask;
      table[i] = id + 1;
    }
    slots_.swap(table);
  }

  // Readers decode each record's part of a string on its own, so a lone
  // surrogate (broken input) would spoil the whole string: it becomes U+FFFD.
  static bool hasLoneSurrogate(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
      const QChar c = text[i];
      if (!c.isSurrogate()) continue;
      if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
        ++i;
      else
        return true;
    }
    return false;
  }
  static QString withoutLoneSurrogates(QStringView text) {
    QString s = text.toString();
    for (qsizetype i = 0; i < s.size(); ++i) {
      if (!s[i].isSurrogate()) continue;
      if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        ++i;
      else
        s[i] = QChar(0xFFFD);
    }
    return s;
  }

  void append(QStringView text) {
    const qsizetype n = text.size();
    const char16_t* u = text.utf16();
    bool compressed = true;
    for (qsizetype i = 0; i < n && compressed; ++i) compressed = u[i] < 0x100;
    const size_t at = data_.size();
    data_.resize(at + 3 + size_t(n) * (compressed ? 1 : 2));
    char* p = data_.data() + at;
    p = put16(p, quint16(n));
    *p++ = compressed ? 0 : 1;
    if (compressed) {
      for (qsizetype i = 0; i < n; ++i) *p++ = char(u[i]);
    } else if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
      std::memcpy(p, u, size_t(n) * 2);
    } else {
      for (qsizetype i = 0; i < n; ++i) p = put16(p, u[i]);
    }
  }

  // Open addressing: slot = string id + 1, 0 for a free slot.
  std::vector<quint32> slots_;
  std::vector<quint32> hashes_;
  std::vector<size_t> offsets_;  // of each string in data_
  std::vector<char> data_;
  quint32 total_ = 0;
};

class XlsWriter final : public detail::FileSheetWriter {
 public:
  explicit XlsWriter(const QString& target)
      : FileSheetWriter(target), spoolFile_(out_.target() + QStringLiteral(".tmp-XXXXXX")) {
    if (!spoolFile_.open())
      throw WriteError(QStringLiteral("无法在文件夹“%1”中创建临时文件：%2")
                           .arg(QFileInfo(out_.target()).absolutePath(), spoolFile_.errorString()));
    detail::lockTemporary(spoolFile_.handle());
    spool_ = std::make_unique<detail::BufferedWriter>(spoolFile_, spoolFile_.fileName());
  }

 private:
  void checkRow(const std::vector<Cell>& cells) const override {
    if (rows_ >= kXlsMaxRows) throw WriteError(tooManyRowsMessage(Format::Xls));
    if (cells.size() > size_t(kXlsMaxColumns))
      throw WriteError(QStringLiteral("Excel 97-2003 工作簿每行最多容纳 %1 列,请改存为 Excel 2007 工作簿(*.xlsx)。")
                           .arg(kXlsMaxColumns));
  }

  void putRow(const std::vector<Cell>& cells) override {
    const quint16 row = quint16(rows_);
    if (rows_ < detail::kWidthSampleRows) widths_.add(cells);
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell& c = cells[i];
      const quint16 col = quint16(i);
      switch (c.kind) {
        case Cell::Empty:
          continue;
        case Cell::Text:
          if (c.text.isEmpty()) continue;
          writeText(row, col, c.text);
          break;
        case Cell::Number:
          if (std::isfinite(c.number))
            writeNumber(row, col, kXfGeneral, c.number);
          else
            writeText(row, col, QString::number(c.number));
          break;
        case Cell::Date:
          if (!c.date.isValid()) continue;
          if (auto s = detail::excelSerial(c.date))
            writeDouble(row, col, kXfDate, *s);
          else
            writeText(row, col, detail::isoText(c.date));
          break;
        case Cell::DateTime:
          if (!c.dateTime.isValid()) continue;
          if (auto s = detail::excelSerial(c.dateTime))
            writeDouble(row, col, kXfDateTime, *s);
          else
            writeText(row, col, detail::isoText(c.dateTime));
          break;
        case Cell::Bool: {
          char* p = cellHeader(kBoolErr, 8, row, col, kXfGeneral);
          p[0] = c.boolean ? 1 : 0;
          p[1] = 0;
          spool_->advance(12);
          break;
        }
      }
      columns_ = std::max<quint16>(columns_, quint16(col + 1));
    }
  }

  void writeEnd() override { assemble(); }

  void dropScratch() noexcept override {
    spool_.reset();
    spoolFile_.remove();
  }

  char* cellHeader(quint16 type, quint16 size, quint16 row, quint16 col, quint16 xfIndex) {
    char* p = spool_->reserve(4 + size);
    p = put16(p, type);
    p = put16(p, size);
    p = put16(p, row);
    p = put16(p, col);
    return put16(p, xfIndex);
  }

  void writeText(quint16 row, quint16 col, const QString& text) {
    const quint32 id = sst_.indexOf(detail::cellText(text));
    put32(cellHeader(kLabelSst, 10, row, col, kXfGeneral), id);
    spool_->advance(14);
  }

  void writeNumber(quint16 row, quint16 col, quint16 xfIndex, double v) {
    // Whole numbers that fit in 30 bits go in the short RK form.
    if (v >= -536870912.0 && v <= 536870911.0 && v == std::floor(v) && !(v == 0 && std::signbit(v))) {
      const qint32 k = qint32(v);
      put32(cellHeader(kRk, 10, row, col, xfIndex), (quint32(k) << 2) | 2);
      spool_->advance(14);
    } else {
      writeDouble(row, col, xfIndex, v);
    }
  }

  void writeDouble(quint16 row, quint16 col, quint16 xfIndex, double v) {
    putDouble(cellHeader(kNumber, 14, row, col, xfIndex), v);
    spool_->advance(18);
  }

  Bytes globalsBeforeSst(size_t* sheetOffsetAt) const {
    Bytes g = bof(0x0005);
    g.record(kCodepage, Bytes().u16(1200));
    g.record(kWindow1, Bytes().u16(360).u16(270).u16(14940).u16(9150).u16(0x0038).u16(0).u16(0).u16(1).u16(600));
    g.record(kDate1904, Bytes().u16(0));
    // Five identical fonts: index 4 is skipped by readers, so every XF uses font 0.
    Bytes font;
    font.u16(240).u16(0).u16(0x7FFF).u16(400).u16(0).u8(0).u8(0).u8(134).u8(0).unicode(QStringLiteral("宋体"), true);
    for (int i = 0; i < 5; ++i) g.record(kFont, font);
    g.record(kFormat, Bytes().u16(kFmtDate).unicode(QStringLiteral("yyyy-mm-dd"), false));
    g.record(kFormat, Bytes().u16(kFmtDateTime).unicode(QStringLiteral("yyyy-mm-dd hh:mm:ss"), false));
    // XF 0 Normal style, 1-14 outline styles, 15 default cell format,
    // 16-20 the Comma, Comma [0], Currency, Currency [0] and Percent styles.
    g.raw(xf(0, 0, true, 0x00).str());
    for (int i = 1; i <= 14; ++i) g.raw(xf(0, 0, true, 0xF4).str());
    g.raw(xf(0, 0, false, 0x00).str());
    const quint16 styleFormats[5] = {43, 41, 44, 42, 9};
    for (quint16 f : styleFormats) g.raw(xf(0, f, true, 0xF8).str());
    g.raw(xf(0, kFmtDate, false, 0x04).str());
    g.raw(xf(0, kFmtDateTime, false, 0x04).str());
    // Built-in styles: XF index | 0x8000, built-in id, level.
    const quint16 styles[6][2] = {{16, 3}, {17, 6}, {18, 4}, {19, 7}, {0, 0}, {20, 5}};
    for (auto& s : styles) g.record(kStyle, Bytes().u16(quint16(0x8000 | s[0])).u8(quint8(s[1])).u8(0xFF));
    *sheetOffsetAt = g.size() + 4;
    g.record(kBoundSheet, Bytes().u32(0).u8(0).u8(0).unicode(QStringLiteral("Sheet1"), true));
    return g;
  }

  void assemble() {
    spool_->flush();
    const quint64 spoolSize = spool_->position();

    size_t sheetOffsetAt = 0;
    Bytes pre = globalsBeforeSst(&sheetOffsetAt);
    std::vector<SharedStrings::Bucket> buckets;
    const quint64 sstSize = sst_.writeTo(
        pre.size(), [](const char*, size_t) {}, &buckets);
    Bytes extSst;
    extSst.u16(sst_.stringsPerBucket());
    for (const auto& b : buckets) extSst.u32(b.streamOffset).u16(b.recordOffset).u16(0);
    Bytes post = Bytes().record(kExtSst, extSst).record(kEof, Bytes());
    const quint64 globalsSize = pre.size() + sstSize + post.size();
    put32(pre.str().data() + sheetOffsetAt, quint32(globalsSize));

    Bytes head = bof(0x0010);
    head.record(kWsBool, Bytes().u16(0x04C1));
    // COLINFO: first and last column, width in 1/256 of a character, XF, options.
    const std::vector<double> widths = widths_.widths();
    for (size_t i = 0; i < widths.size() && i < size_t(kXlsMaxColumns); ++i)
      head.record(kColInfo, Bytes()
                                .u16(quint16(i))
                                .u16(quint16(i))
                                .u16(quint16(std::lround(widths[i] * 256)))
                                .u16(kXfGeneral)
                                .u16(0)
                                .u16(0));
    head.record(kDimensions, Bytes().u32(0).u32(quint32(rows_)).u16(0).u16(rows_ ? columns_ : 0).u16(0));
    Bytes tail;
    // Frozen panes (0x0008, without a split bar: 0x0100) below the header row.
    const bool freeze = rows_ > 0;
    tail.record(kWindow2, Bytes().u16(freeze ? 0x07BE : 0x06B6).u16(0).u16(0).u16(0x40).u16(0).u16(0).u16(0).u32(0));
    // PANE: no vertical split, one row above the split, first row and column
    // shown below and right of it, the active pane the lower one (2).
    if (freeze) tail.record(kPane, Bytes().u16(0).u16(1).u16(1).u16(0).u8(2).u8(0));
    tail.record(kEof, Bytes());

    const quint64 streamSize = globalsSize + head.size() + spoolSize + tail.size();
    if (streamSize > detail::CompoundFileWriter::kMaxStreamSize)
      throw WriteError(QStringLiteral("工作簿超过 2 GB，无法保存为 Excel 97-2003 工作簿。"));

    detail::BufferedWriter file(out_.file(), out_.target());
    detail::CompoundFileWriter cfb(file, QStringLiteral("Workbook"), streamSize);
    cfb.write(pre.str().data(), pre.size());
    sst_.writeTo(
        pre.size(), [&](const char* d, size_t n) { cfb.write(d, n); }, nullptr);
    cfb.write(post.str().data(), post.size());
    cfb.write(head.str().data(), head.size());
    copySpool(cfb, spoolSize);
    cfb.write(tail.str().data(), tail.size());
    cfb.finish();
  }

  void copySpool(detail::CompoundFileWriter& cfb, quint64 size) {
    if (!spoolFile_.seek(0)) detail::throwWriteFailed(spoolFile_.fileName(), spoolFile_.errorString());
    std::vector<char> buffer(size_t(1) << 20);
    quint64 left = size;
    while (left > 0) {
      const qint64 n = spoolFile_.read(buffer.data(), qint64(std::min<quint64>(left, buffer.size())));
      if (n <= 0) detail::throwWriteFailed(spoolFile_.fileName(), spoolFile_.errorString());
      cfb.write(buffer.data(), size_t(n));
      left -= quint64(n);
    }
  }

  QTemporaryFile spoolFile_;
  std::unique_ptr<detail::BufferedWriter> spool_;
  SharedStrings sst_;
  detail::ColumnWidths widths_;
  quint16 columns_ = 0;
};

}  // namespace

std::unique_ptr<SheetWriter> openXls(const QString& target) { return std::make_unique<XlsWriter>(target); }

}  // namespace xls
