// Department maintenance through the real window, offscreen.
#include <QCoreApplication>
#include <QListView>
#include <QProcess>
#include <QStandardItemModel>
#include <QTest>

#include "OrgTestHelpers.h"
#include "common/HostileValues.h"
#include "common/TestSupport.h"
#include "core/session.h"
#include "core/textrules.h"
#include "forms/main/frmInfo.h"
#include "forms/organisation/frmManage.h"

using ui::Answer;

namespace {

// Runs the department window against a temporary database and checks three things together: the
// messages shown, the state of the boxes and buttons, and the rows of 隶属部门 and of the farmers.
// Departments refer to their parent by name and carry a level from 1 to 5, while farmers refer to
// their department by id; most expected results follow from this. A test seeds the tables first,
// because opening the window loads the list and its first row. Helpers choose a row or a parent
// and add a department through the same controls a user has. Message texts are compared in full,
// so they must match the window's wording exactly.
const QString kSaved = QStringLiteral("保存成功!");
const QString kTooDeep = QStringLiteral("部门层次不能超过5层!");
const QString kNoName = QStringLiteral("未输入部门名称!");
// The line break is a carriage return and a line feed inside the text; the comparison is exact, so
// both have to stay.
const QString kRename = QStringLiteral("如果修改部门名称,则所有属于此部门的农户的隶属\r\n部门都将同时被更改,确认要修改吗(Y/N)?");
const QString kDelete1 = QStringLiteral("确认要删除此记录吗?");
const QString kDelete2 = QStringLiteral("如果删除此部门,则隶属于此部门的所有人员都将同时被清除,确认吗?");

// The list is read before this returns, so a test that expects a failed read finds its message
// already there. The window is not deleted by the caller; the tests end by closing it.
frmManage* openWindow() {
    auto* w = new frmManage;
    w->show();
    return w;
}

// Selects the parent entry with this text; fails the test when absent.
void chooseParent(frmManage* w, const QString& parent) {
    // The whole text has to match, so 甲 does not find 甲一. The search covers the entries of the
    // model including those hidden in the drop-down list, which lets a test choose a parent that
    // the user is not offered.
    const int i = w->cboUser->findText(parent, Qt::MatchExactly);
    // A failed check in a helper marks the test as failed but returns from the helper only; the
    // caller runs on with its next line.
    QVERIFY2(i >= 0, qPrintable(parent));
    w->cboUser->setCurrentIndex(i);
}

// Moves the list to the department of this name, as a click in the grid does.
void selectRow(frmManage* w, const QString& name) {
    // Looks the name up in the window's own recordset and uses the same number for the grid, since
    // row r of one is row r of the other.
    db::Recordset& rs = w->departments();
    for (int r = 0; r < rs.RecordCount(); ++r) {
        if (textrules::textOf(rs.valueAt(r, rs.indexOf(QStringLiteral("隶属部门")))) == name) {
            w->dgdFind->selectRow(r);
            // Selecting the row has to load it into the boxes; without this check a later save
            // could be tested on the wrong department.
            QCOMPARE(w->txtName->text(), name);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no row ") + name));
}

// The button has to come first, because it empties the boxes for the new department. The outcome
// is not checked here, so the helper serves for refused additions as well as for successful ones.
void addDepartment(frmManage* w, const QString& name, const QString& parent = QStringLiteral("无上层"), const QString& code = {}) {
    w->cmdEdit[1]->click();
    w->txtName->setText(name);
    chooseParent(w, parent);
    w->txtCode->setPlainText(code);
    w->cmdEdit[3]->click();
}

// Looks at all messages of the test, so an error is found even when a later message followed it.
bool anyRunError(const test::ScriptedMessages& m) {
    for (const auto& s : m.shown)
        if (s.title == QStringLiteral("运行错误")) return true;
    return false;
}

QStringList visibleParents(frmManage* w) {
    QStringList out;
    // A parent that must not be chosen may still be in the model, with its row hidden or its item
    // disabled, so counting the entries is not enough. The casts rely on the combo box having a
    // list view and a standard item model, as QComboBox has by default.
    auto* view = qobject_cast<QListView*>(w->cboUser->view());
    auto* model = qobject_cast<QStandardItemModel*>(w->cboUser->model());
    for (int i = 0; i < w->cboUser->count(); ++i)
        if (!view->isRowHidden(i) && (model->item(i)->flags() & Qt::ItemIsEnabled)) out << w->cboUser->itemText(i);
    return out;
}

}  // namespace

// A slot ending in _data supplies the rows for the test of the same name and is not run by itself.
// The tests share no database, so they can be run singly or in another order.
class TestFrmManage : public QObject {
    Q_OBJECT
private slots:
    void opensOnFirstDepartmentWithParentBoxInListOrder();
    void emptyTableDisablesDeleteAndSave();
    void missingTableSaysWhyAndOnlyShows();
    void unreadableRowIsNeverWritten();
    void addTopLevelAndUnderParent();
    void addUnderLevelFiveIsRefused();
    void refusedNames_data();
    void refusedNames();
    void hostileNames_data();
    void hostileNames();
    void institutionCodeKeepsLineBreaksAndIsCut();
    void renameAsksAndChildrenFollow();
    void saveWithoutRenameAsksNothing();
    void moveRecomputesDescendantLevels();
    void moveThatWouldPassLevelFiveIsRefused();
    void parentBoxNeverOffersOwnBranch();
    void departmentWithMissingParentShowsNoParent();
    void deleteCascade();
    void deleteRacingFarmerSaves();
    void deleteAnsweredCancel_data();
    void deleteAnsweredCancel();
    void deleteRolledBackWhenTransactionFails();
    void failedSavesLeaveNothingPending_data();
    void failedSavesLeaveNothingPending();
    void deleteLastDepartment();
    void addThenCancelWritesNothing();
    void popupOpensClickedDepartment_data();
    void popupOpensClickedDepartment();
    void saveAndDeleteRebuildTheTree();
    void screenshots();
};

void TestFrmManage::opensOnFirstDepartmentWithParentBoxInListOrder() {
    test::Services svc;
    test::TempDb db;
    // 乙部 is inserted before 甲部 although its code is higher, so the list being in id order can be
    // told apart from an order by code.
    db.addDepartment(QStringLiteral("乙部"), {}, 1, QStringLiteral("002"));
    db.addDepartment(QStringLiteral("甲部"), {}, 1, QStringLiteral("001"));
    db.addDepartment(QStringLiteral("甲一组"), QStringLiteral("甲部"), 2);
    frmManage* w = openWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("隶属部门"));
    QCOMPARE(w->txtName->text(), QStringLiteral("乙部"));
    QCOMPARE(w->txtCode->toPlainText(), QStringLiteral("002"));
    QCOMPARE(w->txtLevel->text(), QStringLiteral("1"));
    QCOMPARE(w->cboUser->currentIndex(), 0);
    QStringList entries;
    for (int i = 0; i < w->cboUser->count(); ++i) entries << w->cboUser->itemText(i);
    // The loaded department itself, 乙部, has no entry, since it cannot be its own parent. Index 0
    // is the entry for no parent, so real departments begin at 1.
    QCOMPARE(entries, (QStringList{QStringLiteral("无上层"), QStringLiteral("甲部"), QStringLiteral("甲一组")}));
    // The levels run parallel to the entries of the box: entry 1 is 甲部 with level 1 and entry 2 is
    // 甲一组 with level 2. The level shown for a chosen parent is this value plus one.
    QCOMPARE(w->parentLevels()[1], 1);
    QCOMPARE(w->parentLevels()[2], 2);
    // The id is part of the grid's data but its column is hidden from the user.
    QVERIFY(w->dgdFind->isColumnHidden(w->dgdFind->columnOf(QStringLiteral("id"))));
    // Cancelling makes sense only while a department is being added, so the last button is off
    // during browsing.
    QVERIFY(w->cmdEdit[2]->isEnabled() && w->cmdEdit[3]->isEnabled() && !w->cmdEdit[4]->isEnabled());
    // Picking a parent shows its level + 1.
    chooseParent(w, QStringLiteral("甲一组"));
    QCOMPARE(w->txtLevel->text(), QStringLiteral("3"));
    w->close();
}

void TestFrmManage::emptyTableDisablesDeleteAndSave() {
    test::Services svc;
    test::TempDb db;
    frmManage* w = openWindow();
    // With no row to save or delete, adding is the one way forward and must stay possible.
    QVERIFY(w->cmdEdit[1]->isEnabled());
    QVERIFY(!w->cmdEdit[2]->isEnabled());
    QVERIFY(!w->cmdEdit[3]->isEnabled());
    QVERIFY(!w->cmdEdit[4]->isEnabled());
    // As no department is loaded, the box is not filled at all; even the entry for no parent is
    // absent.
    QCOMPARE(w->cboUser->count(), 0);
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

// A list that cannot be read: the window says why and only shows; no
// button writes (the grid stays empty, the boxes hold nothing).
void TestFrmManage::missingTableSaysWhyAndOnlyShows() {
    test::Services svc;
    test::TempDb db;
    // The view reads from the table, so it is dropped first and no view is left that refers to a
    // missing table.
    db.exec(QStringLiteral("drop view v农户详细资料"));
    db.exec(QStringLiteral("drop table 隶属部门"));
    frmManage* w = openWindow();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("无法读取隶属部门,本窗口只能查看,不能修改。")),
             qPrintable(svc.messages().last()));
    QVERIFY(ui::isLoaded(w));
    // Here adding is off as well, unlike with an empty table: the window cannot know what is
    // stored, so it must not write at all.
    for (int b : {frmManage::Add, frmManage::Delete, frmManage::Save, frmManage::Cancel}) QVERIFY(!w->cmdEdit[size_t(b)]->isEnabled());
    // A click on a disabled button has no effect, so the count of messages stays at one.
    QTest::mouseClick(w->cmdEdit[frmManage::Add], Qt::LeftButton);
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QVERIFY(ui::isLoaded(w));
    w->close();
}

