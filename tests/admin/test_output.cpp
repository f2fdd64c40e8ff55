// The export window and `quellmark-db export`: the files they write are read
// back with independent readers (xlrd for .xls, zip+XML for .xlsx, csv).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "core/db/Connection.h"
#include "core/export/FarmerExport.h"
#include "core/session.h"
#include "core/xls/xls.h"
#include "forms/admin/frmOutput.h"

namespace {

// Runs the Python reader as a separate process and parses the JSON object it prints. first and
// count select a slice of sheet rows; a negative count leaves that argument out. On a timeout of
// 300 seconds or a non-zero exit code the reader's error output is logged and an empty object
// comes back, so a test fails at its next comparison rather than here.
QJsonObject readBack(const QString& kind, const QString& path, int first = 0, int count = -1) {
    QStringList args{test::sourcePath(QStringLiteral("xls/read_table.py")), kind, path, QString::number(first)};
    if (count >= 0) args << QString::number(count);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        qWarning().noquote() << "reader failed:" << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The index counts within the rows that were read, not within the sheet: after readBack(kind,
// path, 65534, 2), row 0 is sheet row 65534. An index past the end gives an empty array, not a
// crash.
QJsonArray rowOf(const QJsonObject& book, int r) { return book[QStringLiteral("rows")].toArray().at(r).toArray(); }
// A cell is an array with its type at 0 and its value at 1. For a cell that is not there both read
// as empty, so a comparison with an empty string alone does not prove that the cell exists.
QJsonArray cellOf(const QJsonObject& book, int r, int c) { return rowOf(book, r).at(c).toArray(); }
QStringList textsOfRow(const QJsonObject& book, int r) {
    QStringList out;
    for (const QJsonValue& c : rowOf(book, r)) out << c.toArray().at(1).toString();
    return out;
}
// Starts at row 1 to leave out the header, so it suits books read from their first row. On a slice
// that begins further down it would drop a row of data.
QStringList columnTexts(const QJsonObject& book, int c) {
    QStringList out;
    const QJsonArray rows = book[QStringLiteral("rows")].toArray();
    for (int r = 1; r < rows.size(); ++r) out << rows.at(r).toArray().at(c).toArray().at(1).toString();
    return out;
}

// Hidden entries are listed too, so a temporary file whose name starts with a dot would also show
// up. The fixed sort by name lets the result be compared with a literal list.
QStringList entries(const QString& dir) { return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }

// A file that cannot be opened gives the same empty array as an empty file; callers compare with
// content that is not empty.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString toolPath() { return qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"); }

// Two departments whose names sort "a部" before "B部" (letter case ignored),
// farmers entered out of order.
void smallFixture(test::TempDb& db) {
    // B部 is entered before a部, so the order of entry is not the order of the names. A sort that
    // respected letter case would also put B部 first, since B is 0x42 and a is 0x61. The expected
    // farmer order 002, 004, 001, 003 appears only when case is ignored.
    const qint64 b = db.addDepartment(QStringLiteral("B部"));
    const qint64 a = db.addDepartment(QStringLiteral("a部"));
    db.addFarmer(QStringLiteral("003"), b, QStringLiteral("王三"),
                 {{QStringLiteral("登记日期"), QDate(2021, 3, 4)},
                  {QStringLiteral("年龄"), 41},
                  {QStringLiteral("乡(镇)"), QStringLiteral("城关镇")}});
    // 002 has a fractional age and no town, which gives tickedColumnsInListOrder a number with
    // decimals and an empty cell in the same row.
    db.addFarmer(QStringLiteral("002"), a, QStringLiteral("李二"),
                 {{QStringLiteral("登记日期"), QDate(2020, 1, 2)}, {QStringLiteral("年龄"), 35.5}});
    db.addFarmer(QStringLiteral("001"), b, QStringLiteral("张一"), {{QStringLiteral("乡(镇)"), QStringLiteral("东坝乡")}});
    // 004 has no optional value at all: a row whose ticked columns must all come out as empty
    // cells.
    db.addFarmer(QStringLiteral("004"), a, QStringLiteral("赵四"));
}

// n farmers in one department, numbered 000001.. in one transaction.
qint64 manyFarmers(test::TempDb& db, int n) {
    // The department is returned so that a caller can add further farmers to it, as xlsRowLimit
    // does with number 065536.
    const qint64 d = db.addDepartment(QStringLiteral("总社"));
    // Without the enclosing transaction each insert would be committed by itself, which is slow at
    // the 65535 rows xlsRowLimit asks for.
    db.exec(QStringLiteral("begin"));
    db::Statement ins(db.check(), QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values (?, ?, ?)"));
    for (int i = 1; i <= n; ++i) {
        // The number is padded to six digits, so 42 becomes 000042. That makes text order equal to
        // numeric order up to 999999, and tests can work out the farmer expected in a given row
        // from its index.
        ins.bind({QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')), d, QStringLiteral("农户%1").arg(i)});
        ins.next();
    }
    db.exec(QStringLiteral("commit"));
    return d;
}

// Ticks columns by their exact name, each of which must occur once in the list. A failing check
// leaves this helper but not the test that called it; the test runs on and is reported as failed.
void tick(frmOutput& w, const QStringList& names) {
    for (const QString& n : names) {
        const auto items = w.litName->findItems(n, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(n));
        items.front()->setCheckState(Qt::Checked);
    }
}

// A finished export says so once: how many farmers went into which file.
void verifyFinished(test::Services& s, int farmers, const QString& file) {
    // Exactly one message may have been shown since the list was last cleared. A test that exports
    // twice has to clear shown in between, or the second call fails here.
    QVERIFY2(s.messages().shown.size() == 1, qPrintable(s.messages().last()));
    const test::Message m = s.messages().shown[0];
    QCOMPARE(m.icon, ui::Icon::Information);
    QVERIFY2(m.text.startsWith(QStringLiteral("导出完成:共 ")), qPrintable(m.text));
    QVERIFY2(m.text.endsWith(QStringLiteral(" 户,已保存到“%1”。").arg(QDir::toNativeSeparators(file))), qPrintable(m.text));
    // A negative count means that the caller does not care how many farmers were written; the
    // start and end of the text have been checked above either way.
    if (farmers >= 0) QCOMPARE(m.text, QStringLiteral("导出完成:共 %1 户,已保存到“%2”。").arg(farmers).arg(QDir::toNativeSeparators(file)));
}

// The state the window must be back in after a run, whether it finished, was refused, failed or
// was stopped: both buttons usable, the status text empty and the progress bar hidden.
void verifyIdle(frmOutput& w) {
    QVERIFY(!w.isExporting());
    QVERIFY(w.cmdOut->isEnabled());
    QVERIFY(w.cmdCancel->isEnabled());
    QCOMPARE(w.lblCount->text(), QString());
    QVERIFY(w.proBar->isHidden());
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the one it is named after. A typical test creates Services and a TempDb, queues the
// answers the dialogs will give, opens the window, starts the export and then inspects the
// recorded messages and the written file. Answers are queued before the click because the export
// is over when the click returns. No test uses a window after closing it. Umask, file size limit
// and current folder belong to the whole process, not to one test.
class TestOutput : public QObject {
    Q_OBJECT
private slots:
    void opensWithViewColumns();
    void selectAllAndNone();
    void fixedColumnsOnly();
    void tickedColumnsInListOrder();
    void rowsInTheOrderOfTheView();
    void badInputReadsBackExactly();
    void formatFromChosenName_data();
    void formatFromChosenName();
    void csvForSpreadsheetByKeys();
    void currentListOnly();
    void exportOfHostileNamesUnderUmask_data();
    void exportOfHostileNamesUnderUmask();
    void nameWithoutExtensionTakesTheChosenType_data();
    void nameWithoutExtensionTakesTheChosenType();
    void cancelledDialogWritesNothing();
    void emptyViewWritesNothing();
    void stopRequest_data();
    void stopRequest();
    void unwritableTarget_data();
    void unwritableTarget();
    void failingQueryShowsItsDescription();
    void failingWriteLeavesNothing();
    void xlsRowLimit();
    void toolWritesTheSameWorkbook();
    void toolRefusesUnknownColumn();
};

void TestOutput::opensWithViewColumns() {
    test::Services s;
    test::TempDb db;
    auto* w = new frmOutput;
    w->show();
    QCOMPARE(w->windowTitle(), QStringLiteral("输出"));
    QCOMPARE(w->stbOut->tabText(0), QStringLiteral("Excel 输出"));
    // Every column of the view after the first three, in the view's order, none ticked.
    db::Statement st(db.check(), QStringLiteral("select * from v农户详细资料 where 0"));
    QStringList expected;
    // Columns 0 to 2 are 农户编号, 隶属部门 and 姓名. They go into every export, so the window does not list
    // them for ticking.
    for (int i = 3; i < st.columnCount(); ++i) expected << st.columnName(i);
    QStringList listed;
    for (int i = 0; i < w->litName->count(); ++i) {
        listed << w->litName->item(i)->text();
        QCOMPARE(w->litName->item(i)->checkState(), Qt::Unchecked);
    }
    QCOMPARE(listed, expected);
    QVERIFY(listed.contains(QStringLiteral("乡(镇)")));
    verifyIdle(*w);
    // While the export window is open the main window, if there is one, must not take input.
    QVERIFY(!ui::mainWindow() || !ui::mainWindow()->isEnabled());
    test::screenshot(w, QStringLiteral("frmOutput_idle"));
    w->close();
}

void TestOutput::selectAllAndNone() {
    test::Services s;
    test::TempDb db;
    auto* w = new frmOutput;
    w->show();
    // One column is ticked beforehand, so selecting all has to set every tick; a button that
    // merely toggled them would leave this one out.
    w->litName->item(2)->setCheckState(Qt::Checked);
    // Moves the current row away from the top, otherwise the check that the button returns it to
    // row 0 would prove nothing.
    w->litName->setCurrentRow(5);
    w->cmdselect[0]->click();
    QCOMPARE(w->tickedColumns().size(), w->litName->count());
    QCOMPARE(w->litName->currentRow(), 0);
    w->litName->setCurrentRow(5);
    w->cmdselect[1]->click();
    QVERIFY(w->tickedColumns().isEmpty());
    QCOMPARE(w->litName->currentRow(), 0);
    // Enter presses the focused button; elsewhere it starts the export.
    QApplication::setActiveWindow(w);
    // Key presses depend on the focus, and a widget gets that only in an active window, so the
    // test waits for activation before it sends any.
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->cmdselect[0]->setFocus();
    QTest::keyClick(w->cmdselect[0], Qt::Key_Return);
    QCOMPARE(w->tickedColumns().size(), w->litName->count());
    // No save dialog was asked for, so Enter on the focused button pressed that button and did not
    // start the export as well.
    QVERIFY(s.files().calls.empty());
    w->litName->setFocus();
    s.files().answers.push_back(QString());  // the save dialog, cancelled
    QTest::keyClick(w->litName, Qt::Key_Return);
    // One call to the save dialog shows that Enter on the list did start the export, which the
    // empty answer then ended.
    QCOMPARE(int(s.files().calls.size()), 1);
    w->close();
}

void TestOutput::fixedColumnsOnly() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("农户.xls"));
    s.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    w->cmdOut->click();

    QCOMPARE(int(s.files().calls.size()), 1);
    QVERIFY(s.files().calls[0].save);
    QCOMPARE(s.files().calls[0].title, QStringLiteral("另存为Excel文档"));
    const QString filter = s.files().calls[0].filter;
    QVERIFY2(filter.startsWith(QStringLiteral("Excel文件(*.xls)")), qPrintable(filter));
    QVERIFY(filter.contains(QStringLiteral("CSV 文件(*.csv)")));
    // The .xlsx type is offered exactly when the program is able to write it, so this holds in
    // builds with and without that support.
    QCOMPARE(filter.contains(QStringLiteral("Excel 2007 工作簿(*.xlsx)")), xls::xlsxAvailable());
    verifyFinished(s, 4, target);
    verifyIdle(*w);

    const QJsonObject book = readBack(QStringLiteral("xls"), target);
    QCOMPARE(book[QStringLiteral("warnings")].toArray().size(), 0);
    QCOMPARE(book[QStringLiteral("ncols")].toInt(), 3);
    // One header row and the four farmers of smallFixture.
    QCOMPARE(book[QStringLiteral("nrows")].toInt(), 5);
    QCOMPARE(textsOfRow(book, 0), (QStringList{"农户编号", "隶属部门", "姓名"}));
    // Ordered by department name (letter case ignored), then farmer number.
    QCOMPARE(columnTexts(book, 0), (QStringList{"002", "004", "001", "003"}));
    QCOMPARE(columnTexts(book, 1), (QStringList{"a部", "a部", "B部", "B部"}));
    QCOMPARE(columnTexts(book, 2), (QStringList{"李二", "赵四", "张一", "王三"}));
    // The target is the sole entry in the folder, so no temporary file outlived the export.
    QCOMPARE(entries(out.path()), QStringList{QStringLiteral("农户.xls")});
    w->close();
}

// The order of ticking must not matter. 年龄, 乡(镇) and 登记日期 are ticked in that order and come out as
// 登记日期, 乡(镇), 年龄 in columns 3, 4 and 5, behind the three fixed ones. The rows are 002, 004, 001
// and 003 at sheet rows 1 to 4.
void TestOutput::tickedColumnsInListOrder() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("t.xls"));
    s.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    tick(*w, {QStringLiteral("年龄"), QStringLiteral("乡(镇)"), QStringLiteral("登记日期")});  // ticked out of list order
    w->cmdOut->click();
    verifyFinished(s, -1, target);

    const QJsonObject book = readBack(QStringLiteral("xls"), target);
    QCOMPARE(textsOfRow(book, 0), (QStringList{"农户编号", "隶属部门", "姓名", "登记日期", "乡(镇)", "年龄"}));
    // 002 (a部): a date value, no town, a fractional number.
    QCOMPARE(cellOf(book, 1, 3).at(0).toString(), QStringLiteral("date"));
    // The reader gives a date as text with a time of day; a pure date reads back as midnight.
    QCOMPARE(cellOf(book, 1, 3).at(1).toString(), QStringLiteral("2020-01-02 00:00:00"));
    QCOMPARE(cellOf(book, 1, 4).at(0).toString(), QStringLiteral("empty"));
    QCOMPARE(cellOf(book, 1, 5).at(0).toString(), QStringLiteral("number"));
    QCOMPARE(cellOf(book, 1, 5).at(1).toDouble(), 35.5);
    // 004 (a部): nothing but the fixed columns.
    for (int c = 3; c < 6; ++c) QCOMPARE(cellOf(book, 2, c).at(0).toString(), QStringLiteral("empty"));
    // 003 (B部): the town with parentheses in its column name.
    QCOMPARE(cellOf(book, 4, 0).at(1).toString(), QStringLiteral("003"));
    QCOMPARE(cellOf(book, 4, 4).at(1).toString(), QStringLiteral("城关镇"));
    QCOMPARE(cellOf(book, 4, 5).at(1).toDouble(), 41.0);
    QCOMPARE(cellOf(book, 4, 3).at(1).toString(), QStringLiteral("2021-03-04 00:00:00"));
    w->close();
}

// The rows of the workbook are exactly the view's rows ordered by 隶属部门
// then 农户编号: departments whose names differ only in letter case form one
// group, farmers without a department (none, or one that is gone) come first.
void TestOutput::rowsInTheOrderOfTheView() {
    test::Services s;
    test::TempDb db;
    // Two separate departments whose names are equal apart from letter case, with farmers spread
    // over both. Sorted as one group they interleave by number: 02, 03, 07, X4, x5.
    const qint64 upper = db.addDepartment(QStringLiteral("A部"));
    const qint64 lower = db.addDepartment(QStringLiteral("a部"));
    const qint64 other = db.addDepartment(QStringLiteral("乙部"));
    db.addFarmer(QStringLiteral("07"), lower, QStringLiteral("甲"));
    db.addFarmer(QStringLiteral("03"), upper, QStringLiteral("乙"));
    db.addFarmer(QStringLiteral("x5"), upper, QStringLiteral("丙"));
    db.addFarmer(QStringLiteral("X4"), lower, QStringLiteral("丁"));
    db.addFarmer(QStringLiteral("01"), other, QStringLiteral("戊"));
    db.addFarmer(QStringLiteral("09"), 9999, QStringLiteral("己"));  // its department is gone
    db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('08', null, '庚')"));
    db.addFarmer(QStringLiteral("02"), lower, QStringLiteral("辛"));
    // The expected order is taken from the view itself before the export, so the test follows the
    // database's own rules of comparison instead of repeating them here.
    const QStringList expected = db.column(QStringLiteral("select 农户编号 from v农户详细资料 order by 隶属部门, 农户编号"));
    // Pins the start of the expectation by hand. 08 has no department and 09 has one that is gone;
    // both show an empty department, so the farmer number alone decides between them.
    QCOMPARE(expected.mid(0, 2), (QStringList{"08", "09"}));

    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("order.xls"));
    s.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    w->cmdOut->click();
    verifyFinished(s, -1, target);
    const QJsonObject book = readBack(QStringLiteral("xls"), target);
    QCOMPARE(columnTexts(book, 0), expected);
    // The third row is 02 of a部, ahead of 03 of A部. If case separated the two departments, all of
    // A部 would come first and A部 would stand here.
    QCOMPARE(columnTexts(book, 1).mid(0, 3), (QStringList{QString(), QString(), QStringLiteral("a部")}));
    w->close();
}

// Puts one awkward value into each of several columns of farmer A1 and expects every one back
// unchanged. Farmer A2 has nothing but the fixed columns, which shows how a row of empty cells is
// written.
void TestOutput::badInputReadsBackExactly() {
    test::Services s;
    test::TempDb db;
    const qint64 d = db.addDepartment(QStringLiteral("部"));
    QString longText;
    // Cycles through the 13 characters of the literal up to a length of 10000. That is more than a
    // single BIFF8 record of 8224 bytes can hold, so the text must be continued across records,
    // and it stays below the 32767 characters a cell may have.
    for (int i = 0; i < 10000; ++i) longText.append(QChar(u"农户信用社贷款abcXYZ"[i % 13]));
    // All three kinds of line break, CR LF, LF and CR, in one value; none may be turned into
    // another.
    const QString multiLine = QStringLiteral("第一行\r\n第二行\n第三行\r末");
    // The two emoji lie outside the basic plane and take two UTF-16 units each, so these 4
    // characters are 6 units. A length counted in characters, or a pair torn apart, would damage
    // the text.
    const QString emoji = QStringLiteral("笑\U0001F600脸\U0001F44D");
    const QString quotes = QStringLiteral("他说:\"好\",'行'; a,b");
    // The dates are the first and the last day a spreadsheet can show in the 1900 date system. The
    // value 3.5亩 begins like a number but has to stay text.
    db.addFarmer(QStringLiteral("A1"), d, QStringLiteral("甲"),
                 {{QStringLiteral("遵纪守法情况"), longText},
                  {QStringLiteral("其他"), multiLine},
                  {QStringLiteral("配偶单位"), emoji},
                  {QStringLiteral("民族"), quotes},
                  {QStringLiteral("出生日期"), QDate(1900, 1, 1)},
                  {QStringLiteral("登记日期"), QDate(9999, 12, 31)},
                  {QStringLiteral("承包土地(亩)"), QStringLiteral("3.5亩")}});
    db.addFarmer(QStringLiteral("A2"), d, QStringLiteral("乙"));
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("bad.xls"));
    s.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    // These names stand in the order of the list, because the header is compared with this very
    // list further down. A column added here has to go in its proper place.
    const QStringList ticked{QStringLiteral("登记日期"),     QStringLiteral("出生日期"), QStringLiteral("民族"),
                             QStringLiteral("承包土地(亩)"), QStringLiteral("配偶单位"), QStringLiteral("其他"),
                             QStringLiteral("遵纪守法情况"), QStringLiteral("职务")};
    tick(*w, ticked);
    w->cmdOut->click();
    verifyFinished(s, -1, target);

    const QJsonObject book = readBack(QStringLiteral("xls"), target);
    QCOMPARE(book[QStringLiteral("warnings")].toArray().size(), 0);
    QCOMPARE(textsOfRow(book, 0), QStringList({"农户编号", "隶属部门", "姓名"}) + ticked);
    // The third element of the cell is copied from the cell itself, so the comparison covers just
    // the type and the value.
    QCOMPARE(cellOf(book, 1, 3), (QJsonArray{"date", "9999-12-31 00:00:00", cellOf(book, 1, 3).at(2)}));
    QCOMPARE(cellOf(book, 1, 4), (QJsonArray{"date", "1900-01-01 00:00:00", cellOf(book, 1, 4).at(2)}));
    QCOMPARE(cellOf(book, 1, 5).at(1).toString(), quotes);
    QCOMPARE(cellOf(book, 1, 6).at(1).toString(), QStringLiteral("3.5亩"));
    QCOMPARE(cellOf(book, 1, 7).at(1).toString(), emoji);
    QCOMPARE(cellOf(book, 1, 8).at(1).toString(), multiLine);
    QCOMPARE(cellOf(book, 1, 9).at(1).toString(), longText);
    // 职务 is null for every farmer: empty cells, the header still there.
    QCOMPARE(cellOf(book, 1, 10).at(0).toString(), QStringLiteral("empty"));
    // Three fixed and eight ticked columns make 11 cells. The row of A2 must have them all,
    // although everything after the name is empty.
    QCOMPARE(rowOf(book, 2).size(), 11);
    QCOMPARE(cellOf(book, 2, 1).at(1).toString(), QStringLiteral("部"));
    w->close();
}

void TestOutput::formatFromChosenName_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("kind");
    QTest::newRow("xls") << "a.xls"
                         << "a.xls"
                         << "xls";
    // A name without a suffix becomes an .xls, since the four farmers of smallFixture fit into
    // one.
    QTest::newRow("no suffix") << "a"
                               << "a.xls"
                               << "xls";
    QTest::newRow("csv") << "a.csv"
                         << "a.csv"
                         << "csv";
    // The suffix is recognised in capitals too, and the name keeps its spelling: a.XLSX is written
    // as a.XLSX. The row exists just where .xlsx can be written.
    if (xls::xlsxAvailable())
        QTest::newRow("xlsx") << "a.XLSX"
                              << "a.XLSX"
                              << "xlsx";
}

