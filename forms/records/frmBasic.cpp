#include "forms/records/frmBasic.h"

frmBasic::frmBasic() : ui::FormWidget(ui::MainWindowUse::Disable) { setWindowTitle(QStringLiteral("frmBasic")); resize(400, 300); }

