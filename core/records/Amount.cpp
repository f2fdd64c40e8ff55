#include "core/records/Amount.h"

#include <QVarLengthArray>
#include <cstdlib>
#include <QStringList>
#include <vector>

namespace amount {

namespace {

// A unit word and what it turns the number into: times `times`, divided by
// `by` (dividing by 10000 keeps 12345元 at 1.2345 万元, as a spreadsheet has it).
struct Suffix {
    const char16_t* word;
    double times;
    double by;
};

// The unit words a column takes, longest first, with what they multiply by.
const std::vector<Suffix>& suffixes(Unit unit) {
    static const std::vector<Suffix> wan{{u"万元", 1, 1}, {u"万", 1, 1}, {u"元", 1, 10000}};
    static const std::vector<Suffix> yuan{{u"万元", 10000, 1}, {u"万", 10000, 1}, {u"元", 1, 1}};
    static const std::vector<Suffix> mu{{u"亩", 1, 1}};
    static const std::vector<Suffix> persons{{u"人", 1, 1}, {u"口", 1, 1}};
    switch (unit) {
    case Unit::TenThousandYuan: return wan;
    case Unit::Yuan: return yuan;
    case Unit::Mu: return mu;
    case Unit::Persons: return persons;
    }
    return persons;
}

// The number form, by hand (a summary reads every cell of a million
// farmers): an optional sign, digits plain or grouped by commas in threes,
// an optional point and fraction. False for anything else.
bool readNumber(QStringView t, double* out) {
    qsizetype i = 0;
    const qsizetype n = t.size();
    bool negative = false;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    auto digit = [&](qsizetype k) { return k < n && t[k] >= u'0' && t[k] <= u'9'; };
    if (!digit(i)) return false;
    const qsizetype start = i;
    qsizetype run = 0;  // digits since the start or the last comma
    bool grouped = false;
    for (; i < n && (digit(i) || t[i] == u','); ++i) {
        if (t[i] != u',') {
            ++run;
            continue;
        }
        // A comma follows one to three digits (exactly three after the first
        // group) and comes before three more.
        if (run == 0 || run > 3 || (grouped && run != 3)) return false;
        grouped = true;
        run = 0;
    }
    if (grouped && run != 3) return false;
    if (i < n && t[i] == u'.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i != n) return false;
    // The digits as the C library reads them: 380.5 and 1.2345 as a spreadsheet has them.
    char text[64];
    qsizetype k = 0;
    for (qsizetype j = start; j < n && k < qsizetype(sizeof text) - 1; ++j)
        if (t[j] != u',') text[k++] = char(t[j].unicode());
    text[k] = '\0';
    if (k >= qsizetype(sizeof text) - 1) return false;  // more digits than any amount has
    const double v = std::strtod(text, nullptr);
    *out = negative ? -v : v;
    return true;
}

}  // namespace

Reading read(const QString& text, Unit unit) { return read(QStringView(text), unit); }

Reading read(QStringView text, Unit unit) {
    // Full-width forms to ASCII, spaces (the ideographic one too) out.
    QVarLengthArray<QChar, 32> buffer;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E) c = QChar(char16_t(u - 0xFEE0));
        if (!c.isSpace()) buffer.append(c);
    }
    QStringView t(buffer.constData(), buffer.size());
    if (t.isEmpty()) return {};
    double times = 1, by = 1;
    for (const Suffix& s : suffixes(unit)) {
        const QStringView word(s.word);
        if (t.endsWith(word)) {
            t.chop(word.size());
            times = s.times;
            by = s.by;
            break;
        }
    }
    double v = 0;
    if (!readNumber(t, &v)) return {Kind::Unreadable, 0};
    return {Kind::Number, v * times / by};
}

QString unitName(Unit unit) {
    switch (unit) {
    case Unit::Persons: return QStringLiteral("人");
    case Unit::Mu: return QStringLiteral("亩");
    case Unit::TenThousandYuan: return QStringLiteral("万元");
    case Unit::Yuan: return QStringLiteral("元");
    }
    return {};
}

QString ruleText() {
    return QStringLiteral(
        "金额按各列的单位读成数:核定借款额度、欠信用社贷、民间借贷以万元计(“4万元”“4.5万”“40000元”都可以),"
        "收入以元计(“4万”读作 40000),土地以亩计,人口以人计;全角数字和千位分隔的逗号也可以。"
        "读不出的(如“约4万”“四万”)不算作 0,另外列出。");
}

namespace {

// The server's text after the same normalisation: full-width forms
// translated, spaces (also the ideographic one) out.
QString normalisedSql(const QString& text) {
    return QStringLiteral("regexp_replace(translate(%1, '０１２３４５６７８９．，－＋　', '0123456789.,-+ '), '\\s', '', 'g')").arg(text);
}

// The server's pattern of a readable amount in a column of `unit`: the
// number form of readNumber and at most one of the column's unit words.
QString amountPattern(Unit unit) {
    QStringList words;
    for (const Suffix& s : suffixes(unit)) words << QString::fromUtf16(s.word);
    return QStringLiteral("^[+-]?([0-9]{1,3}(,[0-9]{3})+|[0-9]+)(\\.[0-9]+)?(%1)?$").arg(words.join(QLatin1Char('|')));
}

}  // namespace

QString readAmountSql(const QString& text, Unit unit) {
    const QString t = normalisedSql(text);
    const QString pattern = amountPattern(unit);
    QStringList times, by;
    for (const Suffix& s : suffixes(unit)) {
        times << QStringLiteral("when t.v like '%%1' then %2").arg(QString::fromUtf16(s.word)).arg(s.times, 0, 'f', 0);
        by << QStringLiteral("when t.v like '%%1' then %2").arg(QString::fromUtf16(s.word)).arg(s.by, 0, 'f', 0);
    }
    return QStringLiteral(
               "(select case when t.v ~ '%1' then "
               "replace(substring(t.v from '^[+-]?[0-9,]+(?:\\.[0-9]+)?'), ',', '')::float8 * "
               "(case %2 else 1 end) / (case %3 else 1 end) end from (select %4 as v) t)")
        .arg(pattern, times.join(QLatin1Char(' ')), by.join(QLatin1Char(' ')), t);
}

QString unreadableAmountSql(const QString& text, Unit unit) {
    const QString t = normalisedSql(text);
    const QString pattern = amountPattern(unit);
    return QStringLiteral("(select case when t.v <> '' and not (t.v ~ '%1') then 1 else 0 end from (select %2 as v) t)").arg(pattern, t);
}

}  // namespace amount
