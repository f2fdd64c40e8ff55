#include "forms/organisation/frmManage.h"

frmManage::frmManage() : ui::FormWidget(ui::MainWindowUse::Disable) { setWindowTitle(QStringLiteral("frmManage")); resize(400, 300); }
void frmManage::dgdFind_RowColChange(int, int) {}
