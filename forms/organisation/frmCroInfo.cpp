#include "forms/organisation/frmCroInfo.h"

frmCroInfo::frmCroInfo() : ui::FormWidget(ui::MainWindowUse::Disable) { setWindowTitle(QStringLiteral("frmCroInfo")); resize(400, 300); }

