#pragma once
// The procedures every window shares: start-up, shutdown and the one-value
// look-up. (The session state they work on is in core/session.h.)
#include <QString>

#include "core/db/Connection.h"

// Refuses a second running instance, builds ConnectionString and shows the
// login window. Called at start and again after a log-out.
void Main();
// Releases the connection and the shared recordsets, then unloads every window,
// newest first. Stops at a window that will not unload (unless force); ends the
// program when a window is left over or force is set.
void CloseAllForms(bool force);
// The previous-instance test: true when this process is (now) the only
// instance running from this program folder.
bool acquireInstanceLock();

namespace db {
class Recordset;
}
// Print: the list's recordset as it stands, shown as a worksheet to print.
// Despite its name it writes no workbook: it opens the print preview.
void ExportRecordsetToExcel(db::Recordset& rs);
