// The farmer editor and the basic-data window driven from the keyboard:
// Enter, Esc, Tab and the buttons' Alt shortcuts on the focused control, and
// where the focus and the typing go after a refused save.
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTest>

#include "forms/records/frmBasic.h"
#include "tests/common/Keys.h"
#include "tests/records/EditorFixture.h"

using namespace test;

namespace {

// The column name is spliced in with arg() because SQL cannot bind an identifier; the brackets
// quote it. The farmer's number is an ordinary value and is bound to the question mark.
QVariant stored(TempDb& db, const QString& number, const QString& col) {
    return db.scalar(QStringLiteral("select [%1] from 农户详细资料 where 农户编号 = ?").arg(col), {number});
}

// A control of the editor by its label's caption, or a button "cmdEdit(i)".
QWidget* editorControl(frmEdit* e, const QString& name) {
    // "cmdEdit(" is 8 characters long, so mid(8, 1) is the digit after it: "cmdEdit(3)" gives
    // index 3. One digit is read, so this form of the name reaches buttons 0 to 9.
    if (name.startsWith(QLatin1String("cmdEdit("))) return e->cmdEdit[size_t(name.mid(8, 1).toInt())];
    // The department list is looked up by its member name; the remaining names are taken as label
    // captions.
    if (name == QLatin1String("cboManage")) return e->cboManage;
    return boxOf(e, name);
}

// The widget that has the focus, or the box that holds it (a drop-down box's
// line edit).
bool hasFocusIn(QWidget* w) {
    // No widget may have the focus, for instance after the active window has closed; that counts
    // as false instead of being dereferenced.
    QWidget* f = QApplication::focusWidget();
    return f && (f == w || w->isAncestorOf(f) || f->focusProxy() == w);
}

// What the basic-data tests stand on: message service, database and main window. The order of the
// members matters: svc and db are constructed before the window is made and destroyed after the
// destructor body has run.
struct BasicFixture {
    Services svc;
    TempDb db;
    QPointer<frmInfo> main;
    // The two 民族 values are the baseline basicKeys compares the table with. They go in before the
    // main window is created.
    BasicFixture() {
        db.exec(QStringLiteral("insert into 民族 values ('汉族'), ('回族')"));
        main = new frmInfo();
        main->show();
    }
    // Unloads the windows while db and svc still exist; members are destroyed after this body, so
    // no window is left to use them once they are gone.
    ~BasicFixture() { unloadEverything(); }
};

}  // namespace

// Qt Test runs the _data slot first and then calls the slot of the same name once for each row.
// Each call builds its own fixture, so a row that saves or deletes cannot affect the next.
class TestRecordsKeys : public QObject {
    Q_OBJECT
private slots:
    // Each row names a page, a starting control, the keys and one outcome word. editorKeys turns
    // the outcome into checks; the texts after "message:" and "focus:" are compared or looked up
    // as they stand.
    void editorKeys_data();
    void editorKeys();
    void refusedSaveShowsTheBox_data();
    void refusedSaveShowsTheBox();
    void unsavedEditsAsked_data();
    void unsavedEditsAsked();
    void basicKeys_data();
    void basicKeys();
};