// The list reads, but the first department's row cannot be loaded into the
// boxes: the failure is reported, the boxes hold nothing, and no save or
// delete can write the row.
void TestFrmManage::unreadableRowIsNeverWritten() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("总部"));
    db.addDepartment(QStringLiteral("信贷部"), QStringLiteral("总部"), 2);
    const QStringList before = db.column(QStringLiteral("select 隶属部门 || '|' || 上层部门 || '|' || 层次 from 隶属部门 order by id"));
    frmManage* w = nullptr;
    {
        // The parent box's read of every department, made as a row is loaded.
        test::FailStatements fail(QStringLiteral("[上层部门], [层次] from"));
        w = openWindow();
        QVERIFY(fail.failed() > 0);
    }
    QVERIFY(!svc.messages().shown.empty());
    QCOMPARE(w->txtName->text(), QString());
    QVERIFY(!w->cmdEdit[frmManage::Save]->isEnabled());
    QVERIFY(!w->cmdEdit[frmManage::Delete]->isEnabled());
    w->txtName->setFocus();
    // Typing a name into the emptied box must not bring saving back to life, as there is no loaded
    // row that it could belong to.
    QTest::keyClicks(w->txtName, QStringLiteral("New"));
    QTest::mouseClick(w->cmdEdit[frmManage::Save], Qt::LeftButton);
    QTest::mouseClick(w->cmdEdit[frmManage::Delete], Qt::LeftButton);
    QCOMPARE(db.column(QStringLiteral("select 隶属部门 || '|' || 上层部门 || '|' || 层次 from 隶属部门 order by id")), before);
    w->close();
}

void TestFrmManage::addTopLevelAndUnderParent() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("总部"));
    frmManage* w = openWindow();
    // Name and code both carry outer spaces, and both have to be stored without them.
    addDepartment(w, QStringLiteral("  信贷部 "), QStringLiteral("无上层"), QStringLiteral(" 0101 "));
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Information);
    // The empty text, not a null.
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 隶属部门 where 隶属部门='信贷部' and 上层部门 = ''")).toInt(), 1);
    QCOMPARE(db.scalar(QStringLiteral("select 层次 from 隶属部门 where 隶属部门='信贷部'")).toInt(), 1);
    QCOMPARE(db.scalar(QStringLiteral("select 机构号 from 隶属部门 where 隶属部门='信贷部'")).toString(), QStringLiteral("0101"));
    // Back in browsing, on the saved department.
    QVERIFY(!w->addingDepartment());
    QVERIFY(w->dgdFind->isEnabled() && w->cmdEdit[1]->isEnabled() && !w->cmdEdit[4]->isEnabled());
    QVERIFY(w->cmdEdit[2]->isEnabled() && w->cmdEdit[3]->isEnabled());
    QCOMPARE(w->txtName->text(), QStringLiteral("信贷部"));
    QCOMPARE(w->currentDepartmentName(), QStringLiteral("信贷部"));

    // 信贷部 has level 1, so 一组 is stored with level 2, and with the name of its parent and not its
    // id.
    addDepartment(w, QStringLiteral("一组"), QStringLiteral("信贷部"));
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.scalar(QStringLiteral("select 上层部门 from 隶属部门 where 隶属部门='一组'")).toString(), QStringLiteral("信贷部"));
    QCOMPARE(db.scalar(QStringLiteral("select 层次 from 隶属部门 where 隶属部门='一组'")).toInt(), 2);
    QCOMPARE(w->txtName->text(), QStringLiteral("一组"));
    QCOMPARE(w->cboUser->currentText(), QStringLiteral("信贷部"));
    // Saving again edits that same row.
    w->txtCode->setPlainText(QStringLiteral("X9"));
    w->cmdEdit[3]->click();
    // Three rows are 总部, 信贷部 and 一组: the second save updated 一组 and did not insert it again.
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 3);
    QCOMPARE(db.scalar(QStringLiteral("select 机构号 from 隶属部门 where 隶属部门='一组'")).toString(), QStringLiteral("X9"));
    QVERIFY(!anyRunError(svc.messages()));
    w->close();
}

