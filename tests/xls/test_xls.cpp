// The workbook writers, checked by reading their files back with independent
// readers (python3 with xlrd for .xls, zipfile + XML for .xlsx, csv for .csv).

#include "core/xls/xls.h"
#include "common/HostileValues.h"
#include "core/xls/zip_writer.h"

#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using xls::Cell;

namespace {

// qEnvironmentVariable falls back on SOURCE_DIR, fixed when the test is built, if the variable is
// unset. Setting the variable points an already built test at a source tree in another place.
QString readerScript() {
    return qEnvironmentVariable("QUELLMARK_SOURCE_DIR", QStringLiteral(SOURCE_DIR)) + QStringLiteral("/tests/xls/read_table.py");
}

// The name serves three purposes that must stay in step: the reader script's first argument, the
// ending of the test file's name in suffixOf, and the format argument of the child process, which
// formatNamed turns back into a Format.
QString kindOf(xls::Format f) {
    switch (f) {
    case xls::Format::Xls: return QStringLiteral("xls");
    case xls::Format::Xlsx: return QStringLiteral("xlsx");
    case xls::Format::Csv: return QStringLiteral("csv");
    }
    // Reached by a value outside the enumeration; the switch has no default, so the compiler can
    // warn when a new format lacks a name here.
    return {};
}

// The file as a reader sees it (xls, xlsx, csv, openpyxl); rows from `first`,
// `count` of them (all when -1).
QJsonObject readWith(const QString& reader, const QString& path, int first = 0, int count = -1) {
    // The script's arguments go by position: reader, path, first row, then the row count. The
    // count is left off when negative, which asks for all rows to the end.
    QStringList args{readerScript(), reader, path, QString::number(first)};
    if (count >= 0) args << QString::number(count);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    // Waits up to five minutes, as the large files take a while to read. A script that does not
    // start, does not finish or exits with an error gives an empty object, so a caller sees
    // isEmpty() or a failed comparison, and the script's error output goes to the log.
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        qWarning().noquote() << "reader failed:" << p.readAllStandardError();
        return {};
    }
    // Output that is not a JSON object also ends up as an empty object, so the caller has one kind
    // of failure to check for.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Picks the reader that matches the format. The openpyxl view of an .xlsx file is a second opinion
// and has to be asked for through readWith.
QJsonObject readBack(xls::Format format, const QString& path, int first = 0, int count = -1) {
    return readWith(kindOf(format), path, first, count);
}

// The row counts from the first row that was read, not from the top of the sheet: after reading
// from row 65534, index 1 is sheet row 65535. A cell is an array of type, value and, for dates,
// the number format. Indexes past the end give undefined values in Qt's JSON classes, so a missing
// cell fails the comparison instead of crashing.
QJsonArray cellAt(const QJsonObject& book, int row, int col) {
    return book[QStringLiteral("rows")].toArray().at(row).toArray().at(col).toArray();
}

// A file that cannot be opened gives the same empty result as an empty file, so compare with bytes
// that are not empty.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden entries are included so that a leftover temporary cannot escape notice, and the order by
// name lets tests compare the result with a fixed list.
QStringList folderEntries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The permission bits of a file, -1 when it is not there.
int modeOf(const QString& path) {
    // The mask 0777 drops the file type and the set-id and sticky bits, so the result compares
    // directly with an octal mode such as 0640.
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The process's umask for the lifetime of the object.
struct Umask {
    // umask() returns the previous mask while setting the new one, and the destructor puts that
    // back. The mask belongs to the whole process, so without this an early return from a test
    // would leave it changed for the tests that follow.
    explicit Umask(int mask) : old(::umask(mode_t(mask))) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

// Makes a file look as if last changed `seconds` ago.
bool age(const QString& path, int seconds) {
    // utime sets access and modification time together, in whole seconds. age(path, 3600) makes
    // the file look untouched for an hour without the test having to wait.
    struct utimbuf t;
    t.actime = t.modtime = ::time(nullptr) - seconds;
    return ::utime(QFile::encodeName(path).constData(), &t) == 0;
}

// Creates the file or empties an existing one, then writes the bytes. The QFile closes on return,
// so the data is on its way to the file system before the caller ages or locks it.
bool touch(const QString& path, const QByteArray& bytes = "part of an export") {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Writes a header and one value, so the value reads back as cellAt(book, 1, 0). The file is
// complete on return, because finish() has run and the writer is gone.
void writeSmall(xls::Format format, const QString& path, const QString& value = QStringLiteral("城关信用社")) {
    auto w = xls::open(format, path);
    w->writeRow({Cell::ofText(QStringLiteral("隶属部门"))});
    w->writeRow({Cell::ofText(value)});
    w->finish();
}

// The reverse of kindOf for the child process. A name it does not know is taken as xls rather than
// refused.
xls::Format formatNamed(const QByteArray& kind) {
    if (kind == "xlsx") return xls::Format::Xlsx;
    if (kind == "csv") return xls::Format::Csv;
    return xls::Format::Xls;
}

// The target's name becomes part of a wildcard pattern, so it must not hold *, ? or [; the out.*
// names used here do not. The result is sorted, which lets two calls be compared as lists.
QStringList temporariesOf(const QString& folder, const QString& target) {
    return QDir(folder).entryList({target + QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

// Child mode: an export that has written its rows and waits to be killed.
int holdExport(const char* kind, const char* target) {
    // The writer stays in scope and is never finished, so its temporaries are on disk, still held
    // by this process, when the parent kills it.
    auto w = xls::open(formatNamed(kind), QString::fromLocal8Bit(target));
    for (int r = 0; r < 20000; ++r)
        w->writeRow({Cell::ofText(QStringLiteral("张三%1").arg(r)), Cell::ofNumber(r), Cell::ofText(QStringLiteral("11010119900307451X"))});
    std::printf("ready\n");
    // Standard output is a pipe to the parent here and therefore buffered in full. Without the
    // flush the parent would wait for a "ready" that never leaves this process.
    std::fflush(stdout);
    // pause() returns after a signal has been handled, hence the loop. Leaving the function would
    // destroy the writer and tidy up the very files the parent wants to find.
    for (;;) ::pause();
}

// Gives the whole file name, such as out.xlsx, not just the ending. Tests use it as the target's
// name and as the start of its temporaries' names.
QString suffixOf(xls::Format f) { return QStringLiteral("out.") + kindOf(f); }

// A text of n code units cycling through `alphabet`.
QString cyclic(const QString& alphabet, int n) {
    // The alphabet must not be empty, since its size is the divisor. Counting is in UTF-16 units,
    // so an emoji takes two of the n and a length that ends inside one leaves half a pair: the
    // four units of 田😀地 go into 6000 exactly, so that text ends whole.
    QString s;
    s.reserve(n);
    for (int i = 0; i < n; ++i) s.append(alphabet.at(i % alphabet.size()));
    return s;
}

// One value, what .xls/.xlsx readers report, and what CSV holds.
struct Case {
    QString header;
    Cell cell;
    QString type;  // "text", "number", "date", "bool", "empty"
    // Null for empty cells. The CSV checks use the csv field instead, because CSV carries no
    // types.
    QJsonValue value;
    QString csv;
    // The number format the reader reports for a date cell; left empty for the other types and not
    // looked at there.
    QString dateFormat = {};
};

// Hours, minutes and seconds are all different from zero and from each other, so a dropped or
// swapped part of the time shows up.
const QDateTime kStamp(QDate(2008, 3, 7), QTime(13, 45, 30));

// The order of the list is the order of the columns. The last entry must stay the text 完, because
// the CSV check in cellValues looks for it at the end of the file.
std::vector<Case> valueCases() {
    const QString emoji = QStringLiteral("😀农户🌾");
    // The values sit at edges. An 18-digit number kept as text would lose digits as a double.
    // 536870912 is 2^29, one past the largest integer a signed 30-bit RK value holds. 28 February
    // and 1 March 1900 lie on either side of the 29 February that Excel's calendar counts although
    // it did not exist, so their serials are 59 and 61. 31 December 1899 comes before serial 1 and
    // is expected back as text.
    return {
        {QStringLiteral("姓名"), Cell::ofText(QStringLiteral("张三")), "text", QStringLiteral("张三"), QStringLiteral("张三")},
        {QStringLiteral("身份证号"), Cell::ofText(QStringLiteral("11010119900307451X")), "text", QStringLiteral("11010119900307451X"),
         QStringLiteral("11010119900307451X")},
        {QStringLiteral("证件号(数字)"), Cell::ofText(QStringLiteral("110101199003074518")), "text", QStringLiteral("110101199003074518"),
         QStringLiteral("110101199003074518")},
        {QStringLiteral("住址"), Cell::ofText(QStringLiteral("第一行\r\n第二行\n第三行")), "text",
         QStringLiteral("第一行\r\n第二行\n第三行"), QStringLiteral("第一行\r\n第二行\n第三行")},
        {QStringLiteral("引号"), Cell::ofText(QStringLiteral("他说\"你好\", 然后走了")), "text", QStringLiteral("他说\"你好\", 然后走了"),
         QStringLiteral("他说\"你好\", 然后走了")},
        {QStringLiteral("表情"), Cell::ofText(emoji), "text", emoji, emoji},
        {QStringLiteral("Latin-1"), Cell::ofText(QStringLiteral("café ñ ÿ")), "text", QStringLiteral("café ñ ÿ"),
         QStringLiteral("café ñ ÿ")},
        {QStringLiteral("家庭人口"), Cell::ofNumber(42), "number", 42.0, QStringLiteral("42")},
        {QStringLiteral("负数"), Cell::ofNumber(-7), "number", -7.0, QStringLiteral("-7")},
        {QStringLiteral("零"), Cell::ofNumber(0), "number", 0.0, QStringLiteral("0")},
        {QStringLiteral("小数"), Cell::ofNumber(3.14159), "number", 3.14159, QStringLiteral("3.14159")},
        {QStringLiteral("负小数"), Cell::ofNumber(-0.5), "number", -0.5, QStringLiteral("-0.5")},
        {QStringLiteral("大整数"), Cell::ofNumber(123456789012.0), "number", 123456789012.0, QStringLiteral("123456789012")},
        {QStringLiteral("RK上限"), Cell::ofNumber(536870912.0), "number", 536870912.0, QStringLiteral("536870912")},
        {QStringLiteral("极小"), Cell::ofNumber(1e-300), "number", 1e-300, QStringLiteral("1e-300")},
        {QStringLiteral("出生日期"), Cell::ofDate(QDate(2008, 3, 7)), "date", QStringLiteral("2008-03-07 00:00:00"),
         QStringLiteral("2008-03-07"), QStringLiteral("yyyy-mm-dd")},
        {QStringLiteral("最早日期"), Cell::ofDate(QDate(1900, 1, 1)), "date", QStringLiteral("1900-01-01 00:00:00"),
         QStringLiteral("1900-01-01"), QStringLiteral("yyyy-mm-dd")},
        {QStringLiteral("二月末"), Cell::ofDate(QDate(1900, 2, 28)), "date", QStringLiteral("1900-02-28 00:00:00"),
         QStringLiteral("1900-02-28"), QStringLiteral("yyyy-mm-dd")},
        {QStringLiteral("三月初"), Cell::ofDate(QDate(1900, 3, 1)), "date", QStringLiteral("1900-03-01 00:00:00"),
         QStringLiteral("1900-03-01"), QStringLiteral("yyyy-mm-dd")},
        {QStringLiteral("最晚日期"), Cell::ofDate(QDate(9999, 12, 31)), "date", QStringLiteral("9999-12-31 00:00:00"),
         QStringLiteral("9999-12-31"), QStringLiteral("yyyy-mm-dd")},
        {QStringLiteral("登记时间"), Cell::ofDateTime(kStamp), "date", QStringLiteral("2008-03-07 13:45:30"),
         QStringLiteral("2008-03-07 13:45:30"), QStringLiteral("yyyy-mm-dd hh:mm:ss")},
        {QStringLiteral("早期时间"), Cell::ofDateTime(QDateTime(QDate(1900, 1, 1), QTime(6, 0, 1))), "date",
         QStringLiteral("1900-01-01 06:00:01"), QStringLiteral("1900-01-01 06:00:01"), QStringLiteral("yyyy-mm-dd hh:mm:ss")},
        {QStringLiteral("太早的日期"), Cell::ofDate(QDate(1899, 12, 31)), "text", QStringLiteral("1899-12-31"),
         QStringLiteral("1899-12-31")},
        {QStringLiteral("是否贫困户"), Cell::ofBool(true), "bool", true, QStringLiteral("TRUE")},
        {QStringLiteral("是否党员"), Cell::ofBool(false), "bool", false, QStringLiteral("FALSE")},
        {QStringLiteral("全空"), Cell::empty(), "empty", QJsonValue(), QString()},
        {QStringLiteral("空文本"), Cell::ofText(QString()), "empty", QJsonValue(), QString()},
        {QStringLiteral("末列"), Cell::ofText(QStringLiteral("完")), "text", QStringLiteral("完"), QStringLiteral("完")},
    };
}

// Our .xlsx cells, what openpyxl gives for each, and what LibreOffice shows.
struct XlsxCase {
    QString header;
    Cell cell;
    QString type;      // openpyxl's data_type: "s", "n", "b", "d", "empty"
    QJsonValue value;  // openpyxl's value
    QString shown;     // LibreOffice's CSV text of the cell
};
std::vector<XlsxCase> xlsxCases() {
    // 32767 characters is the most an Excel cell holds, so this text must arrive uncut, while the
    // 40000 characters of the next one must come back as their first 32767.
    const QString longest = cyclic(QStringLiteral("信用社农户abc"), 32767);
    const QString tooLong = cyclic(QStringLiteral("信用社农户abc"), 40000);
    // fromUtf16 without a length stops at the first zero unit, so U+0000 cannot be among these
    // characters.
    const QString controls = QString::fromUtf16(u"a\x01b\x08\x0B\x0C\x1F|\xFFFE|\xFFFF");
    // The text _x0041__x005f_ looks like two escapes. Written unchanged, a reader that takes
    // escapes off would give A_, so getting the same text back shows that the writer escapes the
    // underscore itself. The line-end case has no shown text here, because xlsxOpenedByLibreOffice
    // puts in its own.
    return {
        {QStringLiteral("引号"), Cell::ofText(QStringLiteral("他说\"你好\"'")), "s", QStringLiteral("他说\"你好\"'"),
         QStringLiteral("他说\"你好\"'")},
        {QStringLiteral("标记"), Cell::ofText(QStringLiteral("<b>&amp;</b> & < >")), "s", QStringLiteral("<b>&amp;</b> & < >"),
         QStringLiteral("<b>&amp;</b> & < >")},
        {QStringLiteral("换行"), Cell::ofText(QStringLiteral("一\n二\r\n三\r四")), "s", QStringLiteral("一\n二\r\n三\r四"), QString()},
        {QStringLiteral("公式样"), Cell::ofText(QStringLiteral("=SUM(A1:A2)")), "s", QStringLiteral("=SUM(A1:A2)"),
         QStringLiteral("=SUM(A1:A2)")},
        {QStringLiteral("空格"), Cell::ofText(QStringLiteral("  两头空格\t ")), "s", QStringLiteral("  两头空格\t "),
         QStringLiteral("  两头空格\t ")},
        {QStringLiteral("转义样"), Cell::ofText(QStringLiteral("_x0041__x005f_")), "s", QStringLiteral("_x0041__x005f_"),
         QStringLiteral("_x0041__x005f_")},
        {QStringLiteral("控制字符"), Cell::ofText(controls), "s", controls, controls},
        {QStringLiteral("最长"), Cell::ofText(longest), "s", longest, longest},
        {QStringLiteral("过长"), Cell::ofText(tooLong), "s", tooLong.left(32767), tooLong.left(32767)},
        {QStringLiteral("空文本"), Cell::ofText(QString()), "empty", QJsonValue(), QString()},
        {QStringLiteral("空"), Cell::empty(), "empty", QJsonValue(), QString()},
        {QStringLiteral("整数"), Cell::ofNumber(123456789012.0), "n", 123456789012.0, QStringLiteral("123456789012")},
        {QStringLiteral("小数"), Cell::ofNumber(-3.14159), "n", -3.14159, QStringLiteral("-3.14159")},
        {QStringLiteral("日期"), Cell::ofDate(QDate(2008, 3, 7)), "d", QStringLiteral("2008-03-07 00:00:00"), QStringLiteral("2008-03-07")},
        {QStringLiteral("时间"), Cell::ofDateTime(kStamp), "d", QStringLiteral("2008-03-07 13:45:30"),
         QStringLiteral("2008-03-07 13:45:30")},
        {QStringLiteral("真假"), Cell::ofBool(true), "b", true, QStringLiteral("TRUE")},
        {QStringLiteral("末列"), Cell::ofText(QStringLiteral("完")), "s", QStringLiteral("完"), QStringLiteral("完")},
    };
}
// The cases become columns: one header row, then the same row of values twice, so callers expect
// three rows and check rows 1 and 2. The base name matters too, since LibreOffice names its
// converted file cases.csv after it.
QString writeXlsxCases(const QString& folder, const std::vector<XlsxCase>& cases) {
    const QString path = folder + QStringLiteral("/cases.xlsx");
    auto w = xls::openXlsx(path);
    std::vector<Cell> header, row;
    for (const XlsxCase& c : cases) {
        header.push_back(Cell::ofText(c.header));
        row.push_back(c.cell);
    }
    w->writeRow(header);
    w->writeRow(row);
    w->writeRow(row);
    w->finish();
    return path;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the test of the same name. The tests share just the temporary folder, in
// which each one takes a subfolder of its own, so they can be run singly or in another order.
class TestXls : public QObject {
    Q_OBJECT

private:
    // Removed with its contents when the test object goes. That works only if the folders inside
    // can be written again by then, which is why unwritableTarget restores the permissions it
    // takes away.
    QTemporaryDir dir_;

    // The xlsx row appears only where xlsxAvailable() says that format can be written, so
    // elsewhere the same tests run for xls and csv alone.
    void addFormats() {
        QTest::addColumn<xls::Format>("format");
        QTest::newRow("xls") << xls::Format::Xls;
        if (xls::xlsxAvailable()) QTest::newRow("xlsx") << xls::Format::Xlsx;
        QTest::newRow("csv") << xls::Format::Csv;
    }

    QString freshFolder() {
        // One counter for the whole process gives case1, case2 and so on, one folder per call.
        // Tests that compare a folder's full list of entries depend on starting with an empty one.
        static int n = 0;
        const QString path = dir_.filePath(QStringLiteral("case%1").arg(++n));
        QDir().mkpath(path);
        return path;
    }

private slots:
    // When a check in initTestCase fails, Qt Test runs none of the tests, so a missing reader
    // script gives one clear message naming the path instead of a failure in each test.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(QFile::exists(readerScript()), qPrintable(readerScript()));
    }

    // Each kind of value arrives with its type and value; the same row written
    // twice shares its strings; a column of nulls stays empty.
    void cellValues_data() { addFormats(); }
    void cellValues() {
        QFETCH(xls::Format, format);
        const auto cases = valueCases();
        const QString path = freshFolder() + QLatin1Char('/') + suffixOf(format);
        {
            // The inner block destroys the writer before the file is read, so nothing still held
            // in it can influence the result.
            auto w = xls::open(format, path);
            std::vector<Cell> header, values;
            for (const Case& c : cases) {
                header.push_back(Cell::ofText(c.header));
                values.push_back(c.cell);
            }
            w->writeRow(header);
            w->writeRow(values);
            w->writeRow(values);
            // rowCount() includes the header: one header and twice the same values make 3.
            QCOMPARE(w->rowCount(), 3);
            w->finish();
        }
        const QJsonObject book = readBack(format, path);
        // An empty object means the reader failed. Checking it first keeps that apart from a file
        // with wrong contents.
        QVERIFY(!book.isEmpty());
        QCOMPARE(book[QStringLiteral("warnings")].toArray(), QJsonArray());
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), 3);
        QCOMPARE(book[QStringLiteral("ncols")].toInt(), int(cases.size()));
        if (format == xls::Format::Csv) {
            QVERIFY(book[QStringLiteral("bom")].toBool());
            // Writing the last field with or without quotes is equally valid CSV, so both are
            // accepted; the line end must be CR LF, after the last row as well.
            QVERIFY(fileBytes(path).endsWith("\"完\"\r\n") || fileBytes(path).endsWith("完\r\n"));
        }
        // Row 0 is the header. Rows 1 and 2 were written from the same cells and must read back
        // alike, the second one through strings that were already stored for the first.
        for (int row = 1; row <= 2; ++row) {
            for (int col = 0; col < int(cases.size()); ++col) {
                const Case& c = cases[size_t(col)];
                const QJsonArray head = cellAt(book, 0, col);
                QCOMPARE(head.at(1).toString(), c.header);
                const QJsonArray got = cellAt(book, row, col);
                // The column's header and the cell as compact JSON, so that a failure says which
                // case broke and what came back.
                const QByteArray what =
                    (c.header + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(got).toJson(QJsonDocument::Compact))).toUtf8();
                if (format == xls::Format::Csv) {
                    // A CSV field has no type, so the text is compared and the type is left alone.
                    QVERIFY2(got.at(1).toString() == c.csv, what.constData());
                    continue;
                }
                QVERIFY2(got.at(0).toString() == c.type, what.constData());
                // Exact equality is meant: a double such as 3.14159 or 1e-300 must come back bit
                // for bit, not just nearly.
                if (c.type == QLatin1String("number")) QVERIFY2(got.at(1).toDouble() == c.value.toDouble(), what.constData());
                else QVERIFY2(got.at(1) == c.value, what.constData());
                if (c.type == QLatin1String("date")) QVERIFY2(got.at(2).toString() == c.dateFormat, what.constData());
            }
        }
    }

    // Long texts run over several records (CONTINUE); compressed and UTF-16
    // text, a surrogate pair right at a record boundary, text past Excel's limit.
    void longStrings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A BIFF8 record holds at most 8224 bytes of data. 10000 one-byte characters need two
        // records, while 10000 Chinese characters take 20000 bytes and, like the 20000 Latin-1
        // ones, need three.
        const QString ascii = cyclic(QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz"), 10000);
        const QString chinese = cyclic(QStringLiteral("农户信用社贷款存款田地山林水库"), 10000);
        const QString latin = cyclic(QStringLiteral("àéîõüçñ-"), 20000);
        QTest::newRow("10000 ASCII characters") << ascii << ascii;
        QTest::newRow("10000 Chinese characters") << chinese << chinese;
        QTest::newRow("20000 Latin-1 characters, three records") << latin << latin;
        // The SST's first record holds 4106 UTF-16 units of its first string, so
        // one of these puts the emoji's two halves on either side of the boundary.
        for (int before : {4104, 4105, 4106, 4107}) {
            // The 4106 follows from 8224 bytes less 8 for the table's two counts and 3 for the
            // string's length and flags: 8213 bytes, room for 4106 two-byte units. With 4105
            // characters in front, the emoji's first half is unit 4106, the last in the record,
            // and its second half opens the next one.
            const QString s = QString(before, QChar(0x519C)) + QStringLiteral("😀") + cyclic(QStringLiteral("田😀地"), 6000);
            QTest::newRow(qPrintable(QStringLiteral("emoji after %1 characters").arg(before))) << s << s;
        }
        // 32767 characters remain of the 40000; the reader must still find the next string in its
        // place after the cut.
        const QString tooLong = cyclic(QStringLiteral("信用社农户"), 40000);
        QTest::newRow("40000 characters cut to 32767") << tooLong << tooLong.left(32767);
        // The high half is followed by 甲 and the low half preceded by it, so neither has a
        // partner, and each is replaced by one character, which keeps the length at four.
        QTest::newRow("lone surrogates become U+FFFD")
            << (QString(QChar(0xD83D)) + QStringLiteral("甲") + QChar(0xDE00) + QStringLiteral("乙"))
            << (QString(QChar(0xFFFD)) + QStringLiteral("甲") + QChar(0xFFFD) + QStringLiteral("乙"));
        // 32766 letters, two units of emoji and a b make 32769 units. A plain cut at 32767 would
        // keep the emoji's first half, so the text has to end one unit earlier, at 32766.
        const QString pairAtLimit = QString(32766, QLatin1Char('a')) + QStringLiteral("😀b");
        QTest::newRow("cut never splits a surrogate pair") << pairAtLimit << QString(32766, QLatin1Char('a'));
    }
    void longStrings() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString path = freshFolder() + QStringLiteral("/long.xls");
        auto w = xls::openXls(path);
        // The text goes in first so that it is the first string of the shared table, which the
        // record boundary cases count on. The next row repeats it between two short texts, which
        // would come back wrong if the long one upset the position of what follows.
        w->writeRow({Cell::ofText(text)});
        w->writeRow({Cell::ofText(QStringLiteral("后续")), Cell::ofText(text), Cell::ofText(QStringLiteral("尾"))});
        w->finish();
        const QJsonObject book = readBack(xls::Format::Xls, path);
        QCOMPARE(book[QStringLiteral("warnings")].toArray(), QJsonArray());
        // The lengths are compared first because a failure then prints two numbers; the texts
        // themselves are compared with QVERIFY, which does not print thousands of characters.
        QCOMPARE(cellAt(book, 0, 0).at(1).toString().size(), expected.size());
        QVERIFY(cellAt(book, 0, 0).at(1).toString() == expected);
        QCOMPARE(cellAt(book, 1, 0).at(1).toString(), QStringLiteral("后续"));
        QVERIFY(cellAt(book, 1, 1).at(1).toString() == expected);
        QCOMPARE(cellAt(book, 1, 2).at(1).toString(), QStringLiteral("尾"));
    }

    // Thousands of distinct strings of every length fill an SST of many
    // CONTINUE records; every one reads back in its place, and EXTSST points
    // at the right strings (checked by the reader script).
    void manyDistinctStrings() {
        // A fixed seed gives the same table on each run, so a failure at some row and column can
        // be repeated.
        std::mt19937 rng(7);
        // One alphabet fits one byte per character, one needs two, and the third mixes Latin-1
        // letters with a surrogate pair, so strings stored in different widths follow each other
        // in the table.
        const QString alphabets[3] = {QStringLiteral("abcdefghij KLMNOP"), QStringLiteral("张王李赵刘陈杨黄周吴"), QStringLiteral("éü😀x")};
        const int rows = 600, cols = 40;
        std::vector<std::vector<QString>> table(rows, std::vector<QString>(cols));
        const QString path = freshFolder() + QStringLiteral("/many.xls");
        auto w = xls::openXls(path);
        for (int r = 0; r < rows; ++r) {
            std::vector<Cell> row;
            for (int c = 0; c < cols; ++c) {
                // Picking from code points rather than UTF-16 units keeps an emoji in one piece:
                // éü😀x has four code points but five units.
                const QList<uint> a = alphabets[rng() % 3].toUcs4();
                // The prefix makes each of the 24000 strings distinct, for example 12-3: in row
                // 12, column 3, so none is shared and a string read from the wrong place is
                // noticed.
                QString s = QStringLiteral("%1-%2:").arg(r).arg(c);
                // Adds 0 to 299 characters after the prefix, so record boundaries fall at many
                // different points: inside a text, in its header or between two strings.
                for (int n = int(rng() % 300); n > 0; --n) {
                    const char32_t ch = a.at(qsizetype(rng() % a.size()));
                    // fromUcs4 gives one or two UTF-16 units, and the view appends however many
                    // there are.
                    s.append(QStringView(QChar::fromUcs4(ch)));
                }
                // The table keeps what was written, since the comparison after reading needs the
                // random strings again.
                table[size_t(r)][size_t(c)] = s;
                row.push_back(Cell::ofText(s));
            }
            w->writeRow(row);
        }
        w->finish();
        const QJsonObject book = readBack(xls::Format::Xls, path);
        QCOMPARE(book[QStringLiteral("warnings")].toArray(), QJsonArray());
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                QVERIFY2(cellAt(book, r, c).at(1).toString() == table[size_t(r)][size_t(c)],
                         qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
    }

    // A file past 109 FAT sectors (about 7 MB) needs DIFAT sectors; it reads
    // back cell for cell.
    void largeFileWithDifat() {
        // 720,000 cells, enough to pass the file size checked below.
        const int rows = 30000, cols = 24;
        // Builds the JSON the reader must return for a cell. Its four cases repeat the formulas of
        // the writing loop below, so a change to one needs the same change in the other.
        auto expected = [](int r, int c) -> QJsonArray {
            switch (c % 4) {
            case 0: return {QStringLiteral("text"), QStringLiteral("农户%1-%2").arg(r).arg(c)};
            // The quarter is exact in binary, so equality is fair: row 2, column 5 gives 2005.25.
            // It also keeps these cells from being whole numbers.
            case 1: return {QStringLiteral("number"), r * 1000.0 + c + 0.25};
            case 2:
                // The day number wraps at 10000 to stay within a plain range of dates: row 9999,
                // column 2 gives 10001 % 10000 = 1, which is 2000-01-02.
                return {QStringLiteral("date"),
                        QDate(2000, 1, 1).addDays((r + c) % 10000).toString(Qt::ISODate) + QStringLiteral(" 00:00:00"),
                        QStringLiteral("yyyy-mm-dd")};
            // Whole numbers of both signs: row 0, column 3 gives -3.
            default: return {QStringLiteral("number"), double(r - c)};
            }
        };
        const QString path = freshFolder() + QStringLiteral("/large.xls");
        auto w = xls::openXls(path);
        for (int r = 0; r < rows; ++r) {
            std::vector<Cell> row;
            for (int c = 0; c < cols; ++c) {
                switch (c % 4) {
                case 0: row.push_back(Cell::ofText(QStringLiteral("农户%1-%2").arg(r).arg(c))); break;
                case 1: row.push_back(Cell::ofNumber(r * 1000.0 + c + 0.25)); break;
                case 2: row.push_back(Cell::ofDate(QDate(2000, 1, 1).addDays((r + c) % 10000))); break;
                default: row.push_back(Cell::ofNumber(double(r - c))); break;
                }
            }
            w->writeRow(row);
        }
        w->finish();

        const QByteArray bytes = fileBytes(path);
        // One FAT sector lists 128 sectors of 512 bytes, so 109 of them cover 7,143,424 bytes.
        // Nine MiB are 18432 sectors and need 144 FAT sectors, well past what the header can list
        // by itself.
        QVERIFY2(bytes.size() > 9 * 1024 * 1024, qPrintable(QString::number(bytes.size())));
        // A compound file consists of whole 512-byte sectors, the header being the first.
        QCOMPARE(bytes.size() % 512, 0);
        // The header's numbers are little-endian whatever the machine, so they are converted
        // rather than copied.
        const auto u32 = [&](int off) { return qFromLittleEndian<quint32>(bytes.constData() + off); };
        QVERIFY(u32(0x2C) > 109);  // FAT sectors
        QVERIFY(u32(0x48) >= 1);   // DIFAT sectors

        const QJsonObject book = readBack(xls::Format::Xls, path);
        QCOMPARE(book[QStringLiteral("warnings")].toArray(), QJsonArray());
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), rows);
        QCOMPARE(book[QStringLiteral("ncols")].toInt(), cols);
        // The rows are taken out of the document once; cellAt would fetch them again for each of
        // the 720,000 cells.
        const QJsonArray all = book[QStringLiteral("rows")].toArray();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                QVERIFY2(all.at(r).toArray().at(c).toArray() == expected(r, c),
                         qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
    }

    // The .xls format holds 65536 rows (the header included); the next one is
    // refused with a message naming the limit, and the file stays complete.
    void rowLimit() {
        QCOMPARE(xls::maxRowsFor(xls::Format::Xls), 65536);
        QCOMPARE(xls::maxRowsFor(xls::Format::Xlsx), 1048576);
        const QString path = freshFolder() + QStringLiteral("/limit.xls");
        auto w = xls::openXls(path);
        w->writeRow({Cell::ofText(QStringLiteral("农户编号")), Cell::ofText(QStringLiteral("年收入"))});
        // Rows 1 to 65535 together with the header make exactly 65536.
        for (int r = 1; r < 65536; ++r) w->writeRow({Cell::ofText(QStringLiteral("N%1").arg(r)), Cell::ofNumber(r)});
        QCOMPARE(w->rowCount(), 65536);
        // QFAIL returns from the test, so the code after the try block runs only if the row was
        // refused.
        try {
            w->writeRow({Cell::ofText(QStringLiteral("多出的一行"))});
            QFAIL("row 65537 was accepted");
        } catch (const xls::WriteError& e) {
            // The message must name the limit and also mention xlsx, the format that takes more
            // rows.
            QVERIFY2(e.description().contains(QStringLiteral("65536")), e.what());
            QVERIFY2(e.description().contains(QStringLiteral("xlsx")), e.what());
        }
        // The refused row must not be counted, and the writer must still be usable: finish() comes
        // after the error and has to produce a readable file.
        QCOMPARE(w->rowCount(), 65536);
        w->finish();
        // Asks for ten rows from row 65534, though just two are left. Reading the tail avoids
        // carrying the whole sheet through JSON, while nrows still reports the full height. Index
        // 1 is row 65535, which holds N65535.
        const QJsonObject book = readBack(xls::Format::Xls, path, 65534, 10);
        QCOMPARE(book[QStringLiteral("warnings")].toArray(), QJsonArray());
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), 65536);
        QCOMPARE(cellAt(book, 1, 0).at(1).toString(), QStringLiteral("N65535"));
        QCOMPARE(cellAt(book, 1, 1).at(1).toDouble(), 65535.0);
    }

    void emptyWorkbook_data() { addFormats(); }
    void emptyWorkbook() {
        QFETCH(xls::Format, format);
        const QString path = freshFolder() + QLatin1Char('/') + suffixOf(format);
        // finish() without a single row must still give a file the reader accepts. The writer is a
        // temporary and is gone at the end of the statement.
        xls::open(format, path)->finish();
        const QJsonObject book = readBack(format, path);
        // This check carries weight here: a failed reader gives an empty object, whose missing
        // nrows would also turn into the expected 0.
        QVERIFY(!book.isEmpty());
        QCOMPARE(book[QStringLiteral("warnings")].toArray(), QJsonArray());
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), 0);
    }

    // Stopping (abandon, or dropping an unfinished writer) leaves no file, and an
    // existing file of that name exactly as it was.
    void stoppedExportLeavesNothing_data() {
        QTest::addColumn<xls::Format>("format");
        QTest::addColumn<bool>("explicitAbandon");
        QTest::addColumn<bool>("targetExists");
        // Each format is combined with both ways of stopping and with both states of the target,
        // four rows per format.
        for (xls::Format f : {xls::Format::Xls, xls::Format::Xlsx, xls::Format::Csv}) {
            if (f == xls::Format::Xlsx && !xls::xlsxAvailable()) continue;
            for (bool abandon : {true, false})
                for (bool exists : {true, false})
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1 %2 %3").arg(kindOf(f), abandon ? "abandon" : "destroy", exists ? "existing" : "new")))
                        << f << abandon << exists;
        }
    }
    void stoppedExportLeavesNothing() {
        QFETCH(xls::Format, format);
        QFETCH(bool, explicitAbandon);
        QFETCH(bool, targetExists);
        const QString folder = freshFolder();
        const QString path = folder + QLatin1Char('/') + suffixOf(format);
        const QByteArray old = QByteArray("旧的文件内容\r\n").repeated(1000);
        if (targetExists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        {
            // The inner block is what drops the writer in the destroy rows, so the checks of the
            // outcome have to stand after it.
            auto w = xls::open(format, path);
            // Enough rows for the export to be well under way when it is stopped.
            for (int r = 0; r < 5000; ++r)
                w->writeRow({Cell::ofText(QStringLiteral("张三%1").arg(r)), Cell::ofNumber(r), Cell::ofDate(QDate(2020, 1, 1))});
            // The work in progress sits beside the target, in temporary files only.
            const QStringList during = folderEntries(folder);
            // An existing target counts for one entry, so more than that means that at least one
            // temporary is there.
            QVERIFY(during.size() > (targetExists ? 1 : 0));
            for (const QString& name : during)
                QVERIFY2(name == suffixOf(format) || name.startsWith(suffixOf(format) + QStringLiteral(".tmp-")), qPrintable(name));
            if (explicitAbandon) {
                // abandon() itself removes them, before the writer goes away.
                w->abandon();
                QCOMPARE(folderEntries(folder), targetExists ? QStringList{suffixOf(format)} : QStringList());
            }
        }
        // Reached after the writer's destructor in both ways of stopping, so in the abandon rows
        // it also shows that destroying an abandoned writer changes nothing further.
        if (targetExists) {
            QCOMPARE(folderEntries(folder), QStringList{suffixOf(format)});
            QVERIFY(fileBytes(path) == old);
        } else {
            QCOMPARE(folderEntries(folder), QStringList());
        }
    }

    // Finishing replaces an existing file and keeps its permissions.
    void finishReplacesExistingFile_data() { addFormats(); }
    void finishReplacesExistingFile() {
        QFETCH(xls::Format, format);
        const QString folder = freshFolder();
        const QString path = folder + QLatin1Char('/') + suffixOf(format);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        // Mode 0640, which differs from what a new file gets under the common umask 022 (0644), so
        // a replacement that lost the old mode would be noticed.
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path, perms));
        auto w = xls::open(format, path);
        w->writeRow({Cell::ofText(QStringLiteral("隶属部门"))});
        w->writeRow({Cell::ofText(QStringLiteral("城关信用社"))});
        w->finish();
        // The target must be the only entry: the temporaries are gone as soon as finish() returns.
        QCOMPARE(folderEntries(folder), QStringList{suffixOf(format)});
        // Qt reports the rights of the current user in extra User flags on top of the owner's.
        // They are masked out because the expected value names owner and group alone.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), perms);
        const QJsonObject book = readBack(format, path);
        QCOMPARE(cellAt(book, 1, 0).at(1).toString(), QStringLiteral("城关信用社"));
    }

    // A target that cannot be written is refused with a description; nothing is
    // left behind and an existing target is untouched.
    void unwritableTarget_data() {
        QTest::addColumn<xls::Format>("format");
        QTest::addColumn<QString>("kind");
        for (xls::Format f : {xls::Format::Xls, xls::Format::Xlsx, xls::Format::Csv}) {
            if (f == xls::Format::Xlsx && !xls::xlsxAvailable()) continue;
            for (const char* kind : {"directory", "missing folder", "read-only folder", "read-only file"})
                QTest::newRow(qPrintable(kindOf(f) + QLatin1Char(' ') + QLatin1String(kind))) << f << QString::fromLatin1(kind);
        }
    }
    void unwritableTarget() {
        QFETCH(xls::Format, format);
        QFETCH(QString, kind);
        // Root is not held back by permission bits, so two of the four kinds need another
        // arrangement or a skip when the tests run as root.
        const bool root = ::geteuid() == 0;
        const QString folder = freshFolder();
        QString target = folder + QLatin1Char('/') + suffixOf(format);
        // The folder checked for leftovers. It is cleared when the target moves to /proc, whose
        // entries change by themselves and cannot be compared.
        QString watched = folder;
        if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(target));
        } else if (kind == QLatin1String("missing folder")) {
            // The folder in between does not exist and must not be created: the list of the
            // parent's entries is compared afterwards.
            target = folder + QStringLiteral("/没有这个文件夹/") + suffixOf(format);
        } else if (kind == QLatin1String("read-only folder")) {
            // Permission bits do not stop root; /proc refuses new files from anyone.
            if (root) {
                target = QStringLiteral("/proc/") + suffixOf(format);
                watched.clear();
            } else {
                // Reading and entering stay allowed, so the folder can still be listed, but no
                // file can be created in it.
                QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            }
        } else {
            if (root) QSKIP("root may write read-only files");
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
            f.close();
            // The folder itself stays writable here, so a replacement by renaming would be
            // possible; the file's own missing write permission has to be respected all the same.
            QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner));
        }
        // Taken after the arrangement, so the folder or file put there as the target belongs to
        // the expected state.
        const QStringList before = watched.isEmpty() ? QStringList() : folderEntries(watched);
        QString message;
        // The error may come from opening, from writing the row or from finish(); the test does
        // not care which. Leaving the try block destroys the writer, so its cleaning up is done
        // before the folder is listed.
        try {
            auto w = xls::open(format, target);
            w->writeRow({Cell::ofText(QStringLiteral("姓名"))});
            w->finish();
        } catch (const xls::WriteError& e) {
            message = e.description();
        }
        // Comes before the first check, because a failing check returns at once and would leave a
        // folder that the temporary directory cannot empty.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The message stays empty when nothing was thrown, and an error without a description
        // counts as a failure just the same.
        QVERIFY2(!message.isEmpty(), "no WriteError");
        QVERIFY2(message.contains(QChar(0x65E0)) || message.contains(QChar(0x5931)), qPrintable(message));  // 无 / 失
        if (!watched.isEmpty()) QCOMPARE(folderEntries(watched), before);
        if (kind == QLatin1String("directory")) QVERIFY(QFileInfo(target).isDir());
        if (kind == QLatin1String("read-only file")) QCOMPARE(fileBytes(target), QByteArray("keep"));
    }

    // Every kind of cell of our .xlsx as openpyxl (Excel's reading: _xHHHH_
    // escapes taken off) and LibreOffice see it, cell for cell. The texts are
    // the ones XML makes hard: quotes, markup characters, line ends, a leading
    // "=", spaces at the ends, control characters and non-characters that XML
    // 1.0 cannot carry at all, the longest cell and one cut to it.
    void xlsxReadByOpenpyxl() {
        const auto cases = xlsxCases();
        const QString path = writeXlsxCases(freshFolder(), cases);
        const QJsonObject book = readWith(QStringLiteral("openpyxl"), path);
        QVERIFY(!book.isEmpty());
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), 3);
        for (int row = 1; row <= 2; ++row) {
            for (int col = 0; col < int(cases.size()); ++col) {
                const XlsxCase& c = cases[size_t(col)];
                QCOMPARE(cellAt(book, 0, col).at(1).toString(), c.header);
                const QJsonArray got = cellAt(book, row, col);
                // Cut to 200 characters because the longest cells hold 32767.
                const QByteArray what =
                    (c.header + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(got).toJson(QJsonDocument::Compact)).left(200))
                        .toUtf8();
                QVERIFY2(got.at(0).toString() == c.type, what.constData());
                // Comparing JSON values takes their type in as well, so a true does not pass for a
                // 1, nor a null for an empty text.
                QVERIFY2(got.at(1) == c.value, what.constData());
            }
        }
    }

    void xlsxOpenedByLibreOffice() {
        // Looks through PATH and gives an empty string when the program is not there, in which
        // case the test is skipped, not failed.
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty()) QSKIP("LibreOffice is not installed (scripts/deps.sh --test installs it)");
        const auto cases = xlsxCases();
        const QString path = writeXlsxCases(freshFolder(), cases);
        const QString folder = QFileInfo(path).path();
        QProcess lo;
        lo.setWorkingDirectory(folder);
        // A profile inside the case folder keeps the conversion apart from the user's own settings
        // and from a LibreOffice that is already running, which would otherwise take over the
        // request.
        lo.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + folder + QStringLiteral("/profile"),
                           QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                           QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"), folder, path});
        QVERIFY(lo.waitForFinished(180000));
        const QString csv = folder + QStringLiteral("/cases.csv");
        // The converted file, not the exit code, is the proof of success; the program's error
        // output becomes the message if the file is missing.
        QVERIFY2(QFile::exists(csv), lo.readAllStandardError().constData());
        const QJsonObject book = readWith(QStringLiteral("csv"), csv);
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), 3);
        for (int row = 1; row <= 2; ++row) {
            for (int col = 0; col < int(cases.size()); ++col) {
                const XlsxCase& c = cases[size_t(col)];
                QCOMPARE(cellAt(book, 0, col).at(1).toString(), c.header);
                QString got = cellAt(book, row, col).at(1).toString();
                QString expected = c.shown;
                // Found by its header, so renaming that case in xlsxCases needs the same change
                // here. The text 一, LF, 二, CR LF, 三, CR, 四 comes out with three line feeds.
                if (c.header == QStringLiteral("换行")) {
                    // LibreOffice keeps the lines and writes every line end as a line feed.
                    expected = QStringLiteral("一\n二\n三\n四");
                }
                QVERIFY2(got == expected, qPrintable(c.header + QStringLiteral(": ") + got.left(100)));
            }
        }
    }

    // A sheet holds 1,048,576 rows (the header included); the next one is
    // refused with a message naming the limit and CSV, and the file stays whole.
    void xlsxRowLimit() {
        const QString path = freshFolder() + QStringLiteral("/limit.xlsx");
        auto w = xls::openXlsx(path);
        w->writeRow({Cell::ofText(QStringLiteral("农户编号"))});
        // One vector serves for all the rows; only its number changes, which spares an allocation
        // for each of more than a million calls.
        std::vector<Cell> row(1);
        // Runs to 1048575, which together with the header fills the sheet exactly.
        for (int r = 1; r < xls::kXlsxMaxRows; ++r) {
            row[0] = Cell::ofNumber(r);
            w->writeRow(row);
        }
        QCOMPARE(w->rowCount(), xls::kXlsxMaxRows);
        try {
            w->writeRow({Cell::ofText(QStringLiteral("多出的一行"))});
            QFAIL("row 1048577 was accepted");
        } catch (const xls::WriteError& e) {
            // The wording is compared with tooManyRowsMessage, so the writer and whoever else
            // shows that message cannot drift apart; the next check makes sure that it names the
            // limit and csv.
            QCOMPARE(e.description(), xls::tooManyRowsMessage(xls::Format::Xlsx));
            QVERIFY2(e.description().contains(QStringLiteral("1048576")) && e.description().contains(QStringLiteral("csv")), e.what());
        }
    }

    // A streamed part past 4 GB gets its sizes as ZIP64 (in the header's
    // extra field and the directory) and the archive the ZIP64 end records;
    // python's zipfile inflates it whole and finds its CRC right.
    void zip64PartPastFourGigabytes() {
        const QString path = freshFolder() + QStringLiteral("/big.zip");
        // 4200 blocks of 1,048,576 bytes are 4,404,019,200 bytes, past the 4,294,967,295 that a
        // 32-bit size field can hold.
        const quint64 block = 1 << 20, blocks = 4200;  // 4.1 GiB
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The writers are stacked: zip writes to out, out writes to the file. Destruction runs
            // the other way round at the end of the block, so the file is closed before python
            // opens it.
            xls::detail::BufferedWriter out(f, path);
            xls::detail::ZipWriter zip(out, path, 1);
            // A small part added whole comes before the large streamed one, so the archive mixes
            // both ways of writing and the large part does not start at offset 0.
            zip.add("small.txt", "农户");
            // A streamed part needs begin, then any number of writes, then end; its size is not
            // known to the writer until the end. close() comes last, once no part is open.
            zip.begin("big.xml");
            std::string chunk(block, '\0');
            // The literal is 15 bytes, as 甲 takes three in UTF-8, and its closing zero makes 16,
            // so i % 16 stays inside the array. The block length is a multiple of 16, so the
            // pattern runs on evenly from one block to the next.
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char("<row>甲</row>\n"[i % 16]);
            for (quint64 b = 0; b < blocks; ++b) zip.write(chunk.data(), chunk.size());
            zip.end();
            zip.close();
        }
        QProcess p;
        // Reads the part in pieces of 16 MiB so that its 4 GB never sit in memory together. It
        // prints the size from the directory, the number of bytes inflated, and whether the CRC it
        // computed agrees.
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
big = z.getinfo('big.xml')
crc, n = 0, 0
with z.open(big) as f:
    while True:
        b = f.read(1 << 24)
        if not b: break
        crc = zlib.crc32(b, crc); n += len(b)