void TestRecordsKeys::editorKeys_data() {
    QTest::addColumn<int>("tab");        // the page shown before the keys
    QTest::addColumn<QString>("focus");  // the control that has the focus
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");  // "closed", "stays", "line break", "adding", "message:<text>", "focus:<control>"
    // The rows ending in "closed" type nothing first, so the window must go without a question
    // about unsaved edits. unsavedEditsAsked covers the same key after an edit.
    QTest::newRow("Enter in a text box") << 0 << "姓名"
                                         << "Return"
                                         << "closed";
    QTest::newRow("keypad Enter in a text box") << 0 << "姓名"
                                                << "Enter"
                                                << "closed";
    QTest::newRow("Enter in a drop-down box") << 0 << "民族"
                                              << "Return"
                                              << "closed";
    QTest::newRow("Enter in the department list") << 0 << "cboManage"
                                                  << "Return"
                                                  << "closed";
    QTest::newRow("Enter in a date box") << 0 << "出生日期"
                                         << "Return"
                                         << "closed";
    QTest::newRow("Enter in a number box") << 0 << "年龄"
                                           << "Return"
                                           << "closed";
    QTest::newRow("Enter in 状态") << 1 << "状态"
                                   << "Return"
                                   << "closed";
    // A multi-line box keeps Return for itself. F1 is added without a 信用社意见, so the box starts
    // empty and must afterwards hold exactly one line break, with the window still open.
    QTest::newRow("Enter in a multi-line box") << 1 << "信用社意见"
                                               << "Return"
                                               << "line break";
    // With the focus on a button, Return presses that button instead of closing the window;
    // compare the same key in 姓名 above.
    QTest::newRow("Enter on 保存") << 0 << "cmdEdit(1)"
                                   << "Return"
                                   << "message:保存成功!";
    QTest::newRow("Enter on 删除") << 0 << "cmdEdit(3)"
                                   << "Return"
                                   << "message:确认要删除吗?\n农户编号:F1 姓名:甲";
    QTest::newRow("Enter on 添加") << 0 << "cmdEdit(0)"
                                   << "Return"
                                   << "adding";
    // Esc must do nothing here: the window stays and no message appears. In the basic-data window
    // the same key closes.
    QTest::newRow("Esc: no cancel button") << 0 << "姓名"
                                           << "Esc"
                                           << "stays";
    QTest::newRow("Alt+S") << 0 << "姓名"
                           << "Alt+S"
                           << "message:保存成功!";
    // Return belongs to the multi-line box, but the Alt shortcut must still get through to 保存 from
    // there.
    QTest::newRow("Alt+S in a multi-line box") << 1 << "信用社意见"
                                               << "Alt+S"
                                               << "message:保存成功!";
    QTest::newRow("Alt+A") << 1 << "状态"
                           << "Alt+A"
                           << "adding";
    QTest::newRow("Alt+D") << 0 << "姓名"
                           << "Alt+D"
                           << "message:确认要删除吗?\n农户编号:F1 姓名:甲";
    // No record is being added, so 取消 is disabled, and Alt+C is expected to close the window
    // instead.
    QTest::newRow("Alt+C, 取消 disabled") << 0 << "姓名"
                                          << "Alt+C"
                                          << "closed";
    // Two steps in one row: Alt+A starts a new record and moves the focus to 保存, so the Return
    // that follows presses 保存. The new record has no number yet, and the save is refused with this
    // message.
    QTest::newRow("Alt+A, then Enter on 保存") << 0 << "姓名"
                                               << "Alt+A, Return"
                                               << "message:农户编号不能为空,请重新输入!";
    QTest::newRow("Tab from 姓名") << 0 << "姓名"
                                   << "Tab"
                                   << "focus:农户编号";
}

void TestRecordsKeys::editorKeys() {
    QFETCH(int, tab);
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    EditorFixture f;
    // One farmer with a known name: the delete question quotes both number and name, and the last
    // check reads the name back.
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    f.svc.messages().answers.push_back(ui::Answer::No);  // a delete question is answered No
    // A key may close and delete the editor in the middle of the test. QPointer then turns null,
    // where a plain pointer would dangle in the checks below.
    QPointer<frmEdit> e = f.openFor(QStringLiteral("F1"));
    QVERIFY(activate(e));
    // The page comes first: a box on a hidden page cannot take the keyboard focus.
    e->stbEdit->setCurrentIndex(tab);
    QWidget* start = editorControl(e, focus);
    QVERIFY2(start, qPrintable(focus));
    QVERIFY(focusOn(start));
    press(keys);
    if (outcome == QLatin1String("closed")) {
        // Either state counts as closed: the object is already deleted, or it is unloaded and its
        // deletion is still pending. The null test must come first, as it keeps isLoaded from
        // being called without a window.
        QVERIFY(!e || !ui::isLoaded(e));
        QVERIFY(f.main->isEnabled());
        QVERIFY(f.svc.messages().shown.empty());
        return;
    }
    QVERIFY(e && ui::isLoaded(e));
    if (outcome.startsWith(QLatin1String("message:"))) {
        // mid(8) drops "message:". Comparing the whole list also proves that nothing else was
        // shown, so in the row "Alt+A, then Enter on 保存" Alt+A itself must have been silent.
        QCOMPARE(f.svc.messages().texts(), QStringList{outcome.mid(8)});
    } else {
        QVERIFY(f.svc.messages().shown.empty());
    }
    // The cast relies on the table: "line break" is used just for 信用社意见, which is a multi-line
    // box.
    if (outcome == QLatin1String("line break")) QCOMPARE(static_cast<QPlainTextEdit*>(start)->toPlainText(), QStringLiteral("\n"));
    if (outcome == QLatin1String("adding")) {
        // The buttons show the mode: while a record is being added, 取消 is available and 添加 is not.
        QVERIFY(e->cmdEdit[2]->isEnabled());  // 取消
        QVERIFY(!e->cmdEdit[0]->isEnabled());
        QVERIFY(hasFocusIn(e->cmdEdit[1]));  // 添加 moves the focus to 保存
    }
    // mid(6) drops "focus:"; the rest is a control name as in the focus column.
    if (outcome.startsWith(QLatin1String("focus:"))) QVERIFY(hasFocusIn(editorControl(e, outcome.mid(6))));
    // Holds for each row that gets here: a save without edits writes the same name, a delete was
    // answered No, and a record begun with 添加 was not stored.
    QCOMPARE(stored(f.db, QStringLiteral("F1"), QStringLiteral("姓名")).toString(), QStringLiteral("甲"));
    e->close();
}

