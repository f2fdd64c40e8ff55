// Print: the list's recordset as a worksheet in a print preview; its pages
// rendered to PDF and read back with pdftotext; the worksheet opened as .xls.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QLabel>
#include <QSpinBox>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <utime.h>

#include "common/TestSupport.h"
#include "core/db/Recordset.h"
#include "forms/app/modManage.h"
#include "core/session.h"
#include "forms/admin/PrintList.h"
#include "forms/admin/frmBak.h"
#include "forms/common/Form.h"
#include "forms/main/frmInfo.h"
#include <QMenuBar>
#include <QProgressDialog>
#include <QPointer>
#include <QTimer>

namespace {

QJsonObject readXls(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {test::sourcePath(QStringLiteral("xls/read_table.py")), QStringLiteral("xls"), path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << "reader failed:" << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The PDF's text as pdftotext gives it (the characters drawn, radicals
// and ideographs each as they are).
QString readable(const QString& extracted) { return extracted; }

// Whitespace left out: pdftotext does not keep every space of a line.
bool hasText(const QString& text, const QString& wanted) {
    QString a = text, b = wanted;
    a.remove(QRegularExpression(QStringLiteral("\\s")));
    b.remove(QRegularExpression(QStringLiteral("\\s")));
    return a.contains(b);
}

// The text of PDF pages [first, last] (all when 0).
QString pdfText(const QString& pdf, int first = 0, int last = 0) {
    QStringList args{QStringLiteral("-layout")};
    if (first > 0) args << QStringLiteral("-f") << QString::number(first) << QStringLiteral("-l") << QString::number(last);
    args << pdf << QStringLiteral("-");
    QProcess p;
    p.start(QStringLiteral("pdftotext"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << "pdftotext failed:" << p.readAllStandardError();
        return {};
    }
    return readable(QString::fromUtf8(p.readAllStandardOutput()));
}

int pdfPages(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(60000);
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
    return -1;
}

void fixture(test::TempDb& db, int extra = 0) {
    const qint64 d = db.addDepartment(QStringLiteral("城关信用社"));
    db.addFarmer(QStringLiteral("001"), d, QStringLiteral("张一"),
                 {{QStringLiteral("登记日期"), QDate(2021, 3, 4)}, {QStringLiteral("年龄"), 41}});
    db.addFarmer(QStringLiteral("002"), d, QStringLiteral("李二"), {{QStringLiteral("出生日期"), QDate(1975, 12, 30)}});
    db.addFarmer(QStringLiteral("003"), d, QStringLiteral("王三"), {{QStringLiteral("民族"), QStringLiteral("汉族")}});
    db.exec(QStringLiteral("begin"));
    for (int i = 0; i < extra; ++i)
        db.addFarmer(QStringLiteral("1%1").arg(i, 4, 10, QLatin1Char('0')), d, QStringLiteral("农户%1").arg(i),
                     {{QStringLiteral("登记日期"), QDate(2020, 1, 1).addDays(i)}});
    db.exec(QStringLiteral("commit"));
}

// The preview ExportRecordsetToExcel made, caught by the test hook.
struct CaughtPreview {
    printlist::PrintPreview* dialog = nullptr;
    int calls = 0;
    CaughtPreview() {
        printlist::previewWindowHook() = [this](printlist::PrintPreview* d) {
            ++calls;
            dialog = d;
        };
    }
    ~CaughtPreview() {
        printlist::previewWindowHook() = nullptr;
        delete dialog;
    }
    // Every page of the preview, saved as a PDF the way its button does.
    QString toPdf(const QString& path) {
        if (!dialog->saveToPdf(path)) qWarning() << "saving the PDF failed";
        return path;
    }
};

}  // namespace

class TestPrint : public QObject {
    Q_OBJECT
private slots:
    void copiesTheListAsItStands();
    void keysetListHeaderOnEveryPage();
    void emptyOrClosedListDoesNothing();
    void opensTheWorksheetInASpreadsheet();
    void pagesOneAtATime();
    void pdfReplacesAnOlderFile();
    void pdfTextIsTheTextDrawn_data();
    void pdfTextIsTheTextDrawn();
    void pdfFileModes_data();
    void pdfFileModes();
    void longListOpensAtOnceAndReadsOn();
    void pdfAndSheetOfAListStillBeingRead();
    void backupWhileReadingReadsTheRestFirst();
    void spreadsheetCopiesAreCleared();
    void spreadsheetCopiesGoAtExit();
};

void TestPrint::copiesTheListAsItStands() {
    test::Services s;
    test::TempDb db;
    fixture(db);
    db::Recordset rs;
    // The list's own columns, filter and order.
    rs.Open(QStringLiteral(
                "select 农户编号, 姓名, 登记日期, 出生日期, 年龄, 民族 from v农户详细资料 where 农户编号 <> ? order by 农户编号 desc"),
            session().mainConnection(), {QStringLiteral("003")});
    rs.MoveLast();
    CaughtPreview caught;
    ExportRecordsetToExcel(rs);
    // Every row copied, and the row current before is current again.
    QCOMPARE(rs.AbsolutePosition(), rs.RecordCount());
    QCOMPARE(caught.calls, 1);
    QVERIFY(caught.dialog);
    QCOMPARE(caught.dialog->printer()->pageLayout().orientation(), QPageLayout::Landscape);
    QVERIFY(caught.dialog->findChild<QPushButton*>(QStringLiteral("cmdOpenSheet")));
    QVERIFY(s.messages().shown.empty());

    QTemporaryDir out;
    const QString pdf = caught.toPdf(out.filePath(QStringLiteral("list.pdf")));
    const QString text = pdfText(pdf);
    for (const char* header : {"农户编号", "姓名", "登记日期", "出生日期", "年龄", "民族"})
        QVERIFY2(text.contains(QString::fromUtf8(header)), qPrintable(text));
    // Dates as yyyy-MM-dd, without a time.
    QVERIFY2(text.contains(QStringLiteral("2021-03-04")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("1975-12-30")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("00:00")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("张一")));
    QVERIFY(!text.contains(QStringLiteral("王三")));                                       // filtered out
    QVERIFY(text.indexOf(QStringLiteral("李二")) < text.indexOf(QStringLiteral("张一")));  // descending
    QVERIFY2(hasText(text, QStringLiteral("第 1 页 共 1 页")), qPrintable(text));

    // Screenshot of the preview itself.
    caught.dialog->show();
    test::settle(300);
    test::screenshot(caught.dialog, QStringLiteral("print_preview"));
    caught.dialog->resize(caught.dialog->minimumSizeHint());
    test::settle(200);
    test::screenshot(caught.dialog, QStringLiteral("print_preview_small"));
}

void TestPrint::keysetListHeaderOnEveryPage() {
    test::Services s;
    test::TempDb db;
    fixture(db, 150);
    db::Recordset rs;
    // A long list read a page at a time, every column of the view.
    rs.openKeyset(session().mainConnection(), QStringLiteral("select rowid from 农户详细资料 order by 农户编号"), {},
                  QStringLiteral("select f.rowid, v.* from 农户详细资料 f join v农户详细资料 v on v.农户编号 = f.农户编号 "
                                 "where f.rowid in (%KEYS%)"));
    QCOMPARE(rs.RecordCount(), 153);
    CaughtPreview caught;
    ExportRecordsetToExcel(rs);
    QCOMPARE(rs.AbsolutePosition(), 1);
    QCOMPARE(caught.calls, 1);

    QTemporaryDir out;
    const QString pdf = caught.toPdf(out.filePath(QStringLiteral("long.pdf")));
    const int pages = pdfPages(pdf);
    QCOMPARE(pages, caught.dialog->pageCount());
    QVERIFY2(pages >= 4, qPrintable(QString::number(pages)));
    int withNumbers = 0, withDates = 0, withLastColumn = 0;
    std::vector<QStringList> farmersOf;  // the farmer numbers on each page
    static const QRegularExpression number(QStringLiteral("\\b(1\\d{4}|00[1-3])\\b"));
    const QString lastColumn = rs.field(rs.fieldCount() - 1).name;
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdfText(pdf, page, page);
        QVERIFY2(hasText(text, QStringLiteral("第 %1 页 共 %2 页").arg(page).arg(pages)), qPrintable(text));
        // Every page, of every column group, names its farmers: a header row
        // that begins with 农户编号, 隶属部门, 姓名, and those columns' values.
        QVERIFY2(hasText(text, QStringLiteral("农户编号 隶属部门 姓名")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("城关信用社")), qPrintable(text));
        QStringList numbers;
        for (auto it = number.globalMatch(text); it.hasNext();) numbers << it.next().captured(1);
        QVERIFY2(!numbers.isEmpty(), qPrintable(text));
        farmersOf.push_back(numbers);
        if (text.contains(QStringLiteral("农户编号"))) ++withNumbers;
        if (text.contains(lastColumn)) ++withLastColumn;
        if (text.contains(QStringLiteral("登记日期"))) {
            ++withDates;
            QVERIFY2(text.contains(QStringLiteral("2020-")) && !text.contains(QStringLiteral("00:00")), qPrintable(text));
        }
    }
    // Down, then over: 登记日期 is in the first column group, the last
    // column in the last; each group's pages list the same farmers in turn.
    QCOMPARE(withNumbers, pages);
    const int blocks = withDates;
    QVERIFY2(blocks >= 2 && pages % blocks == 0 && pages / blocks >= 2, qPrintable(QString::number(blocks)));
    QCOMPARE(withLastColumn, blocks);
    for (int page = blocks; page < pages; ++page) QCOMPARE(farmersOf[size_t(page)], farmersOf[size_t(page % blocks)]);
    QVERIFY(pdfText(pdf, 1, 1).contains(QStringLiteral("2020-01-01")));
    caught.dialog->show();
    caught.dialog->setCurrentPage(pages);
    test::settle(100);
    test::screenshot(caught.dialog, QStringLiteral("print_preview_last_group"));
}

void TestPrint::emptyOrClosedListDoesNothing() {
    test::Services s;
    test::TempDb db;
    fixture(db);
    CaughtPreview caught;
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from v农户详细资料 where 农户编号 = ?"), session().mainConnection(), {QStringLiteral("none")});
    ExportRecordsetToExcel(rs);
    db::Recordset closed;
    ExportRecordsetToExcel(closed);
    QCOMPARE(caught.calls, 0);
    QVERIFY(s.messages().shown.empty());
    QVERIFY(s.desktop().opened.isEmpty());
}

void TestPrint::opensTheWorksheetInASpreadsheet() {
    test::Services s;
    test::TempDb db;
    fixture(db);
    db::Recordset rs;
    rs.Open(QStringLiteral("select 农户编号, 隶属部门, 登记日期, 年龄 from v农户详细资料 order by 农户编号"), session().mainConnection());
    CaughtPreview caught;
    ExportRecordsetToExcel(rs);
    QVERIFY(caught.dialog);
    caught.dialog->findChild<QPushButton*>(QStringLiteral("cmdOpenSheet"))->click();
    QCOMPARE(s.desktop().opened.size(), 1);
    const QString path = s.desktop().opened[0];
    QVERIFY2(path.endsWith(QStringLiteral(".xls")), qPrintable(path));
    const QJsonObject book = readXls(path);
    QFile::remove(path);
    QCOMPARE(book[QStringLiteral("nrows")].toInt(), 4);
    const QJsonArray rows = book[QStringLiteral("rows")].toArray();
    QCOMPARE(rows[0].toArray()[2].toArray()[1].toString(), QStringLiteral("登记日期"));
    // Dates arrive as date cells in the worksheet, numbers as numbers, nulls empty.
    QCOMPARE(rows[1].toArray()[2].toArray().at(0).toString(), QStringLiteral("date"));
    QCOMPARE(rows[1].toArray()[2].toArray().at(1).toString(), QStringLiteral("2021-03-04 00:00:00"));
    QCOMPARE(rows[1].toArray()[3].toArray(), (QJsonArray{"number", 41.0}));
    QCOMPARE(rows[2].toArray()[2].toArray()[0].toString(), QStringLiteral("empty"));
    QCOMPARE(rows[3].toArray()[1].toArray()[1].toString(), QStringLiteral("城关信用社"));
    QVERIFY(s.messages().shown.empty());
}

// A long list opens at once: only the page on the screen is painted. The page
// buttons, the page box and the keys move through the pages.
void TestPrint::pagesOneAtATime() {
    test::Services s;
    printlist::Sheet sheet;
    for (int c = 0; c < 12; ++c) sheet.header << QStringLiteral("列%1").arg(c);
    sheet.rows.resize(60000);
    for (int r = 0; r < 60000; ++r) {
        auto& row = sheet.rows[size_t(r)];
        row.reserve(12);
        for (int c = 0; c < 12; ++c) row.push_back(QStringLiteral("农户%1-%2").arg(r).arg(c));
    }
    QElapsedTimer shown;
    shown.start();
    auto* w = new printlist::PrintPreview(std::move(sheet));
    w->show();
    test::settle(100);
    // Painting every page (several thousand) takes half a minute and more.
    QVERIFY2(shown.elapsed() < 5000, qPrintable(QString::number(shown.elapsed())));
    const int pages = w->pageCount();
    QVERIFY2(pages > 1000, qPrintable(QString::number(pages)));
    QCOMPARE(w->lblPages->text(), QStringLiteral("/ %1 页").arg(pages));
    QCOMPARE(w->currentPage(), 1);
    QVERIFY(!w->cmdPrevious->isEnabled() && !w->cmdFirst->isEnabled());
    w->cmdNext->click();
    QCOMPARE(w->currentPage(), 2);
    QCOMPARE(w->txtPage->value(), 2);
    w->cmdLast->click();
    QCOMPARE(w->currentPage(), pages);
    QVERIFY(!w->cmdNext->isEnabled() && !w->cmdLast->isEnabled());
    QTest::keyClick(w, Qt::Key_PageUp);
    QCOMPARE(w->currentPage(), pages - 1);
    w->txtPage->setValue(7);
    QCOMPARE(w->currentPage(), 7);
    w->cmdFirst->click();
    QCOMPARE(w->currentPage(), 1);
    test::screenshot(w, QStringLiteral("print_preview_long"));
    w->close();
}

void TestPrint::pdfReplacesAnOlderFile() {
    test::Services s;
    test::TempDb db;
    fixture(db);
    db::Recordset rs;
    rs.Open(QStringLiteral("select 农户编号, 姓名 from v农户详细资料 order by 农户编号"), session().mainConnection());
    CaughtPreview caught;
    ExportRecordsetToExcel(rs);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("list.pdf"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    QVERIFY(caught.dialog->saveToPdf(path));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("list.pdf")});
    QVERIFY(pdfText(path).contains(QStringLiteral("王三")));
    QVERIFY(s.messages().shown.empty());
    // A folder of that name: told, nothing written.
    QDir(out.path()).mkdir(QStringLiteral("folder.pdf"));
    QVERIFY(!caught.dialog->saveToPdf(out.filePath(QStringLiteral("folder.pdf"))));
    QCOMPARE(int(s.messages().shown.size()), 1);
    QCOMPARE(s.messages().shown[0].title, ui::appTitle());
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("list.pdf")});
}

