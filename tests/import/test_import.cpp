// The import's core: the three readers (against files written by our own
// writers and by python3's openpyxl), hostile files, the file engine's
// indexes around a large import, and quellmark-db import. No window. The
// header matching, the checks and the write on both engines are in
// test_import_archive.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "common/TestSupport.h"
#include "import/ImportFiles.h"
#include "core/db/DbError.h"
#include "core/export/FarmerExport.h"
#include "core/import/FarmerImport.h"
#include "core/records/IdNumber.h"
#include "core/schema/DatabaseCreator.h"
#include "core/textrules.h"

using farmer_import::RowCheck;
using xls::Cell;

namespace {

// These tests check the import beneath its window. Most make a file, from literal bytes, with the
// program's own writers or with a python script, read it through readAll into rows of typed cells,
// and then compare cells or expect a sheetin::ReadError with a telling text. Later ones run
// farmer_import on a database file and quellmark-db as a separate process, and look at what is
// stored, reported and returned. The files lie in one folder shared by the class, so a database
// made under a fixed name is removed before it is created again.
QByteArray gb18030(const QString& s) {
    QStringEncoder e("GB18030");
    return e(s);
}

// Writes a fixture with tests/import/fixtures.py.
bool fixture(const QString& kind, const QString& path) {
    // A python3 that cannot be started, runs longer than two minutes or exits with an error gives
    // false. Its error output goes to the test log, because the caller's QVERIFY can only say that
    // the fixture failed.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {test::sourcePath(QStringLiteral("import/fixtures.py")), kind, path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << "python3 failed:" << p.readAllStandardError();
        return false;
    }
    return true;
}

// A workbook whose only sheet is `xml`.
bool sheetFixture(const QString& path, const QString& xml) {
    // The XML travels as a program argument, so it has to stay within the system's limit for
    // arguments. Large sheets are made by the script itself, through fixture.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {test::sourcePath(QStringLiteral("import/fixtures.py")), QStringLiteral("sheet"), path, xml});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << "python3 failed:" << p.readAllStandardError();
        return false;
    }
    return true;
}

// The two vectors run in step: rows[i] was read from row numbers[i] of the file, counted from 1.
// Blank rows are left out, so the numbers can have gaps.
struct Sheet {
    std::vector<std::vector<Cell>> rows;
    std::vector<int> numbers;
};

// Reads to the end or not at all: a ReadError from opening or from any row passes to the caller,
// and the rows read so far are lost. The cells vector is reused for each row, so its contents are
// copied into the result.
Sheet readAll(const QString& path, sheetin::Encoding e = sheetin::Encoding::Auto) {
    Sheet s;
    auto src = sheetin::openSheet(path, e);
    std::vector<Cell> cells;
    int row = 0;
    while (src->next(&cells, &row)) {
        s.rows.push_back(cells);
        s.numbers.push_back(row);
    }
    return s;
}

QString textAt(const Sheet& s, int r, int c) {
    if (size_t(r) >= s.rows.size() || size_t(c) >= s.rows[size_t(r)].size()) return QStringLiteral("<none>");
    return farmer_import::displayText(s.rows[size_t(r)][size_t(c)]);
}

// A fresh database (the schema, no rows) at `path`.
void createEmpty(const QString& path) {
    schema::CreateOptions o;
    schema::createDatabase(path, o);
}

}  // namespace

