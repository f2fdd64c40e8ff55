// The login window and the About box driven from the keyboard: Enter, the
// keypad's Enter, Esc, Tab and the buttons' Alt shortcuts, each pressed on
// the control that has the focus.
#include <QPointer>
#include <QTest>

#include "forms/app/modManage.h"
#include "core/session.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "tests/common/Keys.h"
#include "tests/common/OpenLogin.h"
#include "tests/common/TestSupport.h"

// Presses real keys on the login window and the About box and checks where each leads: to the main
// window, to the end of the program, to a message, to another control or nowhere. The tables hold
// plain strings. control() turns a name into the widget, test::press plays the keys, and the
// outcome text selects the checks made in keys(). The order matters: the window must be open and
// the password filled in before the focus is set, and the keys come last.
class TestLoginKeys : public QObject {
    Q_OBJECT

    static frmLogin* openLogin() { return test::openLogin(); }

    // Maps the names used in the tables to the window's widgets. An unknown name gives nullptr, so
    // a row that uses another control needs a line here first.
    static QWidget* control(frmLogin* w, const QString& name) {
        if (name == QLatin1String("cboName")) return w->cboName;
        if (name == QLatin1String("txtPassword")) return w->txtPassword;
        if (name == QLatin1String("cmdOK")) return w->cmdOK;
        if (name == QLatin1String("cmdExit")) return w->cmdExit;
        if (name == QLatin1String("cmdCancel")) return w->cmdCancel;
        return nullptr;
    }

private slots:
    void keys_data() {
        QTest::addColumn<QString>("focus");     // the control that has the focus
        QTest::addColumn<QString>("password");  // typed before the keys
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("outcome");  // "main", "ended", "stays", "message:<text>", "focus:<control>"
        QTest::newRow("Enter in the password box") << "txtPassword"
                                                   << "pw"
                                                   << "Return"
                                                   << "main";
        // Qt tells the main Return key from the keypad's Enter key, so each has a row of its own.
        QTest::newRow("keypad Enter in the password box") << "txtPassword"
                                                          << "pw"
                                                          << "Enter"
                                                          << "main";
        QTest::newRow("Enter in the account list") << "cboName"
                                                   << "pw"
                                                   << "Return"
                                                   << "main";
        QTest::newRow("Enter, blank password") << "txtPassword"
                                               << ""
                                               << "Return"
                                               << "message:输入密码不能为空!";
        QTest::newRow("Enter, wrong password") << "txtPassword"
                                               << "nope"
                                               << "Return"
                                               << "message:密码错误!";
        // Return on a focused button presses that button. Although the right password is in the
        // box, the program ends instead of logging in.
        QTest::newRow("Enter on 退出") << "cmdExit"
                                       << "pw"
                                       << "Return"
                                       << "ended";
        QTest::newRow("Space on 登录") << "cmdOK"
                                       << "pw"
                                       << "Space"
                                       << "main";
        QTest::newRow("Alt+L") << "txtPassword"
                               << "pw"
                               << "Alt+L"
                               << "main";
        QTest::newRow("Alt+Q") << "txtPassword"
                               << "pw"
                               << "Alt+Q"
                               << "ended";
        QTest::newRow("Esc does nothing") << "txtPassword"
                                          << "pw"
                                          << "Esc"
                                          << "stays";
        QTest::newRow("Tab from the list") << "cboName"
                                           << "pw"
                                           << "Tab"
                                           << "focus:txtPassword";
        QTest::newRow("Tab from the password") << "txtPassword"
                                               << "pw"
                                               << "Tab"
                                               << "focus:cmdOK";
        QTest::newRow("Tab, Enter") << "txtPassword"
                                    << "pw"
                                    << "Tab, Return"
                                    << "main";
        // Two Tabs lead from the password box past 登录 to 退出. Together with the other Tab rows this
        // fixes the order cboName, txtPassword, cmdOK, cmdExit.
        QTest::newRow("Tab, Tab, Enter") << "txtPassword"
                                         << "pw"
                                         << "Tab, Tab, Return"
                                         << "ended";
    }
    void keys() {
        QFETCH(QString, focus);
        QFETCH(QString, password);
        QFETCH(QString, keys);
        QFETCH(QString, outcome);
        test::Services s;
        test::TempDb t(false);
        t.addUser(QStringLiteral("li"), QStringLiteral("pw"), true);
        // A login or 退出 may delete the window while the test still has to ask about it; the
        // QPointer is null in that case.
        QPointer<frmLogin> login = openLogin();
        QVERIFY(login);
        QCOMPARE(login->focusWidget(), login->txtPassword);  // where the login form puts it
        // The text is set directly, so that the only keys sent are those of the row, and they go
        // to the control focused next.
        login->txtPassword->setText(password);
        QVERIFY(test::focusOn(control(login, focus)));
        test::press(keys);
        if (outcome == QLatin1String("main")) {
            QVERIFY(frmInfo::instance());
            QVERIFY(!login || !ui::isLoaded(login));
            QCOMPARE(session().CurrentUserName, QStringLiteral("li"));
            QVERIFY(s.messages().shown.empty());
        } else if (outcome == QLatin1String("ended")) {
            QCOMPARE(ui::loadedFormCount(), 0);
            QVERIFY(test::waitFor([&] { return s.desktop().quits > 0; }));
        } else {
            // Shared by the "stays", "focus:" and "message:" outcomes: in all three the login
            // window is still open and nobody has logged in.
            QVERIFY(login && ui::isLoaded(login));
            QVERIFY(!frmInfo::instance());
            if (outcome.startsWith(QLatin1String("message:"))) {
                // mid(8) cuts off "message:", which is 8 characters long, and mid(6) below does
                // the same for "focus:", so "focus:cmdOK" leaves "cmdOK".
                QCOMPARE(s.messages().texts(), QStringList{outcome.mid(8)});
                QCOMPARE(test::focused(), login->txtPassword);
            } else {
                QVERIFY(s.messages().shown.empty());
            }
            if (outcome.startsWith(QLatin1String("focus:"))) QCOMPARE(test::focused(), control(login, outcome.mid(6)));
        }
    }