// The PDF's text is what the page shows: ideographs whose glyphs a CJK font
// shares with a radical (户 and ⼾) come back as the ideographs, so that a
// search or a copy of "农户" in the PDF finds it.
void TestPrint::pdfTextIsTheTextDrawn_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("户 身 女 长 门") << QStringLiteral("农户身女长门");
    QTest::newRow("马 见 风 食 金") << QStringLiteral("马见风食金");
    QTest::newRow("页 车 角 龙 黄") << QStringLiteral("页车角龙黄");
}

void TestPrint::pdfTextIsTheTextDrawn() {
    QFETCH(QString, name);
    test::Services s;
    test::TempDb db;
    const qint64 d = db.addDepartment(QStringLiteral("户籍部门"));
    db.addFarmer(QStringLiteral("001"), d, name, {{QStringLiteral("户口性质"), QStringLiteral("农业户口")}});
    db::Recordset rs;
    rs.Open(QStringLiteral("select 农户编号, 隶属部门, 姓名, 户口性质, 身份证号 from v农户详细资料"), session().mainConnection());
    CaughtPreview caught;
    ExportRecordsetToExcel(rs);
    QVERIFY(caught.dialog);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("list.pdf"));
    QVERIFY(caught.dialog->saveToPdf(path));
    const QString text = pdfText(path);
    for (const QString& wanted :
         {name, QStringLiteral("户籍部门"), QStringLiteral("户口性质"), QStringLiteral("农业户口"), QStringLiteral("身份证号")})
        QVERIFY2(hasText(text, wanted), qPrintable(wanted + QStringLiteral(" not in: ") + text));
    for (QChar c : text) QVERIFY2(c.unicode() < 0x2E80 || c.unicode() > 0x2FDF, qPrintable(QStringLiteral("a radical in: ") + text));
    caught.dialog->close();
}

