// The basic-data lists window.
#include <QHeaderView>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include "core/session.h"
#include "core/textrules.h"
#include "forms/common/Twips.h"
#include "forms/main/frmInfo.h"
#include "forms/records/frmBasic.h"
#include "forms/records/frmEdit.h"
#include "tests/common/Keys.h"
#include "tests/common/HostileValues.h"
#include "tests/common/TestSupport.h"

using namespace test;

namespace {

// Which of the window's controls are enabled. The order is that of the arguments of CHECK_STATE.
struct State {
    bool add, del, save, cancel, text, grid;
};
// cmdEdit 0 to 3 are add, delete, save and cancel. Button 4, which closes the window, is not part
// of the state.
State stateOf(frmBasic* w) {
    return {w->cmdEdit[0]->isEnabled(), w->cmdEdit[1]->isEnabled(), w->cmdEdit[2]->isEnabled(),
            w->cmdEdit[3]->isEnabled(), w->txtFind->isEnabled(),    w->dgdFind->isEnabled()};
}
// A macro and not a function, so that a failing QCOMPARE leaves the test itself and reports the
// line of the call. The do-while makes it a single statement and keeps s_ local, so it can be used
// several times in one test.
#define CHECK_STATE(w, a, d, s, c, t, g) \
    do {                                 \
        const State s_ = stateOf(w);     \
        QCOMPARE(s_.add, a);             \
        QCOMPARE(s_.del, d);             \
        QCOMPARE(s_.save, s);            \
        QCOMPARE(s_.cancel, c);          \
        QCOMPARE(s_.text, t);            \
        QCOMPARE(s_.grid, g);            \
    } while (0)

// Chooses a list as the user would. The click handler is called by hand after the index is set, as
// it is what these tests rely on to load the list; a name that is not offered fails the check.
void choose(frmBasic* w, const QString& list) {
    const int i = w->cboFind->findText(list);
    QVERIFY(i >= 0);
    w->cboFind->setCurrentIndex(i);
    w->cboFind_Click();
}

// The services are declared first and so exist before the database, and the main window is created
// only when the rows are in.
struct Fixture {
    Services svc;
    TempDb db;
    QPointer<frmInfo> main;
    Fixture() {
        // The tests count on this order: 汉族 is the first and current row when the window opens, 回族
        // the second, and the next row added gets rowid 3.
        db.exec(QStringLiteral("insert into 民族 values ('汉族'), ('回族')"));
        main = new frmInfo();
        main->show();
    }
    // The windows are unloaded while the session still holds the list they show.
    ~Fixture() { unloadEverything(); }
};

}  // namespace

// Most tests call cmdEdit_Click with the button's number: 0 adds, 1 deletes, 2 saves, 3 cancels
// and 4 closes. After each step they compare the messages, the table, the box and the enabled
// controls, as the window has to keep all four in step.
class TestFrmBasic : public QObject {
    Q_OBJECT
private slots:
    void opensFirstList();
    void addsValue();
    void renamesCurrentValue();
    void blankValueRefused();
    void duplicateRefused_data();
    void duplicateRefused();
    void longValueCut();
    void hostileValues_data();
    void hostileValues();
    void listNamesFirstColumn();
    void emptyList();
    void deleteAnswers();
    void deletingLastRow();
    void noListsAndMissingTable();
    void enterAndEscClose();
    void errorsReported();
    void screenshots();
};

void TestFrmBasic::opensFirstList() {
    Fixture f;
    // The window deletes itself when it is closed; the QPointer becomes null then, which is how
    // the test sees it.
    QPointer<frmBasic> w = new frmBasic();
    w->show();
    QCOMPARE(w->windowTitle(), QStringLiteral("基本数据"));
    QCOMPARE(w->stbBasic->tabText(0), QStringLiteral(" 基本数据"));
    QVERIFY(!w->stbBasic->tabIcon(0).isNull());
    // The main window is locked while the lists are open and has to be enabled again after the
    // closing below.
    QVERIFY(!f.main->isEnabled());
    QCOMPARE(w->windowHandle()->transientParent(), f.main->windowHandle());
    QCOMPARE(w->cboFind->count(), 14);
    QCOMPARE(w->cboFind->currentText(), QStringLiteral("民族"));
    QCOMPARE(w->strTableName, QStringLiteral("民族"));
    QCOMPARE(w->lblFind[0]->text(), QStringLiteral("民族"));
    QCOMPARE(w->dgdFind->horizontalHeader()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("民族"));
    QCOMPARE(w->dgdFind->model()->rowCount(), 2);
    QCOMPARE(w->txtFind->text(), QStringLiteral("汉族"));
    // With a current row all but cancel is enabled, as nothing has been started that could be
    // cancelled.
    CHECK_STATE(w, true, true, true, false, true, true);
    // The grid's current row shows in the box.
    w->list().MoveNext();
    QCOMPARE(w->txtFind->text(), QStringLiteral("回族"));
    w->cmdEdit_Click(4);
    // The deletion comes after the click handler has returned, so it is given time before the
    // pointer is checked.
    settle();
    QVERIFY(!w);
    QVERIFY(f.main->isEnabled());
}

