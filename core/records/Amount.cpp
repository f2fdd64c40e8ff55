#include "core/records/Amount.h"

#include <QVarLengthArray>
#include <cstdlib>
#include <string>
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
    qsizetype length = std::char_traits<char16_t>::length(word);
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
    // Up to 15 significant digits with at most 22 after the point (every
    // amount typed by hand): the digits as a whole number and a power of
    // ten, both exact in a double, and their quotient rounded once, which is
    // the correctly rounded value the C library's reading gives too
    // ("380.5", "1.2345" as a spreadsheet has them).
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr qsizetype kLongest = 62;  // more digits than any amount has: not read
    qsizetype length = 0;
    for (qsizetype j = start; j < n; ++j)
        if (t[j] != u',') ++length;
    if (length > kLongest) return false;
    quint64 whole = 0;
    int significant = 0, fraction = 0;
    bool point = false;
    for (qsizetype j = start; j < n; ++j) {
        if (t[j] == u',') continue;
        if (t[j] == u'.') {
            point = true;
            continue;
        }
        const int d = t[j].unicode() - u'0';
        if (significant > 0 || d != 0) ++significant;
        if (point) ++fraction;
        if (significant <= 15) whole = whole * 10 + quint64(d);
    }
    double v;
    if (significant <= 15 && fraction <= 22) {
        v = double(whole) / kPowers[fraction];
    } else {
        // Longer ones as the C library reads them.
        char text[kLongest + 1];
        qsizetype k = 0;
        for (qsizetype j = start; j < n; ++j)
            if (t[j] != u',') text[k++] = char(t[j].unicode());
        text[k] = '\0';
        v = std::strtod(text, nullptr);
    }
    *out = negative ? -v : v;
    return true;
}

// A text as the reading sees it: full-width forms as their ASCII ones,
// spaces (the ideographic one too) left out.
class Normalised {
public:
    void append(char16_t u) {
        if (u >= 0xFF01 && u <= 0xFF5E) u = char16_t(u - 0xFEE0);
        if (isSpace(u)) return;
        m_units.append(u);
    }
    QStringView view() const { return QStringView(m_units.constData(), m_units.size()); }

private:
    // QChar::isSpace, with its table looked up only where a space can be
    // (every other separator of Unicode lies from U+1680 to U+3000).
    static bool isSpace(char16_t u) {
        if (u < 0x80) return u == u' ' || (u >= u'\t' && u <= u'\r');
        if (u < 0x1680) return u == 0x85 || u == 0xA0;
        return u <= 0x3000 && QChar(u).isSpace();
    }
    QVarLengthArray<char16_t, 32> m_units;
};

Reading readNormalised(QStringView t, Unit unit) {
    if (t.isEmpty()) return {};
    double times = 1, by = 1;
    for (const Suffix& s : suffixes(unit)) {
        if (t.size() >= s.length && std::char_traits<char16_t>::compare(t.utf16() + t.size() - s.length, s.word, size_t(s.length)) == 0) {
            t.chop(s.length);
            times = s.times;
            by = s.by;
            break;
        }
    }
    double v = 0;
    if (!readNumber(t, &v)) return {Kind::Unreadable, 0};
    return {Kind::Number, v * times / by};
}

}  // namespace

Reading read(const QString& text, Unit unit) { return read(QStringView(text), unit); }

Reading read(QStringView text, Unit unit) {
    Normalised t;
    for (const QChar c : text) t.append(c.unicode());
    return readNormalised(t.view(), unit);
}

Reading read(QByteArrayView utf8, Unit unit) {
    // UTF-8 of one to three bytes decoded here (a summary reads every cell
    // of a million farmers); anything else (four bytes, a malformed
    // sequence, a mark of byte order, which QString leaves out) as QString
    // decodes it.
    if (utf8.startsWith("\xEF\xBB\xBF")) return read(QString::fromUtf8(utf8), unit);
    Normalised t;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const qsizetype n = utf8.size();
    auto follows = [&](qsizetype k) { return k < n && (p[k] & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            t.append(char16_t(c));
            ++i;
        } else if (c >= 0xC2 && c < 0xE0 && follows(i + 1)) {
            t.append(char16_t(((c & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && follows(i + 1) && follows(i + 2)) {
            const unsigned u = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) return read(QString::fromUtf8(utf8), unit);
            t.append(char16_t(u));
            i += 3;
        } else {
            return read(QString::fromUtf8(utf8), unit);
        }
    }
    return readNormalised(t.view(), unit);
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

// The server's pattern of a readable amount in a column of `unit`: the
// number form of readNumber and at most one of the column's unit words.
QString amountPattern(Unit unit) {
    QStringList words;
    for (const Suffix& s : suffixes(unit)) words << QString::fromUtf16(s.word);
    return QStringLiteral("^[+-]?([0-9]{1,3}(,[0-9]{3})+|[0-9]+)(\\.[0-9]+)?(%1)?$").arg(words.join(QLatin1Char('|')));
}

}  // namespace

QString normalisedAmountSql(const QString& text) {
    // One translate: the full-width digits, point, comma and signs to ASCII,
    // and every character that QChar::isSpace takes for a space left out
    // (a regular expression replacing spaces would cost as much again per
    // cell, and its spaces are the locale's).
    static const QString spaces = [] {
        QString s;
        for (char16_t u = 0; u < 0x3001; ++u)
            if (QChar(u).isSpace()) s += QChar(u);
        return s;
    }();
    return QStringLiteral("translate(%1, '０１２３４５６７８９．，－＋%2', '0123456789.,-+')").arg(text, spaces);
}

QString readNormalisedAmountSql(const QString& n, Unit unit) {
    // The number is what comes before the unit word (the pattern holds).
    QStringList words;
    for (const Suffix& s : suffixes(unit))
        words << QStringLiteral("when %1 like '%%2' then replace(left(%1, -%3), ',', '')::float8 * %4 / %5")
                     .arg(n, QString::fromUtf16(s.word))
                     .arg(s.length)
                     .arg(s.times, 0, 'f', 0)
                     .arg(s.by, 0, 'f', 0);
    return QStringLiteral("case when %1 ~ '%2' then case %3 else replace(%1, ',', '')::float8 end end")
        .arg(n, amountPattern(unit), words.join(QLatin1Char(' ')));
}

QString readAmountSql(const QString& text, Unit unit) {
    return QStringLiteral("(select %1 from (select %2 as v) t)")
        .arg(readNormalisedAmountSql(QStringLiteral("t.v"), unit), normalisedAmountSql(text));
}

QString unreadableAmountSql(const QString& text, Unit unit) {
    return QStringLiteral("(select case when t.v <> '' and not (t.v ~ '%1') then 1 else 0 end from (select %2 as v) t)")
        .arg(amountPattern(unit), normalisedAmountSql(text));
}

}  // namespace amount
