#pragma once
// The order of the list's keys as pure functions of the values: no
// connection, no engine. The list sorts a text column in Chinese order
// (QCollator, zh_CN) with ties by rowid and nulls first, and takes a
// filtered list in the whole company's order (foundInOrder).
#include <QLatin1StringView>
#include <QHash>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace list::keyorder {

constexpr bool isAsciiAlnum(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }

// Text made only of ASCII letters and digits sorts in Chinese order exactly as
// letters compared without case, digits before letters, lower case first on a
// tie: cheaper than collation keys for numbers such as 农户编号.
bool isPlainAlnum(const QString& s);

// Two values of plain ASCII letters and digits (isPlainAlnum) in Chinese
// order: letter case ignored, then the shorter first, then lower case first.
int comparePlainAlnum(const QString& a, const QString& b);

// The keys of order (the whole company in list order) that are among found,
// in that order: the filtered list in the same order as the whole one (ties
// and all). Nothing when a row found is not in order (written since), when
// a rowid is negative, or when the rowids are far sparser than the list.
std::optional<std::vector<qint64>> foundInOrder(const std::vector<qint64>& order, const std::vector<qint64>& found);

// Plain ASCII values (or nulls) kept end to end, one per key, as an engine
// hands them over in its NOCASE order.
class PlainValues {
public:
    void add(const char* text, int length) {  // length -1: null
        m_spans.emplace_back(int(m_pool.size()), length);
        if (length > 0) m_pool.append(text, size_t(length));
    }
    size_t size() const { return m_spans.size(); }
    bool isNull(size_t i) const { return m_spans[i].second < 0; }
    QLatin1StringView text(size_t i) const { return QLatin1StringView(m_pool.data() + m_spans[i].first, m_spans[i].second); }
    void reorder(size_t from, const std::vector<size_t>& order);  // the values at from.. in the given order (indexes)

private:
    std::string m_pool;                        // the values, end to end (ASCII only)
    std::vector<std::pair<int, int>> m_spans;  // offset and length in pool; length -1 for null
};

// keys in NOCASE order of their values (one value each): every run of
// values equal but for letter case put in Chinese order (lower case first).
void lowerCaseFirstOnTies(std::vector<qint64>& keys, PlainValues& values);

// Keys with text values (or nulls) sorted in Chinese order: nulls first,
// values the collator calls equal share a rank, ties by rowid. Each
// distinct value is ranked once.
class TextKeySorter {
public:
    void add(qint64 rowid, bool isNull, const QString& value);
    std::vector<qint64> sorted();

private:
    struct Item {
        qint64 rowid;
        int value;  // index into values, -1 for null
    };
    std::vector<Item> m_items;
    std::vector<QString> m_values;
    QHash<QString, int> m_distinct;
};

}  // namespace list::keyorder
