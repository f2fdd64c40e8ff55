// Department properties through the real window, and the reading of node texts.
#include <QRandomGenerator>
#include <QTest>

#include "common/HostileValues.h"
#include "common/TestSupport.h"
#include "OrgTestHelpers.h"
#include "forms/organisation/OrgCommon.h"
#include "forms/organisation/frmManage.h"
#include "forms/organisation/frmProperty.h"

// Drives real frmProperty windows against a temporary database and compares their labels, title,
// picture and list with the rows put in beforehand. Node texts such as 信贷部(12) link the parts:
// org::splitNodeText cuts them into name and count, and the window tests pass such texts in or let
// the window take one from the tree. The split is therefore tested alone first, with fixed rows
// and with random text. Window tests create the services and the database before the window and
// end by closing what they opened.
class TestFrmProperty : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in this order and pairs a slot with the one of the same name
    // ending in _data, which supplies its rows. Renaming only one of a pair breaks that link.
    void splitNodeText_data();
    void splitNodeText();
    void splitNodeTextRebuildsAnyText();
    void departmentWithFarmersAndDuties();
    void departmentWithoutFarmersOrDuties();
    void hostileDepartmentNames_data();
    void hostileDepartmentNames();
    void textWithoutCountLeavesLabelsEmpty();
    void unreadableTablesLeaveLabelsEmpty();
    void openedFromTreeAndEditLeadsToSameDepartment();
    void screenshots();
};

void TestFrmProperty::splitNodeText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("count");
    QTest::newRow("plain") << QStringLiteral("信贷部(12)") << true << QStringLiteral("信贷部") << QStringLiteral("12");
    // Only the last bracket pair is the count, so 甲(乙)(3) gives the name 甲(乙) and the count 3.
    // Cutting at the first bracket would give 甲.
    QTest::newRow("name with brackets") << QStringLiteral("甲(乙)(3)") << true << QStringLiteral("甲(乙)") << QStringLiteral("3");
    QTest::newRow("brackets inside") << QStringLiteral("信贷(一)部(0)") << true << QStringLiteral("信贷(一)部") << QStringLiteral("0");
    QTest::newRow("empty name") << QStringLiteral("(5)") << true << QString() << QStringLiteral("5");
    QTest::newRow("no count") << QStringLiteral("信贷部") << false << QString() << QString();
    // A count needs at least one character, so () is no match, and name and count then stay empty
    // instead of holding the whole text.
    QTest::newRow("empty brackets") << QStringLiteral("信贷部()") << false << QString() << QString();
    QTest::newRow("not at the end") << QStringLiteral("甲(3)乙") << false << QString() << QString();
    QTest::newRow("empty") << QString() << false << QString() << QString();
    QTest::newRow("emoji name") << QStringLiteral("农户😀(2)") << true << QStringLiteral("农户😀") << QStringLiteral("2");
}

void TestFrmProperty::splitNodeText() {
    QFETCH(QString, text);
    QFETCH(bool, matched);
    QFETCH(QString, name);
    QFETCH(QString, count);
    const org::NodeText t = org::splitNodeText(text);
    QCOMPARE(t.matched, matched);
    QCOMPARE(t.name, name);
    QCOMPARE(t.count, count);
}

void TestFrmProperty::splitNodeTextRebuildsAnyText() {
    // Whatever the text, a match puts it back together, takes the shortest
    // tail and leaves at least one character inside it.
    QRandomGenerator rng(20240501);
    const QString alphabet = QStringLiteral("()甲a1 😀");
    for (int n = 0; n < 20000; ++n) {
        QString text;
        const int length = int(rng.bounded(9));
        // Picks single UTF-16 units. The emoji takes up two of the eight, so texts can also
        // contain half of a surrogate pair, which the split must hand back unchanged. Lengths run
        // from 0 to 8, so the empty text occurs too.
        for (int i = 0; i < length; ++i) text += alphabet.mid(int(rng.bounded(alphabet.size())), 1);
        const org::NodeText t = org::splitNodeText(text);
        if (!t.matched) {
            QVERIFY(t.name.isEmpty() && t.count.isEmpty());
            continue;
        }
        QCOMPARE(t.name + QLatin1Char('(') + t.count + QLatin1Char(')'), text);
        QVERIFY(!t.count.isEmpty());
        // Shortest: no earlier "(" would have left a character inside.
        QVERIFY(!t.count.chopped(1).contains(QLatin1Char('(')));
    }
}