void TestOutput::formatFromChosenName() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(QString, kind);
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    s.files().answers.push_back(out.filePath(chosen));
    auto* w = new frmOutput;
    w->show();
    tick(*w, {QStringLiteral("乡(镇)")});
    w->cmdOut->click();
    verifyFinished(s, -1, out.filePath(written));
    QCOMPARE(entries(out.path()), QStringList{written});
    // The file is opened with the reader for the expected kind, so a workbook saved under the
    // wrong suffix would be noticed here.
    const QJsonObject book = readBack(kind, out.filePath(written));
    QCOMPARE(textsOfRow(book, 0), (QStringList{"农户编号", "隶属部门", "姓名", "乡(镇)"}));
    QCOMPARE(columnTexts(book, 0), (QStringList{"002", "004", "001", "003"}));
    QCOMPARE(cellOf(book, 4, 3).at(1).toString(), QStringLiteral("城关镇"));
    // The CSV must start with a byte order mark, by which a spreadsheet recognises the text as
    // UTF-8.
    if (kind == QLatin1String("csv")) QVERIFY(book[QStringLiteral("bom")].toBool());
    w->close();
}

// An export through the window, the process under umask 077 and a killed
// export's temporary beside the target: the file is private like any new
// file, the temporary is gone, and names that a spreadsheet would run as
// formulas arrive as text (behind an apostrophe in CSV, as text cells in a
// workbook); a number stays a number.
void TestOutput::exportOfHostileNamesUnderUmask_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("kind");
    QTest::newRow("csv") << QStringLiteral("名单.csv") << QStringLiteral("csv");
    QTest::newRow("xls") << QStringLiteral("名单.xls") << QStringLiteral("xls");
    // This row names a different reader than formatFromChosenName does for .xlsx. It reports cell
    // types as the letters s and n, not as words, and the checks below allow for that.
    if (xls::xlsxAvailable()) QTest::newRow("xlsx") << QStringLiteral("名单.xlsx") << QStringLiteral("openpyxl");
}

