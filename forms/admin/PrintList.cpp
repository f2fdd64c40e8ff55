#include "core/modManage.h"

// Print is not built yet.
void ExportRecordsetToExcel(db::Recordset&) {}
