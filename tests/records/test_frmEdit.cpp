// The farmer record editor: adding, editing, renaming, refusing, cancelling,
// deleting, the value rules, one transaction per save or delete, and the
// refresh of the main window.
#include <QImage>
#include <QTabBar>
#include <QScrollBar>
#include <QMap>
#include <QTemporaryDir>
#include <QWindow>
#include <QTest>

#include <QTableWidget>

#include "core/schema/History.h"
#include "core/textrules.h"
#include "forms/common/Twips.h"
#include "tests/common/HostileValues.h"
#include "tests/common/Keys.h"
#include "tests/records/EditorFixture.h"

using namespace test;

namespace {

// A copy of the four enabled flags, held by value, so a test can take one before a save and
// compare it with a second one taken after it. The tests for a failed save and for a deleted
// department do this, because there the rule is that nothing moved, whatever the state was.
struct Buttons {
    bool add, save, cancel, del;
};
// The positions in cmdEdit are the numbers that the tests pass to cmdEdit_Click: 0 add, 1 save, 2
// cancel, 3 delete. Number 4, with which the tests close the editor, has no flag here. The braces
// fill the struct in the order of its members, so the two orders must change together.
Buttons buttonsOf(frmEdit* e) {
    return {e->cmdEdit[0]->isEnabled(), e->cmdEdit[1]->isEnabled(), e->cmdEdit[2]->isEnabled(), e->cmdEdit[3]->isEnabled()};
}
// A macro and not a function, because a failed QCOMPARE returns from the function it stands in:
// here that is the test itself, reported at the test's own line. The flags read add, save, cancel,
// delete. While adding they are false, true, true, false; with a farmer loaded true, true, false,
// true; after a delete true, false, false, false. The do/while (0) makes the whole one statement,
// which is ended by the caller's semicolon.
#define CHECK_BUTTONS(e, a, s, c, d)     \
    do {                                 \
        const Buttons b_ = buttonsOf(e); \
        QCOMPARE(b_.add, a);             \
        QCOMPARE(b_.save, s);            \
        QCOMPARE(b_.cancel, c);          \
        QCOMPARE(b_.del, d);             \
    } while (0)

// Reads one stored value of the farmer with this number. A column name cannot be bound as a
// parameter, so it is put into the text, in brackets because names such as 承包土地(亩) contain
// parentheses. The number is bound, so quotes or percent signs in a number are compared as data
// and do not change the statement.
QVariant column(TempDb& db, const QString& number, const QString& col) {
    return db.scalar(QStringLiteral("select [%1] from 农户详细资料 where 农户编号=?").arg(col), {number});
}

// Declared sizes of the farmer table's text columns.
int sizeOf(TempDb& db, const QString& col) {
    // The condition "where 0" selects no row, yet the opened recordset still describes its
    // columns. The declared size can therefore be read from an empty table too, and no test has to
    // repeat the sizes as numbers of its own.
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from 农户详细资料 where 0"), db.check());
    return rs.field(col).definedSize;
}

// Every text and drop-down box the editor writes by the general rule.
const QStringList kTextColumns = {QStringLiteral("身份证号"),
                                  QStringLiteral("家庭人口"),
                                  QStringLiteral("承包土地(亩)"),
                                  QStringLiteral("民间借贷(万元)"),
                                  QStringLiteral("身体状况"),
                                  QStringLiteral("其他主要成员"),
                                  QStringLiteral("配偶姓名"),
                                  QStringLiteral("欠信用社贷(万元)"),
                                  QStringLiteral("配偶单位"),
                                  QStringLiteral("遵纪守法情况"),
                                  QStringLiteral("借款人信用状况"),
                                  QStringLiteral("信用社意见"),
                                  QStringLiteral("收入(元)2"),
                                  QStringLiteral("姓名"),
                                  QStringLiteral("信贷员意见"),
                                  QStringLiteral("核定借款额度"),
                                  QStringLiteral("其他"),
                                  QStringLiteral("性别"),
                                  QStringLiteral("民族"),
                                  QStringLiteral("籍贯"),
                                  QStringLiteral("政治面貌"),
                                  QStringLiteral("户口性质"),
                                  QStringLiteral("单位2"),
                                  QStringLiteral("品种1"),
                                  QStringLiteral("乡(镇)"),
                                  QStringLiteral("村"),
                                  QStringLiteral("组"),
                                  QStringLiteral("项目1"),
                                  QStringLiteral("单位1"),
                                  QStringLiteral("项目2"),
                                  QStringLiteral("品种2")};

// A text or drop-down box's stored value: trimmed at both ends and cut to
// the column; null when blank.
QVariant typedValue(const QString& text, int size) { return textrules::storedText(text, size); }

// Clicks a box as a user does: on its tab first when that tab is not shown,
// then into the box itself; the box then has the focus.
void clickBox(frmEdit* e, const QString& caption) {
    // The caption of the label is the way to the box, so this works only while the labels have
    // their first texts. The checks in this function return from it alone when they fail; the
    // calling test goes on to its next line.
    QWidget* b = boxOf(e, caption);
    QVERIFY2(b, qPrintable(caption));
    // Looks for the tab page that holds the box and clicks its tab, unless that page is already
    // the current one. A box that lies on no page matches none of them, and no tab is clicked.
    for (int t = 0; t < e->stbEdit->count(); ++t)
        if (e->stbEdit->widget(t)->isAncestorOf(b) && e->stbEdit->currentIndex() != t)
            QTest::mouseClick(e->stbEdit->tabBar(), Qt::LeftButton, {}, e->stbEdit->tabBar()->tabRect(t).center());
    // A box on a page that is not shown is not visible. Checking this before the click tells a
    // failed change of tab apart from a box that does not take the focus.
    QVERIFY2(b->isVisible(), qPrintable(caption));
    // The widget to click is not in each case the box itself. An editable drop-down box is typed
    // into through its inner line edit, and a QPlainTextEdit receives mouse events through its
    // viewport; for the other boxes the target stays the box.
    QWidget* target = b;
    if (auto* c = qobject_cast<QComboBox*>(b); c && c->lineEdit()) target = c->lineEdit();
    if (auto* p = qobject_cast<QPlainTextEdit*>(b)) target = p->viewport();
    // The point is six pixels from the left edge and half way down, so it depends on the height of
    // the target but not on its width, and is well away from the right end of a long box.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, target->height() / 2));
    // The focus may rest on the box or on a widget inside it, such as the line edit of a drop-down
    // box, so both are accepted. The check is repeated for a while because a change of focus can
    // need the event loop. The typing that follows goes to the focused widget, so it must not
    // start earlier.
    QTRY_VERIFY2(b->hasFocus() || b->isAncestorOf(QApplication::focusWidget()), qPrintable(caption));
}

// Asks the recordset behind the main window's list and not the database, so a test learns whether
// the list followed a save or a delete. The comparison is exact, with regard to case, unlike the
// editor's own test for a number already taken.
bool listHas(frmInfo* main, const QString& number) {
    db::Recordset& rs = main->ListRecordset;
    // A list that has not been opened holds no farmer; its rows must not be asked for.
    if (!rs.isOpen()) return false;
    for (int r = 0; r < rs.RecordCount(); ++r)
        if (textrules::textOf(rs.valueAt(r, rs.indexOf(QStringLiteral("农户编号")))) == number) return true;
    return false;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills a table, and the slot without that ending runs once for each row of it. Each test
// builds an EditorFixture of its own first, so it brings its own farmers and does not build on
// what an earlier test stored.
class TestFrmEdit : public QObject {
    Q_OBJECT
private slots:
    void windowLoad();
    void addsNewFarmer();
    void duplicateNumberWhileAdding();
    void editsInPlace();
    void historyShownNewestFirst();
    void renamesKey_data();
    void renamesKey();
    void refusedSave_data();
    void refusedSave();
    void departmentDeletedBeforeSave_data();
    void departmentDeletedBeforeSave();
    void changedByAnotherUser_data();
    void changedByAnotherUser();
    void blankValues();
    void hostileValues_data();
    void hostileValues();
    void typedTextStoredTrimmed_data();
    void typedTextStoredTrimmed();
    void trimmedNameFoundAndSorted();
    void retitledLabelsKeepTheirColumns();
    void failedSaveLeavesEverything_data();
    void failedSaveLeavesEverything();
    void cancelAfterAdd_data();
    void cancelAfterAdd();
    void deleteAnswers();
    void failedDeleteLeavesEverything();
    void deleteOfVanishedRecord();
    void deleteOfChangedRecord();
    void photoPathKeptThroughSave();
    void reopenedEditorEdits();
    void enterCloses_data();
    void enterCloses();
    // Through the main window's contract.
    void treeNodesAfterAddMoveDelete();
    void sameNamedDepartmentsShareTheCount();
    void departmentIdsBeyond32Bits();
    void failedRefreshAfterStore();
    void listReloadedAfterSave();
    void listFollowsTheSavedRow_data();
    void listFollowsTheSavedRow();
    void departmentListWidth();
    void dropDownBoxSize();
    void screenshots();
};

// Creates the editor directly and not through the fixture's open functions, so what is checked is
// the state the window gives itself: neither adding nor holding a farmer, with the department
// taken from the session.
void TestFrmEdit::windowLoad() {
    EditorFixture f;
    // A third department on level 2 below 一部. It stands last in the drop-down list, after 二部,
    // although its parent comes first: the list does not follow the tree.
    const qint64 d3 = f.db.addDepartment(QStringLiteral("一部甲"), QStringLiteral("一部"), 2);
    // Must be set before the editor is created, because the window chooses its department from the
    // session while it loads.
    session().SelectedDepartmentName = QStringLiteral("二部");
    // QPointer turns null when the object is destroyed. That is how the end of the test sees that
    // closing deletes the window and does not merely hide it.
    QPointer<frmEdit> e = new frmEdit();
    e->show();
    QCOMPARE(e->windowTitle(), QStringLiteral("农户资料-编辑"));
    QCOMPARE(e->cboManage->count(), 3);
    QCOMPARE(e->cboManage->itemText(2), QStringLiteral("一部甲"));
    // The ids stand in the same order as the entries of the drop-down box, so the index chosen
    // there is also the position of the id. Both come to three: the fixture's two departments and
    // the one added here.
    QCOMPARE(e->departmentIds(), (std::vector<qint64>{f.dept1, f.dept2, d3}));
    QCOMPARE(e->cboManage->currentText(), QStringLiteral("二部"));
    QVERIFY(!e->isAdding());
    QVERIFY(e->photoPath().isEmpty());
    CHECK_BUTTONS(e, true, true, false, true);
    // The main window is disabled while the editor is open and enabled again once it has closed.
    // The transient parent ties the editor's native window to the main one, which lets the window
    // system keep it in front.
    QVERIFY(!f.main->isEnabled());
    QCOMPARE(e->windowHandle()->transientParent(), f.main->windowHandle());
    // The boxes are tied to their columns by their labels.
    QCOMPARE(e->lblTxtPersonal[18]->text(), QStringLiteral("农户编号"));
    QCOMPARE(e->lblCboPersonal[13]->text(), QStringLiteral("品种2"));
    QCOMPARE(e->lblCorp[2]->text(), QStringLiteral("收入(元)1"));
    QCOMPARE(e->lblDate[1]->text(), QStringLiteral("登记日期"));
    QCOMPARE(e->cboPersonal[0]->count(), 2);
    QCOMPARE(e->cmdEdit[3]->text(), QStringLiteral("删除(&D)"));
    e->cmdEdit_Click(4);
    // The events have to run before the pointer is looked at: the window is expected to be gone
    // only after they have been processed.
    settle();
    QVERIFY(!e);
    QVERIFY(f.main->isEnabled());
}

// Follows one farmer through the whole path: boxes filled, save, stored row, count in the session,
// text of the status panel, and the change from adding to editing. The values are typed in forms
// that differ from the stored ones, so that the trimming and the reading of dates and numbers
// show.
void TestFrmEdit::addsNewFarmer() {
    EditorFixture f;
    // Five is not the number of rows, for the table is empty. The 6 expected after the save is
    // therefore this value plus one; a fresh count of the table would have given 1.
    session().CompanyFarmerCount = 5;
    frmEdit* e = f.openForAdd();
    QVERIFY(e->isAdding());
    CHECK_BUTTONS(e, false, true, true, false);
    // Index 1 is 二部, the second of the fixture's departments. Its 机构号 is B02, which is why the
    // contract number below is expected to be B02F100, without the spaces typed around F100.
    e->cboManage->setCurrentIndex(1);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral(" F100 "));
    setBox(e, QStringLiteral("姓名"), QStringLiteral("张三"));
    setBox(e, QStringLiteral("性别"), QStringLiteral("男"));
    // A date is stored in one form however it was typed: 1970-5-3 becomes 1970-05-03, and
    // 2008年3月7日 in the box below becomes 2008-03-07.
    setBox(e, QStringLiteral("出生日期"), QStringLiteral("1970-5-3"));
    setBox(e, QStringLiteral("登记日期"), QStringLiteral("2008年3月7日"));
    // The leading space must not hinder the reading as a number: the column holds the integer 38
    // and not a text, which the comparison with a qlonglong further down makes sure of.
    setBox(e, QStringLiteral("年龄"), QStringLiteral(" 38"));
    setBox(e, QStringLiteral("品种2"), QStringLiteral("水稻"));
    setBox(e, QStringLiteral("状态"), QStringLiteral("正常"));
    setBox(e, QStringLiteral("核定借款额度"), QStringLiteral("五万\n元"));
    e->cmdEdit_Click(1);

    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    QCOMPARE(f.svc.messages().shown.back().icon, ui::Icon::Information);
    QCOMPARE(f.svc.messages().shown.back().title, QStringLiteral("Quellmark"));
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 1);
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("农户编号")).toString(), QStringLiteral("F100"));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("隶属部门")).toLongLong(), f.dept2);
    // The key is stored trimmed; the contract number is the department's
    // 机构号 followed by the trimmed number.
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("合同编号")).toString(), QStringLiteral("B02F100"));
    QCOMPARE(box(e, QStringLiteral("合同编号")), QStringLiteral("B02F100"));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("出生日期")).toString(), QStringLiteral("1970-05-03"));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("登记日期")).toString(), QStringLiteral("2008-03-07"));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("年龄")), QVariant(qlonglong(38)));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("品种2")).toString(), QStringLiteral("水稻"));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("状态")).toString(), QStringLiteral("正常"));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("核定借款额度")).toString(), QStringLiteral("五万\n元"));
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("照片路径")), QVariant(QString()));
    QCOMPARE(e->farmerNumber(), QStringLiteral("F100"));
    QCOMPARE(session().CompanyFarmerCount, 6);
    QCOMPARE(f.main->panelText(3), QStringLiteral("公司农户数:6个"));
    QVERIFY(!e->isAdding());
    CHECK_BUTTONS(e, true, true, false, true);

    // The editor now edits the saved record: a second save updates it.
    setBox(e, QStringLiteral("姓名"), QStringLiteral("张三丰"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 1);
    QCOMPARE(column(f.db, QStringLiteral("F100"), QStringLiteral("姓名")).toString(), QStringLiteral("张三丰"));
    QCOMPARE(session().CompanyFarmerCount, 6);
}