void TestOutput::exportOfHostileNamesUnderUmask() {
    QFETCH(QString, chosen);
    QFETCH(QString, kind);
    test::Services s;
    test::TempDb db;
    const qint64 d = db.addDepartment(QStringLiteral("城关"));
    const QString link = QStringLiteral("=HYPERLINK(\"http://x.example/\",\"y\")");
    // A negative number begins with a character that can also open a formula. It is here to show
    // that numbers are not given the apostrophe that such texts get.
    db.addFarmer(QStringLiteral("001"), d, link, {{QStringLiteral("年龄"), -2}});
    db.addFarmer(QStringLiteral("002"), d, QStringLiteral("@SUM(A1)"), {{QStringLiteral("年龄"), 40}});
    QTemporaryDir out;
    const QString target = out.filePath(chosen);
    const QString stale = target + QStringLiteral(".tmp-Old123");
    {
        QFile f(stale);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("农户编号,隶属部门,姓名\r\n001,城关,");
    }
    struct utimbuf hourAgo;
    // The leftover is dated back an hour. Just written, it would have the age of a temporary that
    // belongs to an export still running.
    hourAgo.actime = hourAgo.modtime = ::time(nullptr) - 3600;
    QCOMPARE(::utime(QFile::encodeName(stale).constData(), &hourAgo), 0);

    s.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    tick(*w, {QStringLiteral("年龄")});
    // The umask counts for the whole process, so it is set just around the click and put back
    // before the first check; a failing check returns from the test and would leave it in force.
    // The export has ended when the click returns, so all its files are created under 077.
    const mode_t before = ::umask(077);
    QTest::mouseClick(w->cmdOut, Qt::LeftButton);
    ::umask(before);
    verifyFinished(s, -1, target);
    QCOMPARE(entries(out.path()), QStringList{chosen});
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    // A new file asks for 0666, and 0666 without the bits of 077 is 0600. Compared as octal text,
    // a failure shows the mode in its usual form.
    QCOMPARE(QString::number(st.st_mode & 0777, 8), QStringLiteral("600"));

    const QJsonObject book = readBack(kind, target);
    if (kind == QLatin1String("csv")) {
        QCOMPARE(cellOf(book, 1, 2).at(1).toString(), QStringLiteral("'") + link);
        QCOMPARE(cellOf(book, 2, 2).at(1).toString(), QStringLiteral("'@SUM(A1)"));
        QCOMPARE(cellOf(book, 1, 3).at(1).toString(), QStringLiteral("-2"));
    } else {
        const QString text = kind == QLatin1String("xls") ? QStringLiteral("text") : QStringLiteral("s");
        const QString number = kind == QLatin1String("xls") ? QStringLiteral("number") : QStringLiteral("n");
        // In a workbook the cell type already says that this is text, so the value must come back
        // without an apostrophe.
        QCOMPARE(cellOf(book, 1, 2), (QJsonArray{text, link}));
        QCOMPARE(cellOf(book, 2, 2), (QJsonArray{text, QStringLiteral("@SUM(A1)")}));
        QCOMPARE(cellOf(book, 1, 3).at(0).toString(), number);
        QCOMPARE(cellOf(book, 1, 3).at(1).toDouble(), -2.0);
    }
    w->close();
}

