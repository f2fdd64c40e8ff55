// The import window, driven by clicks and keys: choosing the file, the
// column mapping, the preview's marks, skip or update, new departments, the
// stop, the report and its file, and the main window following the import.
#include <QFileInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QPointer>
#include <QProcess>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "common/Keys.h"
#include "common/TestSupport.h"
#include "core/session.h"
#include "forms/admin/frmImport.h"
#include "forms/main/frmInfo.h"

namespace {

// These tests drive the import window in the test's own process, with a temporary database and
// with services that record messages and answer file dialogs. A test writes an input file, opens
// the main window, opens the import window through the menu and lets test::settle() handle pending
// events between an input and the check of its result. Results are read from the widgets, the
// recorded messages and the database. Each test declares its services, then the database, then
// Unload: locals are destroyed in reverse order, so the windows are unloaded while the other two
// still exist.
struct Unload {
    ~Unload() { test::unloadEverything(); }
};

// A failed QVERIFY returns from this helper only. The failure is recorded, but the calling test
// runs on with no file written.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// No login form runs here, so the session is filled in by hand, before the window is created. The
// caller gets a plain pointer and does not delete it; the test's Unload does the clearing up.
frmInfo* openMain() {
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->show();
    test::settle();
    return w;
}

// Opens the import window from the main window's menu and picks `file` with 浏览.
frmImport* openImport(frmInfo* main, test::Services& services, const QString& file) {
    main->mnuImport->trigger();
    test::settle();
    // Triggering the menu hands back no pointer, so the window is searched for among the top-level
    // widgets. Hidden ones are passed over, as they need not be the one just opened.
    frmImport* w = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<frmImport*>(t); f && f->isVisible()) w = f;
    // Callers check for null with QVERIFY, since a QVERIFY in here could not return a value.
    if (!w) return nullptr;
    // The answer is queued before the click, because the click is what asks for the file.
    services.files().answers.push_back(file);
    QTest::mouseClick(w->cmdBrowse, Qt::LeftButton);
    test::settle();
    return w;
}

// The iterator visits the nodes at every depth, so a department is found wherever it hangs in the
// tree. The texts include the counts, as in "一部(2)".
QStringList treeTexts(frmInfo* w) {
    QStringList out;
    for (QTreeWidgetItemIterator it(w->tvwManage); *it; ++it) out << (*it)->text(0);
    return out;
}

}  // namespace

