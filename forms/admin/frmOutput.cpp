#include "forms/admin/frmOutput.h"

frmOutput::frmOutput() : ui::FormWidget(ui::MainWindowUse::Disable) { setWindowTitle(QStringLiteral("frmOutput")); resize(400, 300); }

