// The summaries: amounts read as officers type them (the program's reading
// and each engine's own, which must agree case for case), and the grouped
// figures by department, column and cross table on both engines.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/export/FarmerExport.h"
#include "core/xls/xls.h"
#include "core/report/Summary.h"
#include "core/records/Amount.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

using amount::Kind;
using amount::Unit;

Q_DECLARE_METATYPE(amount::Unit)
Q_DECLARE_METATYPE(amount::Kind)

namespace {

struct Spelling {
    const char* text;
    Unit unit;
    Kind kind;
    double value;
};

// How the quantity columns are really filled in.
const Spelling kSpellings[] = {
    {"4万元", Unit::TenThousandYuan, Kind::Number, 4},
    {"4万", Unit::TenThousandYuan, Kind::Number, 4},
    {"4.5万", Unit::TenThousandYuan, Kind::Number, 4.5},
    {"4", Unit::TenThousandYuan, Kind::Number, 4},
    {"40000元", Unit::TenThousandYuan, Kind::Number, 4},
    {"12345元", Unit::TenThousandYuan, Kind::Number, 1.2345},
    {"40,000元", Unit::TenThousandYuan, Kind::Number, 4},
    {" 4 万元 ", Unit::TenThousandYuan, Kind::Number, 4},
    {"４万元", Unit::TenThousandYuan, Kind::Number, 4},
    {"４．５万", Unit::TenThousandYuan, Kind::Number, 4.5},
    {"4　万", Unit::TenThousandYuan, Kind::Number, 4},
    {"4\xC2\xA0万元", Unit::TenThousandYuan, Kind::Number, 4},  // a space that does not break, as web pages have it
    {"\t4\xE2\x80\x83万\n", Unit::TenThousandYuan, Kind::Number, 4},
    {"0", Unit::TenThousandYuan, Kind::Number, 0},
    {"-2万", Unit::TenThousandYuan, Kind::Number, -2},
    {"", Unit::TenThousandYuan, Kind::Blank, 0},
    {"   ", Unit::TenThousandYuan, Kind::Blank, 0},
    {"约4万", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"4-5万", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"四万", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"无", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"万元", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"4万元元", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"4亩", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"4,00万", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"4.", Unit::TenThousandYuan, Kind::Unreadable, 0},
    {"47866", Unit::Yuan, Kind::Number, 47866},
    {"4万", Unit::Yuan, Kind::Number, 40000},
    {"4.5万元", Unit::Yuan, Kind::Number, 45000},
    {"40,000元", Unit::Yuan, Kind::Number, 40000},
    {"1,234,567", Unit::Yuan, Kind::Number, 1234567},
    {"380.50元", Unit::Yuan, Kind::Number, 380.5},
    {"3.5亩", Unit::Mu, Kind::Number, 3.5},
    {"13", Unit::Mu, Kind::Number, 13},
    {"3.5", Unit::Mu, Kind::Number, 3.5},
    {"3.5万", Unit::Mu, Kind::Unreadable, 0},
    {"七亩", Unit::Mu, Kind::Unreadable, 0},
    {"7", Unit::Persons, Kind::Number, 7},
    {"5人", Unit::Persons, Kind::Number, 5},
    {"5口", Unit::Persons, Kind::Number, 5},
    {"五口人", Unit::Persons, Kind::Unreadable, 0},
    {"5元", Unit::Persons, Kind::Unreadable, 0},
};

// Bytes as an engine may hand them over, beside the spellings above: a mark
// of byte order, letters of two and four bytes, separators that are spaces
// and one that is not, sequences cut short or malformed, digits past what
// a double holds exactly, and the longest number read.
const char* const kBytes[] = {
    "\xEF\xBB\xBF"
    "4万",
    "4\xC3\xA0",
    "4\xF0\x9F\x98\x80",
    "\xF0\x9F\x98\x80",
    "4\xE4\xB8",
    "\xE4\xB8"
    "4",
    "\xC0\x80"
    "4",
    "\xED\xA0\x80"
    "4",
    "\xEF\xBF\xBE",
    "\xFF"
    "4",
    "4\xC2\xA0万",
    "4\xC2\x85万",
    "4\xE2\x80\x83万",
    "\xE3\x80\x80"
    "4\xE3\x80\x80",
    "4\xE1\x9A\x80亩",
    "4\xE2\x80\x8B万",
    "4\xE2\x80\xA8",
    "12345678901234567",
    "9007199254740993",
    "123456789012345.6",
    "0.1234567890123456789",
    "0.00000000000000000000001",
    "0.0000000000000000000001",
    "1.7976931348623157e308",
    "00000000000000000000000000000000000000000000000000000000000001",
    "000000000000000000000000000000000000000000000000000000000000001",
    "1,234,567,890,123,456",
    "-0",
    "+7.25万元",
};

bool near(double a, double b) { return std::fabs(a - b) < 1e-9 * std::max(1.0, std::fabs(b)); }

}  // namespace

