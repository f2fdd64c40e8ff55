#pragma once
// Application-wide set-up shared by the program and the tests: the
// application icon (every window's icon), Qt's own
// Chinese translation for the standard buttons, and fonts for the Windows
// font names the windows ask for (宋体, 隶书, Arial, Tahoma).
class QApplication;

#include <QString>

namespace ui {
void setUpApplication(QApplication& app);

// The family this machine has for a Windows font name (宋体, 隶书): the name
// itself when installed, else the first installed of its substitutes, else
// the name. Asking for it directly spares the font system looking the
// missing name up as an alias, a millisecond or two for each name at start-up.
QString installedFamily(const QString& family);
}
