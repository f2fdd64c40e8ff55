#pragma once
// "Is the program running on this folder": one lock file per user and
// program folder (the folder that holds Data.mdb), in the user's runtime
// folder. The running program holds it for its whole run; quellmark-db holds
// it while it changes a database, so neither works under the other.
#include <QString>
#include <memory>

class QLockFile;

namespace instance {

// The lock file of a folder.
QString lockFilePath(const QString& folder);
// Takes the folder's lock for this process, or returns null when another
// process holds it. The lock is released when the returned object goes.
std::unique_ptr<QLockFile> lockFolder(const QString& folder);
// True when another process (a running program) holds the folder's lock.
bool programRunsOn(const QString& folder);

}  // namespace instance
