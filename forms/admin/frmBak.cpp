#include "forms/admin/frmBak.h"

frmBak::frmBak() : ui::FormWidget(ui::MainWindowUse::Leave) { setWindowTitle(QStringLiteral("frmBak")); resize(400, 300); }