// A refused save puts the focus into the box at fault; the tab that holds it
// is shown first, so that what the user types next goes there and nowhere else.
void TestRecordsKeys::refusedSaveShowsTheBox_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("number");     // typed into 农户编号 before saving
    QTest::addColumn<bool>("noDepartment");  // no department chosen
    // The complete text of the one message expected; for a bad date or number it quotes the box's
    // caption and the text typed.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("faultBox");  // where the focus must be
    // Differs from tab when the fault lies on the other page: 0 after starting on 1, or the
    // reverse, means the refused save had to switch pages.
    QTest::addColumn<int>("shownTab");
    QTest::addColumn<QString>("afterTyping");  // the box's text after typing "Q"
    QTest::addColumn<QString>("badBox");       // a date or number box given badText
    QTest::addColumn<QString>("badText");
    QTest::newRow("blank number, from 其它信息") << 1 << "状态"
                                                 << "" << false << "农户编号不能为空,请重新输入!"
                                                 << "农户编号" << 0 << "Q"
                                                 << ""
                                                 << "";
    // Two spaces count as blank, yet they are left in the box, so the Q joins them: "  Q".
    QTest::newRow("blank number, from a multi-line box") << 1 << "信用社意见"
                                                         << "  " << false << "农户编号不能为空,请重新输入!"
                                                         << "农户编号" << 0 << "  Q"
                                                         << ""
                                                         << "";
    QTest::newRow("blank number, from 基本档案") << 0 << "姓名"
                                                 << "" << false << "农户编号不能为空,请重新输入!"
                                                 << "农户编号" << 0 << "Q"
                                                 << ""
                                                 << "";
    // F2 belongs to the other farmer. The box is expected to hold F1 again after the refusal, not
    // the F2 that was entered, hence "F1Q".
    QTest::newRow("duplicate number, from 其它信息") << 1 << "状态"
                                                     << "F2" << false << "此农户编号已在存在,请输入新的编号!"
                                                     << "农户编号" << 0 << "F1Q"
                                                     << ""
                                                     << "";
    QTest::newRow("duplicate number, from 基本档案") << 0 << "姓名"
                                                     << "F2" << false << "此农户编号已在存在,请输入新的编号!"
                                                     << "农户编号" << 0 << "F1Q"
                                                     << ""
                                                     << "";
    // The department list is visible whichever page is shown, so the page must stay at 1. The text
    // after typing is left empty because it is not compared for this control.
    QTest::newRow("no department, from 其它信息") << 1 << "状态"
                                                  << "F1" << true << "隶属部门不能为空,请重新输入!"
                                                  << "cboManage" << 1 << ""
                                                  << ""
                                                  << "";
    QTest::newRow("bad date, from 其它信息") << 1 << "状态"
                                             << "F1" << false << "出生日期不是有效的日期(2018-13-45),请重新输入!"
                                             << "出生日期" << 0 << "2018-13-45Q"
                                             << "出生日期"
                                             << "2018-13-45";
    // The fault is on the page already shown, so no switch is wanted; the focus just moves from
    // 遵纪守法情况 to 登记日期.
    QTest::newRow("bad registration date") << 1 << "遵纪守法情况"
                                           << "F1" << false << "登记日期不是有效的日期(昨天),请重新输入!"
                                           << "登记日期" << 1 << "昨天Q"
                                           << "登记日期"
                                           << "昨天";
    // The opposite direction to the bad date row: saved from page 0, with the box at fault on page
    // 1.
    QTest::newRow("bad number, from 基本档案") << 0 << "姓名"
                                               << "F1" << false << "收入(元)1不是有效的数字(x),请重新输入!"
                                               << "收入(元)1" << 1 << "xQ"
                                               << "收入(元)1"
                                               << "x";
}