void TestOutput::cancelledDialogWritesNothing() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    // A name without a folder would be created in the current folder. Making that the database's
    // folder lets the comparison of its entries catch such a file.
    QDir::setCurrent(db.folder());
    const QStringList before = entries(db.folder());
    s.files().answers.push_back(QString());              // cancelled
    s.files().answers.push_back(QStringLiteral("   "));  // blank once trimmed
    auto* w = new frmOutput;
    w->show();
    // The first round gets the cancelled dialog, the second the blank name. Each asks once more
    // for a file and ends without a message, since giving up is not an error.
    for (int i = 1; i <= 2; ++i) {
        w->cmdOut->click();
        QCOMPARE(int(s.files().calls.size()), i);
        QVERIFY(s.messages().shown.empty());
        verifyIdle(*w);
    }
    QCOMPARE(entries(db.folder()), before);
    w->close();
}

void TestOutput::emptyViewWritesNothing() {
    test::Services s;
    test::TempDb db;
    // A department without farmers gives the view no row: the database is not empty, but there is
    // nothing to export.
    db.addDepartment(QStringLiteral("空部"));
    QTemporaryDir out;
    s.files().answers.push_back(out.filePath(QStringLiteral("e.xls")));
    auto* w = new frmOutput;
    w->show();
    w->cmdOut->click();
    QCOMPARE(int(s.messages().shown.size()), 1);
    QCOMPARE(s.messages().shown[0].text, QStringLiteral("未找到记录,保存失败!"));
    QCOMPARE(s.messages().shown[0].icon, ui::Icon::Critical);
    QCOMPARE(s.messages().shown[0].title, ui::appTitle());
    // Even with a file name chosen, a view without rows must not leave a workbook that holds just
    // a header.
    QVERIFY(entries(out.path()).isEmpty());
    verifyIdle(*w);
    w->close();
}