void TestFrmProperty::departmentWithFarmersAndDuties() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("总部"));
    // Level 2 comes back below as picture 3, and level 1 gives picture 2 in the next test. The
    // leading blanks of the duties must survive into the label.
    const qint64 id = db.addDepartment(QStringLiteral("信贷部"), QStringLiteral("总部"), 2, {}, QStringLiteral("  负责贷款"));
    // The blank before F001 must be gone in the list, where the row is expected as F001|张三|.
    // Nothing follows the last bar because no duty is given here.
    db.addFarmer(QStringLiteral(" F001"), id, QStringLiteral("张三"));
    db.addFarmer(QStringLiteral("F002"), id, QStringLiteral("李四"));
    // A second department with its own farmer shows that the list is filtered: without the filter
    // it would hold three rows instead of two.
    const qint64 other = db.addDepartment(QStringLiteral("储蓄部"));
    db.addFarmer(QStringLiteral("F003"), other, QStringLiteral("王五"));
    auto* w = new frmProperty(QStringLiteral("信贷部(2)"));
    w->show();
    QCOMPARE(w->windowTitle(), QStringLiteral("属性-信贷部"));
    QCOMPARE(w->lblProperty[0]->text(), QStringLiteral("信贷部"));
    QCOMPARE(w->lblProperty[1]->text(), QStringLiteral("  负责贷款"));
    QCOMPARE(w->lblProperty[2]->text(), QStringLiteral("总部"));
    QCOMPARE(w->lblProperty[3]->text(), QStringLiteral("2"));
    QCOMPARE(w->levelPicture(), 3);
    QVERIFY(!w->imgPic->pixmap().isNull());
    QCOMPARE(w->lvwProperty->headerItem()->text(0), QStringLiteral("员工编号"));
    QCOMPARE(w->lvwProperty->headerItem()->text(1), QStringLiteral("姓名"));
    QCOMPARE(w->lvwProperty->headerItem()->text(2), QStringLiteral("职务"));
    QCOMPARE(w->lvwProperty->topLevelItemCount(), 2);
    QStringList rows;
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* item = w->lvwProperty->topLevelItem(i);
        rows << item->text(0) + QLatin1Char('|') + item->text(1) + QLatin1Char('|') + item->text(2);
        QVERIFY(!item->icon(0).isNull());
    }
    // Sorting first keeps the comparison independent of the order in which the window lists its
    // rows.
    rows.sort();
    QCOMPARE(rows, (QStringList{QStringLiteral("F001|张三|"), QStringLiteral("F002|李四|")}));
    // The third column is the wide one.
    test::settle(20);
    QVERIFY(w->lvwProperty->columnWidth(2) > w->lvwProperty->columnWidth(0));
    // 编辑... without a main window does nothing and reports nothing.
    w->cmdEdit->click();
    QVERIFY(svc.messages().shown.empty());
    QVERIFY(w->isVisible());
    w->cmdExit->click();
    QVERIFY(!ui::isLoaded(w));
}

void TestFrmProperty::departmentWithoutFarmersOrDuties() {
    test::Services svc;
    test::TempDb db;
    // Superior and duties consist of blanks only, which must count as missing and bring up the 无上层
    // and 无介绍 texts.
    db.addDepartment(QStringLiteral("空部门"), QStringLiteral("   "), 1, {}, QStringLiteral("   "));
    auto* w = new frmProperty(QStringLiteral("空部门(0)"));
    // The window is never shown in this test, so the labels must already be filled when the
    // constructor returns.
    QCOMPARE(w->lblProperty[1]->text(), QStringLiteral("无介绍"));
    QCOMPARE(w->lblProperty[2]->text(), QStringLiteral("无上层"));
    QCOMPARE(w->lblProperty[3]->text(), QStringLiteral("0"));
    QCOMPARE(w->levelPicture(), 2);
    QCOMPARE(w->lvwProperty->topLevelItemCount(), 0);
    w->close();
}