void TestFrmBasic::addsValue() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    w->cmdEdit_Click(0);
    QVERIFY(w->AddingListItem);
    // While an item is being added only saving, cancelling and typing are possible. The grid is
    // locked, so the current row cannot change under the new value.
    CHECK_STATE(w, false, false, true, true, true, false);
    QCOMPARE(w->txtFind->text(), QString());
    // The spaces around the value must be gone both in the table and in the box after saving.
    w->txtFind->setText(QStringLiteral("  满族 "));
    w->cmdEdit_Click(2);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Information);
    QCOMPARE(f.db.column(QStringLiteral("select 民族 from 民族")),
             (QStringList{QStringLiteral("汉族"), QStringLiteral("回族"), QStringLiteral("满族")}));
    QVERIFY(!w->AddingListItem);
    QCOMPARE(w->txtFind->text(), QStringLiteral("满族"));
    // Positions count from 1, so the new third row is at 3.
    QCOMPARE(w->list().AbsolutePosition(), 3);            // the new row is current
    CHECK_STATE(w, true, true, true, false, true, true);  // nothing left to cancel
    w->cmdEdit_Click(4);
    settle();

    // The editor's box offers it the next time it gets the focus.
    f.db.addDepartment(QStringLiteral("一部"));
    auto* e = new frmEdit();
    e->show();
    // Called directly in place of a real change of focus. The handler fills the box again from the
    // table, so it now has the two rows of the fixture and the new one.
    e->cboPersonal_GotFocus(1);
    QCOMPARE(e->cboPersonal[1]->count(), 3);
    QCOMPARE(e->cboPersonal[1]->itemText(2), QStringLiteral("满族"));
}

void TestFrmBasic::renamesCurrentValue() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    // Moves off the first row, so that a save which wrote to the wrong row would show up in 汉族.
    w->list().MoveNext();
    w->txtFind->setText(QStringLiteral("回族人"));
    w->cmdEdit_Click(2);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    QCOMPARE(f.db.column(QStringLiteral("select 民族 from 民族")), (QStringList{QStringLiteral("汉族"), QStringLiteral("回族人")}));
    // The grid has to show the new name without the list being chosen again.
    QCOMPARE(w->dgdFind->model()->data(w->dgdFind->model()->index(1, 0)).toString(), QStringLiteral("回族人"));
}

void TestFrmBasic::blankValueRefused() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    // Renaming to spaces: refused, the current value comes back.
    w->txtFind->setText(QStringLiteral("   "));
    w->cmdEdit_Click(2);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("修改的民族不能保存为空值.")});
    QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Critical);
    QCOMPARE(f.svc.messages().shown[0].title, QStringLiteral("Quellmark"));
    QCOMPARE(w->txtFind->text(), QStringLiteral("汉族"));
    // Adding a blank value: refused, still adding.
    w->cmdEdit_Click(0);
    // Adding has emptied the box, so this saves a blank value without anything being typed.
    w->cmdEdit_Click(2);
    QCOMPARE(f.svc.messages().shown.size(), size_t(2));
    // Unlike the refused renaming, which puts the old value back, a refused new item leaves the
    // window in the adding state until it is saved or cancelled.
    QVERIFY(w->AddingListItem);
    CHECK_STATE(w, false, false, true, true, true, false);
    QCOMPARE(f.db.count(QStringLiteral("民族")), 2);
    // 取消 ends the adding.
    w->cmdEdit_Click(3);
    QVERIFY(!w->AddingListItem);
    CHECK_STATE(w, true, true, true, false, true, true);
    QCOMPARE(w->txtFind->text(), QStringLiteral("汉族"));
}

