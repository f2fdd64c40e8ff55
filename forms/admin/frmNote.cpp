#include "forms/admin/frmNote.h"

frmNote::frmNote() : ui::FormWidget(ui::MainWindowUse::Leave) { setWindowTitle(QStringLiteral("frmNote")); resize(400, 300); }

