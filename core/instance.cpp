/*
 * Derives one lock file path from a folder and takes or probes that lock without waiting.
 */
#include "core/instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace instance {

QString lockFilePath(const QString& folder) {
    // Relative and absolute spellings of one folder must give one key, or two processes would lock
    // different files.
    const QString key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    const QByteArray id = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return dir + QStringLiteral("/quellmark-") + QString::fromLatin1(id) + QStringLiteral(".lock");
}

std::unique_ptr<QLockFile> lockFolder(const QString& folder) {
    auto lock = std::make_unique<QLockFile>(lockFilePath(folder));
    // A lock left by a process that has died is taken over at once.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) return nullptr;
    return lock;
}

// A free lock is taken here and released again as the temporary pointer goes.
bool programRunsOn(const QString& folder) { return lockFolder(folder) == nullptr; }

}  // namespace instance