// An item the list holds already is refused, added or renamed to; the
// item's own value saved again is no duplicate.
void TestFrmBasic::duplicateRefused_data() {
    // "typed" is entered exactly as it stands, spaces included, and "refused" says whether the
    // list has to reject it. The last two rows separate another item's value from the item's own.
    QTest::addColumn<bool>("adding");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("added, same") << true << "汉族" << true;
    QTest::newRow("added, with spaces") << true << " 回族  " << true;
    QTest::newRow("added, new") << true << "满族" << false;
    QTest::newRow("renamed to another's") << false << "回族" << true;
    QTest::newRow("saved unchanged") << false << "汉族" << false;
}

void TestFrmBasic::duplicateRefused() {
    QFETCH(bool, adding);
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    Fixture f;
    auto* w = new frmBasic();
    // This test uses real clicks and keys, so the window has to be active and the box has to have
    // the focus.
    QVERIFY(activate(w));
    if (adding) QTest::mouseClick(w->cmdEdit[0], Qt::LeftButton);
    QVERIFY(focusOn(w->txtFind));
    // When renaming, the box still holds the current value; selected, it is replaced by the first
    // character typed.
    w->txtFind->selectAll();
    for (const QChar c : typed)  // as an input method hands the characters over
        QTest::sendKeyEvent(QTest::Click, w->txtFind, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::mouseClick(w->cmdEdit[2], Qt::LeftButton);
    const QStringList before{QStringLiteral("汉族"), QStringLiteral("回族")};
    if (refused) {
        // The message names the trimmed value, which is what was compared: " 回族  " is reported as
        // 回族.
        QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("民族中已有") + typed.trimmed() + QStringLiteral(",请重新输入!")});
        QCOMPARE(f.db.column(QStringLiteral("select 民族 from 民族")), before);
        QCOMPARE(w->AddingListItem, adding);
        // The text stays as it was typed, spaces included, and the focus is in the box again, so
        // the user can correct it at once.
        QCOMPARE(w->txtFind->text(), typed);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->txtFind));
    } else {
        QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
        // Adding makes three rows of the two; saving a value unchanged leaves two.
        QCOMPARE(f.db.count(QStringLiteral("民族")), adding ? 3 : 2);
        QVERIFY(!w->cmdEdit[3]->isEnabled());
    }
}

void TestFrmBasic::longValueCut() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    w->cmdEdit_Click(0);
    // 25 characters are typed and 20 are kept. The value is cut without a message, and the box
    // shows what was stored and not what was typed.
    w->txtFind->setText(QString(25, QChar(u'长')));
    w->cmdEdit_Click(2);
    QCOMPARE(f.db.scalar(QStringLiteral("select 民族 from 民族 where rowid=3")).toString(), QString(20, QChar(u'长')));
    QCOMPARE(w->txtFind->text(), QString(20, QChar(u'长')));
}

void TestFrmBasic::hostileValues_data() {
    QTest::addColumn<QString>("value");
    // One row of the test for each shared value, so a failure names the value that caused it.
    for (const HostileValue& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
}

void TestFrmBasic::hostileValues() {
    QFETCH(QString, value);
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    // The name has parentheses, so the window has to quote it as a table and as a column. The list
    // is empty at the start, so afterwards the table holds just the value under test.
    choose(w, QStringLiteral("乡(镇)"));
    w->cmdEdit_Click(0);
    w->txtFind->setText(value);
    w->cmdEdit_Click(2);
    // The expected text comes from the rule for stored text with this list's limit of 30
    // characters. Null means that nothing is left to store, and the value must then be refused
    // like a blank one.
    const QVariant expected = textrules::storedText(value, 30);
    if (expected.isNull()) {
        QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("修改的乡(镇)不能保存为空值.")});
        QCOMPARE(f.db.count(QStringLiteral("乡(镇)")), 0);
    } else {
        QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
        QCOMPARE(f.db.column(QStringLiteral("select [乡(镇)] from [乡(镇)]")), QStringList{expected.toString()});
        // Reading the value back is not enough: a comparison with a bound parameter must find it
        // too.
        QCOMPARE(f.db.scalar(QStringLiteral("select count(*) from [乡(镇)] where [乡(镇)]=?"), {expected}).toInt(), 1);
    }
}

