// Workbooks that read well at first open: column widths that fit the header
// and the first rows, the header row frozen, dates as dates. Read back with
// xlrd and openpyxl, and shown by LibreOffice (converted to PDF, read with
// pdftotext): no "###", dates and 18-digit numbers whole.
#include "core/xls/xls.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using xls::Cell;

namespace {

// Eighteen digits are more than a double holds exactly (whole numbers are exact up to 2^53, about
// 9.0e15), so as a number the last digits would change. It is therefore written as text, and both
// tests check that it stays whole.
const QString kId = QStringLiteral("341225196609294809");

// Header, 150 farmers; row 120 has a long 其他 that is past the sampled rows.
void writeSample(xls::Format format, const QString& path) {
    auto w = xls::open(format, path);
    w->writeRow({Cell::ofText(QStringLiteral("农户编号")), Cell::ofText(QStringLiteral("隶属部门")), Cell::ofText(QStringLiteral("姓名")),
                 Cell::ofText(QStringLiteral("登记日期")), Cell::ofText(QStringLiteral("身份证号")), Cell::ofText(QStringLiteral("年龄")),
                 Cell::ofText(QStringLiteral("其他"))});
    // r starts at 1, so the first data row holds 0000001, 2008-03-08 and age 41; the tests look
    // for exactly these cells in sheet row 2.
    for (int r = 1; r <= 150; ++r)
        w->writeRow({Cell::ofText(QStringLiteral("%1").arg(r, 7, 10, QLatin1Char('0'))), Cell::ofText(QStringLiteral("城关信用社信贷一部")),
                     Cell::ofText(QStringLiteral("张三")), Cell::ofDate(QDate(2008, 3, 7).addDays(r)), Cell::ofText(kId),
                     Cell::ofNumber(40 + r % 30), Cell::ofText(r == 120 ? QString(200, QLatin1Char('x')) : QStringLiteral("无"))});
    // The row writer must be finished before the path is handed to a reader; both tests open the
    // file only after this function returns.
    w->finish();
}

// Runs the script with the path as sys.argv[1] and parses the JSON object it prints. A timeout, a
// failed start, a non-zero exit or output that is not a JSON object all give an empty object,
// which the caller must check first.
QJsonObject python(const QString& script, const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Used only for failure messages: one decimal is enough there, while the checks compare the
// unrounded values.
QStringList widthsOf(const QJsonObject& o) {
    QStringList out;
    for (const QJsonValue& v : o[QStringLiteral("widths")].toArray()) out << QString::number(v.toDouble(), 'f', 1);
    return out;
}

}  // namespace

// Each test runs once per format. The first reads the stored properties of the workbook, the
// second what a reader would see on the page.
class TestReadable : public QObject {
    Q_OBJECT
private slots:
    // The format travels as an int, so the enum needs no metatype declaration; the tests cast it
    // back.
    void widthsAndFrozenHeader_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("xls") << int(xls::Format::Xls);
        QTest::newRow("xlsx") << int(xls::Format::Xlsx);
    }
    void widthsAndFrozenHeader() {
        QFETCH(int, format);
        QTemporaryDir dir;
        const QString path = dir.filePath(format == int(xls::Format::Xls) ? QStringLiteral("a.xls") : QStringLiteral("a.xlsx"));
        writeSample(xls::Format(format), path);
        // Widths in characters, whether the header is frozen, whether D2 is shown as a date.
        const QJsonObject o = format == int(xls::Format::Xls) ? python(QStringLiteral(R"PY(
import sys, json, xlrd, xlrd.formatting
b = xlrd.open_workbook(sys.argv[1], formatting_info=True); s = b.sheet_by_index(0)
xf = b.xf_list[s.cell_xf_index(1, 3)]
print(json.dumps({'widths': [s.colinfo_map[c].width / 256.0 if c in s.colinfo_map else 0 for c in range(7)],
                  'frozen': bool(s.panes_are_frozen) and s.horz_split_pos == 1 and s.vert_split_pos == 0,
                  'date': b.format_map[xf.format_key].type == xlrd.formatting.FDT,
                  'text': s.cell_type(1, 4) == xlrd.XL_CELL_TEXT}))
)PY"),
                                                                       path)
                                                              : python(QStringLiteral(R"PY(
import sys, json, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps({'widths': [ws.column_dimensions[c].width or 0 for c in 'ABCDEFG'],
                  'frozen': ws.freeze_panes == 'A2',
                  'date': ws['D2'].is_date,
                  'text': ws['E2'].data_type == 's'}))
)PY"),
                                                                       path);
        // Checked first, since a failed script would otherwise show up as a header that is not
        // frozen.
        QVERIFY(!o.isEmpty());
        QVERIFY(o[QStringLiteral("frozen")].toBool());
        QVERIFY(o[QStringLiteral("date")].toBool());
        QVERIFY(o[QStringLiteral("text")].toBool());
        const QJsonArray w = o[QStringLiteral("widths")].toArray();
        const QString all = widthsOf(o).join(QLatin1Char(','));
        // A CJK character takes two columns, so four of them need 8.
        QVERIFY2(w.at(0).toDouble() >= 8, qPrintable(all));   // 7-digit numbers and the header 农户编号 (8)
        QVERIFY2(w.at(1).toDouble() >= 18, qPrintable(all));  // nine CJK characters
        // The date has 10 characters; 11 asks for one to spare, as does 19 for the 18 digits.
        QVERIFY2(w.at(3).toDouble() >= 11, qPrintable(all));  // yyyy-mm-dd
        QVERIFY2(w.at(4).toDouble() >= 19, qPrintable(all));  // 18 digits
        // The header 年龄 takes 4 and the ages two digits, so this column must stay narrow but not
        // tight.
        QVERIFY2(w.at(5).toDouble() >= 6 && w.at(5).toDouble() < 12, qPrintable(all));
        // Widths come from the header and the first hundred rows: the long text of row 120 does not widen 其他.
        QVERIFY2(w.at(6).toDouble() < 12, qPrintable(all));
    }

    void libreOfficeShowsNoHashes_data() { widthsAndFrozenHeader_data(); }
    void libreOfficeShowsNoHashes() {
        QFETCH(int, format);
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty()) QSKIP("LibreOffice is not installed (scripts/deps.sh installs it)");
        QTemporaryDir dir;
        const QString name = format == int(xls::Format::Xls) ? QStringLiteral("a.xls") : QStringLiteral("a.xlsx");
        writeSample(xls::Format(format), dir.filePath(name));
        QProcess lo;
        lo.setWorkingDirectory(dir.path());
        // A profile inside the temporary directory keeps this run apart from a LibreOffice the
        // user has open, and it goes away with the directory. The PDF takes the base name of the
        // input, hence a.pdf for both formats.
        lo.start(soffice,
                 {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")), QStringLiteral("--headless"),
                  QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), dir.path(), dir.filePath(name)});
        QVERIFY(lo.waitForFinished(180000));
        QProcess text;
        // The "-" sends the text to standard output, so no second file is needed.
        text.start(QStringLiteral("pdftotext"), {dir.filePath(QStringLiteral("a.pdf")), QStringLiteral("-")});
        QVERIFY(text.waitForFinished(60000));
        const QString shown = QString::fromUtf8(text.readAllStandardOutput());
        // Proves that text came out at all: empty output would pass the "###" check below.
        QVERIFY2(shown.contains(QStringLiteral("农户编号")), qPrintable(shown.left(300)));
        QVERIFY2(!shown.contains(QStringLiteral("###")), qPrintable(shown.left(600)));
        // The date of the first data row, 2008-03-07 plus one day.
        QVERIFY2(shown.contains(QStringLiteral("2008-03-08")), qPrintable(shown.left(600)));
        QVERIFY2(shown.contains(kId), qPrintable(shown.left(600)));
        QVERIFY2(shown.contains(QStringLiteral("城关信用社信贷一部")), qPrintable(shown.left(600)));
    }
};

QTEST_GUILESS_MAIN(TestReadable)
#include "test_readable.moc"
