/*
 * Pure functions on text that hold no state; storedText builds on the trim and the cut.
 */
#include "core/textrules.h"

namespace textrules {

QString trimSpaces(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin] == QLatin1Char(' ')) ++begin;
    while (end > begin && s[end - 1] == QLatin1Char(' ')) --end;
    return (begin == 0 && end == s.size()) ? s : s.mid(begin, end - begin);
}

QString cutToSize(const QString& s, int size) {
    // A negative size means no limit.
    if (size < 0 || s.size() <= size) return s;
    qsizetype n = size;
    // A high surrogate as the last unit kept would lose its other half: with size 3, "ab" plus a
    // surrogate pair gives "ab", one unit under the limit.
    if (n > 0 && s[n - 1].isHighSurrogate()) --n;
    return s.left(n);
}

QVariant storedText(const QString& typed, int size) {
    // Trimmed again after the cut: a cut can end on a space inside the text.
    const QString t = trimSpaces(cutToSize(trimSpaces(typed), size));
    return t.isEmpty() ? QVariant() : QVariant(t);
}

QString textOf(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

QString foldNoCase(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return out;
}

}  // namespace textrules
