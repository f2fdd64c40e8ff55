#pragma once
// Values that have broken database programs before: quotes, wildcards,
// brackets, SQL fragments, very long text, line breaks, characters outside
// the basic plane, blanks. Every text box, drop-down and lookup value of a
// window should store them by its value rules, find them again, and neither
// crash nor raise an SQL error. Use as the rows of a data-driven test:
//
//     for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
#include <QString>
#include <utility>
#include <vector>

namespace test {

struct HostileValue {
    const char* name;  // row name for QTest::newRow
    QString value;
};

inline const std::vector<HostileValue>& hostileValues() {
    static const std::vector<HostileValue> values = {
        {"single quote", QStringLiteral("O'Brien")},
        {"double quote", QStringLiteral("say \"hi\"")},
        {"quotes of every kind",
         QStringLiteral("`a` \u2018b\u2019 \u201Cc\u201D \uFF07d\uFF07 \uFF02e\uFF02 \u300Cf\u300D \u00ABg\u00BB ''")},
        {"percent and underscore", QStringLiteral("100%_a")},
        {"percent alone", QStringLiteral("%")},
        {"underscore alone", QStringLiteral("_")},
        {"brackets", QStringLiteral("[乡(镇)]")},
        {"open bracket", QStringLiteral("[")},
        {"close bracket", QStringLiteral("]")},
        {"bracket range", QStringLiteral("[a-z]*?#")},
        {"comment", QStringLiteral(";--")},
        {"sql fragment", QStringLiteral("x'); drop table 农户详细资料; --")},
        {"sql or", QStringLiteral("' or '1'='1")},
        {"sql OR", QStringLiteral("' OR '1'='1")},
        {"backslash", QStringLiteral("C:\\temp\\a.txt")},
        {"trailing backslash", QStringLiteral("a\\")},
        {"backslash quote", QStringLiteral("\\'\\\"")},
        {"long text", QString(10000, QChar(u'长'))},
        {"cr lf", QStringLiteral("第一行\r\n第二行")},
        {"cr alone", QStringLiteral("甲\r乙")},
        {"lf alone", QStringLiteral("甲\n乙")},
        {"tab", QStringLiteral("甲\t乙")},
        {"emoji", QStringLiteral("农户😀🌾")},
        {"outside the basic plane", QStringLiteral("\U00020000\U0002A6A5")},
        {"emoji at cut", QString(19, QChar(u'a')) + QStringLiteral("😀😀")},
        {"right to left", QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD")},
        {"right to left mark", QStringLiteral("\u202Eabc\u202C")},
        {"only spaces", QStringLiteral("     ")},
        {"full-width spaces", QStringLiteral("\u3000\u3000")},
        {"surrounding spaces", QStringLiteral("  张三  ")},
    };
    return values;
}

// Text exactly at a column's defined size, one past it, and at the size with
// a character outside the basic plane across the cut: rows for the columns
// a test walks, named "<column> at size" and so on.
inline std::vector<std::pair<QString, QString>> sizeEdgeValues(const QString& column, int definedSize) {
    const QString at = QString(definedSize, QChar(u'边'));
    return {
        {column + QStringLiteral(" at size"), at},
        {column + QStringLiteral(" one past"), at + QStringLiteral("尾")},
        {column + QStringLiteral(" pair across the cut"), QString(definedSize - 1, QChar(u'边')) + QStringLiteral("😀")},
    };
}

}  // namespace test
