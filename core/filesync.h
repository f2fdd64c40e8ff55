#pragma once
// Bringing a folder's entries (files made, renamed, deleted) to the disk:
// what a copy, a rename or the creation of an archive needs before it may
// say it is done. QtCore only, below every other part of core (the sheet
// writers of core/xls use it too).
#include <QString>

namespace filesync {

// Syncs the folder itself (its entries, not the files in it). False when
// the folder cannot be opened or the system refuses the sync; *reason then
// says why, in the system's words. A file system that cannot sync a folder
// at all (EINVAL) counts as done: there is nothing more to ask of it.
[[nodiscard]] bool syncFolder(const QString& folder, QString* reason = nullptr);

}  // namespace filesync