void TestFrmProperty::hostileDepartmentNames_data() {
    QTest::addColumn<QString>("name");
    // Values are cut to at most 16 UTF-16 units, so a longer one is tested by its beginning.
    for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value.left(16);
}

void TestFrmProperty::hostileDepartmentNames() {
    QFETCH(QString, name);
    test::Services svc;
    test::TempDb db;
    // This decoy comes first in the table. A lookup that a hostile name had widened or misled
    // could land on it and show 不应显示 in place of 职责.
    db.addDepartment(QStringLiteral("别的部门"), {}, 1, {}, QStringLiteral("不应显示"));
    const qint64 id = db.addDepartment(name, {}, 1, {}, QStringLiteral("职责"));
    db.addFarmer(QStringLiteral("F1"), id, QStringLiteral("张三"));
    auto* w = new frmProperty(name + QStringLiteral("(1)"));
    QCOMPARE(w->shownDepartmentName(), name);
    QCOMPARE(w->windowTitle(), QStringLiteral("属性-") + name);
    QCOMPARE(w->lblProperty[1]->text(), QStringLiteral("职责"));
    QCOMPARE(w->lvwProperty->topLevelItemCount(), 1);
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

void TestFrmProperty::textWithoutCountLeavesLabelsEmpty() {
    test::Services svc;
    test::TempDb db;
    // The department does exist, so the empty labels below come from the failed split alone: a
    // text without a count is not used as a name for the lookup.
    db.addDepartment(QStringLiteral("信贷部"), {}, 1, {}, QStringLiteral("职责"));
    auto* w = new frmProperty(QStringLiteral("信贷部"));
    QCOMPARE(w->lblProperty[0]->text(), QString());
    QCOMPARE(w->lblProperty[1]->text(), QString());
    QCOMPARE(w->lvwProperty->topLevelItemCount(), 0);
    w->close();
    // Opened the usual way without a main window: nothing to show, no error.
    auto* plain = new frmProperty;
    QCOMPARE(plain->lblProperty[0]->text(), QString());
    QVERIFY(svc.messages().shown.empty());
    plain->close();
}

void TestFrmProperty::unreadableTablesLeaveLabelsEmpty() {
    test::Services svc;
    test::TempDb db;
    // With view and table gone, name, title and count can come only from the node text. The 4 is
    // thus taken from the brackets and not counted from rows, while the fields that need the
    // database stay empty and the picture stays 0.
    db.exec(QStringLiteral("drop view v农户详细资料"));
    db.exec(QStringLiteral("drop table 隶属部门"));
    auto* w = new frmProperty(QStringLiteral("信贷部(4)"));
    w->show();
    QVERIFY(svc.messages().shown.empty());
    QCOMPARE(w->windowTitle(), QStringLiteral("属性-信贷部"));
    QCOMPARE(w->lblProperty[0]->text(), QStringLiteral("信贷部"));
    QCOMPARE(w->lblProperty[3]->text(), QStringLiteral("4"));
    QCOMPARE(w->lblProperty[1]->text(), QString());
    QCOMPARE(w->lblProperty[2]->text(), QString());
    QCOMPARE(w->levelPicture(), 0);
    QCOMPARE(w->lvwProperty->topLevelItemCount(), 0);
    w->close();
}

void TestFrmProperty::openedFromTreeAndEditLeadsToSameDepartment() {
    test::Services svc;
    test::TempDb db;
    // Declared last and so destroyed first, while the database and the services still exist.
    orgtest::Unload unload;
    db.setCompany(QStringLiteral("信用社"));
    db.addDepartment(QStringLiteral("乙部"), {}, 1, QStringLiteral("02"));
    // The brackets in the name make the whole path depend on the right split, from the tree
    // through the properties to the department window. It is neither the first nor the last
    // department added, so opening at either end of that order would be noticed.
    const qint64 a = db.addDepartment(QStringLiteral("甲(乙)"), {}, 1, QStringLiteral("01"), QStringLiteral("职责甲"));
    db.addDepartment(QStringLiteral("丙部"), {}, 1, QStringLiteral("03"));
    db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("张三"));
    frmInfo* main = orgtest::openMain();
    QTreeWidgetItem* node = orgtest::departmentNode(main, QStringLiteral("甲(乙)"));
    QVERIFY(node);
    QCOMPARE(node->text(0), QStringLiteral("甲(乙)(1)"));
    // The right click has to come before the menu entry is triggered, so that the entry acts on
    // this node and not on another department.
    orgtest::rightClick(main, node);
    QCOMPARE(main->mnuPopMenuA[1]->text(), QStringLiteral("部门属性(&P)..."));
    main->mnuPopMenuA[1]->trigger();
    frmProperty* w = orgtest::loaded<frmProperty>();
    QVERIFY(w);
    QVERIFY(!main->isEnabled());
    QCOMPARE(w->windowTitle(), QStringLiteral("属性-甲(乙)"));
    QCOMPARE(w->lblProperty[1]->text(), QStringLiteral("职责甲"));
    QCOMPARE(w->lblProperty[3]->text(), QStringLiteral("1"));
    QCOMPARE(w->lvwProperty->topLevelItemCount(), 1);

    // 编辑... opens the department window at the same department; the
    // properties window stays open, and a second click opens no second one.
    w->cmdEdit->click();
    int open = 0;
    // The call also writes the number of loaded windows of this type to open, which is how a
    // second copy would show up.
    frmManage* manage = orgtest::loaded<frmManage>(&open);
    QCOMPARE(open, 1);
    QCOMPARE(manage->txtName->text(), QStringLiteral("甲(乙)"));
    QCOMPARE(manage->txtCode->toPlainText(), QStringLiteral("01"));
    QCOMPARE(manage->departments().value(QStringLiteral("id")).toLongLong(), a);
    QVERIFY(ui::isLoaded(w));
    w->cmdEdit->click();
    orgtest::loaded<frmManage>(&open);
    QCOMPARE(open, 1);
    // The main window stays disabled until the last of the two closes.
    manage->close();
    QVERIFY(!main->isEnabled());
    // Opened again so that both closing orders are covered: first the department window went while
    // the properties stayed, now the properties go first. The pointer is fetched anew because the
    // old one belongs to the window already closed.
    w->cmdEdit->click();
    manage = orgtest::loaded<frmManage>(&open);
    QCOMPARE(open, 1);
    w->close();
    QVERIFY(!main->isEnabled());
    manage->close();
    QVERIFY(main->isEnabled());
    QVERIFY(svc.messages().shown.empty());
}

void TestFrmProperty::screenshots() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("总部"));
    const qint64 id = db.addDepartment(QStringLiteral("信贷(一)部"), QStringLiteral("总部"), 2, {},
                                       QStringLiteral("负责辖区内农户小额信用贷款的调查、发放、回收和农户档案的日常维护工作"));
    // The number is padded to four digits, giving F0001 to F0030, and the 30 farmers agree with
    // the count in the node text below.
    for (int i = 1; i <= 30; ++i) db.addFarmer(QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), id, QStringLiteral("农户%1").arg(i));
    auto* w = new frmProperty(QStringLiteral("信贷(一)部(30)"));
    w->show();
    test::settle(50);
    // Checks only that a picture was produced; how it looks is not compared with anything.
    QVERIFY(!test::screenshot(w, QStringLiteral("frmProperty")).isEmpty());
    w->close();
}

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included here for
// the test to link.
QUELLMARK_TEST_MAIN(TestFrmProperty)
#include "test_frmProperty.moc"