// Starts from an open F2 and not from an empty editor, because the refusal puts a number back into
// the box: the one of the farmer shown before 添加 was clicked, not the typed one and not a blank.
void TestFrmEdit::duplicateNumberWhileAdding() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("乙"));
    frmEdit* e = f.openFor(QStringLiteral("F2"));
    e->cmdEdit_Click(0);
    e->cboManage->setCurrentIndex(0);
    // Two differences at once: with the spaces trimmed and the case disregarded, " f1 " is the F1
    // that is already stored.
    setBox(e, QStringLiteral("农户编号"), QStringLiteral(" f1 "));  // numbers match without regard to case
    setBox(e, QStringLiteral("姓名"), QStringLiteral("丙"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("此农户编号已在存在,请输入新的编号!")});
    QCOMPARE(f.svc.messages().shown.back().icon, ui::Icon::Critical);
    QCOMPARE(box(e, QStringLiteral("农户编号")), QStringLiteral("F2"));
    // The refusal does not end the adding. The mode and the buttons stay, so another number can be
    // typed and saved at once.
    QVERIFY(e->isAdding());
    CHECK_BUTTONS(e, false, true, true, false);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);
    QCOMPARE(column(f.db, QStringLiteral("F2"), QStringLiteral("姓名")).toString(), QStringLiteral("乙"));
    // The editor's own focusWidget is asked and not the application's, so the answer does not
    // depend on whether the window is the active one.
    QCOMPARE(e->focusWidget(), boxOf(e, QStringLiteral("农户编号")));
}

// F2 is there as a bystander: an update that reached more rows than the one opened would change
// its name too. 民族 and 出生日期 are left alone in the boxes and must come through the save unchanged,
// the date having gone from the column to the box and back.
void TestFrmEdit::editsInPlace() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"),
                   {{QStringLiteral("民族"), QStringLiteral("汉")}, {QStringLiteral("出生日期"), QStringLiteral("1960-01-02")}});
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("乙"));
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("甲"));
    QCOMPARE(box(e, QStringLiteral("民族")), QStringLiteral("汉"));
    QCOMPARE(box(e, QStringLiteral("出生日期")), QStringLiteral("1960-01-02"));
    QCOMPARE(e->cboManage->currentText(), QStringLiteral("一部"));
    QCOMPARE(e->loadedDepartmentName(), QStringLiteral("一部"));
    CHECK_BUTTONS(e, true, true, false, true);
    setBox(e, QStringLiteral("姓名"), QStringLiteral("甲二"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("姓名")).toString(), QStringLiteral("甲二"));
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("民族")).toString(), QStringLiteral("汉"));
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("出生日期")).toString(), QStringLiteral("1960-01-02"));
    QCOMPARE(column(f.db, QStringLiteral("F2"), QStringLiteral("姓名")).toString(), QStringLiteral("乙"));
    // The farmers there (the list's reload counts the two written by the
    // fixture's own connection): the edit added none.
    QCOMPARE(session().CompanyFarmerCount, 2);
}

// The 修改记录 button: the farmer's changes, newest first, as a person
// saved them (the name typed into its box, 保存 clicked).
void TestFrmEdit::historyShownNewestFirst() {
    EditorFixture f;
    // Set before the farmer is added, because the entry for the adding is expected under this
    // account as well, not only the entry for the save.
    history::setAccount(QStringLiteral("王会计"));
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    QWidget* name = boxOf(e, QStringLiteral("姓名"));
    QVERIFY(name);
    QVERIFY(test::focusOn(name));
    // Selects the whole name first, so the typed text replaces it. Without this the box would hold
    // the old 甲 as well as the typed 甲二.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("甲二"));
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    auto* button = e->findChild<QPushButton*>(QStringLiteral("cmdHistory"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    auto* table = e->findChild<QTableWidget*>(QStringLiteral("grdHistory"));
    QVERIFY(table);
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        // Columns 1 to 5 are the account, the kind of change, the column, the old value and the
        // new value; joined they make one line that can be searched for. Column 0 holds the time,
        // which no test can foretell, and is looked at separately.
        for (int c = 1; c < 6; ++c) cells << table->item(r, c)->text();
        rows << cells.join(QLatin1Char('|'));
    }
    // The save, then (older, below it) the farmer's first entry.
    const qsizetype saved = rows.indexOf(QStringLiteral("王会计|修改|姓名|甲|甲二"));
    const qsizetype added = rows.indexOf(QStringLiteral("王会计|添加|姓名||甲"));
    QVERIFY2(saved >= 0 && added > saved, qPrintable(rows.join(QLatin1Char('\n'))));
    // Only the beginning of the cell is compared, with today's date in ISO form; the time of day
    // after it is left open.
    QVERIFY(table->item(int(saved), 0)->text().startsWith(QDate::currentDate().toString(Qt::ISODate)));
    test::screenshot(table->window(), QStringLiteral("frmEdit_history"));
}

// Each row types a number over that of F1 while F2 is stored as well. "accepted" says whether the
// save goes through, and "stored" is the number that the farmer 甲 has afterwards. Typing f1 over
// F1 is accepted: the only match without regard to case is the farmer itself, so only the spelling
// changes.
void TestFrmEdit::renamesKey_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored");
    QTest::newRow("free number") << QStringLiteral(" F9 ") << true << QStringLiteral("F9");
    QTest::newRow("taken number") << QStringLiteral("F2") << false << QStringLiteral("F1");
    QTest::newRow("taken, other case") << QStringLiteral("f2") << false << QStringLiteral("F1");
    QTest::newRow("own number, other case") << QStringLiteral("f1") << true << QStringLiteral("f1");
}

void TestFrmEdit::renamesKey() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("乙"));
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    setBox(e, QStringLiteral("农户编号"), typed);
    e->cmdEdit_Click(1);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);
    // The farmers are found by their names, because the number is the very thing that may have
    // changed. The second query makes sure that F2 neither lost its number nor was overwritten by
    // the rename.
    QCOMPARE(f.db.column(QStringLiteral("select 农户编号 from 农户详细资料 where 姓名='甲'")), QStringList{stored});
    QCOMPARE(f.db.column(QStringLiteral("select 农户编号 from 农户详细资料 where 姓名='乙'")), QStringList{QStringLiteral("F2")});
    if (accepted) {
        QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
        QCOMPARE(e->farmerNumber(), stored);
    } else {
        QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("此农户编号已在存在,请输入新的编号!")});
        // After a refusal both the editor's idea of the open farmer and the text in the box are F1
        // again, so the next save still reaches the right row.
        QCOMPARE(e->farmerNumber(), QStringLiteral("F1"));
        QCOMPARE(box(e, QStringLiteral("农户编号")), QStringLiteral("F1"));
    }
    QVERIFY(!e->isAdding());
}

// In each row exactly one thing is missing, so the message can have only one cause. A department
// of -1 means that no entry is chosen in the drop-down list, with a usable number beside it; the
// other row has a department chosen and a number of spaces, which counts as empty.
void TestFrmEdit::refusedSave_data() {
    QTest::addColumn<int>("department");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("contract");
    QTest::addColumn<QString>("focus");
    QTest::newRow("no department") << -1 << QStringLiteral("F5") << QStringLiteral("隶属部门不能为空,请重新输入!") << QString()
                                   << QStringLiteral("隶属部门");
    QTest::newRow("blank number") << 1 << QStringLiteral("   ") << QStringLiteral("农户编号不能为空,请重新输入!") << QString()
                                  << QStringLiteral("农户编号");
}