// confirm is the answer to the question whether to stop, and escape selects the key instead of the
// button. The row that goes on with an older file present also shows that the finished export
// replaces that file.
void TestOutput::stopRequest_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("older");  // a file of that name is there before
    QTest::newRow("取消, OK stops, older file kept") << true << false << true;
    QTest::newRow("取消, OK stops, no file") << true << false << false;
    QTest::newRow("取消, Cancel goes on") << false << false << true;
    QTest::newRow("Esc, OK stops") << true << true << false;
    QTest::newRow("Esc, Cancel goes on") << false << true << false;
}

void TestOutput::stopRequest() {
    QFETCH(bool, confirm);
    QFETCH(bool, escape);
    QFETCH(bool, older);
    test::Services s;
    test::TempDb db;
    // Enough rows that the export is still writing when the timer below fires.
    const int n = 3000;
    manyFarmers(db, n);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("stop.xls"));
    if (older) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    s.files().answers.push_back(target);
    s.messages().answers.push_back(confirm ? ui::Answer::OK : ui::Answer::Cancel);
    auto* w = new frmOutput;
    w->show();
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    tick(*w, {QStringLiteral("合同编号")});

    // Cancel is pressed while the export runs (the first time it yields).
    QString statusWhenPressed;
    bool busyWhenPressed = false;
    // Has to be set up before the click, because click() returns after the export has ended.
    // Nothing between this line and the click may process events, or the timer would fire on an
    // idle window and busyWhenPressed would stay false.
    QTimer::singleShot(0, w, [&] {
        statusWhenPressed = w->lblCount->text();
        busyWhenPressed = w->isExporting() && !w->cmdOut->isEnabled() && w->proBar->isVisible();
        test::screenshot(w, QStringLiteral("frmOutput_exporting"));
        if (escape) QTest::keyClick(w, Qt::Key_Escape);
        else w->cmdCancel->click();
    });
    bool writingWhenAsked = false;
    // Runs for every message shown and becomes true when the window reports that it is not
    // exporting at that moment. With two messages, the later one decides the value checked below.
    s.messages().onShow = [&](const test::Message&) { writingWhenAsked = !w->isExporting(); };
    w->cmdOut->click();

    QVERIFY2(busyWhenPressed, qPrintable(statusWhenPressed));
    QVERIFY2(statusWhenPressed.startsWith(QStringLiteral("写入记录中: ")) && statusWhenPressed.endsWith(QStringLiteral("/%1").arg(n)),
             qPrintable(statusWhenPressed));
    // Going on, the export finishes and says so.
    QCOMPARE(int(s.messages().shown.size()), confirm ? 1 : 2);
    if (!confirm) QVERIFY(s.messages().shown[1].text.startsWith(QStringLiteral("导出完成:共 %1 户").arg(n)));
    QCOMPARE(s.messages().shown[0].text, QStringLiteral("确认要中止Excel输出吗?"));
    QCOMPARE(s.messages().shown[0].buttons, ui::Buttons::OKCancel);
    QCOMPARE(s.messages().shown[0].icon, ui::Icon::None);
    QVERIFY(writingWhenAsked);
    verifyIdle(*w);
    if (confirm) {
        // Stopped: an older file is as it was, nothing else is left.
        if (older) {
            QCOMPARE(bytesOf(target), QByteArray("an older file"));
            QCOMPARE(entries(out.path()), QStringList{QStringLiteral("stop.xls")});
        } else {
            QCOMPARE(entries(out.path()), QStringList());
        }
    } else {
        const QJsonObject book = readBack(QStringLiteral("xls"), target);
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), n + 1);
        const QStringList numbers = columnTexts(book, 0);
        // Checks every farmer number, so a row lost or written twice around the interruption would
        // be found: index 0 must be 000001 and index 2999 must be 003000.
        for (int i = 0; i < n; ++i) QCOMPARE(numbers[i], QStringLiteral("%1").arg(i + 1, 6, 10, QLatin1Char('0')));
        QCOMPARE(entries(out.path()), QStringList{QStringLiteral("stop.xls")});
    }
    w->close();
}

