// The user, backup, export and bulletin windows driven from the keyboard:
// Enter, Esc and the buttons' Alt shortcuts on the focused control.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/db/Connection.h"
#include "core/session.h"
#include "forms/admin/frmBak.h"
#include "forms/admin/frmNote.h"
#include "forms/admin/frmOutput.h"
#include "forms/admin/frmUser.h"
#include "forms/admin/frmView.h"
#include "forms/common/DataGrid.h"
#include "forms/main/frmInfo.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

// A control named as in the window's declaration, "name(i)" for an array.
QWidget* pick(const std::vector<std::pair<QString, QWidget*>>& controls, const QString& name) {
    // The first match wins. A name that is not in the list gives null, which the caller reports
    // with the name, so a misspelt row fails clearly.
    for (const auto& [n, w] : controls)
        if (n == name) return w;
    return nullptr;
}

}  // namespace

// Qt Test runs each slot once per row of the _data slot with the same name. A row names the
// control that gets the focus, the keys to press and the outcome to find. Services, database and
// window are made anew for every row, so no row sees what another one left behind. The windows are
// held in a QPointer, because a close may delete them.
class TestAdminKeys : public QObject {
    Q_OBJECT
private slots:
    void userKeys_data();
    void userKeys();
    void backupKeys_data();
    void backupKeys();
    void outputKeys_data();
    void outputKeys();
    void outputEnterWhileExporting();
    void viewerClosesOnEsc();
    void noteKeys_data();
    void noteKeys();
};

// 关闭 is the default and the cancel button.
void TestAdminKeys::userKeys_data() {
    // The column names and types have to match the QFETCH lines of userKeys, which look them up by
    // name at run time.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");  // "closed", "adding", "message:<text>"
    QTest::newRow("Enter in the name box") << "txtUser"
                                           << "Return"
                                           << "closed";
    // Qt has separate key codes for Return and for the keypad's Enter, so a window that handles
    // just one of them would fail here.
    QTest::newRow("keypad Enter in a password box") << "txtPassword(1)"
                                                    << "Enter"
                                                    << "closed";
    QTest::newRow("Enter in the user type") << "cboUser"
                                            << "Return"
                                            << "closed";
    // A grid can take Enter and Esc for its own use; these rows check that both still reach the
    // window's buttons.
    QTest::newRow("Enter in the grid") << "dgdUser"
                                       << "Return"
                                       << "closed";
    QTest::newRow("Esc in a password box") << "txtPassword(0)"
                                           << "Esc"
                                           << "closed";
    QTest::newRow("Esc in the grid") << "dgdUser"
                                     << "Esc"
                                     << "closed";
    // A focused button takes Enter for itself, ahead of the default button: here the window must
    // go to adding instead of closing.
    QTest::newRow("Enter on 添加") << "cmdEdit(0)"
                                   << "Return"
                                   << "adding";
    // The test types no old password, so saving has to end in this refusal, with the window still
    // open.
    QTest::newRow("Enter on 保存") << "cmdEdit(2)"
                                   << "Return"
                                   << "message:旧密码输入不正确或为空,请重新输入!";
    QTest::newRow("Alt+A") << "txtUser"
                           << "Alt+A"
                           << "adding";
    QTest::newRow("Alt+S") << "txtPassword(1)"
                           << "Alt+S"
                           << "message:旧密码输入不正确或为空,请重新输入!";
    // The question is answered No, so beyond the message this row checks that both accounts are
    // still there.
    QTest::newRow("Alt+D") << "dgdUser"
                           << "Alt+D"
                           << "message:确认要删除此用户吗?";
    QTest::newRow("Alt+C") << "txtUser"
                           << "Alt+C"
                           << "closed";
    // 添加, then Enter on 取消: the boxes show the account again.
    QTest::newRow("Alt+A, 取消") << "txtUser"
                                 << "Alt+A"
                                 << "back";
}

