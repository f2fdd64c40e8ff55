// The set-up assistant of a first run, driven by keys and clicks on a folder
// with no archive: a new archive, a server's archive, an archive file or a
// backup opened, and the cancel; each way leaves a whole archive and the
// login window, or nothing.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/password.h"
#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "forms/app/modManage.h"
#include "forms/common/Form.h"
#include "forms/login/frmFirstRun.h"
#include "forms/login/frmLogin.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

// Looks through the loaded forms afresh at each call, so the tests use it both ways: a pointer
// means the assistant is still open, null that it has been unloaded.
frmFirstRun* assistant() {
    for (QWidget* w : ui::loadedForms())
        if (auto* a = qobject_cast<frmFirstRun*>(w)) return a;
    return nullptr;
}
// The same search for the login window; null until the program has gone on to it, which is why
// callers test it before reading a member.
frmLogin* loginWindow() {
    for (QWidget* w : ui::loadedForms())
        if (auto* l = qobject_cast<frmLogin*>(w)) return l;
    return nullptr;
}
template <class T>
T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QLatin1String(name));
    // qFatal ends the whole run, so callers use the result without a null check. A control that
    // has the name but another class than T counts as absent too.
    if (!c) qFatal("no control %s", name);
    return c;
}

// Keys go where the keyboard focus is, as a person types them.
using test::focused;
// Latin letters and digits as key presses; Chinese as an input method
// delivers it, one committed word at a time; a line break as Enter.
void type(const QString& text) {
    QString word;
    // Sends the collected non-ASCII characters as one input method event and empties the word;
    // with nothing collected it sends nothing. "Pw-一号" thus becomes three key clicks, then a
    // single commit of "一号".
    auto commit = [&] {
        if (word.isEmpty()) return;
        QInputMethodEvent e;
        e.setCommitString(word);
        QApplication::sendEvent(focused(), &e);
        word.clear();
    };
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            word += c;
            continue;
        }
        // The pending word has to go out before the key that follows it: in "营业部\n城关分社" the line
        // break would otherwise arrive ahead of the name it ends.
        commit();
        if (c == QLatin1Char('\n')) QTest::keyClick(focused(), Qt::Key_Return);
        else QTest::keyClicks(focused(), QString(c));
    }
    // A text that ends in Chinese has no later key to push its last word out.
    commit();
}
// The focus is looked up again for each press, so a Tab sent here moves the target of the next
// key() or type().
void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(focused(), k, m); }

// A folder of the program with no archive in it, the program started there.
struct EmptyFolder {
    QTemporaryDir dir;
    // Must be constructed before start(), because Main() is to find this folder as the program's.
    // The directory is deleted with the object, so a test unloads its forms first.
    EmptyFolder() { setProgramFolder(dir.path()); }
    QString file(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
};

// Runs the program's own entry and returns the assistant it loaded, or null if it loaded none;
// callers check that before sending keys.
frmFirstRun* start() {
    Main();
    frmFirstRun* a = assistant();
    if (a) {
        a->show();
        a->activateWindow();
        // Qt gives keyboard focus to a widget of the active window, so without this the first key
        // press could find no target.
        QApplication::setActiveWindow(a);
        test::settle();
    }
    return a;
}

// Chooses a way on the first page with the keyboard (the option's mnemonic
// is not needed: the arrow keys move between the three) and goes on.
void chooseWay(frmFirstRun* a, int downs) {
    // The number of Down presses picks the way: 0 is a new archive, 1 a server, 2 opening a file.
    for (int i = 0; i < downs; ++i) key(Qt::Key_Down);
    key(Qt::Key_Return);
    test::settle();
    // A failing check returns from this helper but not from the test that called it, so most
    // callers compare the page again themselves.
    QCOMPARE_NE(a->page(), int(frmFirstRun::Choose));
}

}  // namespace

// Each test builds its own Services and then its EmptyFolder, so the messages, file answers and
// folder contents it checks are its own. The folder, declared later, is destroyed first.
class TestFirstRun : public QObject {
    Q_OBJECT
private slots:
    void cancelLeavesNothing() {
        test::Services s;
        EmptyFolder f;
        // The form is expected to be deleted by the cancel; a QPointer turns null then, where a
        // plain pointer would dangle and could not be tested.
        QPointer<frmFirstRun> a = start();
        QVERIFY(a);
        QCOMPARE(a->page(), int(frmFirstRun::Choose));
        test::screenshot(a, QStringLiteral("firstrun-choose"));
        key(Qt::Key_Escape);
        test::settle();
        QVERIFY(!a);
        QCOMPARE(ui::loadedFormCount(), 0);
        // Waited for rather than read once, as the quit may come after the events that settle()
        // has handled.
        QVERIFY(test::waitFor([&] { return s.desktop().quits > 0; }));
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
        QVERIFY(s.messages().shown.empty());
    }

