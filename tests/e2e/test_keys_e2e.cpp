// The real program under a virtual X display, driven with real key presses
// and clicks (xdotool), with or without a window manager (QUELLMARK_E2E_WM
// names one to start, e.g. openbox, under which focus follows a desktop's
// rules): logging in and out, the editor's save and the list it goes back
// to, edits not saved, and where the typing goes after a refused save.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "tests/common/TestSupport.h"
#include "tests/e2e/Xdo.h"

namespace {

using xdo::keys;
using xdo::run;
using xdo::type;
using xdo::windowHeight;
using xdo::windows;

bool g_windowManager = false;

// With QUELLMARK_SHOTS set, the whole screen as <dir>/<name>.png (ImageMagick).
void shot(const QString& name) {
    const QString dir = qEnvironmentVariable("QUELLMARK_SHOTS");
    if (dir.isEmpty()) return;
    QProcess p;
    p.start(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), dir + QLatin1Char('/') + name + QStringLiteral(".png")});
    p.waitForFinished(10000);
}

// Gives the window the keyboard focus, as a click on it does: through the
// window manager when there is one.
bool focusWindow(const QString& id) {
    return run({g_windowManager ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
}
// A left click at x, y within the window.
bool clickAt(const QString& id, int x, int y) {
    return run({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(x), QString::number(y)}) &&
           run({QStringLiteral("click"), QStringLiteral("1")});
}

// The real program in the folder of db, logged in as admin/secret; its
// messages are real message boxes, or logged and answered with their first
// button (`log`).
struct Program {
    QProcess app;
    QString main;
    QString logPath;
    Program(test::TempDb& db, bool log) {
        const QString program = db.folder() + QStringLiteral("/quellmark");
        if (!QFile::exists(program)) QFile::copy(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"), program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QUELLMARK_MESSAGE_LOG"));
        if (log) {
            logPath = db.folder() + QStringLiteral("/messages.log");
            env.insert(QStringLiteral("QUELLMARK_MESSAGE_LOG"), logPath);
        }
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program, {});
    }
    ~Program() {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }
    qint64 pid() const { return app.processId(); }
    QStringList messages() const {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts);
    }
    // Types the password and presses Enter; true when the main window is up.
    bool logIn() {
        QString login;
        if (!QTest::qWaitFor(
                [&] {
                    for (const QString& id : windows(pid()))
                        if (windowHeight(id) >= 150) login = id;
                    return !login.isEmpty();
                },
                10000))
            return false;
        if (!focusWindow(login) || !type(QStringLiteral("secret")) || !keys({QStringLiteral("Return")})) return false;
        return QTest::qWaitFor(
            [&] {
                const QStringList found = windows(pid(), QStringLiteral("Quellmark"));
                if (found.size() == 1) main = found[0];
                return !main.isEmpty();
            },
            10000);
    }
    // The one window of that caption other than `besides`, once it shows.
    QString waitForWindow(const QString& caption, const QString& besides = {}) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& id : windows(pid(), caption))
                    if (id != besides) found = id;
                return !found.isEmpty();
            },
            10000);
        return found;
    }
    bool waitGone(const QString& id) {
        return QTest::qWaitFor([&] { return !windows(pid()).contains(id); }, 10000);
    }
    // A message box (captioned as the main window) answered with Enter.
    bool answerMessage(const QString& shotName = {}) {
        const QString box = waitForWindow(QStringLiteral("Quellmark"), main);
        if (!box.isEmpty() && !shotName.isEmpty()) {
            QTest::qWait(300);
            shot(shotName);
        }
        return !box.isEmpty() && focusWindow(box) && keys({QStringLiteral("Return")}) && waitGone(box);
    }
    // Ends the program: Ctrl+X, the question answered Yes.
    bool quit() {
        if (!focusWindow(main) || !keys({QStringLiteral("ctrl+x")})) return false;
        if (logPath.isEmpty() && !answerMessage()) return false;
        return app.waitForFinished(10000);
    }
};

