#pragma once
// A zip archive written front to back through a BufferedWriter: small parts
// deflated whole, and one large part streamed through deflate as it is made.
// A streamed part carries ZIP64 sizes (it may pass 4 GB); the archive gets the
// ZIP64 end records when its offsets or its central directory need them.
#include "output_file.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace xls::detail {

class ZipWriter {
 public:
  // `level`: the deflate level of every part (1 is fastest).
  ZipWriter(BufferedWriter& out, QString displayName, int level);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A whole part at once.
  void add(const std::string& name, const std::string& data);
  // A part written in pieces: begin(), write() as often as needed, end().
  void begin(const std::string& name);
  void write(const char* data, size_t n);
  void end();
  // The central directory and the end records. The writer is spent afterwards.
  void close();

 private:
  struct Entry {
    std::string name;
    quint32 crc = 0;
    quint64 compressed = 0, size = 0, offset = 0;
    bool zip64 = false;
  };
  void localHeader(Entry& e);
  void deflateInput(const char* data, size_t n, int flush);
  [[noreturn]] void failed(const char* what);

  BufferedWriter& out_;
  QString displayName_;
  z_stream z_{};
  bool zOpen_ = false;
  quint64 zip64ExtraAt_ = 0;  // where the streamed part's ZIP64 sizes go
  quint64 crcAt_ = 0;
  std::vector<Entry> entries_;
  quint16 dosTime_ = 0, dosDate_ = 0;
};

}  // namespace xls::detail
