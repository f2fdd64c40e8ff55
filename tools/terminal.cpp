// Reading a secret from the terminal, shared by init and passwd.
#include <QTextStream>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "tools/commands.h"

// One line of standard input; on a terminal asked with prompt, not echoed.
QString readSecret(const QString& prompt) {
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        // Echo off before the prompt shows: what is typed after it is never
        // flushed away (an answer typed at once was lost, and the read
        // waited for ever).
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        QTextStream(stderr) << prompt << Qt::flush;
    }
    char buffer[1024];
    QString line;
    if (fgets(buffer, sizeof buffer, stdin)) line = QString::fromLocal8Bit(buffer);
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        QTextStream(stderr) << "\n";
    }
    return line;
}