class TestSummary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    // The program's reading, and the engine's SQL of it, give the same
    // answer for every spelling.
    void amountsAsTyped() {
        try {
            amountsAsTypedOn();
        } catch (const db::DbError& e) {
            QFAIL(qPrintable(e.description()));
        }
    }
    // The reading of a text's UTF-8 bytes (what the file engine's functions
    // take) is the reading of the same text decoded by Qt, value for value
    // to the last bit, for every spelling, every odd sequence of bytes and
    // numbers of every length; on the file the engine's function gives it.
    void bytesReadAsTheText() {
        QFETCH_GLOBAL(QString, engine);
        QVector<QByteArray> texts;
        for (const Spelling& s : kSpellings) texts << QByteArray(s.text);
        for (const char* b : kBytes) texts << QByteArray(b);
        // Numbers of 1 to 18 digits with 0 to 8 of them after the point.
        quint64 seed = 88172645463325252ull;
        for (int i = 0; i < 2000; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            QByteArray digits = QByteArray::number(seed % 1000000000000000000ull).left(int(1 + seed % 18));
            const int point = int((seed >> 20) % 9);
            if (point > 0 && point < digits.size()) digits.insert(digits.size() - point, '.');
            texts << digits;
        }
        test::TempDb db(engine, false);
        db::Connection& conn = db.check();
        for (const Unit unit : {Unit::Persons, Unit::Mu, Unit::TenThousandYuan, Unit::Yuan}) {
            for (const QByteArray& bytes : texts) {
                const amount::Reading fromText = amount::read(QString::fromUtf8(bytes), unit);
                const amount::Reading fromBytes = amount::read(QByteArrayView(bytes), unit);
                const QString what = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(bytes.toHex()), amount::unitName(unit));
                QVERIFY2(fromBytes.kind == fromText.kind, qPrintable(what));
                QVERIFY2(
                    std::memcmp(&fromBytes.value, &fromText.value, sizeof(double)) == 0,
                    qPrintable(what + QStringLiteral(": %1 against %2").arg(fromBytes.value, 0, 'g', 17).arg(fromText.value, 0, 'g', 17)));
                // A plain number as the C library reads it.
                const bool plain = std::all_of(bytes.begin(), bytes.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; });
                if (fromText.kind == Kind::Number && plain)
                    QVERIFY2(fromText.value == std::strtod(bytes.constData(), nullptr), qPrintable(what));
                if (engine != QLatin1String("sqlite")) continue;
                db::Statement q(conn,
                                QStringLiteral("select %1").arg(summary::amountExpression(conn, QStringLiteral("cast(? as blob)"), unit)),
                                {bytes});
                QVERIFY(q.next());
                QCOMPARE(q.isNull(0), fromText.kind != Kind::Number);
                if (fromText.kind == Kind::Number) QVERIFY2(q.value(0).toDouble() == fromText.value, qPrintable(what));
            }
        }
    }

    // The totals are what a spreadsheet sums from the program's own .xlsx
    // export of the same farmers (openpyxl reads it back), to the cent.
    void totalsAsTheExportSums() {
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine, false);
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        const char* rows[][5] = {{"7", "13", "4", "47866", "1.5"},
                                 {"3", "2.5", "12.25", "380.5", "0"},
                                 {"5", "0.75", "3", "12001", "2.75"},
                                 {"4", "9", "0.5", "60281", "8"}};
        int i = 0;
        for (const auto& r : rows) {
            ++i;
            db.addFarmer(QStringLiteral("T%1").arg(i), d, QStringLiteral("户%1").arg(i),
                         {{QStringLiteral("家庭人口"), QString::fromUtf8(r[0])},
                          {QStringLiteral("承包土地(亩)"), QString::fromUtf8(r[1])},
                          {QStringLiteral("核定借款额度"), QString::fromUtf8(r[2])},
                          {QStringLiteral("收入(元)2"), QString::fromUtf8(r[3])},
                          {QStringLiteral("欠信用社贷(万元)"), QString::fromUtf8(r[4])}});
        }
        db::Connection& conn = db.check();
        const summary::Table t = summary::run(conn, {0, summary::By::ChildDepartment, summary::By::None});
        QTemporaryDir dir;
        const QString book = dir.path() + QStringLiteral("/all.xlsx");
        const QStringList columns =
            farmer_export::exportColumns(conn, {QStringLiteral("家庭人口"), QStringLiteral("承包土地(亩)"), QStringLiteral("核定借款额度"),
                                                QStringLiteral("收入(元)2"), QStringLiteral("欠信用社贷(万元)")});
        farmer_export::run(conn, columns, xls::Format::Xlsx, book);
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import openpyxl,sys\n"
                                     "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                     "rows=list(ws.iter_rows(values_only=True))\n"
                                     "head=list(rows[0])\n"
                                     "for name in sys.argv[2:]:\n"
                                     "    c=head.index(name)\n"
                                     "    print('%.2f' % sum(r[c] for r in rows[1:] if isinstance(r[c], (int, float))))\n"),
                      book, QStringLiteral("家庭人口"), QStringLiteral("承包土地(亩)"), QStringLiteral("收入(元)2"),
                      QStringLiteral("欠信用社贷(万元)")});
        QVERIFY(python.waitForFinished(60000));
        const QStringList sums = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // (核定借款额度 is no quantity column of the export: it stays text there.)
        QVERIFY2(sums.size() == 4, qPrintable(QString::fromUtf8(python.readAllStandardError())));
        const int measures[] = {0, 1, 6, 3};  // those columns' places among the summary's measures
        for (int k = 0; k < 4; ++k) QCOMPARE(QString::number(t.total.sum[size_t(measures[k])], 'f', 2), sums[k]);
    }

    // A small company: two branches, one with a sub-branch, farmers with
    // amounts in every spelling, a blank and an unreadable one.
    void groupedInTheEngine() {
        try {
            groupedInTheEngineOn();
        } catch (const db::DbError& e) {
            QFAIL(qPrintable(e.description()));
        }
    }