// The PDF saved through its button follows the rules of every file the
// program writes: a new file gets the mode any new file gets under the umask,
// a file replaced keeps its own, and what a killed save left beside it goes.
void TestPrint::pdfFileModes_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("existing");  // -1: no file yet
    QTest::addColumn<int>("expected");
    QTest::newRow("new, umask 077") << 077 << -1 << 0600;
    QTest::newRow("new, umask 022") << 022 << -1 << 0644;
    QTest::newRow("replacing 0640, umask 077") << 077 << 0640 << 0640;
    QTest::newRow("replacing 0600, umask 022") << 022 << 0600 << 0600;
}

void TestPrint::pdfFileModes() {
    QFETCH(int, mask);
    QFETCH(int, existing);
    QFETCH(int, expected);
    test::Services s;
    test::TempDb db;
    fixture(db);
    db::Recordset rs;
    rs.Open(QStringLiteral("select 农户编号, 姓名 from v农户详细资料 order by 农户编号"), session().mainConnection());
    CaughtPreview caught;
    ExportRecordsetToExcel(rs);
    QVERIFY(caught.dialog);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("list.pdf"));
    const QByteArray name = QFile::encodeName(path);
    if (existing >= 0) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
        old.close();
        QCOMPARE(::chmod(name.constData(), mode_t(existing)), 0);
    }
    // The temporary of a save killed an hour ago.
    const QString stale = path + QStringLiteral(".tmp-Old123");
    {
        QFile f(stale);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 cut off");
    }
    struct utimbuf hourAgo;
    hourAgo.actime = hourAgo.modtime = ::time(nullptr) - 3600;
    QCOMPARE(::utime(QFile::encodeName(stale).constData(), &hourAgo), 0);

    caught.dialog->show();
    s.files().answers.push_back(path);
    const mode_t before = ::umask(mode_t(mask));
    QTest::mouseClick(caught.dialog->cmdPdf, Qt::LeftButton);
    ::umask(before);
    QVERIFY2(s.messages().shown.empty(), qPrintable(s.messages().last()));
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(QString::number(st.st_mode & 0777, 8), QString::number(expected, 8));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.pdf")});
    QVERIFY(pdfText(path).contains(QStringLiteral("王三")));
}