    void newArchiveTypedTwice() {
        test::Services s;
        EmptyFolder f;
        frmFirstRun* a = start();
        QVERIFY(a);
        chooseWay(a, 0);
        QCOMPARE(a->page(), int(frmFirstRun::NewArchive));
        QCOMPARE(focused(), child<QLineEdit>(a, "txtCompany"));
        type(QStringLiteral("城关信用社"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), child<QLineEdit>(a, "txtAdmin"));
        // Selects whatever the box already holds, so that the typed name replaces it instead of
        // being added to it.
        QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("主任"));
        key(Qt::Key_Tab);
        type(QStringLiteral("Pw-一号"));
        key(Qt::Key_Tab);
        type(QStringLiteral("Pw-二号"));  // typed differently
        key(Qt::Key_Tab);
        // A blank line and a repeated department are typed on purpose: the four lines must end as
        // two rows, 营业部 and 城关分社.
        type(QStringLiteral("营业部\n城关分社\n\n营业部\n"));
        test::screenshot(a, QStringLiteral("firstrun-new"));
        // Clicked, because the focus is in the multi-line box, where Enter makes a new line
        // instead of going on.
        QTest::mouseClick(child<QPushButton>(a, "cmdNext"), Qt::LeftButton);
        test::settle();
        QCOMPARE(s.messages().last(), QStringLiteral("两次输入的密码不一致,请重新输入!"));
        QVERIFY(!QFile::exists(f.file("Data.mdb")));
        // Both password boxes are emptied, the focus in the first.
        QCOMPARE(focused(), child<QLineEdit>(a, "txtPassword"));
        QVERIFY(child<QLineEdit>(a, "txtRepeat")->text().isEmpty());
        // Only the passwords are typed again. The company, account name and departments must have
        // survived the refusal, which the queries below confirm.
        type(QStringLiteral("Pw-一号"));
        key(Qt::Key_Tab);
        type(QStringLiteral("Pw-一号"));
        key(Qt::Key_Return);
        test::settle();
        QCOMPARE(s.messages().last(), QStringLiteral("档案已建立。请用管理员 主任 登录。"));
        QVERIFY(!assistant());
        // The program goes on to its login window on the new archive.
        QVERIFY(test::waitFor([] { return loginWindow() && !loginWindow()->tmrLoad->isActive(); }));
        QVERIFY(loginWindow()->cboName->findText(QStringLiteral("主任")) >= 0);

