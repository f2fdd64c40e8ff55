/*
 * Wraps one byte stream in a compound file without seeking back. The constructor works out from
 * the announced size how many sectors each part takes and emits the header and all tables at once,
 * since every sector number in them follows from that size. write() then passes the bytes to the
 * BufferedWriter and counts them; finish() comes last, checks the count, pads and flushes.
 */
#include "compound_file.h"

namespace xls::detail {

namespace {

constexpr quint32 kSector = 512;
constexpr quint32 kEntriesPerFatSector = kSector / 4;  // 128
constexpr quint32 kHeaderDifatEntries = 109;
constexpr quint32 kEntriesPerDifatSector = kEntriesPerFatSector - 1;  // the last one chains on
constexpr quint32 kFreeSect = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFatSect = 0xFFFFFFFD;
constexpr quint32 kDifSect = 0xFFFFFFFC;
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr quint64 kMiniStreamCutoff = 4096;

// Sector counts by part, in file order. Numbering starts at 0 just after the 512-byte header, so
// the FAT begins at 0 and each later part begins at the sum of the counts before it.
struct Layout {
  quint32 fatSectors = 0;
  quint32 difatSectors = 0;
  quint32 streamSectors = 0;
  quint32 directorySector() const { return fatSectors + difatSectors; }
  quint32 firstStreamSector() const { return directorySector() + 1; }
  quint32 usedSectors() const { return firstStreamSector() + streamSectors; }
};

// Finds the smallest FAT with an entry for each sector in use, trying sizes upwards because a
// larger FAT adds sectors to describe. 4096 bytes give 8 stream sectors, and one FAT sector covers
// them: 128 >= 8 + 1 + 1 + 0. Up to 13842 stream sectors the 109 header slots are enough; one more
// needs f = 110 and x = 1.
Layout layoutFor(quint64 streamSize) {
  Layout l;
  l.streamSectors = quint32((streamSize + kSector - 1) / kSector);
  // The FAT has to describe its own sectors and the DIFAT's as well.
  for (quint32 f = 1;; ++f) {
    const quint32 x =
        f > kHeaderDifatEntries ? (f - kHeaderDifatEntries + kEntriesPerDifatSector - 1) / kEntriesPerDifatSector : 0;
    if (quint64(f) * kEntriesPerFatSector >= quint64(l.streamSectors) + 1 + f + x) {
      l.fatSectors = f;
      l.difatSectors = x;
      return l;
    }
  }
}

void writeDirectoryEntry(char* e, const QString& name, quint8 type, quint32 child, quint32 start, quint64 size) {
  std::memset(e, 0, 128);
  // 31 units leave room for the terminating zero in the 64-byte name field. The length below
  // counts that zero, so the 10 units of "Root Entry" give 22.
  const qsizetype n = std::min<qsizetype>(name.size(), 31);
  for (qsizetype i = 0; i < n; ++i) put16(e + 2 * i, name.at(i).unicode());
  if (type != 0) put16(e + 0x40, quint16((n + 1) * 2));
  e[0x42] = char(type);
  if (type != 0) e[0x43] = 1;  // black: with one stream the tree is trivially balanced
  put32(e + 0x44, kNoStream);
  put32(e + 0x48, kNoStream);
  put32(e + 0x4C, child);
  put32(e + 0x74, start);
  put32(e + 0x78, quint32(size));
  put32(e + 0x7C, quint32(size >> 32));
}

}  // namespace

CompoundFileWriter::CompoundFileWriter(BufferedWriter& out, const QString& streamName, quint64 streamSize)
    : out_(out), declared_(std::max(streamSize, kMiniStreamCutoff)), given_(streamSize) {
  // Checked before any byte is written; the limit also keeps the 32-bit sector numbers below in
  // range.
  if (declared_ > kMaxStreamSize)
    throw WriteError(QStringLiteral("工作簿超过 2 GB，无法保存为 Excel 97-2003 工作簿。"));
  const Layout l = layoutFor(declared_);

  // Header.
  char* h = out_.reserve(kSector);
  std::memset(h, 0, kSector);
  static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(h, signature, 8);
  put16(h + 0x18, 0x003E);  // minor version
  put16(h + 0x1A, 0x0003);  // major version: 512-byte sectors
  put16(h + 0x1C, 0xFFFE);  // byte order
  put16(h + 0x1E, 9);       // sector shift
  put16(h + 0x20, 6);       // mini sector shift
  put32(h + 0x2C, l.fatSectors);
  put32(h + 0x30, l.directorySector());
  put32(h + 0x38, quint32(kMiniStreamCutoff));
  put32(h + 0x3C, kEndOfChain);  // no mini FAT
  put32(h + 0x44, l.difatSectors ? l.fatSectors : kEndOfChain);
  put32(h + 0x48, l.difatSectors);
  for (quint32 i = 0; i < kHeaderDifatEntries; ++i) put32(h + 0x4C + 4 * i, i < l.fatSectors ? i : kFreeSect);
  out_.advance(kSector);

  // FAT: the FAT sectors, the DIFAT sectors, the directory, then one chain for the stream.
  const quint64 fatEntries = quint64(l.fatSectors) * kEntriesPerFatSector;
  const quint32 firstStream = l.firstStreamSector();
  // Never below firstStream: declared_ is at least 4096, which makes 8 stream sectors or more.
  const quint32 lastStream = firstStream + l.streamSectors - 1;
  for (quint64 base = 0; base < fatEntries; base += kEntriesPerFatSector) {
    char* p = out_.reserve(kSector);
    for (quint32 k = 0; k < kEntriesPerFatSector; ++k) {
      const quint64 s = base + k;
      quint32 v;
      if (s < l.fatSectors)
        v = kFatSect;
      else if (s < l.directorySector())
        v = kDifSect;
      else if (s == l.directorySector())
        v = kEndOfChain;
      else if (s < lastStream)
        v = quint32(s + 1);
      else if (s == lastStream)
        v = kEndOfChain;
      else
        v = kFreeSect;
      p = put32(p, v);
    }
    out_.advance(kSector);
  }

  // DIFAT sectors: the FAT sectors beyond the 109 listed in the header.
  for (quint32 d = 0; d < l.difatSectors; ++d) {
    char* p = out_.reserve(kSector);
    for (quint32 k = 0; k < kEntriesPerDifatSector; ++k) {
      const quint64 fat = kHeaderDifatEntries + quint64(d) * kEntriesPerDifatSector + k;
      p = put32(p, fat < l.fatSectors ? quint32(fat) : kFreeSect);
    }
    put32(p, d + 1 < l.difatSectors ? l.fatSectors + d + 1 : kEndOfChain);
    out_.advance(kSector);
  }

  // Directory: the root storage, the stream, two unused entries.
  char* dir = out_.reserve(kSector);
  // Child 1 is the index of the stream's entry, written next. The root has no start sector because
  // there is no mini stream.
  writeDirectoryEntry(dir, QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
  writeDirectoryEntry(dir + 128, streamName, 2, kNoStream, firstStream, declared_);
  writeDirectoryEntry(dir + 256, QString(), 0, kNoStream, 0, 0);
  writeDirectoryEntry(dir + 384, QString(), 0, kNoStream, 0, 0);
  out_.advance(kSector);
}

void CompoundFileWriter::write(const char* data, size_t n) {
  out_.write(data, n);
  written_ += n;
}

void CompoundFileWriter::finish() {
  // The tables already written describe given_ bytes, so a different count can't be mended here
  // and is refused before padding.
  if (written_ != given_) throw std::logic_error("compound file stream: size announced and bytes written differ");
  // A declared size of 5000 is padded to 5120, while the directory keeps 5000.
  const quint64 padded = (declared_ + kSector - 1) / kSector * kSector;
  out_.writeZeros(padded - written_);
  written_ = padded;
  out_.flush();
}

}  // namespace xls::detail