void TestFrmManage::addUnderLevelFiveIsRefused() {
    test::Services svc;
    test::TempDb db;
    QString parent;
    // Builds a chain in which each department hangs under the one before: L1 has no parent and
    // level 1, and L5 hangs under L4 with level 5.
    for (int level = 1; level <= 5; ++level) {
        const QString name = QStringLiteral("L%1").arg(level);
        db.addDepartment(name, parent, level);
        parent = name;
    }
    frmManage* w = openWindow();
    // Under L5 the new department would have level 6, one more than allowed.
    addDepartment(w, QStringLiteral("L6"), QStringLiteral("L5"));
    QCOMPARE(svc.messages().last(), kTooDeep);
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 5);
    // The refusal leaves the window in the adding state, so it is enough to choose another parent
    // and save again.
    QVERIFY(w->addingDepartment());
    QCOMPARE(w->txtName->text(), QStringLiteral("L6"));  // what was typed stays
    // Under level 4 it fits.
    chooseParent(w, QStringLiteral("L4"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.scalar(QStringLiteral("select 层次 from 隶属部门 where 隶属部门='L6'")).toInt(), 5);
    w->close();
}

void TestFrmManage::refusedNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    // Tells whether the window clears the name box after its refusal. It does so for a name
    // already taken, while a box of spaces is left as it is.
    QTest::addColumn<bool>("emptied");
    QTest::newRow("empty") << QString() << kNoName << false;
    QTest::newRow("spaces") << QStringLiteral("    ") << kNoName << false;
    // The check compares the trimmed name, and the message quotes it without the spaces.
    QTest::newRow("existing after trimming") << QStringLiteral("  信贷部  ") << QStringLiteral("信贷部已在隶属部门中存在,请重新输入!")
                                             << true;
    // 无上层 is the entry that stands for no parent, so a department of that name could not be told
    // apart from it. It is refused although no such row exists.
    QTest::newRow("no parent text") << QStringLiteral("无上层") << QStringLiteral("无上层已在隶属部门中存在,请重新输入!") << true;
    // abc is stored, and ABC counts as the same name. The message quotes the spelling that was
    // typed.
    QTest::newRow("letter case only") << QStringLiteral("ABC") << QStringLiteral("ABC已在隶属部门中存在,请重新输入!") << true;
}

void TestFrmManage::refusedNames() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(bool, emptied);
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("信贷部"));
    db.addDepartment(QStringLiteral("abc"));
    frmManage* w = openWindow();
    // While adding and while editing another department alike.
    for (bool adding : {true, false}) {
        // The whole list of messages is compared, so those of the first pass have to go before the
        // second.
        svc.messages().shown.clear();
        if (adding) w->cmdEdit[1]->click();
        else selectRow(w, textrules::trimSpaces(typed) == QStringLiteral("信贷部") ? QStringLiteral("abc") : QStringLiteral("信贷部"));
        w->txtName->setText(typed);
        w->cmdEdit[3]->click();
        QCOMPARE(svc.messages().texts(), QStringList{message});
        // For the row with an empty text the box is empty in any case, whatever the window does,
        // so that case is added to the expectation.
        QCOMPARE(w->txtName->text().isEmpty(), emptied || typed.isEmpty());
        QCOMPARE(db.count(QStringLiteral("隶属部门")), 2);
        QCOMPARE(db.column(QStringLiteral("select 隶属部门 from 隶属部门 order by id")),
                 (QStringList{QStringLiteral("信贷部"), QStringLiteral("abc")}));
        QCOMPARE(w->addingDepartment(), adding);
        // The grid is disabled while adding; cancelling enables it again for selectRow in the next
        // pass.
        if (adding) w->cmdEdit[4]->click();
    }
    w->close();
}

void TestFrmManage::hostileNames_data() {
    QTest::addColumn<QString>("typed");
    for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
    QTest::newRow("apostrophe") << QStringLiteral("张'三部");
    QTest::newRow("16 characters") << QString(16, QChar(u'部'));
    // One more than the 16 characters the name box takes, beside a name that just fits.
    QTest::newRow("17 characters") << QString(17, QChar(u'部'));
    // The emoji takes two UTF-16 units, so the text has 17 and the limit of 16 falls between its
    // two halves.
    QTest::newRow("emoji split by the limit") << QString(15, QChar(u'a')) + QStringLiteral("😀");
    // As a pattern in an SQL LIKE this would match every name. It has to be stored and looked up
    // as an ordinary character.
    QTest::newRow("like wildcard") << QStringLiteral("%");
}

void TestFrmManage::hostileNames() {
    QFETCH(QString, typed);
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("总部"));
    frmManage* w = openWindow();
    w->cmdEdit[1]->click();
    w->txtName->setText(typed);
    // What the box really holds is read back, since it may already have shortened the text. The
    // expected name is worked out from this and not from what was typed.
    const QString inBox = w->txtName->text();
    QVERIFY(inBox.size() <= 16);
    QString expected = textrules::trimSpaces(inBox);
    // Half an emoji must not be stored. Fifteen letters and the first half of an emoji become
    // fifteen letters. The text is trimmed again because the removed half may have had a space
    // before it.
    if (!expected.isEmpty() && expected.back().isHighSurrogate()) expected = textrules::trimSpaces(expected.chopped(1));
    chooseParent(w, QStringLiteral("总部"));
    w->cmdEdit[3]->click();
    QVERIFY(!anyRunError(svc.messages()));
    // A value that consists of nothing but spaces is refused like an empty name; there is no
    // stored row to look at, so the test ends here.
    if (expected.isEmpty()) {
        QCOMPARE(svc.messages().last(), kNoName);
        QCOMPARE(db.count(QStringLiteral("隶属部门")), 1);
        w->close();
        return;
    }
    QCOMPARE(svc.messages().last(), kSaved);
    // The name is bound as a parameter, so quotes and wildcards in it cannot alter the test's own
    // query.
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 隶属部门 where 隶属部门 = ?"), {expected}).toInt(), 1);
    QCOMPARE(db.scalar(QStringLiteral("select 层次 from 隶属部门 where 隶属部门 = ?"), {expected}).toInt(), 2);
    // Found again: loaded, listed as a parent elsewhere, refused as a duplicate.
    QCOMPARE(w->txtName->text(), expected);
    selectRow(w, QStringLiteral("总部"));
    // The index has to be above 0 and not merely found, because entry 0 is the one for no parent.
    QVERIFY(w->cboUser->findText(expected, Qt::MatchExactly) > 0);
    // Adding the same name again has to run into the duplicate check, which shows that the check
    // finds a name with unusual characters too.
    addDepartment(w, expected);
    QCOMPARE(svc.messages().last(), expected + QStringLiteral("已在隶属部门中存在,请重新输入!"));
    QVERIFY(!anyRunError(svc.messages()));
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 2);
    w->close();
}