void TestAdminKeys::userKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    // Queued before any key is pressed, since the question is put while the key press is being
    // handled. Only the Alt+D row expects a question; the others leave the answer unused.
    svc.messages().answers.push_back(ui::Answer::No);  // a delete question is answered No
    QPointer<frmUser> w = new frmUser;
    QVERIFY(test::activate(w));
    // The names are tied to the live window's controls, so the list can be built only after the
    // window exists. The two loops add the array members under names such as txtPassword(1), the
    // form the rows use.
    std::vector<std::pair<QString, QWidget*>> controls{
        {QStringLiteral("txtUser"), w->txtUser}, {QStringLiteral("cboUser"), w->cboUser}, {QStringLiteral("dgdUser"), w->dgdUser}};
    for (int i = 0; i < 3; ++i) controls.emplace_back(QStringLiteral("txtPassword(%1)").arg(i), w->txtPassword[size_t(i)]);
    for (int i = 0; i < 5; ++i) controls.emplace_back(QStringLiteral("cmdEdit(%1)").arg(i), w->cmdEdit[size_t(i)]);
    QWidget* start = pick(controls, focus);
    QVERIFY2(start, qPrintable(focus));
    QVERIFY(test::focusOn(start));
    // Taken before the keys, because 添加 empties the box and the text to come back to would be
    // lost.
    const QString shownBefore = w->txtUser->text();
    test::press(keys);
    // This outcome takes a second step of its own: after Alt+A the box must be empty, then Enter
    // on cmdEdit(3) must bring the old text back. It returns early, so the checks further down do
    // not apply to it.
    if (outcome == QLatin1String("back")) {
        QCOMPARE(w->txtUser->text(), QString());
        QVERIFY(test::focusOn(w->cmdEdit[3]));
        test::press(QStringLiteral("Return"));
        QVERIFY(!w->addingUser());
        // Without this an empty box before and after would pass as restored.
        QVERIFY(!shownBefore.isEmpty());
        QCOMPARE(w->txtUser->text(), shownBefore);
        QVERIFY(svc.messages().shown.empty());
        w->close();
        return;
    }
    // Holds for each remaining outcome: neither the refused save, the declined delete nor an add
    // that was merely begun may change the accounts.
    QCOMPARE(db.column(QStringLiteral("select 用户名 from 系统管理员 order by 用户名")),
             (QStringList{QStringLiteral("admin"), QStringLiteral("bob")}));
    if (outcome == QLatin1String("closed")) {
        // Closed means either deleted, when the QPointer is null, or still existing but no longer
        // loaded. The null test has to come first.
        QVERIFY(!w || !ui::isLoaded(w));
        QVERIFY(svc.messages().shown.empty());
        return;
    }
    QVERIFY(w && ui::isLoaded(w));
    if (outcome == QLatin1String("adding")) {
        QVERIFY(w->addingUser());
        QVERIFY(w->cmdEdit[3]->isEnabled());
        QVERIFY(svc.messages().shown.empty());
    } else {
        // The prefix "message:" is 8 characters long, so mid(8) is the expected text. Comparing
        // whole lists also fails on a second message.
        QCOMPARE(svc.messages().texts(), QStringList{outcome.mid(8)});
    }
    w->close();
}

// No default button; 关闭 is the cancel button.
void TestAdminKeys::backupKeys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");  // "closed", "stays", "message:<text>"
    // The backup rows press a focused button three ways, as Return, keypad Enter and Space, and
    // each must give exactly one backup message.
    QTest::newRow("Enter on 备份") << "cmdBak"
                                   << "Return"
                                   << "message:备份成功!";
    QTest::newRow("keypad Enter on 备份") << "cmdBak"
                                          << "Enter"
                                          << "message:备份成功!";
    QTest::newRow("Space on 备份") << "cmdBak"
                                   << "Space"
                                   << "message:备份成功!";
    // Unlike in the user window, Enter away from a button must do nothing here: no backup, no
    // message, and the window stays open.
    QTest::newRow("Enter on the tabs: no default button") << "SSTab1"
                                                          << "Return"
                                                          << "stays";
    QTest::newRow("Enter on 关闭") << "cmdCancel"
                                   << "Return"
                                   << "closed";
    QTest::newRow("Esc on 备份") << "cmdBak"
                                 << "Esc"
                                 << "closed";
    QTest::newRow("Esc on the tabs") << "SSTab1"
                                     << "Esc"
                                     << "closed";
    QTest::newRow("Alt+C") << "cmdBak"
                           << "Alt+C"
                           << "closed";
    QTest::newRow("Enter in the backup list: no default button") << "lvwBak"
                                                                 << "Return"
                                                                 << "stays";
    QTest::newRow("Esc in the backup list") << "lvwBak"
                                            << "Esc"
                                            << "closed";
    QTest::newRow("Alt+C in the backup list") << "lvwBak"
                                              << "Alt+C"
                                              << "closed";
}

