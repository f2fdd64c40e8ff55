// The real program under a virtual X display, driven with real key presses
// (xdotool): the password typed and Enter pressed in the login window brings
// up the main window; Ctrl+X asks the exit question, Enter answers it Yes and
// the program ends. Messages are shown as real message boxes here.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "tests/common/TestSupport.h"

namespace {

// Runs xdotool: true when it succeeded in time; `out` gets its output.
bool run(const QStringList& args, QString* out = nullptr, int timeoutMs = 5000) {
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
QString xdotool(const QStringList& args) {
    QString out;
    return run(args, &out) ? out : QString();
}

// The visible windows of the process, or those with exactly this caption.
QStringList windows(qint64 pid, const QString& caption = {}) {
    QStringList args{QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    if (caption.isNull())
        args << QStringLiteral("--pid") << QString::number(pid);
    else
        args << QStringLiteral("--name") << QLatin1Char('^') + QRegularExpression::escape(caption) + QLatin1Char('$');
    const QString out = xdotool(args);
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

int windowHeight(const QString& id) {
    const QString shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(shell);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Gives the window the keyboard focus (there is no window manager) and
// presses keys as the keyboard does.
bool focusWindow(const QString& id) { return run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}); }
bool keys(const QStringList& args) { return run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + args); }
bool type(const QString& text) { return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text}); }

}  // namespace

class TestKeysE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X display: run under xvfb-run -a");
        QVERIFY2(run({QStringLiteral("version")}), "xdotool is missing (scripts/deps.sh installs it)");
    }

    void enterLogsInAndCtrlXExits() {
        test::TempDb db(false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("secret"), true);
        const QString program = db.folder() + QStringLiteral("/quellmark");
        QVERIFY(QFile::copy(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"), program));

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QUELLMARK_MESSAGE_LOG"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program, {});
        QVERIFY(app.waitForStarted());
        const qint64 pid = app.processId();
        const auto kill = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished();
            }
        });

        // The login form: the window grows to its login height once the
        // connection is checked and the account list is read.
        QString login;
        QVERIFY(QTest::qWaitFor([&] {
            for (const QString& id : windows(pid))
                if (windowHeight(id) >= 150) login = id;
            return !login.isEmpty();
        }, 10000));
        QVERIFY(focusWindow(login));
        QVERIFY(type(QStringLiteral("secret")));
        QVERIFY(keys({QStringLiteral("Return")}));

        // The main window, captioned with the application title.
        QString main;
        QVERIFY2(QTest::qWaitFor([&] {
            const QStringList found = windows(pid, QStringLiteral("Quellmark"));
            if (found.size() == 1) main = found[0];
            return !main.isEmpty();
        }, 10000), "no main window after Enter in the password box");
        QVERIFY(app.state() == QProcess::Running);

        // Ctrl+X: the exit question, a message box under the same caption.
        QVERIFY(focusWindow(main));
        QVERIFY(keys({QStringLiteral("ctrl+x")}));
        QString question;
        QVERIFY2(QTest::qWaitFor([&] {
            for (const QString& id : windows(pid, QStringLiteral("Quellmark")))
                if (id != main) question = id;
            return !question.isEmpty();
        }, 10000), "no exit question after Ctrl+X");
        QVERIFY(focusWindow(question));
        QVERIFY(keys({QStringLiteral("Return")}));  // Yes, the default button
        QVERIFY2(app.waitForFinished(10000), "the program did not end after the exit question was answered");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

QUELLMARK_TEST_MAIN(TestKeysE2E)
#include "test_keys_e2e.moc"