void TestRecordsKeys::refusedSaveShowsTheBox() {
    QFETCH(int, tab);
    QFETCH(QString, focus);
    QFETCH(QString, number);
    QFETCH(bool, noDepartment);
    QFETCH(QString, message);
    QFETCH(QString, faultBox);
    QFETCH(int, shownTab);
    QFETCH(QString, afterTyping);
    QFETCH(QString, badBox);
    QFETCH(QString, badText);
    EditorFixture f;
    // 状态 gets a known value because several rows save from that box; a Q that stayed behind would
    // change it and be noticed below.
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("状态"), QStringLiteral("正常")}});
    // The second farmer makes F2 a number already taken.
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("乙"));
    QPointer<frmEdit> e = f.openFor(QStringLiteral("F1"));
    QVERIFY(activate(e));
    QCOMPARE(box(e, QStringLiteral("状态")), QStringLiteral("正常"));
    setBox(e, QStringLiteral("农户编号"), number);
    // Index -1 leaves the drop-down list with nothing chosen.
    if (noDepartment) e->cboManage->setCurrentIndex(-1);
    if (!badBox.isEmpty()) {
        // Typed, and left with Tab: leaving keeps what was typed.
        QVERIFY(focusOn(boxOf(e, badBox)));
        // Selecting the old content first makes the typed text replace it instead of being added
        // to it.
        press(QStringLiteral("Ctrl+A"));
        typeText(badText);
        press(QStringLiteral("Tab"));
        // Checked before the save: had leaving the box dropped or corrected the text, the save
        // would have nothing to refuse.
        QCOMPARE(box(e, badBox), badText);
    }
    // The user goes to the tab with a click on it, then into a box.
    QTabBar* bar = e->stbEdit->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    QCOMPARE(e->stbEdit->currentIndex(), tab);
    QVERIFY(focusOn(boxOf(e, focus)));
    press(QStringLiteral("Alt+S"));
    // Exactly one message, so a refused save must not report success as well.
    QCOMPARE(f.svc.messages().texts(), QStringList{message});
    QWidget* target = editorControl(e, faultBox);
    QVERIFY(hasFocusIn(target));
    QCOMPARE(e->stbEdit->currentIndex(), shownTab);
    QVERIFY(target->isVisible());
    // The row name holds Chinese characters, so it is decoded as UTF-8; a Latin-1 comparison could
    // not match it.
    if (QString::fromUtf8(QTest::currentDataTag()) == QStringLiteral("blank number, from 其它信息"))
        screenshot(e, QStringLiteral("frmEdit_refused_save"));
    // The key goes to whatever has the focus, not to target. Sent to target directly, it would
    // arrive there even with the focus in the wrong place.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Q"));
    settle();
    // The Q went into the box at fault (where its cursor stood), and nowhere else.
    if (faultBox != QLatin1String("cboManage")) {
        // The position of the cursor is left open: "F1Q", "QF1" and "FQ1" all pass, since the Q is
        // counted first and the rest is compared without it.
        QCOMPARE(ui::boxText(target).count(QLatin1Char('Q')), 1);
        QCOMPARE(ui::boxText(target).remove(QLatin1Char('Q')), QString(afterTyping).remove(QLatin1Char('Q')));
    }
    QCOMPARE(box(e, QStringLiteral("状态")), QStringLiteral("正常"));
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("甲"));
    // The refusal must leave the database as it was: F1 keeps its number, and the count of two
    // shows that no row was added or lost.
    QCOMPARE(stored(f.db, QStringLiteral("F1"), QStringLiteral("农户编号")).toString(), QStringLiteral("F1"));
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);
    e->close();
}