void TestOutput::unwritableTarget_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only folder") << "readonly";
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("a folder's name") << "directory";
}

void TestOutput::unwritableTarget() {
    QFETCH(QString, kind);
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    QString target;
    if (kind == QLatin1String("readonly")) {
        // Permission bits do not hold root back, so under root the test uses /proc, where no
        // ordinary file can be created.
        if (geteuid() == 0) {
            target = QStringLiteral("/proc/quellmark-export.xls");  // not writable even for root
        } else {
            QDir(out.path()).mkdir(QStringLiteral("ro"));
            // Read and execute without write: the folder can be entered and listed, but no file
            // can be created in it.
            QFile::setPermissions(out.filePath(QStringLiteral("ro")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            target = out.filePath(QStringLiteral("ro/x.xls"));
        }
    } else if (kind == QLatin1String("missing")) {
        target = out.filePath(QStringLiteral("nowhere/x.xls"));
    } else {
        // A folder already bears the name of the target. The export must fail without removing or
        // replacing it, as the check for a directory below confirms.
        QDir(out.path()).mkdir(QStringLiteral("folder.xls"));
        target = out.filePath(QStringLiteral("folder.xls"));
    }
    s.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    w->cmdOut->click();
    QCOMPARE(int(s.messages().shown.size()), 1);
    const test::Message m = s.messages().shown[0];
    QVERIFY(!m.text.isEmpty());
    QVERIFY2(!m.text.startsWith(QStringLiteral("错误")), qPrintable(m.text));  // the description alone
    QCOMPARE(m.title, ui::appTitle());
    QCOMPARE(m.icon, ui::Icon::None);
    QCOMPARE(m.buttons, ui::Buttons::OK);
    verifyIdle(*w);
    if (kind == QLatin1String("directory")) {
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(entries(out.path()), QStringList{QStringLiteral("folder.xls")});
    } else if (kind == QLatin1String("missing")) {
        QCOMPARE(entries(out.path()), QStringList());
    }
    // Gives the folder its write permission back before QTemporaryDir clears up, since nothing
    // inside could be deleted without it. In the rows that have no such folder the call changes
    // nothing.
    QFile::setPermissions(out.filePath(QStringLiteral("ro")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    w->close();
}

// A query that fails (here: the view is gone) is shown as its description
// alone, and the window is idle again.
void TestOutput::failingQueryShowsItsDescription() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    s.files().answers.push_back(out.filePath(QStringLiteral("q.xls")));
    auto* w = new frmOutput;
    w->show();
    tick(*w, {QStringLiteral("年龄")});
    // The view is dropped after the window has opened and filled its list from it, so it is the
    // export's own query that fails.
    db.exec(QStringLiteral("drop view v农户详细资料"));
    w->cmdOut->click();
    QCOMPARE(int(s.messages().shown.size()), 1);
    const test::Message m = s.messages().shown[0];
    QVERIFY2(m.text.contains(QStringLiteral("v农户详细资料")), qPrintable(m.text));
    QVERIFY2(!m.text.startsWith(QStringLiteral("错误")), qPrintable(m.text));
    QCOMPARE(m.icon, ui::Icon::None);
    QCOMPARE(m.buttons, ui::Buttons::OK);
    QCOMPARE(m.title, ui::appTitle());
    verifyIdle(*w);
    QCOMPARE(entries(out.path()), QStringList());
    w->close();
}

// The disk fills up while the rows are written (a file size limit stands in
// for it): the description is shown, nothing is left beside the older file.
void TestOutput::failingWriteLeavesNothing() {
    test::Services s;
    test::TempDb db;
    // Small departments: the engine sorts each in memory.
    std::vector<qint64> departments;
    // The size limit set below applies to every file the process writes, the engine's temporary
    // ones included. With 3000 farmers spread over 30 departments, each has 100 farmers with about
    // 4.5 KB of text, some 450 KB to sort, which is less than the limit of 512 KB.
    for (int i = 0; i < 30; ++i) departments.push_back(db.addDepartment(QStringLiteral("部%1").arg(i)));
    // 1500 characters for each of 3000 farmers make about 9 MB in UTF-16, far beyond the limit.
    // The number appended to each text keeps them all different, so they cannot be stored once and
    // shared.
    const QString opinion = QString(1500, QChar(u'信'));
    db.exec(QStringLiteral("begin"));
    for (int i = 1; i <= 3000; ++i)
        db.addFarmer(QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')), departments[size_t(i % 30)], QStringLiteral("农户%1").arg(i),
                     {{QStringLiteral("信贷员意见"), QString(opinion).append(QString::number(i))}});
    db.exec(QStringLiteral("commit"));
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("full.xls"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    s.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    // All columns are ticked so that 信贷员意见, which carries the bulk of the data, is among them.
    w->cmdselect[0]->click();

    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the export can report.
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 512 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    w->cmdOut->click();
    // Limit and signal handling are restored before the first check. A failing check returns from
    // the test, and the tests after it would otherwise run with 512 KB per file.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);

    QCOMPARE(int(s.messages().shown.size()), 1);
    const test::Message m = s.messages().shown[0];
    QVERIFY2(m.text.contains(QStringLiteral("full.xls")), qPrintable(m.text));
    QCOMPARE(m.icon, ui::Icon::None);
    QCOMPARE(m.title, ui::appTitle());
    verifyIdle(*w);
    QCOMPARE(bytesOf(target), QByteArray("an older file"));
    QCOMPARE(entries(out.path()), QStringList{QStringLiteral("full.xls")});
    w->close();
}

void TestOutput::xlsRowLimit() {
    test::Services s;
    test::TempDb db;
    // An .xls sheet has 65536 rows and the header takes one, so 65535 farmers are the most that
    // fit.
    const qint64 dept = manyFarmers(db, 65535);
    QTemporaryDir out;
    const QString full = out.filePath(QStringLiteral("full.xls"));
    s.files().answers.push_back(full);
    auto* w = new frmOutput;
    w->show();
    // The window repaints while it works: a look at it part-way.
    QString statusPartWay;
    QTimer look;
    look.setInterval(5);
    // Timer events arrive during the export only if it lets the event loop run, so a captured
    // status is proof that the window stays alive. The first status that reports writing and is
    // not yet the final count is kept; later ticks return at once.
    QObject::connect(&look, &QTimer::timeout, w, [&] {
        const QString status = w->lblCount->text();
        if (!statusPartWay.isEmpty() || !status.startsWith(QStringLiteral("写入记录中: ")) ||
            status.endsWith(QStringLiteral(" 65535/65535")))
            return;
        statusPartWay = status;
        test::screenshot(w, QStringLiteral("frmOutput_exporting_partway"));
    });
    look.start();
    w->cmdOut->click();
    look.stop();
    verifyFinished(s, 65535, full);
    QVERIFY(s.files().calls.back().filter.startsWith(QStringLiteral("Excel文件(*.xls)")));  // they fit
    // Cleared because the refusal further down is compared with the complete list of messages.
    s.messages().shown.clear();
    QVERIFY2(statusPartWay.startsWith(QStringLiteral("写入记录中: ")) && statusPartWay.endsWith(QStringLiteral("/65535")),
             qPrintable(statusPartWay));
    // Just the last two rows are read. With the header at row 0, sheet row 65534 holds farmer
    // 065534. nrows still counts the whole sheet: 65535 farmers and the header make 65536.
    QJsonObject book = readBack(QStringLiteral("xls"), full, 65534, 2);
    QCOMPARE(book[QStringLiteral("nrows")].toInt(), 65536);
    QCOMPARE(cellOf(book, 0, 0).at(1).toString(), QStringLiteral("065534"));
    QCOMPARE(cellOf(book, 1, 0).at(1).toString(), QStringLiteral("065535"));
    QCOMPARE(cellOf(book, 1, 2).at(1).toString(), QStringLiteral("农户65535"));

    // One farmer more does not fit: refused before anything is written, with
    // the limit named and .xlsx offered.
    db.addFarmer(QStringLiteral("065536"), dept, QStringLiteral("农户65536"));
    const QString over = out.filePath(QStringLiteral("over.xls"));
    s.files().answers.push_back(over);
    // Starts at -1, a number of entries no folder can have, so a message that never came would not
    // pass for a folder with one file.
    int writtenWhenRefused = -1;
    // Counts the files at the moment the message appears. A check after the click could not tell a
    // temporary made and removed again from one never made.
    s.messages().onShow = [&](const test::Message&) { writtenWhenRefused = int(entries(out.path()).size()); };
    w->cmdOut->click();
    // They no longer fit an .xls: .xlsx is offered first; .xls chosen all the same is refused.
    if (xls::xlsxAvailable())
        QVERIFY2(s.files().calls.back().filter.startsWith(QStringLiteral("Excel 2007 工作簿(*.xlsx)")),
                 qPrintable(s.files().calls.back().filter));
    QCOMPARE(s.messages().texts(), QStringList{xls::tooManyRowsMessage(xls::Format::Xls)});
    QVERIFY(s.messages().last().contains(QStringLiteral("65536")));
    QVERIFY(s.messages().last().contains(QStringLiteral("xlsx")));
    QCOMPARE(writtenWhenRefused, 1);  // only full.xls: not even a temporary file was made
    QCOMPARE(entries(out.path()), QStringList{QStringLiteral("full.xls")});
    verifyIdle(*w);

    if (xls::xlsxAvailable()) {
        s.messages().onShow = nullptr;
        s.messages().shown.clear();
        // A name without a suffix gets the type that holds them all.
        const QString bigger = out.filePath(QStringLiteral("bigger"));
        s.files().answers.push_back(bigger);
        w->cmdOut->click();
        // 65536 farmers and the header make 65537 rows, one more than an .xls sheet has, so the
        // missing suffix is filled in as .xlsx here, where formatFromChosenName gets .xls.
        verifyFinished(s, 65536, bigger + QStringLiteral(".xlsx"));
        book = readBack(QStringLiteral("xlsx"), bigger + QStringLiteral(".xlsx"), 65536, 1);
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), 65537);
        QCOMPARE(cellOf(book, 0, 0).at(1).toString(), QStringLiteral("065536"));
    }
    w->close();
}

void TestOutput::toolWritesTheSameWorkbook() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    const QString byWindow = out.filePath(QStringLiteral("window.xls"));
    s.files().answers.push_back(byWindow);
    auto* w = new frmOutput;
    w->show();
    tick(*w, {QStringLiteral("年龄"), QStringLiteral("乡(镇)")});
    w->cmdOut->click();
    w->close();
    // The tool is a second process working on the same database file, so the window is closed and
    // the session released before it starts.
    session().release();

    const QString byTool = out.filePath(QStringLiteral("tool.xls"));
    QProcess p;
    // Named out of view order, one name in another letter case.
    p.start(toolPath(), {QStringLiteral("export"), QStringLiteral("--columns"), QStringLiteral("年龄,乡(镇),农户编号"), db.path(), byTool});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QJsonObject a = readBack(QStringLiteral("xls"), byWindow);
    const QJsonObject b = readBack(QStringLiteral("xls"), byTool);
    QCOMPARE(textsOfRow(b, 0), (QStringList{"农户编号", "隶属部门", "姓名", "乡(镇)", "年龄"}));
    // Compares every row whole, header, cell types and values alike, so the tool and the window
    // must agree cell by cell.
    QCOMPARE(b[QStringLiteral("rows")], a[QStringLiteral("rows")]);
}

void TestOutput::toolRefusesUnknownColumn() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("x.xls"));
    QProcess p;
    // The names are separated by commas, so this argument is one single name that matches no
    // column.
    p.start(toolPath(),
            {QStringLiteral("export"), QStringLiteral("--columns"), QStringLiteral("姓名;drop table 隶属部门"), db.path(), target});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("没有这些列")));
    QVERIFY(!QFileInfo::exists(target));
    // Both departments of smallFixture are still there: the text after the semicolon was treated
    // as part of a name and not run as SQL.
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 2);
}