// The editor is in its adding mode with a name typed. A refusal must store no row, keep the mode
// and the buttons, and put the focus on the box that has to be filled in, which differs from row
// to row.
void TestFrmEdit::refusedSave() {
    QFETCH(int, department);
    QFETCH(QString, number);
    QFETCH(QString, message);
    QFETCH(QString, contract);
    QFETCH(QString, focus);
    EditorFixture f;
    frmEdit* e = f.openForAdd();
    e->cboManage->setCurrentIndex(department);
    setBox(e, QStringLiteral("农户编号"), number);
    setBox(e, QStringLiteral("姓名"), QStringLiteral("丁"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{message});
    QCOMPARE(f.svc.messages().shown.back().icon, ui::Icon::Critical);
    // A refused save leaves the contract number as it was.
    QCOMPARE(box(e, QStringLiteral("合同编号")), contract);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 0);
    QVERIFY(e->isAdding());
    CHECK_BUTTONS(e, false, true, true, false);
    QCOMPARE(e->focusWidget(), boxOf(e, focus));
}

// Another program deletes the chosen department (with its farmers, as the
// department window does) after the editor has read its list: the save is
// refused inside its own transaction, nothing is written, what was typed
// stays, and the farmer can then be saved into a department that is there.
void TestFrmEdit::changedByAnotherUser_data() {
    // The statement in "other" runs between the opening of F1 and the save. The save is refused
    // even where the other user changed 村 while only 姓名 is typed here, so the rule holds for the
    // record as a whole and not for each column. A deleted record has a message of its own.
    QTest::addColumn<QString>("other");  // the other user's write, after the editor read F1
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("stored");  // F1's 姓名/村 afterwards; empty: gone
    QTest::newRow("another column edited") << QStringLiteral("update 农户详细资料 set 村 = '西村' where 农户编号 = 'F1'")
                                           << QStringLiteral("此记录已被其他用户修改,请关闭后重新打开。")
                                           << QStringList{QStringLiteral("甲/西村")};
    QTest::newRow("the same column edited") << QStringLiteral("update 农户详细资料 set 姓名 = '丙' where 农户编号 = 'F1'")
                                            << QStringLiteral("此记录已被其他用户修改,请关闭后重新打开。")
                                            << QStringList{QStringLiteral("丙/东村")};
    QTest::newRow("deleted") << QStringLiteral("delete from 农户详细资料 where 农户编号 = 'F1'")
                             << QStringLiteral("此记录已被其他用户删除,请关闭后重新打开。") << QStringList{};
}

// The other user wrote F1 while it was open here: 保存 (Alt+S) says so,
// writes nothing, and leaves what was typed in its box.
void TestFrmEdit::changedByAnotherUser() {
    QFETCH(QString, other);
    QFETCH(QString, message);
    QFETCH(QStringList, stored);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("村"), QStringLiteral("东村")}});
    session().CompanyFarmerCount = 1;
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    // Alt+S is a shortcut and reaches the editor only as the active window, so it is activated
    // before anything is pressed.
    QVERIFY(activate(e));
    // Has to come after the editor has read F1. Written earlier, the change would simply be part
    // of what was loaded, and there would be nothing to refuse.
    f.db.exec(other);

    clickBox(e, QStringLiteral("姓名"));
    press(QStringLiteral("Ctrl+A"));
    typeText(QStringLiteral("王五"));
    press(QStringLiteral("Alt+S"));
    QCOMPARE(f.svc.messages().texts(), QStringList{message});
    QCOMPARE(f.svc.messages().shown.back().icon, ui::Icon::Critical);
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("王五"));
    if (stored.isEmpty()) screenshot(e, QStringLiteral("frmEdit_changed_by_another_user"));
    // The other user's row is expected as it was written, for instance 甲/西村 in the first case:
    // neither the typed 王五 nor the old 东村 that the editor had read may come back. For the deleted
    // record the query gives no line, which equals the empty list.
    QCOMPARE(f.db.column(QStringLiteral("select 姓名 || '/' || 村 from 农户详细资料 where 农户编号 = 'F1'")), stored);
    QCOMPARE(session().CompanyFarmerCount, 1);
    // The refusal must also end the transaction it was found in; one left open would stand in the
    // way of later writes.
    QVERIFY(!session().mainConnection().inTransaction());
    // Still refused on a second try: the record is reopened to be saved.
    press(QStringLiteral("Alt+S"));
    // A refusal does not quietly read the record again. If it did, the second attempt would
    // compare with the new values and overwrite the other user's work.
    QCOMPARE(f.svc.messages().texts(), (QStringList{message, message}));
    QCOMPARE(f.db.column(QStringLiteral("select 姓名 || '/' || 村 from 农户详细资料 where 农户编号 = 'F1'")), stored);
    delete e;
}

// Deleting a department takes its farmers along, so one of the two farmers is gone in each row.
// "left" names the other one, still with its old name and department, which shows that the refused
// save wrote nothing.
void TestFrmEdit::departmentDeletedBeforeSave_data() {
    QTest::addColumn<bool>("adding");
    QTest::addColumn<int>("chosen");        // position in the department list
    QTest::addColumn<int>("deleted");       // 1: 一部, 2: 二部
    QTest::addColumn<QStringList>("left");  // the farmers after the refusal, {1} and {2} the departments' ids
    QTest::addColumn<int>("recoverTo");     // -1: no second save
    QTest::newRow("add") << true << 0 << 1 << QStringList{QStringLiteral("F2/乙/{2}")} << 1;
    // F1 lies in the department that is deleted, so both the department and the record are gone.
    // The message expected is the one about the department, so that test comes before the one for
    // a deleted record. There is no farmer left to save a second time, hence -1.
    QTest::newRow("edit") << false << 0 << 1 << QStringList{QStringLiteral("F2/乙/{2}")} << -1;
    // F1 stays stored in 一部 while 二部, the department it was to move to, disappears together with
    // F2. The row of F1 must still show 甲 and the id of 一部; going back to index 0 then makes the
    // save succeed.
    QTest::newRow("move") << false << 1 << 2 << QStringList{QStringLiteral("F1/甲/{1}")} << 0;
}

void TestFrmEdit::departmentDeletedBeforeSave() {
    QFETCH(bool, adding);
    QFETCH(int, chosen);
    QFETCH(int, deleted);
    QFETCH(QStringList, left);
    QFETCH(int, recoverTo);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept2, QStringLiteral("乙"));
    session().CompanyFarmerCount = 2;
    frmEdit* e = adding ? f.openForAdd() : f.openFor(QStringLiteral("F1"));
    e->cboManage->setCurrentIndex(chosen);
    const QString number = adding ? QStringLiteral("F9") : QStringLiteral("F1");
    setBox(e, QStringLiteral("农户编号"), number);
    setBox(e, QStringLiteral("姓名"), QStringLiteral("新名"));
    // Taken after the boxes are filled and before the save, so that it holds the state which the
    // refusal has to leave behind, in the adding mode as well as in the editing one.
    const Buttons before = buttonsOf(e);

    // The other program's delete, on a connection of its own.
    const qint64 gone = deleted == 1 ? f.dept1 : f.dept2;
    // Both deletes run in one transaction on a second connection and are committed before the
    // click. The save therefore meets a finished change by somebody else, and at no moment are
    // there farmers without their department.
    db::Connection& other = f.db.check();
    other.BeginTrans();
    other.execute(QStringLiteral("delete from 隶属部门 where id = ?"), {gone});
    other.execute(QStringLiteral("delete from 农户详细资料 where 隶属部门 = ?"), {gone});
    other.CommitTrans();

    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("所选部门已被删除,请重新选择部门!")});
    QCOMPARE(f.svc.messages().shown.back().icon, ui::Icon::Critical);
    QCOMPARE(f.svc.messages().shown.back().title, ui::appTitle());
    const QString farmers = QStringLiteral("select 农户编号||'/'||姓名||'/'||隶属部门 from 农户详细资料 order by 农户编号");
    QStringList expected;
    // The ids are known only once the fixture has made the departments, so the table carries {1}
    // and {2} as placeholders. Each row is copied into the loop because replace changes the string
    // it is called on.
    for (QString row : left)
        expected << row.replace(QStringLiteral("{1}"), QString::number(f.dept1)).replace(QStringLiteral("{2}"), QString::number(f.dept2));
    QCOMPARE(f.db.column(farmers), expected);
    // The real danger is a farmer whose department does not exist. The query counts such rows
    // whatever their number or name, so a wrongly stored one would show up here too.
    QCOMPARE(f.db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 隶属部门 not in (select id from 隶属部门)")).toInt(), 0);
    QVERIFY(!session().mainConnection().inTransaction());
    // Nothing of the editor moved: mode, buttons, boxes, counts.
    QCOMPARE(e->isAdding(), adding);
    QCOMPARE(e->farmerNumber(), adding ? QString() : QStringLiteral("F1"));
    QCOMPARE(session().CompanyFarmerCount, 2);
    const Buttons after = buttonsOf(e);
    QCOMPARE(after.add, before.add);
    QCOMPARE(after.save, before.save);
    QCOMPARE(after.cancel, before.cancel);
    QCOMPARE(after.del, before.del);
    QCOMPARE(box(e, QStringLiteral("农户编号")), number);
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("新名"));
    // The list is not read anew by the refusal: the deleted department is still chosen, and the
    // focus lies on the list so that another can be picked. The positions stay as they were, which
    // the second save below relies on.
    QCOMPARE(e->cboManage->currentIndex(), chosen);
    QCOMPARE(e->focusWidget(), e->cboManage);

    if (recoverTo < 0) return;
    e->cboManage->setCurrentIndex(recoverTo);
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    // The stored department is compared with the id at the position chosen the second time. The
    // name is part of the condition, so a row that kept its old name would not be found.
    QCOMPARE(f.db.scalar(QStringLiteral("select 隶属部门 from 农户详细资料 where 农户编号=? and 姓名='新名'"), {number}).toLongLong(),
             e->departmentIds().at(size_t(recoverTo)));
}

// Spaces count as blank, and a blank box is stored as null, for texts as well as for the number
// and the date. 状态 is the exception: an empty box is stored as an empty text. The second half
// saves the same farmer again, this time as an edit.
void TestFrmEdit::blankValues() {
    EditorFixture f;
    frmEdit* e = f.openForAdd();
    e->cboManage->setCurrentIndex(0);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F1"));
    // Runs through the whole list of columns, so a box that does not follow the general rule shows
    // up under its own name in the failed check.
    for (const QString& c : kTextColumns) setBox(e, c, QStringLiteral("    "));
    setBox(e, QStringLiteral("年龄"), QStringLiteral("   "));
    setBox(e, QStringLiteral("出生日期"), QStringLiteral("  "));
    setBox(e, QStringLiteral("状态"), QString());
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    for (const QString& c : kTextColumns) QVERIFY2(column(f.db, QStringLiteral("F1"), c).isNull(), qPrintable(c));
    QVERIFY(column(f.db, QStringLiteral("F1"), QStringLiteral("年龄")).isNull());
    QVERIFY(column(f.db, QStringLiteral("F1"), QStringLiteral("出生日期")).isNull());
    const QVariant status = column(f.db, QStringLiteral("F1"), QStringLiteral("状态"));
    QVERIFY(!status.isNull());
    QCOMPARE(status.toString(), QString());
    // Asks the database itself about the difference: in SQL a null does not equal '', so a null in
    // 状态 would make this count 0.
    QCOMPARE(f.db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 状态=''")).toInt(), 1);

    // 状态 is written as the box shows it: surrounding spaces stay.
    setBox(e, QStringLiteral("状态"), QStringLiteral(" 正常 "));
    e->cmdEdit_Click(1);
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("状态")).toString(), QStringLiteral(" 正常 "));
}

