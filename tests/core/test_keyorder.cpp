// The pure pieces of the main list: the key order (Chinese order of texts,
// the plain-number shortcut, a filtered list in the whole list's order) and
// the pieces of the search's condition that need no connection.
#include <QTest>

#include <optional>
#include <vector>

#include "core/list/KeyOrder.h"
#include "core/list/SearchCondition.h"

using Keys = std::vector<qint64>;
// QTest stores each data row's values through the metatype system, so a type used in addColumn or
// QFETCH must be known to it. The macro specialises a Qt template and has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Keys)
Q_DECLARE_METATYPE(std::optional<Keys>)

namespace {

// rowid and value; a null QString stands for a null cell.
struct Cell {
    qint64 rowid;
    QString value;
};
using Cells = std::vector<Cell>;

}  // namespace

// Declared here and not beside the alias, because the macro can't be used inside the unnamed
// namespace.
Q_DECLARE_METATYPE(Cells)

class TestKeyOrder : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once for each row. Renaming only one of them breaks the pair.
    void plainAlnumOrder_data();
    void plainAlnumOrder();
    void textKeys_data();
    void textKeys();
    void lowerCaseFirst();
    void foundInOrder_data();
    void foundInOrder();
    void conditionPieces();
};

void TestKeyOrder::plainAlnumOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");  // -1: a first, 0 equal, 1: b first
    // Byte order would put AC first, since 'A' is 65 and 'a' is 97. With case ignored the first
    // characters tie and b before c decides.
    QTest::newRow("case ignored first") << "ab"
                                        << "AC" << -1;
    QTest::newRow("lower case first on a tie") << "ab"
                                               << "AB" << -1;
    // The first position that differs in case decides: 'A' against 'a' puts aB first, although the
    // second position alone would favour Ab.
    QTest::newRow("lower case first, mixed") << "Ab"
                                             << "aB" << 1;
    QTest::newRow("shorter first") << "a"
                                   << "A1" << -1;
    QTest::newRow("digits before letters") << "9"
                                           << "a" << -1;
    // The first characters settle it, '1' before '9', so the longer and larger number comes first.
    QTest::newRow("digits by character, not value") << "10"
                                                    << "9" << -1;
    QTest::newRow("equal") << "F001"
                           << "F001" << 0;
    QTest::newRow("empty first") << ""
                                 << "0" << -1;
}

void TestKeyOrder::plainAlnumOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // The comparison is meant for plain values only, so both sides are checked for that before
    // they are compared.
    QVERIFY(list::keyorder::isPlainAlnum(a) && list::keyorder::isPlainAlnum(b));
    // The exact value is compared, not just its sign: the function has to return -1, 0 or 1.
    QCOMPARE(list::keyorder::comparePlainAlnum(a, b), order);
    // Swapping the arguments must flip the sign, so each row also covers its mirror case. A sort
    // relies on this symmetry.
    QCOMPARE(list::keyorder::comparePlainAlnum(b, a), -order);
    // One hyphen or one Han character is enough to rule out the shortcut.
    QVERIFY(!list::keyorder::isPlainAlnum(QStringLiteral("F-1")));
    QVERIFY(!list::keyorder::isPlainAlnum(QStringLiteral("张三")));
}

