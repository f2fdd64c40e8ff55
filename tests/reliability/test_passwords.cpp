// Passwords are never shown, logged or stored in the clear: a walk through
// every place a password is typed (log-in right and wrong, a legacy
// clear-text account, the account window's refusals and saves) looks at
// every message, every text any window shows and everything written to the
// program's log output, and at every stored password.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QElapsedTimer>
#include <QTest>

#include "forms/app/modManage.h"
#include "core/password.h"
#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "forms/admin/frmUser.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "tests/common/OpenLogin.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

// Qt's message handler is a plain function pointer with no user data, so the collected texts have
// to live in a global. The walk clears it before installing capture(), and leak() reads it
// together with the window texts.
QStringList g_output;  // everything written through Qt's message handler
QtMessageHandler g_previous = nullptr;

// Keeps each message for leak() and still passes it on, so the handler that was there before goes
// on printing as usual.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_output << text;
    if (g_previous) g_previous(type, context, text);
}

// Every text a user could see in the loaded windows. Password boxes count
// with what they display, not what they hold.
QStringList shownTexts() {
    QStringList out;
    // topLevelWidgets() also returns windows that exist but are hidden, and visibility is not
    // tested, so a text left in a closed window that still lives counts as shown.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        out << top->windowTitle() << top->toolTip();
        for (QWidget* w : top->findChildren<QWidget*>()) {
            out << w->toolTip() << w->statusTip() << w->accessibleName();
            if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
            if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
            // displayText() gives the mask characters while the echo mode is Password. If a box
            // were switched to Normal, the typed secret would turn up here.
            if (auto* e = qobject_cast<QLineEdit*>(w)) out << e->displayText() << e->placeholderText();
            if (auto* p = qobject_cast<QPlainTextEdit*>(w)) out << p->toPlainText();
            if (auto* c = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
            if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model()) {
                const QAbstractItemModel* m = v->model();
                for (int c = 0; c < m->columnCount(); ++c) out << m->headerData(c, Qt::Horizontal).toString();
                for (int r = 0; r < m->rowCount(); ++r)
                    for (int c = 0; c < m->columnCount(); ++c) out << m->data(m->index(r, c)).toString();
            }
        }
    }
    return out;
}

// Each password typed or stored in these tests, all distinct so that a hit names its source. A new
// password used in the walk must be added here, or leak() will not look for it.
const QStringList kSecrets = {QStringLiteral("Adm1n-secret"),  QStringLiteral("Wrong-secret-1"), QStringLiteral("Bob-clear-pw"),
                              QStringLiteral("Bob-wrong-old"), QStringLiteral("Bob-new-pw"),     QStringLiteral("Carol-new-pw"),
                              QStringLiteral("Carol-new-pX")};

// Returns an empty string when nothing leaks. Otherwise it gives the secret and the first 120
// characters of the text holding it, which the tests use as the failure message.
QString leak(const test::ScriptedMessages& m) {
    QStringList seen = shownTexts() + g_output;
    for (const test::Message& x : m.shown) seen << x.text << x.title;
    for (const QString& text : seen)
        for (const QString& secret : kSecrets)
            if (text.contains(secret)) return secret + QStringLiteral(" in: ") + text.left(120);
    return {};
}

// Gives the names of the accounts whose stored password is not in hash form, so an empty list
// means that all are hashed and a failed comparison says whose is not.
QStringList storedNotHashed(test::TempDb& db) {
    QStringList out;
    db::Statement st(db.check(), QStringLiteral("select 用户名, 密码 from 系统管理员"));
    while (st.next())
        if (!password::isHashForm(st.text(1))) out << st.text(0);
    return out;
}

static frmLogin* openLogin() { return test::openLogin(); }

}  // namespace

class TestPasswords : public QObject {
    Q_OBJECT
private slots:
    void nothingShowsAPassword();
    void newDatabasesStoreHashes();
    void hashBeyondTheProgramsCostsIsAWrongPassword();
};