// One run of the test for each value of the shared list, named after the value, so a failure tells
// which one broke.
void TestFrmEdit::hostileValues_data() {
    QTest::addColumn<QString>("value");
    for (const HostileValue& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
}

// Sends one awkward value through everything the editor does with text: lookup list, boxes,
// refusals, stored row, reloading by number and search in the main window. The expected results
// are worked out with the same text rules the test names beside them: trim, then cut to the
// column, and null when nothing is left.
void TestFrmEdit::hostileValues() {
    QFETCH(QString, value);
    EditorFixture f;
    // The lookup table gets the value in the form a column of 20 characters holds, so the list has
    // an entry to offer that is as awkward as the typed text. It is bound as a parameter and not
    // written into the statement.
    f.db.exec(QStringLiteral("insert into 民族 (民族) values (?)"), {textrules::cutToSize(textrules::trimSpaces(value), 20)});
    frmEdit* e = f.openForAdd();
    e->cboManage->setCurrentIndex(0);
    // The value through every text and drop-down box, and as the number.
    for (const QString& c : kTextColumns) setBox(e, c, value);
    const bool blank = textrules::trimSpaces(value).isEmpty();
    // A blank number is refused, so for a value of spaces or nothing the farmer gets the number
    // H1; otherwise the value itself becomes the key.
    const QString number = blank ? QStringLiteral("H1") : value;
    setBox(e, QStringLiteral("农户编号"), number);
    setBox(e, QStringLiteral("状态"), value);
    // The number and date boxes store what reads as a number or a date, else null.
    setBox(e, QStringLiteral("年龄"), value);
    setBox(e, QStringLiteral("登记日期"), value);
    // The lookup value offered by the list.
    e->cboPersonal_GotFocus(1);
    if (!blank) {
        QCOMPARE(e->cboPersonal[1]->count(), 1);
        QCOMPARE(e->cboPersonal[1]->itemText(0), textrules::cutToSize(textrules::trimSpaces(value), 20));
    }
    QCOMPARE(e->cboPersonal[1]->currentText(), blank ? QString() : value);
    // What each box holds (a multi-line box keeps line breaks as "\n").
    QMap<QString, QString> shown;
    // Read after the boxes were set, because a box may hold something else than what was put into
    // it, as with line breaks. What is stored is judged by what the box held and not by the
    // original value.
    for (const QString& c : kTextColumns) shown[c] = box(e, c);
    // A date or a number that does not read as one is refused, named as
    // typed; emptied, the next save goes on.
    QStringList expected;
    e->cmdEdit_Click(1);
    // The date is tested before the number, and a refusal ends the save at the first fault, so
    // each click brings at most one message. The box is asked and not the value, since the message
    // quotes the text as it stands there. Until both boxes are acceptable the table must stay
    // empty.
    if (!blank && !records::readDate(box(e, QStringLiteral("登记日期"))).isValid()) {
        expected << QStringLiteral("登记日期不是有效的日期(") + box(e, QStringLiteral("登记日期")) + QStringLiteral("),请重新输入!");
        QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 0);
        setBox(e, QStringLiteral("登记日期"), QString());
        e->cmdEdit_Click(1);
    }
    // Not every awkward value fails here. The box keeps three characters, so "100%_a" has become
    // 100, reads as a number and is saved without a message.
    if (!blank && !records::readsAsNumber(box(e, QStringLiteral("年龄")))) {
        expected << QStringLiteral("年龄不是有效的数字(") + box(e, QStringLiteral("年龄")) + QStringLiteral("),请重新输入!");
        QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 0);
        setBox(e, QStringLiteral("年龄"), QString());
        e->cmdEdit_Click(1);
    }
    expected << QStringLiteral("保存成功!");
    QCOMPARE(f.svc.messages().texts(), expected);

    // The order matters: trimmed first and cut to 20 characters afterwards, so leading spaces do
    // not use up places of the key.
    const QString key = textrules::cutToSize(textrules::trimSpaces(number), 20);
    QCOMPARE(e->farmerNumber(), key);
    QCOMPARE(f.db.column(QStringLiteral("select 农户编号 from 农户详细资料")), QStringList{key});
    for (const QString& c : kTextColumns) QCOMPARE(column(f.db, key, c), typedValue(shown[c], sizeOf(f.db, c)));
    // For values that are not blank, 姓名 is compared once more with the value itself and not with
    // what the box showed. It makes sure that the box had not already lost something.
    if (!blank) QCOMPARE(column(f.db, key, QStringLiteral("姓名")), textrules::storedText(value, 20));
    // The contract number: the 机构号 and the stored number, stored as a text.
    QCOMPARE(column(f.db, key, QStringLiteral("合同编号")), textrules::storedText(QStringLiteral("A01") + key, 80));
    // The number box keeps three characters ("100%_a" leaves the number 100).
    if (records::readsAsNumber(value.left(3))) QCOMPARE(column(f.db, key, QStringLiteral("年龄")).toString(), value.left(3));
    else QVERIFY(column(f.db, key, QStringLiteral("年龄")).isNull());
    QVERIFY(column(f.db, key, QStringLiteral("登记日期")).isNull());
    // 状态 is cut to its column but never null.
    const QVariant status = column(f.db, key, QStringLiteral("状态"));
    QVERIFY(!status.isNull());
    // 状态 is cut to 20 characters without being trimmed, so spaces around the value count towards
    // the 20.
    QCOMPARE(status.toString(), textrules::cutToSize(value, 20));

    // Found again: the record loads back by its number.
    e->cmdEdit_Click(4);
    settle();
    frmEdit* again = f.openFor(key);
    // The save button is off when the editor holds no farmer, as after a delete, so finding it on
    // shows that the record was loaded by its awkward number.
    QVERIFY(again->cmdEdit[1]->isEnabled());
    // A column that was stored as null has to appear as an empty box; textOf turns the expected
    // value into the same text.
    for (const QString& c : kTextColumns) QCOMPARE(box(again, c), textrules::textOf(typedValue(shown[c], sizeOf(f.db, c))));
    QCOMPARE(box(again, QStringLiteral("状态")), textrules::cutToSize(value, 20));
    again->cmdEdit_Click(4);
    settle();

    // Found again by the main window's search on the stored name.
    if (!blank) {
        f.main->cboFind[1]->setCurrentText(QStringLiteral("姓名"));
        // The entry is looked up with its trailing space, because findText compares whole texts
        // unless told otherwise. "Like" alone would give -1 and leave no comparison chosen.
        f.main->cboFind[2]->setCurrentIndex(f.main->cboFind[2]->findText(QStringLiteral("Like ")));
        f.main->txtFind->setText(column(f.db, key, QStringLiteral("姓名")).toString());
        f.main->cmdFind_Click();
        // Asks only that the farmer is among the rows found. The name is searched for as it is
        // stored, with whatever special characters it contains.
        QVERIFY(listHas(f.main, key));
    }
    // The same list as after the save: neither the reopening nor the search may have brought up a
    // message of its own.
    QCOMPARE(f.svc.messages().texts(), expected);
}

// Each row names a box, the keys typed into it and the value expected in its column. The cases
// cover the kinds of boxes, as the general rule has to hold in each: single line, multi-line,
// drop-down, number, and one on the second tab. A default QVariant stands for null.
void TestFrmEdit::typedTextStoredTrimmed_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariant>("stored");
    const QVariant null;
    QTest::newRow("姓名") << "姓名"
                          << "  王 测试  " << QVariant(QStringLiteral("王 测试"));
    QTest::newRow("配偶姓名") << "配偶姓名"
                              << " 配偶 " << QVariant(QStringLiteral("配偶"));
    QTest::newRow("身份证号 blank") << "身份证号"
                                    << "   " << null;
    QTest::newRow("民族 drop-down") << "民族"
                                    << " 汉 " << QVariant(QStringLiteral("汉"));
    QTest::newRow("品种2 on 其它信息") << "品种2"
                                       << "油菜 " << QVariant(QStringLiteral("油菜"));
    // Only the ends are trimmed: the space inside 五万 元 belongs to the text and stays.
    QTest::newRow("multi-line box") << "核定借款额度"
                                    << "  五万 元  " << QVariant(QStringLiteral("五万 元"));
    QTest::newRow("number box") << "年龄"
                                << " 38" << QVariant(QStringLiteral("38"));
    // 状态 keeps its own rule: as the box shows it, never null.
    QTest::newRow("状态 as shown") << "状态"
                                   << " 正常 " << QVariant(QStringLiteral(" 正常 "));
    // The counterpart of the blank 身份证号 above: the same kind of input gives null there, while here
    // the two spaces are kept as they are.
    QTest::newRow("状态 blank") << "状态"
                                << "  " << QVariant(QStringLiteral("  "));
}

// Typed into the boxes and saved with the 保存 button: texts are stored
// trimmed (null when blank), the key and the contract number built from it too.
void TestFrmEdit::typedTextStoredTrimmed() {
    QFETCH(QString, caption);
    QFETCH(QString, typed);
    QFETCH(QVariant, stored);
    EditorFixture f;
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    // Typed keys go to the focused widget of the active window, so nothing may be typed before the
    // editor is that window.
    QVERIFY(QTest::qWaitForWindowActive(e));
    e->cboManage->setCurrentIndex(0);
    clickBox(e, QStringLiteral("农户编号"));
    // Gives the key "F 7": the outer spaces go and the inner one stays. The contract number built
    // from it is A01F 7.
    typeText(QStringLiteral("  F 7 "));
    clickBox(e, caption);
    typeText(typed);
    // The box still shows the spaces before the save. The trimming is part of the saving and does
    // not happen while someone types.
    QCOMPARE(box(e, caption), typed);
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});

    // Read back on a connection of its own.
    QCOMPARE(f.db.column(QStringLiteral("select 农户编号 from 农户详细资料")), QStringList{QStringLiteral("F 7")});
    QCOMPARE(column(f.db, QStringLiteral("F 7"), QStringLiteral("合同编号")).toString(), QStringLiteral("A01F 7"));
    QCOMPARE(box(e, QStringLiteral("合同编号")), QStringLiteral("A01F 7"));
    const QVariant value = column(f.db, QStringLiteral("F 7"), caption);
    // Null is compared by itself first, because textOf gives an empty text for null, and the
    // comparison of the texts below could not tell the two apart.
    QCOMPARE(value.isNull(), stored.isNull());
    QCOMPARE(textrules::textOf(value), stored.toString());
    QCOMPARE(e->farmerNumber(), QStringLiteral("F 7"));
}