void TestAdminKeys::backupKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    test::Services svc;
    test::TempDb db;
    QPointer<frmBak> w = new frmBak;
    QVERIFY(test::activate(w));
    // The casts give the branches one common type. A focus not named here falls to cmdCancel, so a
    // row for another control needs a branch of its own. For the tabs it is the tab bar, not the
    // tab widget, that takes the keys.
    QWidget* start = focus == QLatin1String("cmdBak")   ? static_cast<QWidget*>(w->cmdBak)
                     : focus == QLatin1String("SSTab1") ? static_cast<QWidget*>(w->SSTab1->tabBar())
                     : focus == QLatin1String("lvwBak") ? static_cast<QWidget*>(w->lvwBak)
                                                        : static_cast<QWidget*>(w->cmdCancel);
    QVERIFY(test::focusOn(start));
    test::press(keys);
    // The database folder is new for each row, so a backup file found here comes from this row's
    // key press.
    const bool backedUp = QFile::exists(db.folder() + QStringLiteral("/bak/Data.bak"));
    if (outcome == QLatin1String("closed")) {
        QVERIFY(!w || !ui::isLoaded(w));
        QVERIFY(svc.messages().shown.empty());
        QVERIFY(!backedUp);
        return;
    }
    QVERIFY(w && ui::isLoaded(w));
    // Checks both directions: a success message without a file fails, and so does a file made in a
    // row that should just stay.
    QCOMPARE(backedUp, outcome.startsWith(QLatin1String("message:")));
    QCOMPARE(svc.messages().texts(), outcome == QLatin1String("stays") ? QStringList() : QStringList{outcome.mid(8)});
    w->close();
}

// 输出 is the default button, 取消 the cancel button.
void TestAdminKeys::outputKeys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");  // "closed", "export" (the save dialog asked), "all ticked", "none ticked"
    // The export rows go no further than the save dialog: being asked for a file name is the proof
    // that 输出 was pressed.
    QTest::newRow("Enter in the column list") << "litName"
                                              << "Return"
                                              << "export";
    QTest::newRow("keypad Enter in the column list") << "litName"
                                                     << "Enter"
                                                     << "export";
    // Enter on these two buttons must press them and not the default button; a save dialog would
    // show up in the call count and fail the row.
    QTest::newRow("Enter on 全部选中") << "cmdselect(0)"
                                       << "Return"
                                       << "all ticked";
    QTest::newRow("Enter on 都不选") << "cmdselect(1)"
                                     << "Return"
                                     << "none ticked";
    QTest::newRow("Enter on 取消") << "cmdCancel"
                                   << "Return"
                                   << "closed";
    QTest::newRow("Esc in the column list") << "litName"
                                            << "Esc"
                                            << "closed";
    QTest::newRow("Esc on 输出") << "cmdOut"
                                 << "Esc"
                                 << "closed";
    QTest::newRow("Alt+O") << "litName"
                           << "Alt+O"
                           << "export";
    QTest::newRow("Alt+C") << "litName"
                           << "Alt+C"
                           << "closed";
}