void TestFrmManage::institutionCodeKeepsLineBreaksAndIsCut() {
    test::Services svc;
    test::TempDb db;
    frmManage* w = openWindow();
    w->cmdEdit[1]->click();
    w->txtName->setText(QStringLiteral("信贷部"));
    // Two spaces, three characters, a line break and three more make 9, and with the 70 digits the
    // text has 79 characters.
    const QString code = QStringLiteral("  第一行\n第二行") + QString(70, QChar(u'9'));
    w->txtCode->setPlainText(code);
    // The box cuts as soon as the text is set, not at the save.
    QCOMPARE(w->txtCode->toPlainText().size(), 60);
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().last(), kSaved);
    const QString stored = db.scalar(QStringLiteral("select 机构号 from 隶属部门")).toString();
    // Cutting comes before trimming here: of the 60 characters in the box the save drops the two
    // leading spaces and stores 58. The line break lies inside the text and stays.
    QCOMPARE(stored, textrules::trimSpaces(code.left(60)));
    QVERIFY(stored.contains(QLatin1Char('\n')));
    QCOMPARE(w->txtCode->toPlainText(), stored);
    w->close();
}

void TestFrmManage::renameAsksAndChildrenFollow() {
    test::Services svc;
    test::TempDb db;
    // Three levels and a farmer are needed to see how far a rename reaches: the direct
    // sub-departments, the one below them, and the farmer's reference.
    const qint64 id = db.addDepartment(QStringLiteral("信贷部"), {}, 1, QStringLiteral("01"));
    db.addDepartment(QStringLiteral("一组"), QStringLiteral("信贷部"), 2);
    db.addDepartment(QStringLiteral("二组"), QStringLiteral("信贷部"), 2);
    db.addDepartment(QStringLiteral("一班"), QStringLiteral("一组"), 3);
    db.addFarmer(QStringLiteral("F1"), id, QStringLiteral("张三"));
    frmManage* w = openWindow();
    QCOMPARE(w->txtName->text(), QStringLiteral("信贷部"));

    // Cancel: nothing written, the list shows the stored name.
    svc.messages().answers = {Answer::Cancel};
    w->txtName->setText(QStringLiteral("信贷一部"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().texts(), QStringList{kRename});
    QCOMPARE(svc.messages().shown.back().buttons, ui::Buttons::OKCancel);
    QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Information);
    QCOMPARE(db.column(QStringLiteral("select 隶属部门 from 隶属部门 where id = ?"), {id}), QStringList{QStringLiteral("信贷部")});
    QCOMPARE(db.column(QStringLiteral("select distinct 上层部门 from 隶属部门 where 层次 = 2")), QStringList{QStringLiteral("信贷部")});
    // Cancelling also has to end any edit of the row, or the new name could still be written
    // later.
    QCOMPARE(w->departments().editMode(), db::Recordset::adEditNone);

    // OK: renamed, the direct sub-departments follow, the farmer keeps its id.
    svc.messages().shown.clear();
    // The name typed before the cancelled attempt is still in the box, so the click asks again. No
    // answer is queued this time, and the scripted messages then answer OK.
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().texts(), (QStringList{kRename, kSaved}));
    QCOMPARE(db.column(QStringLiteral("select 隶属部门 from 隶属部门 where id = ?"), {id}), QStringList{QStringLiteral("信贷一部")});
    // Sub-departments hold their parent's name, so a rename that changed one row only would leave
    // them without a parent.
    QCOMPARE(db.column(QStringLiteral("select 上层部门 from 隶属部门 where 层次 = 2 order by id")),
             (QStringList{QStringLiteral("信贷一部"), QStringLiteral("信贷一部")}));
    // 一班 hangs under 一组, whose name has not changed, so its row must be left alone.
    QCOMPARE(db.scalar(QStringLiteral("select 上层部门 from 隶属部门 where 隶属部门 = '一班'")).toString(), QStringLiteral("一组"));
    // The farmer holds the id, which a rename does not touch. The view looks the name up by that
    // id and so shows the new one without any change to the farmer's row.
    QCOMPARE(db.scalar(QStringLiteral("select 隶属部门 from 农户详细资料")).toLongLong(), id);
    QCOMPARE(db.scalar(QStringLiteral("select 隶属部门 from v农户详细资料")).toString(), QStringLiteral("信贷一部"));
    QCOMPARE(db.scalar(QStringLiteral("select 机构号 from 隶属部门 where id = ?"), {id}).toString(), QStringLiteral("01"));
    // A sub-department still shows its parent.
    selectRow(w, QStringLiteral("一组"));
    QCOMPARE(w->cboUser->currentText(), QStringLiteral("信贷一部"));
    QCOMPARE(w->txtLevel->text(), QStringLiteral("2"));
    w->close();
}

void TestFrmManage::saveWithoutRenameAsksNothing() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("信贷部"), {}, 1, QStringLiteral("01"));
    frmManage* w = openWindow();
    // Trimmed, this is the stored name, so it is not a rename and the question about it must not
    // appear.
    w->txtName->setText(QStringLiteral(" 信贷部 "));
    w->txtCode->setPlainText(QStringLiteral("02"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().texts(), QStringList{kSaved});
    QCOMPARE(db.scalar(QStringLiteral("select 机构号 from 隶属部门")).toString(), QStringLiteral("02"));
    w->close();
}

void TestFrmManage::moveRecomputesDescendantLevels() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("甲"));
    db.addDepartment(QStringLiteral("乙"), QStringLiteral("甲"), 2);
    db.addDepartment(QStringLiteral("丙"), QStringLiteral("乙"), 3);
    db.addDepartment(QStringLiteral("丁"), QStringLiteral("丙"), 4);
    db.addDepartment(QStringLiteral("戊"));
    db.addDepartment(QStringLiteral("己"), QStringLiteral("戊"), 2);
    frmManage* w = openWindow();
    // 乙 with its branch under 己 (level 2): 乙 3, 丙 4, 丁 5.
    selectRow(w, QStringLiteral("乙"));
    chooseParent(w, QStringLiteral("己"));
    QCOMPARE(w->txtLevel->text(), QStringLiteral("3"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().last(), kSaved);
    // Level and parent are joined into one text, so "3己" stands for level 3 under 己. For the top
    // departments the result is "1" only if the parent is an empty text: joined with a null,
    // SQLite would give null.
    QCOMPARE(db.column(QStringLiteral("select 层次 || 上层部门 from 隶属部门 order by id")),
             (QStringList{QStringLiteral("1"), QStringLiteral("3己"), QStringLiteral("4乙"), QStringLiteral("5丙"), QStringLiteral("1"),
                          QStringLiteral("2戊")}));
    // And back to the top: 乙 1, 丙 2, 丁 3.
    chooseParent(w, QStringLiteral("无上层"));
    // The save has left 乙 loaded, so the move back needs no new selection.
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.column(QStringLiteral("select 层次 from 隶属部门 order by id")),
             (QStringList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("1"),
                          QStringLiteral("2")}));
    w->close();
}