// A box is bound to its column, not to its label: with every label retitled
// the typed values are saved to their columns and loaded back into their boxes.
void TestFrmEdit::retitledLabelsKeepTheirColumns() {
    EditorFixture f;
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    e->cboManage->setCurrentIndex(0);
    // The boxes are looked up while the labels still have their captions. After the renaming boxOf
    // could not find them, so the rest of the test reads them through these pointers.
    QWidget* name = boxOf(e, QStringLiteral("姓名"));
    QWidget* village = boxOf(e, QStringLiteral("村"));
    QWidget* age = boxOf(e, QStringLiteral("年龄"));
    clickBox(e, QStringLiteral("农户编号"));
    typeText(QStringLiteral("F9"));
    clickBox(e, QStringLiteral("姓名"));
    typeText(QStringLiteral("赵六"));
    clickBox(e, QStringLiteral("村"));
    typeText(QStringLiteral("东村"));
    clickBox(e, QStringLiteral("年龄"));
    typeText(QStringLiteral("45"));
    int n = 0;
    // Only labels with a buddy, those that belong to a box, are renamed, to 标签0, 标签1 and so on. No
    // caption equals a column name any more, so a save that took its columns from the labels would
    // fail or write nothing useful.
    for (QLabel* l : e->findChildren<QLabel*>())
        if (l->buddy()) l->setText(QStringLiteral("标签") + QString::number(n++));
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    QCOMPARE(column(f.db, QStringLiteral("F9"), QStringLiteral("姓名")).toString(), QStringLiteral("赵六"));
    QCOMPARE(column(f.db, QStringLiteral("F9"), QStringLiteral("村")).toString(), QStringLiteral("东村"));
    QCOMPARE(column(f.db, QStringLiteral("F9"), QStringLiteral("年龄")).toInt(), 45);
    QCOMPARE(column(f.db, QStringLiteral("F9"), QStringLiteral("合同编号")).toString(), QStringLiteral("A01F9"));

    // 添加 empties the boxes; 取消 loads the saved farmer back into them.
    QTest::mouseClick(e->cmdEdit[0], Qt::LeftButton);
    QCOMPARE(ui::boxText(name), QString());
    // Loading back is the second half of the proof: the values have to find their way from the
    // columns into the same boxes, again without help from the captions.
    QTest::mouseClick(e->cmdEdit[2], Qt::LeftButton);
    QCOMPARE(ui::boxText(name), QStringLiteral("赵六"));
    QCOMPARE(ui::boxText(village), QStringLiteral("东村"));
    QCOMPARE(ui::boxText(age), QStringLiteral("45"));
}

// A name typed with spaces around it sorts by its letters and is found by an
// "=" search, which trims the value searched for.
void TestFrmEdit::trimmedNameFoundAndSorted() {
    EditorFixture f;
    // F1 and F2 are stored so that the order by number differs from the order by name. By number
    // the list would read 阿明, 张三, 王 测试; sorted by name the new farmer moves to the middle.
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("阿明"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("张三"));
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    e->cboManage->setCurrentIndex(0);
    clickBox(e, QStringLiteral("农户编号"));
    typeText(QStringLiteral("F3"));
    clickBox(e, QStringLiteral("姓名"));
    typeText(QStringLiteral("  王 测试  "));
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    e->cmdEdit_Click(4);
    settle();

    frmInfo* w = f.main;
    QVERIFY(w->isEnabled());
    w->cboFind[1]->setCurrentText(QStringLiteral("姓名"));
    // As with "Like ", the entry ends in a space, and findText needs the whole text to match.
    w->cboFind[2]->setCurrentIndex(w->cboFind[2]->findText(QStringLiteral("= ")));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->txtFind, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->txtFind));
    typeText(QStringLiteral("王 测试"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // One row means that the "=" comparison met the stored name exactly. Had the two spaces in
    // front been stored, the trimmed search text would not equal it.
    QCOMPARE(w->ListCount, 1);
    QCOMPARE(textrules::textOf(w->ListRecordset.valueAt(0, w->ListRecordset.indexOf(QStringLiteral("农户编号")))), QStringLiteral("F3"));

    // Sorted by name: 阿 (a), 王 (wang), 张 (zhang).
    w->txtFind->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    // Enter with an empty search text brings the whole list back, so the sorting below has three
    // farmers to put in order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    emit w->dgdmain->headClick(2);
    QStringList names;
    for (int r = 0; r < w->ListRecordset.RecordCount(); ++r)
        names << textrules::textOf(w->ListRecordset.valueAt(r, w->ListRecordset.indexOf(QStringLiteral("姓名"))));
    QCOMPARE(names, (QStringList{QStringLiteral("阿明"), QStringLiteral("王 测试"), QStringLiteral("张三")}));
}

// Two ways into the same save: one would insert a row, the other would change the number and the
// name of an existing one. A failure must leave no trace in either.
void TestFrmEdit::failedSaveLeavesEverything_data() {
    QTest::addColumn<bool>("adding");
    QTest::newRow("adding") << true;
    QTest::newRow("editing with a new number") << false;
}

// First the save fails because a value does not fit its column, then because the database refuses
// the statement. After each failure the table must hold only F1/甲 and the mode must be the old
// one; then the same form is saved without being filled in again.
void TestFrmEdit::failedSaveLeavesEverything() {
    QFETCH(bool, adding);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    session().CompanyFarmerCount = 1;
    frmEdit* e = adding ? f.openForAdd() : f.openFor(QStringLiteral("F1"));
    if (adding) e->cboManage->setCurrentIndex(1);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F7"));
    setBox(e, QStringLiteral("姓名"), QStringLiteral("新名"));
    // A photo path longer than its column fails the save.
    EditorProbe::photoPath(e) = QString(1025, QChar(u'p'));
    const Buttons before = buttonsOf(e);
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().shown.size(), size_t(1));
    QCOMPARE(f.svc.messages().shown[0].title, QStringLiteral("运行错误"));
    QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Exclamation);
    QVERIFY(f.svc.messages().shown[0].text.startsWith(QStringLiteral("错误：3163\n")));
    // When editing, this shows that neither the new number F7 nor the new name reached the row;
    // when adding, that no second row appeared.
    QCOMPARE(f.db.column(QStringLiteral("select 农户编号||'/'||姓名 from 农户详细资料")), QStringList{QStringLiteral("F1/甲")});
    QVERIFY(!session().mainConnection().inTransaction());
    QCOMPARE(e->isAdding(), adding);
    QCOMPARE(e->farmerNumber(), adding ? QString() : QStringLiteral("F1"));
    QCOMPARE(session().CompanyFarmerCount, 1);
    QCOMPARE(box(e, QStringLiteral("农户编号")), QStringLiteral("F7"));
    const Buttons after = buttonsOf(e);
    QCOMPARE(after.add, before.add);
    QCOMPARE(after.cancel, before.cancel);
    QCOMPARE(after.del, before.del);

    // A failure of the database itself is handled alike, and once the cause
    // is gone the same form saves.
    EditorProbe::photoPath(e).clear();
    // Both triggers are needed, since the adding run inserts and the editing run updates. In
    // SQLite raise(abort) undoes the current statement only and leaves the transaction open, so
    // ending it is up to the editor.
    f.db.exec(QStringLiteral("create trigger refuse_insert before insert on 农户详细资料 begin select raise(abort, '不许添加'); end"));
    f.db.exec(QStringLiteral("create trigger refuse_update before update on 农户详细资料 begin select raise(abort, '不许修改'); end"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().shown.back().title, QStringLiteral("运行错误"));
    QCOMPARE(f.db.column(QStringLiteral("select 农户编号||'/'||姓名 from 农户详细资料")), QStringList{QStringLiteral("F1/甲")});
    QCOMPARE(e->isAdding(), adding);
    f.db.exec(QStringLiteral("drop trigger refuse_insert"));
    f.db.exec(QStringLiteral("drop trigger refuse_update"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    // Adding leaves F1 and the new F7; editing has turned F1 into F7, so there is still one row.
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), adding ? 2 : 1);
    QCOMPARE(column(f.db, QStringLiteral("F7"), QStringLiteral("姓名")).toString(), QStringLiteral("新名"));
}

// Cancelling has two outcomes: with a farmer open before 添加 it is loaded again, and without one
// the boxes stay empty and there is nothing to save or delete.
void TestFrmEdit::cancelAfterAdd_data() {
    QTest::addColumn<bool>("previous");
    QTest::newRow("previous farmer") << true;
    QTest::newRow("no previous farmer") << false;
}

// F1 is stored in both runs but opened in only one. In the other it must not appear after the
// cancelling: the editor returns to the farmer it had shown, not to just any that is stored.
void TestFrmEdit::cancelAfterAdd() {
    QFETCH(bool, previous);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept2, QStringLiteral("甲"),
                   {{QStringLiteral("状态"), QStringLiteral("正常")},
                    {QStringLiteral("品种2"), QStringLiteral("生猪")},
                    {QStringLiteral("登记日期"), QStringLiteral("2008-03-07")}});
    frmEdit* e = previous ? f.openFor(QStringLiteral("F1")) : f.openForAdd();
    if (previous) {
        QCOMPARE(box(e, QStringLiteral("品种2")), QStringLiteral("生猪"));
        e->cmdEdit_Click(0);
        // Clearing keeps the department and 状态; 品种2 and the dates are emptied.
        QCOMPARE(e->cboManage->currentText(), QStringLiteral("二部"));
        QCOMPARE(box(e, QStringLiteral("状态")), QStringLiteral("正常"));
        QCOMPARE(box(e, QStringLiteral("品种2")), QString());
        QCOMPARE(box(e, QStringLiteral("登记日期")), QString());
    }
    QCOMPARE(box(e, QStringLiteral("姓名")), QString());
    // Half-typed values, among them another number, so that it can be seen that cancelling
    // replaces them and writes none of them.
    setBox(e, QStringLiteral("姓名"), QStringLiteral("半途"));
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F8"));
    e->cmdEdit_Click(2);
    QVERIFY(!e->isAdding());
    QCOMPARE(e->focusWidget(), e->cmdEdit[0]);
    QCOMPARE(box(e, QStringLiteral("姓名")), previous ? QStringLiteral("甲") : QString());
    QCOMPARE(box(e, QStringLiteral("农户编号")), previous ? QStringLiteral("F1") : QString());
    // Save and delete depend on there being a farmer to act on, so both flags are the same as
    // "previous"; add is on and cancel off in either case.
    CHECK_BUTTONS(e, true, previous, false, previous);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 1);
    QVERIFY(f.svc.messages().shown.empty());
}

// Goes through both answers to the question with the same editor: after No everything is as
// before, after Yes the row is gone and the editor is empty.
void TestFrmEdit::deleteAnswers() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept2, QStringLiteral("甲"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept2, QStringLiteral("乙"));
    session().CompanyFarmerCount = 2;
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    e->cboManage->setCurrentIndex(0);  // not saved: the delete selects the record's department

    // Only one answer is lined up, and it serves the first click. The second click finds none
    // waiting, and the message double then answers Yes.
    f.svc.messages().answers.push_back(ui::Answer::No);
    e->cmdEdit_Click(3);
    // The question names the stored farmer by number and name, so the person sees which record is
    // meant.
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("确认要删除吗?\n农户编号:F1 姓名:甲")});
    QCOMPARE(f.svc.messages().shown[0].buttons, ui::Buttons::YesNo);
    QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Information);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("甲"));
    QCOMPARE(e->farmerNumber(), QStringLiteral("F1"));

    e->cmdEdit_Click(3);  // Yes
    QCOMPARE(f.svc.messages().last(), QStringLiteral("删除成功!"));
    QCOMPARE(f.db.column(QStringLiteral("select 农户编号 from 农户详细资料")), QStringList{QStringLiteral("F2")});
    QCOMPARE(box(e, QStringLiteral("姓名")), QString());
    QCOMPARE(box(e, QStringLiteral("农户编号")), QString());
    // The list was left on 一部 above. It now stands on 二部, the department in which the deleted
    // farmer was stored.
    QCOMPARE(e->cboManage->currentText(), QStringLiteral("二部"));
    QCOMPARE(e->farmerNumber(), QString());
    QCOMPARE(session().CompanyFarmerCount, 1);
    QCOMPARE(f.main->panelText(3), QStringLiteral("公司农户数:1个"));
    CHECK_BUTTONS(e, true, false, false, false);
}

