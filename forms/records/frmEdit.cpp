#include "forms/records/frmEdit.h"

frmEdit::frmEdit() : ui::FormWidget(ui::MainWindowUse::Disable) { setWindowTitle(QStringLiteral("frmEdit")); resize(400, 300); }
void frmEdit::subLoad() {}
void frmEdit::cmdEdit_Click(int) {}