void TestFrmManage::moveThatWouldPassLevelFiveIsRefused() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("甲"));
    db.addDepartment(QStringLiteral("乙"), QStringLiteral("甲"), 2);
    db.addDepartment(QStringLiteral("丙"), QStringLiteral("乙"), 3);
    db.addDepartment(QStringLiteral("A1"));
    // The A branch provides possible parents at the levels 1, 2 and 3.
    db.addDepartment(QStringLiteral("A2"), QStringLiteral("A1"), 2);
    db.addDepartment(QStringLiteral("A3"), QStringLiteral("A2"), 3);
    frmManage* w = openWindow();
    const QStringList before = db.column(QStringLiteral("select 层次 || 上层部门 from 隶属部门 order by id"));
    // 乙 would be 4 (fine), 丙 5 (fine): allowed. 甲 under A3: 甲 4, 乙 5, 丙 6: refused.
    selectRow(w, QStringLiteral("甲"));
    chooseParent(w, QStringLiteral("A3"));
    // Level 4 would be allowed for 甲 itself. The refusal has to come from its branch, which
    // reaches two levels further down, so the depth of the whole branch has to be checked.
    QCOMPARE(w->txtLevel->text(), QStringLiteral("4"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().texts(), QStringList{kTooDeep});
    QCOMPARE(db.column(QStringLiteral("select 层次 || 上层部门 from 隶属部门 order by id")), before);
    // Under A2 at level 2 the branch takes the levels 3, 4 and 5, which just fits.
    chooseParent(w, QStringLiteral("A2"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.column(QStringLiteral("select 层次 from 隶属部门 where 隶属部门 in ('甲','乙','丙') order by id")),
             (QStringList{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
    w->close();
}

void TestFrmManage::parentBoxNeverOffersOwnBranch() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("甲"));
    db.addDepartment(QStringLiteral("乙"), QStringLiteral("甲"), 2);
    db.addDepartment(QStringLiteral("丙"), QStringLiteral("乙"), 3);
    db.addDepartment(QStringLiteral("丁"));
    // Older data with a loop must not hang the window.
    db.addDepartment(QStringLiteral("环1"), QStringLiteral("环2"), 2);
    // The two name each other as parent. A search for descendants or a walk up to the root would
    // go round forever here unless it remembers where it has been.
    db.addDepartment(QStringLiteral("环2"), QStringLiteral("环1"), 2);
    frmManage* w = openWindow();
    // 甲 is loaded, so 甲 itself and everything under it, 乙 and 丙, are not on offer. The two
    // departments of the loop do not belong to its branch and stay.
    QCOMPARE(visibleParents(w),
             (QStringList{QStringLiteral("无上层"), QStringLiteral("丁"), QStringLiteral("环1"), QStringLiteral("环2")}));
    selectRow(w, QStringLiteral("乙"));
    // The department above stays available; only 乙 and what lies below it are left out.
    QCOMPARE(visibleParents(w), (QStringList{QStringLiteral("无上层"), QStringLiteral("甲"), QStringLiteral("丁"), QStringLiteral("环1"),
                                             QStringLiteral("环2")}));
    QCOMPARE(w->cboUser->currentText(), QStringLiteral("甲"));
    selectRow(w, QStringLiteral("环1"));
    // Following the loop down from 环1 leads to 环2, so both are left out.
    QCOMPARE(visibleParents(w), (QStringList{QStringLiteral("无上层"), QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"),
                                             QStringLiteral("丁")}));
    // Chosen from code anyway, the hidden entry is refused and nothing is written.
    selectRow(w, QStringLiteral("甲"));
    const QStringList before = db.column(QStringLiteral("select 层次 || 上层部门 from 隶属部门 order by id"));
    // 丙 is hidden in the list but still found by its text. Saving has to test the parent itself
    // and not rely on the list, or 甲 would hang under its own descendant.
    chooseParent(w, QStringLiteral("丙"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QVERIFY(svc.messages().last() != kSaved);
    QCOMPARE(db.column(QStringLiteral("select 层次 || 上层部门 from 隶属部门 order by id")), before);
    // While adding, every department is offered.
    w->cmdEdit[1]->click();
    // Six departments and the entry for no parent: a new department has no branch yet, so there is
    // nothing to leave out.
    QCOMPARE(visibleParents(w).size(), 7);
    w->close();
}

void TestFrmManage::departmentWithMissingParentShowsNoParent() {
    test::Services svc;
    test::TempDb db;
    // The parent's name matches no department, and the stored level 3 no longer fits anything.
    db.addDepartment(QStringLiteral("孤儿部"), QStringLiteral("早已删除"), 3);
    db.addDepartment(QStringLiteral("其他"));
    frmManage* w = openWindow();
    QCOMPARE(w->txtName->text(), QStringLiteral("孤儿部"));
    QCOMPARE(w->cboUser->currentIndex(), 0);
    QCOMPARE(w->cboUser->currentText(), QStringLiteral("无上层"));
    // The level shown follows from the parent entry that is selected, not from the stored 3.
    QCOMPARE(w->txtLevel->text(), QStringLiteral("1"));
    // A plain save then brings the row in line with what is shown: an empty parent and level 1. It
    // asks nothing, as the name is the same.
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().texts(), QStringList{kSaved});
    QCOMPARE(db.scalar(QStringLiteral("select 上层部门 from 隶属部门 where 隶属部门='孤儿部'")).toString(), QString());
    QCOMPARE(db.scalar(QStringLiteral("select 层次 from 隶属部门 where 隶属部门='孤儿部'")).toInt(), 1);
    w->close();
}

void TestFrmManage::deleteCascade() {
    test::Services svc;
    test::TempDb db;
    const qint64 a = db.addDepartment(QStringLiteral("甲部"));
    const qint64 s1 = db.addDepartment(QStringLiteral("甲一"), QStringLiteral("甲部"), 2);
    db.addDepartment(QStringLiteral("甲二"), QStringLiteral("甲部"), 2);
    db.addDepartment(QStringLiteral("甲二班"), QStringLiteral("甲二"), 3);
    const qint64 other = db.addDepartment(QStringLiteral("乙部"));
    // Two farmers belong to the deleted department, one to its sub-department and one to an
    // unrelated department, so a delete that reaches too far or not far enough is noticed.
    db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("张三"));
    db.addFarmer(QStringLiteral("F2"), a, QStringLiteral("李四"));
    db.addFarmer(QStringLiteral("F3"), s1, QStringLiteral("王五"));
    db.addFarmer(QStringLiteral("F4"), other, QStringLiteral("赵六"));
    frmManage* w = openWindow();
    QCOMPARE(w->txtName->text(), QStringLiteral("甲部"));
    // No answers are queued, so both questions are answered with OK.
    w->cmdEdit[2]->click();
    QCOMPARE(svc.messages().texts(), (QStringList{kDelete1, kDelete2}));
    for (const auto& m : svc.messages().shown) {
        QCOMPARE(m.buttons, ui::Buttons::OKCancel);
        QCOMPARE(m.icon, ui::Icon::Information);
    }
    QCOMPARE(
        db.column(QStringLiteral("select 隶属部门 || ':' || 层次 || ':' || 上层部门 from 隶属部门 order by id")),
        (QStringList{QStringLiteral("甲一:1:"), QStringLiteral("甲二:1:"), QStringLiteral("甲二班:3:甲二"), QStringLiteral("乙部:1:")}));
    // The former parent is replaced by an empty text and not by a null, the same form that adding
    // a top department stores.
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 隶属部门 where 上层部门 is null")).toInt(), 0);
    // F1 and F2 go with 甲部. F3 stays because its department 甲一 still exists.
    QCOMPARE(db.column(QStringLiteral("select 农户编号 from 农户详细资料 order by 农户编号")),
             (QStringList{QStringLiteral("F3"), QStringLiteral("F4")}));
    QVERIFY(w->dgdFind->isVisible());
    QCOMPARE(w->departments().RecordCount(), 4);
    // The deleted row was the first, so the row that followed it is now loaded and can be edited
    // at once.
    QCOMPARE(w->txtName->text(), QStringLiteral("甲一"));
    QVERIFY(w->cmdEdit[2]->isEnabled() && w->cmdEdit[3]->isEnabled());
    w->close();
}

// Another instance of the program keeps adding farmers to a department while
// this one deletes it with its cascade: each save either comes before the
// delete (and goes with the department's farmers) or after it (and is
// refused), so no farmer is left pointing at a department that is gone.
void TestFrmManage::deleteRacingFarmerSaves() {
    test::Services svc;
    test::TempDb db;
    const qint64 a = db.addDepartment(QStringLiteral("甲部"));
    const qint64 b = db.addDepartment(QStringLiteral("乙部"));
    db.addFarmer(QStringLiteral("F0"), b, QStringLiteral("赵六"));
    frmManage* w = openWindow();
    QCOMPARE(w->txtName->text(), QStringLiteral("甲部"));

    QProcess child;
    // The program is expected in the same folder as this test. It gets the database folder, the id
    // of 甲部, at most 1000 saves and a pause of 10 ms between them.
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/save_child"),
                {db.folder(), QString::number(a), QStringLiteral("1000"), QStringLiteral("10")});
    QVERIFY(child.waitForStarted());
    auto saved = [&] { return db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 隶属部门=?"), {a}).toInt(); };
    // The delete waits until at least 20 farmers are stored, so it falls in the middle of the
    // other program's work.
    QVERIFY2(test::waitFor([&] { return saved() >= 20; }, 30000), child.readAllStandardError().constData());
    // The pauses alone of 1000 saves take 10 seconds, so the child should be far from finished.
    // Had it ended already, the delete would meet no competing writer and the test would prove
    // nothing.
    QCOMPARE(child.state(), QProcess::Running);
    QTest::mouseClick(w->cmdEdit[2], Qt::LeftButton);
    QVERIFY2(svc.messages().texts() == (QStringList{kDelete1, kDelete2}), qPrintable(svc.messages().last()));
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitCode(), 0);

    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // At least 20 successful saves and the final refusal make 21 lines or more.
    QVERIFY(lines.size() > 20);
    // The child stops at the first message that is not a success, so the refusal can only be the
    // last line. If it had used up its saves first, the last line would be a success.
    QCOMPARE(lines.last(), QStringLiteral("所选部门已被删除,请重新选择部门!"));
    for (int i = 0; i + 1 < lines.size(); ++i) QCOMPARE(lines[i], kSaved);
    QCOMPARE(db.column(QStringLiteral("select 隶属部门 from 隶属部门")), QStringList{QStringLiteral("乙部")});
    // This is the point of the test: a farmer inserted between the cascade's deletes and its end
    // would show up here with an id that no department has.
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 隶属部门 not in (select id from 隶属部门)")).toInt(), 0);
    QCOMPARE(db.column(QStringLiteral("select 农户编号 from 农户详细资料")), QStringList{QStringLiteral("F0")});
    w->close();
}

void TestFrmManage::deleteAnsweredCancel_data() {
    QTest::addColumn<int>("cancelAt");
    QTest::newRow("first question") << 0;
    QTest::newRow("second question") << 1;
}

void TestFrmManage::deleteAnsweredCancel() {
    QFETCH(int, cancelAt);
    test::Services svc;
    test::TempDb db;
    const qint64 a = db.addDepartment(QStringLiteral("甲部"));
    db.addDepartment(QStringLiteral("甲一"), QStringLiteral("甲部"), 2);
    db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("张三"));
    frmManage* w = openWindow();
    // The queue is used up in order: the first answer goes to the first question. To cancel at the
    // second question, the first has to be confirmed.
    svc.messages().answers = cancelAt == 0 ? std::deque<Answer>{Answer::Cancel} : std::deque<Answer>{Answer::OK, Answer::Cancel};
    w->cmdEdit[2]->click();
    // Cancelling the first question must keep the second from being asked, so there is one message
    // for 0 and there are two for 1.
    QCOMPARE(int(svc.messages().shown.size()), cancelAt + 1);
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 2);
    QCOMPARE(db.count(QStringLiteral("农户详细资料")), 1);
    QCOMPARE(db.scalar(QStringLiteral("select 上层部门 from 隶属部门 where 隶属部门='甲一'")).toString(), QStringLiteral("甲部"));
    w->close();
}

