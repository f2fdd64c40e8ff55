#include "forms/organisation/frmProperty.h"

frmProperty::frmProperty() : ui::FormWidget(ui::MainWindowUse::Disable) { setWindowTitle(QStringLiteral("frmProperty")); resize(400, 300); }

