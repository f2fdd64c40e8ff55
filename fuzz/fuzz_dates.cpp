// The farmer editor's date and number checks given arbitrary text, against
// a plain reading of their rules written out by hand here:
//  - a date is a four-digit year, a month and a day of one or two digits,
//    joined by one of - / . used twice, or as 年 月 with an optional 日,
//    surrounding spaces ignored, and only days that exist;
//  - a number is an optional sign, digits with at most one decimal point
//    (12, -1, 2.5, .5, 3.), surrounding spaces ignored.
// A stored date reads back as the same date.
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "core/textrules.h"
#include "core/records/EditorChecks.h"

namespace {

bool digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Reads n1..n2 ASCII digits at pos; -1 when there are none.
int digits(const QString& s, qsizetype& pos, int least, int most) {
    int value = 0, n = 0;
    while (pos < s.size() && n < most && digit(s[pos])) {
        value = value * 10 + (s[pos].unicode() - '0');
        ++pos;
        ++n;
    }
    return n >= least && !(pos < s.size() && digit(s[pos])) ? value : -1;
}

QDate referenceDate(const QString& typed) {
    const QString t = textrules::trimSpaces(typed);
    qsizetype p = 0;
    const int y = digits(t, p, 4, 4);
    if (y < 0 || p >= t.size()) return {};
    const QChar sep = t[p];
    int m, d;
    if (sep == QLatin1Char('-') || sep == QLatin1Char('/') || sep == QLatin1Char('.')) {
        ++p;
        m = digits(t, p, 1, 2);
        if (m < 0 || p >= t.size() || t[p] != sep) return {};
        ++p;
        d = digits(t, p, 1, 2);
        if (d < 0 || p != t.size()) return {};
    } else if (sep == QChar(u'年')) {
        ++p;
        m = digits(t, p, 1, 2);
        if (m < 0 || p >= t.size() || t[p] != QChar(u'月')) return {};
        ++p;
        d = digits(t, p, 1, 2);
        if (d < 0) return {};
        if (p < t.size() && t[p] == QChar(u'日')) ++p;
        if (p != t.size()) return {};
    } else {
        return {};
    }
    return QDate(y, m, d);
}

bool referenceNumber(const QString& typed) {
    const QString t = textrules::trimSpaces(typed);
    qsizetype p = 0;
    if (p < t.size() && (t[p] == QLatin1Char('+') || t[p] == QLatin1Char('-'))) ++p;
    int before = 0, after = 0;
    while (p < t.size() && digit(t[p])) ++p, ++before;
    if (p < t.size() && t[p] == QLatin1Char('.')) {
        ++p;
        while (p < t.size() && digit(t[p])) ++p, ++after;
    }
    return p == t.size() && before + after > 0;
}

[[noreturn]] void fail(const char* what, const QString& text) {
    fprintf(stderr, "%s: \"%s\"\n", what, text.toUtf8().constData());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QDate d = records::readDate(text);
    const QDate want = referenceDate(text);
    if (d.isValid() != want.isValid() || (d.isValid() && d != want)) fail("date read differently", text);
    const QVariant stored = records::storedDate(text);
    if (stored.isNull() == d.isValid()) fail("stored date and date check disagree", text);
    if (d.isValid() && records::readDate(stored.toString()) != d) fail("stored date does not read back", text);
    if (records::readsAsNumber(text) != referenceNumber(text)) fail("number read differently", text);
    // Spaces around the text change nothing.
    const QString padded = QStringLiteral("  ") + text + QStringLiteral(" ");
    if (records::readDate(padded) != d || records::readsAsNumber(padded) != records::readsAsNumber(text))
        fail("spaces changed the reading", text);
    return 0;
}
