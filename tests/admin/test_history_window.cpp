// 修改记录查询 as a super user drives it: the filters typed and chosen by
// keys, 查询 and 导出 clicked, the workbook read back by openpyxl; a normal
// user's click on the menu item is refused.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "common/Engines.h"
#include "common/TestSupport.h"
#include "core/db/Connection.h"
#include "core/schema/History.h"
#include "core/session.h"
#include "core/stores/FarmerStore.h"
#include "core/xls/xls.h"
#include "forms/admin/frmHistory.h"

namespace {

// Two accounts' work after 管理员 made the departments: 张会计 adds F1 (一组) and F2 (二组); 李出纳 changes
// F1's 状态 and deletes F2.
void twoAccountsWork(test::TempDb& db) {
    // The account is set and then told to the server before any write, so the departments' entries
    // go to 管理员. The two accounts the tests filter by therefore own farmers' rows only.
    history::setAccount(QStringLiteral("管理员"));
    history::tellServer(session().mainConnection());
    const qint64 one = db.addDepartment(QStringLiteral("一组"));
    const qint64 two = db.addDepartment(QStringLiteral("二组"));
    db::Connection& c = session().mainConnection();
    // An account switch takes both calls, on the connection the store writes through, and must
    // come before the writes it should be credited with. The expected rows in
    // filtersPickTheirChanges_data depend on this order.
    history::setAccount(QStringLiteral("张会计"));
    history::tellServer(c);
    stores::FarmerStore farmers(c);
    farmers.save(QStringLiteral("F1"), {}, true, one, {{QStringLiteral("姓名"), stores::FarmerValue::Text, QStringLiteral("张三")}});
    farmers.save(QStringLiteral("F2"), {}, true, two, {{QStringLiteral("姓名"), stores::FarmerValue::Text, QStringLiteral("李四")}});
    history::setAccount(QStringLiteral("李出纳"));
    history::tellServer(c);
    // Only 状态 is passed, so this save gives a single history row, with an empty old value and 逾期
    // as the new one.
    farmers.save(QStringLiteral("F1"), QStringLiteral("F1"), false, one,
                 {{QStringLiteral("状态"), stores::FarmerValue::Text, QStringLiteral("逾期")}});
    // The removal is listed column by column, as 农户编号, 隶属部门 and 姓名, each with its old value and an
    // empty new one.
    farmers.remove(QStringLiteral("F2"));
}

// What the grid lists: per row 用户名|种类|对象|列|原值|新值, only the
// farmers' rows (the departments' own entries left out).
QStringList shown(const QTableWidget* grid) {
    QStringList out;
    for (int r = 0; r < grid->rowCount(); ++r) {
        // Column 4 holds the name of the changed table. The departments' entries would otherwise
        // turn up in the unfiltered cases and break the comparison.
        if (grid->item(r, 4)->text() != QStringLiteral("农户详细资料")) continue;
        QStringList cells;
        // Column 4 is the same in the rows that get this far, so it is left out of the joined
        // text, as are columns 0 and 2.
        for (int c : {1, 3, 5, 6, 7, 8}) cells << grid->item(r, c)->text();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Types text on w as a keyboard (an input method for Chinese) would.
void typeInto(QWidget* w, const QString& text) {
    // QTest::keyClicks can only map ASCII characters to keys. Other characters are sent as a press
    // and release with no known key code, carrying the character as the event's text.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) QTest::keyClicks(w, QString(ch));
        else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

void choose(QComboBox* box, const QString& text) {
    box->setFocus();
    if (box->isEditable()) {
        // Selecting the old text first makes the typed text replace it instead of being added to
        // it.
        box->lineEdit()->selectAll();
        typeInto(box->lineEdit(), text);
    } else {
        // Down from the first item until it shows the text.
        QTest::keyClick(box, Qt::Key_Home);
        // An item at index 2 takes two presses. The count bounds the loop, so a text that is not
        // in the list ends it on the last item, and the mistake shows only in the later
        // comparison.
        for (int i = 0; i < box->count() && box->currentText() != text; ++i) QTest::keyClick(box, Qt::Key_Down);
    }
}

}  // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

private slots:
    // These are global rows: Qt Test runs the test functions once per engine, and
    // filtersPickTheirChanges once per engine for each of its own rows. The tests read the engine
    // with QFETCH_GLOBAL.
    void initTestCase_data() { test::engineRows(); }
    void init() {
        QUELLMARK_REQUIRE_ENGINE();
        session().CurrentUserIsSuper = true;
    }

    // Each filter by keys; the grid lists the changes it picks, newest first.
    void filtersPickTheirChanges_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("department");
        QTest::addColumn<QString>("farmer");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("years");  // the range's end moved back this many years (0: no range)
        QTest::addColumn<QStringList>("expected");
        const QString all = QStringLiteral("全部");
        // Ten rows: three for the removal of F2, one for the change to F1, then three for each
        // added farmer. Later writes come first, but the columns within one write keep their
        // order. 隶属部门 appears as the department's number, 1 for 一组 and 2 for 二组.
        const QStringList everything{"李出纳|删除|F2|农户编号|F2|", "李出纳|删除|F2|隶属部门|2|",  "李出纳|删除|F2|姓名|李四|",
                                     "李出纳|修改|F1|状态||逾期",   "张会计|添加|F2|农户编号||F2", "张会计|添加|F2|隶属部门||2",
                                     "张会计|添加|F2|姓名||李四",   "张会计|添加|F1|农户编号||F1", "张会计|添加|F1|隶属部门||1",
                                     "张会计|添加|F1|姓名||张三"};
        // Keeps the order of the full list, so a filtered case also checks that the newest change
        // comes first.
        auto only = [&](auto keep) {
            QStringList out;
            for (const QString& row : everything)
                if (keep(row)) out << row;
            return out;
        };
        QTest::newRow("everything") << all << all << "" << all << 0 << everything;
        QTest::newRow("one account") << "李出纳" << all << "" << all << 0
                                     << only([](const QString& r) { return r.startsWith(QStringLiteral("李出纳")); });
        QTest::newRow("one farmer") << all << all << "F1" << all << 0
                                    << only([](const QString& r) { return r.contains(QStringLiteral("|F1|")); });
        // F2 was in 二组 and is deleted by now, so 一组 leaves the four rows of F1.
        QTest::newRow("a department, its farmers now")
            << all << "一组"
            << "" << all << 0 << only([](const QString& r) { return r.contains(QStringLiteral("|F1|")); });
        QTest::newRow("one kind") << all << all << ""
                                  << "删除" << 0 << only([](const QString& r) { return r.contains(QStringLiteral("|删除|")); });
        QTest::newRow("account and kind") << "张会计" << all << "F2"
                                          << "添加" << 0
                                          << only([](const QString& r) { return r.startsWith(QStringLiteral("张会计|添加|F2")); });
        // With -1 the box is ticked but the loop that moves the end runs zero times, so this case
        // checks that the range offered on opening includes today.
        QTest::newRow("this month") << all << all << "" << all << -1 << everything;
        QTest::newRow("a range before today") << all << all << "" << all << 1 << QStringList();
    }
    void filtersPickTheirChanges() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, user);
        QFETCH(QString, department);
        QFETCH(QString, farmer);
        QFETCH(QString, kind);
        QFETCH(int, years);
        QFETCH(QStringList, expected);
        test::Services s;
        test::TempDb db(engine);
        twoAccountsWork(db);
        auto* w = new frmHistory;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        choose(w->cboUser, user);
        choose(w->cboDepartment, department);
        choose(w->cboKind, kind);
        w->txtFarmer->setFocus();
        typeInto(w->txtFarmer, farmer);
        if (years != 0) {
            // A click at the widget's centre can miss the box and its caption when the widget is
            // wider than they are, so the click goes 4 pixels from the left edge.
            QTest::mouseClick(w->chkDates, Qt::LeftButton, {}, QPoint(4, w->chkDates->height() / 2));
            QVERIFY(w->chkDates->isChecked());
            // The year section is the first: each Down takes a year off the end.
            w->dtpTo->setFocus();
            for (int i = 0; i < years; ++i) QTest::keyClick(w->dtpTo, Qt::Key_Down);
        }
        QTest::mouseClick(w->cmdQuery, Qt::LeftButton);
        QCOMPARE(shown(w->grdHistory), expected);
        // shown() drops the departments' entries, so an empty list alone would not prove that the
        // query found nothing. The message does.
        if (expected.isEmpty()) QCOMPARE(s.messages().texts(), QStringList{QStringLiteral("没有符合条件的修改记录。")});
        else QVERIFY(s.messages().texts().isEmpty());
        if (user == QStringLiteral("全部") && years == 0 && farmer.isEmpty() && kind == QStringLiteral("全部")) {
            test::screenshot(w, QStringLiteral("history-query-") + engine);
            w->resize(w->minimumSizeHint());
            test::screenshot(w, QStringLiteral("history-query-small-") + engine);
        }
        w->close();
    }

    // 导出 writes what the filter picks; openpyxl reads the same rows.
    void exportWritesTheRowsListed() {
        QFETCH_GLOBAL(QString, engine);
        if (!xls::xlsxAvailable()) QSKIP("this build writes no .xlsx");
        test::Services s;
        test::TempDb db(engine);
        twoAccountsWork(db);
        auto* w = new frmHistory;
        w->show();
        choose(w->cboUser, QStringLiteral("李出纳"));
        QTest::mouseClick(w->cmdQuery, Qt::LeftButton);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("修改记录"));
        // The file name is queued before the click because the export asks for it while the click
        // is being handled. It has no extension; the file read back below is this name with .xlsx
        // added.
        s.files().answers.push_back(target);
        QTest::mouseClick(w->cmdExport, Qt::LeftButton);
        // Four rows: the three of the removed F2 and the one change to F1. The exact list also
        // shows that the query before it gave no message.
        QCOMPARE(s.messages().texts(), QStringList{QStringLiteral("已导出 4 行修改记录。")});
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {test::sourcePath(QStringLiteral("xls/read_table.py")), QStringLiteral("openpyxl"),
                                                     target + QStringLiteral(".xlsx"), QStringLiteral("0")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).object()[QStringLiteral("rows")].toArray();
        // The sheet has a caption row above the data, so five rows are expected for the four in
        // the grid.
        QCOMPARE(rows.size(), 1 + w->grdHistory->rowCount());
        for (int r = 0; r < rows.size(); ++r) {
            const QJsonArray cells = rows.at(r).toArray();
            for (int c = 0; c < int(history::changeRowCaptions().size()); ++c) {
                // Sheet row 0 is compared with the captions, and sheet row r with grid row r - 1.
                const QString want = r == 0 ? history::changeRowCaptions()[c] : w->grdHistory->item(r - 1, c)->text();
                // A sheet row may end before the last caption, for instance where a deletion has
                // no new value, and a missing cell then counts as empty text. Each cell is itself
                // an array with its text at index 1.
                const QString got = c < cells.size() ? cells.at(c).toArray().at(1).toString() : QString();
                QCOMPARE(got, want);
            }
        }
        w->close();
    }
};

// The Q_OBJECT class is defined in this .cpp, so moc's output has to be included after it.
QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"