void TestFrmManage::deleteRolledBackWhenTransactionFails() {
    test::Services svc;
    test::TempDb db;
    const qint64 a = db.addDepartment(QStringLiteral("甲部"));
    db.addDepartment(QStringLiteral("甲一"), QStringLiteral("甲部"), 2);
    db.addDepartment(QStringLiteral("甲一班"), QStringLiteral("甲一"), 3);
    db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("张三"));
    // The trigger lets only the deletion of farmers fail, which is one part of the cascade.
    // Whatever the window changed before that in the departments has to be undone with it.
    db.exec(QStringLiteral("create trigger no_farmer_delete before delete on 农户详细资料 begin select raise(abort, '不许删除'); end"));
    const QStringList before = db.column(QStringLiteral("select id || 隶属部门 || 层次 || 上层部门 from 隶属部门 order by id"));
    frmManage* w = openWindow();
    w->cmdEdit[2]->click();
    // The two questions and the error.
    QCOMPARE(svc.messages().shown.size(), size_t(3));
    QCOMPARE(svc.messages().shown.back().title, QStringLiteral("运行错误"));
    QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Exclamation);
    QVERIFY(svc.messages().last().startsWith(QStringLiteral("错误：")));
    QVERIFY(svc.messages().last().contains(QStringLiteral("不许删除")));
    QCOMPARE(db.column(QStringLiteral("select id || 隶属部门 || 层次 || 上层部门 from 隶属部门 order by id")), before);
    QCOMPARE(db.count(QStringLiteral("农户详细资料")), 1);
    // An open transaction would keep the database locked for other programs and take in the writes
    // that follow.
    QVERIFY(!session().mainConnection().inTransaction());
    // The list shows the database as it is, still on the department.
    db::Recordset& rs = w->departments();
    QCOMPARE(rs.RecordCount(), 3);
    QCOMPARE(rs.value(QStringLiteral("隶属部门")).toString(), QStringLiteral("甲部"));
    QVERIFY(w->dgdFind->isVisible());
    w->close();
}

void TestFrmManage::failedSavesLeaveNothingPending_data() {
    QTest::addColumn<bool>("adding");
    QTest::addColumn<QString>("trigger");
    QTest::newRow("add") << true << QStringLiteral("before insert on 隶属部门");
    QTest::newRow("rename, sub-department fails") << false << QStringLiteral("before update of 上层部门 on 隶属部门 when new.层次 > 1");
    // The trigger hits only the deepest row. When 甲部 moves from level 1 to 2, 甲一班 has to go from 3
    // to 4, and its failure must also undo the rows above it.
    QTest::newRow("move, descendant level fails")
        << false << QStringLiteral("before update of 层次 on 隶属部门 when old.隶属部门 = '甲一班'");
}

