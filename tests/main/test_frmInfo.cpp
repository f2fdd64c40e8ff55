// The main window through its real widgets, offscreen, on small databases.
#include <QApplication>
#include <QHeaderView>
#include <QTreeWidgetItemIterator>
#include <QMenu>
#include <QMenuBar>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTest>
#include <memory>

#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "core/settings.h"
#include "forms/admin/PrintList.h"
#include "forms/admin/frmHistory.h"
#include "forms/admin/frmOutput.h"
#include "forms/admin/frmNote.h"
#include "forms/admin/frmView.h"
#include "forms/common/Form.h"
#include "forms/common/Icons.h"
#include "forms/common/Twips.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "forms/organisation/frmManage.h"
#include "forms/records/frmEdit.h"
#include "core/textrules.h"
#include "forms/organisation/frmProperty.h"
#include <QGuiApplication>
#include <QScreen>

#include "tests/common/Engines.h"
#include "tests/common/HostileValues.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

// Closes every window before the database goes away.
struct Unload {
    // QtTest checks leave a test with a plain return, so cleanup has to sit in a destructor. Tests
    // declare this object after the Services and TempDb objects; C++ destroys locals in reverse
    // order, so the windows close while the database and the scripted message service still exist.
    // Declared earlier, it would run after them.
    ~Unload() { test::unloadEverything(); }
};

// Overwrites the four stored placement values with empty text, which makes the next main window
// choose its default size and place. It runs from init, because a window stores its placement when
// it closes and would otherwise hand it to the next test.
void clearPlacement() {
    for (const char* k : {"MainLeft", "MainTop", "MainWidth", "MainHeight"}) settings::save(QString::fromLatin1(k), QString());
}

// The session user is set before the window is built, and data a test wants in the first list has
// to be in the database before this call. The tree is expanded because clickNode needs a visible
// rectangle for child departments. The returned pointer goes stale once the window is unloaded, so
// a test that exits or logs out must fetch a new one.
frmInfo* openMain(bool super = false) {
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = super;
    auto* w = new frmInfo();
    w->show();
    w->tvwManage->expandAll();
    test::settle();
    return w;
}

// Company 信用社, departments 一部 (3 farmers), 二部 (1), 二部's child 分部 (1).
struct SmallData {
    // Ids of the three departments, kept for tests that later add farmers to one of them or pass
    // the id to a query.
    qint64 d1, d2, d3;
    // Fills the database before the window opens. The farmers go in as 003, 001, 002, 010, 005, so
    // a list reading 001, 002, 003, 005, 010 has been ordered by number and not by insertion. Many
    // expected values in this class are counts of these five, so adding a farmer here changes
    // panel texts, node texts and search results throughout.
    explicit SmallData(test::TempDb& db) {
        db.setCompany(QStringLiteral("信用社"));
        d1 = db.addDepartment(QStringLiteral("一部"));
        d2 = db.addDepartment(QStringLiteral("二部"));
        // A department names its parent by text, here 二部, and carries its level, 2, as the last
        // argument. The tree tests rely on this child for a second-level node, CC1.
        d3 = db.addDepartment(QStringLiteral("分部"), QStringLiteral("二部"), 2);
        db.addFarmer(QStringLiteral("003"), d1, QStringLiteral("张三"),
                     {{QStringLiteral("年龄"), 30}, {QStringLiteral("登记日期"), QStringLiteral("2008-03-07")}});
        db.addFarmer(QStringLiteral("001"), d1, QStringLiteral("李四"),
                     {{QStringLiteral("年龄"), 45}, {QStringLiteral("登记日期"), QStringLiteral("2010-11-20")}});
        // The age 5 separates numeric from text comparison: as text "5" sorts after "10", "30" and
        // "45", as a number before them. The date in December does the same for dates, since
        // "2008-12" sorts before "2008-3" as text.
        db.addFarmer(QStringLiteral("002"), d1, QStringLiteral("王五"),
                     {{QStringLiteral("年龄"), 5}, {QStringLiteral("登记日期"), QStringLiteral("2008-12-01")}});
        // The village text holds a quote, a bracket, a percent sign and an underscore, the
        // characters that matter in an SQL literal, a bracketed name or a LIKE pattern. This
        // farmer has no age and no date.
        db.addFarmer(QStringLiteral("010"), d2, QStringLiteral("阿明"), {{QStringLiteral("村"), QStringLiteral("O'Neil [100%_off]")}});
        // A Latin name lets the tests check searches that ignore case. With neither age nor date,
        // this farmer also shows how empty cells behave in comparisons and in the grid.
        db.addFarmer(QStringLiteral("005"), d3, QStringLiteral("Zoe"), {{QStringLiteral("村"), QStringLiteral("abc")}});
    }
};

// Reads the window's recordset and not the grid, in row order. A closed recordset gives an empty
// list, the same result as an open one without rows, so a test that must tell the two apart checks
// isOpen itself. A null cell comes out as empty text.
QStringList listColumn(frmInfo* w, const QString& name) {
    QStringList out;
    db::Recordset& rs = w->ListRecordset;
    if (!rs.isOpen()) return out;
    const int c = rs.indexOf(name);
    for (int r = 0; r < rs.RecordCount(); ++r) out << rs.valueAt(r, c).toString();
    return out;
}

// Takes the headings from the grid's model, so it sees the columns in model order, whatever their
// width or scroll position.
QStringList gridHeadings(frmInfo* w) {
    QStringList out;
    auto* m = w->dgdmain->model();
    for (int c = 0; c < m->columnCount(); ++c) out << m->headerData(c, Qt::Horizontal).toString();
    return out;
}

// Mouse events of an item view go to its viewport, and visualItemRect answers in viewport
// coordinates, so both belong together here. The node must lie under expanded parents, otherwise
// its rectangle is empty and the click lands elsewhere. Settling afterwards lets the list load
// before the caller reads it.
void clickNode(frmInfo* w, QTreeWidgetItem* node, Qt::MouseButton button) {
    QWidget* vp = w->tvwManage->viewport();
    const QPoint p = w->tvwManage->visualItemRect(node).center();
    QTest::mousePress(vp, button, {}, p);
    QTest::mouseRelease(vp, button, {}, p);
    test::settle();
}

// Runs the search through the button's handler, so callers read the result straight after the call
// without waiting. The comparison must match the entry in the box to the letter, spaces included,
// such as "Like ", "= " or " < "; findText gives -1 for an unknown entry and would leave the box
// without a choice.
void search(frmInfo* w, const QString& column, const QString& comparison, const QString& value) {
    w->cboFind[1]->setCurrentText(column);
    w->cboFind[2]->setCurrentIndex(w->cboFind[2]->findText(comparison));
    w->txtFind->setText(value);
    w->cmdFind_Click();
}

// Characters typed one by one on the widget that has the focus (Chinese
// ones as an input method hands them over: a key event with the text).
void typeOnFocus(const QString& text) {
    // The focused widget is looked up again for each character, so the caller puts the focus in
    // place first. One QChar is sent at a time, which suits the Chinese names and the ë used here;
    // a character outside the basic plane would arrive as two halves.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Keeps the order in which loadedForms lists the windows. Tests compare the whole list, with
// frmInfo first and the opened window after it, so an extra window fails them as surely as a
// missing one.
QStringList loadedClasses() {
    QStringList out;
    for (QWidget* f : ui::loadedForms()) out << QString::fromLatin1(f->metaObject()->className());
    return out;
}

// Gives the first loaded window of the type, or null when there is none. A null result is used as
// proof that a window has closed; a second window of the same type would go unnoticed, which is
// what loadedCount is for.
template <class T>
T* loadedForm() {
    for (QWidget* f : ui::loadedForms())
        if (auto* t = qobject_cast<T*>(f)) return t;
    return nullptr;
}

// Counts the loaded windows of one type, so that a test can prove a window is gone or was not
// opened twice.
template <class T>
int loadedCount() {
    int n = 0;
    for (QWidget* f : ui::loadedForms())
        if (qobject_cast<T*>(f)) ++n;
    return n;
}

}  // namespace