class TestFrmImport : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test. The folder is shared by the whole class, so the tests give their
    // input files different names.
    void init() { QVERIFY(m_dir.isValid()); }

    void mappingChosenThenImported() {
        // A header the window does not know: nothing to import until the
        // user gives the column a place; then the import, the report, and the
        // tree and list of the main window follow.
        test::Services services;
        test::TempDb db;
        Unload unload;
        db.setCompany(QStringLiteral("信用社"));
        db.addDepartment(QStringLiteral("一部"));
        const QString file = m_dir.filePath(QStringLiteral("map.csv"));
        writeFile(file, QStringLiteral("编号,隶属部门,姓名,电话\r\nA1,一部,张三,123\r\nA2,一部,李四,456\r\n").toUtf8());
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, file);
        QVERIFY(w);
        // The main window is disabled for as long as the import window is open; the end of this
        // test checks that it is enabled again.
        QVERIFY(!main->isEnabled());
        QVERIFY2(services.messages().shown.empty(), qPrintable(services.messages().texts().join('|')));
        QCOMPARE(services.files().calls.size(), size_t(1));
        // The mapping grid has one row for each column of the file, and mapBox(i) is the box of
        // file column i, counted from 0.
        QCOMPARE(w->grdMap->rowCount(), 4);
        QCOMPARE(w->mapBox(0)->currentText(), QStringLiteral("(不导入)"));
        QCOMPARE(w->mapBox(1)->currentText(), QStringLiteral("隶属部门"));
        QCOMPARE(w->mapBox(3)->currentText(), QStringLiteral("(不导入)"));
        QVERIFY(!w->cmdImport->isEnabled());
        // The label names the column that is missing, so the user can see why 导入 is disabled.
        QVERIFY(w->lblCount->text().contains(QStringLiteral("农户编号")));
        test::screenshot(w, QStringLiteral("frmImport_mapping"));

        // The user opens the first column's box and picks 农户编号 (the entry after "(不导入)").
        QComboBox* box = w->mapBox(0);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down);
        test::settle();
        QCOMPARE(w->mapBox(0)->currentText(), QStringLiteral("农户编号"));
        QVERIFY(w->cmdImport->isEnabled());
        // Two data rows; the header is not counted. Column 0 of the preview holds what will happen
        // to the row.
        QCOMPARE(w->grdPreview->rowCount(), 2);
        QCOMPARE(w->grdPreview->item(0, 0)->text(), QStringLiteral("新增"));

        QTest::mouseClick(w->cmdImport, Qt::LeftButton);
        test::settle();
        QVERIFY2(services.messages().last().startsWith(QStringLiteral("导入完成:新增 2 户,更新 0 户,跳过 0 户,拒绝 0 行。\n导入前的备份:")),
                 qPrintable(services.messages().last()));
        QVERIFY(QFileInfo::exists(w->lastReport().backup));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 2);
        QCOMPARE(w->stbImport->currentWidget(), static_cast<QWidget*>(w->txtReport));
        // Report rows are numbered as in the file: the header is row 1, so the two farmers are
        // rows 2 to 3.
        QVERIFY(w->txtReport->toPlainText().contains(QStringLiteral("新增:第 2-3 行")));
        // The tree counts and the list follow.
        QVERIFY2(treeTexts(main).contains(QStringLiteral("一部(2)")), qPrintable(treeTexts(main).join(',')));
        QCOMPARE(main->ListCount, 2);

        // The report saved as a file.
        const QString report = m_dir.filePath(QStringLiteral("report"));
        // The answer has no extension, yet the file is looked for with .txt: the window has to add
        // it. There is no settle before the file is opened, so the saving must be done by the time
        // the click returns.
        services.files().answers.push_back(report);
        QTest::mouseClick(w->cmdSaveReport, Qt::LeftButton);
        QFile saved(report + QStringLiteral(".txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        // The report starts with the UTF-8 byte order mark, which has to stay for this test to
        // pass.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(QString::fromUtf8(bytes).contains(QStringLiteral("新增 2 户")));

        // Esc closes the window; the main window is enabled again.
        QApplication::setActiveWindow(w);
        w->cmdClose->setFocus();
        // Closing may delete the window. The QPointer then becomes null, where w would be left
        // dangling, so w must not be used after the key.
        QPointer<frmImport> closing(w);
        QTest::keyClick(w->cmdClose, Qt::Key_Escape);
        test::settle();
        QVERIFY(!closing || !closing->isVisible());
        QVERIFY(main->isEnabled());
    }

    // A ledger as offices keep it (a cover sheet first, a title above the
    // header): the sheet and the header row found and shown, chosen again by
    // keys; an update's changes shown per row, with and without clearing.
    void ledgerSheetHeaderAndChanges() {
        test::Services services;
        test::TempDb db;
        Unload unload;
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        // The stored 村 is what the later steps turn on: the ledger's row for OLD leaves that cell
        // empty.
        db.addFarmer(QStringLiteral("OLD"), d, QStringLiteral("旧名"), {{QStringLiteral("村"), QStringLiteral("东村")}});
        const QString file = m_dir.filePath(QStringLiteral("ledger.xlsx"));
        QProcess py;
        // Sheet 1 is a cover note. Sheet 2 has a merged title in row 1, the header in row 2 and
        // the farmers in rows 3 and 4; None makes an empty cell. This needs openpyxl to be
        // installed for /usr/bin/python3.
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(import sys, openpyxl
wb = openpyxl.Workbook()
wb.active.title = '说明'
wb.active.append(['本表每季度报送一次'])
ws = wb.create_sheet('农户')
ws.append(['某某信用社农户信用档案登记表'])
ws.merge_cells('A1:D1')
ws.append(['农户编号', '隶属部门', '姓名', '村'])
ws.append(['OLD', '一部', '新名', None])
ws.append(['N1', '一部', '张三', '西村'])
wb.save(sys.argv[1]))"),
                                                      file});
        QVERIFY(py.waitForFinished(60000) && py.exitCode() == 0);
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, file);
        QVERIFY(w);
        QCOMPARE(w->cboSheet->currentText(), QStringLiteral("农户"));
        QCOMPARE(w->cboSheet->count(), 2);
        // Row 1 of the chosen sheet is the title, so the header is expected in row 2, counted from
        // 1 as in the file.
        QCOMPARE(w->spnHeader->value(), 2);
        QCOMPARE(w->grdPreview->rowCount(), 2);
        QVERIFY(w->cmdImport->isEnabled());
        test::screenshot(w, QStringLiteral("frmImport_ledger_found"));

        // The title row as the header, typed: nothing to import.
        QApplication::setActiveWindow(w);
        w->spnHeader->setFocus();
        // Ctrl+A selects the old value so that the typed digit replaces it. Without it the digit
        // would be added to the 2 already there.
        QTest::keyClick(w->spnHeader, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->spnHeader, QStringLiteral("1"));
        test::settle();
        QVERIFY2(w->lblCount->text().contains(QStringLiteral("工作表“农户”中没有对应“农户编号”的列")), qPrintable(w->lblCount->text()));
        QVERIFY(!w->cmdImport->isEnabled());
        QTest::keyClick(w->spnHeader, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->spnHeader, QStringLiteral("2"));
        test::settle();
        QVERIFY(w->cmdImport->isEnabled());
        QCOMPARE(w->grdPreview->rowCount(), 2);

        // The cover sheet chosen: nothing; back to 农户, its header found again.
        w->cboSheet->setFocus();
        // The sheets are listed in file order, 说明 before 农户, so one step up reaches the cover
        // sheet and one step down comes back.
        QTest::keyClick(w->cboSheet, Qt::Key_Up);
        test::settle();
        QCOMPARE(w->cboSheet->currentText(), QStringLiteral("说明"));
        QVERIFY2(w->lblCount->text().contains(QStringLiteral("工作表“说明”")), qPrintable(w->lblCount->text()));
        QVERIFY(!w->cmdImport->isEnabled());
        QTest::keyClick(w->cboSheet, Qt::Key_Down);
        test::settle();
        QCOMPARE(w->cboSheet->currentText(), QStringLiteral("农户"));
        // Choosing a sheet searches for its header afresh, so the value is 2 again without typing.
        QCOMPARE(w->spnHeader->value(), 2);

        // Update: the empty 村 keeps 东村 unless clearing is ticked.
        QVERIFY(!w->chkClearEmpty->isEnabled());
        // Clearing has a meaning only for farmers that are updated, so its box stays disabled
        // while 跳过 is chosen.
        w->optSkip->setFocus();
        QTest::keyClick(w->optSkip, Qt::Key_U, Qt::AltModifier);
        QVERIFY(test::waitFor([w] { return w->optUpdate->isChecked(); }, 2000));
        test::settle();
        QVERIFY(w->chkClearEmpty->isEnabled());
        QCOMPARE(w->grdPreview->item(0, 0)->text(), QStringLiteral("更新"));
        // Column 1 lists the changes of an update. 村 is absent because the file's cell is empty
        // and clearing is off.
        QCOMPARE(w->grdPreview->item(0, 1)->text(), QStringLiteral("姓名:“旧名”→“新名”"));
        w->chkClearEmpty->setFocus();
        QTest::keyClick(w->chkClearEmpty, Qt::Key_Space);
        test::settle();
        // With clearing on, the empty cell counts as a change to an empty value and joins the list
        // after the name.
        QCOMPARE(w->grdPreview->item(0, 1)->text(), QStringLiteral("姓名:“旧名”→“新名”；村:“东村”→“”"));
        w->stbImport->setCurrentWidget(w->grdPreview);
        test::screenshot(w, QStringLiteral("frmImport_update_changes"));
        QTest::keyClick(w->chkClearEmpty, Qt::Key_Space);  // not after all
        test::settle();

        w->cmdImport->setFocus();
        QTest::keyClick(w->cmdImport, Qt::Key_Return);
        test::settle();
        QVERIFY2(services.messages().last().startsWith(QStringLiteral("导入完成:新增 1 户,更新 1 户,跳过 0 户,拒绝 0 行。")),
                 qPrintable(services.messages().last()));
        // Sorting by the joined text puts N1 before OLD. OLD has its new name and still has 东村,
        // since clearing was unticked again before the import.
        QCOMPARE(db.column(QStringLiteral("select 农户编号 || ':' || 姓名 || ':' || 村 from 农户详细资料 order by 1")),
                 (QStringList{"N1:张三:西村", "OLD:新名:东村"}));
        // The report names the sheet and the header row that were used, so the choices made in the
        // window can be traced later.
        QVERIFY(w->txtReport->toPlainText().contains(QStringLiteral("工作表:农户,表头在第 2 行")));
    }

    void previewMarksAndUpdateChoice() {
        test::Services services;
        test::TempDb db;
        Unload unload;
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        db.addFarmer(QStringLiteral("OLD"), d, QStringLiteral("旧名"));
        const QString file = m_dir.filePath(QStringLiteral("marks.csv"));
        // One row for each mark: OLD is already stored, N2 has a day that does not exist, N3 ends
        // in 8 where its check digit is 9, and N4 names an unknown department.
        writeFile(file, QStringLiteral("农户编号,隶属部门,姓名,出生日期,身份证号\r\n"
                                       "OLD,一部,新名,1966-9-29,341225196609294809\r\n"
                                       "N2,一部,错日,1966-2-30,\r\n"
                                       "N3,一部,错号,,341225196609294808\r\n"
                                       "N4,没有的部门,某,,\r\n")
                            .toUtf8());
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, file);
        QVERIFY(w);
        QCOMPARE(w->grdPreview->rowCount(), 4);
        QCOMPARE(w->grdPreview->item(0, 0)->text(), QStringLiteral("跳过"));
        QCOMPARE(w->grdPreview->item(1, 0)->text(), QStringLiteral("拒绝"));
        // The preview puts two columns of its own first, so file column c stands at c + 2. The
        // birth date is file column 3 and appears at 5, the ID number appears at 6 and the
        // department at 3.
        QCOMPARE(w->grdPreview->item(1, 5)->background().color(), QColor(255, 205, 205));
        QVERIFY(w->grdPreview->item(1, 5)->toolTip().contains(QStringLiteral("不是日期")));
        QCOMPARE(w->grdPreview->item(2, 0)->text(), QStringLiteral("新增"));  // a wrong ID is warned only
        // Yellow marks a warning and the row still goes in; the red above marks the cell that got
        // its row refused.
        QCOMPARE(w->grdPreview->item(2, 6)->background().color(), QColor(255, 240, 180));
        QVERIFY(w->grdPreview->item(2, 6)->toolTip().contains(QStringLiteral("校验位")));
        QCOMPARE(w->grdPreview->item(3, 0)->text(), QStringLiteral("拒绝"));
        QVERIFY(w->grdPreview->item(3, 3)->toolTip().contains(QStringLiteral("没有的部门")));
        // The row header shows the row of the file: preview row 3 is file row 5, after the header
        // and three other farmers.
        QCOMPARE(w->grdPreview->verticalHeaderItem(3)->text(), QStringLiteral("5"));
        w->stbImport->setCurrentWidget(w->grdPreview);
        test::screenshot(w, QStringLiteral("frmImport_preview"));

        // Alt+U: update the farmers already there; the preview says so.
        QApplication::setActiveWindow(w);
        // The shortcut is sent to a widget inside the window, so one of its widgets is given the
        // focus first.
        w->optSkip->setFocus();
        QTest::keyClick(w->optSkip, Qt::Key_U, Qt::AltModifier);
        QVERIFY(test::waitFor([w] { return w->optUpdate->isChecked(); }, 2000));  // a mnemonic clicks after a short delay
        QVERIFY(w->optUpdate->isChecked());
        QCOMPARE(w->grdPreview->item(0, 0)->text(), QStringLiteral("更新"));

        // New departments under 一部: the last row is no longer refused.
        QTest::mouseClick(w->chkCreate, Qt::LeftButton);
        test::settle();
        QVERIFY(w->cboParent->isEnabled());
        w->cboParent->setFocus();
        QTest::keyClick(w->cboParent, Qt::Key_Down);
        test::settle();
        QCOMPARE(w->cboParent->currentText(), QStringLiteral("一部"));
        // The changed choice is applied to the preview at once: N4's department can now be
        // created, so its row is added instead of refused.
        QCOMPARE(w->grdPreview->item(3, 0)->text(), QStringLiteral("新增"));

        w->cmdImport->setFocus();
        QTest::keyClick(w->cmdImport, Qt::Key_Return);
        test::settle();
        // N3 and N4 are added, OLD is updated and N2 stays refused because of its date. That
        // accounts for the four rows.
        QVERIFY2(services.messages().last().startsWith(QStringLiteral("导入完成:新增 2 户,更新 1 户,跳过 0 户,拒绝 1 行。\n导入前的备份:")),
                 qPrintable(services.messages().last()));
        QVERIFY(QFileInfo::exists(w->lastReport().backup));
        QCOMPARE(db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号='OLD'")).toString(), QStringLiteral("新名"));
        // The department was created during the import, under the parent chosen in the box.
        QCOMPARE(db.scalar(QStringLiteral("select 上层部门 from 隶属部门 where 隶属部门='没有的部门'")).toString(), QStringLiteral("一部"));
        QVERIFY(w->txtReport->toPlainText().contains(QStringLiteral("第 3 行:出生日期“1966-2-30”不是日期")));
        QVERIFY(w->txtReport->toPlainText().contains(QStringLiteral("第 4 行:身份证号校验位不对")));
        test::screenshot(w, QStringLiteral("frmImport_report"));
    }

    // 身份证号 and 合同编号 stored as numbers: refused rows, until Alt+L keeps
    // the rows and drops those cells; the preview and the report list each
    // dropped cell, and the update keeps the stored 身份证号.
    void lostDigitsCellsDropped() {
        test::Services services;
        test::TempDb db;
        Unload unload;
        const qint64 d = db.addDepartment(QStringLiteral("信贷一部"), {}, 1, QStringLiteral("A01"));
        db.addFarmer(QStringLiteral("U001"), d, QStringLiteral("老户原名"),
                     {{QStringLiteral("身份证号"), QStringLiteral("341225196609294809")}});
        QProcess ledger;
        // The script writes lostcells.xlsx into the folder given as its first argument. Its error
        // output is shown if it fails, as the checks below mean nothing without the file.
        ledger.start(QStringLiteral("/usr/bin/python3"),
                     {test::sourcePath(QStringLiteral("import/ledgers.py")), m_dir.path(), QStringLiteral("lostcells")});
        QVERIFY(ledger.waitForFinished(60000));
        QVERIFY2(ledger.exitCode() == 0, ledger.readAllStandardError().constData());
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, m_dir.filePath(QStringLiteral("lostcells.xlsx")));
        QVERIFY(w);
        w->stbImport->setCurrentWidget(w->grdPreview);
        QCOMPARE(w->grdPreview->rowCount(), 5);
        const int idColumn = 2 + 3, contractColumn = 2 + 4;  // after 结果 and 更新的内容: 农户编号, 隶属部门, 姓名, 身份证号, 合同编号
        QCOMPARE(w->grdPreview->horizontalHeaderItem(idColumn)->text(), QStringLiteral("身份证号"));
        // Before the choice is made, one lost cell is enough to refuse the whole row.
        for (int r : {0, 2, 3}) QCOMPARE(w->grdPreview->item(r, 0)->text(), QStringLiteral("拒绝"));
        QVERIFY(w->grdPreview->item(0, idColumn)->toolTip().contains(QStringLiteral("身份证号在电子表格中存为数字,已丢失末尾的数字")));

        QApplication::setActiveWindow(w);
        w->optSkip->setFocus();
        QTest::keyClick(w->optSkip, Qt::Key_U, Qt::AltModifier);
        QVERIFY(test::waitFor([w] { return w->optUpdate->isChecked(); }, 2000));
        // The key goes to whichever widget has the focus, so the focus is settled first; otherwise
        // Alt+L could reach a widget outside this window.
        QVERIFY(test::focusOn(w->optUpdate));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
        QVERIFY(test::waitFor([w] { return w->chkDropLost->isChecked(); }, 2000));
        test::settle();
        QCOMPARE(w->grdPreview->item(0, 0)->text(), QStringLiteral("新增"));
        QCOMPARE(w->grdPreview->item(2, 0)->text(), QStringLiteral("更新"));
        QCOMPARE(w->grdPreview->item(3, 0)->text(), QStringLiteral("拒绝"));  // its 农户编号 was a number
        const QColor dropped(205, 225, 255);
        QCOMPARE(w->grdPreview->item(0, idColumn)->background().color(), dropped);
        QCOMPARE(w->grdPreview->item(0, contractColumn)->background().color(), dropped);
        QCOMPARE(w->grdPreview->item(2, idColumn)->background().color(), dropped);
        // The dropped value is shown as the file holds it. An 18-digit number lies far beyond
        // 2^53, about 9.0e15, up to which a double holds every whole number exactly, so the last
        // digits cannot be recovered.
        QVERIFY2(w->grdPreview->item(0, 1)->text().contains(QStringLiteral("舍弃身份证号“3.41221196103021e+17”:在电子表格中存为数字")),
                 qPrintable(w->grdPreview->item(0, 1)->text()));
        // The colon matters: "身份证号:" would announce a change of the stored number, while the note
        // about a dropped cell has a quotation mark after the name and does not match.
        QVERIFY2(!w->grdPreview->item(2, 1)->text().contains(QStringLiteral("身份证号:")), qPrintable(w->grdPreview->item(2, 1)->text()));
        // The three cells are the two in preview row 0 and the ID number in row 2, those coloured
        // above. The row that is still refused adds none.
        QVERIFY2(w->lblCount->text().contains(QStringLiteral("拒绝 1 行,警告 0 处,舍弃 3 个单元格")), qPrintable(w->lblCount->text()));
        test::screenshot(w, QStringLiteral("frmImport_dropped_cells"));

        QVERIFY(test::focusOn(w->cmdImport));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        test::settle();
        // Three added, one updated and one refused make up the five rows of the preview.
        QVERIFY2(services.messages().last().startsWith(
                     QStringLiteral("导入完成:新增 3 户,更新 1 户,跳过 0 户,拒绝 1 行,舍弃 3 个单元格(见报告)。\n导入前的备份:")),
                 qPrintable(services.messages().last()));
        const QString report = w->txtReport->toPlainText();
        QVERIFY2(report.contains(
                     QStringLiteral("  第 5 行 身份证号“3.41220196003011e+17”:在电子表格中存为数字,已丢失末尾的数字,该单元格未导入")),
                 qPrintable(report));
        // Joining text with null gives null in SQL, so coalesce keeps the farmer without an ID
        // number in the list. That is L001, whose cell was dropped; U001 has its new name beside
        // the ID number stored before.
        QCOMPARE(
            db.column(QStringLiteral("select 农户编号 || '|' || 姓名 || '|' || coalesce(身份证号, '') from 农户详细资料 order by 1")),
            (QStringList{"L001|新户一|", "L002|新户二|341225196609294809", "L003|十五位|341221610302123", "U001|老户|341225196609294809"}));
    }

    // A path typed into the file box and Enter: the file is read and shown,
    // nothing is imported until 导入.
    void typedFileIsRead() {
        test::Services services;
        test::TempDb db;
        Unload unload;
        db.addDepartment(QStringLiteral("一部"));
        const QString file = m_dir.filePath(QStringLiteral("typed.csv"));
        writeFile(file, "农户编号,姓名,隶属部门\r\nT1,甲,一部\r\nT2,乙,一部\r\n");
        frmInfo* main = openMain();
        main->mnuImport->trigger();
        test::settle();
        // The second Enter starts the import, and the window may be gone before the test ends, so
        // it is held by a QPointer.
        QPointer<frmImport> w;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<frmImport*>(t); f && f->isVisible()) w = f;
        QVERIFY(w);
        QVERIFY(test::focusOn(w->txtFile));
        QTest::keyClicks(w->txtFile, file);
        test::press(QStringLiteral("Return"));
        test::settle();
        // The path came from the keyboard, so no file dialog may have been asked for.
        QVERIFY(services.files().calls.empty());
        QVERIFY(w->mapBox(0));
        QCOMPARE(w->grdMap->rowCount(), 3);
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
        // Enter again: the file is shown, so Enter imports it.
        test::press(QStringLiteral("Return"));
        test::settle();
        // The import need not be over when settle returns, so the count is polled.
        QVERIFY(test::waitFor([&] { return db.count(QStringLiteral("农户详细资料")) == 2; }));
    }

    // Esc with a column's mapping list open closes that list only: the
    // window and the mapping stay.
    void escClosesAnOpenMappingList() {
        test::Services services;
        test::TempDb db;
        Unload unload;
        db.addDepartment(QStringLiteral("一部"));
        const QString file = m_dir.filePath(QStringLiteral("esc.csv"));
        writeFile(file, "农户编号,姓名,隶属部门\r\nF1,甲,一部\r\n");
        frmInfo* main = openMain();
        QPointer<frmImport> w = openImport(main, services, file);
        QVERIFY(w);
        QComboBox* box = w->mapBox(1);
        QVERIFY(box);
        // Remembered so that the end can show that Esc left the choice as it was.
        const int mapped = box->currentIndex();
        QVERIFY(test::focusOn(box));
        test::press(QStringLiteral("Alt+Down"));  // opens the list, as F4 does
        QVERIFY(test::waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        // An open popup takes the keyboard, so the key is sent to the popup and not to the box
        // below it.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        test::settle();
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(w && ui::isLoaded(w) && w->isVisible());
        QCOMPARE(box->currentIndex(), mapped);
        // The next Esc closes the window.
        QVERIFY(test::focusOn(box));
        test::press(QStringLiteral("Esc"));
        test::settle();
        // Either outcome counts as closed: the window deleted, or still there but unloaded.
        QVERIFY(!w || !ui::isLoaded(w));
    }

    void stopWritesNothing_data() {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("停止 button") << false;
        QTest::newRow("Esc") << true;
    }
    void stopWritesNothing() {
        QFETCH(bool, byEsc);
        test::Services services;
        test::TempDb db;
        Unload unload;
        db.addDepartment(QStringLiteral("一部"));
        const QString file = m_dir.filePath(QStringLiteral("stop.csv"));
        QByteArray b = "农户编号,隶属部门\r\n";
        // So many rows that the import is still running when the timer fires after 50 ms. With a
        // short file there would be nothing left to stop.
        for (int i = 0; i < 300000; ++i) b += QStringLiteral("F%1,一部\r\n").arg(i).toUtf8();
        writeFile(file, b);
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, file);
        QVERIFY(w);
        bool sawRunning = false;
        // While the import runs (its progress lets events through) the user stops it.
        QTimer::singleShot(50, w, [&] {
            sawRunning = w->isImporting() && w->cmdStop->isEnabled() && !w->cmdImport->isEnabled();
            if (byEsc) QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape);
            else QTest::mouseClick(w->cmdStop, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdImport, Qt::LeftButton);
        test::settle();
        // Guards against an empty pass: it is false if the timer came when no import was running,
        // or if the buttons were not switched over.
        QVERIFY(sawRunning);
        QCOMPARE(services.messages().last(), QStringLiteral("导入已中止,没有写入任何记录。"));
        // Stopping takes back the rows already handled, so the table is as empty as before.
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
        QVERIFY(!w->isImporting());
        QVERIFY(w->cmdImport->isEnabled());
        QVERIFY(w->isVisible());
    }

    void encodingChosenByTheUser() {
        // A GB18030 file is read as such; choosing UTF-8 instead is refused
        // with a hint, choosing GB18030 again shows it.
        test::Services services;
        test::TempDb db;
        Unload unload;
        db.addDepartment(QStringLiteral("一部"));
        const QString file = m_dir.filePath(QStringLiteral("gb.csv"));
        QStringEncoder gb("GB18030");
        writeFile(file, gb(QStringLiteral("农户编号,隶属部门,姓名\r\nA1,一部,张三\r\n")));
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, file);
        QVERIFY(w);
        QVERIFY(w->cboEncoding->isEnabled());
        // File column 2 appears at 4, behind the preview's own two columns.
        QCOMPARE(w->grdPreview->item(0, 4)->text(), QStringLiteral("张三"));
        w->cboEncoding->setFocus();
        QTest::keyClick(w->cboEncoding, Qt::Key_Down);  // 自动 -> UTF-8
        test::settle();
        QCOMPARE(w->cboEncoding->currentText(), QStringLiteral("UTF-8"));
        QVERIFY2(services.messages().last().contains(QStringLiteral("GB18030")), qPrintable(services.messages().last()));
        // After a refused reading the earlier rows must not stay importable, so the button is off
        // until an encoding fits.
        QVERIFY(!w->cmdImport->isEnabled());
        QTest::keyClick(w->cboEncoding, Qt::Key_Down);  // -> GB18030
        test::settle();
        QCOMPARE(w->grdPreview->item(0, 4)->text(), QStringLiteral("张三"));
        QVERIFY(w->cmdImport->isEnabled());
    }

    void badFileShown() {
        test::Services services;
        test::TempDb db;
        Unload unload;
        const QString file = m_dir.filePath(QStringLiteral("bad.xlsx"));
        // The bytes begin as a zip file does and then break off, so the name and the first bytes
        // look right and the reading itself has to fail.
        writeFile(file, QByteArray("PK\x03\x04 truncated"));
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, file);
        // A file that cannot be read leaves the window open, so that the user can pick another.
        QVERIFY(w);
        QVERIFY(services.messages().last().contains(QStringLiteral("xlsx")));
        QVERIFY(!w->cmdImport->isEnabled());
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
    }

    void sizes() {
        test::Services services;
        test::TempDb db;
        Unload unload;
        db.addDepartment(QStringLiteral("信贷一部"));
        const QString file = m_dir.filePath(QStringLiteral("sizes.csv"));
        writeFile(file, QStringLiteral("农户编号,隶属部门,姓名,登记日期,身份证号,其他主要成员\r\nA1,信贷一部,张三,2008-3-7,"
                                       "341225196609294809,妻子 李梅 儿子 张小明\r\n")
                            .toUtf8());
        frmInfo* main = openMain();
        frmImport* w = openImport(main, services, file);
        QVERIFY(w);
        // The smallest size comes first, then a large one. Each is settled before its picture is
        // taken, so the layout has caught up.
        w->resize(w->minimumSize());
        test::settle();
        test::screenshot(w, QStringLiteral("frmImport_min"));
        w->stbImport->setCurrentWidget(w->grdPreview);
        w->resize(1400, 900);
        test::settle();
        test::screenshot(w, QStringLiteral("frmImport_large"));
        // The close button's right edge must lie within the window, so it has not been pushed out
        // of sight.
        QVERIFY(w->cmdClose->geometry().right() <= w->width());
    }

private:
    QTemporaryDir m_dir;
};

QUELLMARK_TEST_MAIN(TestFrmImport)
#include "test_frmImport.moc"
