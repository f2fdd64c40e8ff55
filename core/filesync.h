#pragma once
// Bringing a folder's entries (files made, renamed, deleted) to the disk:
// what a copy, a rename or the creation of an archive needs before it may
// say it is done.
#include <QString>

namespace filesync {

void syncFolder(const QString& folder);

}  // namespace filesync
