// The department, department properties and company windows driven from the
// keyboard: Enter, Esc and the buttons' Alt shortcuts on the focused control.
// In all three 关闭 is the default and the cancel button.
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include "OrgTestHelpers.h"
#include "common/Keys.h"
#include "common/TestSupport.h"
#include "forms/organisation/frmCroInfo.h"
#include "forms/organisation/frmManage.h"
#include "forms/organisation/frmProperty.h"

// Each test opens one of three windows over a fresh temporary database, puts the focus on one
// control, sends keys and compares what happened with the outcome named in the row. Qt Test pairs
// every test slot with the slot of the same name ending in _data and runs it once per row, so the
// strings in the rows are a small vocabulary that the test body decodes. The order inside a body
// matters: data and queued answers first, then the window, then activation and focus, and only
// then the keys. Closed windows are watched through guarded pointers.
class TestOrganisationKeys : public QObject {
    Q_OBJECT
private slots:
    void manageKeys_data();
    void manageKeys();
    void propertyKeys_data();
    void propertyKeys();
    void companyKeys_data();
    void companyKeys();
};

// The outcome is "closed", "adding", "line break" or "message:" followed by the exact text
// expected. A focus that is not one of the four names compared in the test body is read as a
// cmdEdit button, so a misspelt name ends up there too.
void TestOrganisationKeys::manageKeys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Enter in the name box") << "txtName"
                                           << "Return"
                                           << "closed";
    QTest::newRow("keypad Enter in the name box") << "txtName"
                                                  << "Enter"
                                                  << "closed";
    QTest::newRow("Enter in the parent list") << "cboUser"
                                              << "Return"
                                              << "closed";
    QTest::newRow("Enter in the grid") << "dgdFind"
                                       << "Return"
                                       << "closed";
    // The one control here where Return does not reach the default button: the multi-line editor
    // takes the key for its own text and the window stays open.
    QTest::newRow("Enter in the code box: a line break") << "txtCode"
                                                         << "Return"
                                                         << "line break";
    QTest::newRow("Esc in the name box") << "txtName"
                                         << "Esc"
                                         << "closed";
    // Only Return belongs to the editor; Esc still goes to the cancel button.
    QTest::newRow("Esc in the code box") << "txtCode"
                                         << "Esc"
                                         << "closed";
    QTest::newRow("Esc in the grid") << "dgdFind"
                                     << "Esc"
                                     << "closed";
    QTest::newRow("Enter on 添加") << "cmdEdit(1)"
                                   << "Return"
                                   << "adding";
    // The question is answered with Cancel, so the row expects the message and also that the
    // department is still stored afterwards.
    QTest::newRow("Enter on 删除") << "cmdEdit(2)"
                                   << "Return"
                                   << "message:确认要删除此记录吗?";
    QTest::newRow("Alt+A") << "dgdFind"
                           << "Alt+A"
                           << "adding";
    QTest::newRow("Alt+D") << "txtName"
                           << "Alt+D"
                           << "message:确认要删除此记录吗?";
    QTest::newRow("Alt+C") << "txtName"
                           << "Alt+C"
                           << "closed";
    // Two shortcuts in turn: Alt+A starts a new department with no name typed, so Alt+S must be
    // refused with the message and leave the window open.
    QTest::newRow("Alt+A, Alt+S: no name") << "txtName"
                                           << "Alt+A, Alt+S"
                                           << "message:未输入部门名称!";
}