void TestFrmManage::failedSavesLeaveNothingPending() {
    QFETCH(bool, adding);
    QFETCH(QString, trigger);
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("甲部"));
    db.addDepartment(QStringLiteral("甲一"), QStringLiteral("甲部"), 2);
    db.addDepartment(QStringLiteral("甲一班"), QStringLiteral("甲一"), 3);
    db.addDepartment(QStringLiteral("乙部"));
    db.exec(QStringLiteral("create trigger t1 %1 begin select raise(abort, '写入失败'); end").arg(trigger));
    const QStringList before = db.column(QStringLiteral("select id || 隶属部门 || 层次 || 上层部门 from 隶属部门 order by id"));
    frmManage* w = openWindow();
    if (adding) {
        w->cmdEdit[1]->click();
        w->txtName->setText(QStringLiteral("新部门"));
    } else {
        // 甲部 renamed and moved under 乙部 at once.
        w->txtName->setText(QStringLiteral("甲部新"));
        // Name and parent change in one save, so the rename of the children and the new levels
        // have to succeed or fail together.
        chooseParent(w, QStringLiteral("乙部"));
    }
    w->cmdEdit[3]->click();
    // Only the last message is looked at, because the number differs: an edit first asks about the
    // rename, an addition does not.
    QCOMPARE(svc.messages().shown.back().title, QStringLiteral("运行错误"));
    QVERIFY(svc.messages().last().contains(QStringLiteral("写入失败")));
    QCOMPARE(db.column(QStringLiteral("select id || 隶属部门 || 层次 || 上层部门 from 隶属部门 order by id")), before);
    db::Recordset& rs = w->departments();
    QCOMPARE(rs.editMode(), db::Recordset::adEditNone);
    QCOMPARE(rs.RecordCount(), 4);
    // The list in memory has to show the stored name again, not the one that could not be written.
    QCOMPARE(rs.valueAt(0, rs.indexOf(QStringLiteral("隶属部门"))).toString(), QStringLiteral("甲部"));
    QVERIFY(!session().mainConnection().inTransaction());
    // The window keeps its state and what was typed; a later move stores nothing.
    QCOMPARE(w->addingDepartment(), adding);
    QVERIFY(w->txtName->text().startsWith(adding ? QStringLiteral("新部门") : QStringLiteral("甲部新")));
    // An unfinished addition keeps the grid disabled, so it has to be cancelled before a row can
    // be selected.
    if (adding) w->cmdEdit[4]->click();
    selectRow(w, QStringLiteral("乙部"));
    // Leaving a row is a moment at which values still pending in the recordset could be written,
    // so the table is compared once more after the moves.
    rs.MoveFirst();
    QCOMPARE(db.column(QStringLiteral("select id || 隶属部门 || 层次 || 上层部门 from 隶属部门 order by id")), before);
    w->close();
}

void TestFrmManage::deleteLastDepartment() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("唯一部"), {}, 1, QStringLiteral("007"));
    frmManage* w = openWindow();
    w->cmdEdit[2]->click();
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 0);
    QVERIFY(!w->cmdEdit[2]->isEnabled());
    QVERIFY(!w->cmdEdit[3]->isEnabled());
    QVERIFY(w->cmdEdit[1]->isEnabled());
    // After the last row is gone the boxes keep its text, although nothing is loaded any more. The
    // disabled buttons are what keeps this text from being saved.
    QCOMPARE(w->txtName->text(), QStringLiteral("唯一部"));
    QCOMPARE(w->txtCode->toPlainText(), QStringLiteral("007"));
    // A second 删除 through code finds nothing.
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), QStringLiteral("未找到要删除的记录!"));
    // The empty list takes a new department.
    addDepartment(w, QStringLiteral("新部"));
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 1);
    w->close();
}

void TestFrmManage::addThenCancelWritesNothing() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("甲部"), {}, 1, QStringLiteral("01"));
    db.addDepartment(QStringLiteral("乙部"), QStringLiteral("甲部"), 2, QStringLiteral("02"));
    frmManage* w = openWindow();
    // The second department is chosen because a window that simply went back to the first row
    // after cancelling would otherwise pass.
    selectRow(w, QStringLiteral("乙部"));
    w->cmdEdit[1]->click();
    QVERIFY(w->addingDepartment());
    QVERIFY(!w->dgdFind->isEnabled() && !w->cmdEdit[1]->isEnabled() && !w->cmdEdit[2]->isEnabled());
    QVERIFY(w->cmdEdit[3]->isEnabled() && w->cmdEdit[4]->isEnabled());
    QCOMPARE(w->txtName->text(), QString());
    // A new department starts without a parent, hence at level 1.
    QCOMPARE(w->txtLevel->text(), QStringLiteral("1"));
    QCOMPARE(w->cboUser->count(), 3);  // 无上层 and both departments
    w->txtName->setText(QStringLiteral("丙部"));
    w->txtCode->setPlainText(QStringLiteral("03"));
    w->cmdEdit[4]->click();
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 2);
    QVERIFY(svc.messages().shown.empty());
    QVERIFY(!w->addingDepartment());
    QVERIFY(w->dgdFind->isEnabled() && w->cmdEdit[1]->isEnabled() && w->cmdEdit[2]->isEnabled() && !w->cmdEdit[4]->isEnabled());
    QCOMPARE(w->txtName->text(), QStringLiteral("乙部"));
    // The boxes are filled from the stored row again, so neither the typed name nor the typed code
    // is left over.
    QCOMPARE(w->txtCode->toPlainText(), QStringLiteral("02"));
    QCOMPARE(w->cboUser->currentText(), QStringLiteral("甲部"));
    QCOMPARE(w->txtLevel->text(), QStringLiteral("2"));
    w->close();
}

void TestFrmManage::popupOpensClickedDepartment_data() {
    // Departments as (name, parent, level) in insertion (id) order.
    QTest::addColumn<QStringList>("rows");
    // An entry is the name and the parent's name with a bar between them; nothing after the bar
    // means a top department.
    QTest::newRow("same level, names descending") << QStringList{"丙|", "乙|", "甲|", "丁|"};
    // 二组 is inserted before its parent 甲, so neither the id nor the position in the table matches
    // the order in the tree.
    QTest::newRow("levels interleaved") << QStringList{"二组|甲", "甲|", "一组|甲", "乙|", "三组|乙", "丙|"};
    QTest::newRow("first row has a branch") << QStringList{"甲|", "乙|", "甲一|甲", "甲二|甲", "甲一班|甲一", "丙|"};
    // The tree adds the number of farmers in brackets to a name, so a name with brackets of its
    // own must not be cut at the first one. The apostrophe and the percent sign would upset a
    // query put together from text.
    QTest::newRow("parenthesised names") << QStringList{"信贷(一)部|", "信贷(二)部|", "O'Brien|信贷(一)部", "100%|"};
}