void TestAdminKeys::outputKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    test::Services svc;
    test::TempDb db;
    svc.files().answers.push_back(QString());  // the save dialog, cancelled
    QPointer<frmOutput> w = new frmOutput;
    QVERIFY(test::activate(w));
    // One ticked column is the starting point that tells the outcomes apart: 全部选中 must raise it to
    // the whole list, 都不选 must lower it to 0, and an export must leave it at 1.
    w->litName->item(0)->setCheckState(Qt::Checked);
    QWidget* start = focus == QLatin1String("litName")        ? static_cast<QWidget*>(w->litName)
                     : focus == QLatin1String("cmdselect(0)") ? static_cast<QWidget*>(w->cmdselect[0])
                     : focus == QLatin1String("cmdselect(1)") ? static_cast<QWidget*>(w->cmdselect[1])
                     : focus == QLatin1String("cmdOut")       ? static_cast<QWidget*>(w->cmdOut)
                                                              : static_cast<QWidget*>(w->cmdCancel);
    QVERIFY(test::focusOn(start));
    test::press(keys);
    if (outcome == QLatin1String("closed")) {
        QVERIFY(!w || !ui::isLoaded(w));
        QVERIFY(svc.files().calls.empty());
        return;
    }
    QVERIFY(w && ui::isLoaded(w));
    QCOMPARE(int(svc.files().calls.size()), outcome == QLatin1String("export") ? 1 : 0);
    const int ticked = int(w->tickedColumns().size());
    if (outcome == QLatin1String("all ticked")) QCOMPARE(ticked, w->litName->count());
    else if (outcome == QLatin1String("none ticked")) QCOMPARE(ticked, 0);
    else QCOMPARE(ticked, 1);
    w->close();
}

// While the export runs 输出 is disabled: Enter starts no second export; Esc
// asks whether to stop it.
void TestAdminKeys::outputEnterWhileExporting() {
    test::Services svc;
    test::TempDb db;
    const qint64 d = db.addDepartment(QStringLiteral("总社"));
    // One transaction around the 2000 inserts spares the database a commit for each row.
    db.exec(QStringLiteral("begin"));
    db::Statement ins(db.check(), QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values (?, ?, ?)"));
    // Enough households that the export is still running when the timer below fires.
    for (int i = 1; i <= 2000; ++i) {
        // The number is padded with zeros to six digits: 1 becomes 000001 and 2000 becomes 002000.
        ins.bind({QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')), d, QStringLiteral("农户%1").arg(i)});
        ins.next();
    }
    db.exec(QStringLiteral("commit"));
    QTemporaryDir out;
    // The first name serves the real export. The second is there for an export that must not
    // start: if Enter did open another dialog, b.xls would be its target and the checks below
    // would see it.
    svc.files().answers.push_back(out.filePath(QStringLiteral("a.xls")));
    svc.files().answers.push_back(out.filePath(QStringLiteral("b.xls")));
    svc.messages().answers.push_back(ui::Answer::OK);  // stop it
    QPointer<frmOutput> w = new frmOutput;
    QVERIFY(test::focusOn(w->litName));
    // The starting values fail the checks below, so the test can't pass if the timer's code did
    // not run.
    bool busy = false;
    int dialogsAfterEnter = -1;
    // Set before the key press, because the export runs inside that press and code after it would
    // come too late. The timer fires when events are next handled; busy records that this was in
    // the middle of the export.
    QTimer::singleShot(0, w, [&] {
        busy = w->isExporting() && !w->cmdOut->isEnabled();
        QTest::keyClick(test::focused(), Qt::Key_Return);
        // Counted between the two keys, so that it shows the effect of Enter alone.
        dialogsAfterEnter = int(svc.files().calls.size());
        QTest::keyClick(test::focused(), Qt::Key_Escape);
    });
    test::press(QStringLiteral("Return"));
    QVERIFY(busy);
    // The one dialog is that of the export already running.
    QCOMPARE(dialogsAfterEnter, 1);
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要中止Excel输出吗?")});
    // Esc, which closes this window at rest, must here stop the export and leave the window open.
    QVERIFY(w && ui::isLoaded(w));
    QVERIFY(!w->isExporting());
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("b.xls"))));
    w->close();
}

