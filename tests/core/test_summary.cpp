// The summaries: amounts read as officers type them (the program's reading
// and each engine's own, which must agree case for case), and the grouped
// figures by department, column and cross table on both engines.
#include <QTest>
#include <cmath>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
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