// The real save dialog hands back the filter the user chose; a name typed
// without an extension is written in that format, not as .xls by default.
void TestOutput::nameWithoutExtensionTakesTheChosenType_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("result");
    QTest::newRow("csv chosen") << "/d/名单"
                                << "CSV 文件(*.csv)"
                                << "/d/名单.csv";
    QTest::newRow("xlsx chosen") << "/d/名单"
                                 << "Excel 2007 工作簿(*.xlsx)"
                                 << "/d/名单.xlsx";
    QTest::newRow("extension typed wins") << "/d/名单.xls"
                                          << "CSV 文件(*.csv)"
                                          << "/d/名单.xls";
    // The dot belongs to a folder. Searching the whole path for the last dot would find one here
    // and wrongly take the name as having an extension.
    QTest::newRow("dot in a folder name") << "/d/v1.2/名单"
                                          << "CSV 文件(*.csv)"
                                          << "/d/v1.2/名单.csv";
    // An empty name has to stay empty, since that is how callers recognise a cancelled dialog;
    // with a suffix added it would become a file called .csv.
    QTest::newRow("cancelled") << ""
                               << "CSV 文件(*.csv)"
                               << "";
    // Without a filter there is no type to add, so the name passes through unchanged.
    QTest::newRow("no filter") << "/d/名单"
                               << ""
                               << "/d/名单";
}

