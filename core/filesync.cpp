/*
 * Flushes a folder's entries with fsync() on a descriptor of the folder; on Windows it does
 * nothing and reports success.
 */
#include "core/filesync.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace filesync {

bool syncFolder(const QString& folder, QString* reason) {
#ifndef Q_OS_WIN
    // The rename itself reaches the disk with the folder's entry.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int failure = 0;
    if (fd < 0) {
        failure = errno;
    } else {
        // errno is copied at once because close() may overwrite it; the copy decides the result
        // and the reason text.
        if (::fsync(fd) != 0 && errno != EINVAL) failure = errno;
        ::close(fd);
    }
    if (failure == 0) return true;
    if (reason) *reason = QString::fromLocal8Bit(std::strerror(failure));
    return false;
#else
    Q_UNUSED(folder);
    Q_UNUSED(reason);
    return true;
#endif
}

}  // namespace filesync