// The person agrees, and then the database refuses. The row, the boxes, the count and the buttons
// must all still describe F1, so that the delete can be tried again.
void TestFrmEdit::failedDeleteLeavesEverything() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    session().CompanyFarmerCount = 1;
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    f.db.exec(QStringLiteral("create trigger refuse_delete before delete on 农户详细资料 begin select raise(abort, '不许删除'); end"));
    e->cmdEdit_Click(3);
    // Two messages: the question first, then the run error that carries the trigger's text. No
    // message of success may come between or after them.
    QCOMPARE(f.svc.messages().shown.size(), size_t(2));
    QCOMPARE(f.svc.messages().shown[1].title, QStringLiteral("运行错误"));
    QVERIFY(f.svc.messages().shown[1].text.contains(QStringLiteral("不许删除")));
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 1);
    QVERIFY(!session().mainConnection().inTransaction());
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("甲"));
    QCOMPARE(e->farmerNumber(), QStringLiteral("F1"));
    QCOMPARE(session().CompanyFarmerCount, 1);
    CHECK_BUTTONS(e, true, true, false, true);
}

// The record disappears between the opening and the click. The person is still asked first, and
// only the delete itself finds nothing to remove. The form keeps what it shows, and F2 must not be
// taken instead.
void TestFrmEdit::deleteOfVanishedRecord() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("乙"));
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    f.db.exec(QStringLiteral("delete from 农户详细资料 where 农户编号='F1'"));
    e->cmdEdit_Click(3);
    QCOMPARE(f.svc.messages().texts(),
             (QStringList{QStringLiteral("确认要删除吗?\n农户编号:F1 姓名:甲"), QStringLiteral("发生错误,在数据库中未找该编号的农户!")}));
    QCOMPARE(f.svc.messages().shown[1].icon, ui::Icon::Information);
    QCOMPARE(f.svc.messages().shown[1].buttons, ui::Buttons::OK);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 1);
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("甲"));
    QCOMPARE(e->farmerNumber(), QStringLiteral("F1"));
}

// The other user changed F1 while it was open here: 删除 (Alt+D) says so
// and keeps the record with the other's change; the form stays as it was.
void TestFrmEdit::deleteOfChangedRecord() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("村"), QStringLiteral("东村")}});
    session().CompanyFarmerCount = 1;
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    QVERIFY(activate(e));
    f.db.exec(QStringLiteral("update 农户详细资料 set 村 = '西村' where 农户编号 = 'F1'"));
    // Two answers for two messages: Yes to the question, then OK to the refusal. The change by the
    // other user is found only after the Yes, so agreeing does not override it.
    f.svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
    press(QStringLiteral("Alt+D"));
    QCOMPARE(f.svc.messages().texts(), (QStringList{QStringLiteral("确认要删除吗?\n农户编号:F1 姓名:甲"),
                                                    QStringLiteral("此记录已被其他用户修改,请关闭后重新打开。")}));
    QCOMPARE(f.svc.messages().shown[1].icon, ui::Icon::Critical);
    QCOMPARE(f.db.column(QStringLiteral("select 姓名 || '/' || 村 from 农户详细资料 where 农户编号 = 'F1'")),
             QStringList{QStringLiteral("甲/西村")});
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("甲"));
    QCOMPARE(e->farmerNumber(), QStringLiteral("F1"));
    QCOMPARE(session().CompanyFarmerCount, 1);
    QVERIFY(!session().mainConnection().inTransaction());
    CHECK_BUTTONS(e, true, true, false, true);
    delete e;
}

void TestFrmEdit::photoPathKeptThroughSave() {
    EditorFixture f;
    // The stored picture need not be there: the path stays the record's.
    const QString missing = f.db.folder() + QStringLiteral("/照片/不在.jpg");
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("照片路径"), missing}});
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    QCOMPARE(e->photoPath(), missing);
    // No picture can be loaded from this path, so the image is empty while the path is kept. The
    // save has to write the path the record came with; one derived from the shown image would be
    // lost here.
    QVERIFY(e->imgPersonal->pixmap().isNull());
    setBox(e, QStringLiteral("姓名"), QStringLiteral("甲乙"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("照片路径")).toString(), missing);
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("姓名")).toString(), QStringLiteral("甲乙"));
}

// The first editor is closed while still adding. The next one must start in the editing mode; if
// the adding were carried over, saving F1 would be taken for a second farmer with the same number.
void TestFrmEdit::reopenedEditorEdits() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    QPointer<frmEdit> first = f.openForAdd();
    first->cmdEdit_Click(4);
    settle();
    QVERIFY(!first);
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    QVERIFY(!e->isAdding());
    setBox(e, QStringLiteral("姓名"), QStringLiteral("甲改"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 1);
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("姓名")).toString(), QStringLiteral("甲改"));
}

// One box of each kind, since Enter arrives at a different widget in each and has to lead to the
// same closing.
void TestFrmEdit::enterCloses_data() {
    QTest::addColumn<QString>("caption");
    QTest::newRow("text box") << QStringLiteral("姓名");
    QTest::newRow("drop-down box") << QStringLiteral("民族");
    QTest::newRow("date box") << QStringLiteral("出生日期");
    QTest::newRow("number box") << QStringLiteral("年龄");
}

// Enter has two meanings here, a line break in a multi-line box and the closing of the editor
// elsewhere. Both are tried on one editor, the line break first because the second ends it.
void TestFrmEdit::enterCloses() {
    QFETCH(QString, caption);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    QPointer<frmEdit> e = f.openFor(QStringLiteral("F1"));
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    // Enter in a multi-line box is a line break.
    auto* memo = static_cast<QPlainTextEdit*>(boxOf(e, QStringLiteral("信用社意见")));
    // The multi-line box lies on the second page. A widget on a hidden page cannot receive the
    // keyboard focus, so the page is shown first.
    e->stbEdit->setCurrentIndex(1);
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Return);
    QVERIFY(e);
    QCOMPARE(memo->toPlainText(), QStringLiteral("\n"));
    // Elsewhere it closes the editor, once the question about the unsaved
    // changes is answered (否 here: they are dropped).
    e->stbEdit->setCurrentIndex(0);
    QWidget* target = boxOf(e, caption);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QWidget* typing = QApplication::focusWidget();  // a drop-down box's line edit
    // The typed character makes sure that the box under test itself has an unsaved change when
    // Enter is pressed.
    QTest::keyClicks(typing, QStringLiteral("1"));
    f.svc.messages().answers = {ui::Answer::No};
    QTest::keyClick(typing, Qt::Key_Return);
    settle();
    QVERIFY(!e);
    // No was the answer, so the record must still hold its old name; the typed 1 was dropped
    // together with the line break.
    QCOMPARE(column(f.db, QStringLiteral("F1"), QStringLiteral("姓名")).toString(), QStringLiteral("甲"));
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("当前记录已修改,是否保存?")});
    QVERIFY(f.main->isEnabled());
}

// ---- effects on the main window, through its contract

void TestFrmEdit::treeNodesAfterAddMoveDelete() {
    // The counts through the test: 一部 starts with 2 and 二部 with 0. Adding F3 gives 二部 1; moving F1
    // gives 二部 2 and 一部 1; deleting F1, which by now belongs to 二部, gives 1 and 1.
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("乙"));
    f.main->AddTreeView();
    // The pointers are used to the end of the test, so the editor has to change the texts of these
    // nodes in place. A rebuild of the tree would destroy the items they point to.
    QTreeWidgetItem* node1 = f.main->departmentNodeAt(0);
    QTreeWidgetItem* node2 = f.main->departmentNodeAt(1);
    QVERIFY(node1 && node2);

    // Add to 二部.
    frmEdit* e = f.openForAdd();
    e->cboManage->setCurrentIndex(1);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F3"));
    e->cmdEdit_Click(1);
    QCOMPARE(node2->text(0), QStringLiteral("二部(1)"));

    // A save that keeps the department leaves the tree alone.
    node2->setText(0, QStringLiteral("marker"));
    setBox(e, QStringLiteral("姓名"), QStringLiteral("丙"));
    e->cmdEdit_Click(1);
    QCOMPARE(node2->text(0), QStringLiteral("marker"));
    e->cmdEdit_Click(4);
    settle();

    // Move F1 from 一部 to 二部: both nodes show their new counts.
    e = f.openFor(QStringLiteral("F1"));
    e->cboManage->setCurrentIndex(1);
    e->cmdEdit_Click(1);
    QCOMPARE(node2->text(0), QStringLiteral("二部(2)"));
    QCOMPARE(node1->text(0), QStringLiteral("一部(1)"));

    // Delete F1.
    e->cmdEdit_Click(3);
    QCOMPARE(node2->text(0), QStringLiteral("二部(1)"));
    QCOMPARE(node1->text(0), QStringLiteral("一部(1)"));
}

// Two departments of one name: the saved-to node shows the count of both, as
// the tree's own rebuild does.
void TestFrmEdit::sameNamedDepartmentsShareTheCount() {
    // The second 二部 differs only in its id and its 机构号. F1 is stored under it, and yet the node at
    // position 1 shows 1 from the start, because the counting goes by the name.
    EditorFixture f;
    const qint64 twin = f.db.addDepartment(QStringLiteral("二部"), {}, 1, QStringLiteral("B03"));
    f.db.addFarmer(QStringLiteral("F1"), twin, QStringLiteral("甲"));
    f.main->AddTreeView();
    QTreeWidgetItem* node2 = f.main->departmentNodeAt(1);
    QVERIFY(node2);
    QCOMPARE(node2->text(0), QStringLiteral("二部(1)"));
    frmEdit* e = f.openForAdd();
    // Saved under the first of the two, which held no farmer so far. The node must still say 2,
    // one from each department; a count by id would say 1.
    e->cboManage->setCurrentIndex(1);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F2"));
    e->cmdEdit_Click(1);
    QCOMPARE(node2->text(0), QStringLiteral("二部(2)"));
    e->cmdEdit_Click(4);
    settle();
    // The tree is built again from the database to show that the number set by the save and the
    // number of a rebuild agree.
    f.main->AddTreeView();
    QCOMPARE(f.main->departmentNodeAt(1)->text(0), QStringLiteral("二部(2)"));
}