void TestFrmBasic::listNamesFirstColumn() {
    Fixture f;
    // A list whose value column is named otherwise, with a second column.
    f.db.exec(QStringLiteral("create table 作物 (名称 varchar(10), 备注 varchar(20))"));
    f.db.exec(QStringLiteral("insert into 作物 values ('水稻', '早稻'), ('玉米', null)"));
    // A table is offered in the window only once its name is in this list of lists.
    f.db.exec(QStringLiteral("insert into 可查询列表清单 values ('作物')"));
    auto* w = new frmBasic();
    w->show();
    choose(w, QStringLiteral("作物"));
    // Kept for the whole test and read again after the list has changed, so the headings must be
    // updated in the same model.
    QAbstractItemModel* heading = w->dgdFind->horizontalHeader()->model();
    // The first column is headed with the list's name, not with its own name 名称; the second keeps
    // its own.
    QCOMPARE(heading->headerData(0, Qt::Horizontal).toString(), QStringLiteral("作物"));
    QCOMPARE(heading->headerData(1, Qt::Horizontal).toString(), QStringLiteral("备注"));
    QCOMPARE(w->dgdFind->horizontalHeader()->count(), 2);
    QCOMPARE(w->lblFind[0]->text(), QStringLiteral("作物"));
    QCOMPARE(w->txtFind->text(), QStringLiteral("水稻"));
    // The first column is the one written; the others are left alone.
    w->txtFind->setText(QStringLiteral("稻谷"));
    w->cmdEdit_Click(2);
    // Joining with null gives null in SQL, so ifnull puts "-" for the empty remark; otherwise the
    // second row could not be told from a lost one.
    QCOMPARE(f.db.column(QStringLiteral("select 名称 || '/' || ifnull(备注, '-') from 作物")),
             (QStringList{QStringLiteral("稻谷/早稻"), QStringLiteral("玉米/-")}));
    // Back to a list of one column.
    choose(w, QStringLiteral("民族"));
    QCOMPARE(w->dgdFind->horizontalHeader()->count(), 1);
    QCOMPARE(heading->headerData(0, Qt::Horizontal).toString(), QStringLiteral("民族"));
}

void TestFrmBasic::emptyList() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    choose(w, QStringLiteral("籍贯"));
    QCOMPARE(w->lblFind[0]->text(), QStringLiteral("籍贯"));
    QCOMPARE(w->txtFind->text(), QString());
    // Without a current row there is nothing to delete, save or type over, so only adding and the
    // grid are left.
    CHECK_STATE(w, true, false, false, false, false, true);
    w->cmdEdit_Click(0);
    w->txtFind->setText(QStringLiteral("湖南"));
    w->cmdEdit_Click(2);
    QCOMPARE(f.db.column(QStringLiteral("select 籍贯 from 籍贯")), QStringList{QStringLiteral("湖南")});
    // The first item saved becomes the current row, which enables the other controls.
    CHECK_STATE(w, true, true, true, false, true, true);
}

void TestFrmBasic::deleteAnswers() {
    Fixture f;
    // A third row, so that the deleted middle one has a row after it that can become current.
    f.db.exec(QStringLiteral("insert into 民族 values ('壮族')"));
    auto* w = new frmBasic();
    w->show();
    // Only this No is queued. The second delete finds no answer waiting and is expected to go
    // through.
    f.svc.messages().answers.push_back(ui::Answer::No);
    w->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("确认要删除吗?")});
    QCOMPARE(f.svc.messages().shown[0].buttons, ui::Buttons::YesNo);
    QCOMPARE(f.db.count(QStringLiteral("民族")), 3);
    // Yes: the current row goes, the next becomes current.
    w->list().MoveNext();
    w->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("删除成功!"));
    QCOMPARE(f.db.column(QStringLiteral("select 民族 from 民族")), (QStringList{QStringLiteral("汉族"), QStringLiteral("壮族")}));
    QCOMPARE(w->txtFind->text(), QStringLiteral("壮族"));
    CHECK_STATE(w, true, true, true, false, true, true);
}

void TestFrmBasic::deletingLastRow() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    w->list().MoveLast();
    // No row follows the deleted one and the window does not step back to the one before it: the
    // box is empty and the state is that of an empty list, although 汉族 is still there.
    w->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("删除成功!"));
    QCOMPARE(f.db.column(QStringLiteral("select 民族 from 民族")), QStringList{QStringLiteral("汉族")});
    QCOMPARE(w->txtFind->text(), QString());
    CHECK_STATE(w, true, false, false, false, false, true);
    // Another delete without a current row.
    w->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("删除时发生错误!"));
    QCOMPARE(f.svc.messages().shown.back().icon, ui::Icon::Information);
    QCOMPARE(f.db.count(QStringLiteral("民族")), 1);
    // Picking a row shows its value but enables nothing; choosing the list does.
    w->dgdFind->setCurrentIndex(w->dgdFind->model()->index(0, 0));
    QCOMPARE(w->txtFind->text(), QStringLiteral("汉族"));
    // The box has a value again, yet delete and save stay disabled, because moving in the grid
    // does not set the state.
    CHECK_STATE(w, true, false, false, false, false, true);
    choose(w, QStringLiteral("民族"));
    CHECK_STATE(w, true, true, true, false, true, true);
}