// 打印 on a long list: the preview comes with its first page and every page
// counted while most rows are still to be read; the rows are read while it is
// shown (the pager says how far), a page far ahead is read when it is shown,
// the PDF first reads the rest with a progress that 停止 ends, and closing
// the window stops the reading. The list keeps its current row.
void TestPrint::longListOpensAtOnceAndReadsOn() {
    test::Services s;
    test::TempDb db;
    fixture(db, 60000);
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->show();
    test::settle();
    QCOMPARE(w->ListCount, 60003);
    QTest::keyClick(w->dgdmain, Qt::Key_Down);
    QTest::keyClick(w->dgdmain, Qt::Key_Down);
    const int currentRow = w->ListRecordset.currentIndex();
    QCOMPARE(currentRow, 2);
    CaughtPreview caught;
    auto clickPrint = [&] {
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::mouseClick(w->menuBar(), Qt::LeftButton, {}, w->menuBar()->actionGeometry(w->mnuPrint).center());
    };
    QElapsedTimer opened;
    opened.start();
    clickPrint();
    QCOMPARE(caught.calls, 1);
    printlist::PrintPreview* p = caught.dialog;
    QVERIFY(p);
    // Reading 60,000 rows first took seconds; the preview comes at once.
    QVERIFY2(opened.elapsed() < 3000, qPrintable(QString::number(opened.elapsed())));
    QCOMPARE(p->rowCount(), 60003);
    QVERIFY2(p->rowsRead() < p->rowCount(), qPrintable(QString::number(p->rowsRead())));
    const int pages = p->pageCount();
    QVERIFY2(pages > 1000, qPrintable(QString::number(pages)));
    QCOMPARE(p->lblPages->text(), QStringLiteral("/ %1 页").arg(pages));
    QCOMPARE(w->ListRecordset.currentIndex(), currentRow);
    p->show();
    QVERIFY(QTest::qWaitForWindowExposed(p));
    QVERIFY(p->lblReading->isVisible());
    QVERIFY2(p->lblReading->text().startsWith(QStringLiteral("正在读取 ")) && p->lblReading->text().endsWith(QStringLiteral(" / 60003 条")),
             qPrintable(p->lblReading->text()));
    test::screenshot(p, QStringLiteral("print_preview_reading"));
    const QSize full = p->size();
    p->resize(p->minimumSizeHint());
    test::settle(50);
    test::screenshot(p, QStringLiteral("print_preview_reading_small"));
    p->resize(full);

    // The count of rows read grows while the user looks; PageDown moves on.
    const int readBefore = p->rowsRead();
    QTRY_VERIFY(p->rowsRead() > readBefore);
    QVERIFY(p->rowsRead() < p->rowCount());
    QTest::keyClick(p, Qt::Key_PageDown);
    QCOMPARE(p->currentPage(), 2);
    // The last page, long before its turn: its rows are read when it is shown.
    QTest::keyClick(p, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(p->currentPage(), pages);
    QVERIFY(!p->cmdNext->isEnabled());
    p->findChild<QWidget*>(QStringLiteral("picPage"))->repaint();
    QVERIFY(p->rowsRead() < p->rowCount());
    const auto& lastRow = p->shownSheet().rows.back();
    QVERIFY(!lastRow.empty());
    const int numberColumn = int(p->shownSheet().header.indexOf(QStringLiteral("农户编号")));
    QCOMPARE(lastRow[size_t(numberColumn)], w->ListRecordset.valueAt(60002, numberColumn));
    test::screenshot(p, QStringLiteral("print_preview_last_page_early"));

    // 保存为 PDF before every row is read: the rest is read first, with a
    // progress that 停止 ends (no file written, nothing told).
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("long.pdf"));
    QString label;
    bool stopped = false;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(top); d && d->isVisible() && d->value() > 0 && !stopped) {
                stopped = true;
                label = d->labelText();
                test::screenshot(d, QStringLiteral("print_progress"));
                QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
            }
    });
    watch.start();
    s.files().answers.push_back(pdf);
    QTest::mouseClick(p->cmdPdf, Qt::LeftButton);
    watch.stop();
    QVERIFY(stopped);
    QVERIFY2(label.startsWith(QStringLiteral("正在读取第")) && label.contains(QStringLiteral("共 60003 条")), qPrintable(label));
    QVERIFY(!QFileInfo::exists(pdf));
    QVERIFY(s.messages().shown.empty());
    QVERIFY(p->isVisible());
    // Not stopped, the reading ends on its own; the pages stay as counted.
    QTRY_VERIFY_WITH_TIMEOUT(p->rowsRead() == p->rowCount(), 30000);
    QTRY_VERIFY(!p->lblReading->isVisible());
    QCOMPARE(p->pageCount(), pages);
    QCOMPARE(w->ListRecordset.currentIndex(), currentRow);
    delete caught.dialog;
    caught.dialog = nullptr;

    // Closed while it reads: the reading ends with the window.
    clickPrint();
    QCOMPARE(caught.calls, 2);
    QPointer<printlist::PrintPreview> second = caught.dialog;
    caught.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(caught.dialog));
    QVERIFY(second->rowsRead() < second->rowCount());
    QTest::mouseClick(second->cmdClose, Qt::LeftButton);
    QTRY_VERIFY(second.isNull());
    caught.dialog = nullptr;
    QVERIFY(s.messages().shown.empty());
    test::unloadEverything();
}

