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

// The family printed pages and PDFs are drawn in, for what 宋体 stands for.
// A PDF gives each glyph back as the lowest code point the font maps to it:
// a font that draws a radical (⼾ U+2F3E) and an ideograph (户 U+6237) with
// one glyph makes the PDF's text read as the radical. So the family is the
// first installed one for 宋体 (its substitutes, then the other Chinese
// fonts) that has its own glyphs for the ideographs, none shared with a
// radical; 宋体's own choice when no such font is installed.
QString printFamily();
}  // namespace ui
