#include "core/filesync.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace filesync {

void syncFolder(const QString& folder) {
#ifndef Q_OS_WIN
    // The rename itself reaches the disk with the folder's entry.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

}  // namespace filesync