void TestFrmBasic::noListsAndMissingTable() {
    Fixture f;
    f.db.exec(QStringLiteral("delete from 可查询列表清单"));
    // The spaces test that the name is trimmed for the box. No table of that name exists, so the
    // window has a list to show but nothing to open.
    f.db.exec(QStringLiteral("insert into 可查询列表清单 values (' 没有这个表 ')"));
    auto* w = new frmBasic();
    w->show();
    QCOMPARE(w->cboFind->currentText(), QStringLiteral("没有这个表"));
    QVERIFY(!w->dgdFind->recordset());
    // Even adding is disabled, unlike for an empty list, because there is no table to add to.
    CHECK_STATE(w, false, false, false, false, false, true);
    // The handlers are called directly, past the disabled buttons, and must do nothing and show no
    // message.
    w->cmdEdit_Click(0);
    w->cmdEdit_Click(2);
    QVERIFY(f.svc.messages().shown.empty());
    w->cmdEdit_Click(4);
    settle();

    // The second case: with no list at all the window must still open, with an empty box and the
    // same state.
    f.db.exec(QStringLiteral("delete from 可查询列表清单"));
    auto* empty = new frmBasic();
    empty->show();
    QCOMPARE(empty->cboFind->count(), 0);
    QVERIFY(!empty->dgdFind->recordset());
    CHECK_STATE(empty, false, false, false, false, false, true);
    QVERIFY(f.svc.messages().shown.empty());
}

void TestFrmBasic::enterAndEscClose() {
    Fixture f;
    // A new window for each key, since either key closes the one it is pressed in.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        QPointer<frmBasic> w = new frmBasic();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->txtFind->setFocus();
        // An edit that was not saved. Both keys must drop it without asking, so Enter does not
        // save here; the table is compared after the loop.
        w->txtFind->setText(QStringLiteral("改了"));
        QTest::keyClick(w->txtFind, Qt::Key(key));
        settle();
        QVERIFY(!w);
    }
    QCOMPARE(f.db.column(QStringLiteral("select 民族 from 民族")), (QStringList{QStringLiteral("汉族"), QStringLiteral("回族")}));
    QVERIFY(f.svc.messages().shown.empty());
}

void TestFrmBasic::errorsReported() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    // The trigger makes the database itself refuse the update, so the error arises in the writing
    // and not in the window's own checks of the value.
    f.db.exec(QStringLiteral("create trigger refuse before update on 民族 begin select raise(abort, '不许修改'); end"));
    w->txtFind->setText(QStringLiteral("新值"));
    w->cmdEdit_Click(2);
    QCOMPARE(f.svc.messages().shown.size(), size_t(1));
    QCOMPARE(f.svc.messages().shown[0].title, QStringLiteral("运行错误"));
    QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Exclamation);
    QVERIFY(f.svc.messages().shown[0].text.startsWith(QStringLiteral("错误：")));
    QCOMPARE(f.db.column(QStringLiteral("select 民族 from 民族")), (QStringList{QStringLiteral("汉族"), QStringLiteral("回族")}));
    // The typed value is kept after a database error, whereas a blank one is replaced by the old
    // value.
    QCOMPARE(w->txtFind->text(), QStringLiteral("新值"));
}

void TestFrmBasic::screenshots() {
    Fixture f;
    auto* w = new frmBasic();
    w->show();
    settle(50);
    // 5310 twips are about 3.69 inches, at 1440 to the inch. The window may be wider than that but
    // not narrower.
    QVERIFY(w->width() >= twips::toPx(5310));
    // A label narrower than its size hint would cut its caption off; the buttons are checked the
    // same way.
    for (QLabel* l : w->findChildren<QLabel*>()) QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
    for (QPushButton* b : w->findChildren<QPushButton*>()) QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
    screenshot(w, QStringLiteral("frmBasic"));
    choose(w, QStringLiteral("乡(镇)"));
    screenshot(w, QStringLiteral("frmBasic_empty"));
}

QUELLMARK_TEST_MAIN(TestFrmBasic)
#include "test_frmBasic.moc"