// The bulletin editor has no default or cancel button; its keys table makes
// Esc close it while browsing. Its buttons' Alt shortcuts follow which of
// them are shown.
void TestAdminKeys::noteKeys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");  // "closed", "browsing", "adding", "line break"
    QTest::newRow("Esc in the grid") << "grid"
                                     << "Esc"
                                     << "closed";
    QTest::newRow("Esc in the note box") << "note"
                                         << "Esc"
                                         << "closed";
    QTest::newRow("Enter in the note box: a line break") << "note"
                                                         << "Return"
                                                         << "line break";
    // A single-line box has no use for Enter, and with no default button the key must change
    // nothing.
    QTest::newRow("Enter in the ID box: nothing") << "id"
                                                  << "Return"
                                                  << "browsing";
    QTest::newRow("Enter in the grid: nothing") << "grid"
                                                << "Return"
                                                << "browsing";
    QTest::newRow("Alt+C closes while browsing") << "grid"
                                                 << "Alt+C"
                                                 << "closed";
    QTest::newRow("Alt+A") << "grid"
                           << "Alt+A"
                           << "adding";
    // The keys are pressed one after the other. Esc closes the window just while browsing, so the
    // note begun with Alt+A must survive it.
    QTest::newRow("Alt+A, Esc: stays adding") << "grid"
                                              << "Alt+A, Esc"
                                              << "adding";
    // Alt+C has two meanings: it closes while browsing and cancels while adding or editing. After
    // the cancel the window must still be open, back in browsing.
    QTest::newRow("Alt+A, Alt+C cancels") << "grid"
                                          << "Alt+A, Alt+C"
                                          << "browsing";
    QTest::newRow("Alt+E, Alt+C cancels") << "note"
                                          << "Alt+E, Alt+C"
                                          << "browsing";
}

void TestAdminKeys::noteKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    test::Services svc;
    test::TempDb db;
    // Two notes to begin with, so that a cancelled add that left a row behind would show as a
    // count of 3.
    db.exec(QStringLiteral("insert into [Note] (Note, isDay) values ('公告1', '2024-05-01 08:00:00'), ('公告2', '2024-05-02 08:00:00')"));
    QPointer<frmNote> w = new frmNote;
    QVERIFY(test::activate(w));
    // A focus other than grid or note means the ID box, txtField0.
    QWidget* start = focus == QLatin1String("grid")   ? static_cast<QWidget*>(w->grdDataGrid)
                     : focus == QLatin1String("note") ? static_cast<QWidget*>(w->txtField2)
                                                      : static_cast<QWidget*>(w->txtField0);
    QVERIFY(test::focusOn(start));
    // Kept for the line break row, which compares the number of breaks before and after and so
    // does not depend on which note is shown.
    const QString text = w->txtField2->toPlainText();
    test::press(keys);
    QVERIFY(svc.messages().shown.empty());
    if (outcome == QLatin1String("closed")) {
        QVERIFY(!w || !ui::isLoaded(w));
        return;
    }
    QVERIFY(w && ui::isLoaded(w));
    QCOMPARE(w->addingNote(), outcome == QLatin1String("adding"));
    // The buttons swap with the state: cmdUpdate shows while adding, cmdClose otherwise. That swap
    // is what lets one Alt shortcut serve two buttons. isVisibleTo asks about the button within
    // the window, whether or not the window itself is on screen.
    QCOMPARE(w->cmdUpdate->isVisibleTo(w), outcome == QLatin1String("adding"));
    QCOMPARE(w->cmdClose->isVisibleTo(w), outcome != QLatin1String("adding"));
    if (outcome == QLatin1String("line break"))
        QCOMPARE(w->txtField2->toPlainText().count(QLatin1Char('\n')), text.count(QLatin1Char('\n')) + 1);
    // After a cancel the table must hold the same number of notes as before.
    if (outcome == QLatin1String("browsing")) QCOMPARE(db.count(QStringLiteral("Note")), 2);
    w->close();
}

// The bulletin viewer, read only, closes on Esc.
void TestAdminKeys::viewerClosesOnEsc() {
    test::Services svc;
    test::TempDb db;
    QPointer<frmView> w = new frmView;
    w->show();
    // The focus is put in the text itself, which might keep Esc to itself; the key has to get from
    // there to the window.
    QVERIFY(test::focusOn(w->Text1));
    test::press(QStringLiteral("Esc"));
    QVERIFY(!w || !ui::isLoaded(w));
    QVERIFY(svc.messages().shown.empty());
}

// The class with Q_OBJECT is declared in this .cpp, so its generated moc code has to be included
// after it.
QUELLMARK_TEST_MAIN(TestAdminKeys)
#include "test_admin_keys.moc"