void TestOrganisationKeys::manageKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    test::Services svc;
    test::TempDb db;
    // Declared after the services and the database, so it is destroyed before them, also when a
    // failed check returns early.
    orgtest::Unload unload;
    db.addDepartment(QStringLiteral("甲部"), {}, 1, QStringLiteral("01"));
    frmInfo* main = orgtest::openMain();
    svc.messages().answers.push_back(ui::Answer::Cancel);  // a delete question is refused
    // The pointer turns null once the window object is deleted, so the checks after the keys can
    // ask about a window that may be gone.
    QPointer<frmManage> w = new frmManage;
    QVERIFY(test::activate(w));
    // "cmdEdit(" is eight characters long, so mid(8, 1) of "cmdEdit(2)" is "2" and picks
    // cmdEdit[2]. The casts give all branches the one type that the conditional operator needs.
    QWidget* start = focus == QLatin1String("txtName")   ? static_cast<QWidget*>(w->txtName)
                     : focus == QLatin1String("cboUser") ? static_cast<QWidget*>(w->cboUser)
                     : focus == QLatin1String("txtCode") ? static_cast<QWidget*>(w->txtCode)
                     : focus == QLatin1String("dgdFind") ? static_cast<QWidget*>(w->dgdFind)
                                                         : static_cast<QWidget*>(w->cmdEdit[size_t(focus.mid(8, 1).toInt())]);
    QVERIFY(test::focusOn(start));
    const QString code = w->txtCode->toPlainText();
    test::press(keys);
    if (outcome == QLatin1String("closed")) {
        // Either state counts as closed: the object already deleted, or still there but no longer
        // loaded.
        QVERIFY(!w || !ui::isLoaded(w));
        QVERIFY(main->isEnabled());
        QVERIFY(svc.messages().shown.empty());
    } else {
        QVERIFY(w && ui::isLoaded(w));
        // The prefix "message:" is eight characters, so mid(8) leaves the text. With no message
        // shown, value(0) yields an empty string, and the comparison fails instead of reading past
        // the end.
        if (outcome.startsWith(QLatin1String("message:"))) QCOMPARE(svc.messages().texts().value(0), outcome.mid(8));
        else QVERIFY(svc.messages().shown.empty());
        if (outcome == QLatin1String("adding")) QVERIFY(w->addingDepartment());
        // Together with the count below this proves that exactly one line break went in and
        // nothing else changed, wherever the caret stood. It relies on the code text having no
        // line break before the key.
        if (outcome == QLatin1String("line break")) QCOMPARE(w->txtCode->toPlainText().remove(QLatin1Char('\n')), code);
        if (outcome == QLatin1String("line break"))
            QCOMPARE(w->txtCode->toPlainText().count(QLatin1Char('\n')), code.count(QLatin1Char('\n')) + 1);
    }
    // Checked for every outcome: the refused deletion must keep 甲部, and starting to add must not
    // store a second department.
    QCOMPARE(db.column(QStringLiteral("select 隶属部门 from 隶属部门")), QStringList{QStringLiteral("甲部")});
}

// The test body treats every outcome other than "closed" as "manage".
void TestOrganisationKeys::propertyKeys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");  // "closed" or "manage"
    QTest::newRow("Enter in the member list") << "lvwProperty"
                                              << "Return"
                                              << "closed";
    QTest::newRow("keypad Enter on 关闭") << "cmdExit"
                                          << "Enter"
                                          << "closed";
    QTest::newRow("Esc in the member list") << "lvwProperty"
                                            << "Esc"
                                            << "closed";
    // Esc belongs to the cancel button even while another button has the focus.
    QTest::newRow("Esc on 编辑...") << "cmdEdit"
                                    << "Esc"
                                    << "closed";
    QTest::newRow("Alt+C") << "lvwProperty"
                           << "Alt+C"
                           << "closed";
    // A focused button takes Enter for itself, so 关闭, though the default, must not fire here.
    QTest::newRow("Enter on 编辑...") << "cmdEdit"
                                      << "Return"
                                      << "manage";
    QTest::newRow("Space on 编辑...") << "cmdEdit"
                                      << "Space"
                                      << "manage";
}

void TestOrganisationKeys::propertyKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    test::Services svc;
    test::TempDb db;
    orgtest::Unload unload;
    db.setCompany(QStringLiteral("信用社"));
    const qint64 a = db.addDepartment(QStringLiteral("甲部"), {}, 1, QStringLiteral("01"));
    db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("张三"));
    frmInfo* main = orgtest::openMain();
    QTreeWidgetItem* node = orgtest::departmentNode(main, QStringLiteral("甲部"));
    QVERIFY(node);
    // The window is reached through the tree's menu instead of being constructed here. The right
    // click comes first so that the menu entry works on this department, whose name is checked at
    // the end.
    orgtest::rightClick(main, node);
    main->mnuPopMenuA[1]->trigger();
    QPointer<frmProperty> w = orgtest::loaded<frmProperty>();
    QVERIFY(w);
    QVERIFY(test::activate(w));
    QWidget* start = focus == QLatin1String("lvwProperty") ? static_cast<QWidget*>(w->lvwProperty)
                     : focus == QLatin1String("cmdExit")   ? static_cast<QWidget*>(w->cmdExit)
                                                           : static_cast<QWidget*>(w->cmdEdit);
    QVERIFY(test::focusOn(start));
    test::press(keys);
    // Neither closing nor opening the department window may ask or report anything.
    QVERIFY(svc.messages().shown.empty());
    if (outcome == QLatin1String("closed")) {
        QVERIFY(!w || !ui::isLoaded(w));
        QVERIFY(main->isEnabled());
        // Closing must not have set off 编辑... as well.
        QVERIFY(!orgtest::loaded<frmManage>());
    } else {
        // The property window has to stay loaded behind the department window it opened.
        QVERIFY(w && ui::isLoaded(w));
        frmManage* manage = orgtest::loaded<frmManage>();
        QVERIFY(manage);
        QCOMPARE(manage->txtName->text(), QStringLiteral("甲部"));
    }
}