// A department id is a whole 64-bit number: a farmer is saved under, and
// deleted from, the department chosen, however large its id.
void TestFrmEdit::departmentIdsBeyond32Bits() {
    EditorFixture f;
    const qint64 big = 5000000001;  // wraps to 705032705 in 32 bits
    // The id is given explicitly, as one assigned by the database would be small. It is the third
    // department, so index 2 is used for the drop-down list and for the tree alike.
    f.db.exec(QStringLiteral("insert into 隶属部门 (id, 隶属部门, 上层部门, 层次, 机构号) values (%1, '三部', '', 1, 'C03')").arg(big));
    f.main->AddTreeView();
    frmEdit* e = f.openForAdd();
    QCOMPARE(e->cboManage->itemText(2), QStringLiteral("三部"));
    e->cboManage->setCurrentIndex(2);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F9"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    // Read as a 64-bit number. An id cut to 32 bits anywhere on the way would appear here as
    // 705032705, or the farmer would belong to no department.
    QCOMPARE(column(f.db, QStringLiteral("F9"), QStringLiteral("隶属部门")).toLongLong(), big);
    QCOMPARE(f.main->departmentNodeAt(2)->text(0), QStringLiteral("三部(1)"));

    // The delete finds the farmer's department in the list again.
    e->cboManage->setCurrentIndex(0);
    e->cmdEdit_Click(3);
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 0);
    QCOMPARE(e->cboManage->currentText(), QStringLiteral("三部"));
    QCOMPARE(f.main->departmentNodeAt(2)->text(0), QStringLiteral("三部(0)"));
}

// The department count that refreshes the tree fails after the row was
// stored or deleted: the run error is shown, and the editor's mode, buttons
// and counts still match the database.
void TestFrmEdit::failedRefreshAfterStore() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"));
    session().CompanyFarmerCount = 1;
    frmEdit* e = f.openForAdd();
    // Dropped after the editor is open. The farmers' table itself is untouched, so the row can be
    // stored and only the counting that follows it fails.
    f.db.exec(QStringLiteral("drop view v农户详细资料"));
    e->cboManage->setCurrentIndex(1);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F2"));
    e->cmdEdit_Click(1);
    // One message only, the run error; the message of success does not appear even though the row
    // is stored.
    QCOMPARE(f.svc.messages().shown.size(), size_t(1));
    QCOMPARE(f.svc.messages().shown[0].title, QStringLiteral("运行错误"));
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);
    QVERIFY(!session().mainConnection().inTransaction());
    // The row is committed, so the editor has to count F2 as stored: if it remained in the adding
    // mode, a second click would report the number as a duplicate.
    QVERIFY(!e->isAdding());
    QCOMPARE(e->farmerNumber(), QStringLiteral("F2"));
    QCOMPARE(session().CompanyFarmerCount, 2);
    QCOMPARE(f.main->panelText(3), QStringLiteral("公司农户数:2个"));
    CHECK_BUTTONS(e, true, true, false, true);

    // A second save edits the stored farmer; it is no duplicate of itself.
    setBox(e, QStringLiteral("姓名"), QStringLiteral("乙"));
    e->cmdEdit_Click(1);
    QVERIFY(!f.svc.messages().texts().contains(QStringLiteral("此农户编号已在存在,请输入新的编号!")));
    QCOMPARE(column(f.db, QStringLiteral("F2"), QStringLiteral("姓名")).toString(), QStringLiteral("乙"));
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);

    // The delete: the row is gone and the editor shows no farmer.
    f.svc.messages().shown.clear();
    // The view is still missing, so the delete runs into the same failure after the row has gone.
    // The two messages are the question and the run error.
    e->cmdEdit_Click(3);
    QCOMPARE(f.svc.messages().texts().size(), 2);
    QCOMPARE(f.svc.messages().shown[1].title, QStringLiteral("运行错误"));
    QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 1);
    QCOMPARE(e->farmerNumber(), QString());
    QCOMPARE(session().CompanyFarmerCount, 1);
    QCOMPARE(box(e, QStringLiteral("农户编号")), QString());
    CHECK_BUTTONS(e, true, false, false, false);
}

void TestFrmEdit::listReloadedAfterSave() {
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept2, QStringLiteral("甲"));
    f.main->AddTreeView();
    QTreeWidgetItem* node2 = f.main->departmentNodeAt(1);
    QVERIFY(node2);
    // The node, the session's department and the loading together put the list on 二部. The list is
    // then known to show F1 before the editor changes anything.
    f.main->tvwManage->setCurrentItem(node2);
    f.main->selectNode(node2);
    session().SelectedDepartmentName = QStringLiteral("二部");
    f.main->ManageLoad(false);
    QVERIFY(listHas(f.main, QStringLiteral("F1")));

    frmEdit* e = f.openForAdd();
    // The new editor starts with the department selected in the main window. F2 is therefore saved
    // into the very list that is shown and can be expected there without a further choice.
    QCOMPARE(e->cboManage->currentText(), QStringLiteral("二部"));
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F2"));
    e->cmdEdit_Click(1);
    QVERIFY(listHas(f.main, QStringLiteral("F2")));
    // The farmer just saved is still the open one, so the delete applies to F2, and F1 has to stay
    // in the list.
    e->cmdEdit_Click(3);
    QVERIFY(!listHas(f.main, QStringLiteral("F2")));
    QVERIFY(listHas(f.main, QStringLiteral("F1")));
}

// The list reloaded after a save of an existing farmer shows what a fresh
// read of the list shows: the row moved when its sort value changed, gone when
// it left the search, the new value shown when it stayed in place, and rows
// written meanwhile by another program.
void TestFrmEdit::listFollowsTheSavedRow_data() {
    // Before the save the farmers are F1:陈红, F2:白红 and F3:安兰. Each row changes one box of F1 under
    // a given sorting and search and lists what must be shown afterwards, in order.
    QTest::addColumn<QString>("sortColumn");
    QTest::addColumn<QString>("searchName");  // empty: the whole list
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("otherProgramWrites");
    QTest::addColumn<QStringList>("expected");  // number:name in list order
    const QString num = QStringLiteral("农户编号"), name = QStringLiteral("姓名");
    QTest::newRow("name changed, list by number")
        << num << QString() << name << QStringLiteral("丁红") << false
        << QStringList{QStringLiteral("F1:丁红"), QStringLiteral("F2:白红"), QStringLiteral("F3:安兰")};
    // By name the order follows the sounds: 安 (an), 白 (bai), 陈 (chen). Only 身份证号 changes, so F1
    // keeps its place at the end.
    QTest::newRow("other column, list by name")
        << name << QString() << QStringLiteral("身份证号") << QStringLiteral("123") << false
        << QStringList{QStringLiteral("F3:安兰"), QStringLiteral("F2:白红"), QStringLiteral("F1:陈红")};
    // 艾 (ai) sorts before 安 (an), so F1 goes from the last place to the first.
    QTest::newRow("name moves the row") << name << QString() << name << QStringLiteral("艾红") << false
                                        << QStringList{QStringLiteral("F1:艾红"), QStringLiteral("F3:安兰"), QStringLiteral("F2:白红")};
    QTest::newRow("number moves the row") << num << QString() << num << QStringLiteral("F9") << false
                                          << QStringList{QStringLiteral("F2:白红"), QStringLiteral("F3:安兰"), QStringLiteral("F9:陈红")};
    // The search for 红 had found F1 and F2. Renamed to 陈兰, F1 no longer contains the character and
    // drops out, although its save succeeded.
    QTest::newRow("row leaves the search") << num << QStringLiteral("红") << name << QStringLiteral("陈兰") << false
                                           << QStringList{QStringLiteral("F2:白红")};
    QTest::newRow("row stays in the search") << num << QStringLiteral("红") << QStringLiteral("身份证号") << QStringLiteral("123") << false
                                             << QStringList{QStringLiteral("F1:陈红"), QStringLiteral("F2:白红")};
    // F4 is written by somebody else while the editor is open. The save concerns F1 alone, yet F4
    // has to appear as well, which patching only the saved row would miss.
    QTest::newRow("another program added a farmer")
        << num << QString() << QStringLiteral("身份证号") << QStringLiteral("123") << true
        << QStringList{QStringLiteral("F1:陈红"), QStringLiteral("F2:白红"), QStringLiteral("F3:安兰"), QStringLiteral("F4:陈新")};
}

void TestFrmEdit::listFollowsTheSavedRow() {
    QFETCH(QString, sortColumn);
    QFETCH(QString, searchName);
    // The fetched variable has the name of the helper function box() and hides it within this
    // test, so the text of a box cannot be read with that helper here.
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, otherProgramWrites);
    QFETCH(QStringList, expected);
    EditorFixture f;
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("陈红"));
    f.db.addFarmer(QStringLiteral("F2"), f.dept1, QStringLiteral("白红"));
    f.db.addFarmer(QStringLiteral("F3"), f.dept2, QStringLiteral("安兰"));
    f.main->SortColumn = sortColumn;
    f.main->cboFind[1]->setCurrentText(QStringLiteral("姓名"));
    f.main->cboFind[2]->setCurrentIndex(f.main->cboFind[2]->findText(QStringLiteral("Like ")));
    {
        // Holds back the signals of the search box while its text is set, so the change of text
        // starts nothing by itself. The block ends the blocking before the search is run by the
        // click.
        const QSignalBlocker quiet(f.main->txtFind);
        f.main->txtFind->setText(searchName);
    }
    f.main->cmdFind_Click();
    // The starting point: three farmers without a search text, and two with 红, namely 陈红 and 白红.
    QCOMPARE(f.main->ListCount, searchName.isEmpty() ? 3 : 2);

    frmEdit* e = f.openFor(QStringLiteral("F1"));
    // Written after the list was loaded and after the editor was opened, so neither has seen F4
    // when the save begins.
    if (otherProgramWrites) f.db.addFarmer(QStringLiteral("F4"), f.dept2, QStringLiteral("陈新"));
    setBox(e, box, text);
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));

    // Reads the window's recordset afresh at each call and keeps its order, so the same comparison
    // serves for both saves. Number and name are joined as in the table of cases.
    auto listed = [&] {
        db::Recordset& rs = f.main->ListRecordset;
        QStringList out;
        for (int r = 0; r < rs.RecordCount(); ++r)
            out << textrules::textOf(rs.valueAt(r, rs.indexOf(QStringLiteral("农户编号")))) + QLatin1Char(':') +
                       textrules::textOf(rs.valueAt(r, rs.indexOf(QStringLiteral("姓名"))));
        return out;
    };
    QCOMPARE(listed(), expected);
    QCOMPARE(f.main->ListCount, int(expected.size()));
    // A second save of the same record, nothing changed, keeps the list as it is.
    e->cmdEdit_Click(1);
    QCOMPARE(listed(), expected);
    e->cmdEdit_Click(4);
}

// The department list is as wide as its widest name, in every editor opened,
// and follows the names when they change.
void TestFrmEdit::departmentListWidth() {
    // The added department has the longest name, so it decides the width. The fixture's two short
    // names alone would hardly differ from the minimum of eight characters.
    EditorFixture f;
    f.db.addDepartment(QStringLiteral("城关镇东风村信用站第一营业部"), QStringLiteral("一部"), 2);
    auto measured = [](frmEdit* e) {
        // A plain box measuring the same names in the same place.
        QComboBox reference(e->fraCurrent);
        reference.setMinimumContentsLength(8);
        reference.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (int i = 0; i < e->cboManage->count(); ++i) reference.addItem(e->cboManage->itemText(i));
        return reference.sizeHint();
    };
    QList<QSize> hints;
    QList<int> widths;
    // The first two rounds open the editor with the same three names and must give the same width.
    // Before the third a still longer name is added, making four entries, and the list has to grow
    // with it.
    for (int round = 0; round < 3; ++round) {
        if (round == 2) f.db.addDepartment(QStringLiteral("城关镇东风村信用站第一营业部第二储蓄所第三组"), QStringLiteral("一部"), 2);
        frmEdit* e = f.openForAdd();
        settle(50);
        QCOMPARE(e->cboManage->count(), round == 2 ? 4 : 3);
        QCOMPARE(e->cboManage->sizeHint(), measured(e));
        hints << e->cboManage->sizeHint();
        widths << e->cboManage->width();
        e->cmdEdit_Click(4);
        settle();
    }
    QCOMPARE(widths[1], widths[0]);
    QVERIFY(hints[2].width() > hints[1].width());
}