// The expected column holds rowids in sorted order, not the values.
void TestKeyOrder::textKeys_data() {
    QTest::addColumn<Cells>("cells");
    QTest::addColumn<Keys>("expected");
    // The readings a, li, zhang give 3, 2, 1. Code point order would give the exact reverse, 1, 2,
    // 3, so this row fails if the Chinese rules are not applied.
    QTest::newRow("Chinese order by reading") << Cells{{1, QStringLiteral("张三")},
                                                       {2, QStringLiteral("李四")},
                                                       {3, QStringLiteral("阿明")}}
                                              << Keys{3, 2, 1};
    QTest::newRow("nulls first, then by rowid")
        << Cells{{5, QStringLiteral("王")}, {4, QString()}, {2, QString()}, {1, QStringLiteral("王")}} << Keys{2, 4, 1, 5};
    // The Chinese rules put Han before Latin letters (they reorder the scripts).
    QTest::newRow("digits, Han, then letters") << Cells{{1, QStringLiteral("张")}, {2, QStringLiteral("b")}, {3, QStringLiteral("2")}}
                                               << Keys{3, 1, 2};
    // The digit outranks case: a1 comes before both others, and only then does a2 go before A2,
    // which differs from it in case alone.
    QTest::newRow("plain numbers: lower case first")
        << Cells{{1, QStringLiteral("A2")}, {2, QStringLiteral("a2")}, {3, QStringLiteral("a1")}} << Keys{3, 2, 1};
    // A zero-width space more: equal to the collator, so rowid decides.
    QTest::newRow("collator-equal values share a rank")
        << Cells{{7, QStringLiteral("李\u200B四")}, {3, QStringLiteral("李四")}, {5, QStringLiteral("李\u200B四")}} << Keys{3, 5, 7};
    QTest::newRow("empty text before any other, after null")
        << Cells{{1, QStringLiteral("a")}, {2, QStringLiteral("")}, {3, QString()}} << Keys{3, 2, 1};
    QTest::newRow("nothing") << Cells{} << Keys{};
}

void TestKeyOrder::textKeys() {
    QFETCH(Cells, cells);
    QFETCH(Keys, expected);
    list::keyorder::TextKeySorter sorter;
    // Nullness is passed as a flag of its own, so a null cell does not depend on how its text
    // looks.
    for (const Cell& c : cells) sorter.add(c.rowid, c.value.isNull(), c.value);
    QCOMPARE(sorter.sorted(), expected);
}

// Values in an engine's NOCASE order: each run equal but for case is put
// lower case first, other runs and nulls left where they are.
void TestKeyOrder::lowerCaseFirst() {
    const std::vector<const char*> texts = {nullptr, "AB", "ab", "Ab", "b", "C1", "c1"};
    list::keyorder::PlainValues values;
    Keys keys;
    for (size_t i = 0; i < texts.size(); ++i) {
        values.add(texts[i], texts[i] ? int(qstrlen(texts[i])) : -1);
        // Keys count from 1 while positions count from 0, so key 3 starts at position 2 with the
        // value ab.
        keys.push_back(qint64(i + 1));
    }
    // Keys and values are parallel lists, and the call reorders both. AB, ab, Ab under keys 2, 3,
    // 4 become ab, Ab, AB under 3, 4, 2; b stays alone at 5; C1 and c1 swap to 7, 6.
    list::keyorder::lowerCaseFirstOnTies(keys, values);
    QCOMPARE(keys, (Keys{1, 3, 4, 2, 5, 7, 6}));
    // The values went with their keys.
    QVERIFY(values.isNull(0));
    QCOMPARE(QString(values.text(1)), QStringLiteral("ab"));
    QCOMPARE(QString(values.text(3)), QStringLiteral("AB"));
    QCOMPARE(QString(values.text(5)), QStringLiteral("c1"));
}

void TestKeyOrder::foundInOrder_data() {
    QTest::addColumn<Keys>("order");
    QTest::addColumn<Keys>("found");
    // An empty optional means no order could be given, which differs from an optional holding an
    // empty list, where nothing was found.
    QTest::addColumn<std::optional<Keys>>("expected");
    const Keys order{9, 2, 7, 4, 1};
    QTest::newRow("in the whole list's order") << order << Keys{1, 7, 9} << std::optional<Keys>(Keys{9, 7, 1});
    QTest::newRow("found twice counts once") << order << Keys{4, 2, 4} << std::optional<Keys>(Keys{2, 4});
    // A single key needs no ordering, so 42 comes back although the order lacks it.
    QTest::newRow("one row: as found") << order << Keys{42} << std::optional<Keys>(Keys{42});
    QTest::newRow("none") << order << Keys{} << std::optional<Keys>(Keys{});
    QTest::newRow("a row the order lacks (written since)") << order << Keys{2, 3} << std::optional<Keys>();
    QTest::newRow("a negative rowid") << order << Keys{-1, 2} << std::optional<Keys>();
    QTest::newRow("far sparser than the list") << order << Keys{2, 1000000} << std::optional<Keys>();
}