// The digit in the focus is the index into the control array: "txtInfo(2)" means txtInfo[2]. An
// empty answer means that no question may appear.
void TestOrganisationKeys::companyKeys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");  // "closed", "stays", "saved", "dialog"
    // The answer to the question about the edit not saved (none: not asked).
    QTest::addColumn<QString>("answer");
    QTest::newRow("Enter in the name box, 否: closes unsaved") << "txtInfo(0)"
                                                               << "Return"
                                                               << "closed"
                                                               << "No";
    QTest::newRow("keypad Enter in the phone box, 是: saves and closes") << "txtInfo(2)"
                                                                         << "Enter"
                                                                         << "closed"
                                                                         << "Yes";
    // Cancel keeps the window open with the edit still in the box and the old name in the
    // database.
    QTest::newRow("Esc in the name box, 取消: stays") << "txtInfo(0)"
                                                      << "Esc"
                                                      << "stays"
                                                      << "Cancel";
    QTest::newRow("Alt+C, 否") << "txtInfo(0)"
                               << "Alt+C"
                               << "closed"
                               << "No";
    // 确定 stores the edit without asking, hence the empty answer.
    QTest::newRow("Enter on 确定") << "cmdEdit(0)"
                                   << "Return"
                                   << "saved"
                                   << "";
    QTest::newRow("Alt+O") << "txtInfo(0)"
                           << "Alt+O"
                           << "saved"
                           << "";
    QTest::newRow("Enter on 添加...") << "cmdInfo(0)"
                                      << "Return"
                                      << "dialog"
                                      << "";
}

void TestOrganisationKeys::companyKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    QFETCH(QString, answer);
    test::Services svc;
    test::TempDb db;
    orgtest::Unload unload;
    db.setCompany(QStringLiteral("旧社"));
    if (!answer.isEmpty())
        svc.messages().answers.push_back(answer == QLatin1String("Yes")  ? ui::Answer::Yes
                                         : answer == QLatin1String("No") ? ui::Answer::No
                                                                         : ui::Answer::Cancel);
    frmInfo* main = orgtest::openMain();
    svc.files().answers.push_back(QString());  // the picture dialog, cancelled
    QPointer<frmCroInfo> w = new frmCroInfo;
    QVERIFY(test::activate(w));
    // Every row starts with an unsaved edit, so closing has something to ask about, and the stored
    // name tells whether it was saved: 旧社 before, 新社 after.
    w->txtInfo[0]->setText(QStringLiteral("新社"));
    // In "txtInfo(2)" the bracket is at position 7, so the character at 8, "2", becomes the index.
    // Only one digit is read.
    const int i = focus.mid(focus.indexOf(QLatin1Char('(')) + 1, 1).toInt();
    QWidget* start = focus.startsWith(QLatin1String("txtInfo"))   ? static_cast<QWidget*>(w->txtInfo[size_t(i)])
                     : focus.startsWith(QLatin1String("cmdEdit")) ? static_cast<QWidget*>(w->cmdEdit[size_t(i)])
                                                                  : static_cast<QWidget*>(w->cmdInfo[size_t(i)]);
    QVERIFY(test::focusOn(start));
    test::press(keys);
    const QString stored = db.scalar(QStringLiteral("select 公司名称 from 公司信息")).toString();
    // Compares the whole list, so a question asked twice fails just as a missing one does.
    QCOMPARE(svc.messages().texts(), answer.isEmpty() ? QStringList() : QStringList{QStringLiteral("公司信息已修改,是否保存?")});
    if (outcome == QLatin1String("closed") || outcome == QLatin1String("stays")) {
        QCOMPARE(!w || !ui::isLoaded(w), outcome == QLatin1String("closed"));
        // The main window stays disabled for as long as the company window is open.
        QCOMPARE(main->isEnabled(), outcome == QLatin1String("closed"));
        // Only Yes writes the new name; No and Cancel both leave 旧社.
        QCOMPARE(stored, answer == QLatin1String("Yes") ? QStringLiteral("新社") : QStringLiteral("旧社"));
        if (w) QCOMPARE(w->txtInfo[0]->text(), QStringLiteral("新社"));
        QVERIFY(svc.files().calls.empty());
        if (w) {
            // In the row that stays open the edit is still unsaved, so closing asks once more; No
            // lets the window go without storing it.
            svc.messages().answers = {ui::Answer::No};
            w->close();
        }
        return;
    }
    // Only "saved" and "dialog" get this far. Opening the picture dialog must not store the
    // pending name.
    QCOMPARE(stored, outcome == QLatin1String("saved") ? QStringLiteral("新社") : QStringLiteral("旧社"));
    QCOMPARE(int(svc.files().calls.size()), outcome == QLatin1String("dialog") ? 1 : 0);
    if (w) w->close();
}

QUELLMARK_TEST_MAIN(TestOrganisationKeys)
#include "test_organisation_keys.moc"
