// The main list without its window: which rows, in which order, the search
// in the background, and the keys kept after the rewrite of one row. On the
// real file and on a server (one table of cases, run per engine), through
// the session's main connection.
#include <QCollator>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

#include "core/db/DbError.h"
#include "core/list/DepartmentTree.h"
#include "core/list/FarmerList.h"
#include "core/session.h"
#include "core/textrules.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

QString engine() {
    QFETCH_GLOBAL(QString, engine);
    return engine;
}

// 一部 (two of that name), 二部; farmers with names, dates and numbers
// chosen so that each comparison and each order picks a different list.
struct ListData {
    test::TempDb db;
    qint64 d1, d1b, d2;
    ListData() : db(engine()) {
        d1 = db.addDepartment(QStringLiteral("一部"));
        d2 = db.addDepartment(QStringLiteral("二部"));
        d1b = db.addDepartment(QStringLiteral("一部"), QStringLiteral("二部"), 2);
        db.addFarmer(QStringLiteral("b2"), d1, QStringLiteral("张三"),
                     {{QStringLiteral("年龄"), 30}, {QStringLiteral("登记日期"), QStringLiteral("2008-03-07")}});
        db.addFarmer(QStringLiteral("B1"), d1b, QStringLiteral("李四"),
                     {{QStringLiteral("年龄"), 45}, {QStringLiteral("登记日期"), QStringLiteral("2010-11-20")}});
        db.addFarmer(QStringLiteral("a10"), d2, QStringLiteral("阿明"),
                     {{QStringLiteral("年龄"), 5}, {QStringLiteral("村"), QStringLiteral("O'Neil [100%_off]")}});
        db.addFarmer(QStringLiteral("a9"), d2, QStringLiteral("王五"), {{QStringLiteral("年龄"), 100}});
    }
    db::Connection& conn() { return session().mainConnection(); }
};

QStringList numbers(db::Recordset& rs) {
    QStringList out;
    const int c = rs.fieldIndex(QStringLiteral("农户编号"));
    for (int r = 0; r < rs.RecordCount(); ++r) out << rs.valueAt(r, c).toString();
    return out;
}

list::Filter search(const QString& column, const QString& comparison, const QString& value) {
    list::Filter f;
    f.kind = list::Filter::Kind::Search;
    f.column = column;
    f.comparison = comparison;
    f.value = value;
    return f;
}

// Farmers 1, 2, 3 ... (their 合同编号, in this storing order) holding the
// values in column; a null QString is a null.
void addValues(test::TempDb& db, qint64 department, const QString& column, const QStringList& values) {
    for (int i = 0; i < values.size(); ++i) {
        const QString n = QString::number(i + 1);
        db.addFarmer(QStringLiteral("f") + n, department, QStringLiteral("某"), {{QStringLiteral("合同编号"), n}});
        db.exec(QStringLiteral("update 农户详细资料 set [%1] = ? where 合同编号 = ?").arg(column),
                {values[i].isNull() ? QVariant() : QVariant(values[i]), n});
    }
}

// The 合同编号 of the listed farmers, in list order.
QList<int> positions(db::Recordset& rs) {
    QList<int> out;
    const int c = rs.fieldIndex(QStringLiteral("合同编号"));
    for (int r = 0; r < rs.RecordCount(); ++r) out << rs.valueAt(r, c).toInt();
    return out;
}

// The order the list gives values: the collator's for Chinese, China,
// nulls first, values it calls equal in storing order.
QList<int> collatorOrder(const QStringList& values) {
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    QList<int> order;
    for (int i = 0; i < values.size(); ++i) order << i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (values[a].isNull() || values[b].isNull()) return values[a].isNull() && !values[b].isNull();
        return collator.compare(values[a], values[b]) < 0;
    });
    for (int& i : order) ++i;
    return order;
}

}  // namespace