print(z.read('small.txt').decode(), big.file_size, n, crc == big.CRC)
)PY"),
                                                     path});
        QVERIFY(p.waitForFinished(300000));
        // Checked before the output so that a python traceback appears in the failure message.
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
        // The size stands twice, once as recorded and once as counted: 农户 4404019200 4404019200
        // True.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("农户 %1 %1 True").arg(block * blocks));
        // Deleted at once rather than when the whole run ends, to give the disk space back early.
        QFile::remove(path);
    }

    // CSV: a text cell that a spreadsheet would take for a formula is written
    // behind an apostrophe; numbers and other texts are written as they are.
    // .xls and .xlsx hold such text as text cells (no formula), read back with
    // xlrd and openpyxl.
    // The guard is taken off exactly: whatever text a CSV cell held reads back
    // the same through the import's reading of a field.
    void csvGuardTakenOffExactly() {
        for (const test::HostileValue& h : test::hostileValues()) {
            // Guarding and then unguarding must give the same text for each hostile value, whether
            // or not the guard added anything.
            const QString guarded = xls::csvGuarded(h.value);
            QCOMPARE(xls::csvUnguarded(guarded), h.value);
        }
        // Texts that already start with an apostrophe are the hard ones. If they were left alone,
        // =1 and '=1 would both be written as '=1 and could not be told apart; with one more
        // apostrophe the second becomes ''=1.
        for (const char* t : {"=1", "'=1", "''=1", "'", "''", "-", "@", "'abc", "abc'", "\t", "\r\n"}) {
            const QString text = QString::fromUtf8(t);
            QCOMPARE(xls::csvUnguarded(xls::csvGuarded(text)), text);
        }
    }

    void formulaTextStaysText_data() { addFormats(); }
    void formulaTextStaysText() {
        QFETCH(xls::Format, format);
        // The text of a cell and the field it must become in CSV; the other formats are checked
        // against the text alone.
        struct Guard {
            QString text, csv;
        };
        // One apostrophe goes in front of a text that starts with =, +, -, @, a tab, a carriage
        // return or an apostrophe. Only the first character counts: a=1, 1-2, a text with a
        // leading space and one with the full-width ＝ stay as they are.
        const std::vector<Guard> texts = {
            {QStringLiteral("=HYPERLINK(\"http://x.example/\",\"y\")"), QStringLiteral("'=HYPERLINK(\"http://x.example/\",\"y\")")},
            {QStringLiteral("=1+1"), QStringLiteral("'=1+1")},
            {QStringLiteral("+1"), QStringLiteral("'+1")},
            {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
            {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
            {QStringLiteral("\t=1+1"), QStringLiteral("'\t=1+1")},
            {QStringLiteral("\r=1+1"), QStringLiteral("'\r=1+1")},
            {QStringLiteral("-5"), QStringLiteral("'-5")},  // a text column's "-5" is text too
            {QStringLiteral("+86 138 0000 0000"), QStringLiteral("'+86 138 0000 0000")},
            {QStringLiteral("a=1"), QStringLiteral("a=1")},
            {QStringLiteral("1-2"), QStringLiteral("1-2")},
            {QStringLiteral(" =1+1"), QStringLiteral(" =1+1")},
            {QStringLiteral("'=1+1"), QStringLiteral("''=1+1")},  // one apostrophe more, taken off by the import
            {QStringLiteral("'abc"), QStringLiteral("''abc")},
            {QStringLiteral("＝1+1"), QStringLiteral("＝1+1")},
        };
        std::vector<Cell> header, row;
        for (size_t i = 0; i < texts.size(); ++i) {
            header.push_back(Cell::ofText(QStringLiteral("列%1").arg(i)));
            row.push_back(Cell::ofText(texts[i].text));
        }
        // Two real numbers follow the texts, in columns n and n + 1. The number -2 must stay
        // without an apostrophe although the text -5 gets one.
        header.push_back(Cell::ofText(QStringLiteral("负数")));
        header.push_back(Cell::ofText(QStringLiteral("小数")));
        row.push_back(Cell::ofNumber(-2));
        row.push_back(Cell::ofNumber(1.5));
        const QString path = freshFolder() + QLatin1Char('/') + suffixOf(format);
        {
            auto w = xls::open(format, path);
            w->writeRow(header);
            w->writeRow(row);
            w->finish();
        }
        const int n = int(texts.size());
        const QJsonObject book = readBack(format, path);
        QCOMPARE(book[QStringLiteral("nrows")].toInt(), 2);
        QCOMPARE(book[QStringLiteral("ncols")].toInt(), n + 2);
        for (int i = 0; i < n; ++i) {
            const QJsonArray got = cellAt(book, 1, i);
            const QByteArray what = QJsonDocument(got).toJson(QJsonDocument::Compact);
            if (format == xls::Format::Csv) {
                QVERIFY2(got.at(1).toString() == texts[size_t(i)].csv, what.constData());
            } else {
                QVERIFY2(got.at(0).toString() == QLatin1String("text"), what.constData());
                QVERIFY2(got.at(1).toString() == texts[size_t(i)].text, what.constData());
            }
        }
        if (format == xls::Format::Csv) {
            QCOMPARE(cellAt(book, 1, n).at(1).toString(), QStringLiteral("-2"));
            QCOMPARE(cellAt(book, 1, n + 1).at(1).toString(), QStringLiteral("1.5"));
            // CSV has no types to compare, so the remaining checks do not apply.
            return;
        }
        QCOMPARE(cellAt(book, 1, n).at(0).toString(), QStringLiteral("number"));
        QCOMPARE(cellAt(book, 1, n).at(1).toDouble(), -2.0);
        if (format != xls::Format::Xlsx) return;
        // As a spreadsheet program's own reader sees the file.
        const QJsonObject opened = readWith(QStringLiteral("openpyxl"), path);
        for (int i = 0; i < n; ++i) {
            const QJsonArray got = cellAt(opened, 1, i);
            const QByteArray what = QJsonDocument(got).toJson(QJsonDocument::Compact);
            QVERIFY2(got.at(0).toString() == QLatin1String("s"), what.constData());
            QVERIFY2(got.at(1).toString() == texts[size_t(i)].text, what.constData());
        }
        QCOMPARE(cellAt(opened, 1, n).at(0).toString(), QStringLiteral("n"));
        QCOMPARE(cellAt(opened, 1, n).at(1).toDouble(), -2.0);
    }

    // A new file gets the mode any new file gets under the umask; a file
    // replaced keeps its own mode.
    void fileModes_data() {
        QTest::addColumn<xls::Format>("format");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("existing");  // -1: no file yet
        QTest::addColumn<int>("expected");
        for (xls::Format f : {xls::Format::Xls, xls::Format::Xlsx, xls::Format::Csv}) {
            if (f == xls::Format::Xlsx && !xls::xlsxAvailable()) continue;
            const QString k = kindOf(f);
            // Here and in the next two rows the expected mode is 0666 without the bits of the
            // mask: 077 leaves 0600, 022 leaves 0644 and 002 leaves 0664.
            QTest::newRow(qPrintable(k + QStringLiteral(" new, umask 077"))) << f << 077 << -1 << 0600;
            QTest::newRow(qPrintable(k + QStringLiteral(" new, umask 022"))) << f << 022 << -1 << 0644;
            QTest::newRow(qPrintable(k + QStringLiteral(" new, umask 002"))) << f << 002 << -1 << 0664;
            // The mask and the old mode disagree on purpose. Under 077 a new file would get 0600,
            // so 0640 can only come from the file replaced; in the next row 0600 must not widen to
            // 0644.
            QTest::newRow(qPrintable(k + QStringLiteral(" replacing 0640, umask 077"))) << f << 077 << 0640 << 0640;
            QTest::newRow(qPrintable(k + QStringLiteral(" replacing 0600, umask 022"))) << f << 022 << 0600 << 0600;
        }
    }
    void fileModes() {
        QFETCH(xls::Format, format);
        QFETCH(int, mask);
        QFETCH(int, existing);
        QFETCH(int, expected);
        const QString folder = freshFolder();
        const QString path = folder + QLatin1Char('/') + suffixOf(format);
        if (existing >= 0) {
            QVERIFY(touch(path, "old"));
            // chmod is not subject to the umask, so the old file has exactly this mode whatever
            // mask the test was started with.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existing)), 0);
        }
        {
            // Holds the mask for the write alone, and the end of the block restores it before the
            // reader starts. The object needs a name: an unnamed one would be destroyed, and the
            // mask restored, before the write.
            const Umask umask(mask);
            writeSmall(format, path);
        }
        // Compared as octal text so that a failure shows modes such as 640 and 600 instead of
        // decimal numbers.
        QCOMPARE(QString::number(modeOf(path), 8), QString::number(expected, 8));
        QCOMPARE(folderEntries(folder), QStringList{suffixOf(format)});
        QCOMPARE(cellAt(readBack(format, path), 1, 0).at(1).toString(), QStringLiteral("城关信用社"));
    }

    // Temporaries that killed writes left in the folder go with the next write
    // there: ours only (the target's, or those of another workbook or PDF),
    // regular files only, and only when unlocked and two minutes old.
    void staleTemporariesCleared_data() { addFormats(); }
    void staleTemporariesCleared() {
        QFETCH(xls::Format, format);
        const QString folder = freshFolder();
        const QString target = suffixOf(format);
        const QString at = folder + QLatin1Char('/');
        // All of these match the pattern: a known ending, .tmp- and six letters or digits. They
        // include other targets' names and an ending in capitals, so neither the target's own name
        // nor the case of the ending decides.
        const QStringList stale = {target + QStringLiteral(".tmp-Ab12Cd"), target + QStringLiteral(".tmp-zzzzzz"),
                                   QStringLiteral("其他.csv.tmp-Q1w2E3"), QStringLiteral("名单.XLSX.tmp-000000"),
                                   QStringLiteral("打印.pdf.tmp-abcdef")};
        // The order matters: entry 0 is the one left fresh and entry 1 the one locked below. The
        // last four miss the pattern by three characters instead of six, a hyphen, seven
        // characters, and the ending xls1, xlsx1 or csv1.
        const QStringList kept = {target + QStringLiteral(".tmp-New123"),  // changed a moment ago
                                  target + QStringLiteral(".tmp-Lock12"),  // locked: a write in progress
                                  QStringLiteral("笔记.txt.tmp-abcdef"),   // not ours
                                  target + QStringLiteral(".tmp-abc"),     // not our pattern
                                  target + QStringLiteral(".tmp-ab-cde"), target + QStringLiteral(".tmp-abcdefg"),
                                  target + QStringLiteral("1.tmp-abcdef")};
        for (const QString& name : stale + kept) QVERIFY(touch(at + name));
        // Everything but the fresh file is made an hour old, so each of the others is kept for its
        // own reason and not for its age.
        for (const QString& name : stale + kept)
            if (name != kept[0]) QVERIFY(age(at + name, 3600));
        // A folder whose name and age both fit the pattern, so only its being a folder can save
        // it.
        QVERIFY(QDir(folder).mkdir(target + QStringLiteral(".tmp-Dir456")));
        QVERIFY(age(at + target + QStringLiteral(".tmp-Dir456"), 3600));
        // flock belongs to the open file, not to the process, so this lock also holds against the
        // writer although both run in the same process. It has to stay open until the write is
        // over.
        const int lock = ::open(QFile::encodeName(at + kept[1]).constData(), O_RDONLY);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);

        // Clearing happens as part of an ordinary write; there is no separate call for it.
        writeSmall(format, at + target);
        ::close(lock);
        QStringList expected = kept;
        expected << target << target + QStringLiteral(".tmp-Dir456");
        // Both lists are put in the same order by the same sort, because QDir's order by name need
        // not agree with it.
        expected.sort();
        QStringList entries = folderEntries(folder);
        entries.sort();
        QCOMPARE(entries, expected);
        QCOMPARE(cellAt(readBack(format, at + target), 1, 0).at(1).toString(), QStringLiteral("城关信用社"));
    }

    // A write in progress keeps its temporaries from a second write to the same
    // target, however old they look; both complete.
    void liveTemporariesKept_data() { addFormats(); }
    void liveTemporariesKept() {
        QFETCH(xls::Format, format);
        const QString folder = freshFolder();
        const QString path = folder + QLatin1Char('/') + suffixOf(format);
        // Stays open across the whole second write, so two writers for one target exist at the
        // same time.
        auto first = xls::open(format, path);
        first->writeRow({Cell::ofText(QStringLiteral("隶属部门"))});
        first->writeRow({Cell::ofText(QStringLiteral("第一次"))});
        const QStringList live = temporariesOf(folder, suffixOf(format));
        QVERIFY(!live.isEmpty());
        // Old enough to be cleared, so what protects these files now is that their writer is still
        // at work.
        for (const QString& name : live) QVERIFY(age(folder + QLatin1Char('/') + name, 3600));
        writeSmall(format, path, QStringLiteral("第二次"));
        for (const QString& name : live) QVERIFY2(QFile::exists(folder + QLatin1Char('/') + name), qPrintable(name));
        // The second write finished first, so its contents are in place while the first is still
        // open.
        QCOMPARE(cellAt(readBack(format, path), 1, 0).at(1).toString(), QStringLiteral("第二次"));
        first->finish();
        QCOMPARE(folderEntries(folder), QStringList{suffixOf(format)});
        // The write that finishes last wins: it replaces the target whole, with no mixture of the
        // two.
        QCOMPARE(cellAt(readBack(format, path), 1, 0).at(1).toString(), QStringLiteral("第一次"));
    }

    // An export killed half-way (a child process of its own) leaves its
    // temporaries; a write right after keeps them (they might still be in
    // use), and once they are two minutes old the next write clears them.
    void killedExportCleared_data() { addFormats(); }
    void killedExportCleared() {
        QFETCH(xls::Format, format);
        const QString folder = freshFolder();
        const QString path = folder + QLatin1Char('/') + suffixOf(format);
        QVERIFY(touch(path, "the previous export"));
        QProcess child;
        // Starts this same program again; main() sees the option with its two arguments and goes
        // to holdExport instead of running tests.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-export"), kindOf(format), path});
        QVERIFY(child.waitForStarted());
        // The child reports only after its rows are written, so the kill falls in the middle of an
        // export and not before it.
        QVERIFY(child.waitForReadyRead(60000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        // On Unix this is SIGKILL, which runs no destructors, so the child has no chance to remove
        // its temporaries.
        child.kill();
        QVERIFY(child.waitForFinished());
        const QStringList left = temporariesOf(folder, suffixOf(format));
        QVERIFY(!left.isEmpty());
        // The target is not touched before an export finishes, so the previous file survives the
        // kill intact.
        QCOMPARE(fileBytes(path), QByteArray("the previous export"));

        writeSmall(format, path, QStringLiteral("紧接着"));
        // Any lock the child held ended with it, so the recent change time alone keeps these
        // files.
        QCOMPARE(temporariesOf(folder, suffixOf(format)), left);
        // Three minutes, safely past the two after which a temporary counts as left behind.
        for (const QString& name : left) QVERIFY(age(folder + QLatin1Char('/') + name, 3 * 60));
        writeSmall(format, path, QStringLiteral("稍后"));
        QCOMPARE(folderEntries(folder), QStringList{suffixOf(format)});
        QCOMPARE(cellAt(readBack(format, path), 1, 0).at(1).toString(), QStringLiteral("稍后"));
    }

    void fromVariant() {
        // A variant without a type and one with a type but no value, such as a NULL text from a
        // database, must both become an empty cell.
        QCOMPARE(Cell::fromVariant(QVariant()).kind, Cell::Empty);
        QCOMPARE(Cell::fromVariant(QVariant(QMetaType::fromType<QString>())).kind, Cell::Empty);
        QCOMPARE(Cell::fromVariant(QVariant(true)).kind, Cell::Bool);
        // Integers are kept as doubles, like other numbers, so 12 comes back as 12.0.
        QCOMPARE(Cell::fromVariant(QVariant(qlonglong(12))).number, 12.0);
        QCOMPARE(Cell::fromVariant(QVariant(2.5)).kind, Cell::Number);
        // Dates and times of day travel in separate fields: a QDate fills date and a QDateTime
        // fills dateTime, and each keeps its own type.
        QCOMPARE(Cell::fromVariant(QVariant(QDate(2020, 2, 29))).date, QDate(2020, 2, 29));
        QCOMPARE(Cell::fromVariant(QVariant(kStamp)).dateTime, kStamp);
        QCOMPARE(Cell::fromVariant(QVariant(QStringLiteral("张三"))).text, QStringLiteral("张三"));
    }
};

int main(int argc, char** argv) {
    // Comes before anything of Qt Test, which would reject the unknown option. holdExport never
    // returns, so a process started this way ends by being killed.
    if (argc == 4 && qstrcmp(argv[1], "--hold-export") == 0) return holdExport(argv[2], argv[3]);
    // Must exist before the tests run: killedExportCleared asks it for the program's path. The
    // tests need no window system, so the core application is enough.
    QCoreApplication app(argc, argv);
    TestXls tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_xls.moc"