void TestOutput::nameWithoutExtensionTakesTheChosenType() {
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, result);
    // The function is called directly because it needs nothing but the two texts, neither a window
    // nor a dialog.
    QCOMPARE(ui::withFilterSuffix(typed, filter), result);
}

// Alt+S ticks the CSV for spreadsheets: identifiers as ="…", a spreadsheet
// keeps their leading zeros; untouched, the CSV is the plain exchange form.
void TestOutput::csvForSpreadsheetByKeys() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    QTemporaryDir out;
    const QString plain = out.filePath(QStringLiteral("plain.csv")), sheet = out.filePath(QStringLiteral("sheet.csv"));
    // The answers are used up in the order they are queued: the first export writes plain.csv, the
    // second sheet.csv.
    s.files().answers.push_back(plain);
    s.files().answers.push_back(sheet);
    auto* w = new frmOutput;
    w->show();
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->cmdOut, Qt::Key_Return);
    verifyFinished(s, 4, plain);
    // In the exchange form the farmer number follows the line break bare, without quotes or an
    // equals sign.
    QVERIFY2(bytesOf(plain).contains("\r\n001,"), bytesOf(plain).constData());
    // verifyFinished accepts exactly one message, so that of the first export has to go before the
    // second.
    s.messages().shown.clear();
    QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);
    QVERIFY(test::waitFor([w] { return w->chkCsvSheet->isChecked(); }, 2000));
    w->cmdOut->setFocus();
    QTest::keyClick(w->cmdOut, Qt::Key_Return);
    verifyFinished(s, 4, sheet);
    // The field ="001" contains quotes, so CSV encloses it in quotes and doubles those inside,
    // which gives "=""001""" in the file.
    QVERIFY2(bytesOf(sheet).contains("\r\n\"=\"\"001\"\"\","), bytesOf(sheet).constData());
    test::screenshot(w, QStringLiteral("frmOutput_csv_for_spreadsheet"));
    w->close();
}

// 导出当前列表 (Alt+L): the main list's farmers in its order, nothing else;
// a window opened without a list offers 导出全部 only.
void TestOutput::currentListOnly() {
    test::Services s;
    test::TempDb db;
    smallFixture(db);
    // The list is passed as row ids, 003 before 001. The view would give 001 first, so the result
    // shows that the order of the list is kept.
    const qint64 three = db.scalar(QStringLiteral("select rowid from 农户详细资料 where 农户编号 = '003'")).toLongLong();
    const qint64 one = db.scalar(QStringLiteral("select rowid from 农户详细资料 where 农户编号 = '001'")).toLongLong();
    int asked = 0;
    // The window gets a function and not a finished list, and the counter records how often it is
    // called. One call in all means that the rows are fetched once per export and not on opening
    // as well.
    auto* w = new frmOutput([&] {
        ++asked;
        return std::vector<qint64>{three, one};
    });
    w->show();
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    // Even with a list at hand, exporting everything is the choice the window opens with.
    QVERIFY(w->optAll->isChecked());
    QTest::keyClick(w, Qt::Key_L, Qt::AltModifier);
    QVERIFY(test::waitFor([w] { return w->optListed->isChecked(); }, 2000));
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("list.xls"));
    s.files().answers.push_back(target);
    w->cmdOut->setFocus();
    QTest::keyClick(w->cmdOut, Qt::Key_Return);
    verifyFinished(s, 2, target);
    QCOMPARE(asked, 1);
    const QJsonObject book = readBack(QStringLiteral("xls"), target);
    // The header and the two listed farmers; 002 and 004 must not appear.
    QCOMPARE(book[QStringLiteral("nrows")].toInt(), 3);
    QCOMPARE(columnTexts(book, 0), (QStringList{"003", "001"}));
    test::screenshot(w, QStringLiteral("frmOutput_current_list"));
    w->close();

    auto* alone = new frmOutput;
    alone->show();
    QVERIFY(!alone->optListed->isEnabled());
    alone->close();
}

// The test class is declared in this .cpp, so the code moc generates for Q_OBJECT has to be
// included after it; without that the linker would miss the class's meta object.
QUELLMARK_TEST_MAIN(TestOutput)
#include "test_output.moc"