class TestFarmerList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    void rowsAndOrder_data() {
        QTest::addColumn<int>("kind");  // 0 whole company, 1 department 一部, 2 search
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("comparison");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QStringList>("want");
        const QStringList none;
        // Plain numbers: letters without case, then lower case first; digits by character.
        QTest::newRow("company by number") << 0 << QString() << QString() << QString() << QStringLiteral("农户编号")
                                           << QStringList{"a10", "a9", "B1", "b2"};
        // Chinese order of names (pinyin): 阿 a, 李 li, 王 wang, 张 zhang.
        QTest::newRow("company by name") << 0 << QString() << QString() << QString() << QStringLiteral("姓名")
                                         << QStringList{"a10", "B1", "a9", "b2"};
        QTest::newRow("company by age") << 0 << QString() << QString() << QString() << QStringLiteral("年龄")
                                        << QStringList{"a10", "b2", "B1", "a9"};
        // Every department of that name, the child of another included.
        QTest::newRow("department by name") << 1 << QString() << QString() << QString() << QStringLiteral("农户编号")
                                            << QStringList{"B1", "b2"};
        QTest::newRow("like name") << 2 << QStringLiteral("姓名") << QStringLiteral("Like ") << QStringLiteral("五")
                                   << QStringLiteral("农户编号") << QStringList{"a9"};
        QTest::newRow("like wildcards are text") << 2 << QStringLiteral("村") << QStringLiteral("Like ") << QStringLiteral("100%_")
                                                 << QStringLiteral("农户编号") << QStringList{"a10"};
        QTest::newRow("like letters ignore case") << 2 << QStringLiteral("农户编号") << QStringLiteral("Like ") << QStringLiteral("b")
                                                  << QStringLiteral("农户编号") << QStringList{"B1", "b2"};
        QTest::newRow("equal department") << 2 << QStringLiteral("隶属部门") << QStringLiteral("= ") << QStringLiteral("二部")
                                          << QStringLiteral("农户编号") << QStringList{"a10", "a9"};
        QTest::newRow("less age") << 2 << QStringLiteral("年龄") << QStringLiteral(" < ") << QStringLiteral("30")
                                  << QStringLiteral("农户编号") << QStringList{"a10"};
        QTest::newRow("greater age") << 2 << QStringLiteral("年龄") << QStringLiteral(" > ") << QStringLiteral("30")
                                     << QStringLiteral("年龄") << QStringList{"B1", "a9"};
        QTest::newRow("at most") << 2 << QStringLiteral("年龄") << QStringLiteral("<=") << QStringLiteral("30") << QStringLiteral("年龄")
                                 << QStringList{"a10", "b2"};
        QTest::newRow("at least") << 2 << QStringLiteral("年龄") << QStringLiteral(">=") << QStringLiteral("45") << QStringLiteral("年龄")
                                  << QStringList{"B1", "a9"};
        QTest::newRow("not equal") << 2 << QStringLiteral("年龄") << QStringLiteral("<>") << QStringLiteral("100") << QStringLiteral("年龄")
                                   << QStringList{"a10", "b2", "B1"};
        // A date typed as people write it is compared as stored.
        QTest::newRow("date typed unpadded") << 2 << QStringLiteral("登记日期") << QStringLiteral("= ") << QStringLiteral("2008-3-7")
                                             << QStringLiteral("农户编号") << QStringList{"b2"};
        QTest::newRow("date contains unpadded") << 2 << QStringLiteral("登记日期") << QStringLiteral("Like ") << QStringLiteral("-3-7")
                                                << QStringLiteral("农户编号") << QStringList{"b2"};
        QTest::newRow("nothing found") << 2 << QStringLiteral("姓名") << QStringLiteral("= ") << QStringLiteral("无人")
                                       << QStringLiteral("农户编号") << none;
    }
    void rowsAndOrder() {
        QFETCH(int, kind);
        QFETCH(QString, column);
        QFETCH(QString, comparison);
        QFETCH(QString, value);
        QFETCH(QString, sort);
        QFETCH(QStringList, want);
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        if (kind == 1) {
            list::Filter f;
            f.kind = list::Filter::Kind::Department;
            f.department = QStringLiteral("一部");
            l.setFilter(f);
        } else if (kind == 2) {
            l.setFilter(search(column, comparison, value));
        }
        db::Recordset rs;
        l.open(rs, data.conn(), kind == 0, sort);
        QCOMPARE(numbers(rs), want);
    }

    // The list sorted by a text column: the same order on both engines, that
    // of the Chinese collator (pinyin), ties by the order the rows were stored.
    void chineseOrder_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("values");  // farmers 1, 2, ... in storing order
        QTest::addColumn<QString>("contains");    // a search "Like " on the column; empty: the whole company
        QTest::addColumn<QList<int>>("want");
        const QString name = QStringLiteral("姓名");
        // mā má mǎ mà ma.
        QTest::newRow("tones") << name << QStringList{"骂", "吗", "马", "妈", "麻"} << QString() << QList<int>{4, 5, 3, 1, 2};
        // li4 li4 li4 by strokes (力 立 丽); min before ming; 名 明 铭 by strokes.
        QTest::newRow("two and three characters") << name << QStringList{"马丽", "李铭", "马立新", "李明", "马力", "李名", "李敏"}
                                                  << QString() << QList<int>{7, 6, 4, 2, 5, 3, 1};
        // 曾 ceng, 重庆 chong, 单 dan, 解 jie, 长城 zhang (as ICU has it), 重量 zhong.
        QTest::newRow("polyphones") << name << QStringList{"重量", "重庆", "长城", "单", "曾", "解"} << QString()
                                    << QList<int>{5, 2, 4, 6, 3, 1};
        QTest::newRow("latin letters") << name << QStringList{"b", "B", "a", "A"} << QString() << QList<int>{3, 4, 1, 2};
        // Digits by character, before letters; lower case first on a tie.
        QTest::newRow("digits and letters") << name << QStringList{"A1", "a1", "10", "2", "1", "ab"} << QString()
                                            << QList<int>{5, 3, 4, 2, 1, 6};
        // Full-width after half-width of the same letter, before the other case.
        QTest::newRow("full-width") << name << QStringList{"Ａ", "ａ", "A", "a", "１", "1"} << QString() << QList<int>{6, 5, 4, 2, 3, 1};
        // Case alone: compared letter by letter, lower first.
        QTest::newRow("case only") << name << QStringList{"ZHANG", "zhang", "Zhang", "zHang"} << QString() << QList<int>{2, 4, 3, 1};
        // Chinese before Latin; digits, then letters after a Chinese start.
        QTest::newRow("chinese before latin") << name << QStringList{"Zhang", "张A", "张", "张a", "张3"} << QString()
                                              << QList<int>{3, 5, 4, 2, 1};
        QTest::newRow("leading spaces") << name << QStringList{"张三", " 张三", "李四", "  李四"} << QString() << QList<int>{4, 2, 3, 1};
        QTest::newRow("null and empty") << name << QStringList{"张三", "", QString(), "", QString()} << QString()
                                        << QList<int>{3, 5, 2, 4, 1};
        QTest::newRow("equal values") << name << QStringList{"王五", "李四", "王五", "李四"} << QString() << QList<int>{2, 4, 1, 3};
        // Equal to the collator (a zero-width space, an accent written
        // apart): in storing order, like equal values.
        QTest::newRow("equal to the collator") << name
                                               << QStringList{"张三", QStringLiteral("张\u200b三"), "张三", QStringLiteral("e\u0301"), "é"}
                                               << QString() << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("search result") << name << QStringList{"张三", "李四", "张山", "章三", "张3", "小张"} << QStringLiteral("张")
                                       << QList<int>{6, 5, 1, 3};
        // 农户编号: plain numbers (which the file's engine orders) and one
        // with a Chinese character.
        QTest::newRow("numbers") << QStringLiteral("农户编号") << QStringList{"b2", "A1", "a1", "10", "9", QString(), "", "B2", "a10", "A1"}
                                 << QString() << QList<int>{6, 7, 4, 5, 3, 2, 10, 9, 1, 8};
        QTest::newRow("numbers with chinese") << QStringLiteral("农户编号") << QStringList{"b2", "A1", "甲1", "a1"} << QString()
                                              << QList<int>{3, 4, 2, 1};
        // Found by a search: a filtered list in the same order as the whole.
        QTest::newRow("numbers found") << QStringLiteral("农户编号")
                                       << QStringList{"b2", "A1", "a1", "10", "9", QString(), "", "B2", "a10", "A1"} << QStringLiteral("1")
                                       << QList<int>{4, 3, 2, 10, 9};
        QTest::newRow("numbers with chinese found")
            << QStringLiteral("农户编号") << QStringList{"b2", "A1", "甲1", "a1"} << QStringLiteral("1") << QList<int>{3, 4, 2};
        // Each number once (as a server holds them), whole and found.
        QTest::newRow("numbers, each once") << QStringLiteral("农户编号") << QStringList{"b2", "A1", "甲1", "a10", "C3", QString(), ""}
                                            << QString() << QList<int>{6, 7, 3, 2, 4, 1, 5};
        QTest::newRow("numbers, each once, found")
            << QStringLiteral("农户编号") << QStringList{"b2", "A1", "甲1", "a10", "C3", QString(), ""} << QStringLiteral("1")
            << QList<int>{3, 2, 4};
        // A column without an index of its own on the server.
        QTest::newRow("village") << QStringLiteral("村") << QStringList{"赵庄", "Ab", "阿村", QString(), "ab", "北村"} << QString()
                                 << QList<int>{4, 3, 6, 1, 5, 2};
    }
    void chineseOrder() {
        QFETCH(QString, column);
        QFETCH(QStringList, values);
        QFETCH(QString, contains);
        QFETCH(QList<int>, want);
        if (column == QStringLiteral("农户编号") && engine() == QLatin1String("postgresql")) {
            QSet<QString> folded;
            for (const QString& v : values)
                if (!v.isNull()) folded.insert(textrules::foldNoCase(v));
            // Numbers equal but for letter case: only a file holds them; a server refuses the second.
            if (folded.size() < int(std::count_if(values.begin(), values.end(), [](const QString& v) { return !v.isNull(); }))) {
                test::TempDb db(engine());
                QVERIFY_THROWS_EXCEPTION(db::DbError, addValues(db, db.addDepartment(QStringLiteral("一部")), column, values));
                return;
            }
        }
        test::TempDb db(engine());
        addValues(db, db.addDepartment(QStringLiteral("一部")), column, values);
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        if (!contains.isEmpty()) l.setFilter(search(column, QStringLiteral("Like "), contains));
        db::Recordset rs;
        l.open(rs, session().mainConnection(), contains.isEmpty(), column);
        QCOMPARE(positions(rs), want);
        if (contains.isEmpty()) QCOMPARE(positions(rs), collatorOrder(values));
    }

    // Many names of Chinese, Latin and full-width letters, digits, spaces
    // and marks: the collator's order on both engines, by an indexed
    // column on the server and by one without.
    void orderOfManyNames_data() {
        QTest::addColumn<QString>("column");
        QTest::newRow("姓名") << QStringLiteral("姓名");
        QTest::newRow("籍贯") << QStringLiteral("籍贯");
    }
    void orderOfManyNames() {
        QFETCH(QString, column);
        QStringList alphabet;
        for (char16_t c = 0x4e00; c < 0x4e00 + 3000; c += 7) alphabet << QString(QChar(c));
        for (const QChar c : QStringView(u"AaBbZz019 -_'·.,ＡａＺ１\u3000\u200b\u00e0\u00e9")) alphabet << QString(c);
        alphabet << QStringLiteral("e\u0301") << QStringLiteral("𠀀");
        QRandomGenerator random(20261223);
        QStringList values;
        for (int i = 0; i < 600; ++i) {
            QString v;
            for (int n = int(random.bounded(5)); n > 0; --n) v += alphabet[int(random.bounded(qsizetype(alphabet.size())))];
            values << (i % 97 == 0 ? QString() : v);
        }
        values << values.mid(0, 20);  // equal values stored again
        test::TempDb db(engine());
        addValues(db, db.addDepartment(QStringLiteral("一部")), column, values);
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        db::Recordset rs;
        l.open(rs, session().mainConnection(), true, column);
        QCOMPARE(positions(rs), collatorOrder(values));
        // Then a search: those farmers in the same order (ties and all),
        // from the company's kept order on the file, from the engine's sort
        // on a server.
        l.setFilter(search(QStringLiteral("合同编号"), QStringLiteral("Like "), QStringLiteral("1")));
        const quint64 uses = l.keptOrderUses();
        l.open(rs, session().mainConnection(), false, column);
        QList<int> want = collatorOrder(values);
        want.removeIf([](int n) { return !QString::number(n).contains(QLatin1Char('1')); });
        QCOMPARE(positions(rs), want);
        QCOMPARE(l.keptOrderUses() > uses, engine() == QLatin1String("sqlite"));
        if (engine() == QLatin1String("postgresql")) QVERIFY(!l.engineOrderQuery(session().mainConnection(), false, column).sql.isEmpty());
    }

    // By 隶属部门: the department's name in Chinese order, every department of
    // one name together, farmers without a department first.
    void departmentOrder() {
        test::TempDb db(engine());
        const qint64 zhao = db.addDepartment(QStringLiteral("赵庄")), a = db.addDepartment(QStringLiteral("阿坝"));
        const qint64 bei = db.addDepartment(QStringLiteral("北村")),
                     bei2 = db.addDepartment(QStringLiteral("北村"), QStringLiteral("赵庄"), 2);
        const qint64 latin = db.addDepartment(QStringLiteral("B组"));
        const qint64 gone = db.scalar(QStringLiteral("select max(id) from 隶属部门")).toLongLong() + 10;
        const std::pair<qint64, int> farmers[] = {{zhao, 1}, {bei2, 2}, {latin, 3}, {a, 4}, {gone, 5}, {bei, 6}, {zhao, 7}};
        for (const auto& [department, n] : farmers)
            db.addFarmer(QStringLiteral("f%1").arg(n), department, QStringLiteral("某"),
                         {{QStringLiteral("合同编号"), QString::number(n)}});
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        db::Recordset rs;
        l.open(rs, session().mainConnection(), true, QStringLiteral("隶属部门"));
        QCOMPARE(positions(rs), (QList<int>{5, 4, 2, 6, 1, 7, 3}));
        // The search columns, a department searched by name.
        l.showSearchColumns(QStringLiteral("隶属部门"));
        l.setFilter(search(QStringLiteral("隶属部门"), QStringLiteral("Like "), QStringLiteral("村")));
        l.open(rs, session().mainConnection(), false, QStringLiteral("隶属部门"));
        QCOMPARE(numbers(rs), (QStringList{"f2", "f6"}));
    }

    // On a server the whole company sorted by 农户编号 (the order at start)
    // or by 姓名 is read from the column's index in that order: no sort.
    void serverReadsTheOrderFromAnIndex_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("index");
        QTest::newRow("农户编号") << QStringLiteral("农户编号") << QStringLiteral("农户_编号_顺序");
        QTest::newRow("姓名") << QStringLiteral("姓名") << QStringLiteral("农户_姓名_顺序");
    }
    void serverReadsTheOrderFromAnIndex() {
        QFETCH(QString, column);
        QFETCH(QString, index);
        if (engine() != QLatin1String("postgresql")) QSKIP("the file's list is sorted by the program (its plans: test_query_plans)");
        test::TempDb db(engine());
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) "
                               "select 'N' || g, ?, (case g % 4 when 0 then '张' when 1 then '李' when 2 then 'Wang' else '阿' end) || g "
                               "from generate_series(1, 5000) g"),
                {d});
        db.exec(QStringLiteral("vacuum analyze 农户详细资料"));
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        const list::FarmerList::KeyQuery q = l.engineOrderQuery(session().mainConnection(), true, column);
        QVERIFY(!q.sql.isEmpty());
        QStringList plan;
        db::Statement st(session().mainConnection(), QStringLiteral("explain ") + q.sql, q.params);
        while (st.next()) plan << st.text(0);
        const QString text = plan.join(QLatin1Char('\n'));
        QVERIFY2(text.startsWith(QStringLiteral("Index Only Scan using \"%1\" on \"农户详细资料\"").arg(index)), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("Sort")), qPrintable(text));
        // The file has no such statement: its list is sorted by the program.
        QVERIFY(l.engineOrderQuery(session().mainConnection(), true, QStringLiteral("年龄")).sql.isEmpty());
    }

    // Amounts compared by <, >, <= and >= with a number typed: as numbers
    // (6, 9 and 4.5 are not above 10, 1e2 is), only the cells that are
    // numbers, and the column's other cells counted; = and Like compare the
    // text as typed; a text typed compares as text.
    void amountsCompareAsNumbers_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("values");  // farmers 1, 2, ... in this order; a null QString is a null
        QTest::addColumn<QString>("comparison");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<int>>("found");
        QTest::addColumn<int>("notNumbers");  // -1: the search does not compare numbers
        const QStringList land{"6", "9", "4.5", "10", "12", "100", "-3", "约10", "", QString(), "1e2", "010", "+7", ".5"};
        QTest::newRow("land above 10") << "承包土地(亩)" << land << " > "
                                       << "10" << QList<int>{5, 6, 11} << 1;
        QTest::newRow("land below 5") << "承包土地(亩)" << land << " < "
                                      << "5" << QList<int>{3, 7, 14} << 1;
        QTest::newRow("land at least 10") << "承包土地(亩)" << land << ">="
                                          << "10" << QList<int>{4, 5, 6, 11, 12} << 1;
        QTest::newRow("land at most -3") << "承包土地(亩)" << land << "<="
                                         << "-3" << QList<int>{7} << 1;
        QTest::newRow("land decimal typed") << "承包土地(亩)" << land << " > "
                                            << "4.49" << QList<int>{1, 2, 3, 4, 5, 6, 11, 12, 13} << 1;
        QTest::newRow("land equal stays text") << "承包土地(亩)" << land << "= "
                                               << "10" << QList<int>{4} << -1;
        QTest::newRow("land like stays text") << "承包土地(亩)" << land << "Like "
                                              << "10" << QList<int>{4, 6, 8, 12} << -1;
        QTest::newRow("land above 9") << "承包土地(亩)" << land << " > "
                                      << "9" << QList<int>{4, 5, 6, 11, 12} << 1;
        QTest::newRow("land not a number typed") << "承包土地(亩)" << land << " > "
                                                 << "约" << QList<int>{8} << -1;
        QTest::newRow("land not-equal stays text") << "承包土地(亩)" << land << "<>"
                                                   << "10" << QList<int>{1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14} << -1;
        const QStringList income{"50000", "60000.5", "9000", "5万", "49999.99", "50000.00"};
        QTest::newRow("income above 50000") << "收入(元)2" << income << " > "
                                            << "50000" << QList<int>{2} << 1;
        QTest::newRow("income at least 50000") << "收入(元)2" << income << ">="
                                               << "50000" << QList<int>{1, 2, 6} << 1;
        QTest::newRow("household at most 3") << "家庭人口" << QStringList{"3", "4", "三", "2"} << "<="
                                             << "3" << QList<int>{1, 4} << 1;
        QTest::newRow("loans below 1") << "民间借贷(万元)" << QStringList{"0.5", "1", "2", "无"} << " < "
                                       << "1" << QList<int>{1} << 1;
        QTest::newRow("debts above 0") << "欠信用社贷(万元)" << QStringList{"0", "0.1", "-1", ""} << " > "
                                       << "0" << QList<int>{2} << 0;
        const QStringList ages{"30", "4.5", "-3", QString(), "100", "4.50"};
        QTest::newRow("age above 4") << "年龄" << ages << " > "
                                     << "4" << QList<int>{1, 2, 5, 6} << 0;
        QTest::newRow("age below 0") << "年龄" << ages << " < "
                                     << "0" << QList<int>{3} << 0;
        QTest::newRow("age at least 4.5") << "年龄" << ages << ">="
                                          << "4.5" << QList<int>{1, 2, 5, 6} << 0;
        QTest::newRow("age equal 4.5") << "年龄" << ages << "= "
                                       << "4.5" << QList<int>{2, 6} << -1;
        QTest::newRow("income1 at most 100") << "收入(元)1" << ages << "<="
                                             << "100" << QList<int>{1, 2, 3, 5, 6} << 0;
        // Not an amount: a text column compares text.
        QTest::newRow("village stays text") << "村" << QStringList{"6", "10", "12"} << " > "
                                            << "10" << QList<int>{1, 3} << -1;
    }
    void amountsCompareAsNumbers() {
        QFETCH(QString, column);
        QFETCH(QStringList, values);
        QFETCH(QString, comparison);
        QFETCH(QString, value);
        QFETCH(QList<int>, found);
        QFETCH(int, notNumbers);
        test::TempDb db(engine());
        addValues(db, db.addDepartment(QStringLiteral("一部")), column, values);
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        l.setFilter(search(column, comparison, value));
        db::Recordset rs;
        l.open(rs, session().mainConnection(), false, QStringLiteral("农户编号"));
        QList<int> got = positions(rs);
        std::sort(got.begin(), got.end());
        QCOMPARE(got, found);
        const std::optional<qint64> cells = l.cellsNotNumbers(session().mainConnection());
        QCOMPARE(cells ? int(*cells) : -1, notNumbers);
    }

    // Every column kind of the search bar, every comparison, and values that
    // are empty, not numbers, negative, decimal, dates and wildcards: the
    // same farmers on the file and on a server, and no failure on either.
    // (Run once, in the server row: it opens both engines.)
    void sameSearchOnBothEngines() {
        if (engine() != QLatin1String("postgresql")) QSKIP("compared in the server row, which opens both engines");
        struct Column {
            const char* name;
            QStringList values;
        };
        const QList<Column> columns = {
            {"村", {"东村", "abc", "ABC", "10", "", QString(), "O'Neil [100%_off]", "-3"}},
            {"承包土地(亩)", {"6", "9", "4.5", "10", "-3", "约10", "", QString(), "1e2", ".5"}},
            {"年龄", {"30", "4.5", "-3", "0", QString(), "100", "4.50", "10"}},
            {"收入(元)1", {"50000", "0.5", "-2.25", QString(), "12345678"}},
            {"登记日期", {"2008-03-07", "2010-11-20", "2008-12-01", QString(), "2018-02-15"}},
            {"照片路径", {"/home/a/B.jpg", "/home/a/b.jpg", "C:\\照片\\1.jpg", "", QString()}},
            {"信贷员意见", {"同意贷款", "逾期未还", "ABC abc", "", QString(), "10"}},
            {"农户编号", {}},
            {"姓名", {}},
            {"隶属部门", {}},
            {"职务", {}},
        };
        const QStringList typed = {QString(),
                                   QStringLiteral("abc"),
                                   QStringLiteral("-3"),
                                   QStringLiteral("4.5"),
                                   QStringLiteral("10"),
                                   QStringLiteral("2008-3-7"),
                                   QStringLiteral("%"),
                                   QStringLiteral("_"),
                                   QStringLiteral("a"),
                                   QStringLiteral("1e2"),
                                   QStringLiteral("f1"),
                                   QStringLiteral("一部"),
                                   QStringLiteral("约")};
        test::TempDb server(QStringLiteral("postgresql"), false);
        test::TempDb file(QStringLiteral("sqlite"), false);
        for (test::TempDb* db : {&server, &file}) {
            const qint64 d = db->addDepartment(QStringLiteral("一部"));
            const qint64 d2 = db->addDepartment(QStringLiteral("ABC"));
            for (int i = 0; i < 10; ++i) {
                const QString n = QString::number(i + 1);
                db->addFarmer(QStringLiteral("f") + n, i % 3 ? d : d2, i % 2 ? QStringLiteral("张") + n : QStringLiteral("abc"),
                              {{QStringLiteral("合同编号"), n}});
            }
            for (const Column& c : columns)
                for (int i = 0; i < c.values.size(); ++i)
                    db->exec(QStringLiteral("update 农户详细资料 set [%1] = ? where 合同编号 = ?").arg(QString::fromUtf8(c.name)),
                             {c.values[i].isNull() ? QVariant() : QVariant(c.values[i]), QString::number(i + 1)});
        }
        db::Connection onServer, onFile;
        onServer.Open(server.connectionString());
        onFile.Open(file.connectionString());
        int compared = 0;
        for (const Column& c : columns) {
            const QString column = QString::fromUtf8(c.name);
            for (const QString& comparison : list::comparisonTexts()) {
                for (const QString& value : typed) {
                    auto found = [&](db::Connection& conn) {
                        list::FarmerList l;
                        l.readViewColumns(conn);
                        l.setFilter(search(column, comparison, value.isNull() ? QStringLiteral("") : value));
                        db::Recordset rs;
                        try {
                            l.open(rs, conn, false, QStringLiteral("农户编号"));
                        } catch (const db::DbError& e) {
                            return QStringLiteral("error: ") + e.description();
                        }
                        QList<int> got = positions(rs);
                        std::sort(got.begin(), got.end());
                        QStringList out;
                        for (int p : got) out << QString::number(p);
                        const std::optional<qint64> cells = l.cellsNotNumbers(conn);
                        return out.join(QLatin1Char(',')) + (cells ? QStringLiteral(" (%1 not numbers)").arg(*cells) : QString());
                    };
                    const QString what = column + QLatin1Char(' ') + comparison + QLatin1Char('[') + value + QLatin1Char(']');
                    const QString fromFile = found(onFile), fromServer = found(onServer);
                    QVERIFY2(!fromFile.startsWith(QStringLiteral("error")), qPrintable(what + QStringLiteral(" on the file: ") + fromFile));
                    QVERIFY2(fromFile == fromServer,
                             qPrintable(what + QStringLiteral(": file ") + fromFile + QStringLiteral(", server ") + fromServer));
                    ++compared;
                }
            }
        }
        QCOMPARE(compared, 11 * 7 * 13);
    }

    // The search on 姓名 finds exactly the names that the engine's LIKE
    // finds (on a server it also asks the index of the names' characters):
    // one and two characters, a character twice, letters in either case,
    // digits, the wildcards, characters outside the BMP (two of them sharing
    // their first UTF-16 unit), the quoting of an array's elements, a
    // character no name holds, null and empty names.
    void nameSearchFindsWhatLikeFinds_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("found");
        QTest::newRow("one character") << QStringLiteral("张") << 6;
        QTest::newRow("two characters") << QStringLiteral("张三") << 2;
        QTest::newRow("two in the other order") << QStringLiteral("三张") << 1;
        QTest::newRow("a character twice") << QStringLiteral("张张") << 1;
        QTest::newRow("letters in another case") << QStringLiteral("wang") << 2;
        QTest::newRow("character and letter") << QStringLiteral("张A") << 1;
        QTest::newRow("letter and character") << QStringLiteral("a张") << 1;
        QTest::newRow("digits") << QStringLiteral("99") << 1;
        QTest::newRow("character and digit") << QStringLiteral("四1") << 1;
        QTest::newRow("percent between") << QStringLiteral("张%三") << 2;
        QTest::newRow("underscore after") << QStringLiteral("张_") << 4;
        QTest::newRow("underscore before") << QStringLiteral("_张") << 4;
        QTest::newRow("percent alone") << QStringLiteral("%") << 16;
        QTest::newRow("underscore alone") << QStringLiteral("_") << 15;
        QTest::newRow("empty") << QString() << 16;
        QTest::newRow("digits and percent") << QStringLiteral("100%") << 1;
        QTest::newRow("no name holds it") << QStringLiteral("龙") << 0;
        QTest::newRow("outside the BMP") << QStringLiteral("𠀀") << 1;
        QTest::newRow("outside the BMP, its neighbour") << QStringLiteral("𠀁") << 1;
        QTest::newRow("outside the BMP and another") << QStringLiteral("𠀀三") << 1;
        QTest::newRow("quote and brace") << QStringLiteral("\"{") << 1;
        QTest::newRow("comma and brace") << QStringLiteral(",}") << 1;
        QTest::newRow("backslash") << QStringLiteral("\\") << 1;
    }
    void nameSearchFindsWhatLikeFinds() {
        QFETCH(QString, pattern);
        QFETCH(int, found);
        test::TempDb db(engine());
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        const QStringList names = {QStringLiteral("张三"),     QStringLiteral("张张"),     QStringLiteral("三张"),
                                   QStringLiteral("李四"),     QStringLiteral("王五六"),   QStringLiteral("Wang Li"),
                                   QStringLiteral("wANG"),     QStringLiteral("张a"),      QStringLiteral("A张"),
                                   QStringLiteral("李四1990"), QStringLiteral("𠀀三"),     QStringLiteral("𠀁"),
                                   QStringLiteral("O\"{,}\\"), QStringLiteral("100%_off"), QString(),
                                   QStringLiteral(""),         QStringLiteral("王张三")};
        for (int i = 0; i < names.size(); ++i) {
            const QString number = QStringLiteral("n%1").arg(i + 1, 2, 10, QLatin1Char('0'));
            db.addFarmer(number, d, QStringLiteral("某"));
            db.exec(QStringLiteral("update 农户详细资料 set 姓名 = ? where 农户编号 = ?"),
                    {names[i].isNull() ? QVariant() : QVariant(names[i]), number});
        }
        QStringList like = db.column(QStringLiteral("select 农户编号 from 农户详细资料 where 姓名 like ?"),
                                     {QStringLiteral("%") + pattern + QStringLiteral("%")});
        like.sort();
        QCOMPARE(like.size(), found);
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        l.setFilter(search(QStringLiteral("姓名"), QStringLiteral("Like "), pattern));
        db::Recordset rs;
        l.open(rs, session().mainConnection(), false, QStringLiteral("农户编号"));
        QCOMPARE(numbers(rs), like);
    }

    // On a server the search on 姓名 reads the index of the names'
    // characters for a character few names hold, and the names' own index
    // for one that nearly every name holds (the planner knows which from the
    // statistics of the index's expression).
    void serverSearchesNamesThroughTheirCharacters() {
        if (engine() != QLatin1String("postgresql")) QSKIP("the file has no index of the names' characters");
        test::TempDb db(engine());
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from pg_indexes where indexname = '农户_姓名_字'")).toInt(), 1);
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) "
                               "select 'N' || g, ?, (case g % 100 when 0 then '龙' else '张' end) || g from generate_series(1, 5000) g"),
                {d});
        db.exec(QStringLiteral("vacuum analyze 农户详细资料"));
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        auto plan = [&](const QString& pattern) {
            l.setFilter(search(QStringLiteral("姓名"), QStringLiteral("Like "), pattern));
            const list::FarmerList::KeyQuery q = l.engineOrderQuery(session().mainConnection(), false, QStringLiteral("农户编号"));
            QStringList lines;
            db::Statement st(session().mainConnection(), QStringLiteral("explain ") + q.sql, q.params);
            while (st.next()) lines << st.text(0);
            return lines.join(QLatin1Char('\n'));
        };
        const QString rare = plan(QStringLiteral("龙")), common = plan(QStringLiteral("张"));
        QVERIFY2(rare.contains(QStringLiteral("Bitmap Index Scan on \"农户_姓名_字\"")), qPrintable(rare));
        QVERIFY2(!common.contains(QStringLiteral("农户_姓名_字")), qPrintable(common));
        QVERIFY2(common.contains(QLatin1String("quellmark_chars")) || common.contains(QLatin1String("string_to_array")),
                 qPrintable(common));
    }

    // A long text's "contains" finds exactly the rows LIKE finds, on both
    // engines: on a server through its trigrams (three characters or more
    // between the wildcards) or its characters (fewer). The names' cases,
    // written into 信贷员意见, and patterns that take the trigrams.
    void longTextSearchFindsWhatLikeFinds_data() {
        nameSearchFindsWhatLikeFinds_data();
        QTest::newRow("three characters") << QStringLiteral("王张三") << 1;
        QTest::newRow("letters, other case, with a space") << QStringLiteral("wang li") << 1;
        QTest::newRow("three letters in two texts") << QStringLiteral("ANG") << 2;
        QTest::newRow("characters and digits") << QStringLiteral("李四1990") << 1;
        QTest::newRow("four digits") << QStringLiteral("1990") << 1;
        QTest::newRow("three letters after wildcards") << QStringLiteral("%_OFF") << 1;
        QTest::newRow("wildcards between short runs") << QStringLiteral("0%_o") << 1;
        QTest::newRow("three characters nobody wrote") << QStringLiteral("小龙虾") << 0;
    }
    void longTextSearchFindsWhatLikeFinds() {
        QFETCH(QString, pattern);
        QFETCH(int, found);
        test::TempDb db(engine());
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        const QStringList texts = {QStringLiteral("张三"),     QStringLiteral("张张"),     QStringLiteral("三张"),
                                   QStringLiteral("李四"),     QStringLiteral("王五六"),   QStringLiteral("Wang Li"),
                                   QStringLiteral("wANG"),     QStringLiteral("张a"),      QStringLiteral("A张"),
                                   QStringLiteral("李四1990"), QStringLiteral("𠀀三"),     QStringLiteral("𠀁"),
                                   QStringLiteral("O\"{,}\\"), QStringLiteral("100%_off"), QString(),
                                   QStringLiteral(""),         QStringLiteral("王张三")};
        for (int i = 0; i < texts.size(); ++i) {
            const QString number = QStringLiteral("n%1").arg(i + 1, 2, 10, QLatin1Char('0'));
            db.addFarmer(number, d, QStringLiteral("某"));
            db.exec(QStringLiteral("update 农户详细资料 set 信贷员意见 = ? where 农户编号 = ?"),
                    {texts[i].isNull() ? QVariant() : QVariant(texts[i]), number});
        }
        if (engine() == QLatin1String("postgresql")) db.exec(QStringLiteral("analyze 农户详细资料"));
        QStringList like = db.column(QStringLiteral("select 农户编号 from 农户详细资料 where 信贷员意见 like ?"),
                                     {QStringLiteral("%") + pattern + QStringLiteral("%")});
        like.sort();
        QCOMPARE(like.size(), found);
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        l.setFilter(search(QStringLiteral("信贷员意见"), QStringLiteral("Like "), pattern));
        db::Recordset rs;
        l.open(rs, session().mainConnection(), false, QStringLiteral("农户编号"));
        QCOMPARE(numbers(rs), like);
    }

    // On a server a long text's search reads the trigram index for a rare
    // pattern of three characters, the characters' index for a rare single
    // character, and neither where most texts hold the pattern.
    void serverSearchesLongTextsThroughTheirIndexes() {
        if (engine() != QLatin1String("postgresql")) QSKIP("the file reads its own text index (test_textindex)");
        test::TempDb db(engine());
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 信贷员意见) "
                               "select 'N' || g, ?, '某', (case g % 100 when 0 then '小龙虾养殖,鳖' else '种植水稻' end) || g "
                               "from generate_series(1, 5000) g"),
                {d});
        db.exec(QStringLiteral("vacuum analyze 农户详细资料"));
        list::FarmerList l;
        l.readViewColumns(session().mainConnection());
        auto plan = [&](const QString& pattern) {
            l.setFilter(search(QStringLiteral("信贷员意见"), QStringLiteral("Like "), pattern));
            const list::FarmerList::KeyQuery q = l.engineOrderQuery(session().mainConnection(), false, QStringLiteral("农户编号"));
            QStringList lines;
            db::Statement st(session().mainConnection(), QStringLiteral("explain ") + q.sql, q.params);
            while (st.next()) lines << st.text(0);
            return lines.join(QLatin1Char('\n'));
        };
        const QString three = plan(QStringLiteral("小龙虾")), one = plan(QStringLiteral("鳖")), common = plan(QStringLiteral("水稻"));
        QVERIFY2(three.contains(QStringLiteral("Bitmap Index Scan on \"农户_信贷员意见_三\"")), qPrintable(three));
        QVERIFY2(one.contains(QStringLiteral("Bitmap Index Scan on \"农户_信贷员意见_字\"")), qPrintable(one));
        QVERIFY2(!common.contains(QStringLiteral("Index Scan on \"农户_信贷员意见_")), qPrintable(common));
    }

    void columnsShown() {
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        db::Recordset rs;
        l.open(rs, data.conn(), true, QStringLiteral("农户编号"));
        QCOMPARE(rs.fieldCount(), int(l.viewColumns().size()));
        l.showSearchColumns(QStringLiteral("年龄"));
        QCOMPARE(l.columnNames(), (QStringList{"农户编号", "隶属部门", "姓名", "年龄"}));
        l.showSearchColumns(QStringLiteral("姓名"));
        QCOMPARE(l.columnNames(), (QStringList{"农户编号", "隶属部门", "姓名"}));
        l.open(rs, data.conn(), true, QStringLiteral("农户编号"));
        QCOMPARE(rs.fieldCount(), 3);
        QCOMPARE(rs.field(1).name, QStringLiteral("隶属部门"));
        QCOMPARE(textrules::textOf(rs.valueAt(0, 1)), QStringLiteral("二部"));  // the name, not the id
    }

    void refusals_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("comparison");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<int>("number");
        QTest::newRow("unknown search column") << QStringLiteral("x]; drop table 农户详细资料; --") << QStringLiteral("= ")
                                               << QStringLiteral("农户编号") << int(db::ErrFieldNotFound);
        QTest::newRow("unknown sort column") << QStringLiteral("姓名") << QStringLiteral("= ") << QStringLiteral("rowid")
                                             << int(db::ErrFieldNotFound);
        QTest::newRow("comparison not listed") << QStringLiteral("姓名") << QStringLiteral("= 1 or 1 =") << QStringLiteral("农户编号") << 5;
    }
    void refusals() {
        QFETCH(QString, column);
        QFETCH(QString, comparison);
        QFETCH(QString, sort);
        QFETCH(int, number);
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        l.setFilter(search(column, comparison, QStringLiteral("张三")));
        db::Recordset rs;
        try {
            l.open(rs, data.conn(), false, sort);
            QFAIL("opened");
        } catch (const db::DbError& e) {
            QCOMPARE(e.number(), number);
        }
        QCOMPARE(data.db.count(QStringLiteral("农户详细资料")), 4);
    }

    void backgroundSearch() {
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        QSignalSpy finished(&l, &list::FarmerList::searchFinished);
        l.setFilter(search(QStringLiteral("村"), QStringLiteral("Like "), QStringLiteral("Neil")));
        l.startBackgroundSearch(data.conn(), QStringLiteral("农户编号"));
        QVERIFY(l.backgroundSearchRunning());
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        QVERIFY(!l.backgroundSearchRunning());
        // The keys found are what the next opening shows, once.
        data.db.addFarmer(QStringLiteral("c1"), data.d1, QStringLiteral("赵六"), {{QStringLiteral("村"), QStringLiteral("Neil")}});
        db::Recordset rs;
        l.open(rs, data.conn(), false, QStringLiteral("农户编号"));
        QCOMPARE(numbers(rs), QStringList{"a10"});
        l.open(rs, data.conn(), false, QStringLiteral("农户编号"));
        QCOMPARE(numbers(rs), (QStringList{"a10", "c1"}));
    }

    void droppedSearchSaysNothing() {
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        QSignalSpy finished(&l, &list::FarmerList::searchFinished);
        l.setFilter(search(QStringLiteral("村"), QStringLiteral("Like "), QStringLiteral("Neil")));
        l.startBackgroundSearch(data.conn(), QStringLiteral("农户编号"));
        // Any other opening drops it; its result, even one already on its
        // way, never arrives.
        db::Recordset rs;
        l.setFilter(list::Filter{});
        l.open(rs, data.conn(), true, QStringLiteral("农户编号"));
        QVERIFY(!l.backgroundSearchRunning());
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(numbers(rs).size(), 4);
    }

    void failedSearchSaysWhy_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("sabotage");
        // Longer than the file engine takes for a pattern: it refuses the search.
        QTest::newRow("pattern too long") << QString(60000, QLatin1Char('x')) << QString();
        QTest::newRow("table gone") << QStringLiteral("Neil") << QStringLiteral("alter table 农户详细资料 rename to 别的");
    }
    void failedSearchSaysWhy() {
        QFETCH(QString, value);
        QFETCH(QString, sabotage);
        if (sabotage.isEmpty() && engine() == QLatin1String("postgresql")) QSKIP("the server takes a pattern of any length");
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        QSignalSpy finished(&l, &list::FarmerList::searchFinished);
        if (!sabotage.isEmpty()) data.db.exec(sabotage);
        l.setFilter(search(QStringLiteral("村"), QStringLiteral("Like "), value));
        l.startBackgroundSearch(data.conn(), QStringLiteral("农户编号"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY(!finished.first().at(1).toString().isEmpty());
    }

    // After the rewrite of one row the list keeps its keys only when nothing
    // else changed and the row keeps its place; each other case reads them again.
    void keysAfterRewrite_data() {
        QTest::addColumn<QString>("rewrite");  // the update of b2, on the main connection
        QTest::addColumn<int>("also");         // 0 nothing else, 1 another write here, 2 a write by another connection
        QTest::addColumn<QStringList>("want");
        QTest::addColumn<bool>("kept");  // the keys were not read again
        const QString sameAge = QStringLiteral("update 农户详细资料 set 姓名 = '张三丰' where 农户编号 = 'b2'");
        QTest::newRow("keeps its place") << sameAge << 0 << QStringList{"a10", "b2", "B1", "a9"} << true;
        QTest::newRow("moves in the order") << QStringLiteral("update 农户详细资料 set 年龄 = 200 where 农户编号 = 'b2'") << 0
                                            << QStringList{"a10", "B1", "a9", "b2"} << false;
        QTest::newRow("leaves the list") << QStringLiteral("update 农户详细资料 set 隶属部门 = %1 where 农户编号 = 'b2'") << 0
                                         << QStringList{"B1"} << false;
        QTest::newRow("another write here") << sameAge << 1 << QStringList{"a10", "b2", "c1", "B1", "a9"} << false;
        QTest::newRow("another program wrote") << sameAge << 2 << QStringList{"a10", "b2", "c1", "B1", "a9"} << false;
    }
    void keysAfterRewrite() {
        QFETCH(QString, rewrite);
        QFETCH(int, also);
        QFETCH(QStringList, want);
        QFETCH(bool, kept);
        ListData data;
        // The list of the company, or of 一部 when the row is to leave it.
        const bool department = rewrite.contains(QLatin1String("%1"));
        list::FarmerList l;
        l.readViewColumns(data.conn());
        if (department) {
            list::Filter f;
            f.kind = list::Filter::Kind::Department;
            f.department = QStringLiteral("一部");
            l.setFilter(f);
        }
        const QString sort = QStringLiteral("年龄");
        db::Recordset rs;
        l.open(rs, data.conn(), !department, sort);
        const list::FarmerList::RowMark mark = l.markRow(data.conn(), sort, QStringLiteral("b2"));
        QVERIFY(mark.valid);
        data.conn().execute(department ? rewrite.arg(data.d2) : rewrite);
        const QString insert =
            QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 年龄) values ('c1', %1, '赵六', 40)").arg(data.d1);
        if (also == 1) data.conn().execute(insert);
        if (also == 2) data.db.exec(insert);
        l.keepKeysOnce(mark);
        const quint64 reads = l.keyReads();
        l.open(rs, data.conn(), !department, sort);
        QCOMPARE(numbers(rs), want);
        QCOMPARE(l.keyReads() == reads, kept);
        // Used once: the next opening reads them again.
        l.open(rs, data.conn(), !department, sort);
        QCOMPARE(l.keyReads(), reads + (kept ? 1 : 2));
        // The rows themselves are read again either way.
        const int at = int(want.indexOf(QStringLiteral("b2")));
        if (at >= 0)
            QCOMPARE(textrules::textOf(rs.valueAt(at, rs.fieldIndex(QStringLiteral("姓名")))),
                     data.db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = 'b2'")).toString());
    }

    // A filtered list takes the whole company's order kept from its last
    // loading while nothing was written since (and for that order only):
    // the same rows in the same order as read and sorted anew, whatever was
    // written in between.
    void keptOrder_data() {
        QTest::addColumn<int>("kind");  // 1 department 一部, 2 search
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("between");  // what happens after the company was listed by 年龄
        QTest::addColumn<QStringList>("want");
        QTest::addColumn<bool>("used");  // the kept order was taken (the file engine keeps one)
        const QString dept = QStringLiteral("隶属部门");
        QTest::newRow("department, nothing written") << 1 << QString() << QString() << QString() << QStringList{"b2", "B1"} << true;
        QTest::newRow("search, nothing written")
            << 2 << dept << QStringLiteral("部") << QString() << QStringList{"a10", "b2", "B1", "a9"} << true;
        QTest::newRow("one row found") << 2 << QStringLiteral("姓名") << QStringLiteral("五") << QString() << QStringList{"a9"} << true;
        QTest::newRow("nothing found") << 2 << QStringLiteral("姓名") << QStringLiteral("无") << QString() << QStringList{} << true;
        QTest::newRow("department, moved here")
            << 1 << QString() << QString() << QStringLiteral("here") << QStringList{"B1", "b2"} << false;
        QTest::newRow("search, moved here") << 2 << dept << QStringLiteral("部") << QStringLiteral("here")
                                            << QStringList{"a10", "B1", "a9", "b2"} << false;
        QTest::newRow("department, moved by another program")
            << 1 << QString() << QString() << QStringLiteral("other") << QStringList{"B1", "b2"} << false;
        QTest::newRow("search, moved by another program")
            << 2 << dept << QStringLiteral("部") << QStringLiteral("other") << QStringList{"a10", "B1", "a9", "b2"} << false;
        QTest::newRow("company listed by another column")
            << 1 << QString() << QString() << QStringLiteral("姓名") << QStringList{"b2", "B1"} << false;
        QTest::newRow("editor's save keeping the place")
            << 1 << QString() << QString() << QStringLiteral("save in place") << QStringList{"b2", "B1"} << true;
        QTest::newRow("editor's save moving the row")
            << 2 << dept << QStringLiteral("部") << QStringLiteral("save moving") << QStringList{"a10", "B1", "a9", "b2"} << true;
        // Listed by department: 二部 (er) before 一部 (yi) until another program renames it 子部 (zi).
        QTest::newRow("department renamed by another program")
            << 2 << dept << QStringLiteral("部") << QStringLiteral("rename") << QStringList{"b2", "B1", "a10", "a9"} << false;
    }
    void keptOrder() {
        QFETCH(int, kind);
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, between);
        QFETCH(QStringList, want);
        QFETCH(bool, used);
        ListData data;
        // Rowids far apart, as deletes and imports leave them.
        if (engine() == QLatin1String("sqlite")) data.db.exec(QStringLiteral("update 农户详细资料 set rowid = 130 where 农户编号 = 'B1'"));
        const QString sort = between == QLatin1String("rename") ? QStringLiteral("隶属部门") : QStringLiteral("年龄");
        list::FarmerList l;
        l.readViewColumns(data.conn());
        db::Recordset rs;
        l.open(rs, data.conn(), true, between == QStringLiteral("姓名") ? between : sort);
        const QString move = QStringLiteral("update 农户详细资料 set 年龄 = 200 where 农户编号 = 'b2'");
        if (between == QLatin1String("here")) data.conn().execute(move);
        if (between == QLatin1String("other")) data.db.exec(move);
        if (between == QLatin1String("rename"))
            data.db.exec(QStringLiteral("update 隶属部门 set 隶属部门 = '子部' where 隶属部门 = '二部'"));
        if (between.startsWith(QLatin1String("save"))) {
            // As the editor saves: the row marked, rewritten, the company listed again.
            const list::FarmerList::RowMark mark = l.markRow(data.conn(), sort, QStringLiteral("b2"));
            QVERIFY(mark.valid);
            data.conn().execute(between == QLatin1String("save in place")
                                    ? QStringLiteral("update 农户详细资料 set 姓名 = '张三丰' where 农户编号 = 'b2'")
                                    : move);
            l.keepKeysOnce(mark);
            l.open(rs, data.conn(), true, sort);
        }
        list::Filter f = search(column, QStringLiteral("Like "), value);
        if (kind == 1) {
            f = list::Filter{};
            f.kind = list::Filter::Kind::Department;
            f.department = QStringLiteral("一部");
        }
        l.setFilter(f);
        const quint64 uses = l.keptOrderUses();
        l.open(rs, data.conn(), false, sort);
        QCOMPARE(numbers(rs), want);
        QCOMPARE(l.keptOrderUses() > uses, used && engine() == QLatin1String("sqlite"));
        // As a list that keeps no order reads and sorts them.
        list::FarmerList fresh;
        fresh.readViewColumns(data.conn());
        fresh.setFilter(f);
        db::Recordset again;
        fresh.open(again, data.conn(), false, sort);
        QCOMPARE(numbers(again), want);
    }

    // A mark taken when the list's keys are no longer current is no mark.
    void staleMark() {
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        db::Recordset rs;
        QVERIFY(!l.markRow(data.conn(), QStringLiteral("年龄"), QStringLiteral("b2")).valid);  // never opened
        l.open(rs, data.conn(), true, QStringLiteral("年龄"));
        QVERIFY(!l.markRow(data.conn(), QStringLiteral("姓名"), QStringLiteral("b2")).valid);    // another order
        QVERIFY(!l.markRow(data.conn(), QStringLiteral("年龄"), QStringLiteral("none")).valid);  // no such farmer
        data.db.addFarmer(QStringLiteral("c1"), data.d1, QStringLiteral("赵六"));
        QVERIFY(!l.markRow(data.conn(), QStringLiteral("年龄"), QStringLiteral("b2")).valid);  // written since
    }

    // On a server the whole company's keys are read on a second connection
    // while the list's connection reads the tree's counts. The next opening
    // of the whole company in that order takes them, once, while the list's
    // connection has written nothing since; anything else reads the keys
    // itself. A write by another program between the two reads shows in the
    // next reading of each, never in a list kept as current. On the file
    // nothing is read aside: every opening is that of a list that never was.
    void wholeCompanyReadAside_data() {
        QTest::addColumn<QString>("between");             // after the read aside started
        QTest::addColumn<QStringList>("want");            // the opening's list on a server
        QTest::addColumn<int>("counted");                 // the farmers counted meanwhile on the list's connection
        QTest::addColumn<bool>("taken");                  // the opening took the keys read aside (on a server)
        const QStringList four{"a10", "b2", "B1", "a9"};  // by 年龄
        const QStringList five{"a10", "b2", "c1", "B1", "a9"};
        QTest::newRow("nothing between") << QString() << four << 4 << true;
        QTest::newRow("another program wrote after the read") << QStringLiteral("other") << four << 5 << true;
        QTest::newRow("another program writing during the read") << QStringLiteral("other open") << four << 5 << true;
        QTest::newRow("written here since") << QStringLiteral("here") << five << 5 << false;
        QTest::newRow("opened in another order") << QStringLiteral("姓名") << QStringList{"a10", "B1", "a9", "b2"} << 4 << false;
        QTest::newRow("a department opened") << QStringLiteral("department") << QStringList{"b2", "B1"} << 4 << false;
        QTest::newRow("let go") << QStringLiteral("drop") << four << 4 << false;
        QTest::newRow("transaction open here") << QStringLiteral("transaction") << four << 4 << false;
    }
    void wholeCompanyReadAside() {
        QFETCH(QString, between);
        QFETCH(QStringList, want);
        QFETCH(int, counted);
        QFETCH(bool, taken);
        const bool server = engine() == QLatin1String("postgresql");
        ListData data;
        const QString sort = between == QStringLiteral("姓名") ? between : QStringLiteral("年龄");
        const QString insert =
            QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 年龄) values ('c1', %1, '赵六', 40)").arg(data.d1);
        list::FarmerList l;
        l.readViewColumns(data.conn());
        // Another program's transaction, its row written before the read
        // starts and committed after it ended.
        std::unique_ptr<db::Connection> other;
        if (between == QLatin1String("other open")) {
            other = std::make_unique<db::Connection>();
            other->Open(data.db.connectionString());
            other->BeginTrans();
            other->execute(insert);
        }
        if (between == QLatin1String("transaction")) data.conn().BeginTrans();
        l.startWholeCompanyRead(data.conn(), QStringLiteral("年龄"));
        l.waitForWholeCompanyRead();
        if (between == QLatin1String("transaction")) data.conn().RollbackTrans();
        if (between == QLatin1String("other")) data.db.exec(insert);
        if (other) other->CommitTrans();
        if (between == QLatin1String("here")) data.conn().execute(insert);
        if (between == QLatin1String("drop")) l.dropWholeCompanyRead();
        // The tree's counts, read on the list's connection meanwhile.
        int total = 0;
        list::farmersPerDepartment(data.conn(), total);
        QCOMPARE(total, counted);
        const bool department = between == QLatin1String("department");
        if (department) {
            list::Filter f;
            f.kind = list::Filter::Kind::Department;
            f.department = QStringLiteral("一部");
            l.setFilter(f);
        }
        db::Recordset rs;
        const quint64 reads = l.keyReads();
        l.open(rs, data.conn(), !department, sort);
        QCOMPARE(l.keyReads(), reads + 1);
        QCOMPARE(l.asideReadsTaken(), quint64(taken && server));
        // On the file, and whenever nothing was taken: what a list that
        // never read aside opens now.
        list::FarmerList fresh;
        fresh.readViewColumns(data.conn());
        fresh.setFilter(l.filter());
        db::Recordset now;
        fresh.open(now, data.conn(), !department, sort);
        QCOMPARE(numbers(rs), taken && server ? want : numbers(now));
        if (!between.startsWith(QLatin1String("other"))) QCOMPARE(numbers(now), want);
        // The rows themselves are read on the list's connection, now.
        for (int r = 0; r < rs.RecordCount(); ++r)
            QCOMPARE(textrules::textOf(rs.valueAt(r, rs.fieldIndex(QStringLiteral("姓名")))),
                     data.db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = ?"), {numbers(rs)[r]}).toString());
        // Keys read before another program's write are not kept as current:
        // the editor's save reads them again, and any later opening is the
        // list of now.
        if (between.startsWith(QLatin1String("other")) && server) QVERIFY(!l.markRow(data.conn(), sort, QStringLiteral("b2")).valid);
        l.open(rs, data.conn(), !department, sort);
        QCOMPARE(numbers(rs), numbers(now));
        QCOMPARE(l.asideReadsTaken(), quint64(taken && server));
    }

    // The tree rebuilt while the list shows the whole company in the same
    // order takes the list's own keys when nothing has been written since
    // they were read; a write since has them read again: one made here, one
    // of another program, and one of another program's transaction that
    // was open while the keys were read and committed after (on a server
    // its write had moved the count of writes before the read).
    void wholeCompanyKeysKeptForTheTree_data() {
        QTest::addColumn<QString>("between");  // after the list was opened
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("keptOnServer");
        QTest::newRow("nothing written") << QString() << true << true;
        QTest::newRow("written here") << QStringLiteral("here") << false << false;
        QTest::newRow("another program wrote") << QStringLiteral("other") << false << false;
        QTest::newRow("another program's write committed after the read") << QStringLiteral("other open") << false << false;
        // A server cannot tell whether that transaction's write was seen:
        // the keys are read again.
        QTest::newRow("another program's transaction still open") << QStringLiteral("other still open") << true << false;
        QTest::newRow("the tree in another order") << QStringLiteral("姓名") << false << false;
        QTest::newRow("a department listed") << QStringLiteral("department") << false << false;
    }
    void wholeCompanyKeysKeptForTheTree() {
        QFETCH(QString, between);
        QFETCH(bool, kept);
        QFETCH(bool, keptOnServer);
        if (engine() == QLatin1String("postgresql")) kept = keptOnServer;
        ListData data;
        const QString insert =
            QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 年龄) values ('c1', %1, '赵六', 40)").arg(data.d1);
        std::unique_ptr<db::Connection> other;
        if (between.startsWith(QLatin1String("other "))) {
            other = std::make_unique<db::Connection>();
            other->Open(data.db.connectionString());
            other->BeginTrans();
            other->execute(insert);
        }
        list::FarmerList l;
        l.readViewColumns(data.conn());
        if (between == QLatin1String("department")) {
            list::Filter f;
            f.kind = list::Filter::Kind::Department;
            f.department = QStringLiteral("一部");
            l.setFilter(f);
        }
        db::Recordset rs;
        l.open(rs, data.conn(), between != QLatin1String("department"), QStringLiteral("年龄"));
        if (between == QLatin1String("other open")) other->CommitTrans();
        if (between == QLatin1String("other")) data.db.exec(insert);
        if (between == QLatin1String("here")) data.conn().execute(insert);
        l.setFilter(list::Filter{});
        const QString sort = between == QStringLiteral("姓名") ? between : QStringLiteral("年龄");
        const quint64 reads = l.keyReads();
        l.startWholeCompanyRead(data.conn(), sort);
        list::FarmerList fresh;  // what a list that never read opens now
        fresh.readViewColumns(data.conn());
        db::Recordset now;
        fresh.open(now, data.conn(), true, sort);
        l.open(rs, data.conn(), true, sort);
        QCOMPARE(l.keyReads() == reads, kept);
        QCOMPARE(numbers(rs), numbers(now));
        QCOMPARE(numbers(now).contains(QStringLiteral("c1")),
                 between == QLatin1String("here") || between == QLatin1String("other") || between == QLatin1String("other open"));
        if (other && other->inTransaction()) other->RollbackTrans();
    }

    // The second connection lost (the server ended it): the list reads the
    // keys itself, and the next read aside opens the connection again.
    void readAsideAfterItsConnectionWasLost() {
        if (engine() != QLatin1String("postgresql")) QSKIP("the file has no second connection to lose");
        ListData data;
        list::FarmerList l;
        l.readViewColumns(data.conn());
        const QStringList four{"a10", "b2", "B1", "a9"};
        db::Recordset rs;
        auto readThroughTheTree = [&] {
            l.startWholeCompanyRead(data.conn(), QStringLiteral("年龄"));
            l.open(rs, data.conn(), true, QStringLiteral("年龄"));
            QCOMPARE(numbers(rs), four);
        };
        readThroughTheTree();
        QCOMPARE(l.asideReadsTaken(), quint64(1));
        db::Statement me(data.conn(), QStringLiteral("select pg_backend_pid()"));
        QVERIFY(me.next());
        const qint64 mainPid = me.int64(0);
        const qint64 checkerPid = data.db.scalar(QStringLiteral("select pg_backend_pid()")).toLongLong();
        QCOMPARE(
            data.db
                .scalar(QStringLiteral("select count(pg_terminate_backend(pid)) from pg_stat_activity where datname = current_database() "
                                       "and backend_type = 'client backend' and pid not in (?, ?)"),
                        {mainPid, checkerPid})
                .toInt(),
            1);
        // Another program's write each time: the list's own keys are not
        // current, the tree's are read.
        const QString write = QStringLiteral("update 农户详细资料 set 姓名 = 姓名 where 农户编号 = 'b2'");
        data.db.exec(write);
        readThroughTheTree();
        QCOMPARE(l.asideReadsTaken(), quint64(1));  // read on the list's connection
        data.db.exec(write);
        readThroughTheTree();
        QCOMPARE(l.asideReadsTaken(), quint64(2));  // the second connection opened again
    }

    void departmentCountByName() {
        ListData data;
        QCOMPARE(list::farmersInDepartmentNamed(data.conn(), QStringLiteral("一部")), 2);
        QCOMPARE(list::farmersInDepartmentNamed(data.conn(), QStringLiteral("二部")), 2);
        QCOMPARE(list::farmersInDepartmentNamed(data.conn(), QStringLiteral("三部")), 0);
    }
};

QTEST_MAIN(TestFarmerList)
#include "test_farmerlist.moc"