// The PDF and the spreadsheet of a list whose rows are still being read
// hold every row: all the pages the preview counts, the last farmer on the
// last pages, every farmer in the workbook.
void TestPrint::pdfAndSheetOfAListStillBeingRead() {
    test::Services s;
    test::TempDb db;
    fixture(db, 2600);
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->show();
    test::settle();
    QCOMPARE(w->ListCount, 2603);
    CaughtPreview caught;
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("all.pdf"));
    for (const bool sheet : {false, true}) {
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::mouseClick(w->menuBar(), Qt::LeftButton, {}, w->menuBar()->actionGeometry(w->mnuPrint).center());
        printlist::PrintPreview* p = caught.dialog;
        QVERIFY(p);
        p->show();
        QVERIFY(p->rowsRead() < p->rowCount());
        if (!sheet) {
            s.files().answers.push_back(pdf);
            QTest::mouseClick(p->cmdPdf, Qt::LeftButton);
            QVERIFY2(s.messages().shown.empty(), qPrintable(s.messages().last()));
            const int pages = pdfPages(pdf);
            QCOMPARE(pages, p->pageCount());
            QVERIFY(pdfText(pdf, 1, 1).contains(QStringLiteral("001")));
            // The last farmer is on the last page of every column group.
            const int groups = int(QStringList(pdfText(pdf).split(QLatin1Char('\f'))).filter(QStringLiteral("12599")).size());
            QVERIFY2(groups >= 2, qPrintable(QString::number(groups)));
            QVERIFY(pdfText(pdf, pages, pages).contains(QStringLiteral("12599")));
        } else {
            QTest::mouseClick(p->cmdOpenSheet, Qt::LeftButton);
            QCOMPARE(s.desktop().opened.size(), 1);
            const QJsonObject book = readXls(s.desktop().opened[0]);
            QFile::remove(s.desktop().opened[0]);
            QCOMPARE(book[QStringLiteral("nrows")].toInt(), 2604);
            const QJsonArray rows = book[QStringLiteral("rows")].toArray();
            QCOMPARE(rows.last().toArray()[0].toArray()[1].toString(), QStringLiteral("12599"));
        }
        delete caught.dialog;
        caught.dialog = nullptr;
    }
    test::unloadEverything();
}

