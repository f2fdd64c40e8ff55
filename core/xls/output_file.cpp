/*
 * Gives the sheet writers their shared ground: output grows in a locked temporary file beside the
 * target and replaces the target only at the end. FileSheetWriter drives a format's hooks:
 * writeRow() checks, then puts; finish() writes the end, then calls AtomicTarget::commit(), and an
 * exception from putting or finishing leads to abandon(). AtomicTarget syncs, copies the old mode
 * where there is one, and renames. BufferedWriter gathers bytes for the device and can go back to
 * patch earlier ones. The rest turns variants into cells, picks a writer by format and computes
 * date serials.
 */
#include "output_file.h"

#include "core/filesync.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTime>
#include <QVariant>

#include <climits>
#include <stdexcept>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xls {

WriteError::WriteError(const QString& description) : std::runtime_error(description.toStdString()) {}

SheetWriter::~SheetWriter() = default;

Cell Cell::fromVariant(const QVariant& v) {
  // Tested before the type, because a null database value still carries one: a null integer would
  // otherwise come out as the number 0.
  if (v.isNull() || !v.isValid()) return empty();
  switch (v.typeId()) {
    case QMetaType::Bool:
      return ofBool(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
      return ofNumber(v.toDouble());
    case QMetaType::QDate:
      return ofDate(v.toDate());
    case QMetaType::QDateTime:
      return ofDateTime(v.toDateTime());
    case QMetaType::QTime:
      return ofText(v.toTime().toString(QStringLiteral("hh:mm:ss")));
    default:
      return ofText(v.toString());
  }
}

int maxRowsFor(Format format) {
  switch (format) {
    case Format::Xls:
      return kXlsMaxRows;
    case Format::Xlsx:
      return kXlsxMaxRows;
    case Format::Csv:
      return INT_MAX;
  }
  return INT_MAX;
}

QString tooManyRowsMessage(Format format) {
  if (format == Format::Xlsx)
    return QStringLiteral("Excel 2007 工作簿最多容纳 %1 行,请改存为 CSV 文件(*.csv)。").arg(kXlsxMaxRows);
  return QStringLiteral("Excel 97-2003 工作簿最多容纳 %1 行,请改存为 Excel 2007 工作簿(*.xlsx)。").arg(kXlsMaxRows);
}

std::unique_ptr<SheetWriter> open(Format format, const QString& target) {
  switch (format) {
    case Format::Xls:
      return openXls(target);
    case Format::Xlsx:
      return openXlsx(target);
    case Format::Csv:
      return openCsv(target);
  }
  return openXls(target);
}

namespace detail {

namespace {
QString shown(const QString& path) { return QDir::toNativeSeparators(path); }
}  // namespace

void throwWriteFailed(const QString& displayName, const QString& reason) {
  throw WriteError(QStringLiteral("写入文件“%1”失败（磁盘可能已满）：%2").arg(shown(displayName), reason));
}

namespace {

// The six characters that make a temporary file's name its own.
QString randomTag() {
  // 62 characters, matching both bounded(62) and the class [A-Za-z0-9]{6} in
  // removeStaleTemporaries(); a character outside that class would make a leftover unrecognisable
  // there.
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString tag;
  for (int i = 0; i < 6; ++i) tag.append(QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]));
  return tag;
}

#ifndef Q_OS_WIN
// The permission bits of an existing file, or -1.
int modeOf(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 0777);
}
#endif

}  // namespace

void lockTemporary(int fd) noexcept {
#ifndef Q_OS_WIN
  // LOCK_NB keeps this from waiting, and the result is not looked at: an export goes on even where
  // the file system cannot lock.
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
#else
  Q_UNUSED(fd);
#endif
}

