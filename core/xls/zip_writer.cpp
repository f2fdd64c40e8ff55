/*
 * Lays a zip container around deflated parts: each part gets a local header and its data, and an
 * Entry that close() later turns into a central directory record. add() knows its sizes before it
 * writes its header, while begin() writes placeholders that end() overwrites at remembered
 * positions. Both ways share one deflate stream, reset after each part, so begin(), write() and
 * end() must run in that order with no add() in between, and close() comes last.
 */
#include "zip_writer.h"

#include <QDateTime>

namespace xls::detail {

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfCentral = 0x06054b50;
constexpr quint32 kZip64EndOfCentral = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint16 kZip64Extra = 0x0001;
constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr size_t kOutChunk = 256 * 1024;

// Low half first, since zip fields are little-endian.
char* put64(char* p, quint64 v) {
  p = put32(p, quint32(v));
  return put32(p, quint32(v >> 32));
}

}  // namespace

ZipWriter::ZipWriter(BufferedWriter& out, QString displayName, int level)
    : out_(out), displayName_(std::move(displayName)) {
  // Negative window bits give a raw deflate stream, without the zlib header and checksum that a
  // zip part must not contain.
  if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) failed("deflateInit2");
  zOpen_ = true;
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  // Years since 1980 from bit 9, month from bit 5, day below: 2024-03-15 gives 44 * 512 + 3 * 32 +
  // 15 = 22639. A clock set before 1980 is held at 1980, as the field has no negative years.
  dosDate_ = quint16(((std::max(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
  // Five bits are left for the seconds, so they count in steps of two.
  dosTime_ = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

ZipWriter::~ZipWriter() {
  if (zOpen_) deflateEnd(&z_);
}

void ZipWriter::failed(const char* what) {
  throwWriteFailed(displayName_, QStringLiteral("zlib %1").arg(QLatin1String(what)));
}

// Version 4.5 (ZIP64) for a streamed part, whose local header holds its sizes
// in a ZIP64 extra field that end() fills in; 2.0 for the others.
void ZipWriter::localHeader(Entry& e) {
  e.offset = out_.position();
  char* p = out_.reserve(30 + e.name.size() + 20);
  char* q = put32(p, kLocalHeader);
  q = put16(q, e.zip64 ? 45 : 20);
  q = put16(q, 0);  // flags
  q = put16(q, 8);  // deflate
  q = put16(q, dosTime_);
  q = put16(q, dosDate_);
  // Fourteen bytes into the header; CRC, compressed size and size lie here in a row, so end() can
  // replace them with one 12-byte write.
  crcAt_ = e.offset + quint64(q - p);
  q = put32(q, e.crc);
  // All ones in a size field send the reader to the ZIP64 extra field.
  q = put32(q, e.zip64 ? kMax32 : quint32(e.compressed));
  q = put32(q, e.zip64 ? kMax32 : quint32(e.size));
  q = put16(q, quint16(e.name.size()));
  q = put16(q, e.zip64 ? 20 : 0);
  std::memcpy(q, e.name.data(), e.name.size());
  q += e.name.size();
  if (e.zip64) {
    q = put16(q, kZip64Extra);
    // Length of what follows: two 8-byte sizes, zero until end() knows them.
    q = put16(q, 16);
    zip64ExtraAt_ = e.offset + quint64(q - p);
    q = put64(q, 0);
    q = put64(q, 0);
  }
  out_.advance(size_t(q - p));
}

void ZipWriter::deflateInput(const char* data, size_t n, int flush) {
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  // zlib counts in 32 bits: very long input goes in slices.
  for (;;) {
    const size_t slice = std::min<size_t>(n, 1u << 30);
    z_.avail_in = uInt(slice);
    n -= slice;
    // n is already what remains after this slice, so the caller's flush goes with the last slice
    // alone; finishing earlier would end the stream. next_in is not set again, because deflate()
    // moves it along.
    const int f = n ? Z_NO_FLUSH : flush;
    int rc;
    // A full output chunk may mean that more is pending, so deflate() is called again. If nothing
    // was pending it returns Z_BUF_ERROR with the chunk untouched, which ends the loop and is no
    // failure. Finishing goes on until Z_STREAM_END.
    do {
      char* p = out_.reserve(kOutChunk);
      z_.next_out = reinterpret_cast<Bytef*>(p);
      z_.avail_out = uInt(kOutChunk);
      rc = deflate(&z_, f);
      if (rc == Z_STREAM_ERROR) failed("deflate");
      out_.advance(kOutChunk - z_.avail_out);
    } while (z_.avail_out == 0 || (f == Z_FINISH && rc != Z_STREAM_END));
    if (!n) return;
  }
}

void ZipWriter::add(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.size = data.size();
  e.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // The deflated size goes in the header before the data: deflate into memory first.
  std::string packed(deflateBound(&z_, uLong(data.size())) + 16, '\0');
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z_.avail_in = uInt(data.size());
  z_.next_out = reinterpret_cast<Bytef*>(packed.data());
  z_.avail_out = uInt(packed.size());
  // deflateBound() leaves room for the whole result, so a single finishing call has to reach the
  // end of the stream.
  if (deflate(&z_, Z_FINISH) != Z_STREAM_END) failed("deflate");
  e.compressed = packed.size() - z_.avail_out;
  deflateReset(&z_);
  localHeader(e);
  out_.write(packed.data(), size_t(e.compressed));
  entries_.push_back(std::move(e));
}

void ZipWriter::begin(const std::string& name) {
  Entry e;
  e.name = name;
  e.zip64 = true;
  localHeader(e);
  entries_.push_back(std::move(e));
}

void ZipWriter::write(const char* data, size_t n) {
  Entry& e = entries_.back();
  // The CRC runs over the data before compression and carries on from the previous piece.
  e.crc = quint32(crc32_z(e.crc, reinterpret_cast<const Bytef*>(data), n));
  e.size += n;
  deflateInput(data, n, Z_NO_FLUSH);
}

void ZipWriter::end() {
  Entry& e = entries_.back();
  // First byte of the part's data: 30 fixed header bytes, the name and the 20-byte extra field. It
  // must match what localHeader() wrote, or the compressed size comes out wrong.
  const quint64 start = e.offset + 30 + e.name.size() + 20;
  // Pushes out what deflate still holds, so the position read below covers the whole part.
  deflateInput(nullptr, 0, Z_FINISH);
  deflateReset(&z_);
  e.compressed = out_.position() - start;
  // The sizes go into the ZIP64 extra field; a part that stayed below 4 GB
  // has them in the header itself as well, and an ordinary directory entry,
  // as readers that know no ZIP64 expect.
  e.zip64 = e.size >= kMax32 || e.compressed >= kMax32;
  char header[12];
  put32(put32(put32(header, e.crc), e.zip64 ? kMax32 : quint32(e.compressed)), e.zip64 ? kMax32 : quint32(e.size));
  out_.overwrite(crcAt_, header, 12);
  char sizes[16];
  // The ZIP64 field has the uncompressed size first, the reverse of the header's order.
  put64(put64(sizes, e.size), e.compressed);
  out_.overwrite(zip64ExtraAt_, sizes, 16);
}

void ZipWriter::close() {
  const quint64 directory = out_.position();
  for (const Entry& e : entries_) {
    const bool bigOffset = e.offset >= kMax32;
    // 4 bytes of tag and length, 16 of sizes and 8 more for a large offset: 0, 20 or 28.
    const quint16 extra = quint16(e.zip64 ? 4 + 16 + (bigOffset ? 8 : 0) : 0);
    // Without a ZIP64 field there is no room for a 64-bit offset, so small parts have to be added
    // before the output passes 4 GB.
    if (bigOffset && !e.zip64) throw std::logic_error("zip: only a streamed part may start past 4 GB");
    char* p = out_.reserve(46 + e.name.size() + extra);
    char* q = put32(p, kCentralHeader);
    q = put16(q, e.zip64 ? 45 : 20);  // made by (MS-DOS)
    q = put16(q, e.zip64 ? 45 : 20);  // needed
    q = put16(q, 0);
    q = put16(q, 8);
    q = put16(q, dosTime_);
    q = put16(q, dosDate_);
    q = put32(q, e.crc);
    q = put32(q, e.zip64 ? kMax32 : quint32(e.compressed));
    q = put32(q, e.zip64 ? kMax32 : quint32(e.size));
    q = put16(q, quint16(e.name.size()));
    q = put16(q, extra);
    q = put16(q, 0);  // comment
    q = put16(q, 0);  // disk
    q = put16(q, 0);  // internal attributes
    q = put32(q, 0);  // external attributes
    q = put32(q, bigOffset ? kMax32 : quint32(e.offset));
    std::memcpy(q, e.name.data(), e.name.size());
    q += e.name.size();
    if (e.zip64) {
      q = put16(q, kZip64Extra);
      q = put16(q, quint16(extra - 4));
      q = put64(q, e.size);
      q = put64(q, e.compressed);
      if (bigOffset) q = put64(q, e.offset);
    }
    out_.advance(size_t(q - p));
  }
  const quint64 directorySize = out_.position() - directory;
  // The limit values themselves mean "look in the ZIP64 record", so reaching one already calls for
  // it.
  const bool zip64 = directory >= kMax32 || directorySize >= kMax32 || entries_.size() >= 0xFFFF;
  char* p = out_.reserve(56 + 20 + 22);
  char* q = p;
  if (zip64) {
    const quint64 record = out_.position();
    q = put32(q, kZip64EndOfCentral);
    // The record's length without its signature and this field: 56 - 12.
    q = put64(q, 44);
    q = put16(q, 45);
    q = put16(q, 45);
    q = put32(q, 0);
    q = put32(q, 0);
    q = put64(q, entries_.size());
    q = put64(q, entries_.size());
    q = put64(q, directorySize);
    q = put64(q, directory);
    q = put32(q, kZip64Locator);
    q = put32(q, 0);
    q = put64(q, record);
    q = put32(q, 1);
  }
  q = put32(q, kEndOfCentral);
  q = put16(q, 0);
  q = put16(q, 0);
  // Counts, size and offset are capped at their limits, which point the reader to the ZIP64 record
  // above.
  q = put16(q, quint16(std::min<size_t>(entries_.size(), 0xFFFF)));
  q = put16(q, quint16(std::min<size_t>(entries_.size(), 0xFFFF)));
  q = put32(q, quint32(std::min<quint64>(directorySize, kMax32)));
  q = put32(q, quint32(std::min<quint64>(directory, kMax32)));
  q = put16(q, 0);
  out_.advance(size_t(q - p));
  out_.flush();
}

}  // namespace xls::detail
