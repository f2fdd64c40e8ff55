#pragma once
// Pieces shared by the writers: the temporary file beside the target that is
// renamed over it at the end, large buffered writes, and cell-value helpers.

#include "xls.h"

#include <QFile>
#include <QStringList>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace xls::detail {

// "<target>.tmp-XXXXXX" in the target's folder (X: a letter or a digit).
// Destroying it without commit() removes the temporary file; the target is
// touched only by commit(). The print preview writes its PDF through it too.
//
// File modes: a new file gets the mode any program's new file gets (0666
// less the umask); a file replaced keeps the mode it had.
//
// While it lives, the temporary file is held under an exclusive advisory lock
// (flock), which the system drops when the program ends in any way; that is
// how a later export tells a temporary in use from one left by a killed one.
class AtomicTarget {
 public:
  explicit AtomicTarget(const QString& target);  // throws WriteError
  ~AtomicTarget();
  AtomicTarget(const AtomicTarget&) = delete;
  AtomicTarget& operator=(const AtomicTarget&) = delete;

  QFile& file() { return *temp_; }
  QString tempPath() const { return tempPath_; }
  QString target() const { return target_; }
  // For a library that writes the file by its path: closes our handle.
  void releaseHandle();
  // Flushes to disk and renames over the target. Throws WriteError.
  void commit();
  // Removes the temporary file. Never throws.
  void discard() noexcept;

 private:
  void unlock() noexcept;

  QString target_;
  QString tempPath_;
  std::unique_ptr<QFile> temp_;
  int lock_ = -1;
  bool done_ = false;
};

// The frame every writer of one sheet into a file shares: rows counted,
// the file renamed over its target only by a finish() that succeeded, and the
// temporary file removed by anything else (a failed write, abandon(), or the
// writer destroyed unfinished, which AtomicTarget's own destructor covers).
class FileSheetWriter : public SheetWriter {
 public:
  void writeRow(const std::vector<Cell>& cells) final;
  void finish() final;
  void abandon() noexcept final;
  int rowCount() const final { return rows_; }

 protected:
  explicit FileSheetWriter(const QString& target) : out_(target) {}
  // Refuses, by throwing WriteError, a row the format cannot hold; nothing is
  // written and the writer stays usable.
  virtual void checkRow(const std::vector<Cell>& cells) const = 0;
  // Writes the row numbered rows_. A failure abandons the file.
  virtual void putRow(const std::vector<Cell>& cells) = 0;
  // Completes the content in the temporary file before it is committed.
  virtual void writeEnd() = 0;
  // Lets go of what the writer keeps beside the target. Never throws.
  virtual void dropScratch() noexcept {}

  AtomicTarget out_;
  int rows_ = 0;

 private:
  bool done_ = false;
};

// Temporaries that earlier writes into target's folder left behind when the
// program was killed: "<target>.tmp-XXXXXX", and "<any>.xls|.xlsx|.csv|.pdf
// .tmp-XXXXXX" (letter case ignored), regular files only. One is removed when
// nobody holds its lock and it was last changed at least staleAfterSeconds
// ago (the age covers the moment between a temporary's creation and its lock).
// Failures are ignored. Returns the names removed.
constexpr int kStaleTemporaryAge = 120;
// Takes the lock that marks a temporary file (open as fd) as in use.
void lockTemporary(int fd) noexcept;
QStringList removeStaleTemporaries(const QString& target, int staleAfterSeconds = kStaleTemporaryAge);

// Sequential writes through a large buffer straight to the device. Every
// failure throws WriteError naming `displayName`.
class BufferedWriter {
 public:
  BufferedWriter(QFileDevice& device, QString displayName, size_t capacity = size_t(1) << 20);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Room for n more bytes (n <= capacity); fill them, then advance(n).
  char* reserve(size_t n) {
    if (capacity_ - used_ < n) flush();
    return buffer_.data() + used_;
  }
  void advance(size_t n) { used_ += n; }
  void write(const void* data, size_t n);
  void writeZeros(quint64 n);
  // Puts n bytes at an earlier position (a header whose sizes are known only
  // after its data); the writing goes on at the end.
  void overwrite(quint64 at, const void* data, size_t n);
  void flush();
  quint64 position() const { return flushed_ + used_; }
  size_t capacity() const { return capacity_; }

 private:
  QFileDevice& device_;
  QString displayName_;
  std::vector<char> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  quint64 flushed_ = 0;
};

[[noreturn]] void throwWriteFailed(const QString& displayName, const QString& reason);

inline char* put16(char* p, quint16 v) {
  p[0] = char(v & 0xFF);
  p[1] = char(v >> 8);
  return p + 2;
}
inline char* put32(char* p, quint32 v) {
  p[0] = char(v & 0xFF);
  p[1] = char((v >> 8) & 0xFF);
  p[2] = char((v >> 16) & 0xFF);
  p[3] = char(v >> 24);
  return p + 4;
}
inline char* putDouble(char* p, double v) {
  quint64 bits;
  std::memcpy(&bits, &v, 8);
  p = put32(p, quint32(bits));
  return put32(p, quint32(bits >> 32));
}

// Text cut to kMaxCellText code units without splitting a surrogate pair.
QStringView cellText(const QString& text);

// Excel serial day numbers in the 1900 date system (which counts a 29 February
// 1900 that never was, so days before 1 March 1900 are one less). Dates outside
// 1900-01-01 .. 9999-12-31 have no serial: nullopt.
std::optional<double> excelSerial(const QDate& date);
std::optional<double> excelSerial(const QDateTime& dateTime);

// ISO text for dates that Excel cannot hold as dates.
QString isoText(const QDate& date);
QString isoText(const QDateTime& dateTime);

}  // namespace xls::detail