// Every drop-down box is sized as a box adjusted to five characters with room
// for an icon, empty or filled with long values, in any font.
void TestFrmEdit::dropDownBoxSize() {
    EditorFixture f;
    frmEdit* e = f.openForAdd();
    settle(50);
    // Has the same parent as the boxes under test, so font and style are the same. With this way
    // of adjusting, the size comes from the five characters and not from the entries.
    QComboBox reference(e->cboPersonal[1]->parentWidget());
    reference.setEditable(true);
    reference.setMinimumContentsLength(5);
    reference.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    reference.show();
    // Both sizes count, as the layout uses the hint and the minimum. A failed comparison returns
    // only from this function; the loop below goes on to the next box.
    auto same = [](QComboBox* box, const QComboBox& plain) {
        QCOMPARE(box->sizeHint(), plain.sizeHint());
        QCOMPARE(box->minimumSizeHint(), plain.minimumSizeHint());
    };
    for (int i = 0; i < 15; ++i) same(e->cboPersonal[size_t(i)], reference);
    const QStringList values = {QStringLiteral("新疆维吾尔自治区乌鲁木齐市天山区"), QStringLiteral("x")};
    // The long value is added to both boxes. The box must neither widen for it nor differ from the
    // plain one, which holds the same entries.
    e->cboPersonal[2]->addItems(values);
    reference.addItems(values);
    same(e->cboPersonal[2], reference);
    // In a larger font (a box of that font from the start: a plain box keeps
    // its first minimum size through a font change).
    QFont big = e->font();
    big.setPointSize(big.pointSize() + 6);
    e->cboPersonal[2]->setFont(big);
    QComboBox large(e->cboPersonal[1]->parentWidget());
    large.setFont(big);
    large.setEditable(true);
    large.setMinimumContentsLength(5);
    large.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    large.addItems(values);
    large.show();
    same(e->cboPersonal[2], large);
    // Guards against a comparison that proves nothing: if the font had no effect on the size, the
    // two large boxes would be equal all the same.
    QVERIFY(e->cboPersonal[2]->sizeHint().width() > reference.sizeHint().width());
    // A long list opens with a scroll bar.
    QComboBox* box = e->cboPersonal[3];
    for (int i = 0; i < 40; ++i) box->addItem(QStringLiteral("政治面貌%1").arg(i));
    e->activateWindow();
    box->showPopup();
    settle(50);
    QCOMPARE(box->view()->verticalScrollBarPolicy(), reference.view()->verticalScrollBarPolicy());
    QVERIFY(box->view()->verticalScrollBar()->isVisible());
    box->hidePopup();
}

// Loads a farmer with nearly every box filled and checks the layout by measuring, in two states:
// with the record loaded and while adding. The pictures are written along the way and are not
// compared with anything.
void TestFrmEdit::screenshots() {
    EditorFixture f;
    QTemporaryDir dir;
    // A one-inch photo: 980 x 1275 twips.
    QImage photo(twips::toPx(980), twips::toPx(1275), QImage::Format_RGB32);
    photo.fill(QColor(70, 130, 180));
    // The folder exists as long as dir does, to the end of the test, so the picture is there when
    // the editor opens the farmer. The file name is Chinese, so the path has to survive being
    // stored and read back.
    const QString photoPath = dir.path() + QStringLiteral("/张三.jpg");
    QVERIFY(photo.save(photoPath, "JPG"));
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("张三"),
                   {{QStringLiteral("合同编号"), QStringLiteral("A01F1")},
                    {QStringLiteral("登记日期"), QStringLiteral("2008-03-07")},
                    {QStringLiteral("性别"), QStringLiteral("男")},
                    {QStringLiteral("民族"), QStringLiteral("汉族")},
                    {QStringLiteral("出生日期"), QStringLiteral("1968-03-07")},
                    {QStringLiteral("年龄"), 40},
                    {QStringLiteral("政治面貌"), QStringLiteral("群众")},
                    {QStringLiteral("身份证号"), QStringLiteral("430102196803070011")},
                    {QStringLiteral("籍贯"), QStringLiteral("湖南长沙")},
                    {QStringLiteral("户口性质"), QStringLiteral("农业")},
                    {QStringLiteral("身体状况"), QStringLiteral("健康")},
                    {QStringLiteral("家庭人口"), QStringLiteral("4")},
                    {QStringLiteral("其他主要成员"), QStringLiteral("张小明(子)")},
                    {QStringLiteral("承包土地(亩)"), QStringLiteral("6.5")},
                    {QStringLiteral("乡(镇)"), QStringLiteral("城关镇")},
                    {QStringLiteral("村"), QStringLiteral("东风村")},
                    {QStringLiteral("组"), QStringLiteral("三组")},
                    {QStringLiteral("民间借贷(万元)"), QStringLiteral("2.5")},
                    {QStringLiteral("欠信用社贷(万元)"), QStringLiteral("1")},
                    {QStringLiteral("其他"), QStringLiteral("无")},
                    {QStringLiteral("配偶姓名"), QStringLiteral("李四")},
                    {QStringLiteral("配偶年龄"), 38},
                    {QStringLiteral("配偶单位"), QStringLiteral("东风村小学")},
                    {QStringLiteral("状态"), QStringLiteral("正常")},
                    {QStringLiteral("遵纪守法情况"), QStringLiteral("良好")},
                    {QStringLiteral("借款人信用状况"), QStringLiteral("按时还款")},
                    {QStringLiteral("信贷员意见"), QStringLiteral("建议发放。")},
                    {QStringLiteral("信用社意见"), QStringLiteral("同意发放贷款。")},
                    {QStringLiteral("核定借款额度"), QStringLiteral("五万元")},
                    {QStringLiteral("项目1"), QStringLiteral("种植")},
                    {QStringLiteral("品种1"), QStringLiteral("水稻")},
                    {QStringLiteral("单位1"), QStringLiteral("亩")},
                    {QStringLiteral("收入(元)1"), 800},
                    {QStringLiteral("项目2"), QStringLiteral("养殖")},
                    {QStringLiteral("品种2"), QStringLiteral("生猪")},
                    {QStringLiteral("单位2"), QStringLiteral("头")},
                    {QStringLiteral("收入(元)2"), QStringLiteral("12000")},
                    {QStringLiteral("照片路径"), photoPath}});
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    settle(50);
    // Lower limits and not exact sizes: a larger font may enlarge the window but nothing may make
    // it smaller than this.
    QVERIFY(e->width() >= twips::toPx(10455));
    QVERIFY(e->height() >= twips::toPx(6390));
    QCOMPARE(e->imgPersonal->pixmap().size(), photo.size());
    // The photo lies inside its frame.
    QVERIFY(e->fraPhoto->rect().contains(QRect(e->imgPersonal->mapTo(e->fraPhoto, QPoint(0, 0)), e->imgPersonal->size())));
    // Every label and button shows its whole caption, on both tabs, and no
    // two boxes overlap.
    auto check = [&](const QString& name) {
        // Both pages are looked at in turn, each after its layout has settled. Widgets of the
        // other page are not visible then and are left out, which is why the list of placed
        // widgets starts empty for each page.
        for (int t = 0; t < 2; ++t) {
            e->stbEdit->setCurrentIndex(t);
            settle(50);
            QList<QWidget*> placed;
            for (QLabel* l : e->findChildren<QLabel*>()) {
                // The photo is shown in a label too, but it has no caption to measure.
                if (!l->isVisible() || l == e->imgPersonal) continue;
                QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
                placed << l;
            }
            for (QPushButton* b : e->findChildren<QPushButton*>())
                if (b->isVisible()) QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            for (QLabel* l : e->findChildren<QLabel*>())
                if (l->isVisible() && l->buddy())
                    placed << (l->buddy()->parentWidget()->inherits("records::DateBox") ? l->buddy()->parentWidget() : l->buddy());
            for (int i = 0; i < placed.size(); ++i)
                for (int j = i + 1; j < placed.size(); ++j) {
                    // The widgets have different parents, so their positions are converted to the
                    // editor's coordinates before they are compared. Each pair is tested once;
                    // rectangles that merely touch share no pixel and do not count as overlapping.
                    const QRect a(placed[i]->mapTo(e, QPoint(0, 0)), placed[i]->size());
                    const QRect b(placed[j]->mapTo(e, QPoint(0, 0)), placed[j]->size());
                    QVERIFY2(!a.intersects(b), qPrintable(ui::boxText(placed[i]) + QStringLiteral(" / ") + ui::boxText(placed[j])));
                }
            screenshot(e, name + (t == 0 ? QStringLiteral("_basic") : QStringLiteral("_other")));
        }
    };
    check(QStringLiteral("frmEdit_loaded"));
    // A drop-down box opens its list of the lookup table's values under the box.
    f.db.exec(QStringLiteral("insert into 民族 (民族) values ('汉族'), ('回族'), ('苗族')"));
    // The check above ended on the second page, and 民族 is on the first.
    e->stbEdit->setCurrentIndex(0);
    e->activateWindow();
    e->cboPersonal[1]->setFocus(Qt::TabFocusReason);
    settle(50);
    QCOMPARE(e->cboPersonal[1]->count(), 3);
    QVERIFY(!e->cboPersonal[1]->completer());  // typed text is never completed
    e->cboPersonal[1]->showPopup();
    settle(50);
    QWidget* popup = e->cboPersonal[1]->view()->window();
    QVERIFY(popup->isVisible());
    // Screen coordinates grow downwards, so the list may start at the top of the box or lower, but
    // not above it.
    QVERIFY(popup->geometry().top() >= e->cboPersonal[1]->mapToGlobal(QPoint(0, 0)).y());
    screenshot(popup, QStringLiteral("frmEdit_dropdown"));
    e->cboPersonal[1]->hidePopup();
    // Opening and closing the list must not choose anything: the box still shows the value of the
    // farmer.
    QCOMPARE(e->cboPersonal[1]->currentText(), QStringLiteral("汉族"));
    // What is typed stays as typed, even the start of a listed value.
    e->cboPersonal[1]->lineEdit()->clear();
    // No key stands for 回, so the event carries the character as its text with an unknown key. The
    // list contains 回族, which a completer would have put in place of the single character.
    QTest::sendKeyEvent(QTest::Click, e->cboPersonal[1]->lineEdit(), Qt::Key_unknown, QStringLiteral("回"), Qt::NoModifier);
    QCOMPARE(e->cboPersonal[1]->currentText(), QStringLiteral("回"));
    // Puts the farmer's value back before 添加 is clicked, so that the second round of measuring
    // begins from the loaded record.
    ui::setBoxText(e->cboPersonal[1], QStringLiteral("汉族"));
    e->cmdEdit_Click(0);
    check(QStringLiteral("frmEdit_adding"));
}

// The class is declared in a .cpp file, so the code that moc generates for it has to be included
// here, after the declaration; without it the signals and slots of the class would not link.
QUELLMARK_TEST_MAIN(TestFrmEdit)
#include "test_frmEdit.moc"