// QtTest runs the private slots as separate tests, calling init before each and once per row where
// a slot with the suffix _data supplies rows. A test sets up its own message recorder, database
// and cleanup object, then usually the sample data, and opens the window last. Questions are
// answered from svc.messages().answers, and what was shown is read back from the same object.
class TestFrmInfo : public QObject {
    Q_OBJECT
private slots:
    // The editor announces its save; the list hears it and keeps its keys
    // when the saved row keeps its place, and reads them again otherwise.
    void listAfterTheEditorsSave_data() {
        // The column kept says whether the count of key reads must stay the same across the save,
        // and numbers is the order of the list afterwards.
        QTest::addColumn<QString>("box");  // the caption of the box changed
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QStringList>("numbers");
        // The list is ordered by 农户编号, so a new name leaves farmer 001 in the first row and the
        // keys already read still hold.
        QTest::newRow("name: same place") << QStringLiteral("姓名") << QStringLiteral("Li Si") << true
                                          << QStringList{"001", "002", "003", "005", "010"};
        // Renumbering 001 to 009 moves the row from the first place to the one between 005 and
        // 010, so the order of the keys has to be read again.
        QTest::newRow("number: new place") << QStringLiteral("农户编号") << QStringLiteral("009") << false
                                           << QStringList{"002", "003", "005", "009", "010"};
    }
    // Edits one box of the first farmer and looks at the list while the editor is still open,
    // which shows that the save itself brings the change over and not the closing of the editor.
    void listAfterTheEditorsSave() {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        QFETCH(QStringList, numbers);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")).first(), QStringLiteral("001"));
        w->activateWindow();
        w->dgdmain->setFocus();
        QTest::keyClick(w->dgdmain, Qt::Key_Return);  // the editor on 001 李四
        auto* e = loadedForm<frmEdit>();
        QVERIFY(e);
        test::settle();
        // The boxes have no names to search by, so the label with the wanted caption gives the
        // index, and the text box at the same index belongs to it. Some label slots are null and
        // are skipped; -1 remains if no caption fits.
        int at = -1;
        for (int i = 0; i < int(e->lblTxtPersonal.size()); ++i)
            if (e->lblTxtPersonal[size_t(i)] && e->lblTxtPersonal[size_t(i)]->text() == box) at = i;
        QVERIFY(at >= 0);
        auto* edit = qobject_cast<QLineEdit*>(e->TxtPersonal[size_t(at)]);
        QVERIFY(edit);
        // Taken after the window and the editor have opened, so that the reads made by opening do
        // not count towards the save.
        const quint64 reads = w->listKeyReads();
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);  // 保存
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), numbers);
        QVERIFY(listColumn(w, box).contains(typed));
        // Compares two truth values: the counter stayed the same, and the row expected it to. The
        // row for a new place therefore demands that the counter did move.
        QCOMPARE(w->listKeyReads() == reads, kept);
    }

    // The editor's save reloads the list the user looks at (what the tree
    // highlights) and leaves the current row on the farmer saved, or on the
    // nearest row when he left the list; 删除 then names the farmer it
    // deletes and deletes that one.
    void saveKeepsTheListAndItsRow_data() {
        // The node keys are clicked in turn before a farmer is opened. An empty list stands for
        // the company list the window shows at its start.
        QTest::addColumn<QStringList>("clicks");  // node keys clicked first
        QTest::addColumn<QString>("open");        // 农户编号 of the row opened
        QTest::addColumn<QString>("box");         // caption of the box changed
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("current");  // 农户编号 of the current row after the save
        QTest::addColumn<QString>("name");     // its 姓名
        // The department is clicked first and the company after it. A reload that remembered the
        // department instead of the highlighted node would show three farmers here, not five.
        QTest::newRow("company after a department") << QStringList{"C1", "A"} << "005"
                                                    << "姓名"
                                                    << "Zoë"
                                                    << "[公司:信用社]共有5个人"
                                                    << "005"
                                                    << "Zoë";
        QTest::newRow("right after login") << QStringList{} << "002"
                                           << "身体状况"
                                           << "良好"
                                           << "[公司:信用社]共有5个人"
                                           << "002"
                                           << "王五";
        // The current row has to follow the farmer to his new number. Staying at the first row
        // would make 002 current, and the delete that follows would then ask about the wrong
        // farmer.
        QTest::newRow("renumbered to a later place") << QStringList{} << "001"
                                                     << "农户编号"
                                                     << "009"
                                                     << "[公司:信用社]共有5个人"
                                                     << "009"
                                                     << "李四";
        QTest::newRow("department") << QStringList{"C1"} << "002"
                                    << "姓名"
                                    << "王六"
                                    << "[部门:一部]共有3个人"
                                    << "002"
                                    << "王六";
        // With 002 moved to 二部, the list of 一部 shrinks from 001, 002, 003 to 001, 003. The current
        // row was the second, so the second row of the new list, 003, becomes current.
        QTest::newRow("left the department") << QStringList{"C1"} << "002"
                                             << "隶属部门"
                                             << "二部"
                                             << "[部门:一部]共有2个人"
                                             << "003"
                                             << "张三";
    }
    // Goes through a whole user action: choose a list, open a farmer, change one value, save,
    // close, then delete. The delete at the end proves that the current row in the recordset, the
    // highlighted row in the grid and the farmer named in the question are one and the same.
    void saveKeepsTheListAndItsRow() {
        QFETCH(QStringList, clicks);
        QFETCH(QString, open);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, panel);
        QFETCH(QString, current);
        QFETCH(QString, name);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        for (const QString& key : clicks) clickNode(w, w->nodeByKey(key), Qt::LeftButton);
        // The row is looked up by number in the list as it stands after the clicks, since the same
        // farmer has different rows in the company and the department list.
        const int row = int(listColumn(w, QStringLiteral("农户编号")).indexOf(open));
        QVERIFY(row >= 0);
        QWidget* vp = w->dgdmain->viewport();
        QTest::mouseClick(vp, Qt::LeftButton, {}, w->dgdmain->visualRect(w->dgdmain->model()->index(row, 1)).center());
        QVERIFY(test::focusOn(w->dgdmain));
        test::press(QStringLiteral("Return"));
        auto* e = loadedForm<frmEdit>();
        QVERIFY(e);
        QCOMPARE(e->farmerNumber(), open);
        QVERIFY(test::activate(e));
        // The department is chosen in a combo box, while the other fields are text boxes found by
        // caption, so the two need different ways of entering the value.
        if (box == QStringLiteral("隶属部门")) {
            QVERIFY(test::focusOn(e->cboManage));
            e->cboManage->setCurrentIndex(e->cboManage->findText(typed));  // as picked from its list
        } else {
            QWidget* edit = nullptr;
            for (size_t i = 0; i < e->lblTxtPersonal.size(); ++i)
                if (e->lblTxtPersonal[i] && e->lblTxtPersonal[i]->text() == box) edit = e->TxtPersonal[i];
            QVERIFY(edit);
            QVERIFY(test::focusOn(edit));
            // Selecting the old text first makes the typed characters replace it instead of being
            // added to it.
            test::press(QStringLiteral("Ctrl+A"));
            typeOnFocus(typed);
        }
        QTest::mouseClick(e->cmdEdit[frmEdit::Save], Qt::LeftButton);
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
        QTest::mouseClick(e->cmdEdit[frmEdit::Close], Qt::LeftButton);
        test::settle();
        QVERIFY(!loadedForm<frmEdit>());
        QCOMPARE(w->panelText(1), panel);
        QVERIFY(w->ListRecordset.currentIndex() >= 0);
        // Checks the farmer in the recordset; the next check ties the grid to the same row. A
        // difference between them would let the user see one farmer highlighted while a command
        // acts on another.
        QCOMPARE(textrules::textOf(w->ListRecordset.value(QStringLiteral("农户编号"))), current);
        QCOMPARE(w->dgdmain->currentIndex().row(), w->ListRecordset.currentIndex());

        // 删除 asks about that farmer, by number and name, and deletes him.
        svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
        QVERIFY(test::focusOn(w->dgdmain));
        test::press(QStringLiteral("Alt+D"));
        // Entry 0 is the message about the save, so the question is entry 1. Using value instead
        // of an index gives empty text when the question did not come, which fails the comparison
        // without reading past the end.
        QCOMPARE(svc.messages().texts().value(1), QStringLiteral("确认要删除吗?\n农户编号:") + current + QStringLiteral(" 姓名:") + name);
        // Both counts are needed: none left with the current number shows that the right farmer
        // went, and four left of five shows that nobody else did.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = ?"), {current}).toInt(), 0);
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 4);
    }

    // Runs before each test and each data row, so no row sees the placement another one stored.
    void init() { clearPlacement(); }

    // ---------------------------------------------------------------- shell

    void placementDefaultsAndRoundTrip() {
        // Follows the placement through three windows' worth of state: the default without stored
        // values, a normal close that stores it, and a close while minimised that must leave the
        // stored values alone.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        // First run: two thirds of the screen's free area (never below the
        // window's minimum), centred on it.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The fraction is taken with integer division, as in an area of 1200 by 900 giving 800 by
        // 600, and each side is raised to the window's minimum if it falls below.
        const QSize first(std::max(area.width() * 2 / 3, w->minimumWidth()), std::max(area.height() * 2 / 3, w->minimumHeight()));
        QCOMPARE(w->size(), first);
        // Compares the centre of the whole frame, not of the client area. Halving odd sizes
        // rounds, so a few pixels of difference are allowed in both directions.
        const QPoint off = w->frameGeometry().center() - area.center();
        QVERIFY2(std::abs(off.x()) <= 4 && std::abs(off.y()) <= 4, qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
        w->move(40, 50);
        w->resize(900, 640);
        test::settle();
        svc.messages().answers = {ui::Answer::Yes};
        QVERIFY(ui::unloadForm(w));
        // The settings hold text in twips, not pixels, so the expected values go through the same
        // conversion and are compared as strings.
        QCOMPARE(settings::get(QStringLiteral("MainLeft")), QString::number(twips::fromPx(40)));
        QCOMPARE(settings::get(QStringLiteral("MainWidth")), QString::number(twips::fromPx(900)));
        QCOMPARE(settings::get(QStringLiteral("MainHeight")), QString::number(twips::fromPx(640)));

        db.addUser(QStringLiteral("admin"), QStringLiteral("x"), true);
        // The session's connection is opened again before the second window is built, as the other
        // tests do after a main window has been closed.
        session().mainConnection().Open(db.connectionString());
        frmInfo* again = openMain();
        QCOMPARE(again->pos(), QPoint(40, 50));
        QCOMPARE(again->size(), QSize(900, 640));
        // Minimised at exit: the placement saved before stays.
        again->move(300, 300);
        // The window was moved to 300, 300 just before. If a minimised window stored its position,
        // the check below would find something other than the value for 40.
        again->showMinimized();
        test::settle();
        QVERIFY(again->isMinimized());
        svc.messages().answers = {ui::Answer::Yes};
        QVERIFY(ui::unloadForm(again));
        QCOMPARE(settings::get(QStringLiteral("MainLeft")), QString::number(twips::fromPx(40)));
        QCOMPARE(settings::get(QStringLiteral("MainWidth")), QString::number(twips::fromPx(900)));
    }

    void minimumSize() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        frmInfo* w = openMain();
        w->resize(100, 100);
        test::settle();
        // The request for 100 by 100 is raised to the minimum, which is defined as 8400 by 6400
        // twips and converted to whole pixels. The database holds no departments or farmers here,
        // so the picture shows the empty window.
        QCOMPARE(w->size(), QSize(twips::toPx(8400), twips::toPx(6400)));
        test::screenshot(w, QStringLiteral("frmInfo_empty_min"));
    }

    void splitterLimits_data() {
        // The distances of the first two rows reach beyond the window on purpose, to run into the
        // limits. The third is small enough to stay between them, so the bar must follow it to the
        // pixel.
        QTest::addColumn<int>("dragByPx");
        QTest::addColumn<QString>("expect");  // "min", "max" or "moved"
        QTest::newRow("far left") << -500 << "min";
        QTest::newRow("far right") << 2000 << "max";
        QTest::newRow("a little right") << 30 << "moved";
    }
    // Drags the bar with a press, one move and a release, and then checks that the tree, the grid
    // and the buttons have been laid out from its new position.
    void splitterLimits() {
        QFETCH(int, dragByPx);
        QFETCH(QString, expect);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        w->resize(1000, 700);
        test::settle();
        // The start is measured after the resize has settled, because the bar's place may depend
        // on the window's width.
        const int start = w->picMove->x();
        QTest::mousePress(w->picMove, Qt::LeftButton, {}, QPoint(2, 10));
        QVERIFY(w->picMove->dragging());
        // The move event is built by hand so that it reports the left button as held down. Its
        // position is relative to the bar: the press was at 2, so a drag of 30 goes to 32, and one
        // of -500 goes to -498.
        QMouseEvent move(QEvent::MouseMove, QPointF(2 + dragByPx, 10), w->picMove->mapToGlobal(QPointF(2 + dragByPx, 10)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(w->picMove, &move);
        QTest::mouseRelease(w->picMove, Qt::LeftButton, {}, QPoint(2, 10));
        test::settle();
        QVERIFY(!w->picMove->dragging());
        // The right limit depends on the width of the central area, so it is taken from the window
        // as it is now. The bar must leave 6400 twips to its right.
        const int scaleWidth = twips::fromPx(w->centralWidget()->width());
        const int left = w->splitterLeftTwips();
        // The bar stands on whole pixels, so the limit is turned into pixels and back before
        // comparing. The raw 2000 could differ from the bar's position by the rounding.
        if (expect == QLatin1String("min")) QCOMPARE(left, twips::fromPx(twips::toPx(2000)));
        else if (expect == QLatin1String("max")) QCOMPARE(left, twips::fromPx(twips::toPx(scaleWidth - 6400)));
        else QCOMPARE(w->picMove->x(), start + dragByPx);
        // Tree, grid and buttons follow the bar.
        QCOMPARE(w->tvwManage->width(), w->picMove->x());
        // The grid begins exactly where the bar ends; a gap or an overlap of one pixel fails here.
        QCOMPARE(w->dgdmain->x(), w->picMove->x() + w->picMove->width());
        QVERIFY(w->cmdButton[3]->geometry().right() <= w->fraEdit->width());
        QVERIFY(w->cmdButton[0]->x() >= 0);
    }

    // Tells two things apart: the splitter position the user chose and the one the present width
    // allows. Narrowing the window reduces the second and leaves the first in memory.
    void narrowingKeepsTheListInView() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        frmInfo* w = openMain();
        w->resize(1600, 900);
        test::settle();
        // The value lies beyond the limit and is cut to it, so what is remembered as wide is the
        // position read back, not 100000.
        w->setSplitterLeft(100000);  // as far right as it goes
        const int wide = w->splitterLeftTwips();
        QVERIFY(wide > 10000);
        w->resize(w->minimumSize());
        test::settle();
        // At the minimum width the list must keep 5200 twips; 30 twips are given for rounding to
        // pixels.
        QVERIFY(twips::fromPx(w->dgdmain->width()) >= 5200 - 30);
        QVERIFY(w->cmdButton[0]->x() > w->imgPic[2]->geometry().right());
        QVERIFY(w->tvwManage->width() > 0);
        w->resize(1600, 900);
        test::settle();
        // Back at the old width the bar returns to the old place, which would fail if the
        // narrowing had overwritten the chosen position.
        QCOMPARE(w->splitterLeftTwips(), wide);
    }

    // Closing can be refused. With No, unloadForm returns false and the window stays loaded; with
    // Yes, given through the button 关闭, it goes. Both ways must ask the question, hence two
    // messages at the end.
    void closeQuestion() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        frmInfo* w = openMain();
        svc.messages().answers = {ui::Answer::No};
        QVERIFY(!ui::unloadForm(w));
        QCOMPARE(svc.messages().last(), QStringLiteral("确认要退出吗?(Y/N)"));
        QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Information);
        QCOMPARE(svc.messages().shown.back().title, QStringLiteral("Quellmark"));
        // Compared inside QVERIFY, which needs nothing more than equality.
        QVERIFY(svc.messages().shown.back().buttons == ui::Buttons::YesNo);
        QVERIFY(ui::isLoaded(w));
        svc.messages().answers = {ui::Answer::Yes};
        w->cmdButton_Click(3);  // 关闭
        test::settle();
        QCOMPARE(svc.messages().shown.size(), size_t(2));
        // Settling first matters, as the window is counted after its close has been carried out.
        QCOMPARE(loadedCount<frmInfo>(), 0);
    }

    // Leaving the program has to take the other open windows along. The refusal is tested first,
    // by calling the handler, and must leave both windows; the acceptance goes through the menu
    // action and must leave none.
    void exitClosesEveryWindow() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        frmInfo* w = openMain();
        w->mnuOut[0]->trigger();  // 备份与恢复: the main window stays usable
        test::settle();
        // The backup window is one of those that do not lock the main window, which is why the
        // exit command can be reached while it is open.
        QCOMPARE(loadedClasses(), (QStringList{"frmInfo", "frmBak"}));
        svc.messages().answers = {ui::Answer::No};
        w->mnuExit_Click(1);
        test::settle();
        QCOMPARE(loadedClasses(), (QStringList{"frmInfo", "frmBak"}));
        svc.messages().answers = {ui::Answer::Yes};
        w->mnuExit[1]->trigger();
        test::settle();
        QCOMPARE(svc.messages().texts(), (QStringList{"确认要退出吗?(Y/N)", "确认要退出吗?(Y/N)"}));
        QCOMPARE(ui::loadedFormCount(), 0);
    }

    // Turns menus, toolbar and pop-ups into lines of text and compares whole lists, so a change in
    // order, caption, shortcut or separator shows up in one comparison. A deliberate change to a
    // menu must be repeated in the expected text here.
    void menusAndToolbarAsDesigned() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        frmInfo* w = openMain();
        QCOMPARE(w->windowTitle(), QStringLiteral("Quellmark"));
        // Each top-level entry: its caption, then its items ("-" a separator, "|" before a shortcut).
        QStringList menus;
        for (QAction* top : w->menuBar()->actions()) {
            QString line = top->text();
            if (QMenu* m = top->menu())
                for (QAction* a : m->actions()) {
                    // A separator is written as a dash because its own text would be empty and
                    // hard to see in the result. The shortcut follows after a bar, so 退出 with its
                    // key reads 退出|Ctrl+X.
                    line += QLatin1Char(' ') + (a->isSeparator() ? QStringLiteral("-") : a->text());
                    if (!a->shortcut().isEmpty()) line += QLatin1Char('|') + a->shortcut().toString();
                }
            menus << line;
        }
        // The entry 打印 stands alone because it has no menu below it and acts directly.
        QCOMPARE(menus, (QStringList{"系统(&S) 用户...|Ctrl+U - 注销...|Ctrl+L 退出|Ctrl+X",
                                     "农户信息管理(&F) 企业信息 隶属部门 - 基本数据 - 统计分析...",
                                     "系统数据管理(&M) 系统公告 备份与恢复... 导出资料... 导入农户资料... 修改记录查询...", "打印",
                                     "帮助(&H) 公告信息 关于|Ctrl+A"}));
        QStringList buttons;
        for (QAction* a : w->tbrButtons) {
            if (a->isSeparator()) {
                buttons << QStringLiteral("-");
                continue;
            }
            // An entry without a picture would still pass the text comparison, so the icon is
            // checked separately.
            QVERIFY2(!a->icon().isNull(), qPrintable(a->text()));
            buttons << a->text() + QLatin1Char('/') + a->toolTip();
        }
        QCOMPARE(buttons, (QStringList{"企业/企业信息", "部门/隶属部门信息", "-", "数据/基本数据", "-", "备份/备份数据与恢复数据",
                                       "导出/导出资料"}));
        QStringList popUps;
        // Separators are not marked here: their empty text leaves two spaces in a row, which is
        // the double space before 统计分析 in the expected lines.
        for (QMenu* m : w->mnuPopUp) {
            QString line = m->title();
            for (QAction* a : m->actions()) line += QLatin1Char(' ') + a->text();
            popUps << line;
        }
        QCOMPARE(popUps, (QStringList{"popMenu 部门编辑(&E)... 部门属性(&P)...  统计分析(&S)...",
                                      "popMenu 企业属性(&R)... 部门编辑(&E)...  统计分析(&S)..."}));
        QStringList captions;
        for (QPushButton* b : w->cmdButton) captions << b->text();
        QCOMPARE(captions, (QStringList{"添加(&A)", "修改(&E)", "删除(&D)", "关闭(&C)"}));
        QCOMPARE(w->chkCount->text(), QStringLiteral("显示人数"));
        QVERIFY(w->chkCount->isChecked());

        // The search bar, set up from the view's own columns.
        QStringList items;
        for (int i = 0; i < w->cboFind[0]->count(); ++i) items << w->cboFind[0]->itemText(i);
        QCOMPARE(items, QStringList{"员工详细资料"});
        items.clear();
        for (int i = 0; i < w->cboFind[1]->count(); ++i) items << w->cboFind[1]->itemText(i);
        // The expected names come from the view in the database, in its own column order, so a
        // column added to the view needs no change in this test.
        QCOMPARE(items, db.column(QStringLiteral("select name from pragma_table_info('v农户详细资料') order by cid")));
        QCOMPARE(w->cboFind[1]->currentIndex(), 0);
        items.clear();
        for (int i = 0; i < w->cboFind[2]->count(); ++i) items << w->cboFind[2]->itemText(i);
        // The spaces are part of the entries: "Like " and "= " end with one, " < " and " > " have
        // one on both sides, and the two-character signs have none. The search helper passes these
        // texts as they are.
        QCOMPARE(items, (QStringList{"Like ", "= ", " < ", " > ", "<=", ">=", "<>"}));
        QCOMPARE(w->cboFind[2]->currentIndex(), 0);
        QVERIFY(w->cboFind[2]->isVisible());
        QCOMPARE(w->txtFind->toolTip(), QStringLiteral("请输入查询内容"));
        QCOMPARE(w->cmdFind->text(), QStringLiteral("查询"));
    }

    // Every command opens its window; the secondary windows disable the main
    // window, backup and the bulletin viewer leave it usable.
    void commandsOpenTheirWindows_data() {
        // The command is a short code that the test translates into an action. The last column
        // tells whether the main window still takes input while the other is open.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("window");  // "" for none
        QTest::addColumn<bool>("mainEnabled");
        QTest::newRow("用户...") << "mnuUser"
                                 << "frmUser" << false;
        QTest::newRow("企业信息") << "mnuEdit0"
                                  << "frmCroInfo" << false;
        QTest::newRow("隶属部门") << "mnuEdit1"
                                  << "frmManage" << false;
        QTest::newRow("基本数据") << "mnuBasic"
                                  << "frmBasic" << false;
        QTest::newRow("备份与恢复...") << "mnuOut0"
                                       << "frmBak" << true;
        QTest::newRow("导出资料...") << "mnuOut1"
                                     << "frmOutput" << false;
        QTest::newRow("导入农户资料...") << "mnuImport"
                                         << "frmImport" << false;
        QTest::newRow("公告信息") << "mnuView"
                                  << "frmView" << true;
        // The entry 关于 reuses the login window, so its class is what appears in the list of
        // windows.
        QTest::newRow("关于") << "mnuAbout"
                              << "frmLogin" << false;
        QTest::newRow("toolbar 1") << "tbr1"
                                   << "frmCroInfo" << false;
        QTest::newRow("toolbar 2") << "tbr2"
                                   << "frmManage" << false;
        // Toolbar numbers count from 1 and include the separators. Numbers 3 and 5 are separators,
        // so a click reported for them must open nothing and leave the main window enabled.
        QTest::newRow("toolbar 3") << "tbr3"
                                   << "" << true;
        QTest::newRow("toolbar 4") << "tbr4"
                                   << "frmBasic" << false;
        QTest::newRow("toolbar 5") << "tbr5"
                                   << "" << true;
        QTest::newRow("toolbar 6") << "tbr6"
                                   << "frmBak" << true;
        QTest::newRow("toolbar 7") << "tbr7"
                                   << "frmOutput" << false;
        QTest::newRow("添加") << "add"
                              << "frmEdit" << false;
        QTest::newRow("修改") << "edit"
                              << "frmEdit" << false;
    }
    // The database is filled because the edit command needs a current farmer. The window has just
    // opened, so that farmer is the first of the list, 001.
    void commandsOpenTheirWindows() {
        QFETCH(QString, command);
        QFETCH(QString, window);
        QFETCH(bool, mainEnabled);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        // Kept as a function so that the same command can be given a second time further down. It
        // settles at its end, which lets the new window finish loading before the list of windows
        // is read.
        auto run = [&] {
            // The digits after the three letters are the button number, so tbr6 becomes a click on
            // button 6.
            if (command.startsWith(QLatin1String("tbr"))) w->tbrMenu_ButtonClick(command.mid(3).toInt());
            else if (command == QLatin1String("mnuUser")) w->mnuUser->trigger();
            else if (command == QLatin1String("mnuEdit0")) w->mnuEdit[0]->trigger();
            else if (command == QLatin1String("mnuEdit1")) w->mnuEdit[1]->trigger();
            else if (command == QLatin1String("mnuBasic")) w->mnuBasic->trigger();
            else if (command == QLatin1String("mnuOut0")) w->mnuOut[0]->trigger();
            else if (command == QLatin1String("mnuOut1")) w->mnuOut[1]->trigger();
            else if (command == QLatin1String("mnuImport")) w->mnuImport->trigger();
            else if (command == QLatin1String("mnuView")) w->mnuView->trigger();
            else if (command == QLatin1String("mnuAbout")) w->mnuAbout->trigger();
            else if (command == QLatin1String("add")) w->cmdButton[0]->click();
            else if (command == QLatin1String("edit")) w->cmdButton[1]->click();
            test::settle();
        };
        run();
        const QStringList expected = window.isEmpty() ? QStringList{"frmInfo"} : QStringList{"frmInfo", window};
        QCOMPARE(loadedClasses(), expected);
        QCOMPARE(w->isEnabled(), mainEnabled);
        QCOMPARE(svc.messages().texts(), QStringList());
        // The same window class serves adding and editing; the mode tells them apart. The newest
        // window is last in the list.
        if (command == QLatin1String("add")) QVERIFY(qobject_cast<frmEdit*>(ui::loadedForms().back())->isAdding());
        if (command == QLatin1String("edit")) QCOMPARE(loadedForm<frmEdit>()->farmerNumber(), QStringLiteral("001"));
        // A window that leaves the main window usable is not opened twice.
        if (mainEnabled) {
            // The command can be repeated by a user only where the main window stays enabled. The
            // repeated command must leave the same list of windows as the first.
            run();
            QCOMPARE(loadedClasses(), expected);
        }
    }

    // Printing reads the search result that the window itself is showing, so the test makes sure
    // the reading leaves the list, its count and its panel text untouched.
    void printCopiesTheList() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        // The letter a occurs in the village abc of farmer 005 and in no other village, so one
        // record remains.
        search(w, QStringLiteral("村"), QStringLiteral("Like "), QStringLiteral("a"));
        int previews = 0;
        // The hook receives the finished preview window in place of the usual display. The
        // function then owns it; deleteLater removes it once control is back in the event loop.
        printlist::previewWindowHook() = [&](printlist::PrintPreview* d) {
            ++previews;
            d->deleteLater();
        };
        w->mnuPrint->trigger();
        // The hook is global and holds references to variables of this test, so it must be emptied
        // before the test ends.
        printlist::previewWindowHook() = nullptr;
        QCOMPARE(previews, 1);
        // The list is read as it stands and stays the list.
        QCOMPARE(w->ListRecordset.RecordCount(), 1);
        QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-村] 找到符合条件的记录1条"));
        QCOMPARE(svc.messages().texts(), QStringList());
    }

    // 导出当前列表 after a search typed into the search bar and a click on a
    // heading: the workbook holds the farmers the list showed, in its order,
    // and a spreadsheet sums its quantity columns (read back by openpyxl).
    void exportOfTheSearchedList_data() { test::engineRows(); }
    // Carries a search through to the workbook and reads the file with a separate program, so a
    // mistake shared by the writer and a reader of its own kind would not hide. Numbers and order
    // are compared with the list on the screen.
    void exportOfTheSearchedList() {
        QFETCH(QString, engine);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::Services svc;
        test::TempDb db(engine);
        Unload unload;
        const qint64 one = db.addDepartment(QStringLiteral("一部"));
        const qint64 two = db.addDepartment(QStringLiteral("二部"));
        const qint64 branch = db.addDepartment(QStringLiteral("分部"), QStringLiteral("二部"), 2);
        // The quantities are held as text because the fields accept free text such as 约10亩. A null
        // income stands for a field left empty.
        struct Farmer {
            const char *number, *name, *land, *people, *income;
            qint64 department;
        };
        // With the condition above 5, the lands 12, 6, 15.5 and 100 qualify, 3 does not, and 约10亩
        // is not a number. That leaves 0007, 0012, 0020 and 0100.
        const Farmer farmers[] = {
            {"0007", "张三", "12", "4", "47866", one},       {"0012", "李四", "6", "3", "30000", two},
            {"0003", "王五", "约10亩", "5", "12000.5", one}, {"0020", "赵六", "15.5", "2", nullptr, two},
            {"0001", "钱七", "3", "6", "8000", one},         {"0100", "孙八", "100", "7", "90000", branch},
        };
        for (const Farmer& f : farmers) {
            std::vector<std::pair<QString, QVariant>> more{{QStringLiteral("承包土地(亩)"), QString::fromUtf8(f.land)},
                                                           {QStringLiteral("家庭人口"), QString::fromUtf8(f.people)}};
            // The column is left out of the insert when there is no income, so the cell in the
            // workbook must be empty and not zero.
            if (f.income) more.emplace_back(QStringLiteral("收入(元)1"), QString::fromUtf8(f.income));
            db.addFarmer(QString::fromUtf8(f.number), f.department, QString::fromUtf8(f.name), more);
        }
        frmInfo* w = openMain(true);
        // The column and the comparison chosen with the arrow keys, the value typed, Enter.
        auto choose = [](QComboBox* box, const QString& wanted) {
            // Home goes to the first entry and Down moves on until the wanted text shows. The
            // count of entries bounds the loop, so a missing entry ends in the comparison below
            // and not in an endless loop.
            QVERIFY(test::focusOn(box));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
            for (int i = 0; i < box->count() && box->currentText() != wanted; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(box->currentText(), wanted);
        };
        choose(w->cboFind[1], QStringLiteral("承包土地(亩)"));
        choose(w->cboFind[2], QStringLiteral(" > "));
        QVERIFY(test::focusOn(w->txtFind));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Searching a column like this one can finish after the key press has been handled, so the
        // test waits for the search before it reads the list.
        QVERIFY(test::waitFor([w] { return !w->searchPending(); }, 5000));
        test::settle();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"0007", "0012", "0020", "0100"}));
        // A click on the heading 姓名: the list in pinyin order (li, sun, zhang, zhao).
        QHeaderView* heading = w->dgdmain->horizontalHeader();
        // The position is looked up by caption, because a search changes which columns the grid
        // shows.
        const int nameColumn = gridHeadings(w).indexOf(QStringLiteral("姓名"));
        QVERIFY(nameColumn >= 0);
        // Half a section's width is added to its left edge to hit the middle of the heading, away
        // from the borders where a press would start a resize.
        const int x = heading->sectionViewportPosition(nameColumn) + heading->sectionSize(nameColumn) / 2;
        QTest::mouseClick(heading->viewport(), Qt::LeftButton, {}, QPoint(x, heading->height() / 2));
        test::settle();
        // The list must be sorted within the search result: 李四, 孙八, 张三, 赵六. The export below has
        // to give the same order.
        const QStringList shown{"0012", "0100", "0007", "0020"};
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), shown);

        // 导出 on the toolbar, 导出当前列表 (Alt+L), 全部选中, the file named, 输出.
        auto* exportButton = qobject_cast<QAbstractButton*>(w->tbrMenu->widgetForAction(w->tbrButtons[6]));
        // Index 6 is the seventh toolbar entry, counted with its separators. The text check guards
        // against the index pointing at another button after a change.
        QVERIFY(exportButton);
        QCOMPARE(exportButton->text(), QStringLiteral("导出"));
        QTest::mouseClick(exportButton, Qt::LeftButton);
        test::settle();
        auto* out = loadedForm<frmOutput>();
        QVERIFY(out);
        QVERIFY(test::activate(out));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
        QVERIFY(test::waitFor([out] { return out->optListed->isChecked(); }, 2000));
        QTest::mouseClick(out->cmdselect[0], Qt::LeftButton);
        // Comparing the ticked columns with the number offered proves that the button selected the
        // whole list of them.
        QCOMPARE(out->tickedColumns().size(), out->litName->count());
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("查询结果.xlsx"));
        // The path is queued before the export starts, because the file question is answered from
        // this queue instead of a dialog.
        svc.files().answers.push_back(target);
        QVERIFY(test::focusOn(out->cmdOut));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The export goes on after the key press returns. Both conditions are awaited, since the
        // button has to be ready again as well as the work finished.
        QVERIFY(test::waitFor([out] { return !out->isExporting() && out->cmdOut->isEnabled(); }, 10000));
        QCOMPARE(svc.messages().texts(),
                 QStringList{QStringLiteral("导出完成:共 4 户,已保存到“%1”。").arg(QDir::toNativeSeparators(target))});
        // The list stays what it was.
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), shown);

        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {test::sourcePath(QStringLiteral("xls/read_table.py")), QStringLiteral("openpyxl"), target});
        QVERIFY(reader.waitForFinished(60000));
        // The reader's error output becomes the failure text, so a missing Python module or an
        // unreadable file can be recognised from the test report.
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        const QJsonArray rows = QJsonDocument::fromJson(reader.readAllStandardOutput()).object()[QStringLiteral("rows")].toArray();
        // One heading row and the four farmers found; a larger number would mean the search had
        // been ignored.
        QCOMPARE(rows.size(), 1 + 4);
        QStringList header;
        for (const QJsonValue& c : rows[0].toArray()) header << c.toArray().at(1).toString();
        // The numbers found here index the data rows below. A missing heading gives -1, which the
        // check for positions above zero catches, while 农户编号 must be the first column.
        const int number = int(header.indexOf(QStringLiteral("农户编号"))), land = int(header.indexOf(QStringLiteral("承包土地(亩)"))),
                  people = int(header.indexOf(QStringLiteral("家庭人口"))), income = int(header.indexOf(QStringLiteral("收入(元)1")));
        QVERIFY2(number == 0 && land > 0 && people > 0 && income > 0, qPrintable(header.join(QLatin1Char(','))));
        QStringList numbers;
        double landSum = 0, peopleSum = 0, incomeSum = 0;
        for (int r = 1; r < rows.size(); ++r) {
            const QJsonArray row = rows[r].toArray();
            // The reader gives a cell as a kind and a value. Kind s is text, which keeps the
            // leading zeros of 0007 that a number would lose.
            QCOMPARE(row.at(number).toArray().at(0).toString(), QStringLiteral("s"));  // identifiers stay text
            numbers << row.at(number).toArray().at(1).toString();
            // The three quantity columns share one loop, each paired with the sum it adds to.
            for (auto [column, sum] : {std::pair{land, &landSum}, std::pair{people, &peopleSum}, std::pair{income, &incomeSum}}) {
                const QJsonArray cell = row.at(column).toArray();
                // Farmer 0020 has no income, so his cell is skipped. Other cells must be numbers,
                // or a spreadsheet would leave them out of its sum.
                if (cell.at(0).toString() == QLatin1String("empty")) continue;
                QVERIFY2(cell.at(0).toString() == QLatin1String("n"),
                         qPrintable(header[column] + QLatin1Char(':') + cell.at(1).toVariant().toString()));
                *sum += cell.at(1).toDouble();
            }
        }
        QCOMPARE(numbers, shown);
        // The lands are added in list order, giving 133.5. The people come to 16 and the incomes
        // to 167866 from three farmers.
        QCOMPARE(landSum, 6 + 100 + 12 + 15.5);
        QCOMPARE(peopleSum, 3.0 + 7 + 4 + 2);
        QCOMPARE(incomeSum, 30000.0 + 90000 + 47866);
        ui::unloadForm(out);
    }

    // Back from the print preview or the editor, the list has its current
    // row and the keyboard focus, so that Enter, the arrows and 删除 act on it.
    void backToTheListWithItsRow() {
        // Follows row index 2 through two windows opened on top of the list. Losing the row or the
        // focus on the way back would make the next key act on a different farmer or do nothing.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        QWidget* vp = w->dgdmain->viewport();
        QTest::mouseClick(vp, Qt::LeftButton, {}, w->dgdmain->visualRect(w->dgdmain->model()->index(2, 1)).center());
        QCOMPARE(w->ListRecordset.currentIndex(), 2);  // 003
        QVERIFY(test::focusOn(w->dgdmain));

        // The print preview, closed.
        printlist::PrintPreview* shown = nullptr;
        // This time the preview is shown and kept, so the test can press its own close button.
        printlist::previewWindowHook() = [&](printlist::PrintPreview* d) {
            shown = d;
            d->show();
        };
        w->mnuPrint->trigger();
        printlist::previewWindowHook() = nullptr;
        QVERIFY(shown);
        QVERIFY(test::activate(shown));
        QTest::mouseClick(shown->cmdClose, Qt::LeftButton);
        test::settle();
        // The main window is made active again before the row is checked, as it would be for a
        // user returning to it.
        QVERIFY(test::activate(w));
        QCOMPARE(w->ListRecordset.currentIndex(), 2);
        QCOMPARE(w->dgdmain->currentIndex().row(), 2);

        // The editor, opened with Enter and closed with Alt+C: the arrow and
        // Enter go to the list again.
        QVERIFY(test::focusOn(w->dgdmain));
        // The focus was left on the grid, so Return opens the editor on the row that was current
        // before the preview.
        test::press(QStringLiteral("Return"));
        auto* e = loadedForm<frmEdit>();
        QVERIFY(e);
        QVERIFY(test::activate(e));
        test::press(QStringLiteral("Alt+C"));
        test::settle();
        QVERIFY(!loadedForm<frmEdit>());
        QVERIFY(test::activate(w));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->dgdmain));
        // Down moves from index 2 to index 3, which is farmer 005, the number the editor must then
        // show.
        test::press(QStringLiteral("Down"));
        QCOMPARE(w->ListRecordset.currentIndex(), 3);
        test::press(QStringLiteral("Return"));
        QVERIFY(loadedForm<frmEdit>());
        QCOMPARE(loadedForm<frmEdit>()->farmerNumber(), QStringLiteral("005"));
        QVERIFY(svc.messages().shown.empty());
    }

    // The 显示人数 toggle rebuilds the tree and lists the company, keeping the
    // current farmer current; a click on the company node, already selected,
    // after a search lists the whole company again.
    void toggleAndCompanyClickKeepTheList() {
        // Two reloads of the company list with opposite needs: the toggle has to keep the current
        // farmer, and the click has to drop the search.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        QWidget* vp = w->dgdmain->viewport();
        // Row index 3 is farmer 005. A row other than the first is needed, because a reload that
        // forgot the row would fall back to the first and go unnoticed there.
        QTest::mouseClick(vp, Qt::LeftButton, {}, w->dgdmain->visualRect(w->dgdmain->model()->index(3, 1)).center());
        QCOMPARE(textrules::textOf(w->ListRecordset.value(QStringLiteral("农户编号"))), QStringLiteral("005"));
        QTest::mouseClick(w->chkCount, Qt::LeftButton);
        QVERIFY(!w->ShowCounts);
        QCOMPARE(w->ListCount, 5);
        QCOMPARE(textrules::textOf(w->ListRecordset.value(QStringLiteral("农户编号"))), QStringLiteral("005"));
        QCOMPARE(w->dgdmain->currentIndex().row(), 3);

        clickNode(w, w->nodeByKey(QStringLiteral("A")), Qt::LeftButton);
        QVERIFY(test::focusOn(w->txtFind));
        // The search column is still the first one, 农户编号, and the comparison is the first entry,
        // Like, so the digits find one farmer.
        typeOnFocus(QStringLiteral("003"));
        QVERIFY(test::waitFor([&] { return !w->searchPending(); }));
        QCOMPARE(w->ListCount, 1);
        // The company node is already the current item, so the tree reports no change of item. The
        // click itself has to trigger the load.
        clickNode(w, w->nodeByKey(QStringLiteral("A")), Qt::LeftButton);
        QCOMPARE(w->ListCount, 5);
        // A search shows a reduced set of columns, so the count of five alone would not prove that
        // the full list is back.
        QVERIFY(w->listShowsAllColumns());
        QCOMPARE(w->panelText(1), QStringLiteral("[公司:信用社]共有5个人"));
    }

    // The layout in twips, at the minimum size and at a large one.
    void layoutFollowsTheSize_data() {
        // An invalid size stands for the window's own minimum, which is not known until the window
        // exists.
        QTest::addColumn<QSize>("size");
        QTest::newRow("minimum") << QSize();
        QTest::newRow("1600x1000") << QSize(1600, 1000);
    }
    // Checks positions against distances in twips, so the same numbers hold for both sizes. The
    // parts that stretch are expressed relative to the width of their frame.
    void layoutFollowsTheSize() {
        QFETCH(QSize, size);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        w->resize(size.isValid() ? size : w->minimumSize());
        test::settle();
        using twips::fromPx;
        const int slack = 30;  // one pixel either way, twice
        // Turns the measured pixels into twips and allows 30 in either direction, because both the
        // position and the size have been rounded to pixels.
        auto near = [&](int px, int twipsWanted) { return std::abs(fromPx(px) - twipsWanted) <= slack; };
        const int sw = fromPx(w->centralWidget()->width());
        const QRect grid = w->dgdmain->geometry();
        QVERIFY(near(grid.x() + grid.width(), sw - 20));
        QVERIFY(near(w->fraFind->width(), sw));
        QVERIFY(near(w->txtFind->x(), 5820));
        // The field starts at 5820 and is 6760 narrower than its frame, so it ends 940 before the
        // right edge. The button starts 860 before that edge, which leaves a gap of 80 twips
        // between them.
        QVERIFY(near(w->txtFind->width(), fromPx(w->fraFind->width()) - 6760));
        QVERIFY(near(w->cmdFind->x(), fromPx(w->fraFind->width()) - 860));
        QVERIFY(w->txtFind->geometry().right() < w->cmdFind->x());
        QVERIFY(w->cboFind[2]->geometry().right() < w->txtFind->x());
        QCOMPARE(w->fraTvw->y(), w->tvwManage->geometry().bottom() + 1);
        QCOMPARE(w->fraEdit->y(), w->fraTvw->y());
        QVERIFY(near(w->fraEdit->width(), fromPx(grid.width()) + 20));
        QVERIFY(near(w->cmdButton[3]->x(), fromPx(w->fraEdit->width()) - 1220));
        // The four buttons stand 1180 twips apart, measured from left edge to left edge, and the
        // last one is fixed 1220 from the right end.
        for (int i = 0; i < 3; ++i) QVERIFY(near(w->cmdButton[size_t(i + 1)]->x() - w->cmdButton[size_t(i)]->x(), 1180));
        QVERIFY(w->cmdButton[0]->x() > w->imgPic[2]->geometry().right());
        QVERIFY(w->fraEdit->geometry().bottom() <= w->centralWidget()->height());
        QVERIFY(w->chkCount->geometry().right() < w->fraTvw->width());
    }

    // Logging out ends the main window and brings up the login window within the same program. Two
    // rounds are made, because state left over from the first window would show in the second.
    void logOutAndInTwice() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        // The login below needs a real user with a password in the database; the session values
        // set by openMain are not enough for it.
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        frmInfo* w = openMain(true);
        // Answered No, nothing happens.
        svc.messages().answers = {ui::Answer::No};
        w->mnuExit_Click(0);
        test::settle();
        QCOMPARE(loadedClasses(), QStringList{"frmInfo"});
        for (int round = 0; round < 2; ++round) {
            svc.messages().shown.clear();
            // The position differs between the rounds, 60 and then 80, so the stored value proves
            // that each log-out saves the placement anew.
            w->move(60 + 20 * round, 70);
            test::settle();
            svc.messages().answers = {ui::Answer::Yes};
            w->mnuExit[0]->trigger();
            test::settle();
            QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要注销用户吗?(Y/N)")});
            QCOMPARE(settings::get(QStringLiteral("MainLeft")), QString::number(twips::fromPx(60 + 20 * round)));
            QCOMPARE(svc.messages().shown[0].icon, ui::Icon::None);
            QCOMPARE(loadedCount<frmInfo>(), 0);
            // The recorder counts requests to end the program. Logging out must not make one.
            QCOMPARE(svc.desktop().ended, 0);
            frmLogin* login = nullptr;
            // The login window is usable once its list of names is filled, which happens after it
            // has been opened, so the wait asks for both.
            QVERIFY(test::waitFor([&] {
                for (QWidget* f : ui::loadedForms())
                    if (auto* l = qobject_cast<frmLogin*>(f); l && l->cboName->count() > 0) login = l;
                return login != nullptr;
            }));
            QVERIFY(!login->aboutMode());
            login->txtPassword->setText(QStringLiteral("pw"));
            QTest::mouseClick(login->cmdOK, Qt::LeftButton);
            QVERIFY(test::waitFor([] { return frmInfo::instance() && ui::isLoaded(frmInfo::instance()); }));
            // The earlier pointer refers to a window that has been closed, so it is replaced
            // before the next round uses it.
            w = frmInfo::instance();
            test::settle();
            QCOMPARE(w->tvwManage->topLevelItem(0)->text(0), QStringLiteral("信用社"));
            QCOMPARE(w->ListCount, 5);
        }
    }

    // 系统数据管理 → 修改记录查询, clicked: refused to a normal user, the
    // query window for a super user.
    void historyQueryForSuperUsersOnly() {
        // The command is reached with the mouse through the menu bar, and the same click is
        // repeated after the user's right has changed.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        frmInfo* w = openMain(false);
        auto click = [&] {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w));
            QMenu* m = nullptr;
            // The menu is found by the start of its caption, which leaves out the letter in
            // brackets that marks the access key.
            for (QAction* a : w->menuBar()->actions())
                if (a->text().startsWith(QStringLiteral("系统数据管理"))) m = a->menu();
            QVERIFY(m);
            QTest::mouseClick(w->menuBar(), Qt::LeftButton, {}, w->menuBar()->actionGeometry(m->menuAction()).center());
            // The menu has to be visible before an entry in it can be clicked, since the entry's
            // place is known from the shown menu.
            QTRY_VERIFY(m->isVisible());
            QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(w->mnuHistory).center());
            test::settle();
        };
        click();
        QCOMPARE(svc.messages().last(), QStringLiteral("权限不足"));
        QCOMPARE(loadedCount<frmHistory>(), 0);
        // The right is changed in the session while the window stays open, so the test also shows
        // that it is looked up at the click.
        session().CurrentUserIsSuper = true;
        const size_t before = svc.messages().shown.size();
        click();
        // The number of messages must not grow, which rules out a refusal shown together with the
        // opened window.
        QCOMPARE(svc.messages().shown.size(), before);
        QCOMPARE(loadedCount<frmHistory>(), 1);
        for (QWidget* f : ui::loadedForms())
            if (qobject_cast<frmHistory*>(f)) f->close();
    }

    // The bulletin editor is refused to a normal user with a message and opens for a super user;
    // the window 关于 then has to lock the main window.
    void bulletinRightsAndAbout() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        frmInfo* w = openMain(false);
        w->mnuNote->trigger();
        QCOMPARE(svc.messages().last(), QStringLiteral("权限不足"));
        QCOMPARE(svc.messages().shown.back().title, QStringLiteral("Quellmark"));
        QVERIFY(svc.messages().shown.back().buttons == ui::Buttons::OK);
        QCOMPARE(loadedCount<frmNote>(), 0);
        session().CurrentUserIsSuper = true;
        // The note window is modal and the trigger below does not return while it is open. The
        // timer is therefore started first and closes the window from inside its event loop.
        QTimer::singleShot(200, [] {
            for (QWidget* f : ui::loadedForms())
                if (qobject_cast<frmNote*>(f)) f->close();
        });
        const size_t before = svc.messages().shown.size();
        w->mnuNote->trigger();  // modal: returns once the note window is closed
        QCOMPARE(svc.messages().shown.size(), before);
        QCOMPARE(loadedCount<frmNote>(), 0);

        w->mnuAbout->trigger();
        test::settle();
        frmLogin* about = nullptr;
        for (QWidget* f : ui::loadedForms())
            if (auto* l = qobject_cast<frmLogin*>(f)) about = l;
        QVERIFY(about);
        QVERIFY(about->aboutMode());
        // The main window stays disabled while the information window is open, and the cleanup at
        // the end closes both.
        QVERIFY(!w->isEnabled());
    }

    // 公告信息 chosen again while open shows the notes as they are now: a note
    // added meanwhile in 系统公告 is there. The viewer only shows.
    void bulletinViewerShowsNewNotes() {
        // Keeps the viewer open while a note is added through the editor window, then calls the
        // viewer up again. It must be the same window with newly read text.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        db.exec(QStringLiteral("insert into [Note] (Note, isDay) values ('old notice', '2024-05-01 08:00:00')"));
        frmInfo* w = openMain(true);
        // Opens a menu by the start of its caption and clicks one entry. It is used for the viewer
        // and for the modal note editor; in the second case the call returns after that editor has
        // closed.
        auto chooseFromMenu = [&](const QString& menu, QAction* item) {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w));
            QMenu* m = nullptr;
            for (QAction* a : w->menuBar()->actions())
                if (a->text().startsWith(menu)) m = a->menu();
            QVERIFY(m);
            QTest::mouseClick(w->menuBar(), Qt::LeftButton, {}, w->menuBar()->actionGeometry(m->menuAction()).center());
            QTRY_VERIFY(m->isVisible());
            QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(item).center());
            test::settle();
        };
        // Gives the viewers as a list, so that a second one opened by mistake would be counted.
        auto viewers = [] {
            std::vector<frmView*> out;
            for (QWidget* f : ui::loadedForms())
                if (auto* v = qobject_cast<frmView*>(f)) out.push_back(v);
            return out;
        };
        chooseFromMenu(QStringLiteral("帮助"), w->mnuView);
        QCOMPARE(viewers().size(), size_t(1));
        frmView* view = viewers().front();
        QVERIFY(view->Text1->toPlainText().contains(QStringLiteral("old notice")));

        // Typing into the text changes nothing.
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view));
        QTest::mouseClick(view->Text1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        const QString shown = view->Text1->toPlainText();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        // Compares the whole text before and after a letter key run and Delete, which covers both
        // adding and removing.
        QCOMPARE(view->Text1->toPlainText(), shown);
        QVERIFY(view->Text1->isReadOnly());

        // A note added in 系统公告 (modal: driven while it is shown).
        bool added = false;
        // Started before the menu is used, because the editor's event loop holds up the test until
        // the editor closes. The flag added tells afterwards that the steps were really carried
        // out.
        QTimer::singleShot(100, [&] {
            frmNote* note = nullptr;
            for (QWidget* f : ui::loadedForms())
                if (auto* n = qobject_cast<frmNote*>(f)) note = n;
            // Without a note window there is nothing to drive; the flag then stays false and the
            // wait for it fails the test.
            if (!note) return;
            QTest::mouseClick(note->cmdAdd, Qt::LeftButton);
            note->txtField2->setFocus();
            QTest::keyClicks(note->txtField2, QStringLiteral("new notice"));
            QTest::mouseClick(note->cmdUpdate, Qt::LeftButton);
            QTest::mouseClick(note->cmdClose, Qt::LeftButton);
            added = true;
        });
        chooseFromMenu(QStringLiteral("系统数据管理"), w->mnuNote);
        QTRY_VERIFY(added);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from [Note]")).toInt(), 2);
        // The open viewer does not change by itself. This check makes the later one meaningful,
        // since the new text can then have come from the second call alone.
        QVERIFY(!view->Text1->toPlainText().contains(QStringLiteral("new notice")));

        chooseFromMenu(QStringLiteral("帮助"), w->mnuView);
        QCOMPARE(viewers().size(), size_t(1));
        // The same pointer shows that the open window was used again, not replaced.
        QCOMPARE(viewers().front(), view);
        QVERIFY2(view->Text1->toPlainText().contains(QStringLiteral("new notice")), qPrintable(view->Text1->toPlainText()));
        // The newer note stands above the older one, so its position in the text must be smaller.
        QVERIFY(view->Text1->toPlainText().indexOf(QStringLiteral("new notice")) <
                view->Text1->toPlainText().indexOf(QStringLiteral("old notice")));
        test::screenshot(view, QStringLiteral("frmView_reloaded"));

        // The file gone meanwhile: chosen again, the viewer reports it and closes.
        session().ConnectionString = db::connectionStringForFile(db.folder() + QStringLiteral("/missing.mdb"));
        chooseFromMenu(QStringLiteral("帮助"), w->mnuView);
        // The viewer that was open a moment ago must be gone: a failed reload closes it rather
        // than leaving old notes on show.
        QVERIFY(viewers().empty());
        QVERIFY(svc.messages().last().startsWith(QStringLiteral("找不到数据库文件")));
    }

    void loadFailureKeepsWindowOpen() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        // The table is removed before the window opens, so its first load fails. The window must
        // still come up, with the error reported in a message.
        db.exec(QStringLiteral("drop table 隶属部门"));
        frmInfo* w = openMain();
        QVERIFY(!svc.messages().shown.empty());
        QCOMPARE(svc.messages().shown[0].title, QStringLiteral("运行错误"));
        QVERIFY(svc.messages().shown[0].text.startsWith(QStringLiteral("错误：")));
        QVERIFY(ui::isLoaded(w));
    }

    // A rebuild that fails is reported and leaves the tree hidden until the
    // next rebuild succeeds.
    void failedRebuildHidesTheTree() {
        // The table is renamed instead of dropped, so the same data can be brought back and the
        // recovery tested in the same window.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        QVERIFY(w->tvwManage->isVisible());
        db.exec(QStringLiteral("alter table 隶属部门 rename to 隶属部门x"));
        // A click on the counts box is the simplest way to make the tree rebuild. It also turns
        // the counts off.
        w->chkCount->click();
        QCOMPARE(svc.messages().shown.size(), size_t(1));
        QCOMPARE(svc.messages().shown[0].title, QStringLiteral("运行错误"));
        QVERIFY(svc.messages().shown[0].text.startsWith(QStringLiteral("错误：")));
        QCOMPARE(svc.messages().shown[0].icon, ui::Icon::Exclamation);
        QVERIFY(!w->tvwManage->isVisible());
        QVERIFY(ui::isLoaded(w));
        db.exec(QStringLiteral("alter table 隶属部门x rename to 隶属部门"));
        // The second click turns the counts on again, which is why the node reads 一部(3) with its
        // number.
        w->chkCount->click();
        QVERIFY(w->tvwManage->isVisible());
        QCOMPARE(w->nodeByKey(QStringLiteral("C1"))->text(0), QStringLiteral("一部(3)"));
        QCOMPARE(w->panelText(1), QStringLiteral("[公司:信用社]共有5个人"));
    }

    // ---------------------------------------------------------------- list

    void panelTexts() {
        // Moves between company, department and search lists and checks that the panel text and
        // the set of columns change together.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        QCOMPARE(w->panelText(1), QStringLiteral("[公司:信用社]共有5个人"));
        QCOMPARE(w->panelText(2), QStringLiteral("公司部门数:3个"));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:5个"));
        QCOMPARE(gridHeadings(w), w->viewColumns());
        // Before any click a reload with false lists everyone under an empty department name.
        w->ManageLoad(false);
        // The flag false asks for a department list. No department has been chosen yet, so the
        // name between the brackets is empty and the list is not narrowed.
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:]共有5个人"));
        clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::LeftButton);
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:一部]共有3个人"));
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"001", "002", "003"}));
        search(w, QStringLiteral("姓名"), QStringLiteral("Like "), QStringLiteral("五"));
        QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-姓名] 找到符合条件的记录1条"));
        // A search shows the number, the department and the name, and adds the searched column
        // when it is not one of them. The name is, so three columns remain; 村 makes four.
        QCOMPARE(gridHeadings(w), (QStringList{"农户编号", "隶属部门", "姓名"}));
        // An empty value sets no condition. Farmers whose village is null are listed too, so the
        // count is five although two have a village.
        search(w, QStringLiteral("村"), QStringLiteral("Like "), QString());
        QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-村] 找到符合条件的记录5条"));
        QCOMPARE(gridHeadings(w), (QStringList{"农户编号", "隶属部门", "姓名", "村"}));
        // The root lists the whole company again, every column.
        clickNode(w, w->nodeByKey(QStringLiteral("A")), Qt::LeftButton);
        QCOMPARE(w->panelText(1), QStringLiteral("[公司:信用社]共有5个人"));
        QCOMPARE(gridHeadings(w).size(), w->viewColumns().size());
        // A department click goes back to every column.
        clickNode(w, w->nodeByKey(QStringLiteral("C2")), Qt::LeftButton);
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:二部]共有1个人"));
        QCOMPARE(gridHeadings(w), w->viewColumns());
    }

    // The rows use the farmers of SmallData. The expected numbers are in list order, by 农户编号,
    // because they are compared as a list and not as a set.
    void comparisons_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("comparison");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("like one character") << "姓名"
                                            << "Like "
                                            << "三" << QStringList{"003"};
        QTest::newRow("like ascii any case") << "姓名"
                                             << "Like "
                                             << "zO" << QStringList{"005"};
        // No number contains an underscore, so finding 010 shows that the sign stands for one
        // character, here the 1.
        QTest::newRow("like keeps underscore") << "农户编号"
                                               << "Like "
                                               << "0_0" << QStringList{"010"};
        // The user searches by the department's name, although the farmer was stored with the
        // department's id. The three names all contain 部.
        QTest::newRow("like department") << "隶属部门"
                                         << "Like "
                                         << "部" << QStringList{"001", "002", "003", "005", "010"};
        QTest::newRow("equal") << "农户编号"
                               << "= "
                               << "002" << QStringList{"002"};
        QTest::newRow("equal no case") << "姓名"
                                       << "= "
                                       << "ZOE" << QStringList{"005"};
        QTest::newRow("equal department") << "隶属部门"
                                          << "= "
                                          << "一部" << QStringList{"001", "002", "003"};
        QTest::newRow("less") << "农户编号"
                              << " < "
                              << "003" << QStringList{"001", "002"};
        QTest::newRow("greater") << "农户编号"
                                 << " > "
                                 << "003" << QStringList{"005", "010"};
        QTest::newRow("less or equal") << "农户编号"
                                       << "<="
                                       << "003" << QStringList{"001", "002", "003"};
        QTest::newRow("greater or equal") << "农户编号"
                                          << ">="
                                          << "005" << QStringList{"005", "010"};
        QTest::newRow("not equal") << "农户编号"
                                   << "<>"
                                   << "001" << QStringList{"002", "003", "005", "010"};
        // The ages are 45, 5 and 30. Compared as text, 5 would also be above 10 and farmer 002
        // would appear; farmers without an age do not qualify.
        QTest::newRow("number compares by value") << "年龄"
                                                  << " > "
                                                  << "10" << QStringList{"001", "003"};
        // As text, 2008-12-01 would also come before 2008-3-8, because 1 sorts before 3.
        // Understood as a date, the value leaves 2008-03-07 alone before it.
        QTest::newRow("typed date") << "登记日期"
                                    << " < "
                                    << "2008-3-8" << QStringList{"003"};
        QTest::newRow("date equal") << "登记日期"
                                    << "= "
                                    << "2008/12/1" << QStringList{"002"};
        QTest::newRow("date typed as the editor takes it") << "登记日期"
                                                           << "= "
                                                           << "2008年3月7日" << QStringList{"003"};
        QTest::newRow("date with a line break is text") << "登记日期"
                                                        << "= "
                                                        << "2008-3-7\n"
                                                        << QStringList{};
        // There is no 30 February, so the value is compared as text. Both 2008-03-07 and
        // 2008-12-01 sort before 2008-2-30, since 0 and 1 come before 2, while 2010-11-20 sorts
        // after it.
        QTest::newRow("day that does not exist is text") << "登记日期"
                                                         << "<="
                                                         << "2008-2-30" << QStringList{"002", "003"};
        // A date contains what the list shows of it (2008-03-07), or what the
        // same date shows written without leading zeros (2008-3-7).
        QTest::newRow("like date as shown") << "登记日期"
                                            << "Like "
                                            << "2008-03" << QStringList{"003"};
        QTest::newRow("like date without leading zero") << "登记日期"
                                                        << "Like "
                                                        << "2008-3" << QStringList{"003"};
        // The value fits 2008-12-01, whose month begins with 1. It does not fit 2008-03-07 in
        // either form, since neither 2008-03 nor 2008-3 begins with 2008-1.
        QTest::newRow("like month 1x and 1") << "登记日期"
                                             << "Like "
                                             << "2008-1" << QStringList{"002"};
        // The stored text 2008-12-01 does not contain 12-1. The form without leading zeros,
        // 2008-12-1, does.
        QTest::newRow("like day without leading zero") << "登记日期"
                                                       << "Like "
                                                       << "12-1" << QStringList{"002"};
        QTest::newRow("like day and month as shown") << "登记日期"
                                                     << "Like "
                                                     << "11-20" << QStringList{"001"};
        QTest::newRow("like whole date typed another way") << "登记日期"
                                                           << "Like "
                                                           << "2008/3/7" << QStringList{"003"};
        // The underscore stands for exactly one character, so the match comes from the short form
        // 2008-3-7; in 2008-03-07 the month has two digits.
        QTest::newRow("like date wildcard") << "登记日期"
                                            << "Like "
                                            << "2008-_-7" << QStringList{"003"};
        QTest::newRow("like no such month") << "登记日期"
                                            << "Like "
                                            << "2008-13" << QStringList{};
        // The quote must not end a text literal and the bracket must not open a character class;
        // both have to be compared as plain characters.
        QTest::newRow("quote and brackets") << "村"
                                            << "Like "
                                            << "O'Neil [1" << QStringList{"010"};
        QTest::newRow("percent is a wildcard") << "村"
                                               << "Like "
                                               << "a%c" << QStringList{"005"};
        // The value looks like a piece of a condition. Taken as text it equals no name, so nothing
        // is listed; taken as SQL it would list everyone.
        QTest::newRow("no match") << "姓名"
                                  << "= "
                                  << "' or '1'='1" << QStringList{};
    }
    // Runs the search through the controls and checks the rows, the count kept by the window and
    // the delete button, which must be disabled when nothing was found.
    void comparisons() {
        QFETCH(QString, column);
        QFETCH(QString, comparison);
        QFETCH(QString, value);
        QFETCH(QStringList, numbers);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        search(w, column, comparison, value);
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), numbers);
        QCOMPARE(w->ListCount, numbers.size());
        QCOMPARE(w->cmdButton[2]->isEnabled(), !numbers.isEmpty());
    }

    // Hostile text, stored by a farmer as the editor stores it, is found as
    // text by every comparison and changes nothing.
    void hostileSearchValues_data() {
        QTest::addColumn<QString>("value");
        for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
        // This value consists of wildcards alone. It is a pattern for Like but plain text for the
        // other comparisons, so the farmer who has it as a name must be found by both.
        QTest::newRow("wildcards only") << "%_%";
    }
    // For each value, three columns are searched with four comparisons. The expected result is
    // worked out from the rules of the comparison, as the value itself can be anything.
    void hostileSearchValues() {
        QFETCH(QString, value);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        // The farmer gets the trimmed text while the search below gets the value as it was given,
        // so the search has to trim in the same way for the two to meet.
        const QString stored = textrules::trimSpaces(value);
        db.addFarmer(QStringLiteral("099"), data.d1, stored, {{QStringLiteral("信贷员意见"), stored}});
        frmInfo* w = openMain();
        QCOMPARE(w->ListCount, 6);
        const QStringList everyone{"001", "002", "003", "005", "010", "099"};
        for (const QString& column : {QStringLiteral("姓名"), QStringLiteral("信贷员意见"), QStringLiteral("隶属部门")}) {
            // The text is stored in two of the columns. In 隶属部门 it is not, so there the new farmer
            // must not be found by equality.
            const bool inColumn = column != QStringLiteral("隶属部门");
            for (const QString& cmp : {QStringLiteral("Like "), QStringLiteral("= "), QStringLiteral("<>"), QStringLiteral(">=")}) {
                search(w, column, cmp, value);
                // Names the column, the comparison and the start of the panel text in a failure;
                // without it the loops would not tell which search went wrong.
                const QString what = column + QLatin1Char(' ') + cmp + QLatin1Char(' ') + w->panelText(1).left(60);
                QVERIFY2(
                    w->panelText(1).startsWith(QStringLiteral("查询 [农户详细资料-") + column + QStringLiteral("] 找到符合条件的记录")),
                    qPrintable(what));
                const QStringList found = listColumn(w, QStringLiteral("农户编号"));
                if (stored.isEmpty()) {
                    QVERIFY2(found == everyone, qPrintable(what));  // an empty search lists everyone
                } else if (cmp == QLatin1String("= ")) {
                    QVERIFY2(found.contains(QStringLiteral("099")) == inColumn, qPrintable(what));
                    // A second answer comes straight from the database with the value bound as a
                    // parameter. It has no order of its own and is sorted before the comparison
                    // with the list.
                    QStringList same = db.column(QStringLiteral("select 农户编号 from v农户详细资料 where [%1] = ?").arg(column), {stored});
                    same.sort();
                    QVERIFY2(found == same, qPrintable(what));
                } else if (cmp == QLatin1String("Like ")) {
                    if (inColumn) QVERIFY2(found.contains(QStringLiteral("099")), qPrintable(what));
                } else if (cmp == QLatin1String("<>")) {
                    QVERIFY2(found.contains(QStringLiteral("099")) != inColumn, qPrintable(what));
                    // The other five farmers have no entry in this column, and a comparison with
                    // null is not true in SQL. The one farmer with an entry is equal, so nobody is
                    // left.
                    if (column == QStringLiteral("信贷员意见")) QVERIFY2(found.isEmpty(), qPrintable(what));
                } else if (inColumn) {
                    QVERIFY2(found.contains(QStringLiteral("099")), qPrintable(what));  // >= itself
                }
            }
        }
        // Six farmers before and after, and no message: the values passed through the searches
        // without changing data or raising an error.
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 6);
        QCOMPARE(svc.messages().texts(), QStringList());
    }

    // A condition the engine refuses is told in panel 1; the grid is left
    // unbound and nothing else changes.
    void refusedSearchShowsTheError() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        // The value is the character 张 repeated 30000 times. At three bytes each in UTF-8 this
        // makes 90000 bytes, above SQLite's default limit of 50000 for a LIKE pattern.
        search(w, QStringLiteral("姓名"), QStringLiteral("Like "), QString(30000, QChar(0x5F20)));
        QVERIFY2(w->panelText(1).startsWith(QStringLiteral("错误：")), qPrintable(w->panelText(1)));
        // The prefix is three characters long, so a longer text means that a reason follows it.
        QVERIFY(w->panelText(1).size() > 3);
        QVERIFY(!w->ListRecordset.isOpen());
        QCOMPARE(w->dgdmain->model()->rowCount(), 0);
        QVERIFY(w->cmdButton[2]->isEnabled());  // the buttons keep their state
        // Paints the window while the grid has no data behind it, to show that drawing copes with
        // the closed recordset.
        w->grab();
        // There is no current row to edit, so the call must return without opening a window or
        // showing a message.
        w->OpenEditorForCurrentRow();
        QCOMPARE(loadedCount<frmEdit>(), 0);
        QCOMPARE(svc.messages().texts(), QStringList());
        // The next search lists again.
        search(w, QStringLiteral("姓名"), QStringLiteral("Like "), QStringLiteral("张"));
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"003"});
    }

    // The list shows a date as the editor does and as it is stored; typing
    // a date's beginning in the search box finds it in either written form.
    void datesShownAsStored() {
        // Covers the way a date appears in the grid, in the editor and in the search, in that
        // order, with one stored form behind the three.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        const int column = gridHeadings(w).indexOf(QStringLiteral("登记日期"));
        QVERIFY(column >= 0);
        QAbstractItemModel* model = w->dgdmain->model();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"001", "002", "003", "005", "010"}));
        QCOMPARE(model->index(1, column).data().toString(), QStringLiteral("2008-12-01"));
        QCOMPARE(model->index(2, column).data().toString(), QStringLiteral("2008-03-07"));
        // Row index 3 is farmer 005, who has no date; the cell must be empty and not show a
        // default date.
        QCOMPARE(model->index(3, column).data().toString(), QString());

        // Opened by a double click, the editor shows the same text.
        QWidget* vp = w->dgdmain->viewport();
        const QPoint cell = w->dgdmain->visualRect(model->index(2, 0)).center();
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell);
        // A real double click begins with a normal click, which makes the row current; the test
        // sends both in that order.
        QTest::mouseDClick(vp, Qt::LeftButton, {}, cell);
        test::settle();
        QCOMPARE(loadedCount<frmEdit>(), 1);
        auto* editor = static_cast<frmEdit*>(ui::loadedForms().back());
        QCOMPARE(editor->txtDate[1]->text(), QStringLiteral("2008-03-07"));
        ui::unloadForm(editor);
        test::settle();

        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->cboFind[1]->setCurrentText(QStringLiteral("登记日期"));
        QTest::mouseClick(w->txtFind, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->txtFind));
        // "<" stands for Backspace.
        const std::pair<const char*, QStringList> steps[] = {
            {"2008-", {"002", "003"}}, {"0", {"003"}},    {"3", {"003"}}, {"<<", {"002", "003"}}, {"3", {"003"}},
            {"-7", {"003"}},           {"<<<1", {"002"}},
        };
        // Mirrors what the search field should contain, so that a lost or doubled key is noticed
        // before the search result is judged.
        QString typed;
        // The field grows from 2008- to 2008-0 and 2008-03, goes back to 2008-, then to 2008-3 and
        // 2008-3-7. The last step removes three characters and adds 1, which gives 2008-1 and
        // finds the December date.
        for (const auto& [keys, found] : steps) {
            for (const char* k = keys; *k; ++k) {
                if (*k == '<') {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
                    typed.chop(1);
                } else {
                    QTest::keyClick(QApplication::focusWidget(), *k);
                    typed += QLatin1Char(*k);
                }
            }
            test::settle();
            // The list may be one search behind the typing, so the pending search has to finish
            // before the rows are compared.
            QTRY_VERIFY(!w->searchPending());
            QCOMPARE(w->txtFind->text(), typed);
            QCOMPARE(listColumn(w, QStringLiteral("农户编号")), found);
        }
    }

    // Tells the two ways of searching apart: typing leaves a search pending that runs a little
    // later, and Enter runs it before the key press returns.
    void liveSearchFollowsTyping() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        w->cboFind[1]->setCurrentText(QStringLiteral("姓名"));
        w->txtFind->setFocus();
        QTest::keyClicks(w->txtFind, QStringLiteral("Zo"));
        QVERIFY(w->searchPending());  // typing never waits for the search
        test::settle();
        QVERIFY(!w->searchPending());
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"005"});
        w->txtFind->setText(QStringLiteral("张"));
        QTest::keyClick(w->txtFind, Qt::Key_Return);  // Enter searches at once
        // Read without settling in between, which is what proves that Enter does not wait.
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"003"});
        QTest::keyClick(w->txtFind, Qt::Key_Backspace);
        test::settle();
        // Backspace empties the field, and an empty value lists the five farmers again while the
        // panel still speaks of a search.
        QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-姓名] 找到符合条件的记录5条"));
    }

    // Typing on keeps the grid's header (a width the user gave a column
    // stays) while the columns stay the same; another search column gives
    // the header its own columns.
    void typingKeepsTheGridsHeader() {
        // A header built anew loses the widths the user has set, so it must be kept while a search
        // shows the same columns as the one before.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        w->cboFind[1]->setCurrentText(QStringLiteral("姓名"));
        QVERIFY(test::focusOn(w->txtFind));
        typeOnFocus(QStringLiteral("张"));
        test::settle();
        QCOMPARE(gridHeadings(w), (QStringList{"农户编号", "隶属部门", "姓名"}));
        QHeaderView* header = w->dgdmain->horizontalHeader();
        // The odd width is unlikely to be a default, so finding it again later means the section
        // was left alone.
        header->resizeSection(2, 217);  // as the user drags the column wider
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        test::settle();
        QCOMPARE(w->ListCount, 5);
        typeOnFocus(QStringLiteral("王"));
        test::settle();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"002"});
        QCOMPARE(header->sectionSize(2), 217);
        QCOMPARE(w->dgdmain->model()->data(w->dgdmain->model()->index(0, 2)).toString(), QStringLiteral("王五"));
        test::screenshot(w, QStringLiteral("frmInfo-typed-search"));
        // 村 adds a column: the header is made anew.
        w->cboFind[1]->setCurrentText(QStringLiteral("村"));
        QVERIFY(test::focusOn(w->txtFind));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        // The field held 王, which the key before removed, so the search text is abc and finds the
        // village of farmer 005.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
        QVERIFY(test::waitFor([w] { return !w->searchPending(); }, 5000));  // 村 is searched in the background
        test::settle();
        QCOMPARE(gridHeadings(w), (QStringList{"农户编号", "隶属部门", "姓名", "村"}));
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"005"});
        QCOMPARE(w->dgdmain->model()->data(w->dgdmain->model()->index(0, 3)).toString(), QStringLiteral("abc"));
    }

    // An amount compared as a number through the search bar, typed key by
    // key: 承包土地(亩) > 10 lists 12 and 100 (not 6, 9 or 4.5), and the
    // status line says how many cells of the column are not numbers; the
    // same on both engines.
    void amountSearchSaysWhatItLeftOut_data() { test::engineRows(); }
    // The column holds free text, so a comparison by size has to leave out what is not a number,
    // and the panel must tell the user how many cells that were.
    void amountSearchSaysWhatItLeftOut() {
        QFETCH(QString, engine);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::Services svc;
        test::TempDb db(engine);
        Unload unload;
        SmallData data(db);
        // One value of each kind that matters: 6 and 4.5 are below 10, although as text they sort
        // after it; 12 and 100 are above, and 约10亩 contains a number without being one.
        const std::pair<const char*, const char*> land[] = {{"001", "6"}, {"002", "12"}, {"003", "4.5"}, {"005", "约10亩"}, {"010", "100"}};
        for (const auto& [number, value] : land)
            db.exec(QStringLiteral("update 农户详细资料 set [承包土地(亩)] = ? where 农户编号 = ?"),
                    {QString::fromUtf8(value), QString::fromUtf8(number)});
        frmInfo* w = openMain();
        w->cboFind[1]->setCurrentText(QStringLiteral("承包土地(亩)"));
        w->cboFind[2]->setCurrentIndex(w->cboFind[2]->findText(QStringLiteral(" > ")));
        QVERIFY(test::focusOn(w->txtFind));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("10"));
        QVERIFY(test::waitFor([w] { return !w->searchPending(); }, 5000));
        test::settle();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"002", "010"}));
        // The bracket at the end reports the one cell left out, so the user knows that the two
        // farmers found may not be the full answer.
        QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-承包土地(亩)] 找到符合条件的记录2条(另有1项非数字,未比较)"));
        test::screenshot(w, QStringLiteral("frmInfo-amount-search-") + engine);
        // = compares the text: only the cell written 12.
        w->cboFind[2]->setCurrentIndex(w->cboFind[2]->findText(QStringLiteral("= ")));
        QVERIFY(test::focusOn(w->txtFind));
        // Two presses remove the 10 typed before; 12 is then entered into an empty field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12"));
        QVERIFY(test::waitFor([w] { return !w->searchPending(); }, 5000));
        test::settle();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"002"});
        // Equality compares text, so no cell is left out of the comparison and the panel has no
        // addition.
        QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-承包土地(亩)] 找到符合条件的记录1条"));
        QCOMPARE(svc.messages().texts(), QStringList{});
    }

    // Sorting reads the list again in another order. It must carry over the condition, the columns
    // and the department of the list that is showing.
    void headingSortKeepsFilterAndColumns() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        search(w, QStringLiteral("村"), QStringLiteral("Like "), QString());
        const QStringList headings = gridHeadings(w);
        // The signal is sent straight from the grid with a column index, which tests the window's
        // answer to it without a mouse position.
        emit w->dgdmain->headClick(headings.indexOf(QStringLiteral("姓名")));
        // Chinese names in pinyin order (a, li, wang, zhang), not in code order.
        QStringList names = listColumn(w, QStringLiteral("姓名"));
        QCOMPARE(names.size(), 5);
        // The Latin name is taken out first, so the check concerns the order of the Chinese names
        // alone. The removal also proves that the name was in the list.
        QVERIFY(names.removeOne(QStringLiteral("Zoe")));
        QCOMPARE(names, (QStringList{"阿明", "李四", "王五", "张三"}));
        QCOMPARE(gridHeadings(w), headings);
        QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-村] 找到符合条件的记录5条"));
        // A department list sorted by a number column keeps its department.
        clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::LeftButton);
        emit w->dgdmain->headClick(gridHeadings(w).indexOf(QStringLiteral("年龄")));
        // The ages are 5, 30 and 45 in this order. As text, 30 and 45 would come before 5 and
        // farmer 002 would be last.
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"002", "003", "001"}));
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:一部]共有3个人"));
        emit w->dgdmain->headClick(gridHeadings(w).indexOf(QStringLiteral("隶属部门")));
        QCOMPARE(w->ListCount, 3);
    }

    // The same delete is made from the three kinds of list, because the panel text and the tree
    // are updated differently for each.
    void deleteFlow_data() {
        QTest::addColumn<QString>("list");
        QTest::newRow("department") << "department";
        QTest::newRow("company") << "company";
        QTest::newRow("search") << "search";
    }
    // First refuses the question and finds the data unchanged, then accepts it. In all three lists
    // the first row is farmer 001, 李四, so the question has the same text.
    void deleteFlow() {
        QFETCH(QString, list);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        if (list == QLatin1String("department")) clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::LeftButton);
        if (list == QLatin1String("search")) search(w, QStringLiteral("姓名"), QStringLiteral("Like "), QStringLiteral("四"));
        const QString first = listColumn(w, QStringLiteral("农户编号")).value(0);
        // The number differs by list: three in the department, five in the company and one in the
        // search. The checks below therefore count from it.
        const int before = w->ListCount;
        svc.messages().answers = {ui::Answer::No};
        w->cmdButton[2]->click();
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 5);
        svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
        w->cmdButton[2]->click();
        // The first recorded message is the question that was refused, so it is skipped; what
        // remains is the second question and the success message.
        QCOMPARE(svc.messages().texts().mid(1), (QStringList{"确认要删除吗?\n农户编号:" + first + " 姓名:李四", "删除成功!"}));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 4);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 农户编号=?"), {first}).toInt(), 0);
        QCOMPARE(w->ListCount, before - 1);
        QCOMPARE(w->ListRecordset.RecordCount(), before - 1);
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:4个"));
        if (list == QLatin1String("department")) {
            // After a delete the panel uses a shorter form, 一部 without the word for department
            // before it, and the node's number falls from 3 to 2.
            QCOMPARE(w->panelText(1), QStringLiteral("[一部]共有2个人"));
            QCOMPARE(w->nodeByKey(QStringLiteral("C1"))->text(0), QStringLiteral("一部(2)"));
        } else if (list == QLatin1String("company")) {
            QCOMPARE(w->panelText(1), QStringLiteral("[公司:信用社]共有4个人"));
            QCOMPARE(w->nodeByKey(QStringLiteral("C1"))->text(0), QStringLiteral("一部(3)"));
        } else {
            QCOMPARE(w->panelText(1), QStringLiteral("查询 [农户详细资料-姓名] 找到符合条件的记录0条"));
            // The search had a single result. With the list empty there is no farmer to edit, so
            // the button is disabled.
            QVERIFY(!w->cmdButton[1]->isEnabled());
        }
    }

    // A right click moves the highlight in the tree without loading a list. The delete must
    // therefore use the department of the list, 一部, and not the highlighted 二部.
    void deleteAfterARightClickElsewhere() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::LeftButton);
        clickNode(w, w->nodeByKey(QStringLiteral("C2")), Qt::RightButton);
        w->mnuPopUp[0]->hide();
        svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
        w->cmdButton[2]->click();
        // The count goes to the listed department, not to the node clicked since.
        QCOMPARE(w->nodeByKey(QStringLiteral("C1"))->text(0), QStringLiteral("一部(2)"));
        QCOMPARE(w->nodeByKey(QStringLiteral("C2"))->text(0), QStringLiteral("二部(1)"));
        QCOMPARE(w->panelText(1), QStringLiteral("[一部]共有2个人"));
    }

    void deleteOfAFarmerAlreadyGone() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        // Removes the farmer directly in the database, as another program would. The window still
        // shows him, so the question comes before the failure is noticed.
        db.exec(QStringLiteral("delete from 农户详细资料 where 农户编号 = '001'"));
        svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
        w->cmdButton[2]->click();
        QCOMPARE(svc.messages().texts(), (QStringList{"确认要删除吗?\n农户编号:001 姓名:李四", "发生错误,在数据库中未找该编号的农户!"}));
        QCOMPARE(svc.messages().shown[1].icon, ui::Icon::Information);
        QCOMPARE(svc.messages().shown[1].title, QStringLiteral("Quellmark"));
        // A delete that found nobody must not count down. The list still has five rows although
        // the table now has four.
        QCOMPARE(w->ListCount, 5);
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:5个"));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 4);
    }

    // Another user changed the farmer after the list showed it: 删除 asks on
    // what the row showed, so the farmer is kept with the other's change,
    // the list shows it as it is now, and the next 删除 deletes it.
    void deleteOfAFarmerChangedMeanwhile() {
        // Two deletes of the same farmer: the first is refused because the stored record no longer
        // matches the row shown, the second works on the row as read again.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        QCOMPARE(listColumn(w, QStringLiteral("姓名")).value(0), QStringLiteral("李四"));  // 001
        // Changes the name behind the window's back, which makes the record differ from the one
        // the question describes.
        db.exec(QStringLiteral("update 农户详细资料 set 姓名 = '李四改' where 农户编号 = '001'"));
        svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
        QTest::mouseClick(w->cmdButton[2], Qt::LeftButton);
        QCOMPARE(svc.messages().texts(),
                 (QStringList{"确认要删除吗?\n农户编号:001 姓名:李四", "此记录已被其他用户修改,请关闭后重新打开。"}));
        QCOMPARE(svc.messages().shown[1].icon, ui::Icon::Critical);
        QCOMPARE(db.column(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = '001'")), QStringList{QStringLiteral("李四改")});
        QCOMPARE(listColumn(w, QStringLiteral("姓名")).value(0), QStringLiteral("李四改"));
        QCOMPARE(w->ListCount, 5);
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:5个"));
        // The refused delete must leave no open transaction on the shared connection, which would
        // hold up or swallow the writes that follow.
        QVERIFY(!session().mainConnection().inTransaction());
        test::screenshot(w, QStringLiteral("frmInfo_delete_changed_meanwhile"));

        svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
        QTest::mouseClick(w->cmdButton[2], Qt::LeftButton);
        // The first two messages belong to the refused attempt. The new question already carries
        // the changed name, so the list was read again after the refusal.
        QCOMPARE(svc.messages().texts().mid(2), (QStringList{"确认要删除吗?\n农户编号:001 姓名:李四改", "删除成功!"}));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = '001'")).toInt(), 0);
        QCOMPARE(w->ListCount, 4);
    }

    void deletingTheOnlyRowDisablesEditAndDelete() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain(false);
        // Sets the state directly and rebuilds the tree, without the click that would also change
        // the box. The rebuilt tree is expanded again so that the node can be clicked.
        w->ShowCounts = false;
        w->AddTreeView();
        w->tvwManage->expandAll();
        clickNode(w, w->nodeByKey(QStringLiteral("C2")), Qt::LeftButton);  // 二部: one farmer
        QCOMPARE(w->ListCount, 1);
        svc.messages().answers = {ui::Answer::Yes, ui::Answer::OK};
        w->cmdButton[2]->click();
        // The department had one farmer, so deleting him empties the list and both commands that
        // need a current farmer must be disabled.
        QVERIFY(!w->cmdButton[1]->isEnabled());
        QVERIFY(!w->cmdButton[2]->isEnabled());
        // The node shows the new count even with counts hidden.
        QCOMPARE(w->nodeByKey(QStringLiteral("C2"))->text(0), QStringLiteral("二部(0)"));
        // The disabled buttons do not cover the other ways in, so the direct call and the Return
        // key are tried as well. Neither may open an editor.
        w->OpenEditorForCurrentRow();
        QTest::keyClick(w->dgdmain, Qt::Key_Return);
        QCOMPARE(loadedCount<frmEdit>(), 0);
    }

    void editorOpensOnTheCurrentRow() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        // The position counts from 1, so 2 is the second row, farmer 002. currentIndex, used in
        // other tests, counts from 0.
        w->ListRecordset.setAbsolutePosition(2);
        w->dgdmain->setFocus();
        QTest::keyClick(w->dgdmain, Qt::Key_Return);
        QCOMPARE(loadedForm<frmEdit>()->farmerNumber(), QStringLiteral("002"));
        QCOMPARE(loadedCount<frmEdit>(), 1);
        QVERIFY(!w->isEnabled());
        // A double click opens the row clicked.
        ui::unloadForm(ui::loadedForms().back());
        test::settle();
        // Closing the editor gives the main window back to the user; without that the double click
        // below would reach a disabled window.
        QVERIFY(w->isEnabled());
        QWidget* vp = w->dgdmain->viewport();
        const QPoint cell = w->dgdmain->visualRect(w->dgdmain->model()->index(3, 1)).center();
        // The row clicked, index 3, differs from the one opened before, so the editor must follow
        // the click and not the earlier row.
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, cell);
        test::settle();
        QCOMPARE(loadedForm<frmEdit>()->farmerNumber(), QStringLiteral("005"));
        QCOMPARE(loadedCount<frmEdit>(), 1);
    }

    // ---------------------------------------------------------------- tree

    void treeKeysAndTexts() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        // Five levels, two departments named 信贷(一)部, an orphan on level 3,
        // a department with trailing spaces, farmers without a department.
        const qint64 a = db.addDepartment(QStringLiteral("信贷(一)部"));
        // The two trailing spaces are stored on purpose. The child below names its parent with the
        // same spaces, and the tree has to show the name without them.
        const qint64 b = db.addDepartment(QStringLiteral("营业部  "));
        db.addDepartment(QStringLiteral("孤二"), QStringLiteral("不存在"), 2);  // first of its level
        // Has the same name as the first department but stands on level 2, below another parent.
        // Names alone therefore do not identify a department.
        const qint64 c = db.addDepartment(QStringLiteral("信贷(一)部"), QStringLiteral("营业部  "), 2);
        const qint64 d = db.addDepartment(QStringLiteral("甲组"), QStringLiteral("信贷(一)部"), 3);
        db.addDepartment(QStringLiteral("孤儿"), QStringLiteral("已改名"), 3);
        db.addDepartment(QStringLiteral("孤二子"), QStringLiteral("孤二"), 3);
        const qint64 e = db.addDepartment(QStringLiteral("一班"), QStringLiteral("甲组"), 4);
        db.addDepartment(QStringLiteral("一号"), QStringLiteral("一班"), 5);
        db.addFarmer(QStringLiteral("1"), a, QStringLiteral("甲"));
        db.addFarmer(QStringLiteral("2"), a, QStringLiteral("乙"));
        db.addFarmer(QStringLiteral("3"), c, QStringLiteral("丙"));
        db.addFarmer(QStringLiteral("4"), b, QStringLiteral("丁"));
        db.addFarmer(QStringLiteral("5"), d, QStringLiteral("戊"));
        db.addFarmer(QStringLiteral("6"), e, QStringLiteral("己"));
        // No department has the id 9999. The farmer counts for the company, seven in all, but for
        // none of the nodes.
        db.addFarmer(QStringLiteral("7"), 9999, QStringLiteral("庚"));
        frmInfo* w = openMain();
        struct Node {
            const char* key;
            const char* text;
            const char* parent;
        };
        // A key has one C per level and then a running number within that level. Counts go by
        // name, so both nodes called 信贷(一)部 show 3, two farmers of one and one of the other. 甲组
        // names that parent and lands under the first of the two. Departments whose parent is
        // missing hang below the company, and 孤二子 still finds its parent 孤二.
        const Node expected[] = {{"A", "公司", nullptr},        {"C1", "信贷(一)部(3)", "A"},   {"C2", "营业部(1)", "A"},
                                 {"CC1", "孤二(0)", "A"},       {"CC2", "信贷(一)部(3)", "C2"}, {"CCC1", "甲组(1)", "C1"},
                                 {"CCC2", "孤儿(0)", "A"},      {"CCC3", "孤二子(0)", "CC1"},   {"CCCC1", "一班(1)", "CCC1"},
                                 {"CCCCC1", "一号(0)", "CCCC1"}};
        int nodes = 0;
        for (QTreeWidgetItemIterator it(w->tvwManage); *it; ++it) ++nodes;
        // The number of nodes is checked before the single ones, so a node too many is noticed
        // although it is not in the table.
        QCOMPARE(nodes, int(std::size(expected)));
        for (const Node& n : expected) {
            QTreeWidgetItem* node = w->nodeByKey(QString::fromUtf8(n.key));
            QVERIFY2(node, n.key);
            QCOMPARE(node->text(0), QString::fromUtf8(n.text));
            // The company has no parent item, and nodeKey has to answer a null item with empty
            // text.
            QCOMPARE(frmInfo::nodeKey(node->parent()), n.parent ? QString::fromUtf8(n.parent) : QString());
            // Pictures: 1 for the company, build level + 1 for a department.
            const int picture = n.parent ? int(qstrlen(n.key)) : 1;
            // Icons cannot be compared as objects, so both are drawn at 16 pixels and the images
            // compared. A department on level 1 has a key of two characters and so picture 2.
            QCOMPARE(node->icon(0).pixmap(16).toImage(), ui::iltPic(picture).pixmap(16).toImage());
        }
        // The index counts from 0 in the order the departments were added, so 5 is the sixth one,
        // 孤儿.
        QCOMPARE(w->departmentNodeAt(5), w->nodeByKey(QStringLiteral("CCC2")));
        QCOMPARE(w->panelText(2), QStringLiteral("公司部门数:9个"));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:7个"));
        QVERIFY(w->tvwManage->isVisible());

        // Counts off: names only; on again: back.
        w->chkCount->click();
        QVERIFY(!w->ShowCounts);
        QCOMPARE(w->nodeByKey(QStringLiteral("C1"))->text(0), QStringLiteral("信贷(一)部"));
        // With the count hidden, the node's text is the name alone, and the trailing spaces are
        // gone.
        QCOMPARE(w->nodeByKey(QStringLiteral("C2"))->text(0), QStringLiteral("营业部"));
        QCOMPARE(w->panelText(1), QStringLiteral("[公司:公司]共有7个人"));
        w->chkCount->click();
        QCOMPARE(w->nodeByKey(QStringLiteral("CCC2"))->text(0), QStringLiteral("孤儿(0)"));

        // A click on a department with a parenthesised name lists both of that name.
        w->tvwManage->expandAll();
        clickNode(w, w->nodeByKey(QStringLiteral("CC2")), Qt::LeftButton);
        QCOMPARE(session().SelectedDepartmentName, QStringLiteral("信贷(一)部"));
        // The list is chosen by name, so it holds the farmers of both departments: two from the
        // first and one from the clicked one.
        QCOMPARE(w->ListCount, 3);
    }

    // The tree and the list it ends with, on the file and on a server (where
    // the list is read on a second connection while the counts are read):
    // every count, both company counts and the whole list; a farmer another
    // program added shows in each after the next rebuild.
    void treeAndListOnEitherEngine_data() { test::engineRows(); }
    // Compares the complete tree and list before and after a farmer is added from outside, and
    // runs the same steps on each engine.
    void treeAndListOnEitherEngine() {
        QFETCH(QString, engine);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::Services svc;
        test::TempDb db(engine);
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        auto nodes = [w] {
            QStringList out;
            // The iterator visits a node before its children, so 分部 follows its parent 二部 in the
            // expected text.
            for (QTreeWidgetItemIterator it(w->tvwManage); *it; ++it) out << (*it)->text(0);
            return out;
        };
        QCOMPARE(nodes(), (QStringList{"信用社", "一部(3)", "二部(1)", "分部(1)"}));
        QCOMPARE(w->panelText(2), QStringLiteral("公司部门数:3个"));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:5个"));
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"001", "002", "003", "005", "010"}));
        // The farmer goes straight into the database and into the child department, so its node
        // and the company count have to change while the other two nodes stay.
        db.addFarmer(QStringLiteral("004"), data.d3, QStringLiteral("赵六"));  // another program
        QTest::mouseClick(w->chkCount, Qt::LeftButton);                        // counts hidden: rebuilt
        QTest::mouseClick(w->chkCount, Qt::LeftButton);                        // and shown again
        w->tvwManage->expandAll();
        QCOMPARE(nodes(), (QStringList{"信用社", "一部(3)", "二部(1)", "分部(2)"}));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:6个"));
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"001", "002", "003", "004", "005", "010"}));
        QCOMPARE(w->panelText(1), QStringLiteral("[公司:信用社]共有6个人"));
        QCOMPARE(svc.messages().texts(), QStringList{});
    }

    // The counts follow the list at every reload: another program's add and
    // delete show in the tree's counts and the company count as soon as the
    // list is read again (a click on a node, a search typed), on both engines.
    void countsFollowTheListAtEveryReload_data() { test::engineRows(); }
    // The tree is not rebuilt here. Reading the list for a click or a search must be enough to
    // bring the counts up to date.
    void countsFollowTheListAtEveryReload() {
        QFETCH(QString, engine);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::Services svc;
        test::TempDb db(engine);
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        auto nodes = [w] {
            QStringList out;
            for (QTreeWidgetItemIterator it(w->tvwManage); *it; ++it) out << (*it)->text(0);
            return out;
        };
        QCOMPARE(nodes(), (QStringList{"信用社", "一部(3)", "二部(1)", "分部(1)"}));
        db.addFarmer(QStringLiteral("004"), data.d3, QStringLiteral("赵六"));   // another program
        // The department clicked is not the one that received the farmer. Its list stays as it
        // was, and the count of 分部 changes all the same.
        clickNode(w, w->tvwManage->topLevelItem(0)->child(0), Qt::LeftButton);  // 一部
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"001", "002", "003"}));
        QCOMPARE(nodes(), (QStringList{"信用社", "一部(3)", "二部(1)", "分部(2)"}));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:6个"));
        db.exec(QStringLiteral("delete from 农户详细资料 where 农户编号 = '001'"));  // another program
        w->cboFind[1]->setCurrentText(QStringLiteral("姓名"));
        QVERIFY(test::focusOn(w->txtFind));
        typeOnFocus(QStringLiteral("王"));
        QVERIFY(test::waitFor([w] { return !w->searchPending(); }, 5000));
        test::settle();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"002"});
        // The deleted farmer belonged to 一部, whose number falls to 2, although the search shows a
        // different farmer.
        QCOMPARE(nodes(), (QStringList{"信用社", "一部(2)", "二部(1)", "分部(2)"}));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:5个"));
        QCOMPARE(svc.messages().texts(), QStringList{});
    }

    // Two programs on one server: what the other one commits reaches this
    // one's list, tree counts, company count and tree within a second,
    // without a click (the server's notification at the other's commit),
    // and the list stays on the department shown; what it rolls back never
    // comes.
    void otherProgramsWritesArriveByThemselves() {
        // Needs a server, because the news of a commit comes from there. The counter of key reads
        // serves as proof that the window has reacted or kept still.
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::Services svc;
        test::TempDb db(QStringLiteral("postgresql"));
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        auto nodes = [w] {
            QStringList out;
            for (QTreeWidgetItemIterator it(w->tvwManage); *it; ++it) out << (*it)->text(0);
            return out;
        };
        clickNode(w, w->tvwManage->topLevelItem(0)->child(1), Qt::LeftButton);  // 二部
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"010"});
        // Taken once the department's list is loaded, so that a later difference can come from
        // outside alone.
        const quint64 reads = w->listKeyReads();

        db::Connection other;  // the other program
        other.Open(db.connectionString());
        // The transaction is opened by hand so that it can be rolled back. The insert concerns the
        // department on show, where a wrong reload would be noticed.
        other.execute(QStringLiteral("begin"));
        other.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('099', ?, '回滚')"), {data.d2});
        other.execute(QStringLiteral("rollback"));
        // There is no event to wait for when nothing is to happen, so the test gives a
        // notification half a second to arrive.
        QTest::qWait(500);
        QCOMPARE(w->listKeyReads(), reads);  // nothing came

        QElapsedTimer took;
        took.start();
        other.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('011', ?, '钱七')"), {data.d2});
        // The list is polled without a click or a reload from the test; the window must have read
        // it on its own within a second.
        QTRY_COMPARE_WITH_TIMEOUT(listColumn(w, QStringLiteral("农户编号")), (QStringList{"010", "011"}), 1000);
        QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(nodes(), (QStringList{"信用社", "一部(3)", "二部(2)", "分部(1)"}));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:6个"));
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:二部]共有2个人"));

        // A new department changes the tree itself and not just its numbers, so the tree has to be
        // built again while the list stays on 二部.
        other.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('三部', '', 1)"));
        QTRY_COMPARE_WITH_TIMEOUT(nodes(), (QStringList{"信用社", "一部(3)", "二部(2)", "分部(1)", "三部(0)"}), 1000);
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), (QStringList{"010", "011"}));
        QCOMPARE(w->panelText(2), QStringLiteral("公司部门数:4个"));
        QCOMPARE(svc.messages().texts(), QStringList{});
    }

    // The server restarts (every connection of the program ended) and stays
    // down a while: the status bar says so at once, without a click; a
    // reload clicked meanwhile fails cleanly with the reason in the list's
    // panel; once the server takes connections again, the list, counts and
    // tree follow what was written meanwhile by themselves and the status
    // bar says the connection is back.
    void serverRestartIsSaidAndFollowedWhenItIsBack() {
        // Goes through the loss and return of the server in one window, without opening it again
        // and without a message box.
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::Services svc;
        test::TempDb db(QStringLiteral("postgresql"));
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        clickNode(w, w->tvwManage->topLevelItem(0)->child(1), Qt::LeftButton);  // 二部
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"010"});
        // The panel for the connection is hidden in normal running, so its appearance below is a
        // sign of the loss.
        QVERIFY(w->linkPanel()->isHidden());

        // From here the window cannot connect until takeConnections is called further down.
        // Writing through db still works in between, which stands for another program's work.
        QVERIFY(test::endServerConnections(db, true));
        QTRY_VERIFY_WITH_TIMEOUT(w->linkPanel()->isVisible(), 3000);
        QVERIFY2(w->linkPanel()->text().startsWith(QStringLiteral("与服务器的连接已中断(")), qPrintable(w->linkPanel()->text()));
        QVERIFY(w->linkPanel()->toolTip().startsWith(QStringLiteral("与数据库服务器的连接已中断,下一次操作时将重新连接。")));
        // A click in this state makes the window try to connect again. The failure belongs in the
        // list's panel, where the user is looking.
        clickNode(w, w->tvwManage->topLevelItem(0)->child(1), Qt::LeftButton);
        QVERIFY2(w->panelText(1).startsWith(QStringLiteral("错误：与数据库服务器的连接中断了,重新连接没有成功")),
                 qPrintable(w->panelText(1)));
        test::screenshot(w, QStringLiteral("frmInfo-server-lost"));
        // Another program wrote while this one could not reach the server.
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('011', ?, '钱七')"), {data.d2});
        QTest::qWait(1500);
        test::takeConnections(db);

        // The farmer written during the interruption has to appear without a click. No
        // notification reached the window for him, so the list must be read again once the
        // connection is back.
        QTRY_COMPARE_WITH_TIMEOUT(listColumn(w, QStringLiteral("农户编号")), (QStringList{"010", "011"}), 10000);
        QTRY_VERIFY(w->linkPanel()->text().startsWith(QStringLiteral("已重新连接服务器(")));
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:二部]共有2个人"));
        QCOMPARE(w->panelText(3), QStringLiteral("公司农户数:6个"));
        QCOMPARE(w->tvwManage->topLevelItem(0)->child(1)->text(0), QStringLiteral("二部(2)"));
        // Reading the list again is not enough: the window must also be listening for other
        // programs' writes on the new connection, which the last insert then confirms.
        QVERIFY(w->otherWrites().listening());
        QCOMPARE(svc.messages().texts(), QStringList{});
        test::screenshot(w, QStringLiteral("frmInfo-server-back"));
        // Heard again: the next write of another program comes by itself.
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('012', ?, '孙八')"), {data.d2});
        QTRY_COMPARE_WITH_TIMEOUT(listColumn(w, QStringLiteral("农户编号")), (QStringList{"010", "011", "012"}), 2000);
    }

    // A search typed on a column searched in the background while the server
    // is down fails cleanly (the reason in the list's panel, no message, the
    // program goes on); the same typed again once it is back finds the rows.
    void backgroundSearchOnADownServerFailsAndRecovers() {
        // The column 村 is searched in the background, so the failure arises away from the key
        // press and has to find its way back to the panel.
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::Services svc;
        test::TempDb db(QStringLiteral("postgresql"));
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        QVERIFY(test::endServerConnections(db, true));
        w->cboFind[1]->setCurrentText(QStringLiteral("村"));
        QVERIFY(test::focusOn(w->txtFind));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
        QVERIFY(test::waitFor([w] { return !w->searchPending(); }, 10000));
        test::settle();
        QVERIFY2(w->panelText(1).startsWith(QStringLiteral("错误：")), qPrintable(w->panelText(1)));
        // The panel must name the connection as the reason, not just report an error.
        QVERIFY2(w->panelText(1).contains(QStringLiteral("连接")), qPrintable(w->panelText(1)));
        QCOMPARE(svc.messages().texts(), QStringList{});

        test::takeConnections(db);
        // Removing and typing the last letter gives the same text as before, but the change starts
        // a new search. The window has no need of a restart to recover.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("c"));
        QVERIFY(test::waitFor([w] { return !w->searchPending(); }, 10000));
        test::settle();
        QCOMPARE(listColumn(w, QStringLiteral("农户编号")), QStringList{"005"});
        QCOMPARE(svc.messages().texts(), QStringList{});
    }

    // A click finds the department by the node's data, not by cutting its
    // text: names that end in brackets, with the counts shown or hidden, list
    // their own farmers; a department offers its menu only while its count
    // is shown.
    void nodeDataNotText_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("counts");
        // The names end in brackets, hold nothing else or have a single bracket. Cutting a count
        // off the text would damage them, the more so when the count is hidden.
        for (const char* name : {"信贷部(一)", "一部()", "(3)", "乙(", "甲)"})
            for (bool counts : {true, false})
                QTest::addRow("%s, counts %s", name, counts ? "shown" : "hidden") << QString::fromUtf8(name) << counts;
    }
    // Checks that the click, the pop-up menu and the department window agree on the department for
    // these names.
    void nodeDataNotText() {
        QFETCH(QString, name);
        QFETCH(bool, counts);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        db.setCompany(QStringLiteral("信用社(总)"));
        // This department has the name that remains when 信贷部(一) loses its last bracket. It has one
        // farmer and the other has two, so a wrong cut would show in the count.
        const qint64 other = db.addDepartment(QStringLiteral("信贷部"));
        const qint64 id = db.addDepartment(name);
        db.addFarmer(QStringLiteral("001"), other, QStringLiteral("张三"));
        db.addFarmer(QStringLiteral("002"), id, QStringLiteral("李四"));
        db.addFarmer(QStringLiteral("003"), id, QStringLiteral("王五"));
        frmInfo* w = openMain();
        if (!counts) {
            w->chkCount->click();
            w->tvwManage->expandAll();
        }
        // The node is asked for by the department's id, since its text is the thing under test.
        QTreeWidgetItem* node = w->departmentNode(id);
        QVERIFY(node);
        QCOMPARE(node->text(0), counts ? name + QStringLiteral("(2)") : name);
        clickNode(w, node, Qt::LeftButton);
        QCOMPARE(session().SelectedDepartmentName, name);
        QCOMPARE(w->ListCount, 2);
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:") + name + QStringLiteral("]共有2个人"));

        clickNode(w, node, Qt::RightButton);
        QCOMPARE(w->mnuPopUp[0]->isVisible(), counts);
        QCOMPARE(w->mnuPopUp[1]->isVisible(), !counts);
        w->mnuPopUp[0]->hide();
        w->mnuPopUp[1]->hide();
        // The department window opens at the department the node stands for.
        w->mnuPopMenuA_Click(0);
        test::settle();
        // The window just opened is the last in the list. Its name field must show the full name,
        // brackets included.
        auto* manage = qobject_cast<frmManage*>(ui::loadedForms().back());
        QVERIFY(manage);
        QCOMPARE(manage->txtName->text(), name);
        QCOMPARE(svc.messages().texts(), QStringList());
    }

    void nodeNameCut_data() {
        // The flag ok is separate from the name, because an empty name can be a valid result.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "信贷部(3)" << true << "信贷部";
        QTest::newRow("inner brackets") << "信贷(一)部(3)" << true << "信贷(一)部";
        QTest::newRow("long count") << "一部(12345)" << true << "一部";
        // Brackets without a digit are not a count, so the text is refused and the name stays
        // empty.
        QTest::newRow("empty count") << "一部()" << false << "";
        // Here the count is found and nothing stands before it: the name is empty but the flag is
        // true.
        QTest::newRow("only count") << "(3)" << true << "";
        // Just the last pair of brackets is the count. The pair before it belongs to the name.
        QTest::newRow("name ends in brackets") << "信贷部(一)(0)" << true << "信贷部(一)";
        QTest::newRow("no count") << "信贷部" << false << "";
        QTest::newRow("too short") << "()" << false << "";
    }
    void nodeNameCut() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        bool cut = false;
        // The result and the flag are compared one after the other, as the function gives back the
        // second through its pointer.
        QCOMPARE(frmInfo::cutNodeName(text, &cut), name);
        QCOMPARE(cut, ok);
    }

    void rightClickNeverLoadsTheList() {
        // A right click chooses a node for the pop-up menu and leaves the list alone. Whether a
        // change of node by keyboard loads a list depends on the kind of click that came before.
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        const QString panel = w->panelText(1);
        clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::RightButton);
        QCOMPARE(w->panelText(1), panel);
        QCOMPARE(w->ListCount, 5);
        // The highlight has moved to the clicked department, although the list still belongs to
        // the company.
        QCOMPARE(w->selectedNodeKey(), QStringLiteral("C1"));
        QVERIFY(w->mnuPopUp[0]->isVisible());
        // 部门编辑, 部门属性, a separator, 统计分析.
        QCOMPARE(w->mnuPopUp[0]->actions().size(), 4);
        w->mnuPopUp[0]->hide();
        // The keyboard after a right click loads nothing either.
        w->tvwManage->setCurrentItem(w->nodeByKey(QStringLiteral("C2")));
        // The current item was changed after a right click, so the list must still hold the five
        // farmers of the company.
        QCOMPARE(w->ListCount, 5);
        // The root offers the company menu.
        clickNode(w, w->nodeByKey(QStringLiteral("A")), Qt::RightButton);
        QVERIFY(w->mnuPopUp[1]->isVisible());
        w->mnuPopUp[1]->hide();
        // Counts hidden: a department offers the company menu too.
        w->chkCount->click();
        w->tvwManage->expandAll();
        clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::RightButton);
        QVERIFY(w->mnuPopUp[1]->isVisible());
        QVERIFY(!w->mnuPopUp[0]->isVisible());
        w->mnuPopUp[1]->hide();
        QCOMPARE(w->panelText(1), QStringLiteral("[公司:信用社]共有5个人"));
        // A left click then loads the department, and so does the keyboard after it.
        clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::LeftButton);
        QCOMPARE(w->ListCount, 3);
        // The same change of item as before, now after a left click, loads the department.
        w->tvwManage->setCurrentItem(w->nodeByKey(QStringLiteral("C2")));
        QCOMPARE(w->panelText(1), QStringLiteral("[部门:二部]共有1个人"));
    }

    // A click left of a node's picture (its expand arrow, or the indentation of
    // the levels above) only expands or collapses; the list and the highlight
    // stay on the department clicked before. A click on the text loads.
    void treeArrowOnlyExpands_data() {
        QTest::addColumn<QString>("node");
        // The three spots differ in their horizontal distance from the node's picture; the height
        // is the same.
        QTest::addColumn<QString>("spot");  // arrow: the node's own branch; outer: one level further left; text
        QTest::addColumn<bool>("expandedAfter");
        QTest::addColumn<QString>("panel");
        // Panel text of the list loaded at the start of each row. It must still be there where the
        // click is not meant to load.
        const QString stay = QStringLiteral("[部门:一部]共有3个人");
        QTest::newRow("arrow of a department") << "C2"
                                               << "arrow" << false << stay;
        QTest::newRow("arrow of the root") << "A"
                                           << "arrow" << false << stay;
        QTest::newRow("branch of a leaf") << "C1"
                                          << "arrow" << false << stay;
        QTest::newRow("branch of a level-2 leaf") << "CC1"
                                                  << "arrow" << false << stay;
        QTest::newRow("lines left of a level-2 leaf") << "CC1"
                                                      << "outer" << false << stay;
        // The click on the text loads the department and leaves the node expanded, as it was
        // before.
        QTest::newRow("text of a department") << "C2"
                                              << "text" << true << "[部门:二部]共有1个人";
    }
    // Starts from the list of 一部 and clicks once at the chosen spot. The list, the highlight and
    // the expansion of the node are then checked apart from each other.
    void treeArrowOnlyExpands() {
        QFETCH(QString, node);
        QFETCH(QString, spot);
        QFETCH(bool, expandedAfter);
        QFETCH(QString, panel);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        clickNode(w, w->nodeByKey(QStringLiteral("C1")), Qt::LeftButton);
        QCOMPARE(w->ListCount, 3);
        QCOMPARE(w->tvwManage->currentItem(), w->nodeByKey(QStringLiteral("C1")));

        QTreeWidgetItem* target = w->nodeByKey(node);
        const QRect r = w->tvwManage->visualItemRect(target);
        const int indent = w->tvwManage->indentation();
        QPoint at = r.center();
        // The item's rectangle begins at its picture, and the branch with the arrow takes up one
        // indentation to the left. Half of that hits the middle of the arrow.
        if (spot == QLatin1String("arrow")) at.setX(r.left() - indent / 2);
        // One more indentation to the left lies the branch of the level above, where a level-2
        // node has connecting lines.
        if (spot == QLatin1String("outer")) at.setX(r.left() - indent - indent / 2);
        // A negative position would lie outside the tree and the click would prove nothing.
        QVERIFY(at.x() >= 0);
        QTest::mouseClick(w->tvwManage->viewport(), Qt::LeftButton, {}, at);
        test::settle();

        // A node without children cannot be expanded, so its state says nothing and is not
        // compared.
        if (target->childCount() > 0) QCOMPARE(target->isExpanded(), expandedAfter);
        QCOMPARE(w->panelText(1), panel);
        QTreeWidgetItem* listed = spot == QLatin1String("text") ? target : w->nodeByKey(QStringLiteral("C1"));
        QCOMPARE(w->tvwManage->currentItem(), listed);
        QCOMPARE(w->ListCount, spot == QLatin1String("text") ? 1 : 3);
        // The rest concerns the arrow of a node with children, the one case in which a second
        // click has something to open.
        if (spot != QLatin1String("arrow") || target->childCount() == 0) return;

        // A second click on the arrow opens it again, still without loading.
        const QRect again = w->tvwManage->visualItemRect(target);
        // The rectangle is taken again after the collapse, because the rows may have moved.
        QTest::mouseClick(w->tvwManage->viewport(), Qt::LeftButton, {}, QPoint(again.left() - indent / 2, again.center().y()));
        test::settle();
        QVERIFY(target->isExpanded());
        QCOMPARE(w->panelText(1), panel);
        QCOMPARE(w->tvwManage->currentItem(), listed);
    }

    // The pop-up commands after a right click on a node: the department window
    // opens at the clicked department, the properties window shows it.
    void popUpCommands_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("counts");
        // The letter names the pop-up menu, A for a department and B for the company, and the
        // digit is the index of the entry in it.
        QTest::addColumn<QString>("command");  // A0, A1, B0, B1
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("department");  // shown by the window; "" for none
        QTest::newRow("edit first department") << "C1" << true << "A0"
                                               << "frmManage"
                                               << "一部";
        QTest::newRow("edit second department") << "C2" << true << "A0"
                                                << "frmManage"
                                                << "二部";
        QTest::newRow("edit level 2") << "CC1" << true << "A0"
                                      << "frmManage"
                                      << "分部";
        QTest::newRow("properties") << "CC1" << true << "A1"
                                    << "frmProperty"
                                    << "分部";
        // With the counts hidden a department does not offer this menu. The command is called all
        // the same and must open nothing.
        QTest::newRow("properties without counts") << "C2" << false << "A1"
                                                   << ""
                                                   << "";
        QTest::newRow("company") << "A" << true << "B0"
                                 << "frmCroInfo"
                                 << "";
        // The company node stands for no department, so the window opens at the first one.
        QTest::newRow("departments from the root") << "A" << true << "B1"
                                                   << "frmManage"
                                                   << "一部";
    }
    // The right click has to set the node the command works on. The menu is hidden before the
    // command is given, as it would close on a real choice.
    void popUpCommands() {
        QFETCH(QString, node);
        QFETCH(bool, counts);
        QFETCH(QString, command);
        QFETCH(QString, window);
        QFETCH(QString, department);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        SmallData data(db);
        frmInfo* w = openMain();
        if (!counts) {
            w->chkCount->click();
            w->tvwManage->expandAll();
        }
        clickNode(w, w->nodeByKey(node), Qt::RightButton);
        QMenu* menu = w->mnuPopUp[command.startsWith(QLatin1Char('A')) ? 0 : 1];
        // The check is limited to the rows with counts, since the other row calls a command whose
        // menu is not shown.
        if (counts) QVERIFY(menu->isVisible());
        menu->hide();
        const int index = command.mid(1).toInt();
        // The entries of the first menu are called through their handler with the index; those of
        // the second are triggered as actions.
        if (command.startsWith(QLatin1Char('A'))) w->mnuPopMenuA_Click(index);
        else w->mnuPopMenuB[size_t(index)]->trigger();
        test::settle();
        QCOMPARE(loadedClasses(), window.isEmpty() ? QStringList{"frmInfo"} : (QStringList{"frmInfo", window}));
        QCOMPARE(w->isEnabled(), window.isEmpty());
        if (window == QLatin1String("frmManage")) {
            auto* manage = qobject_cast<frmManage*>(ui::loadedForms().back());
            // The record the window stands on and the text in its field are both compared, as they
            // could differ if the field had not been refreshed.
            QCOMPARE(manage->departments().value(QStringLiteral("隶属部门")).toString(), department);
            QCOMPARE(manage->txtName->text(), department);
        }
        if (window == QLatin1String("frmProperty"))
            QCOMPARE(qobject_cast<frmProperty*>(ui::loadedForms().back())->shownDepartmentName(), department);
        QCOMPARE(svc.messages().texts(), QStringList());
        QCOMPARE(w->ListCount, 5);  // none of this loads the list
    }

    // ---------------------------------------------------------------- looks

    void screenshots() {
        // Makes pictures of the window with a large demonstration database, at the smallest size
        // and at a wide one. Few values are compared; the aim is the pictures and a run without
        // messages.
        test::Services svc;
        test::TempDb db(false);
        Unload unload;
        // The database is made by the program's own creator at the same path, so the file already
        // there has to go first. The session's connection is opened afterwards.
        QFile::remove(db.path());
        schema::createDatabase(db.path(),
                               {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("x"), .demo = true, .farmers = 2000});
        session().mainConnection().Open(db.connectionString());
        frmInfo* w = openMain();
        // Makes sure the demonstration data is complete before pictures are taken of it.
        QCOMPARE(w->ListCount, 2000);
        w->resize(w->minimumSize());
        test::settle();
        test::screenshot(w, QStringLiteral("frmInfo_min"));
        w->resize(1600, 1000);
        w->setSplitterLeft(3600);
        test::settle();
        test::screenshot(w, QStringLiteral("frmInfo_1600x1000"));
        // A department list, then its pop-up menu.
        QTreeWidgetItem* department = w->nodeByKey(QStringLiteral("CC1"));
        QVERIFY(department);
        // The tree is longer than the window with this data, and a click needs the node inside the
        // visible part.
        w->tvwManage->scrollToItem(department);
        clickNode(w, department, Qt::LeftButton);
        // The left click loads the department and the right click opens its menu, so the picture
        // shows the menu together with the matching list.
        clickNode(w, department, Qt::RightButton);
        QVERIFY(w->mnuPopUp[0]->isVisible());
        test::screenshot(w->mnuPopUp[0], QStringLiteral("frmInfo_popup_department"));
        // The open menu would take the next input and stand in the following picture, so it is
        // closed first.
        w->mnuPopUp[0]->hide();
        test::screenshot(w, QStringLiteral("frmInfo_department"));
        search(w, QStringLiteral("村"), QStringLiteral("Like "), QStringLiteral("村"));
        test::screenshot(w, QStringLiteral("frmInfo_search"));
        QCOMPARE(svc.messages().shown.size(), size_t(0));
    }
};

// The include after this line brings in the code that Qt's meta-object compiler makes for the
// class. It has to stand in this source because the class with Q_OBJECT is declared here and not
// in a header.
QUELLMARK_TEST_MAIN(TestFrmInfo)
#include "test_frmInfo.moc"