void TestPasswords::nothingShowsAPassword() {
    test::Services svc;
    test::TempDb db(false);
    db.addUser(QStringLiteral("admin"), QStringLiteral("Adm1n-secret"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("Bob-clear-pw"), false, /*hashed=*/false);
    g_output.clear();
    g_previous = qInstallMessageHandler(capture);
    // QVERIFY and QCOMPARE return from the function on failure. The guard puts the former handler
    // back on those paths too.
    auto restore = qScopeGuard([] { qInstallMessageHandler(g_previous); });

    // Log-in: a wrong password, then the legacy account with its right one.
    frmLogin* login = openLogin();
    QVERIFY(login);
    QCOMPARE(login->txtPassword->echoMode(), QLineEdit::Password);
    login->cboName->setCurrentIndex(login->cboName->findText(QStringLiteral("admin")));
    login->txtPassword->setText(QStringLiteral("Wrong-secret-1"));
    QVERIFY2(leak(svc.messages()).isEmpty(), qPrintable(leak(svc.messages())));
    login->cmdOK_Click();
    test::settle();
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("密码错误!")});
    // Bob is still in the clear here: a refused log-in as admin converts nobody else's password.
    // His own log-in below does it.
    QCOMPARE(storedNotHashed(db), QStringList{QStringLiteral("bob")});
    login->cboName->setCurrentIndex(login->cboName->findText(QStringLiteral("bob")));
    login->txtPassword->setText(QStringLiteral("Bob-clear-pw"));
    login->cmdOK_Click();
    test::settle();
    QVERIFY(frmInfo::instance());
    QVERIFY2(leak(svc.messages()).isEmpty(), qPrintable(leak(svc.messages())));
    // The clear-text password was replaced by its hash at this first log-in.
    QCOMPARE(storedNotHashed(db), QStringList());
    QVERIFY(password::verify(QStringLiteral("Bob-clear-pw"), db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名='bob'"))));

    // The account window, as a super user: every refusal and every save.
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmUser;
    w->show();
    test::settle();
    // Box 0 takes the old password, 1 the new one and 2 its confirmation. All must be masked, or
    // shownTexts() would find what is typed below.
    for (QLineEdit* box : w->txtPassword) QCOMPARE(box->echoMode(), QLineEdit::Password);
    w->cmdEdit_Click(0);
    w->txtUser->setText(QStringLiteral("carol"));
    w->txtPassword[1]->setText(QStringLiteral("Carol-new-pw"));
    w->txtPassword[2]->setText(QStringLiteral("Carol-new-pX"));
    w->cmdEdit_Click(2);
    w->txtPassword[1]->setText(QStringLiteral("Carol-new-pw"));
    w->txtPassword[2]->setText(QStringLiteral("Carol-new-pw"));
    w->cmdEdit_Click(2);
    QVERIFY2(leak(svc.messages()).isEmpty(), qPrintable(leak(svc.messages())));
    w->cmdEdit_Click(3);
    // Editing bob: a wrong old password, then the right one.
    w->close();
    test::settle();
    // Only the name changes, and CurrentUserIsSuper stays true from above. The window is closed
    // and made anew after the change.
    session().CurrentUserName = QStringLiteral("bob");
    w = new frmUser;
    w->show();
    test::settle();
    w->txtPassword[0]->setText(QStringLiteral("Bob-wrong-old"));
    w->txtPassword[1]->setText(QStringLiteral("Bob-new-pw"));
    w->txtPassword[2]->setText(QStringLiteral("Bob-new-pw"));
    w->cmdEdit_Click(2);
    // Only the old password is typed again. The save stores Bob-new-pw, so the refusal before it
    // must have left boxes 1 and 2 filled.
    w->txtPassword[0]->setText(QStringLiteral("Bob-clear-pw"));
    w->cmdEdit_Click(2);
    QVERIFY2(leak(svc.messages()).isEmpty(), qPrintable(leak(svc.messages())));
    // The list has grown since the start of the test: admin's failed log-in, Carol's mismatch,
    // Carol saved, Bob's wrong old password, Bob saved. Bob's successful log-in adds nothing.
    QCOMPARE(svc.messages().texts(),
             (QStringList{QStringLiteral("密码错误!"), QStringLiteral("新密码与确认密码输入不一致或都为空,请重新输入新密码!"),
                          QStringLiteral("保存成功!"), QStringLiteral("旧密码输入不正确或为空,请重新输入!"), QStringLiteral("保存成功!")}));
    QCOMPARE(storedNotHashed(db), QStringList());
    QVERIFY(password::verify(QStringLiteral("Bob-new-pw"), db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名='bob'"))));
    QVERIFY(
        password::verify(QStringLiteral("Carol-new-pw"), db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名='carol'"))));
    // No stored form holds the password itself.
    for (const QString& v : db.column(QStringLiteral("select 密码 from 系统管理员")))
        for (const QString& secret : kSecrets) QVERIFY(!v.contains(secret));
    test::unloadEverything();
}

// A stored hash asking for 2^32-1 passes (an hour of log-in) is never
// worked out: the right password typed gets the wrong password's message
// at once, and nothing is written.
void TestPasswords::hashBeyondTheProgramsCostsIsAWrongPassword() {
    test::Services svc;
    test::TempDb db(false);
    db.addUser(QStringLiteral("admin"), QStringLiteral("Adm1n-secret"), true);
    // A true hash of the right password with only its pass count changed, so a refusal can come
    // from the cost alone and not from a wrong password.
    const QString endless =
        password::hash(QStringLiteral("Adm1n-secret")).replace(QStringLiteral(",t=2,"), QStringLiteral(",t=4294967295,"));
    // replace() does nothing when the text is not found. Without this check a change of the
    // default cost would leave an ordinary hash, and the log-in would simply succeed.
    QVERIFY(endless.contains(QStringLiteral(",t=4294967295,")));
    db.exec(QStringLiteral("update 系统管理员 set 密码 = ?"), {endless});
    frmLogin* login = openLogin();
    QVERIFY(login);
    QVERIFY(test::focusOn(login->txtPassword));
    QTest::keyClicks(login->txtPassword, QStringLiteral("Adm1n-secret"));
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(login->txtPassword, Qt::Key_Return);
    // keyClick() returns after the key has been handled, so the time includes the log-in's own
    // work.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("密码错误!")});
    // Compared character for character: a log-in that hashed the password anew would change the
    // text even for the same password.
    QCOMPARE(db.column(QStringLiteral("select 密码 from 系统管理员")), QStringList{endless});
}

void TestPasswords::newDatabasesStoreHashes() {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Data.mdb");
    // The demo data is asked for as well, so the loop below checks whatever accounts it brings,
    // not just the administrator.
    schema::createDatabase(path, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("Adm1n-secret"), .demo = true});
    db::Connection c;
    c.Open(db::connectionStringForFile(path));
    db::Statement st(c, QStringLiteral("select 用户名, 密码 from 系统管理员"));
    int n = 0;
    while (st.next()) {
        ++n;
        QVERIFY2(password::isHashForm(st.text(1)), qPrintable(st.text(0)));
        QVERIFY(!st.text(1).contains(QStringLiteral("Adm1n-secret")));
    }
    // Without this an empty account table would pass, because the loop would have checked nothing.
    QVERIFY(n >= 1);
}

QUELLMARK_TEST_MAIN(TestPasswords)
#include "test_passwords.moc"