    void aboutKeys_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Enter") << "Return" << true;
        QTest::newRow("keypad Enter") << "Enter" << true;
        QTest::newRow("Esc") << "Esc" << true;
        QTest::newRow("Alt+C") << "Alt+C" << true;
        QTest::newRow("Space") << "Space" << true;
        // 登录 is hidden in the About box, so its shortcut must not press it or close the box.
        QTest::newRow("Alt+L, hidden 登录") << "Alt+L" << false;
        QTest::newRow("Ctrl+Enter") << "Ctrl+Return" << false;
    }
    void aboutKeys() {
        QFETCH(QString, keys);
        QFETCH(bool, closes);
        test::Services s;
        test::TempDb t;
        auto* main = new frmInfo();
        main->show();
        // Disabled by hand, so that isEnabled() below tells whether the closing About box has
        // given the main window back.
        main->setEnabled(false);
        QPointer<frmLogin> about = new frmLogin();
        QVERIFY(test::activate(about));
        // Space presses only the button that has the focus, so the row for it depends on cmdCancel
        // being focused.
        QVERIFY(test::focusOn(about->cmdCancel));
        test::press(keys);
        // A deleted box and an unloaded one both count as closed, and the test for null has to
        // come first.
        QCOMPARE(!about || !ui::isLoaded(about), closes);
        QCOMPARE(main->isEnabled(), closes);
        QVERIFY(ui::isLoaded(main));
        QVERIFY(s.messages().shown.empty());
        // Rows whose key leaves the box open close it here. After that everything is unloaded, so
        // that the next row starts without windows.
        if (about) about->close();
        test::unloadEverything();
    }
};

QUELLMARK_TEST_MAIN(TestLoginKeys)
#include "test_login_keys.moc"
