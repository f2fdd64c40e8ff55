// The login window and the About box, driven as a user drives them.
#include <QFontDatabase>
#include <QFontInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

#include "forms/app/modManage.h"
#include "forms/common/AppSetup.h"
#include "core/db/Connection.h"
#include "core/password.h"
#include "core/schema/AccountRoles.h"
#include "tests/common/Engines.h"
#include "core/session.h"
#include "core/stores/AccountStore.h"
#include "forms/common/Twips.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "tests/common/OpenLogin.h"
#include "tests/common/TestSupport.h"

// Drives the login window through its own widgets against temporary databases and checks what a
// user would see, along with the process-wide session. A typical test creates test::Services,
// which records messages and quit requests, then a test::TempDb, adds its accounts, and only then
// calls openLogin, because the name list is read when the window connects. logIn then fills in the
// form, clicks 登录 and takes the existence of a frmInfo as success. A function ending in _data
// supplies the rows for the test of the same name. The About box is tested here too, since it is
// the same frmLogin class in another mode.
class TestLogin : public QObject {
    Q_OBJECT

    // Shows the login window as Main does and waits for its timer to connect.
    static frmLogin* openLogin() { return test::openLogin(); }

    // A name that is not in the list leaves the selection as it is, so emptyAccountTable can pass
    // an empty name and still press the button. setText replaces the whole password without key
    // events. The result says whether a main window exists once events have settled, so it means
    // something only if no frmInfo was open before the call.
    bool logIn(frmLogin* login, const QString& name, const QString& pwd) {
        const int i = login->cboName->findText(name);
        if (i >= 0) login->cboName->setCurrentIndex(i);
        login->txtPassword->setText(pwd);
        QTest::mouseClick(login->cmdOK, Qt::LeftButton);
        test::settle();
        return frmInfo::instance() != nullptr;
    }

private slots:
    // The first window asks for its Windows fonts by the families installed:
    // the same faces as the names would give through their substitutes, and
    // the title in dark blue.
    void checkingStateLooksAsDesigned() {
        test::Services s;
        test::TempDb t(false);
        t.addUser(QStringLiteral("admin"), QStringLiteral("1"), true, false);
        // Main() is called directly because openLogin() returns only after the timer has
        // connected, when the checking look would be gone.
        Main();
        auto* login = qobject_cast<frmLogin*>(ui::loadedForms().at(0));
        QVERIFY(login);
        login->show();
        // QFontInfo reports the family really used for drawing, whereas QFont::family() would only
        // repeat the name that was asked for.
        QCOMPARE(QFontInfo(login->font()).family(), QFontInfo(QFont(QStringLiteral("宋体"), 9)).family());
        QCOMPARE(QFontInfo(login->Label1->font()).family(), QFontInfo(QFont(QStringLiteral("隶书"), 18)).family());
        QCOMPARE(login->Label1->font().pointSize(), 18);
        const QImage title = login->lblTitle->grab().toImage();
        int blue = 0;
        for (int y = 0; y < title.height(); ++y)
            for (int x = 0; x < title.width(); ++x) {
                const QColor c = title.pixelColor(x, y);
                // Counts pixels that are clearly blue: blue above 150 with red and green both
                // below 90. A pixel of (0, 0, 192) counts, a grey one of (200, 200, 200) does not.
                // Glyph edges blended with the background may miss these bounds, so the test asks
                // for no more than a count above 20.
                if (c.blue() > 150 && c.red() < 90 && c.green() < 90) ++blue;
            }
        QVERIFY2(blue > 20, "the title is not drawn in blue");
        test::screenshot(login, QStringLiteral("login-checking-look"));
    }

