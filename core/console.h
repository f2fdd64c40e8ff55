#pragma once
// The terminal's encoding. The programs write UTF-8; under a locale of
// another encoding (zh_CN.GB18030, the usual one on Chinese desktops that are
// not set to UTF-8) what they write to standard output and standard error is
// converted to it, and the command line is read in it, so that the Chinese
// messages stay readable and a name typed as an argument means what was typed.
#include <QString>
#include <QStringList>

namespace console {

// From here on, what is written to file descriptors 1 and 2 goes out in the
// locale's encoding (a thread per descriptor converts; what was written is
// delivered before the program ends through exit or a return from main).
// Does nothing under a UTF-8 locale. Call once, first thing in main.
void followLocaleEncoding();

// Whether fd (0, 1 or 2) is a terminal: for 1 and 2, the one the program's
// output finally reaches (through the conversion, when there is one).
bool isTerminal(int fd);

// The command line's arguments (without the program's name), decoded from
// the locale's encoding.
QStringList arguments(int argc, char** argv);

}  // namespace console