// Eight farmers, four in each of two departments, numbered 0000001 to
// 0000008 and named 农户1 to 农户8; status 正常.
void eightFarmers(test::TempDb& db) {
    db.addUser(QStringLiteral("admin"), QStringLiteral("secret"), true);
    db.setCompany(QStringLiteral("信用社"));
    const qint64 one = db.addDepartment(QStringLiteral("一部"), {}, 1, QStringLiteral("A01"));
    const qint64 two = db.addDepartment(QStringLiteral("二部"), {}, 1, QStringLiteral("B02"));
    for (int i = 1; i <= 8; ++i)
        db.addFarmer(QStringLiteral("000000%1").arg(i), i <= 4 ? one : two, QStringLiteral("农户%1").arg(i),
                     {{QStringLiteral("状态"), QStringLiteral("正常")}});
}

}  // namespace

class TestKeysE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X display: run under xvfb-run -a");
        QVERIFY2(run({QStringLiteral("version")}), "xdotool is missing (scripts/deps.sh installs it)");
        const QString wm = qEnvironmentVariable("QUELLMARK_E2E_WM");
        if (!wm.isEmpty()) {
            const QString failed = xdo::startWindowManager(m_wm, wm);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            g_windowManager = true;
        }
    }
    void cleanupTestCase() { xdo::stopWindowManager(m_wm); }

    // A department clicked, then the company: the farmer opened from the
    // company's list, changed and saved, stays the current row of the
    // company's list, so 删除 asks about him (by name) and deletes him. Edits
    // not saved are asked about when Enter closes the editor (and, under a
    // window manager, its close box by Alt+F4). Messages are logged and
    // answered with their first button.
    void saveKeepsTheFarmerCurrent() {
        test::TempDb db(false);
        eightFarmers(db);
        Program p(db, true);
        QVERIFY(p.app.waitForStarted());
        QVERIFY(p.logIn());
        QVERIFY(focusWindow(p.main));
        // A press into the tree below its nodes; then the company, a
        // department and the company again from the keyboard.
        QVERIFY(clickAt(p.main, 20, windowHeight(p.main) / 2));
        QVERIFY(keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Up")}));
        // Into the list (the check box, then the grid); 0000005 is the
        // fourth row from the end.
        QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+End"), QStringLiteral("Up"), QStringLiteral("Up"),
                      QStringLiteral("Up"), QStringLiteral("Return")}));
        QString editor = p.waitForWindow(QStringLiteral("农户资料-编辑"));
        QVERIFY2(!editor.isEmpty(), "no editor after Enter in the list");
        QVERIFY(focusWindow(editor));
        // The tab bar has the focus; four Tabs reach 姓名.
        QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("End")}));
        QVERIFY(type(QStringLiteral("X")));
        QVERIFY(keys({QStringLiteral("alt+s")}));
        QVERIFY(QTest::qWaitFor([&] { return p.messages().contains(QStringLiteral("Quellmark|保存成功!")); }, 10000));
        QVERIFY(keys({QStringLiteral("alt+c")}));
        QVERIFY(p.waitGone(editor));
        // Back in the list, on the farmer saved.
        QVERIFY(focusWindow(p.main));
        QVERIFY(keys({QStringLiteral("alt+d")}));
        QVERIFY2(QTest::qWaitFor([&] { return p.messages().contains(QStringLiteral("Quellmark|删除成功!")); }, 10000),
                 qPrintable(p.messages().join(QLatin1Char('\n'))));
        QVERIFY2(p.messages().contains(QStringLiteral("Quellmark|确认要删除吗?\n农户编号:0000005 姓名:农户5X")),
                 qPrintable(p.messages().join(QLatin1Char('\n'))));

        // Enter in a one-line box closes the editor, asking about the typing
        // first (是: saved). The list's current row is now 0000006.
        QVERIFY(keys({QStringLiteral("Return")}));
        editor = p.waitForWindow(QStringLiteral("农户资料-编辑"));
        QVERIFY(!editor.isEmpty());
        QVERIFY(focusWindow(editor));
        QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("End")}));
        QVERIFY(type(QStringLiteral("Y")));
        QVERIFY(keys({QStringLiteral("Return")}));
        QVERIFY(p.waitGone(editor));
        QVERIFY(p.messages().contains(QStringLiteral("Quellmark|当前记录已修改,是否保存?")));
        if (g_windowManager) {
            // The close box, as the window manager's Alt+F4 presses it.
            QVERIFY(focusWindow(p.main));
            QVERIFY(keys({QStringLiteral("Return")}));
            editor = p.waitForWindow(QStringLiteral("农户资料-编辑"));
            QVERIFY(!editor.isEmpty());
            QVERIFY(focusWindow(editor));
            QVERIFY(
                keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("End")}));
            QVERIFY(type(QStringLiteral("Z")));
            QVERIFY(keys({QStringLiteral("alt+F4")}));
            QVERIFY(p.waitGone(editor));
            QCOMPARE(p.messages().count(QStringLiteral("Quellmark|当前记录已修改,是否保存?")), 2);
        }
        QVERIFY(p.quit());
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 7);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = '0000005'")).toInt(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = '0000006'")).toString(),
                 g_windowManager ? QStringLiteral("农户6YZ") : QStringLiteral("农户6Y"));
    }

    // 保存 on 其它信息 with another farmer's number: the message box, closed
    // with Enter, and the next key goes into 农户编号, on 基本档案 shown again,
    // and nowhere else. Real message boxes.
    void typingAfterARefusedSave() {
        test::TempDb db(false);
        eightFarmers(db);
        Program p(db, false);
        QVERIFY(p.app.waitForStarted());
        QVERIFY(p.logIn());
        QVERIFY(focusWindow(p.main));
        // Seven Tabs reach the list; Enter opens its first row, 0000001.
        QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                      QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return")}));
        const QString editor = p.waitForWindow(QStringLiteral("农户资料-编辑"));
        QVERIFY2(!editor.isEmpty(), "no editor after Enter in the list");
        QVERIFY(focusWindow(editor));
        // From the tab bar: five Tabs to 农户编号, another farmer's number typed.
        QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                      QStringLiteral("ctrl+a")}));
        QVERIFY(type(QStringLiteral("0000002")));
        // Back to the tab bar, on to 其它信息 and into 状态; 保存.
        QVERIFY(keys({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                      QStringLiteral("shift+Tab"), QStringLiteral("Right"), QStringLiteral("Tab"), QStringLiteral("alt+s")}));
        QVERIFY2(p.answerMessage(g_windowManager ? QStringLiteral("e2e_refused_save_openbox") : QString()),
                 "no message for the number in use");
        // The window active again (without a window manager, as a click on it).
        if (!g_windowManager) QVERIFY(focusWindow(editor));
        QVERIFY(type(QStringLiteral("Q")));
        if (g_windowManager) {
            QTest::qWait(300);
            shot(QStringLiteral("e2e_after_refused_save_openbox"));
        }
        QVERIFY(keys({QStringLiteral("alt+s")}));
        QVERIFY2(p.answerMessage(), "no message after the second 保存");
        if (!g_windowManager) QVERIFY(focusWindow(editor));
        QVERIFY(keys({QStringLiteral("alt+c")}));
        QVERIFY(p.waitGone(editor));
        QVERIFY(p.quit());
        // The Q went into the number (0000001 put back, then typed on), not into 状态.
        QCOMPARE(db.column(QStringLiteral("select 农户编号 || '/' || 状态 from 农户详细资料 where 姓名 = '农户1'")),
                 QStringList{QStringLiteral("0000001Q/正常")});
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 8);
    }

    // 打印 from the list's pop-up (the menu key in the list, then P): the
    // preview window comes, moves through its pages by keys, and 保存为 PDF
    // (Alt+S, the file dialog's name typed, Enter) writes every page, the
    // last farmer on the last one. Real message boxes and dialogs.
    void printPreviewToPdf() {
        test::TempDb db(false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("secret"), true);
        const qint64 one = db.addDepartment(QStringLiteral("一部"), {}, 1, QStringLiteral("A01"));
        db.exec(QStringLiteral("begin"));
        for (int i = 1; i <= 3000; ++i)
            db.addFarmer(QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0')), one, QStringLiteral("农户%1").arg(i));
        db.exec(QStringLiteral("commit"));
        Program p(db, false);
        QVERIFY(p.app.waitForStarted());
        QVERIFY(p.logIn());
        QVERIFY(focusWindow(p.main));
        // Seven Tabs reach the list; the menu key opens its pop-up.
        QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                      QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Menu")}));
        QTest::qWait(300);
        shot(QStringLiteral("e2e_list_popup"));
        QVERIFY(keys({QStringLiteral("p")}));
        const QString preview = p.waitForWindow(QStringLiteral("打印预览"));
        QVERIFY2(!preview.isEmpty(), "no print preview after P in the list's pop-up");
        QVERIFY(focusWindow(preview));
        QVERIFY(keys({QStringLiteral("Next"), QStringLiteral("Next"), QStringLiteral("ctrl+End"), QStringLiteral("Prior")}));
        QTest::qWait(300);
        shot(QStringLiteral("e2e_print_preview"));
        const QString pdf = db.folder() + QStringLiteral("/list.pdf");
        QVERIFY(keys({QStringLiteral("alt+s")}));
        const QString dialog = p.waitForWindow(QStringLiteral("保存为 PDF"));
        QVERIFY2(!dialog.isEmpty(), "no file dialog after Alt+S");
        QVERIFY(focusWindow(dialog));
        QVERIFY(type(pdf));
        QVERIFY(keys({QStringLiteral("Return")}));
        QVERIFY(p.waitGone(dialog));
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(pdf); }, 60000), "no PDF written");
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(30000));
        const QRegularExpressionMatch pages =
            QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.readAllStandardOutput()));
        QVERIFY(pages.hasMatch());
        const int count = pages.captured(1).toInt();
        QVERIFY2(count > 100, qPrintable(pages.captured(1)));
        QProcess last;
        last.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), pages.captured(1), QStringLiteral("-l"), pages.captured(1),
                                                 QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(last.waitForFinished(30000));
        const QString text = QString::fromUtf8(last.readAllStandardOutput()).remove(QLatin1Char(' '));
        QVERIFY2(text.contains(QStringLiteral("0003000")) && text.contains(QStringLiteral("第%1页共%1页").arg(count)), qPrintable(text));
        // Esc closes the preview; the main window is there as before.
        QVERIFY(focusWindow(preview));
        QVERIFY(keys({QStringLiteral("Escape")}));
        QVERIFY(p.waitGone(preview));
        QVERIFY(p.quit());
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
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString& id : windows(pid))
                    if (windowHeight(id) >= 150) login = id;
                return !login.isEmpty();
            },
            10000));
        QVERIFY(focusWindow(login));
        QVERIFY(type(QStringLiteral("secret")));
        QVERIFY(keys({QStringLiteral("Return")}));

        // The main window, captioned with the application title.
        QString main;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QStringList found = windows(pid, QStringLiteral("Quellmark"));
                         if (found.size() == 1) main = found[0];
                         return !main.isEmpty();
                     },
                     10000),
                 "no main window after Enter in the password box");
        QVERIFY(app.state() == QProcess::Running);

        // Ctrl+X: the exit question, a message box under the same caption.
        QVERIFY(focusWindow(main));
        QVERIFY(keys({QStringLiteral("ctrl+x")}));
        QString question;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QString& id : windows(pid, QStringLiteral("Quellmark")))
                             if (id != main) question = id;
                         return !question.isEmpty();
                     },
                     10000),
                 "no exit question after Ctrl+X");
        QVERIFY(focusWindow(question));
        QVERIFY(keys({QStringLiteral("Return")}));  // Yes, the default button
        QVERIFY2(app.waitForFinished(10000), "the program did not end after the exit question was answered");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

private:
    QProcess m_wm;
};

QUELLMARK_TEST_MAIN(TestKeysE2E)
#include "test_keys_e2e.moc"