void TestKeyOrder::foundInOrder() {
    QFETCH(Keys, order);
    QFETCH(Keys, found);
    QFETCH(std::optional<Keys>, expected);
    QCOMPARE(list::keyorder::foundInOrder(order, found), expected);
}

void TestKeyOrder::conditionPieces() {
    using namespace list::condition;
    // Every listed comparison has its operator; nothing else has one.
    const QStringList ops{QStringLiteral("Like"), QStringLiteral("="),  QStringLiteral("<"), QStringLiteral(">"),
                          QStringLiteral("<="),   QStringLiteral(">="), QStringLiteral("<>")};
    // Texts and operators are matched by position, so a comparison added or moved in
    // comparisonTexts() needs the same change in ops.
    for (int i = 0; i < list::comparisonTexts().size(); ++i) QCOMPARE(sqlOperator(list::comparisonTexts()[i]), ops[i]);
    // Lookup goes by the listed text alone: even a bare < is refused and not passed through as an
    // operator.
    for (const char* bad : {"<", "like", "= 1", ";", ""}) QCOMPARE(sqlOperator(QString::fromLatin1(bad)), QString());

    const struct {
        const char* text;
        bool asNumber;
        const char* numeric;  // what a server's numeric is given
    } numbers[] = {
        {"12", true, "12"},       {" -3.5 ", true, "-3.5"},    {"+.5", true, "+.5"},          {"1e3", true, "1000"},
        {"7.", true, "7."},       {"1e999", true, "Infinity"}, {"-1e999", true, "-Infinity"}, {"1e-999", true, "0"},
        {"0x10", false, nullptr}, {"1,000", false, nullptr},   {"", false, nullptr},          {"1e", false, nullptr},
        {"--1", false, nullptr},  {"五", false, nullptr},
    };
    for (const auto& n : numbers) {
        const QString text = QString::fromUtf8(n.text);
        QVERIFY2(fileReadsAsNumber(text) == n.asNumber, n.text);
        // Only rows read as numbers carry a numeric text. An exponent is written out, 1e3 as 1000;
        // too large a value becomes Infinity and too small a one 0.
        if (n.numeric) QCOMPARE(numericText(text), QString::fromLatin1(n.numeric));
    }

    // The wildcards % and _ are left out, and 张, present twice, is listed once.
    QCOMPARE(patternCharacters(QStringLiteral("张%三_张")), QStringLiteral("{\"张\",\"三\"}"));
    QCOMPARE(patternCharacters(QStringLiteral("ab%")), QString());  // letters LIKE takes in either case
    QCOMPARE(patternCharacters(QStringLiteral("a\"b\\")), QStringLiteral("{\"\\\"\",\"\\\\\"}"));
    QCOMPARE(patternCharacters(QStringLiteral("甲") + QChar(0) + QStringLiteral("乙")),
             QStringLiteral("{\"甲\"}"));  // the server's copy ends at NUL
    // This character takes two UTF-16 units, which must stay together as one element.
    QCOMPARE(patternCharacters(QString::fromUcs4(U"𠀀", 1)), QStringLiteral("{\"") + QString::fromUcs4(U"𠀀", 1) + QStringLiteral("\"}"));

    // The wildcards split the pattern into ab, cde and f, so the longest run is 3.
    QCOMPARE(longestPlainRun(QStringLiteral("ab%cde_f")), 3);
    QCOMPARE(longestPlainRun(QStringLiteral("%%")), 0);
    QCOMPARE(longestPlainRun(QString::fromUcs4(U"𠀀𠀁%", 3)), 2);  // code points, not UTF-16 units

    QCOMPARE(normalisedDate(QStringLiteral("2008-3-7")), QStringLiteral("2008-03-07"));
    QCOMPARE(normalisedDate(QStringLiteral("2008年3月7日")), QStringLiteral("2008-03-07"));
    QCOMPARE(normalisedDate(QStringLiteral("2008-13-07")), QStringLiteral("2008-13-07"));  // not a date: as typed
}

QTEST_GUILESS_MAIN(TestKeyOrder)
#include "test_keyorder.moc"