// Edits not saved are asked about before they could be lost: 是 saves as
// 保存 would, 否 drops them, 取消 stays with them.
void TestRecordsKeys::unsavedEditsAsked_data() {
    // "close" is no key name; the test turns it into a call of close() on the window.
    QTest::addColumn<QString>("keys");     // pressed in 姓名 after typing into it; "close" closes the window
    QTest::addColumn<QString>("answer");   // "Yes", "No", "Cancel"
    QTest::addColumn<QString>("outcome");  // "closed", "stays", "adding"
    // Shows what happened to the edit: 甲改 if it was saved, 甲 if it was dropped or is still waiting
    // in the open window.
    QTest::addColumn<QString>("stored");   // 姓名 of F1 afterwards
    QTest::newRow("Enter, 是") << "Return"
                               << "Yes"
                               << "closed"
                               << "甲改";
    QTest::newRow("Enter, 否") << "Return"
                               << "No"
                               << "closed"
                               << "甲";
    QTest::newRow("Enter, 取消") << "Return"
                                 << "Cancel"
                                 << "stays"
                                 << "甲";
    QTest::newRow("Alt+C, 是") << "Alt+C"
                               << "Yes"
                               << "closed"
                               << "甲改";
    QTest::newRow("close box, 否") << "close"
                                   << "No"
                                   << "closed"
                                   << "甲";
    QTest::newRow("close box, 取消") << "close"
                                     << "Cancel"
                                     << "stays"
                                     << "甲";
    // Yes here does two things in order: the edit is saved to F1, then the form is emptied for a
    // new record.
    QTest::newRow("Alt+A, 是") << "Alt+A"
                               << "Yes"
                               << "adding"
                               << "甲改";
    QTest::newRow("Alt+A, 否") << "Alt+A"
                               << "No"
                               << "adding"
                               << "甲";
    QTest::newRow("Alt+A, 取消") << "Alt+A"
                                 << "Cancel"
                                 << "stays"
                                 << "甲";
}

void TestRecordsKeys::unsavedEditsAsked() {
    QFETCH(QString, keys);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    QFETCH(QString, stored);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    // The answer is queued before the editor opens, so it is ready when a key press brings up the
    // question.
    f.svc.messages().answers.push_back(answer == QLatin1String("Yes")  ? ui::Answer::Yes
                                       : answer == QLatin1String("No") ? ui::Answer::No
                                                                       : ui::Answer::Cancel);
    QPointer<frmEdit> e = f.openFor(QStringLiteral("F1"));
    QVERIFY(activate(e));
    QVERIFY(focusOn(boxOf(e, QStringLiteral("姓名"))));
    // End puts the cursor behind 甲, so that typing 改 gives 甲改, the text the table expects.
    press(QStringLiteral("End"));
    typeText(QStringLiteral("改"));
    if (keys == QLatin1String("close")) e->close();
    else press(keys);
    settle();
    // The question comes first; Yes is followed by the save's own message, so that row type
    // expects two texts and the others one.
    QStringList expected{QStringLiteral("当前记录已修改,是否保存?")};
    if (answer == QLatin1String("Yes")) expected << QStringLiteral("保存成功!");
    QCOMPARE(f.svc.messages().texts(), expected);
    QCOMPARE(f.svc.messages().shown[0].buttons, ui::Buttons::YesNoCancel);
    // The fetched variable stored hides the helper function of the same name; the leading ::
    // reaches the function.
    QCOMPARE(::stored(f.db, QStringLiteral("F1"), QStringLiteral("姓名")).toString(), stored);
    if (outcome == QLatin1String("closed")) {
        QVERIFY(!e || !ui::isLoaded(e));
        QVERIFY(f.main->isEnabled());
        return;
    }
    QVERIFY(e && ui::isLoaded(e));
    QCOMPARE(e->isAdding(), outcome == QLatin1String("adding"));
    // A new record starts with an empty name. After 取消 the edit must still be in the box, although
    // the database holds 甲.
    QCOMPARE(box(e, QStringLiteral("姓名")), outcome == QLatin1String("adding") ? QString() : QStringLiteral("甲改"));
    // Nothing typed since: closing asks nothing more.
    if (outcome == QLatin1String("adding")) {
        e->close();
        QVERIFY(!e || !ui::isLoaded(e));
        QCOMPARE(f.svc.messages().texts(), expected);
    } else {
        // The edit is still unsaved, so closing asks again. No lets the window go without saving.
        f.svc.messages().answers = {ui::Answer::No};
        e->close();
    }
}

