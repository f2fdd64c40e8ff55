#pragma once
// Driving the real program's windows on a virtual X display the way a person
// does: xdotool for the keys, the clicks and the windows, and a window manager
// started for the tests that run under one.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

namespace xdo {

// Runs xdotool: true when it succeeded in time; `out` gets its output.
inline bool run(const QStringList& args, QString* out = nullptr, int timeoutMs = 5000) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
inline QString xdotool(const QStringList& args) {
    QString out;
    return run(args, &out) ? out : QString();
}

// The process's visible windows, or those of them with exactly this caption
// (--all: both conditions, not either).
inline QStringList windows(qint64 pid, const QString& caption = {}) {
    QStringList args{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(pid)};
    if (!caption.isNull()) args << QStringLiteral("--name") << QLatin1Char('^') + QRegularExpression::escape(caption) + QLatin1Char('$');
    const QString out = xdotool(args);
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

inline int windowHeight(const QString& id) {
    const QString shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(shell);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

inline bool keys(const QStringList& args) {
    return run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + args);
}
inline bool type(const QString& text, int delayMs = 30) {
    return run({QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text});
}

// Starts the window manager `program` in wm and waits until it runs (it has
// put its check window on the root window). Empty when it runs, else why not.
inline QString startWindowManager(QProcess& wm, const QString& program) {
    wm.start(program, {});
    if (!wm.waitForStarted()) return program + QStringLiteral(" is missing (scripts/deps.sh installs it)");
    const bool running = QTest::qWaitFor(
        [] {
            QProcess p;
            p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            p.waitForFinished(3000);
            return QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("window id"));
        },
        10000);
    return running ? QString() : QStringLiteral("the window manager did not start");
}
inline void stopWindowManager(QProcess& wm) {
    if (wm.state() == QProcess::NotRunning) return;
    wm.terminate();
    if (!wm.waitForFinished(5000)) wm.kill();
}

}  // namespace xdo
