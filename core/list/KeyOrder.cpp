/*
 * Puts rowids in list order by three routes. Where values arrive already sorted without regard to
 * case, only the case ties are put right, run by run, with keys and PlainValues moved in step.
 * Otherwise TextKeySorter collects the rows through add, and sorted then ranks the distinct texts
 * and orders rows by rank. A filtered set needs no values: it takes its order from a longer list
 * already sorted.
 */
#include "core/list/KeyOrder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace list::keyorder {

namespace {

constexpr char16_t asciiLower(char16_t u) { return u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u; }

}  // namespace

bool isPlainAlnum(const QString& s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return isAsciiAlnum(c.unicode()); });
}

int comparePlainAlnum(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* x = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* y = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t p = asciiLower(x[i]), q = asciiLower(y[i]);
        // Digits compare by character, not by number: "a10" comes before "a2" because '1' is below
        // '2'.
        if (p != q) return p < q ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Reached only when the texts differ in letter case at most, so the first differing position
    // decides: "aB" comes before "Ab". Zero is left for identical texts alone.
    for (qsizetype i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] >= 'a' ? -1 : 1;
    return 0;
}

std::optional<std::vector<qint64>> foundInOrder(const std::vector<qint64>& order, const std::vector<qint64>& found) {
    if (found.size() < 2) return found;  // one row (a "=" search) has no order to take
    qint64 top = 0;
    for (qint64 r : found) {
        if (r < 0) return std::nullopt;
        top = std::max(top, r);
    }
    // A set of rowids as bits: rowids are given in sequence, so the set is
    // about as large as the list; far larger ones take the sort instead.
    if (top > qint64(order.size()) * 4 + 65536) return std::nullopt;
    // Rowid r is bit r % 64 of word r / 64, so 130 is bit 2 of word 2; the added word makes room
    // for top itself.
    std::vector<quint64> bits(size_t(top / 64) + 1, 0);
    size_t distinct = 0;
    for (qint64 r : found) {
        quint64& word = bits[size_t(r / 64)];
        const quint64 bit = quint64(1) << (r % 64);
        // A rowid found twice counts once, since the walk over order meets it once.
        if (!(word & bit)) ++distinct;
        word |= bit;
    }
    std::vector<qint64> keys;
    keys.reserve(distinct);
    for (qint64 k : order)
        if (k >= 0 && k <= top && (bits[size_t(k / 64)] >> (k % 64) & 1)) keys.push_back(k);
    // A shortfall means some found rowid is not in order; returning the rest would silently drop
    // that row.
    if (keys.size() != distinct) return std::nullopt;
    return keys;
}

// The indexes in order are positions in the whole list, not relative to from. Spans are copied out
// first because the slots read are also the ones written; the pooled text stays put.
void PlainValues::reorder(size_t from, const std::vector<size_t>& order) {
    std::vector<std::pair<int, int>> spans;
    spans.reserve(order.size());
    for (size_t i : order) spans.push_back(m_spans[i]);
    std::copy(spans.begin(), spans.end(), m_spans.begin() + qsizetype(from));
}

void lowerCaseFirstOnTies(std::vector<qint64>& keys, PlainValues& values) {
    for (size_t a = 0; a < keys.size();) {
        size_t b = a + 1;
        bool mixed = false;
        while (b < keys.size() && !values.isNull(a) && !values.isNull(b) &&
               values.text(b).compare(values.text(a), Qt::CaseInsensitive) == 0) {
            mixed = mixed || values.text(b) != values.text(a);
            ++b;
        }
        if (mixed) {
            std::vector<size_t> run(b - a);
            for (size_t i = 0; i < run.size(); ++i) run[i] = a + i;
            // Stability keeps identical texts in their incoming order: keys 3, 5, 9 with values
            // A1, a1, A1 become 5, 3, 9.
            std::stable_sort(run.begin(), run.end(),
                             [&](size_t x, size_t y) { return comparePlainAlnum(QString(values.text(x)), QString(values.text(y))) < 0; });
            std::vector<qint64> sortedKeys;
            for (size_t i : run) sortedKeys.push_back(keys[i]);
            std::copy(sortedKeys.begin(), sortedKeys.end(), keys.begin() + qsizetype(a));
            values.reorder(a, run);
        }
        a = b;
    }
}

void TextKeySorter::add(qint64 rowid, bool isNull, const QString& v) {
    if (isNull) {
        m_items.push_back({rowid, -1});
        return;
    }
    // The lookup is case-sensitive, so A1 and a1 get separate entries and can rank apart.
    auto it = m_distinct.constFind(v);
    int idx;
    if (it == m_distinct.constEnd()) {
        idx = int(m_values.size());
        m_values.push_back(v);
        m_distinct.insert(v, idx);
    } else {
        idx = it.value();
    }
    m_items.push_back({rowid, idx});
}

std::vector<qint64> TextKeySorter::sorted() {
    // Rank every distinct value once.
    std::vector<int> order(m_values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // One value with another character sends all of them to the collator, so two orders never mix
    // in one list.
    const bool plain = std::all_of(m_values.begin(), m_values.end(), [](const QString& v) { return isPlainAlnum(v); });
    std::vector<QCollatorSortKey> sortKeys;
    if (plain) {
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return comparePlainAlnum(m_values[size_t(a)], m_values[size_t(b)]) < 0; });
    } else {
        QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
        sortKeys.reserve(m_values.size());
        for (const QString& v : m_values) sortKeys.push_back(collator.sortKey(v));
        std::sort(order.begin(), order.end(), [&](int a, int b) { return sortKeys[size_t(a)].compare(sortKeys[size_t(b)]) < 0; });
    }
    // Values the collator calls equal (one with a zero-width space more, an
    // accent written apart) share a rank: rowid decides between them, as on
    // a server.
    std::vector<int> rank(m_values.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t v = size_t(order[i]), before = i > 0 ? size_t(order[i - 1]) : 0;
        // Position serves as rank, so four values with the middle two equal get 0, 1, 1, 3. plain
        // is tested before the sort keys are indexed, because they are empty for plain text.
        rank[v] = i > 0 && !plain && sortKeys[v].compare(sortKeys[before]) == 0 ? rank[before] : int(i);
    }
    std::sort(m_items.begin(), m_items.end(), [&](const Item& a, const Item& b) {
        const int ra = a.value < 0 ? -1 : rank[size_t(a.value)];
        const int rb = b.value < 0 ? -1 : rank[size_t(b.value)];
        return ra != rb ? ra < rb : a.rowid < b.rowid;
    });
    std::vector<qint64> keys;
    keys.reserve(m_items.size());
    for (const Item& i : m_items) keys.push_back(i.rowid);
    return keys;
}

}  // namespace list::keyorder
