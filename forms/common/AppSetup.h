#pragma once
// Application-wide set-up shared by the program and the tests: the
// application icon (every window's icon), Qt's own
// Chinese translation for the standard buttons, and fonts for the Windows
// font names the windows ask for (宋体, 隶书, Arial, Tahoma).
class QApplication;

namespace ui {
void setUpApplication(QApplication& app);
}