// A backup while the preview still reads: the connection is closed for the
// copy, so the rows left are read before it closes, and the PDF made after
// the backup holds every farmer.
void TestPrint::backupWhileReadingReadsTheRestFirst() {
    test::Services s;
    test::TempDb db;
    fixture(db, 2600);
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->show();
    test::settle();
    CaughtPreview caught;
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->menuBar(), Qt::LeftButton, {}, w->menuBar()->actionGeometry(w->mnuPrint).center());
    printlist::PrintPreview* p = caught.dialog;
    QVERIFY(p);
    QVERIFY(p->rowsRead() < p->rowCount());
    w->mnuOut[0]->trigger();  // 备份与恢复...
    frmBak* bak = nullptr;
    for (QWidget* f : ui::loadedForms())
        if (auto* b = qobject_cast<frmBak*>(f)) bak = b;
    QVERIFY(bak);
    QTest::mouseClick(bak->cmdBak, Qt::LeftButton);
    QCOMPARE(s.messages().last(), QStringLiteral("备份成功!"));
    QCOMPARE(p->rowsRead(), p->rowCount());
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("after.pdf"));
    s.files().answers.push_back(pdf);
    p->show();
    QTest::mouseClick(p->cmdPdf, Qt::LeftButton);
    QCOMPARE(s.messages().last(), QStringLiteral("备份成功!"));
    QCOMPARE(pdfPages(pdf), p->pageCount());
    QVERIFY(pdfText(pdf, p->pageCount(), p->pageCount()).contains(QStringLiteral("12599")));
    delete caught.dialog;
    caught.dialog = nullptr;
    test::unloadEverything();
}