// The data functions ending in _data feed the test of the same name, which runs once for each row
// with the files of earlier rows still in the folder.
class TestImport : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    // ---------------------------------------------------------------- ID numbers

    void idNumber_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QDate>("birth");
        using V = records::IdNumberCheck;
        QTest::newRow("valid") << "11010519491231002X" << int(V::Valid) << QDate(1949, 12, 31);
        QTest::newRow("lower-case x, spaces") << " 11010519491231002x " << int(V::Valid) << QDate(1949, 12, 31);
        // The last digit follows from the first 17: times the weights 7 9 10 5 8 4 2 1 6 3 7 9 10
        // 5 8 4 2 they sum to 388, the remainder by 11 is 3, and 3 stands for check digit 9. The
        // next row ends in 8 and is refused for that alone.
        QTest::newRow("valid digit") << "341225196609294809" << int(V::Valid) << QDate(1966, 9, 29);
        QTest::newRow("wrong check digit") << "341225196609294808" << int(V::BadCheckDigit) << QDate(1966, 9, 29);
        // The check digit is wrong here as well, since 8 would fit these 17 digits. The expected
        // verdict shows that the date is judged first.
        QTest::newRow("no such day") << "341225196602304809" << int(V::BadBirthDate) << QDate();
        // The date exists but lies ahead, so it is still handed back along with the verdict.
        QTest::newRow("after today") << "341225209901014809" << int(V::BadBirthDate) << QDate(2099, 1, 1);
        QTest::newRow("15 digits") << "341225660929480" << int(V::NotEighteen) << QDate();
        QTest::newRow("letter inside") << "3412251966092948A9" << int(V::NotEighteen) << QDate();
        // Unicode counts these characters as digits too, so a test by QChar::isDigit alone would
        // let them through.
        QTest::newRow("full-width digits") << QString::fromUtf8("３４１２２５１９６６０９２９４８０９") << int(V::NotEighteen) << QDate();
    }
    void idNumber() {
        QFETCH(QString, typed);
        QFETCH(int, verdict);
        QFETCH(QDate, birth);
        // The current day is passed in, so the rows give the same verdicts whenever the test runs.
        const auto r = records::checkIdNumber(typed, QDate(2026, 12, 23));
        QCOMPARE(int(r.verdict), verdict);
        QCOMPARE(r.birthDate, birth);
        // A text of another length or form gets its own verdict but no problem text. Only a wrong
        // date or check digit is worth a message.
        QCOMPARE(records::idNumberProblem(r).isEmpty(),
                 verdict == int(records::IdNumberCheck::Valid) || verdict == int(records::IdNumberCheck::NotEighteen));
    }

    // ---------------------------------------------------------------- CSV

    void csvEncodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("chosen");
        // The encoding the reader settled on, which differs from the chosen one when that is Auto.
        QTest::addColumn<int>("inUse");
        const QString text = QStringLiteral("农户编号,姓名\r\nA1,张三丰\r\n");
        // The mark must not end up in the first cell: the test compares cell 0,0 with the bare
        // header text.
        QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << int(sheetin::Encoding::Auto)
                                        << int(sheetin::Encoding::Utf8);
        QTest::newRow("utf-8") << text.toUtf8() << int(sheetin::Encoding::Auto) << int(sheetin::Encoding::Utf8);
        QTest::newRow("gb18030 detected") << gb18030(text) << int(sheetin::Encoding::Auto) << int(sheetin::Encoding::Gb18030);
        QTest::newRow("gb18030 chosen") << gb18030(text) << int(sheetin::Encoding::Gb18030) << int(sheetin::Encoding::Gb18030);
        QTest::newRow("gb18030 with its bom") << QByteArray("\x84\x31\x95\x33") + gb18030(text) << int(sheetin::Encoding::Auto)
                                              << int(sheetin::Encoding::Gb18030);
    }
    void csvEncodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chosen);
        QFETCH(int, inUse);
        const QString path = m_dir.filePath(QStringLiteral("enc.csv"));
        test::writeFile(path, bytes);
        auto src = sheetin::openCsv(path, sheetin::Encoding(chosen));
        // Asked before any row is read, so the encoding has to be known as soon as the file is
        // open.
        QCOMPARE(int(src->encoding()), inUse);
        const Sheet s = readAll(path, sheetin::Encoding(chosen));
        QCOMPARE(textAt(s, 0, 0), QStringLiteral("农户编号"));
        QCOMPARE(textAt(s, 1, 1), QStringLiteral("张三丰"));
    }

    void csvWrongEncodingChosen() {
        // GB18030 bytes read as UTF-8 are refused with a hint, never let in as garbage.
        const QString path = m_dir.filePath(QStringLiteral("gb.csv"));
        test::writeFile(path, gb18030(QStringLiteral("农户编号,姓名\r\nA1,张三\r\n")));
        try {
            readAll(path, sheetin::Encoding::Utf8);
            QFAIL("read as UTF-8");
        } catch (const sheetin::ReadError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("GB18030")), qPrintable(e.description()));
        }
    }

    void csvQuoting_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");  // row|col=value
        // Inside quotes a comma and a line break belong to the field, and a doubled quote stands
        // for one quote.
        QTest::newRow("quoted comma, quote, CRLF") << QByteArray("a,b,c\r\n\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n")
                                                   << QStringList{"1|0=x,y", "1|1=say \"hi\"", "1|2=two\r\nlines"};
        // Three kinds of line end in one file, and the last row counts although no break follows
        // it.
        QTest::newRow("LF and CR line ends, no final break") << QByteArray("a,b\nc,d\re,f") << QStringList{"1|1=d", "2|0=e", "2|1=f"};
        // The empty first field must keep its place, or z would slide from column 2 to a lower
        // one.
        QTest::newRow("empty fields kept in place") << QByteArray("a,b,c\r\n,,z\r\n") << QStringList{"1|0=", "1|2=z"};
        QTest::newRow("blank lines skipped, numbering kept") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"1|0=b"};
    }
    void csvQuoting() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        const QString path = m_dir.filePath(QStringLiteral("q.csv"));
        test::writeFile(path, bytes);
        const Sheet s = readAll(path);
        for (const QString& e : expected) {
            // Takes "1|0=x,y" apart: the bar is at 1 and the sign at 3, giving row 1, column 0 and
            // the value "x,y". The first equals sign ends the column, so a value may contain
            // others.
            const int bar = e.indexOf(QLatin1Char('|')), eq = e.indexOf(QLatin1Char('='));
            QCOMPARE(textAt(s, e.left(bar).toInt(), e.mid(bar + 1, eq - bar - 1).toInt()), e.mid(eq + 1));
        }
        if (QTest::currentDataTag() == QByteArray("blank lines skipped, numbering kept")) QCOMPARE(s.numbers[1], 3);
    }

    void csvCharacterAcrossChunks() {
        // Multi-byte characters cut by the reader's 1 MB chunks arrive whole.
        const QString path = m_dir.filePath(QStringLiteral("big.csv"));
        QByteArray bytes = "h1,h2\r\n";
        const QString name = QStringLiteral("张三丰");
        int rows = 0;
        // Three times 1 MB, so the reader has to join its chunks more than once. Each name takes
        // nine bytes in UTF-8, three to a character, and a cut may fall inside one.
        while (bytes.size() < 3 * (1 << 20)) {
            bytes += QStringLiteral("%1,%2\r\n").arg(rows++).arg(name).toUtf8();
        }
        test::writeFile(path, bytes);
        const Sheet s = readAll(path);
        // One more than the count of names, for the header.
        QCOMPARE(int(s.rows.size()), rows + 1);
        // QFAIL names the first row that is damaged together with what was read there.
        for (size_t r = 1; r < s.rows.size(); ++r)
            if (textAt(s, int(r), 1) != name) QFAIL(qPrintable(QStringLiteral("row %1: %2").arg(r).arg(textAt(s, int(r), 1))));
    }

    // ---------------------------------------------------------------- xlsx and xls

    void xlsxFromOpenpyxl() {
        // Shared strings, rich text, booleans, built-in and custom date formats,
        // formats that only look like dates, and a number.
        const QString path = m_dir.filePath(QStringLiteral("py.xlsx"));
        QVERIFY(fixture(QStringLiteral("openpyxl"), path));
        const Sheet s = readAll(path);
        QCOMPARE(int(s.rows.size()), 3);
        QCOMPARE(textAt(s, 0, 0), QStringLiteral("文字"));
        QCOMPARE(textAt(s, 1, 0), QStringLiteral("张三"));
        // The cell holds a number; its format is what makes it a date. The kind is checked apart
        // from the value, as the text alone would not tell a date cell from written text.
        QCOMPARE(int(s.rows[1][1].kind), int(Cell::Date));
        QCOMPARE(s.rows[1][1].date, QDate(2008, 3, 7));
        QCOMPARE(s.rows[1][2].date, QDate(2023, 3, 15));
        QCOMPARE(int(s.rows[1][3].kind), int(Cell::DateTime));
        QCOMPARE(s.rows[1][3].dateTime, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
        QCOMPARE(int(s.rows[1][4].kind), int(Cell::Number));
        QCOMPARE(s.rows[1][4].number, 12.5);
        QCOMPARE(int(s.rows[1][5].kind), int(Cell::Number));  // "d" in quotes, [Red] in brackets
        QCOMPARE(int(s.rows[1][6].kind), int(Cell::Bool));
        QCOMPARE(textAt(s, 1, 7), QStringLiteral("甲乙"));
        // The third row read is row 4 of the sheet, so a gap in the sheet shows in the numbers
        // here as it does for CSV.
        QCOMPARE(s.numbers[2], 4);
    }

    void xlsxHandWritten() {
        // Parts as other programs write them: rich-text runs with a phonetic
        // run, the 1904 date system, a sheet found through the relationships,
        // cells without references, an escaped character.
        const QString path = m_dir.filePath(QStringLiteral("hand.xlsx"));
        QVERIFY(fixture(QStringLiteral("hand"), path));
        const Sheet s = readAll(path);
        QCOMPARE(int(s.rows.size()), 2);
        QCOMPARE(textAt(s, 0, 0), QStringLiteral("农户编号"));
        // The runs are joined, the phonetic one is left out and the space at the end is kept.
        QCOMPARE(textAt(s, 0, 1), QStringLiteral("张三 "));
        // The workbook's own date system decides. Read in the 1900 system, the same number would
        // give another day.
        QCOMPARE(textAt(s, 1, 0), QStringLiteral("1904-01-01"));
        QCOMPARE(int(s.rows[1][1].kind), int(Cell::Number));  // the style of cellStyleXfs is not a cell's
        QCOMPARE(textAt(s, 1, 2), QStringLiteral("a\tb"));
    }

    // The sheet as other writers put it: namespace prefixes, both quotes,
    // entities and character references, CDATA, comments and processing
    // instructions, attributes in any order, spaces in tags. And what is
    // not XML, refused with the part named.
    void xlsxSheetXml_data() {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("expected");  // A1's text, or a part of the refusal
        QTest::addColumn<bool>("refused");
        const QString ns = QStringLiteral("xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"");
        // Wraps rows in the smallest worksheet, so the rows below show only what they are about.
        auto sheet = [](const QString& data) {
            return QStringLiteral("<worksheet><sheetData>") + data + QStringLiteral("</sheetData></worksheet>");
        };
        QTest::newRow("prefixed names") << QStringLiteral(
                                               "<x:worksheet %1><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" "
                                               "t=\"inlineStr\"><x:is><x:t>甲</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>")
                                               .arg(ns)
                                        << QStringLiteral("甲") << false;
        QTest::newRow("single quotes, spaces in tags")
            << sheet(QStringLiteral("<row r='1' ><c  t = 'inlineStr' r='A1' ><is ><t >乙</t ></is></c ></row>")) << QStringLiteral("乙")
            << false;
        // The two references name the same kind of thing in two notations: 20013 is U+4E2D, 中, in
        // decimal, and 6587 is 文 in hexadecimal.
        QTest::newRow("entities and references")
            << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>&lt;&amp;&gt;&quot;&apos;&#20013;&#x6587;</t></is></c></row>"))
            << QStringLiteral("<&>\"'中文") << false;
        QTest::newRow("CDATA, comment, instruction")
            << (QStringLiteral("<?xml version=\"1.0\"?><!-- a comment --><worksheet><sheetData><row r=\"1\"><c "
                               "t=\"inlineStr\"><is><t><![CDATA[<丙>]]></t></is></c></row></sheetData><?pi x?></worksheet>"))
            << QStringLiteral("<丙>") << false;
        // XML turns a written CR LF or a lone CR into LF, also within CDATA. A CR given as &#13;
        // is not touched, so exactly one is left in the expected text.
        QTest::newRow("line ends as XML reads them")
            << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>a\r\nb\rc&#13;d<![CDATA[\r\ne]]></t></is></c></row>"))
            << QStringLiteral("a\nb\nc\rd\ne") << false;
        // The _x000D_ escape belongs to the xlsx format and not to XML, so it has to be resolved
        // in a further step after the parser.
        QTest::newRow("str with escapes") << sheet(QStringLiteral("<row r=\"1\"><c t=\"str\"><v>a_x000D_b</v></c></row>"))
                                          << QStringLiteral("a\rb") << false;
        QTest::newRow("number with plus and spaces")
            << sheet(QStringLiteral("<row r=\"1\"><c><v> +12.5 </v></c></row>")) << QStringLiteral("12.5") << false;
        // The end tag of c comes while is remains open.
        QTest::newRow("end tag of another element")
            << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>a</t></c></row>")) << QStringLiteral("XML") << true;
        QTest::newRow("unclosed") << QStringLiteral("<worksheet><sheetData><row r=\"1\"><c><v>1</v></c>") << QStringLiteral("XML") << true;
        // The entity is declared but not used: a document type is refused as such, so no entity
        // can be defined and expanded.
        QTest::newRow("document type") << (QStringLiteral("<!DOCTYPE x [<!ENTITY a \"b\">]>") + sheet(QString())) << QStringLiteral("XML")
                                       << true;
        QTest::newRow("unknown entity") << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>&a;</t></is></c></row>"))
                                        << QStringLiteral("XML") << true;
        // The reference is well written, but character 0 is not allowed in XML.
        QTest::newRow("reference to nothing") << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>&#0;</t></is></c></row>"))
                                              << QStringLiteral("XML") << true;
        QTest::newRow("attribute without quotes")
            << sheet(QStringLiteral("<row r=1><c><v>1</v></c></row>")) << QStringLiteral("XML") << true;
        QTest::newRow("text before the root") << (QStringLiteral("x") + sheet(QString())) << QStringLiteral("XML") << true;
        // The XML is in order and only the value is wrong, so the message quotes the value instead
        // of speaking of XML.
        QTest::newRow("number that is none") << sheet(QStringLiteral("<row r=\"1\"><c><v>1,5</v></c></row>")) << QStringLiteral("1,5")
                                             << true;
    }
    void xlsxSheetXml() {
        QFETCH(QString, xml);
        QFETCH(QString, expected);
        QFETCH(bool, refused);
        const QString path = m_dir.filePath(QStringLiteral("sheetxml.xlsx"));
        // Each data row writes to the same path. Removing the old workbook keeps a failed fixture
        // from leaving the previous row's file to be read.
        QFile::remove(path);
        QVERIFY(sheetFixture(path, xml));
        try {
            const Sheet s = readAll(path);
            QVERIFY2(!refused, "read without a refusal");
            QCOMPARE(textAt(s, 0, 0), expected);
        } catch (const sheetin::ReadError& e) {
            QVERIFY2(refused, e.what());
            // In a refused row the expected text is a part of the message, not a cell.
            QVERIFY2(e.description().contains(expected), e.what());
            QVERIFY2(e.description().contains(QStringLiteral("Excel 2007")), e.what());
        }
    }

    // Texts that XML cannot carry as they are come back from our own .xlsx
    // exactly: control characters, a carriage return, what looks like an
    // escape, the two non-characters, spaces at the ends, the longest cell.
    void xlsxHostileTextsReadBack() {
        // 32767 characters, the most a cell may hold. The x at the very end shows up a text cut
        // short by even one character.
        const QString longest = QString(32766, QChar(0x519C)) + QLatin1Char('x');
        const QStringList texts = {
            QString::fromUtf16(u"\x01\x02\x08\x0B\x0C\x0E\x1F|\x7F"),
            QStringLiteral("回车\r换行\n回车换行\r\n制表\t"),
            QStringLiteral("_x0041_ 和 _x005F_ 和 _x12"),
            QString::fromUtf16(u"\xFFFE\xFFFF"),
            QStringLiteral("  两头空格  "),
            QStringLiteral("<b>&amp;</b> & < > \"'"),
            QStringLiteral("=SUM(A1:A2)"),
            longest,
        };
        const QString path = m_dir.filePath(QStringLiteral("hostile.xlsx"));
        {
            // The writer lives in a block of its own, so it is finished and destroyed before the
            // file is read.
            auto w = xls::openXlsx(path);
            std::vector<Cell> row;
            for (const QString& t : texts) row.push_back(Cell::ofText(t));
            w->writeRow(row);
            // Half of a surrogate pair is no character and cannot be written as UTF-8. It goes in
            // front, so in the second row each text stands one column further right.
            row.insert(row.begin(), Cell::ofText(QString(QChar(0xD800)) + QStringLiteral("孤")));  // a lone surrogate
            w->writeRow(row);
            w->finish();
        }
        const Sheet s = readAll(path);
        QCOMPARE(int(s.rows.size()), 2);
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(int(s.rows[0][size_t(i)].kind), int(Cell::Text));
            // Compared with == and reported by index, so that a failure does not print the texts,
            // with their control characters and 32767 letters.
            QVERIFY2(s.rows[0][size_t(i)].text == texts[i], qPrintable(QStringLiteral("text %1").arg(i)));
            QVERIFY2(s.rows[1][size_t(i) + 1].text == texts[i], qPrintable(QStringLiteral("text %1 of row 2").arg(i)));
        }
        // The lone half comes back as the replacement character, and the rest of the text is
        // unharmed.
        QCOMPARE(s.rows[1][0].text, QString(QChar(0xFFFD)) + QStringLiteral("孤"));
    }

    // More farmers than a sheet of 1,048,576 rows holds (the header is one of
    // them): refused before any file is made, with the limit and CSV named.
    void xlsxRowLimitBeforeWriting() {
        const QString database = m_dir.filePath(QStringLiteral("million.mdb"));
        QFile::remove(database);
        createEmpty(database);
        db::Connection conn;
        conn.Open(db::connectionStringForFile(database));
        conn.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values ('总社')"));
        conn.execute(QStringLiteral("begin"));
        // The recursion yields 1 up to the bound value, so there are 1,048,576 farmers. With the
        // header that makes 1,048,577 rows, one more than fits: the smallest case that must be
        // refused.
        conn.execute(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < ?) "
                                    "insert into 农户详细资料 (农户编号, 隶属部门, 姓名) select printf('%07d', i), 1, '农户' from n"),
                     {xls::kXlsxMaxRows});
        conn.execute(QStringLiteral("commit"));
        // A folder of its own, empty at the start, so that whatever the export leaves behind can
        // be seen at the end.
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("all.xlsx"));
        // Records how far the export got. rows becomes 1 as soon as the header is announced, so 0
        // afterwards means that the refusal came earlier.
        struct Watch : farmer_export::Observer {
            int rows = 0;
            void writingHeader(int) override { rows = 1; }
            bool batchWritten(int done, int) override {
                rows = done;
                return true;
            }
        } watch;
        try {
            farmer_export::run(conn, farmer_export::fixedColumns(), xls::Format::Xlsx, target, watch);
            QFAIL("1,048,576 farmers were written to one sheet");
        } catch (const xls::WriteError& e) {
            QCOMPARE(e.description(), xls::tooManyRowsMessage(xls::Format::Xlsx));
            QVERIFY2(e.description().contains(QStringLiteral("1048576")) && e.description().contains(QStringLiteral("csv")), e.what());
        }
        QCOMPARE(watch.rows, 0);  // not even the header was written
        // Hidden entries are listed as well, so a temporary file beside the target would be
        // noticed.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void dateFormats_data() {
        // Built-in formats are known by their number and have no code here; from 164 on the code
        // decides.
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("isDate");
        QTest::newRow("14") << 14 << "" << true;
        QTest::newRow("22") << 22 << "" << true;
        QTest::newRow("45 mm:ss") << 45 << "" << true;
        QTest::newRow("2 0.00") << 2 << "" << false;
        QTest::newRow("49 @") << 49 << "" << false;
        QTest::newRow("custom yyyy/m/d") << 164 << "yyyy/m/d" << true;
        QTest::newRow("custom 年月日 quoted") << 165 << "yyyy\"年\"m\"月\"" << true;
        // Letters in quotes are printed as they are, so this d does not stand for a day.
        QTest::newRow("quoted d only") << 166 << "\"d\"0.00" << false;
        // The d of Red sits in brackets and must not be taken for a day.
        QTest::newRow("colour in brackets") << 167 << "[Red]0;[Blue]-0" << false;
        QTest::newRow("escaped d") << 168 << "0\\d" << false;
        // Brackets cannot simply be skipped: [h] counts elapsed hours and makes this a time
        // format.
        QTest::newRow("elapsed hours [h]:mm") << 169 << "[h]:mm" << true;
    }
    void dateFormats() {
        QFETCH(int, id);
        QFETCH(QString, code);
        QFETCH(bool, isDate);
        QCOMPARE(sheetin::isDateFormat(id, code), isDate);
    }

    void serials_data() {
        QTest::addColumn<double>("serial");
        QTest::addColumn<bool>("d1904");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("1") << 1.0 << false << QDateTime(QDate(1900, 1, 1), QTime(0, 0));
        QTest::newRow("59") << 59.0 << false << QDateTime(QDate(1900, 2, 28), QTime(0, 0));
        // The 1900 system counts a 29 February 1900 that the calendar never had. 59 is 28
        // February, 61 is 1 March, and 60 between them gives an invalid value.
        QTest::newRow("60 never was") << 60.0 << false << QDateTime();
        QTest::newRow("61") << 61.0 << false << QDateTime(QDate(1900, 3, 1), QTime(0, 0));
        // The whole part counts days and the fraction is the part of the day, so .5 is noon.
        QTest::newRow("2020-01-01 noon") << 43831.5 << false << QDateTime(QDate(2020, 1, 1), QTime(12, 0));
        // The 1904 system starts at 0, so here zero is a proper date.
        QTest::newRow("1904 system") << 0.0 << true << QDateTime(QDate(1904, 1, 1), QTime(0, 0));
        QTest::newRow("negative") << -1.0 << false << QDateTime();
    }
    void serials() {
        QFETCH(double, serial);
        QFETCH(bool, d1904);
        QFETCH(QDateTime, expected);
        QCOMPARE(sheetin::dateFromSerial(serial, d1904), expected);
    }

    void ourWorkbooksReadBack_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("xls") << int(xls::Format::Xls);
        QTest::newRow("xlsx") << int(xls::Format::Xlsx);
        QTest::newRow("csv") << int(xls::Format::Csv);
    }
    void ourWorkbooksReadBack() {
        // Dates around the 1900 system's false leap day, numbers, text.
        QFETCH(int, format);
        // The name of the data row serves as the file's extension, so renaming a row changes the
        // file that is written and read.
        const QString path = m_dir.filePath(QStringLiteral("ours.") + QString::fromLatin1(QTest::currentDataTag()));
        {
            auto w = xls::open(xls::Format(format), path);
            w->writeRow({Cell::ofText(QStringLiteral("日期")), Cell::ofText(QStringLiteral("数")), Cell::ofText(QStringLiteral("文字"))});
            // 15 January 1900 is serial 15, before the false leap day, and 1 March in the next row
            // is 61, just after it. A writer and reader that disagreed about that day would shift
            // one of the two.
            w->writeRow({Cell::ofDate(QDate(1900, 1, 15)), Cell::ofNumber(7), Cell::ofText(QStringLiteral("甲,\"乙\""))});
            w->writeRow({Cell::ofDate(QDate(1900, 3, 1)), Cell::ofNumber(-2.25), Cell::empty()});
            w->writeRow({Cell::ofDate(QDate(2024, 2, 29)), Cell::empty(), Cell::ofText(QStringLiteral("x"))});
            w->finish();
        }
        const Sheet s = readAll(path);
        QCOMPARE(int(s.rows.size()), 4);
        // Compared as display text, so one set of expectations serves all three formats, though a
        // CSV stores no dates or numbers as such.
        QCOMPARE(textAt(s, 1, 0), QStringLiteral("1900-01-15"));
        QCOMPARE(textAt(s, 2, 0), QStringLiteral("1900-03-01"));
        QCOMPARE(textAt(s, 3, 0), QStringLiteral("2024-02-29"));
        QCOMPARE(textAt(s, 1, 1), QStringLiteral("7"));
        QCOMPARE(textAt(s, 2, 1), QStringLiteral("-2.25"));
        QCOMPARE(textAt(s, 1, 2), QStringLiteral("甲,\"乙\""));
        QCOMPARE(textAt(s, 3, 2), QStringLiteral("x"));
    }

    // ---------------------------------------------------------------- hostile files

    void hostileFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");  // a fixture of fixtures.py; empty: the bytes
        QTest::addColumn<QByteArray>("bytes");
        // A part of the message that must appear, such as the limit that was passed. It shows that
        // the file was refused for the reason meant and not for some other one.
        QTest::addColumn<QString>("says");
        QTest::newRow("csv cell of 10 MB") << "big.csv"
                                           << "" << (QByteArray("a,b\r\n1,") + QByteArray(10 << 20, 'x')) << "32767";
        QTest::newRow("csv quoted cell of 10 MB") << "bigq.csv"
                                                  << "" << (QByteArray("a,b\r\n1,\"") + QByteArray(10 << 20, 'x') + "\"\r\n") << "32767";
        // A million commas separate 1,000,001 empty fields, so the columns have to be counted even
        // where there is no text.
        QTest::newRow("csv 10^6 columns") << "wide.csv"
                                          << "" << QByteArray(1000000, ',') << "16384";
        QTest::newRow("csv open quote") << "quote.csv"
                                        << "" << QByteArray("a,b\r\n1,\"never closed\r\n") << "引号";
        // The length is given because the text contains a zero byte, where a plain literal would
        // end.
        QTest::newRow("csv binary") << "bin.csv"
                                    << "" << QByteArray("a,b\0\1\2", 7) << "不是文本文件";
        QTest::newRow("xlsx not a zip") << "text.xlsx"
                                        << "" << QByteArray("PK\x03\x04 but not a zip at all") << "xlsx";
        QTest::newRow("xls not a workbook") << "junk.xls"
                                            << "" << (QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + QByteArray(600, '\x07')) << "xls";
        QTest::newRow("xlsx malformed xml") << "bad.xlsx"
                                            << "malformed" << QByteArray() << "XML";
        QTest::newRow("xlsx cell of 10 MB") << "cell.xlsx"
                                            << "cell10mb" << QByteArray() << "32767";
        QTest::newRow("xlsx one token of 20 MB") << "bomb.xlsx"
                                                 << "bomb" << QByteArray() << "过长";
        QTest::newRow("xlsx bomb of 50 million elements") << "elements.xlsx"
                                                          << "elements" << QByteArray() << "异常庞大";
        QTest::newRow("xlsx bomb with lying sizes") << "lying.xlsx"
                                                    << "lying" << QByteArray() << "xlsx";
        QTest::newRow("xlsx 10^6 columns") << "cols.xlsx"
                                           << "columns" << QByteArray() << "16384";
        QTest::newRow("xlsx without a sheet") << "nosheet.xlsx"
                                              << "nosheet" << QByteArray() << "缺少";
        QTest::newRow("xlsx zip64 bomb, its sizes hidden") << "zip64.xlsx"
                                                           << "zip64bomb" << QByteArray() << "异常庞大";
        QTest::newRow("xlsx overlapping merged ranges") << "overlap.xlsx"
                                                        << "overlap" << QByteArray() << "互相重叠";
        // The loop runs from 0 up to and including kMaxRows, so there is one line more than
        // allowed.
        QByteArray lines;
        for (int i = 0; i <= sheetin::kMaxRows; ++i) lines += "1\n";
        QTest::newRow("csv of 1,048,577 lines") << "long.csv"
                                                << "" << lines << "1048576";
        QTest::newRow("csv damaged UTF-8 in a data row")
            << "damaged.csv"
            << "" << QStringLiteral("农户编号,姓名\r\nA1,张三\r\nA2,").toUtf8() + QByteArray("\xB2\xE2\xCA\xD4\r\n")
            << "第 3 行有不是 UTF-8 编码的文字";
        // The literal is split after FE, since a following "a" would be read as one more
        // hexadecimal digit. The length of 8 keeps the zero bytes.
        QTest::newRow("csv in UTF-16") << "utf16.csv"
                                       << ""
                                       << QByteArray(
                                              "\xFF\xFE"
                                              "a\0,\0b\0",
                                              8)
                                       << "UTF-16";
    }

    // A CSV of exactly as many lines as a sheet holds, with or without a
    // line end after the last, is read whole.
    void csvRowLimit_data() {
        QTest::addColumn<bool>("lastLineEnd");
        QTest::newRow("last line ended") << true;
        QTest::newRow("last line open") << false;
    }
    void csvRowLimit() {
        QFETCH(bool, lastLineEnd);
        QByteArray lines;
        // Each line is one digit with CR and LF, so three bytes a line are enough and the array
        // does not have to grow.
        lines.reserve(3 * sheetin::kMaxRows);
        for (int i = 1; i <= sheetin::kMaxRows; ++i) lines += QByteArray::number(i % 10) + "\r\n";
        // Takes away the last CR LF, so the last line ends with the file.
        if (!lastLineEnd) lines.chop(2);
        const QString path = m_dir.filePath(QStringLiteral("full.csv"));
        test::writeFile(path, lines);
        auto src = sheetin::openCsv(path);
        std::vector<Cell> cells;
        int row = 0, rows = 0;
        while (src->next(&cells, &row)) ++rows;
        // The rows are only counted and not kept. Together with the last row number this shows
        // that none was lost or numbered wrongly.
        QCOMPARE(rows, sheetin::kMaxRows);
        QCOMPARE(row, sheetin::kMaxRows);
    }

    // Merged ranges: the value in every cell of the range, in rows that hold
    // anything; never wider than the widest row read.
    void xlsxMerges() {
        const QString path = m_dir.filePath(QStringLiteral("merges.xlsx"));
        auto t = [](const char* ref, const char* text) {
            return QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>").arg(QLatin1String(ref), QString::fromUtf8(text));
        };
        // Rows 1, 2, 3 and 5 have cells and row 4 is missing. The last merged range starts at E2
        // and runs to XFD, column 16384, through row 5.
        const QString xml =
            QStringLiteral("<worksheet><sheetData>") + QStringLiteral("<row r=\"1\">") + t("A1", "标题") + QStringLiteral("</row>") +
            QStringLiteral("<row r=\"2\">") + t("A2", "农户编号") + t("B2", "隶属部门") + t("C2", "村") + t("E2", "宽") +
            QStringLiteral("</row><row r=\"3\">") + t("A3", "F1") + t("B3", "信贷一部") + QStringLiteral("</row>") +
            QStringLiteral("<row r=\"5\">") + t("A5", "F2") +
            QStringLiteral(
                "</row></sheetData><mergeCells>"
                "<mergeCell ref=\"A1:E1\"/><mergeCell ref=\"B3:B6\"/><mergeCell ref=\"E2:XFD5\"/></mergeCells></worksheet>");
        QVERIFY(sheetFixture(path, xml));
        const Sheet s = readAll(path);
        QCOMPARE(s.numbers, (std::vector<int>{1, 2, 3, 5}));  // row 4 holds nothing of its own
        QCOMPARE(s.rows[0].size(), size_t(1));                // the title: nothing wider read yet
        QCOMPARE(textAt(s, 2, 1), QStringLiteral("信贷一部"));
        // The fourth row read is sheet row 5, which lies within B3:B6 and so gets the department
        // written in B3.
        QCOMPARE(textAt(s, 3, 1), QStringLiteral("信贷一部"));
        QCOMPARE(textAt(s, 3, 4), QStringLiteral("宽"));
        // The widest row read so far is row 2, which ends at E, so the fill stops at five cells
        // although the range goes on to XFD.
        QVERIFY2(s.rows[3].size() == 5, qPrintable(QString::number(s.rows[3].size())));  // not 16384
    }
    void hostileFiles() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        const QString path = m_dir.filePath(name);
        if (kind.isEmpty()) test::writeFile(path, bytes);
        else QVERIFY(fixture(kind, path));
        // Started after the file is made, so only the reading is timed. A refusal that comes after
        // 20 seconds counts as a failure.
        QElapsedTimer t;
        t.start();
        try {
            readAll(path);
            QFAIL("the file was let in");
        } catch (const sheetin::ReadError& e) {
            QVERIFY2(e.description().contains(says), qPrintable(e.description()));
        }
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    }

    void truncatedWorkbooks_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("xls") << int(xls::Format::Xls);
        QTest::newRow("xlsx") << int(xls::Format::Xlsx);
    }
    void truncatedWorkbooks() {
        // Our own workbook cut at several places: refused (or, cut only in
        // padding, read whole), never a crash.
        QFETCH(int, format);
        const QString full = m_dir.filePath(format == int(xls::Format::Xls) ? QStringLiteral("full.xls") : QStringLiteral("full.xlsx"));
        {
            auto w = xls::open(xls::Format(format), full);
            // 3000 rows with text, a number and a date, so that the cuts below have some content
            // to fall into.
            for (int r = 0; r < 3000; ++r)
                w->writeRow({Cell::ofText(QStringLiteral("编号%1").arg(r)), Cell::ofNumber(r), Cell::ofDate(QDate(2000, 1, 1).addDays(r))});
            w->finish();
        }
        QFile f(full);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        int refused = 0;
        for (double cut : {0.1, 0.5, 0.9, 0.999}) {
            // The cut file keeps the name's ending, so its extension is still that of the full
            // workbook.
            const QString path = m_dir.filePath(QStringLiteral("cut") + QFileInfo(full).fileName());
            test::writeFile(path, bytes.left(qsizetype(bytes.size() * cut)));
            try {
                const Sheet s = readAll(path);
                // A cut file that is read after all must not yield more rows than were written.
                QVERIFY(s.rows.size() <= 3000);
            } catch (const sheetin::ReadError& e) {
                QVERIFY(!e.description().isEmpty());
                ++refused;
            }
        }
        // Of the four cuts at most one may be read. Without this the test would pass even if each
        // of them were accepted.
        QVERIFY(refused >= 3);
    }

    // ---------------------------------------------------------------- the indexes of the file engine

    // Into an empty archive the search indexes are put aside while the rows
    // go in: afterwards every index is there again as it was, also when the
    // import is stopped, and an import into an archive with farmers leaves
    // them alone. The farmers are found through them as before.
    void indexesAfterImport_data() {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("farmerBefore");
        QTest::newRow("into an empty archive") << false << false;
        QTest::newRow("stopped") << true << false;
        QTest::newRow("into an archive with a farmer") << false << true;
    }
    void indexesAfterImport() {
        QFETCH(bool, stop);
        QFETCH(bool, farmerBefore);
        const QString database = m_dir.filePath(QStringLiteral("indexes.mdb"));
        QFile::remove(database);
        createEmpty(database);
        db::Connection conn;
        conn.Open(db::connectionStringForFile(database));
        conn.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values ('总社')"));
        if (farmerBefore) conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('X0', 1, '旧')"));
        // SQLite makes some indexes by itself and stores no SQL for them, so they are left out.
        // Name and SQL are compared together, so an index put back with another definition is
        // noticed.
        auto indexes = [&] {
            QStringList out;
            db::Statement st(
                conn,
                QStringLiteral("select name || ':' || sql from sqlite_master where type = 'index' and sql is not null order by name"));
            while (st.next()) out << st.text(0);
            return out;
        };
        const QStringList before = indexes();
        // Guards the comparisons below, which would prove nothing on an empty list.
        QVERIFY2(before.size() >= 4, qPrintable(before.join(QLatin1Char('\n'))));
        QByteArray csv = "农户编号,隶属部门,姓名,身份证号\r\n";
        for (int i = 1; i <= 20000; ++i)
            csv += QStringLiteral("N%1,总社,农户%2,1101011990%3\r\n")
                       .arg(i, 6, 10, QLatin1Char('0'))
                       .arg(i % 97)
                       .arg(i % 10000, 8, 10, QLatin1Char('0'))
                       .toUtf8();
        // Numbers seen long before (after the table of numbers has grown): refused as repeats.
        csv += "N000005,总社,重复,\r\nn000007,总社,重复,\r\n";
        const QString file = m_dir.filePath(QStringLiteral("indexes.csv"));
        test::writeFile(file, csv);
        QStringList during;
        // The function is called as the import goes on, and returning false stops it. In the
        // stopped case that happens at the very first call.
        const auto r = farmer_import::run(conn, file, farmer_import::Options{}, [&](int) {
            // The list is taken once, at the first call, while the import is still under way.
            if (during.isEmpty()) during = indexes();
            return !stop;
        });
        QCOMPARE(r.stopped, stop);
        if (!stop) {
            QCOMPARE(r.refused, 2);
            QVERIFY2(r.refusedRows[0].second.contains(QStringLiteral("第 6 行重复")), qPrintable(r.refusedRows[0].second));
            QVERIFY2(r.refusedRows[1].second.contains(QStringLiteral("第 8 行重复")), qPrintable(r.refusedRows[1].second));
        }
        // Holds in all three cases, so a stopped import has to put the indexes back as well.
        QCOMPARE(indexes(), before);
        // Into an empty archive the index that finds a number is put aside
        // too (the repeats above are found without it); into one with
        // farmers every row is looked up by it, and every index stays.
        if (!farmerBefore)
            QVERIFY2(during.filter(QRegularExpression(QStringLiteral("^农户_编号:"))).isEmpty() && during.size() < before.size(),
                     qPrintable(during.join(QLatin1Char('\n'))));
        else QCOMPARE(during, before);
        db::Statement count(conn, QStringLiteral("select count(*) from 农户详细资料 where 姓名 = '农户5'"));
        QVERIFY(count.next());
        // The names repeat every 97 farmers: 5, 102, 199 and so on up to 20000 gives 206 full
        // steps after the first, so 207. A stopped import leaves none.
        QCOMPARE(int(count.int64(0)), stop ? 0 : 207);
        // SQLite's own check also compares the indexes with the table, so an index that was put
        // back but misses rows would be found.
        db::Statement check(conn, QStringLiteral("pragma integrity_check"));
        QVERIFY(check.next());
        QCOMPARE(check.text(0), QStringLiteral("ok"));
    }

    // ---------------------------------------------------------------- quellmark-db import

    void commandLine_data() {
        QTest::addColumn<QStringList>("options");
        // The codes expected here are 0 for done, 1 for a file or choice that cannot be imported
        // or nothing new to write, 2 for wrong options and 3 for an import that refused rows.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("prints");
        // F1 is already in the database and F2 is not, so by default one farmer is added and the
        // other skipped.
        QTest::newRow("adds") << QStringList{} << 0 << "新增 1 户";
        QTest::newRow("update") << QStringList{"--update"} << 0 << "更新 1 户";
        QTest::newRow("gb18030 chosen") << QStringList{"--encoding", "gb18030"} << 0 << "新增 1 户";
        QTest::newRow("utf-8 chosen for a GB file") << QStringList{"--encoding=utf-8"} << 1 << "GB18030";
        // An empty text means that only the exit code is checked.
        QTest::newRow("unknown encoding") << QStringList{"--encoding", "latin9"} << 2 << "";
        QTest::newRow("bad option") << QStringList{"--frobnicate"} << 2 << "";
        QTest::newRow("header row asked") << QStringList{"--header-row", "1"} << 0 << "新增 1 户";
        QTest::newRow("header row out of range") << QStringList{"--header-row=0"} << 2 << "";
        QTest::newRow("clear-empty without update") << QStringList{"--clear-empty"} << 2 << "";
        // A CSV has no sheets, so asking for one is an error of the import and not of the command
        // line.
        QTest::newRow("no such sheet") << QStringList{"--sheet", "二"} << 1 << "CSV";
        // --refused-row and --lost-id are not options of the program. They tell the test which
        // file to write and are taken out before the program starts.
        QTest::newRow("a row refused") << QStringList{"--refused-row"} << 3 << "拒绝 1 行";
        QTest::newRow("an ID that became a number refuses its row") << QStringList{"--lost-id"} << 3 << "身份证号在电子表格中存为数字";
        QTest::newRow("--drop-lost-digits keeps it without the ID")
            << QStringList{"--drop-lost-digits", "--lost-id"} << 0
            << "  第 3 行 身份证号“3.41221196103021E+17”:在电子表格中存为数字,已丢失末尾的数字,该单元格未导入";
    }
    void commandLine() {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, prints);
        const QString database = m_dir.filePath(QStringLiteral("cli.mdb"));
        QFile::remove(database);
        createEmpty(database);
        {
            db::Connection c;
            // This connection is confined to its block, so the test does not hold the database
            // open while the program works on it.
            c.Open(db::connectionStringForFile(database));
            c.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values ('部')"));
            c.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('F1', 1, '旧')"));
        }
        const QString file = m_dir.filePath(QStringLiteral("cli.csv"));
        // removeAll both removes the word and tells whether it was there.
        const bool refusedRow = options.removeAll(QStringLiteral("--refused-row")) > 0;
        // The file is in GB18030, so the rows without --encoding also depend on the encoding being
        // detected.
        test::writeFile(file, gb18030(QStringLiteral("农户编号,隶属部门,姓名\r\nF1,部,张三\r\nF2,部,李四\r\n") +
                                      (refusedRow ? QStringLiteral("F3,没有的部,王五\r\n") : QString())));
        // A CSV saved by a spreadsheet after the ID became a number.
        if (options.removeAll(QStringLiteral("--lost-id")) > 0)
            test::writeFile(file, gb18030(QStringLiteral("农户编号,隶属部门,姓名,身份证号\r\nF1,部,张三,341225196609294809\r\n"
                                                         "F2,部,李四,3.41221196103021E+17\r\n")));
        QProcess p;
        // The folder of the built programs comes from the environment, so QUELLMARK_BINARY_DIR has
        // to be set for this test.
        p.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"),
                QStringList{QStringLiteral("import")} + options + QStringList{database, file});
        QVERIFY(p.waitForFinished(60000));
        // Messages may go to either channel, so both are joined before the search.
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        if (!prints.isEmpty()) QVERIFY2(out.contains(prints), qPrintable(out));
        // What writes was backed up first, beside the database.
        if (exitCode == 0 || exitCode == 3) QVERIFY2(out.contains(QStringLiteral("导入前的备份:")), qPrintable(out));
        // Nothing new to write: exits non-zero.
        if (QTest::currentDataTag() == QByteArray("adds")) {
            // The same file once more on the same database: the first run added F2, so now both
            // farmers are there and both are skipped.
            p.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"),
                    QStringList{QStringLiteral("import"), QStringLiteral("--skip"), database, file});
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 1);
            QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("跳过 2 户")));
        }
    }

private:
    // One folder for all tests of the class, removed with everything in it when the object is
    // destroyed.
    QTemporaryDir m_dir;
};

QUELLMARK_TEST_MAIN(TestImport)
#include "test_import.moc"