QStringList removeStaleTemporaries(const QString& target, int staleAfterSeconds) {
  QStringList removed;
  const QFileInfo info(target);
  const QString own = QRegularExpression::escape(info.fileName());
  static const QString tag = QStringLiteral("\\.tmp-[A-Za-z0-9]{6}$");
  const QRegularExpression ours(QStringLiteral("^(?:%1|.+\\.(?:xls|xlsx|csv|pdf))").arg(own) + tag,
                                QRegularExpression::CaseInsensitiveOption);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QDir folder(info.absolutePath());
  const QFileInfoList candidates = folder.entryInfoList({QStringLiteral("*.tmp-??????")},
                                                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QFileInfo& f : candidates) {
    if (!ours.match(f.fileName()).hasMatch()) continue;
    // With the default of 120 a file changed 119 seconds ago stays and one changed 120 seconds ago
    // may go; a time in the future gives a negative age and stays too.
    if (f.lastModified().toUTC().secsTo(now) < staleAfterSeconds) continue;
#ifndef Q_OS_WIN
    // A temporary in use is locked by its writer. Our own lock is dropped
    // only once the name is gone, so that no writer can take it meanwhile.
    const int fd = ::open(QFile::encodeName(f.filePath()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // flock() belongs to the open file description, so this fresh one conflicts with a writer's
    // lock even when that writer is in this same process.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool gone = free && QFile::remove(f.filePath());
    ::close(fd);
#else
    // Windows does not let a file that is open be removed.
    const bool gone = QFile::remove(f.filePath());
#endif
    if (gone) removed << f.fileName();
  }
  return removed;
}

AtomicTarget::AtomicTarget(const QString& target) : target_(QFileInfo(target).absoluteFilePath()) {
  const QFileInfo info(target_);
  if (target.trimmed().isEmpty()) throw WriteError(QStringLiteral("没有指定要保存的文件名。"));
  if (info.isDir()) throw WriteError(QStringLiteral("无法保存到“%1”：已有同名的文件夹。").arg(shown(target_)));
  const QFileInfo folder(info.absolutePath());
  if (!folder.isDir())
    throw WriteError(
        QStringLiteral("无法保存到“%1”：文件夹“%2”不存在。").arg(shown(target_), shown(folder.filePath())));
  if (info.exists() && !info.isWritable())
    throw WriteError(QStringLiteral("无法保存到“%1”：该文件是只读的。").arg(shown(target_)));

  // What killed writes left in this folder goes first.
  removeStaleTemporaries(target_);

  // Created as any new file is (mode 0666 less the umask), never over an
  // existing name.
  QString why;
  for (int attempt = 0; attempt < 16 && !temp_; ++attempt) {
    auto file = std::make_unique<QFile>(target_ + QStringLiteral(".tmp-") + randomTag());
    if (file->open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
      temp_ = std::move(file);
    } else {
      why = file->errorString();
      if (!file->exists()) break;  // not a clash of names: the folder refuses
    }
  }
  if (!temp_)
    throw WriteError(QStringLiteral("无法在文件夹“%1”中创建文件（可能没有写入权限）：%2")
                         .arg(shown(folder.absoluteFilePath()), why));
  tempPath_ = temp_->fileName();
#ifndef Q_OS_WIN
  // A descriptor apart from temp_, so the lock outlives releaseHandle() and the close in commit();
  // it goes only with unlock() or with the program.
  lock_ = ::open(QFile::encodeName(tempPath_).constData(), O_RDONLY | O_CLOEXEC);
  lockTemporary(lock_);
#endif
}

AtomicTarget::~AtomicTarget() { discard(); }

// temp_ stays allocated and keeps its name, which is how commit() can open the file again and
// discard() can remove it.
void AtomicTarget::releaseHandle() { temp_->close(); }

void AtomicTarget::unlock() noexcept {
#ifndef Q_OS_WIN
  if (lock_ >= 0) ::close(lock_);
#endif
  lock_ = -1;
}

void FileSheetWriter::writeRow(const std::vector<Cell>& cells) {
  if (done_) throw std::logic_error("xls::SheetWriter used after finish() or abandon()");
  // Stands outside the try, so a refused row leaves the file and rows_ as they were and the caller
  // may go on.
  checkRow(cells);
  try {
    putRow(cells);
  } catch (...) {
    abandon();
    throw;
  }
  // Counted only after success: during putRow() rows_ is the zero-based index of the row at hand.
  ++rows_;
}

void FileSheetWriter::finish() {
  if (done_) throw std::logic_error("xls::SheetWriter::finish() called twice");
  try {
    writeEnd();
    // Set once the content is complete, so no row can follow. If commit() throws, abandon() calls
    // dropScratch() a second time, so an override has to bear being called twice.
    done_ = true;
    dropScratch();
    out_.commit();
  } catch (...) {
    abandon();
    throw;
  }
}

void FileSheetWriter::abandon() noexcept {
  done_ = true;
  dropScratch();
  out_.discard();
}

void AtomicTarget::discard() noexcept {
  if (done_) return;
  done_ = true;
  if (temp_) {
    temp_->close();
    temp_->remove();
    temp_.reset();
  }
  unlock();
}

void AtomicTarget::commit() {
  if (done_) throw WriteError(QStringLiteral("文件“%1”已经保存或已放弃。").arg(shown(target_)));
  auto fail = [this](const QString& reason) {
    discard();
    throw WriteError(QStringLiteral("无法保存文件“%1”：%2").arg(shown(target_), reason));
  };

  // Closed by releaseHandle() if a library wrote the file; ReadWrite without Truncate keeps what
  // it wrote.
  if (!temp_->isOpen() && !temp_->open(QIODevice::ReadWrite)) fail(temp_->errorString());
  if (!temp_->flush()) fail(temp_->errorString());
#ifdef Q_OS_WIN
  if (_commit(temp_->handle()) != 0) fail(QString::fromLocal8Bit(std::strerror(errno)));
#else
  // The data has to be on disk before the rename, or a power cut could leave the target's name on
  // an incomplete file.
  if (::fsync(temp_->handle()) != 0) fail(QString::fromLocal8Bit(std::strerror(errno)));
  // A file replaced keeps its mode; a new one keeps the mode it was created with.
  const int oldMode = modeOf(target_);
  // Done while the handle is open and before the rename, since afterwards the target's path leads
  // to the new file and the old mode is lost.
  if (oldMode >= 0 && ::fchmod(temp_->handle(), mode_t(oldMode)) != 0)
    fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
  temp_->close();

#ifdef Q_OS_WIN
  const bool renamed = MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(tempPath_).utf16()),
                                   reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target_).utf16()),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!renamed) fail(QStringLiteral("系统错误 %1").arg(GetLastError()));