private:
    void amountsAsTypedOn() {
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine, false);
        db::Connection& conn = db.check();
        for (const Spelling& s : kSpellings) {
            const QString text = QString::fromUtf8(s.text);
            const amount::Reading r = amount::read(text, s.unit);
            const QString what = QStringLiteral("%1 (%2)").arg(text, amount::unitName(s.unit));
            QVERIFY2(r.kind == s.kind, qPrintable(what));
            if (s.kind == Kind::Number) QVERIFY2(near(r.value, s.value), qPrintable(what + QString::number(r.value)));
            db::Statement q(conn,
                            QStringLiteral("select %1, %2")
                                .arg(summary::amountExpression(conn, QStringLiteral("?"), s.unit),
                                     summary::unreadableExpression(conn, QStringLiteral("?"), s.unit)),
                            {text, text});
            QVERIFY(q.next());
            QCOMPARE(q.isNull(0), s.kind != Kind::Number);
            if (s.kind == Kind::Number) QVERIFY2(near(q.value(0).toDouble(), s.value), qPrintable(what));
            QCOMPARE(q.int64(1), s.kind == Kind::Unreadable ? 1 : 0);
        }
    }

    void groupedInTheEngineOn() {
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine, false);
        db.setCompany(QStringLiteral("城关信用社"));
        const qint64 east = db.addDepartment(QStringLiteral("东分社"));
        const qint64 eastSub = db.addDepartment(QStringLiteral("东一组"), QStringLiteral("东分社"), 2);
        const qint64 west = db.addDepartment(QStringLiteral("西分社"));
        db.addDepartment(QStringLiteral("空分社"));
        auto farmer = [&](const char* n, qint64 dept, const char* status, const char* credit, const char* owed, const QVariant& income1,
                          const char* village, const QVariant& age) {
            db.addFarmer(QString::fromUtf8(n), dept, QStringLiteral("户") + QString::fromUtf8(n),
                         {{QStringLiteral("状态"), QString::fromUtf8(status)},
                          {QStringLiteral("核定借款额度"), QString::fromUtf8(credit)},
                          {QStringLiteral("欠信用社贷(万元)"), QString::fromUtf8(owed)},
                          {QStringLiteral("收入(元)1"), income1},
                          {QStringLiteral("村"), QString::fromUtf8(village)},
                          {QStringLiteral("年龄"), age},
                          {QStringLiteral("家庭人口"), QStringLiteral("4")}});
        };
        farmer("E1", east, "正常", "4万元", "2", 30000, "东村", 34);
        farmer("E2", eastSub, "关注", "40,000元", "1.5万", 20000, "东村", 38);
        farmer("E3", eastSub, "正常", "约5万", "", QVariant(), "南村", 61);
        farmer("W1", west, "次级", "４．５万", "3", 10000, "", 45);
        db::Connection& conn = db.check();

        // The whole company by its branches: a sum of each branch's subtree.
        summary::Table t = summary::run(conn, {0, summary::By::ChildDepartment, summary::By::None});
        QCOMPARE(t.departmentName, QStringLiteral("城关信用社"));
        QCOMPARE(t.rowLabels, (QStringList{QStringLiteral("东分社"), QStringLiteral("西分社"), QStringLiteral("空分社")}));
        QCOMPARE(t.rowTotals[0].households, 3);
        QCOMPARE(t.rowTotals[1].households, 1);
        QCOMPARE(t.rowTotals[2].households, 0);
        QCOMPARE(t.total.households, 4);
        const int credit = 2, owed = 3, income = 5, size = 0;
        QVERIFY(near(t.rowTotals[0].sum[credit], 8));  // 4 + 4; 约5万 not counted
        QCOMPARE(t.rowTotals[0].counted[credit], 2);
        QCOMPARE(t.rowTotals[0].unreadable[credit], 1);
        QVERIFY(near(t.rowTotals[1].sum[credit], 4.5));
        QVERIFY(near(t.total.sum[owed], 6.5));
        QCOMPARE(t.total.counted[owed], 3);  // the blank is neither read nor unreadable
        QCOMPARE(t.total.unreadable[owed], 0);
        QVERIFY(near(t.total.sum[income], 60000));
        QVERIFY(near(t.total.average(income), 20000));
        QVERIFY(near(t.total.sum[size], 16));
        QVERIFY(near(t.share(t.rowTotals[0]), 0.75));

        // One branch: its own farmers under its name, the sub-branch beside.
        t = summary::run(conn, {east, summary::By::ChildDepartment, summary::By::None});
        QCOMPARE(t.departmentName, QStringLiteral("东分社"));
        QCOMPARE(t.rowLabels, (QStringList{QStringLiteral("东分社"), QStringLiteral("东一组")}));
        QCOMPARE(t.rowTotals[0].households, 1);
        QCOMPARE(t.rowTotals[1].households, 2);

        // A cross table: branches × status.
        t = summary::run(conn, {0, summary::By::ChildDepartment, summary::By::Status});
        QCOMPARE(t.columnLabels.size(), 3);
        const int normal = int(t.columnLabels.indexOf(QStringLiteral("正常")));
        QVERIFY(normal >= 0);
        QCOMPARE(t.cells[std::make_pair(0, normal)].households, 2);
        QCOMPARE(t.columnTotals[size_t(normal)].households, 2);

        // By a column, blanks under their own label; by age band.
        t = summary::run(conn, {0, summary::By::Village, summary::By::None});
        QCOMPARE(t.rowLabels.size(), 3);
        QCOMPARE(t.rowTotals[size_t(t.rowLabels.indexOf(QStringLiteral("东村")))].households, 2);
        QCOMPARE(t.rowTotals[size_t(t.rowLabels.indexOf(summary::blankLabel()))].households, 1);
        t = summary::run(conn, {0, summary::By::AgeBand, summary::By::None});
        QCOMPARE(t.rowTotals[size_t(t.rowLabels.indexOf(QStringLiteral("30-39岁")))].households, 2);
        QCOMPARE(t.rowTotals[size_t(t.rowLabels.indexOf(QStringLiteral("60-69岁")))].households, 1);

        // The cells that could not be read, named.
        const std::vector<summary::UnreadableCell> bad = summary::unreadableCells(conn, 0);
        QCOMPARE(bad.size(), size_t(1));
        QCOMPARE(bad[0].number, QStringLiteral("E3"));
        QCOMPARE(bad[0].column, QStringLiteral("核定借款额度"));
        QCOMPARE(bad[0].text, QStringLiteral("约5万"));
    }
};

QUELLMARK_TEST_MAIN(TestSummary)
#include "test_summary.moc"
