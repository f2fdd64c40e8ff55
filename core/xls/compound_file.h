#pragma once
// A compound file (version 3, 512-byte sectors) holding a single stream under
// the root storage, written strictly front to back: header, FAT sectors, DIFAT
// sectors, the directory sector, then the stream's bytes as they are handed in.
// The stream's size must be known before its first byte.

#include "output_file.h"

namespace xls::detail {

class CompoundFileWriter {
 public:
  // Streams shorter than 4096 bytes would belong in the mini stream; this writer
  // pads them with zeros to 4096 instead, and declares the padded size.
  CompoundFileWriter(BufferedWriter& out, const QString& streamName, quint64 streamSize);
  void write(const char* data, size_t n);
  // Pads the stream to the declared size and the file to whole sectors.
  void finish();

  // Largest stream a version-3 file can hold.
  static constexpr quint64 kMaxStreamSize = 0x7FFF0000ULL;

 private:
  BufferedWriter& out_;
  quint64 declared_ = 0;  // size written in the directory
  quint64 given_ = 0;     // size announced by the caller
  quint64 written_ = 0;
};

}  // namespace xls::detail