#else
  if (::rename(QFile::encodeName(tempPath_).constData(), QFile::encodeName(target_).constData()) != 0)
    fail(QString::fromLocal8Bit(std::strerror(errno)));
  // Make the rename itself durable.
  QString reason;
  if (!filesync::syncFolder(QFileInfo(target_).absolutePath(), &reason)) fail(reason);
#endif
  temp_.reset();
  unlock();
  done_ = true;
}

BufferedWriter::BufferedWriter(QFileDevice& device, QString displayName, size_t capacity)
    : device_(device), displayName_(std::move(displayName)), buffer_(capacity), capacity_(capacity) {}

void BufferedWriter::flush() {
  size_t off = 0;
  while (off < used_) {
    // write() may take fewer bytes than offered: with 1000 waiting and 600 taken, the next round
    // starts at offset 600.
    const qint64 n = device_.write(buffer_.data() + off, qint64(used_ - off));
    if (n <= 0) throwWriteFailed(displayName_, device_.errorString());
    off += size_t(n);
  }
  flushed_ += used_;
  used_ = 0;
}

void BufferedWriter::write(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    if (used_ == capacity_) flush();
    // Data larger than the buffer goes through in pieces: with capacity 100, 90 used and 250 to
    // write, the pieces are 10, 100, 100 and 40.
    const size_t k = std::min(n, capacity_ - used_);
    std::memcpy(buffer_.data() + used_, p, k);
    used_ += k;
    p += k;
    n -= k;
  }
}

void BufferedWriter::writeZeros(quint64 n) {
  while (n > 0) {
    if (used_ == capacity_) flush();
    const size_t k = size_t(std::min<quint64>(n, capacity_ - used_));
    std::memset(buffer_.data() + used_, 0, k);
    used_ += k;
    n -= k;
  }
}

void BufferedWriter::overwrite(quint64 at, const void* data, size_t n) {
  // Bytes still in the buffer are patched in memory. With 1000 flushed and 200 waiting, 4 bytes at
  // 1100 land at buffer offset 100, while 4 bytes at 998 straddle the edge and take the slower way
  // through the file.
  if (at >= flushed_ && at + n <= flushed_ + used_) {
    std::memcpy(buffer_.data() + (at - flushed_), data, n);
    return;
  }
  // After this flushed_ equals the end of the data, which is where the last seek returns to.
  // Positions are the device's own, so the writer must begin at offset 0 of the file.
  flush();
  if (!device_.seek(qint64(at)) || device_.write(static_cast<const char*>(data), qint64(n)) != qint64(n) ||
      !device_.seek(qint64(flushed_)))
    throwWriteFailed(displayName_, device_.errorString());
}

QStringView cellText(const QString& text) {
  if (text.size() <= kMaxCellText) return text;
  qsizetype n = kMaxCellText;
  // n is 32767 here; a high surrogate at index 32766 has its partner beyond the cut, so it goes
  // too. The view points into text, which must outlive it.
  if (text.at(n - 1).isHighSurrogate()) --n;
  return QStringView(text).left(n);
}

std::optional<double> excelSerial(const QDate& date) {
  static const QDate first(1900, 1, 1), march(1900, 3, 1), last(9999, 12, 31);
  static const QDate base(1899, 12, 30), earlyBase(1899, 12, 31);
  if (!date.isValid() || date < first || date > last) return std::nullopt;
  // 1 January 1900 gives 1 and 28 February 59 from the early base; 1 March gives 61 from the
  // other, leaving 60 to the day that never was.
  return double(date < march ? earlyBase.daysTo(date) : base.daysTo(date));
}

std::optional<double> excelSerial(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return std::nullopt;
  const auto day = excelSerial(dateTime.date());
  if (!day) return std::nullopt;
  // The time is a fraction of a day: 18:00 is 64800000 ms, which adds 0.75.
  return *day + dateTime.time().msecsSinceStartOfDay() / 86400000.0;
}

QString isoText(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }
QString isoText(const QDateTime& dateTime) { return dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

}  // namespace detail
}  // namespace xls
