// The import's core: the three readers (against files written by our own
// writers and by python3's openpyxl), hostile files, the header matching,
// the cell checks, the one-transaction write, the round trip of an exported
// archive, and quellmark-db import. No window.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "common/TestSupport.h"
#include "core/db/DbError.h"
#include "core/export/FarmerExport.h"
#include "core/import/FarmerImport.h"
#include "core/records/IdNumber.h"
#include "core/schema/DatabaseCreator.h"
#include "core/textrules.h"

using farmer_import::RowCheck;
using xls::Cell;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray gb18030(const QString& s) {
    QStringEncoder e("GB18030");
    return e(s);
}

// Writes a fixture with tests/import/fixtures.py.
bool fixture(const QString& kind, const QString& path) {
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
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {test::sourcePath(QStringLiteral("import/fixtures.py")), QStringLiteral("sheet"), path, xml});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << "python3 failed:" << p.readAllStandardError();
        return false;
    }
    return true;
}

struct Sheet {
    std::vector<std::vector<Cell>> rows;
    std::vector<int> numbers;
};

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

// Every farmer of the view as text, by 农户编号, each row its cells in the view's order.
QStringList viewDump(db::Connection& conn) {
    QStringList out;
    db::Statement st(conn, QStringLiteral("select * from v农户详细资料 order by 农户编号"));
    while (st.next()) {
        QStringList cells;
        for (int i = 0; i < st.columnCount(); ++i) cells << textrules::textOf(st.value(i));
        out << cells.join(QStringLiteral("|"));
    }
    return out;
}

}  // namespace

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
        QTest::newRow("valid digit") << "341225196609294809" << int(V::Valid) << QDate(1966, 9, 29);
        QTest::newRow("wrong check digit") << "341225196609294808" << int(V::BadCheckDigit) << QDate(1966, 9, 29);
        QTest::newRow("no such day") << "341225196602304809" << int(V::BadBirthDate) << QDate();
        QTest::newRow("after today") << "341225209901014809" << int(V::BadBirthDate) << QDate(2099, 1, 1);
        QTest::newRow("15 digits") << "341225660929480" << int(V::NotEighteen) << QDate();
        QTest::newRow("letter inside") << "3412251966092948A9" << int(V::NotEighteen) << QDate();
        QTest::newRow("full-width digits") << QString::fromUtf8("３４１２２５１９６６０９２９４８０９") << int(V::NotEighteen) << QDate();
    }
    void idNumber() {
        QFETCH(QString, typed);
        QFETCH(int, verdict);
        QFETCH(QDate, birth);
        const auto r = records::checkIdNumber(typed, QDate(2026, 12, 23));
        QCOMPARE(int(r.verdict), verdict);
        QCOMPARE(r.birthDate, birth);
        QCOMPARE(records::idNumberProblem(r).isEmpty(), verdict == int(records::IdNumberCheck::Valid) ||
                                                            verdict == int(records::IdNumberCheck::NotEighteen));
    }

    // ---------------------------------------------------------------- CSV

    void csvEncodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("inUse");
        const QString text = QStringLiteral("农户编号,姓名\r\nA1,张三丰\r\n");
        QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << int(sheetin::Encoding::Auto)
                                        << int(sheetin::Encoding::Utf8);
        QTest::newRow("utf-8") << text.toUtf8() << int(sheetin::Encoding::Auto) << int(sheetin::Encoding::Utf8);
        QTest::newRow("gb18030 detected") << gb18030(text) << int(sheetin::Encoding::Auto) << int(sheetin::Encoding::Gb18030);
        QTest::newRow("gb18030 chosen") << gb18030(text) << int(sheetin::Encoding::Gb18030) << int(sheetin::Encoding::Gb18030);
    }
    void csvEncodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chosen);
        QFETCH(int, inUse);
        const QString path = m_dir.filePath(QStringLiteral("enc.csv"));
        writeFile(path, bytes);
        auto src = sheetin::openCsv(path, sheetin::Encoding(chosen));
        QCOMPARE(int(src->encoding()), inUse);
        const Sheet s = readAll(path, sheetin::Encoding(chosen));
        QCOMPARE(textAt(s, 0, 0), QStringLiteral("农户编号"));
        QCOMPARE(textAt(s, 1, 1), QStringLiteral("张三丰"));
    }

    void csvWrongEncodingChosen() {
        // GB18030 bytes read as UTF-8 are refused with a hint, never let in as garbage.
        const QString path = m_dir.filePath(QStringLiteral("gb.csv"));
        writeFile(path, gb18030(QStringLiteral("农户编号,姓名\r\nA1,张三\r\n")));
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
        QTest::newRow("quoted comma, quote, CRLF")
            << QByteArray("a,b,c\r\n\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n")
            << QStringList{"1|0=x,y", "1|1=say \"hi\"", "1|2=two\r\nlines"};
        QTest::newRow("LF and CR line ends, no final break") << QByteArray("a,b\nc,d\re,f")
                                                              << QStringList{"1|1=d", "2|0=e", "2|1=f"};
        QTest::newRow("empty fields kept in place") << QByteArray("a,b,c\r\n,,z\r\n") << QStringList{"1|0=", "1|2=z"};
        QTest::newRow("blank lines skipped, numbering kept") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"1|0=b"};
    }
    void csvQuoting() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        const QString path = m_dir.filePath(QStringLiteral("q.csv"));
        writeFile(path, bytes);
        const Sheet s = readAll(path);
        for (const QString& e : expected) {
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
        while (bytes.size() < 3 * (1 << 20)) {
            bytes += QStringLiteral("%1,%2\r\n").arg(rows++).arg(name).toUtf8();
        }
        writeFile(path, bytes);
        const Sheet s = readAll(path);
        QCOMPARE(int(s.rows.size()), rows + 1);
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
        QCOMPARE(textAt(s, 0, 1), QStringLiteral("张三 "));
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
        auto sheet = [](const QString& data) { return QStringLiteral("<worksheet><sheetData>") + data + QStringLiteral("</sheetData></worksheet>"); };
        QTest::newRow("prefixed names")
            << QStringLiteral("<x:worksheet %1><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>甲</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>").arg(ns)
            << QStringLiteral("甲") << false;
        QTest::newRow("single quotes, spaces in tags")
            << sheet(QStringLiteral("<row r='1' ><c  t = 'inlineStr' r='A1' ><is ><t >乙</t ></is></c ></row>")) << QStringLiteral("乙") << false;
        QTest::newRow("entities and references")
            << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>&lt;&amp;&gt;&quot;&apos;&#20013;&#x6587;</t></is></c></row>"))
            << QStringLiteral("<&>\"'中文") << false;
        QTest::newRow("CDATA, comment, instruction")
            << (QStringLiteral("<?xml version=\"1.0\"?><!-- a comment --><worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t><![CDATA[<丙>]]></t></is></c></row></sheetData><?pi x?></worksheet>"))
            << QStringLiteral("<丙>") << false;
        QTest::newRow("line ends as XML reads them")
            << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>a\r\nb\rc&#13;d<![CDATA[\r\ne]]></t></is></c></row>"))
            << QStringLiteral("a\nb\nc\rd\ne") << false;
        QTest::newRow("str with escapes") << sheet(QStringLiteral("<row r=\"1\"><c t=\"str\"><v>a_x000D_b</v></c></row>"))
                                          << QStringLiteral("a\rb") << false;
        QTest::newRow("number with plus and spaces") << sheet(QStringLiteral("<row r=\"1\"><c><v> +12.5 </v></c></row>")) << QStringLiteral("12.5") << false;
        QTest::newRow("end tag of another element") << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>a</t></c></row>")) << QStringLiteral("XML") << true;
        QTest::newRow("unclosed") << QStringLiteral("<worksheet><sheetData><row r=\"1\"><c><v>1</v></c>") << QStringLiteral("XML") << true;
        QTest::newRow("document type") << (QStringLiteral("<!DOCTYPE x [<!ENTITY a \"b\">]>") + sheet(QString())) << QStringLiteral("XML") << true;
        QTest::newRow("unknown entity") << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>&a;</t></is></c></row>")) << QStringLiteral("XML") << true;
        QTest::newRow("reference to nothing") << sheet(QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>&#0;</t></is></c></row>")) << QStringLiteral("XML") << true;
        QTest::newRow("attribute without quotes") << sheet(QStringLiteral("<row r=1><c><v>1</v></c></row>")) << QStringLiteral("XML") << true;
        QTest::newRow("text before the root") << (QStringLiteral("x") + sheet(QString())) << QStringLiteral("XML") << true;
        QTest::newRow("number that is none") << sheet(QStringLiteral("<row r=\"1\"><c><v>1,5</v></c></row>")) << QStringLiteral("1,5") << true;
    }
    void xlsxSheetXml() {
        QFETCH(QString, xml);
        QFETCH(QString, expected);
        QFETCH(bool, refused);
        const QString path = m_dir.filePath(QStringLiteral("sheetxml.xlsx"));
        QFile::remove(path);
        QVERIFY(sheetFixture(path, xml));
        try {
            const Sheet s = readAll(path);
            QVERIFY2(!refused, "read without a refusal");
            QCOMPARE(textAt(s, 0, 0), expected);
        } catch (const sheetin::ReadError& e) {
            QVERIFY2(refused, e.what());
            QVERIFY2(e.description().contains(expected), e.what());
            QVERIFY2(e.description().contains(QStringLiteral("Excel 2007")), e.what());
        }
    }

    // Texts that XML cannot carry as they are come back from our own .xlsx
    // exactly: control characters, a carriage return, what looks like an
    // escape, the two non-characters, spaces at the ends, the longest cell.
    void xlsxHostileTextsReadBack() {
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
            auto w = xls::openXlsx(path);
            std::vector<Cell> row;
            for (const QString& t : texts) row.push_back(Cell::ofText(t));
            w->writeRow(row);
            row.insert(row.begin(), Cell::ofText(QString(QChar(0xD800)) + QStringLiteral("孤")));  // a lone surrogate
            w->writeRow(row);
            w->finish();
        }
        const Sheet s = readAll(path);
        QCOMPARE(int(s.rows.size()), 2);
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(int(s.rows[0][size_t(i)].kind), int(Cell::Text));
            QVERIFY2(s.rows[0][size_t(i)].text == texts[i], qPrintable(QStringLiteral("text %1").arg(i)));
            QVERIFY2(s.rows[1][size_t(i) + 1].text == texts[i], qPrintable(QStringLiteral("text %1 of row 2").arg(i)));
        }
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
        conn.execute(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < ?) "
                                    "insert into 农户详细资料 (农户编号, 隶属部门, 姓名) select printf('%07d', i), 1, '农户' from n"),
                     {xls::kXlsxMaxRows});
        conn.execute(QStringLiteral("commit"));
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("all.xlsx"));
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
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void dateFormats_data() {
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
        QTest::newRow("quoted d only") << 166 << "\"d\"0.00" << false;
        QTest::newRow("colour in brackets") << 167 << "[Red]0;[Blue]-0" << false;
        QTest::newRow("escaped d") << 168 << "0\\d" << false;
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
        QTest::newRow("60 never was") << 60.0 << false << QDateTime();
        QTest::newRow("61") << 61.0 << false << QDateTime(QDate(1900, 3, 1), QTime(0, 0));
        QTest::newRow("2020-01-01 noon") << 43831.5 << false << QDateTime(QDate(2020, 1, 1), QTime(12, 0));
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
        const QString path = m_dir.filePath(QStringLiteral("ours.") + QString::fromLatin1(QTest::currentDataTag()));
        {
            auto w = xls::open(xls::Format(format), path);
            w->writeRow({Cell::ofText(QStringLiteral("日期")), Cell::ofText(QStringLiteral("数")), Cell::ofText(QStringLiteral("文字"))});
            w->writeRow({Cell::ofDate(QDate(1900, 1, 15)), Cell::ofNumber(7), Cell::ofText(QStringLiteral("甲,\"乙\""))});
            w->writeRow({Cell::ofDate(QDate(1900, 3, 1)), Cell::ofNumber(-2.25), Cell::empty()});
            w->writeRow({Cell::ofDate(QDate(2024, 2, 29)), Cell::empty(), Cell::ofText(QStringLiteral("x"))});
            w->finish();
        }
        const Sheet s = readAll(path);
        QCOMPARE(int(s.rows.size()), 4);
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
        QTest::addColumn<QString>("says");
        QTest::newRow("csv cell of 10 MB") << "big.csv" << "" << (QByteArray("a,b\r\n1,") + QByteArray(10 << 20, 'x')) << "32767";
        QTest::newRow("csv quoted cell of 10 MB") << "bigq.csv" << "" << (QByteArray("a,b\r\n1,\"") + QByteArray(10 << 20, 'x') + "\"\r\n") << "32767";
        QTest::newRow("csv 10^6 columns") << "wide.csv" << "" << QByteArray(1000000, ',') << "16384";
        QTest::newRow("csv open quote") << "quote.csv" << "" << QByteArray("a,b\r\n1,\"never closed\r\n") << "引号";
        QTest::newRow("csv binary") << "bin.csv" << "" << QByteArray("a,b\0\1\2", 7) << "不是文本文件";
        QTest::newRow("xlsx not a zip") << "text.xlsx" << "" << QByteArray("PK\x03\x04 but not a zip at all") << "xlsx";
        QTest::newRow("xls not a workbook") << "junk.xls" << ""
                                             << (QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + QByteArray(600, '\x07'))
                                             << "xls";
        QTest::newRow("xlsx malformed xml") << "bad.xlsx" << "malformed" << QByteArray() << "XML";
        QTest::newRow("xlsx cell of 10 MB") << "cell.xlsx" << "cell10mb" << QByteArray() << "32767";
        QTest::newRow("xlsx one token of 20 MB") << "bomb.xlsx" << "bomb" << QByteArray() << "过长";
        QTest::newRow("xlsx bomb of 50 million elements") << "elements.xlsx" << "elements" << QByteArray() << "异常庞大";
        QTest::newRow("xlsx bomb with lying sizes") << "lying.xlsx" << "lying" << QByteArray() << "xlsx";
        QTest::newRow("xlsx 10^6 columns") << "cols.xlsx" << "columns" << QByteArray() << "16384";
        QTest::newRow("xlsx without a sheet") << "nosheet.xlsx" << "nosheet" << QByteArray() << "缺少";
    }
    void hostileFiles() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        const QString path = m_dir.filePath(name);
        if (kind.isEmpty()) writeFile(path, bytes);
        else QVERIFY(fixture(kind, path));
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
            for (int r = 0; r < 3000; ++r)
                w->writeRow({Cell::ofText(QStringLiteral("编号%1").arg(r)), Cell::ofNumber(r), Cell::ofDate(QDate(2000, 1, 1).addDays(r))});
            w->finish();
        }
        QFile f(full);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        int refused = 0;
        for (double cut : {0.1, 0.5, 0.9, 0.999}) {
            const QString path = m_dir.filePath(QStringLiteral("cut") + QFileInfo(full).fileName());
            writeFile(path, bytes.left(qsizetype(bytes.size() * cut)));
            try {
                const Sheet s = readAll(path);
                QVERIFY(s.rows.size() <= 3000);
            } catch (const sheetin::ReadError& e) {
                QVERIFY(!e.description().isEmpty());
                ++refused;
            }
        }
        QVERIFY(refused >= 3);
    }

    // ---------------------------------------------------------------- matching and checks

    void headers_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("column");  // "" = not matched
        QTest::newRow("exact") << "农户编号" << "农户编号";
        QTest::newRow("spaces around") << "  姓名 " << "姓名";
        QTest::newRow("in brackets") << "[乡(镇)]" << "乡(镇)";
        QTest::newRow("full-width parentheses") << QString::fromUtf8("承包土地（亩）") << "承包土地(亩)";
        QTest::newRow("unknown") << "电话" << "";
        QTest::newRow("职务 is not a farmer's") << "职务" << "";
    }
    void headers() {
        QFETCH(QString, header);
        QFETCH(QString, column);
        test::TempDb db;
        const auto columns = farmer_import::targetColumns(db.check());
        const auto m = farmer_import::matchHeaders({header, header}, columns);
        QCOMPARE(m.size(), size_t(2));
        QCOMPARE(m[0] >= 0 ? columns[size_t(m[0])].name : QString(), column);
        QCOMPARE(m[1], -1);  // a column is filled from one file column only
    }

    void checks_data() {
        QTest::addColumn<QString>("row");        // CSV fields for 农户编号,隶属部门,姓名,出生日期,年龄,身份证号,民族
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("markedColumn");   // file column of the first note, -1 none
        QTest::addColumn<QString>("says");
        QTest::newRow("good") << "N1,信贷一部,张三,1970-1-2,56,341225196609294809,汉" << int(RowCheck::Add) << -1 << "";
        QTest::newRow("department NOCASE") << "N1,xINdAI,张三,,,," << int(RowCheck::Add) << -1 << "";
        QTest::newRow("date forms of the editor") << "N1,信贷一部,张三,1970年1月2日,,," << int(RowCheck::Add) << -1 << "";
        QTest::newRow("number missing") << ",信贷一部,张三,,,," << int(RowCheck::Refuse) << 0 << "农户编号为空";
        QTest::newRow("number too long") << "N123456789012345678901,信贷一部,张三,,,," << int(RowCheck::Refuse) << 0 << "20";
        QTest::newRow("unknown department") << "N1,没有的部门,张三,,,," << int(RowCheck::Refuse) << 1 << "没有的部门";
        QTest::newRow("empty department") << "N1,,张三,,,," << int(RowCheck::Refuse) << 1 << "隶属部门为空";
        QTest::newRow("bad date") << "N1,信贷一部,张三,1970-2-30,,," << int(RowCheck::Refuse) << 3 << "不是日期";
        QTest::newRow("not a number") << "N1,信贷一部,张三,,五十,," << int(RowCheck::Refuse) << 4 << "不是数字";
        QTest::newRow("text too long") << "N1,信贷一部,张三,,,,一二三四五六七八九十一二三四五六七八九十一" << int(RowCheck::Refuse) << 6 << "超过 20 个字符";
        QTest::newRow("bad ID warned, not refused") << "N1,信贷一部,张三,,,341225196609294808," << int(RowCheck::Add) << 5 << "校验位";
        QTest::newRow("ID birth date warned") << "N1,信贷一部,张三,,,341225196602304809," << int(RowCheck::Add) << 5 << "出生日期";
        QTest::newRow("existing number: skip") << "OLD1,信贷一部,张三,,,," << int(RowCheck::Skip) << -1 << "";
        QTest::newRow("existing number, other case") << "old1,信贷一部,张三,,,," << int(RowCheck::Skip) << -1 << "";
    }
    void checks() {
        QFETCH(QString, row);
        QFETCH(int, action);
        QFETCH(int, markedColumn);
        QFETCH(QString, says);
        test::TempDb db;
        const qint64 dep = db.addDepartment(QStringLiteral("信贷一部"));
        db.addDepartment(QStringLiteral("XinDai"));
        db.addFarmer(QStringLiteral("OLD1"), dep, QStringLiteral("老户"));
        const QString path = m_dir.filePath(QStringLiteral("check.csv"));
        writeFile(path, (QStringLiteral("农户编号,隶属部门,姓名,出生日期,年龄,身份证号,民族\r\n") + row + QStringLiteral("\r\n")).toUtf8());
        const auto p = farmer_import::preview(db.check(), path, {});
        QCOMPARE(int(p.checks.size()), 1);
        const RowCheck& c = p.checks[0];
        QCOMPARE(int(c.action), action);
        QCOMPARE(c.notes.empty() ? -1 : c.notes[0].fileColumn, markedColumn);
        if (!says.isEmpty()) QVERIFY2(c.notes[0].why.contains(says), qPrintable(c.notes[0].why));
    }

    void repeatedNumberInFile() {
        test::TempDb db;
        db.addDepartment(QStringLiteral("部"));
        const QString path = m_dir.filePath(QStringLiteral("rep.csv"));
        writeFile(path, QByteArray("农户编号,隶属部门\r\nA,部\r\nB,部\r\na,部\r\n").replace("部", QStringLiteral("部").toUtf8()));
        const auto r = farmer_import::run(db.check(), path, {});
        QCOMPARE(r.added, 2);
        QCOMPARE(r.refused, 1);
        QCOMPARE(r.refusedRows[0].first, 4);
        QVERIFY2(r.refusedRows[0].second.contains(QStringLiteral("第 2 行重复")), qPrintable(r.refusedRows[0].second));
    }

    // ---------------------------------------------------------------- the write

    void updateOrSkip_data() {
        QTest::addColumn<bool>("update");
        QTest::newRow("skip") << false;
        QTest::newRow("update") << true;
    }
    void updateOrSkip() {
        QFETCH(bool, update);
        test::TempDb db;
        const qint64 a = db.addDepartment(QStringLiteral("甲部"), {}, 1, QStringLiteral("JG01"));
        db.addDepartment(QStringLiteral("乙部"), {}, 1, QStringLiteral("JG02"));
        db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("旧名"), {{QStringLiteral("民族"), QStringLiteral("回")}});
        const QString path = m_dir.filePath(QStringLiteral("upd.csv"));
        writeFile(path, QStringLiteral("农户编号,隶属部门,姓名\r\nF1,乙部,新名\r\nF2,乙部,新户\r\n").toUtf8());
        farmer_import::Options o;
        o.existing = update ? farmer_import::Existing::Update : farmer_import::Existing::Skip;
        const auto r = farmer_import::run(db.check(), path, o);
        QCOMPARE(r.added, 1);
        QCOMPARE(r.updated, update ? 1 : 0);
        QCOMPARE(r.skipped, update ? 0 : 1);
        QCOMPARE(db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号='F1'")).toString(),
                 update ? QStringLiteral("新名") : QStringLiteral("旧名"));
        // A column the file does not fill keeps its value; 合同编号 follows the department.
        QCOMPARE(db.scalar(QStringLiteral("select 民族 from 农户详细资料 where 农户编号='F1'")).toString(), QStringLiteral("回"));
        if (update)
            QCOMPARE(db.scalar(QStringLiteral("select 合同编号 from 农户详细资料 where 农户编号='F1'")).toString(), QStringLiteral("JG02F1"));
        QCOMPARE(db.scalar(QStringLiteral("select 合同编号 from 农户详细资料 where 农户编号='F2'")).toString(), QStringLiteral("JG02F2"));
        QCOMPARE(db.scalar(QStringLiteral("select 状态 from 农户详细资料 where 农户编号='F2'")), QVariant(QString()));
        // A 合同编号 column left empty is formed the same way; a filled one is kept.
        const QString withContract = m_dir.filePath(QStringLiteral("contract.csv"));
        writeFile(withContract, QStringLiteral("农户编号,隶属部门,合同编号\r\nF3,甲部,\r\nF4,甲部,HT-9\r\n").toUtf8());
        QCOMPARE(farmer_import::run(db.check(), withContract, o).added, 2);
        QCOMPARE(db.column(QStringLiteral("select 合同编号 from 农户详细资料 where 农户编号 in ('F3','F4') order by 农户编号")),
                 (QStringList{QStringLiteral("JG01F3"), QStringLiteral("HT-9")}));
    }

    void departmentsCreatedUnderParent() {
        test::TempDb db;
        db.addDepartment(QStringLiteral("总社"));
        const QString path = m_dir.filePath(QStringLiteral("dep.csv"));
        writeFile(path, QStringLiteral("农户编号,隶属部门\r\nF1,新部\r\nF2,新部\r\nF3,总社\r\n").toUtf8());
        farmer_import::Options o;
        o.createDepartments = true;
        o.parentDepartment = QStringLiteral("总社");
        const auto r = farmer_import::run(db.check(), path, o);
        QCOMPARE(r.added, 3);
        QCOMPARE(r.createdDepartments, QStringList{QStringLiteral("新部")});
        QCOMPARE(db.column(QStringLiteral("select 上层部门 || '/' || 层次 from 隶属部门 where 隶属部门='新部'")), QStringList{QStringLiteral("总社/2")});
        QCOMPARE(db.column(QStringLiteral("select d.隶属部门 from 农户详细资料 f join 隶属部门 d on d.id=f.隶属部门 order by f.农户编号")),
                 (QStringList{QStringLiteral("新部"), QStringLiteral("新部"), QStringLiteral("总社")}));
        o.parentDepartment = QStringLiteral("没有");
        QVERIFY_THROWS_EXCEPTION(farmer_import::ImportError, farmer_import::run(db.check(), path, o));
    }

    void failureWritesNothing() {
        // An engine failure at the 500th row: no farmer and no new department stays.
        test::TempDb db;
        db.exec(QStringLiteral("create trigger boom before insert on 农户详细资料 when new.姓名 = '炸' begin select raise(abort, 'boom'); end"));
        const QString path = m_dir.filePath(QStringLiteral("fail.csv"));
        QByteArray b = "农户编号,隶属部门,姓名\r\n";
        for (int i = 0; i < 600; ++i) b += QStringLiteral("F%1,新部,%2\r\n").arg(i).arg(i == 499 ? QStringLiteral("炸") : QStringLiteral("人")).toUtf8();
        writeFile(path, b);
        farmer_import::Options o;
        o.createDepartments = true;
        QVERIFY_THROWS_EXCEPTION(db::DbError, farmer_import::run(db.check(), path, o));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
        QCOMPARE(db.count(QStringLiteral("隶属部门")), 0);
        QVERIFY(!db.check().inTransaction());
    }

    void stopWritesNothing() {
        test::TempDb db;
        db.addDepartment(QStringLiteral("部"));
        const QString path = m_dir.filePath(QStringLiteral("stop.csv"));
        QByteArray b = "农户编号,隶属部门\r\n";
        for (int i = 0; i < 200000; ++i) b += QStringLiteral("F%1,部\r\n").arg(i).toUtf8();
        writeFile(path, b);
        int calls = 0;
        const auto r = farmer_import::run(db.check(), path, {}, [&](int) { return ++calls < 3; });
        QVERIFY(r.stopped);
        QCOMPARE(r.written(), 0);
        QCOMPARE(calls, 3);
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
        QVERIFY(!db.check().inTransaction());
    }

    void noNumberColumn() {
        test::TempDb db;
        const QString path = m_dir.filePath(QStringLiteral("nokey.csv"));
        writeFile(path, QStringLiteral("编号,姓名\r\n1,张三\r\n").toUtf8());
        try {
            farmer_import::run(db.check(), path, {});
            QFAIL("imported without 农户编号");
        } catch (const farmer_import::ImportError& e) {
            QVERIFY(e.description().contains(QStringLiteral("农户编号")));
        }
        // The mapping the user chose instead of the header's.
        farmer_import::Options o;
        const auto columns = farmer_import::targetColumns(db.check());
        o.mapping = {-1, -1};
        for (int i = 0; i < int(columns.size()); ++i)
            if (columns[size_t(i)].name == QStringLiteral("农户编号")) o.mapping[0] = i;
        o.createDepartments = false;
        const auto r = farmer_import::run(db.check(), path, o);
        QCOMPARE(r.refused, 1);  // no department column: a new farmer needs one
        QVERIFY(r.refusedRows[0].second.contains(QStringLiteral("隶属部门")));
    }

    // ---------------------------------------------------------------- round trip

    void roundTrip_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("xls") << int(xls::Format::Xls);
        QTest::newRow("xlsx") << int(xls::Format::Xlsx);
        QTest::newRow("csv") << int(xls::Format::Csv);
    }
    void roundTrip() {
        // The whole archive exported with every column and imported into an
        // empty database: the same farmers, cell for cell.
        QFETCH(int, format);
        const QString source = m_dir.filePath(QStringLiteral("src.mdb"));
        const QString target = m_dir.filePath(QStringLiteral("dst.mdb"));
        QFile::remove(source);
        QFile::remove(target);
        schema::CreateOptions demo;
        demo.demo = true;
        demo.farmers = 400;
        schema::createDatabase(source, demo);
        createEmpty(target);
        db::Connection from, to;
        from.Open(db::connectionStringForFile(source));
        to.Open(db::connectionStringForFile(target));
        // Values a spreadsheet may mangle.
        from.execute(QStringLiteral("update 农户详细资料 set 其他 = ?, 家庭人口 = ?, 信贷员意见 = ? where rowid = 1"),
                     {QStringLiteral("逗号,引号\"和\r\n换行"), QStringLiteral("007"), QStringLiteral("=1+1")});
        const QStringList columns = farmer_export::viewColumns(from);
        QStringList chosen;
        for (const QString& c : columns)
            if (c != QStringLiteral("职务")) chosen << c;
        const QString file = m_dir.filePath(QStringLiteral("archive.") + QString::fromLatin1(QTest::currentDataTag()));
        QCOMPARE(int(farmer_export::run(from, chosen, xls::Format(format), file)), int(farmer_export::Outcome::Saved));
        farmer_import::Options o;
        o.createDepartments = true;
        const auto r = farmer_import::run(to, file, o);
        QCOMPARE(r.refused, 0);
        QCOMPARE(r.added, 400);
        const QStringList before = viewDump(from), after = viewDump(to);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            const QStringList a = after[i].split(QLatin1Char('|')), b = before[i].split(QLatin1Char('|'));
            for (int c = 0; c < b.size(); ++c)
                if (a.value(c) != b[c])
                    QFAIL(qPrintable(QStringLiteral("%1, %2: %3 instead of %4").arg(b[0], columns.value(c), a.value(c), b[c])));
        }
    }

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
        auto indexes = [&] {
            QStringList out;
            db::Statement st(conn, QStringLiteral("select name || ':' || sql from sqlite_master where type = 'index' and sql is not null order by name"));
            while (st.next()) out << st.text(0);
            return out;
        };
        const QStringList before = indexes();
        QVERIFY2(before.size() >= 4, qPrintable(before.join(QLatin1Char('\n'))));
        QByteArray csv = "农户编号,隶属部门,姓名,身份证号\r\n";
        for (int i = 1; i <= 20000; ++i)
            csv += QStringLiteral("N%1,总社,农户%2,1101011990%3\r\n").arg(i, 6, 10, QLatin1Char('0')).arg(i % 97).arg(i % 10000, 8, 10, QLatin1Char('0')).toUtf8();
        // Numbers seen long before (after the table of numbers has grown): refused as repeats.
        csv += "N000005,总社,重复,\r\nn000007,总社,重复,\r\n";
        const QString file = m_dir.filePath(QStringLiteral("indexes.csv"));
        writeFile(file, csv);
        QStringList during;
        const auto r = farmer_import::run(conn, file, farmer_import::Options{}, [&](int) {
            if (during.isEmpty()) during = indexes();
            return !stop;
        });
        QCOMPARE(r.stopped, stop);
        if (!stop) {
            QCOMPARE(r.refused, 2);
            QVERIFY2(r.refusedRows[0].second.contains(QStringLiteral("第 6 行重复")), qPrintable(r.refusedRows[0].second));
            QVERIFY2(r.refusedRows[1].second.contains(QStringLiteral("第 8 行重复")), qPrintable(r.refusedRows[1].second));
        }
        QCOMPARE(indexes(), before);
        // The index that finds a number stays: every row is looked up by it.
        QVERIFY2(!during.filter(QRegularExpression(QStringLiteral("^农户_编号:"))).isEmpty(), qPrintable(during.join(QLatin1Char('\n'))));
        if (!farmerBefore) QVERIFY2(during.size() < before.size(), qPrintable(during.join(QLatin1Char('\n'))));
        else QCOMPARE(during, before);
        db::Statement count(conn, QStringLiteral("select count(*) from 农户详细资料 where 姓名 = '农户5'"));
        QVERIFY(count.next());
        QCOMPARE(int(count.int64(0)), stop ? 0 : 207);
        db::Statement check(conn, QStringLiteral("pragma integrity_check"));
        QVERIFY(check.next());
        QCOMPARE(check.text(0), QStringLiteral("ok"));
    }

    // ---------------------------------------------------------------- quellmark-db import

    void commandLine_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("prints");
        QTest::newRow("adds") << QStringList{} << 0 << "新增 1 户";
        QTest::newRow("update") << QStringList{"--update"} << 0 << "更新 1 户";
        QTest::newRow("gb18030 chosen") << QStringList{"--encoding", "gb18030"} << 0 << "新增 1 户";
        QTest::newRow("utf-8 chosen for a GB file") << QStringList{"--encoding=utf-8"} << 1 << "GB18030";
        QTest::newRow("unknown encoding") << QStringList{"--encoding", "latin9"} << 2 << "";
        QTest::newRow("bad option") << QStringList{"--frobnicate"} << 2 << "";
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
            c.Open(db::connectionStringForFile(database));
            c.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values ('部')"));
            c.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('F1', 1, '旧')"));
        }
        const QString file = m_dir.filePath(QStringLiteral("cli.csv"));
        writeFile(file, gb18030(QStringLiteral("农户编号,隶属部门,姓名\r\nF1,部,张三\r\nF2,部,李四\r\n")));
        QProcess p;
        p.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"),
                QStringList{QStringLiteral("import")} + options + QStringList{database, file});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        if (!prints.isEmpty()) QVERIFY2(out.contains(prints), qPrintable(out));
        // Nothing new to write: exits non-zero.
        if (QTest::currentDataTag() == QByteArray("adds")) {
            p.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"),
                    QStringList{QStringLiteral("import"), QStringLiteral("--skip"), database, file});
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 1);
            QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("跳过 2 户")));
        }
    }

private:
    QTemporaryDir m_dir;
};

QUELLMARK_TEST_MAIN(TestImport)
#include "test_import.moc"
