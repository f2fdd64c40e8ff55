#include "forms/admin/frmView.h"

frmView::frmView() : ui::FormWidget(ui::MainWindowUse::Leave) { setWindowTitle(QStringLiteral("frmView")); resize(400, 300); }