// Each "在电子表格中打开" leaves one copy in the temporary folder: the one
// before it goes, also when no program could open it.
void TestPrint::spreadsheetCopiesAreCleared() {
    test::Services s;
    test::TempDb db;
    fixture(db);
    db::Recordset rs;
    rs.Open(QStringLiteral("select 农户编号, 姓名 from v农户详细资料 order by 农户编号"), session().mainConnection());
    CaughtPreview caught;
    ExportRecordsetToExcel(rs);
    QVERIFY(caught.dialog);
    caught.dialog->show();
    test::settle();
    QStringList copies;
    for (const bool opens : {false, true, true}) {
        s.desktop().openSucceeds = opens;
        QTest::mouseClick(caught.dialog->cmdOpenSheet, Qt::LeftButton);
        test::settle();
        copies << s.desktop().opened.last();
        QVERIFY(QFileInfo::exists(copies.last()));
        for (int i = 0; i + 1 < copies.size(); ++i) QVERIFY2(!QFileInfo::exists(copies[i]), qPrintable(copies[i]));
    }
    QCOMPARE(int(s.messages().shown.size()), 1);  // the one no program opened
    QVERIFY(s.messages().last().startsWith(QStringLiteral("没有可以打开此文件的电子表格程序")));
    QCOMPARE(readXls(copies.last())[QStringLiteral("nrows")].toInt(), 4);
    printlist::removeSpreadsheetCopies();
    QVERIFY(!QFileInfo::exists(copies.last()));
}

// The copy left by the last click goes when the program ends: this test runs
// itself as a second program that opens a copy and ends.
void TestPrint::spreadsheetCopiesGoAtExit() {
    if (qEnvironmentVariableIsSet("QUELLMARK_PRINT_CHILD")) {
        test::Services s;
        test::TempDb db;
        fixture(db);
        db::Recordset rs;
        rs.Open(QStringLiteral("select 农户编号, 姓名 from v农户详细资料"), session().mainConnection());
        CaughtPreview caught;
        ExportRecordsetToExcel(rs);
        QTest::mouseClick(caught.dialog->cmdOpenSheet, Qt::LeftButton);
        const QString path = s.desktop().opened.value(0);
        QVERIFY(QFileInfo::exists(path));
        printf("COPY=%s\n", path.toUtf8().constData());
        fflush(stdout);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLMARK_PRINT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("spreadsheetCopiesGoAtExit")});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 0);
    static const QRegularExpression copy(QStringLiteral("COPY=(.*\\.xls)"));
    const auto m = copy.match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out));
    QVERIFY2(!QFileInfo::exists(m.captured(1)), qPrintable(m.captured(1)));
}

QUELLMARK_TEST_MAIN(TestPrint)
#include "test_print.moc"
