#pragma once
// Values that have broken database programs before: quotes, wildcards,
// brackets, SQL fragments, very long text, line breaks, characters outside
// the basic plane, blanks. Every text box, drop-down and lookup value of a
// window should store them by its value rules, find them again, and neither
// crash nor raise an SQL error. Use as the rows of a data-driven test:
//
//     for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
#include <QString>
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
        {"percent and underscore", QStringLiteral("100%_a")},
        {"brackets", QStringLiteral("[乡(镇)]")},
        {"sql fragment", QStringLiteral("x'); drop table 农户详细资料; --")},
        {"sql or", QStringLiteral("' or '1'='1")},
        {"backslash", QStringLiteral("C:\\temp\\a.txt")},
        {"long text", QString(10000, QChar(u'长'))},
        {"cr lf", QStringLiteral("第一行\r\n第二行")},
        {"emoji", QStringLiteral("农户😀🌾")},
        {"emoji at cut", QString(19, QChar(u'a')) + QStringLiteral("😀😀")},
        {"only spaces", QStringLiteral("     ")},
        {"full-width spaces", QStringLiteral("\u3000\u3000")},
        {"surrounding spaces", QStringLiteral("  张三  ")},
    };
    return values;
}

}  // namespace test