    void installedFamilies_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expected");
        const QStringList installed = QFontDatabase::families();
        QString firstSubstitute;
        // The expected family depends on the fonts of the machine, so it is worked out here. The
        // substitutes are tried in their own order and the first installed one is kept; later
        // matches are passed over once firstSubstitute is set.
        for (const QString& f : QFont::substitutes(QStringLiteral("宋体")))
            if (firstSubstitute.isEmpty() && installed.contains(f, Qt::CaseInsensitive)) firstSubstitute = f;
        QTest::newRow("Windows name: its first installed substitute") << QStringLiteral("宋体") << firstSubstitute;
        QTest::newRow("installed family: itself") << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("Noto Sans CJK SC");
        QTest::newRow("unknown, no substitutes: itself") << QStringLiteral("No Such Family 42") << QStringLiteral("No Such Family 42");
    }
    void installedFamilies() {
        QFETCH(QString, asked);
        QFETCH(QString, expected);
        // An empty expectation means that none of the substitutes for 宋体 is installed. The row
        // then fails here instead of comparing against an empty name.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(ui::installedFamily(asked), expected);
    }

    // Follows one window through both of its states. While tmrLoad runs it has the checking height
    // and shows the title; once the timer has stopped, the same form has the login height, the
    // title is hidden and the account list and password box are visible.
    void checkingStateThenLoginForm() {
        test::Services s;
        test::TempDb t(false);
        // Added before admin, so a list in order of insertion would show zhang first and fail the
        // check of item 0 below.
        t.addUser(QStringLiteral("zhang"), QStringLiteral("1"), false, false);
        t.addUser(QStringLiteral("admin"), QStringLiteral("1"), true, false);
        Main();
        auto forms = ui::loadedForms();
        QCOMPARE(forms.size(), size_t(1));
        auto* login = qobject_cast<frmLogin*>(forms[0]);
        QVERIFY(login);
        QVERIFY(login->tmrLoad->isActive());
        QCOMPARE(login->height(), twips::toPx(frmLogin::kCheckingHeight));
        QCOMPARE(login->width(), twips::toPx(frmLogin::kWidth));
        QCOMPARE(login->lblTitle->text(), QStringLiteral("欢迎使用Quellmark!\n正在检测网络..."));
        // No caption text: the title bar shows the application's name for an
        // empty title (X11, Windows), so the title is blank, not empty.
        QVERIFY(!login->windowTitle().isEmpty());
        QVERIFY(login->windowTitle().trimmed().isEmpty());
        login->show();
        // Compares the title held by the native window as well. windowHandle() is null until the
        // widget has a native window, so this has to come after show().
        QCOMPARE(login->windowHandle()->title(), login->windowTitle());
        test::screenshot(login, QStringLiteral("login-checking"));
        // The connection is made from the timer, so the event loop has to run before the session
        // has an open connection to check.
        test::waitFor([&] { return !login->tmrLoad->isActive(); });
        test::settle();
        QVERIFY(session().mainConnection().isOpen());
        QCOMPARE(login->height(), twips::toPx(frmLogin::kLoginHeight));
        QVERIFY(login->cboName->isVisible());
        QVERIFY(login->txtPassword->isVisible());
        QVERIFY(login->lblTitle->isHidden());
        QCOMPARE(login->cboName->count(), 2);
        QCOMPARE(login->cboName->itemText(0), QStringLiteral("admin"));  // ordered by name
        QCOMPARE(login->cboName->currentIndex(), 0);
        QVERIFY(s.messages().shown.empty());
        // Typed password characters show as "*".
        login->txtPassword->setFocus();
        // Sends real key events for five characters, one of them a space. Each is masked, the
        // space too, while text() keeps what was typed.
        QTest::keyClicks(login->txtPassword, QStringLiteral("ab c1"));
        QCOMPARE(login->txtPassword->displayText(), QStringLiteral("*****"));
        QCOMPARE(login->txtPassword->text(), QStringLiteral("ab c1"));
        test::screenshot(login, QStringLiteral("login-form"));
    }

    // The rows spell out the rules for comparing passwords. Blanks around the typed text do not
    // matter, case does. A box with nothing in it gets a message of its own, while a box holding
    // only blanks counts as a wrong password.
    void passwords_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("hashed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");  // empty: logged in
        QTest::newRow("right") << "open sesame" << true << "open sesame"
                               << "";
        QTest::newRow("padded") << "open sesame" << true << "  open sesame "
                                << "";
        QTest::newRow("wrong") << "open sesame" << true << "open"
                               << "密码错误!";
        QTest::newRow("blank") << "open sesame" << true << ""
                               << "输入密码不能为空!";
        QTest::newRow("spaces only") << "open sesame" << true << "   "
                                     << "密码错误!";
        // Blanks alone do not match even an empty stored password, so an account without a
        // password is not opened by typing spaces.
        QTest::newRow("spaces only against blank") << "" << false << "   "
                                                   << "密码错误!";
        // The stored clear text may have blanks around it as well: " old " is matched by "old".
        // passwords() then checks that this login has replaced the clear text by a hash.
        QTest::newRow("legacy clear text") << " old " << false << "old"
                                           << "";
        QTest::newRow("legacy wrong") << "old" << false << "olD"
                                      << "密码错误!";
    }
    void passwords() {
        QFETCH(QString, stored);
        QFETCH(bool, hashed);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        test::Services s;
        test::TempDb t(false);
        // The third argument makes li a super user, which the check of CurrentUserIsSuper relies
        // on; the fourth decides whether the password is stored as a hash or as clear text.
        t.addUser(QStringLiteral("li"), stored, true, hashed);
        frmLogin* login = openLogin();
        QVERIFY(login);
        const bool in = logIn(login, QStringLiteral("li"), typed);
        if (message.isEmpty()) {
            QVERIFY(in);
            QVERIFY(!ui::isLoaded(login));
            QCOMPARE(session().CurrentUserName, QStringLiteral("li"));
            QVERIFY(session().CurrentUserIsSuper);
            QVERIFY(s.messages().shown.empty());
            // Whatever it was, the stored password is now in the hash form.
            const QString now = t.scalar(QStringLiteral("select 密码 from 系统管理员")).toString();
            QVERIFY(password::isHashForm(now));
            // verify gets the text exactly as typed, so in the padded row it has to accept "  open
            // sesame " with its blanks against the stored hash.
            QVERIFY(password::verify(typed, now));
        } else {
            QVERIFY(!in);
            QVERIFY(ui::isLoaded(login));
            QCOMPARE(s.messages().texts(), QStringList{message});
            QCOMPARE(s.messages().shown[0].title, QStringLiteral("Quellmark"));
            QCOMPARE(s.messages().shown[0].icon, message == QStringLiteral("密码错误!") ? ui::Icon::Critical : ui::Icon::None);
            if (message == QStringLiteral("密码错误!")) QVERIFY(login->txtPassword->text().isEmpty());
            QCOMPARE(login->cboName->currentText(), QStringLiteral("li"));
            QVERIFY(session().CurrentUserName.isEmpty());
            // A refused login must leave the stored value as it was. In the hashed rows the table
            // holds a hash, which differs from the plain text in stored, so equality is expected
            // only for clear text: "old" is still "old", while "open sesame" is not found as such.
            QCOMPARE(t.scalar(QStringLiteral("select 密码 from 系统管理员")).toString() == stored, !hashed);
        }
    }

    // On a server whose accounts are its own roles the program starts as
    // the list role (Data.conn's user, its password from libpq's places),
    // lists the names, and signs in as the chosen account's role with the
    // typed password: the server says whether it is right.
    void serverAccountSignsInAsItsRole_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("in");
        QTest::newRow("right") << "li-pw" << true;
        QTest::newRow("padded") << "  li-pw " << true;
        QTest::newRow("wrong") << "li-px" << false;
        // This is the right password for wang, so the row shows that a password counts only for
        // the account chosen in the list.
        QTest::newRow("another account's") << "wang-pw" << false;
        QTest::newRow("spaces only") << "   " << false;
        QTest::newRow("the list role's") << "" << false;  // filled in below
    }
    void serverAccountSignsInAsItsRole() {
        QFETCH(QString, typed);
        QFETCH(bool, in);
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::Services s;
        test::TempDb t(QStringLiteral("postgresql"), false);
        // The returned id is kept to ask the server for li's role name further down. The 0 goes
        // with an ordinary account: after the login CurrentUserIsSuper must be false.
        const qint64 li = accountroles::saveAccount(t.check(), -1, QStringLiteral("li"), 0, QStringLiteral("li-pw"));
        accountroles::saveAccount(t.check(), -1, QStringLiteral("wang"), 1, QStringLiteral("wang-pw"));
        const QString listPassword = accountroles::renewListPassword(t.check());
        // The list role's password exists only at run time, so its row carries an empty string and
        // gets the real value here. The program itself connects with this password, yet it must
        // not sign anyone in as li.
        if (typed.isEmpty()) typed = listPassword;
        {
            // The inner block destroys the QFile, which closes it and writes out its buffer,
            // before the login window reads Data.conn.
            QFile conf(t.folder() + QStringLiteral("/Data.conn"));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write((t.serverConninfo() + QStringLiteral(" user=") + accountroles::listRole(t.check()) + QLatin1Char('\n')).toUtf8());
        }
        // libpq takes the password from PGPASSWORD when the connection string has none, so the
        // list role can connect without one being written to Data.conn.
        qputenv("PGPASSWORD", listPassword.toUtf8());
        // The environment variable and the sign-in role belong to the whole process and would
        // reach the next row. The guard clears both on every return, including the early one made
        // by a failing QVERIFY or QCOMPARE.
        const auto unset = qScopeGuard([] {
            qunsetenv("PGPASSWORD");
            db::clearServerSignIn();
        });
        frmLogin* login = openLogin();
        QVERIFY(login);
        QCOMPARE(login->cboName->count(), 2);
        QVERIFY(login->cboName->findText(QStringLiteral("li")) >= 0);
        const bool signedIn = logIn(login, QStringLiteral("li"), typed);
        QCOMPARE(signedIn, in);
        if (in) {
            QCOMPARE(session().CurrentUserName, QStringLiteral("li"));
            QVERIFY(!session().CurrentUserIsSuper);
            // session_user is the role that the connection authenticated as. Unlike current_user
            // it does not change with SET ROLE, so it shows that the server really signed in li's
            // own role.
            db::Statement who(session().mainConnection(), QStringLiteral("select session_user"));
            QVERIFY(who.next());
            QCOMPARE(who.text(0), t.scalar(QStringLiteral("select quellmark_account_role(cast(? as bigint))"), {li}).toString());
            // Later connections of the program sign in as the account too.
            db::Connection more;
            more.Open(session().ConnectionString);
            db::Statement again(more, QStringLiteral("select session_user"));
            QVERIFY(again.next());
            QCOMPARE(again.text(0), who.text(0));
            QVERIFY(s.messages().shown.empty());
            // Closing every window also has to drop the role kept for later connections; otherwise
            // the next login window would connect as li instead of as the list role.
            CloseAllForms(false);
            QVERIFY(db::serverSignInRole().isEmpty());
        } else {
            QCOMPARE(s.messages().texts(), QStringList{QStringLiteral("密码错误!")});
            QVERIFY(login->txtPassword->text().isEmpty());
            QVERIFY(session().CurrentUserName.isEmpty());
            // A refused password must not leave its role behind either, or later connections would
            // go on trying to sign in with it.
            QVERIFY(db::serverSignInRole().isEmpty());
        }
    }

    // A server reached over the network without sslmode=require or
    // stronger is named in a warning before the login form is used.
    void unencryptedNetworkConnectionWarned_data() {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<bool>("warned");
        QTest::newRow("other host") << "host=db.example dbname=q" << true;
        // prefer falls back to an unencrypted connection when the server offers no TLS, so it is
        // warned about just like the row without any sslmode, for which libpq uses prefer as well.
        QTest::newRow("other host, prefer") << "host=db.example dbname=q sslmode=prefer" << true;
        // One host on the network is enough for a warning, even when the first one in the list is
        // loopback, as libpq may go on to the second.
        QTest::newRow("second host of a list") << "host=127.0.0.1,db2.example dbname=q sslmode=disable" << true;
        // libpq connects to hostaddr and keeps host for checking names, so host=localhost does not
        // make this connection a local one.
        QTest::newRow("hostaddr") << "host=localhost hostaddr=10.1.2.3 dbname=q" << true;
        QTest::newRow("require") << "host=db.example dbname=q sslmode=require" << false;
        QTest::newRow("verify-full") << "host=db.example dbname=q sslmode=verify-full" << false;
        QTest::newRow("loopback") << "host=127.0.0.1 dbname=q" << false;
        QTest::newRow("localhost") << "host=localhost dbname=q" << false;
        // libpq reads a host that begins with a slash as the directory of a Unix socket, so
        // nothing crosses the network. The next row has no host at all and stays local in the same
        // way.
        QTest::newRow("socket") << "host=/var/run/postgresql dbname=q" << false;
        QTest::newRow("default socket") << "dbname=q" << false;
        // The URI form carries a host too, so the check has to understand it as well as the
        // key=value form.
        QTest::newRow("uri") << "postgresql://db.example/q" << true;
    }
    void unencryptedNetworkConnectionWarned() {
        QFETCH(QString, conninfo);
        QFETCH(bool, warned);
        const QString warning = db::insecureTransportWarning(conninfo);
        // An empty text means that there is nothing to warn about. When there is a warning, it has
        // to name the setting that would end it.
        QCOMPARE(!warning.isEmpty(), warned);
        if (warned) QVERIFY2(warning.contains(QStringLiteral("sslmode=verify-full")), qPrintable(warning));
    }

    // The login window shows that warning for its own connection: the test
    // server reached as 127.0.0.2 over plain TCP stands for one elsewhere.
    void loginWindowWarnsOfAnUnencryptedServer() {
        const QString tls = qEnvironmentVariable("QUELLMARK_TEST_PG_TLS");
        if (tls.isEmpty()) {
            // A machine without the TLS server skips this test. With QUELLMARK_TEST_PG_REQUIRED
            // set to some value the missing server is a failure instead, so a run that is meant to
            // cover PostgreSQL cannot pass by skipping.
            if (!qEnvironmentVariableIsEmpty("QUELLMARK_TEST_PG_REQUIRED"))
                QFAIL("QUELLMARK_TEST_PG_TLS is not set (scripts/pg-test-cluster.sh start-tls)");
            QSKIP("no TLS test server (QUELLMARK_TEST_PG_TLS)");
        }
        test::Services s;
        test::TempDb t(QStringLiteral("postgresql"), false);
        t.addUser(QStringLiteral("li"), QStringLiteral("l"), true);
        static const QRegularExpression port(QStringLiteral("port=(\\d+)"));
        // Joins two sources: the port comes from the TLS server's settings, the remainder from
        // serverConninfo() without its first two fields. section with a start of 2 drops those, so
        // "a b c d" would leave "c d". The new host, port and sslmode=disable take their place in
        // front.
        const QString plain = QStringLiteral("host=127.0.0.2 port=%1 sslmode=disable %2")
                                  .arg(port.match(tls).captured(1), t.serverConninfo().section(QLatin1Char(' '), 2));
        {
            QFile conf(t.folder() + QStringLiteral("/Data.conn"));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write((plain + QLatin1Char('\n')).toUtf8());
        }
        frmLogin* login = openLogin();
        QVERIFY(login);
        // Exactly one message has appeared by the time the form is ready, and it is the warning.
        // It only informs: the login at the end of the test still has to succeed.
        QCOMPARE(s.messages().shown.size(), size_t(1));
        QVERIFY2(s.messages().shown[0].text.contains(QStringLiteral("127.0.0.2")), qPrintable(s.messages().shown[0].text));
        QCOMPARE(s.messages().shown[0].icon, ui::Icon::Exclamation);
        // The login form is there and works.
        QCOMPARE(login->cboName->currentText(), QStringLiteral("li"));
        QVERIFY(logIn(login, QStringLiteral("li"), QStringLiteral("l")));
    }

    // The login window lists li and wang; the other user then deletes wang
    // from a program of its own: wang's name is still in the list here, but
    // that account no longer logs in, and the login says why (not a wrong
    // password) and takes the name out of the list.
    void accountDeletedByAnotherUser() {
        test::Services s;
        test::TempDb t(false);
        t.addUser(QStringLiteral("li"), QStringLiteral("l"), true);
        t.addUser(QStringLiteral("wang"), QStringLiteral("w"), false);
        frmLogin* login = openLogin();
        QVERIFY(login);
        QVERIFY(login->cboName->findText(QStringLiteral("wang")) >= 0);
        const qint64 wang = t.scalar(QStringLiteral("select rowid from 系统管理员 where 用户名 = 'wang'")).toLongLong();
        // Deletes the row over the test's own connection while the window still shows the name.
        // The check for Done makes sure that the account is really gone before the login is tried.
        QCOMPARE(stores::AccountStore(t.check()).remove(wang), stores::AccountStore::Result::Done);

        login->cboName->setCurrentIndex(login->cboName->findText(QStringLiteral("wang")));
        login->txtPassword->setFocus();
        // Types the password that was right for wang, so only the missing account can be the
        // reason for the refusal.
        QTest::keyClicks(login->txtPassword, QStringLiteral("w"));
        QTest::mouseClick(login->cmdOK, Qt::LeftButton);
        test::settle();
        QVERIFY(!frmInfo::instance());
        QCOMPARE(s.messages().texts(), QStringList{QStringLiteral("用户[wang]已不存在(已被删除),请选择其他用户!")});
        QVERIFY(session().CurrentUserName.isEmpty());
        QVERIFY(login->txtPassword->text().isEmpty());
        QCOMPARE(login->cboName->findText(QStringLiteral("wang")), -1);
        // The account still there logs in.
        QVERIFY(logIn(login, QStringLiteral("li"), QStringLiteral("l")));
        QCOMPARE(session().CurrentUserName, QStringLiteral("li"));
    }

    // Without any account the login form still opens. logIn finds no name to select, and a click
    // with some password typed gives the message for a wrong password, not one about a missing
    // account.
    void emptyAccountTable() {
        test::Services s;
        test::TempDb t(false);
        frmLogin* login = openLogin();
        QVERIFY(login);
        QCOMPARE(login->cboName->count(), 0);
        QVERIFY(!logIn(login, {}, QStringLiteral("anything")));
        QCOMPARE(s.messages().texts(), QStringList{QStringLiteral("密码错误!")});
    }

    // A file whose account table is not the program's (here 权限 may be
    // null) is refused before any account is read.
    void changedAccountTableRefused() {
        test::Services s;
        test::TempDb t(false);
        // Dropping the table takes its index and triggers with it, which is why the expected
        // message lists them as missing besides the changed definition.
        t.exec(QStringLiteral("drop table 系统管理员"));
        t.exec(QStringLiteral("create table 系统管理员 (用户名 VARCHAR(16), 密码 VARCHAR(128), 权限 BOOLEAN)"));
        t.exec(QStringLiteral("insert into 系统管理员 values ('wang', 'pw', null)"));
        // A QPointer becomes null if the refused window is deleted, so the next check can accept
        // both a deleted window and one that is merely unloaded.
        QPointer<frmLogin> login = openLogin();
        QVERIFY(!login || !ui::isLoaded(login));
        QCOMPARE(s.messages().shown.size(), size_t(1));
        const QString text = s.messages().shown[0].text;
        // Only the beginning and the end of the message are fixed, here and in the endsWith below,
        // which leaves room for further detail between them.
        QVERIFY2(
            text.startsWith(QStringLiteral("错误:3343\n数据库文件不是本程序的数据库: 表 系统管理员 的定义不同, 缺少索引 系统管理员_用户名, "
                                           "缺少触发器 修改记录_系统管理员_添加, 缺少触发器 修改记录_系统管理员_修改, "
                                           "缺少触发器 修改记录_系统管理员_删除\n")),
            qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("请设置数据库连接项或与网络管理员联系!")));
        QVERIFY(session().ConnectFailed);
        QVERIFY(!session().mainConnection().isOpen());
        QVERIFY(!frmInfo::instance());
    }

    // A name that cannot be read gives one message and does not keep the window from its login
    // state: the list is visible and the form has its login height.
    void nullNameInListIsReported() {
        test::Services s;
        test::TempDb t(false);
        t.addUser(QStringLiteral("a"), QStringLiteral("pw"), false, false);
        t.exec(QStringLiteral("insert into 系统管理员 (用户名, 密码, 权限) values (null, 'x', 0)"));
        t.addUser(QStringLiteral("b"), QStringLiteral("pw"), false, false);
        frmLogin* login = openLogin();
        QVERIFY(login);
        // Nulls sort first: the list stops at once, but the form is shown.
        QCOMPARE(s.messages().shown.size(), size_t(1));
        QCOMPARE(s.messages().shown[0].title, QStringLiteral("运行错误"));
        QVERIFY(login->cboName->isVisible());
        QCOMPARE(login->height(), twips::toPx(frmLogin::kLoginHeight));
    }

    void failedConnectionEndsTheProgram() {
        test::Services s;
        test::TempDb t(false);
        // The database file is removed first so that the last check can show that a failed
        // connection does not create a new one in its place.
        QFile::remove(t.path());
        // The archive configured is a server that cannot be reached.
        QFile conn(t.folder() + QStringLiteral("/Data.conn"));
        QVERIFY(conn.open(QIODevice::WriteOnly));
        // With an absolute folder path libpq takes the host for a socket directory. The test never
        // creates "nowhere", so connecting fails without any network, and the name can be looked
        // for in the message.
        conn.write(QStringLiteral("host=%1/nowhere port=1 dbname=x\n").arg(t.folder()).toUtf8());
        // Closed by hand because this QFile lives to the end of the function, and its buffered
        // text has to be in the file before the login window reads it.
        conn.close();
        openLogin();  // the failed connection unloads it
        QVERIFY(test::waitFor([&] { return ui::loadedFormCount() == 0; }));
        QVERIFY(session().ConnectFailed);
        QCOMPARE(s.messages().shown.size(), size_t(1));
        const test::Message& m = s.messages().shown[0];
        QVERIFY(m.text.startsWith(QStringLiteral("错误:")));
        QVERIFY2(m.text.contains(QStringLiteral("nowhere")), qPrintable(m.text));
        QVERIFY(m.text.endsWith(QStringLiteral("\n请设置数据库连接项或与网络管理员联系!")));
        QCOMPARE(m.icon, ui::Icon::Exclamation);
        // The request to quit may arrive only after the event loop has run, so it is waited for
        // rather than checked at once.
        QVERIFY(test::waitFor([&] { return s.desktop().quits > 0; }));
        QVERIFY(!QFile::exists(t.path()));
    }

    void logInAgainAfterLogOutSeesNewAccounts() {
        test::Services s;
        test::TempDb t(false);
        t.addUser(QStringLiteral("first"), QStringLiteral("pw"), false, false);
        frmLogin* login = openLogin();
        QVERIFY(logIn(login, QStringLiteral("first"), QStringLiteral("pw")));
        QVERIFY(!session().CurrentUserIsSuper);
        // Log-out: every window closes silently, then Main shows a new login.
        session().ConfirmExit = false;
        CloseAllForms(false);
        test::settle();
        QCOMPARE(ui::loadedFormCount(), 0);
        // The connection has to go with the last window, so that the next login opens one of its
        // own and reads the account table again.
        QVERIFY(!session().MainConnection);
        // Added between the two logins and, unlike first, a super user. The session's flag
        // therefore has to turn from false to true and cannot be left over from the earlier login.
        t.addUser(QStringLiteral("second"), QStringLiteral("pw2"), true, false);
        login = openLogin();
        QVERIFY(login);
        QCOMPARE(login->cboName->count(), 2);
        QVERIFY(logIn(login, QStringLiteral("second"), QStringLiteral("pw2")));
        QVERIFY(session().CurrentUserIsSuper);
        QCOMPARE(session().CurrentUserName, QStringLiteral("second"));
    }

    void exitEndsTheProgram() {
        test::Services s;
        test::TempDb t(false);
        frmLogin* login = openLogin();
        QVERIFY(login);
        QTest::mouseClick(login->cmdExit, Qt::LeftButton);
        QCOMPARE(ui::loadedFormCount(), 0);
        QVERIFY(test::waitFor([&] { return s.desktop().quits > 0; }));
        // The program ends because its last window has closed: a quit was requested, and the
        // counter for a forced end stays at 0.
        QCOMPARE(s.desktop().ended, 0);
    }

    void aboutBox() {
        test::Services s;
        test::TempDb t;
        auto* main = new frmInfo();
        main->show();
        main->setEnabled(false);  // the main window disables itself first
        // frmLogin serves as the About box too. The session has to be in this mode before the form
        // below is created, so it is checked first.
        QVERIFY(session().AboutMode);
        auto* about = new frmLogin();
        about->show();
        test::settle(120);
        QVERIFY(!about->tmrLoad->isActive());
        QCOMPARE(about->windowTitle(), QStringLiteral("关于..."));
        QCOMPARE(about->height(), twips::toPx(frmLogin::kAboutHeight));
        QVERIFY(about->lblInfo[1]->text().startsWith(QStringLiteral("此版本为测试版,目前数据库结构设计很简单")));
        QVERIFY(about->lblInfo[1]->text().endsWith(QLatin1Char('\n')));
        // The version, as the program's --version prints it: "Quellmark 0.1 (数据库结构版本 3,服务器上 5)".
        QProcess program;
        // The expected version is read from the built program instead of being written into the
        // test, so a new version number needs no change here.
        program.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"), {QStringLiteral("--version")});
        QVERIFY(program.waitForFinished(10000));
        const QString said = QString::fromUtf8(program.readAllStandardOutput()).trimmed();
        // Captures the program version and the text inside the parentheses. The line quoted above
        // gives "0.1" and "数据库结构版本 3,服务器上 5", so the label has to read "版本 0.1(数据库结构版本 3,服务器上 5)".
        const QRegularExpression form(QStringLiteral("^Quellmark (\\S+) \\((数据库结构版本 \\d+,服务器上 \\d+)\\)$"));
        const QRegularExpressionMatch m = form.match(said);
        QVERIFY2(m.hasMatch(), qPrintable(said));
        QVERIFY(about->lblInfo[0]->isVisible());
        QCOMPARE(about->lblInfo[0]->text(), QStringLiteral("版本 %1(%2)").arg(m.captured(1), m.captured(2)));
        QVERIFY(about->cmdCancel->isVisible());
        QVERIFY(about->fraInfo->isVisible());
        QVERIFY(!about->cboName->isVisible());
        QVERIFY(!about->txtPassword->isVisible());
        // The main window stays disabled for as long as the About box is open. Closing the box has
        // to enable it again, which is checked after the click on cmdCancel.
        QVERIFY(!main->isEnabled());
        test::screenshot(about, QStringLiteral("about"));
        QTest::mouseClick(about->cmdCancel, Qt::LeftButton);
        test::settle();
        QVERIFY(main->isEnabled());
        QVERIFY(ui::isLoaded(main));
        QCOMPARE(ui::loadedFormCount(), 1);
        QVERIFY(s.messages().shown.empty());
    }

    void closeAllFormsStopsAtTheClosingMainWindow() {
        test::Services s;
        test::TempDb t;
        auto* main = new frmInfo();
        main->show();
        auto* other = new frmLogin();  // About box, loaded after the main window
        other->show();
        // Makes the main window ask before it closes; logInAgainAfterLogOutSeesNewAccounts turns
        // the same flag off to close without a question.
        session().ConfirmExit = true;
        // The question is answered from this list while close() is still running, so the answer
        // has to be there before the call.
        s.messages().answers = {ui::Answer::No};
        main->close();  // the close question answered No keeps everything
        QVERIFY(ui::isLoaded(main));
        QVERIFY(ui::isLoaded(other));
        QCOMPARE(s.messages().texts(), QStringList{QStringLiteral("确认要退出吗?(Y/N)")});
        // The second question needs an answer of its own. With Yes the main window closes and
        // takes the About box with it, so no form is left.
        s.messages().answers = {ui::Answer::Yes};
        main->close();
        test::settle();
        QCOMPARE(ui::loadedFormCount(), 0);
        QCOMPARE(s.desktop().ended, 0);  // ended by itself, not forced
        QVERIFY(test::waitFor([&] { return s.desktop().quits > 0; }));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included after it;
// without that the meta-object would be missing at link time.
QUELLMARK_TEST_MAIN(TestLogin)
#include "test_login.moc"