void TestFrmManage::popupOpensClickedDepartment() {
    QFETCH(QStringList, rows);
    test::Services svc;
    test::TempDb db;
    orgtest::Unload unload;
    QHash<QString, QString> parents;
    // All parents are collected before any level is worked out, because a row may name a parent
    // that comes later in the list.
    for (const QString& r : rows) parents[r.section(QLatin1Char('|'), 0, 0)] = r.section(QLatin1Char('|'), 1, 1);
    QHash<QString, int> levels;
    QHash<QString, qint64> ids;
    for (const QString& r : rows) {
        const QString name = r.section(QLatin1Char('|'), 0, 0);
        int level = 1;
        // Counts the steps up to the top: 甲一班 leads to 甲一, then to 甲, then to nothing, which gives
        // level 3. The loop ends because no row set contains a circle.
        for (QString p = parents[name]; !p.isEmpty(); p = parents[p]) ++level;
        levels[name] = level;
        // The code contains the name, so the code box tells which department's row was really
        // loaded.
        ids[name] = db.addDepartment(name, parents[name], level, QStringLiteral("code-") + name);
    }
    frmInfo* main = orgtest::openMain();
    for (const QString& r : rows) {
        const QString name = r.section(QLatin1Char('|'), 0, 0);
        const QString parent = r.section(QLatin1Char('|'), 1, 1);
        // The node is looked up anew in every pass, as a save rebuilds the tree and earlier items
        // no longer count.
        QTreeWidgetItem* node = orgtest::departmentNode(main, name);
        QVERIFY2(node, qPrintable(name));
        orgtest::rightClick(main, node);
        main->mnuPopMenuA[0]->trigger();
        int open = 0;
        frmManage* w = orgtest::loaded<frmManage>(&open);
        // Exactly one department window may be open; a leftover from the pass before would make
        // the checks below look at the wrong one.
        QCOMPARE(open, 1);
        QVERIFY(!main->isEnabled());
        QCOMPARE(w->txtName->text(), name);
        QCOMPARE(w->txtCode->toPlainText(), QStringLiteral("code-") + name);
        QCOMPARE(w->departments().value(QStringLiteral("隶属部门")).toString(), name);
        // The grid counts its rows from 0 and the recordset its positions from 1.
        QCOMPARE(w->dgdFind->currentIndex().row(), w->departments().AbsolutePosition() - 1);
        QCOMPARE(w->cboUser->currentText(), parent.isEmpty() ? QStringLiteral("无上层") : parent);
        QCOMPARE(w->txtLevel->text(), QString::number(levels[name]));
        // 保存 then writes that department and no other.
        const QStringList others = db.column(QStringLiteral("select 机构号 from 隶属部门 where id <> ? order by id"), {ids[name]});
        w->txtCode->setPlainText(QStringLiteral("new-") + name);
        w->cmdEdit[3]->click();
        QCOMPARE(svc.messages().last(), kSaved);
        QCOMPARE(db.scalar(QStringLiteral("select 机构号 from 隶属部门 where id = ?"), {ids[name]}).toString(),
                 QStringLiteral("new-") + name);
        QCOMPARE(db.column(QStringLiteral("select 机构号 from 隶属部门 where id <> ? order by id"), {ids[name]}), others);
        // Puts the seeded code back, so every pass starts from the same table.
        db.exec(QStringLiteral("update 隶属部门 set 机构号 = ? where id = ?"), {QStringLiteral("code-") + name, ids[name]});
        w->close();
        test::settle();
        QVERIFY(main->isEnabled());
        // The nodes of sub-departments have to be opened again after the rebuild before they can
        // be clicked.
        main->tvwManage->expandAll();
    }
    QVERIFY(!anyRunError(svc.messages()));
}

void TestFrmManage::saveAndDeleteRebuildTheTree() {
    test::Services svc;
    test::TempDb db;
    orgtest::Unload unload;
    const qint64 a = db.addDepartment(QStringLiteral("甲部"));
    db.addDepartment(QStringLiteral("甲一"), QStringLiteral("甲部"), 2);
    db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("张三"));
    frmInfo* main = orgtest::openMain();
    QVERIFY(orgtest::departmentNode(main, QStringLiteral("甲部")));
    main->mnuEdit[1]->trigger();
    frmManage* w = orgtest::loaded<frmManage>();
    QVERIFY(w);
    // Renamed: the tree shows the new name with its farmer, the child under it.
    svc.messages().answers = {Answer::OK};
    w->txtName->setText(QStringLiteral("甲部新"));
    w->cmdEdit[3]->click();
    QCOMPARE(svc.messages().last(), kSaved);
    main->tvwManage->expandAll();
    // Tree items found before the save must not be used afterwards, so both the parent and the
    // child are looked up again.
    QTreeWidgetItem* renamed = orgtest::departmentNode(main, QStringLiteral("甲部新"));
    QVERIFY(renamed);
    // The 1 in brackets is the farmer F1, who stayed with the department through the rename.
    QCOMPARE(renamed->text(0), QStringLiteral("甲部新(1)"));
    QVERIFY(!orgtest::departmentNode(main, QStringLiteral("甲部")));
    QTreeWidgetItem* child = orgtest::departmentNode(main, QStringLiteral("甲一"));
    QVERIFY(child);
    QCOMPARE(child->parent(), renamed);
    // Deleted: gone from the tree, its child hangs under the company.
    selectRow(w, QStringLiteral("甲部新"));
    // The rename has used up the queued answer, so both questions of the delete are answered with
    // OK.
    w->cmdEdit[2]->click();
    main->tvwManage->expandAll();
    QVERIFY(!orgtest::departmentNode(main, QStringLiteral("甲部新")));
    child = orgtest::departmentNode(main, QStringLiteral("甲一"));
    QVERIFY(child);
    // A is the key of the company's root node. 甲一 has lost its parent and moves up to the top
    // level.
    QCOMPARE(child->parent(), main->nodeByKey(QStringLiteral("A")));
    QVERIFY(!anyRunError(svc.messages()));
    // Rebuilding the tree must not unlock the main window while the department window is still
    // open.
    QVERIFY(!main->isEnabled());
    w->close();
    QVERIFY(main->isEnabled());
}

void TestFrmManage::screenshots() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("信贷部"), {}, 1, QStringLiteral("0101"), QStringLiteral("负责农户贷款的发放与回收"));
    db.addDepartment(QStringLiteral("信贷一组"), QStringLiteral("信贷部"), 2, QStringLiteral("010101"));
    db.addDepartment(QStringLiteral("储蓄部"), {}, 1, QStringLiteral("0102"));
    frmManage* w = openWindow();
    // The sub-department is selected so that the pictures show a filled parent box and a level
    // other than 1.
    selectRow(w, QStringLiteral("信贷一组"));
    w->resize(w->minimumSize());
    test::settle(50);
    // The check is only that a picture was produced; its look is left to whoever opens it.
    QVERIFY(!test::screenshot(w, QStringLiteral("frmManage_min")).isEmpty());
    w->resize(1200, 800);
    test::settle(50);
    QVERIFY(!test::screenshot(w, QStringLiteral("frmManage_large")).isEmpty());
    w->close();
}

// As the class is declared in this .cpp file, the moc output has to be included after it.
QUELLMARK_TEST_MAIN(TestFrmManage)
#include "test_frmManage.moc"