        // A connection of the test's own reads the file, so the checks see what was stored and not
        // what a form shows.
        db::Connection c;
        c.Open(db::connectionStringForFile(f.file("Data.mdb")));
        db::Recordset rs;
        rs.Open(QStringLiteral("select 公司名称 from 公司信息"), c);
        QCOMPARE(rs.value(0).toString(), QStringLiteral("城关信用社"));
        rs.Close();
        // Ordering by id gives the rows in the order they were added, which must be that of the
        // first mention of each name.
        rs.Open(QStringLiteral("select 隶属部门 from 隶属部门 order by id"), c);
        QStringList departments;
        for (; !rs.eof(); rs.MoveNext()) departments << rs.value(0).toString();
        QCOMPARE(departments, (QStringList{QStringLiteral("营业部"), QStringLiteral("城关分社")}));
        rs.Close();
        rs.Open(QStringLiteral("select 密码, 权限 from 系统管理员 where 用户名 = '主任'"), c);
        // The stored value goes through password::verify together with the plain text instead of
        // being compared as a string.
        QVERIFY(password::verify(QStringLiteral("Pw-一号"), rs.value(0)));
        QVERIFY(rs.value(1).toBool());
        rs.Close();
        rs.Open(QStringLiteral("select count(*) from 民族"), c);
        QVERIFY(rs.value(0).toInt() > 50);  // the standard lists
        rs.Close();
        QVERIFY(QFileInfo(f.file("bak")).isDir());
        test::unloadEverything();
    }

    void newArchiveRefusals_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("admin");
        QTest::addColumn<QString>("pw");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("message");
        QTest::newRow("no company") << ""
                                    << "admin"
                                    << "p"
                                    << "p"
                                    << "请输入公司名称!";
        // Spaces alone count as no name and must bring the same message as an empty box.
        QTest::newRow("blank company") << "   "
                                       << "admin"
                                       << "p"
                                       << "p"
                                       << "请输入公司名称!";
        QTest::newRow("no account name") << "信用社"
                                         << ""
                                         << "p"
                                         << "p"
                                         << "请输入管理员的用户名!";
        // The two empty entries agree with each other, so this row shows that equality alone is
        // not enough.
        QTest::newRow("no password") << "信用社"
                                     << "admin"
                                     << ""
                                     << ""
                                     << "请输入管理员的密码!";
        QTest::newRow("typed differently") << "信用社"
                                           << "admin"
                                           << "abc"
                                           << "abd"
                                           << "两次输入的密码不一致,请重新输入!";
    }
    void newArchiveRefusals() {
        QFETCH(QString, company);
        QFETCH(QString, admin);
        QFETCH(QString, pw);
        QFETCH(QString, again);
        QFETCH(QString, message);
        test::Services s;
        EmptyFolder f;
        frmFirstRun* a = start();
        QVERIFY(a);
        chooseWay(a, 0);
        type(company);
        key(Qt::Key_Tab);
        // Clearing is a step of its own because type() sends nothing for an empty text: in the "no
        // account name" row a name already in the box would otherwise stay.
        QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Delete);
        type(admin);
        key(Qt::Key_Tab);
        type(pw);
        key(Qt::Key_Tab);
        type(again);
        key(Qt::Key_Return);
        test::settle();
        // Compares the whole list, so a second message after the first refusal would fail the test
        // as well.
        QCOMPARE(s.messages().texts(), QStringList{message});
        QVERIFY(assistant());
        QVERIFY(!QFile::exists(f.file("Data.mdb")));
        test::unloadEverything();
    }

    void demoArchive() {
        test::Services s;
        EmptyFolder f;
        frmFirstRun* a = start();
        QVERIFY(a);
        chooseWay(a, 0);
        // Turns on the demo choice by its mnemonic; the company box is then disabled, so the test
        // goes straight to the password.
        test::press(QStringLiteral("Alt+D"));
        QVERIFY(!child<QLineEdit>(a, "txtCompany")->isEnabled());
        child<QLineEdit>(a, "txtPassword")->setFocus();
        type(QStringLiteral("demo-1"));
        key(Qt::Key_Tab);
        type(QStringLiteral("demo-1"));
        key(Qt::Key_Return);
        test::settle();
        QVERIFY(QFile::exists(f.file("Data.mdb")));
        db::Connection c;
        c.Open(db::connectionStringForFile(f.file("Data.mdb")));
        db::Recordset rs;
        rs.Open(QStringLiteral("select count(*) from 农户详细资料"), c);
        QVERIFY(rs.value(0).toInt() > 0);
        test::unloadEverything();
    }

    void openBackupAfterEveryCheck() {
        test::Services s;
        // A backup made elsewhere, and a file that is no archive.
        QTemporaryDir other;
        const QString backup = other.path() + QStringLiteral("/Data.20270101-220000.bak");
        schema::CreateOptions o;
        o.adminName = QStringLiteral("admin");
        o.adminPassword = QStringLiteral("x");
        o.demo = true;
        o.farmers = 7;
        schema::createDatabase(backup, o);
        const QString junk = other.path() + QStringLiteral("/junk.mdb");
        {
            // The inner block closes the file at its end, so its bytes are written out before the
            // assistant reads it.
            QFile j(junk);
            QVERIFY(j.open(QIODevice::WriteOnly));
            j.write(QByteArray(8192, 'x'));
        }
        EmptyFolder f;
        frmFirstRun* a = start();
        QVERIFY(a);
        chooseWay(a, 2);
        QCOMPARE(a->page(), int(frmFirstRun::Open));
        // Not an archive: refused, nothing copied.
        s.files().answers = {junk};
        // The answer set above is what the file dialog returns, so it has to be in place before
        // the click.
        QTest::mouseClick(child<QPushButton>(a, "cmdBrowse"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>(a, "txtFile")->text(), junk);
        key(Qt::Key_Return);
        test::settle();
        QVERIFY2(s.messages().last().startsWith(QStringLiteral("不能使用这个文件:") + junk), qPrintable(s.messages().last()));
        QVERIFY(!QFile::exists(f.file("Data.mdb")));
        QVERIFY(assistant());
        // The backup: checked, copied, and the program goes on to log in.
        s.files().answers = {backup};
        QTest::mouseClick(child<QPushButton>(a, "cmdBrowse"), Qt::LeftButton);
        key(Qt::Key_Return);
        test::settle();
        // The 7 is the farmers count given to createDatabase above, so the number must have been
        // read from the backup itself.
        QCOMPARE(s.messages().last(), QStringLiteral("档案已复制到本机(7 户)。"));
        QVERIFY(QFile::exists(f.file("Data.mdb")));
        QVERIFY(QFile::exists(backup));  // the backup itself is left as it was
        QVERIFY(test::waitFor([] { return loginWindow() && !loginWindow()->tmrLoad->isActive(); }));
        QVERIFY(loginWindow()->cboName->findText(QStringLiteral("admin")) >= 0);
        test::unloadEverything();
    }

    void serverTriedBeforeItIsWritten() {
        test::Services s;
        EmptyFolder f;
        frmFirstRun* a = start();
        QVERIFY(a);
        chooseWay(a, 1);
        QCOMPARE(a->page(), int(frmFirstRun::Server));
        // A server that is not there: libpq's reason, no Data.conn.
        type(QStringLiteral("host=%1/nowhere port=1 dbname=x").arg(f.dir.path()));
        // To libpq a host that is an absolute path is a socket directory. This one does not exist,
        // so the attempt fails without any network.
        key(Qt::Key_Return);
        test::settle();
        QVERIFY2(s.messages().last().startsWith(QStringLiteral("不能连接服务器上的档案,Data.conn 没有写入。\n")),
                 qPrintable(s.messages().last()));
        // The missing directory's name shows that libpq's own reason reaches the user.
        QVERIFY2(s.messages().last().contains(QStringLiteral("nowhere")), qPrintable(s.messages().last()));
        QVERIFY(!QFile::exists(f.file("Data.conn")));
        // A password in the conninfo is refused before anything is tried.
        QLineEdit* box = child<QLineEdit>(a, "txtConninfo");
        QCOMPARE(focused(), box);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("host=localhost dbname=x password=secret"));
        key(Qt::Key_Return);
        test::settle();
        QVERIFY(!QFile::exists(f.file("Data.conn")));
        QVERIFY(!s.messages().last().contains(QStringLiteral("secret")));

        const QString pg = qEnvironmentVariable("QUELLMARK_TEST_PG");
        if (pg.isEmpty()) {
            // Where a server is required, or under CI, its absence is a failure; elsewhere the
            // rest of the test is skipped after the checks above have run.
            if (qEnvironmentVariableIsSet("QUELLMARK_TEST_PG_REQUIRED") || qEnvironmentVariableIsSet("CI"))
                QFAIL("no PostgreSQL server for the tests (QUELLMARK_TEST_PG)");
            QSKIP("no PostgreSQL server for the tests: set QUELLMARK_TEST_PG");
        }
        // An empty database: no archive there, refused.
        QString name;
        const QString conninfo = test::createServerDatabase(&name);
        // Runs on every way out from here, a failed check included. The forms go first, because
        // PostgreSQL will not drop a database that still has connections.
        const auto drop = qScopeGuard([&] {
            test::unloadEverything();
            test::dropServerDatabase(name);
        });
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        type(conninfo);
        key(Qt::Key_Return);
        test::settle();
        QVERIFY(!QFile::exists(f.file("Data.conn")));
        QVERIFY(assistant());
        // With the archive made there: Data.conn written, the login window on the server.
        schema::CreateOptions o;
        o.adminName = QStringLiteral("admin");
        o.adminPassword = QStringLiteral("x");
        schema::createServerDatabase(conninfo, o);
        // The box still holds the conninfo refused a moment ago, so Enter alone tries it again,
        // now with an archive behind it.
        key(Qt::Key_Return);
        test::settle();
        QVERIFY(!assistant());
        QCOMPARE(serverConninfoFor(f.dir.path()), conninfo);
        QFile conn(f.file("Data.conn"));
        QVERIFY(conn.open(QIODevice::ReadOnly));
        QStringList lines;
        // Blank lines and # comments are passed over; what is left must be the conninfo and
        // nothing more.
        for (const QByteArray& l : conn.readAll().split('\n'))
            if (!l.trimmed().isEmpty() && !l.startsWith('#')) lines << QString::fromUtf8(l);
        QCOMPARE(lines, QStringList{conninfo});  // the conninfo alone, no password added
        QVERIFY(test::waitFor([] { return loginWindow() && !loginWindow()->tmrLoad->isActive(); }));
        QVERIFY(loginWindow()->cboName->findText(QStringLiteral("admin")) >= 0);
    }
};

QUELLMARK_TEST_MAIN(TestFirstRun)
#include "test_firstrun.moc"
