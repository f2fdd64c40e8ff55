#include "forms/admin/frmUser.h"

frmUser::frmUser() : ui::FormWidget(ui::MainWindowUse::Disable) { setWindowTitle(QStringLiteral("frmUser")); resize(400, 300); }