void TestRecordsKeys::basicKeys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("keys");
    // One further word is used below: "saved", meaning the typed value has reached the table.
    QTest::addColumn<QString>("outcome");  // "closed", "stays", "adding", "message:<text>"
    QTest::newRow("Enter in the text box") << "txtFind"
                                           << "Return"
                                           << "closed";
    QTest::newRow("keypad Enter in the text box") << "txtFind"
                                                  << "Enter"
                                                  << "closed";
    QTest::newRow("Enter in the list of lists") << "cboFind"
                                                << "Return"
                                                << "closed";
    QTest::newRow("Enter in the grid") << "dgdFind"
                                       << "Return"
                                       << "closed";
    QTest::newRow("Esc in the text box") << "txtFind"
                                         << "Esc"
                                         << "closed";
    QTest::newRow("Esc in the grid") << "dgdFind"
                                     << "Esc"
                                     << "closed";
    QTest::newRow("Enter on 添加") << "cmdEdit(0)"
                                   << "Return"
                                   << "adding";
    // The question is answered No by the test, so both values must still be there afterwards.
    QTest::newRow("Enter on 删除") << "cmdEdit(1)"
                                   << "Return"
                                   << "message:确认要删除吗?";
    QTest::newRow("Alt+A") << "txtFind"
                           << "Alt+A"
                           << "adding";
    QTest::newRow("Alt+D") << "dgdFind"
                           << "Alt+D"
                           << "message:确认要删除吗?";
    QTest::newRow("Alt+C") << "txtFind"
                           << "Alt+C"
                           << "closed";
    // Alt+A puts the focus into the text box, so the plain Z key types there and Alt+S saves it.
    // Without Shift the key gives a lower-case letter, and the table is expected to gain "z".
    QTest::newRow("Alt+A, type, Alt+S") << "txtFind"
                                        << "Alt+A, Z, Alt+S"
                                        << "saved";
    // Return closes the window even in the middle of adding: no question is asked and the typed
    // value is dropped.
    QTest::newRow("Alt+A, type, Enter does not save") << "txtFind"
                                                      << "Alt+A, Z, Return"
                                                      << "closed";
}

void TestRecordsKeys::basicKeys() {
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    BasicFixture f;
    f.svc.messages().answers.push_back(ui::Answer::No);
    QPointer<frmBasic> w = new frmBasic();
    QVERIFY(activate(w));
    // The casts give the branches of the conditional one common type. A name that is none of the
    // three is taken as "cmdEdit(i)", with its digit at position 8.
    QWidget* start = focus == QLatin1String("txtFind")   ? static_cast<QWidget*>(w->txtFind)
                     : focus == QLatin1String("cboFind") ? static_cast<QWidget*>(w->cboFind)
                     : focus == QLatin1String("dgdFind") ? static_cast<QWidget*>(w->dgdFind)
                                                         : static_cast<QWidget*>(w->cmdEdit[size_t(focus.mid(8, 1).toInt())]);
    QVERIFY(focusOn(start));
    press(keys);
    // Read after the keys and before the outcomes part, so the table is compared whether the
    // window closed or stayed.
    const QStringList values = f.db.column(QStringLiteral("select 民族 from 民族"));
    if (outcome == QLatin1String("closed")) {
        QVERIFY(!w || !ui::isLoaded(w));
        QVERIFY(f.main->isEnabled());
        QVERIFY(f.svc.messages().shown.empty());
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the list at its comma into another macro argument.
        QCOMPARE(values, (QStringList{QStringLiteral("汉族"), QStringLiteral("回族")}));
        return;
    }
    QVERIFY(w && ui::isLoaded(w));
    if (outcome.startsWith(QLatin1String("message:"))) QCOMPARE(f.svc.messages().texts(), QStringList{outcome.mid(8)});
    if (outcome == QLatin1String("adding")) {
        QVERIFY(w->AddingListItem);
        QVERIFY(w->cmdEdit[3]->isEnabled());
        // Adding starts with the focus in the text box; the row that types Z straight after Alt+A
        // depends on it.
        QCOMPARE(focused(), w->txtFind);
    }
    if (outcome == QLatin1String("saved"))
        QCOMPARE(values, (QStringList{QStringLiteral("汉族"), QStringLiteral("回族"), QStringLiteral("z")}));
    else QCOMPARE(values, (QStringList{QStringLiteral("汉族"), QStringLiteral("回族")}));
    w->close();
}

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file; it
// must come after the class.
QUELLMARK_TEST_MAIN(TestRecordsKeys)
#include "test_records_keys.moc"
