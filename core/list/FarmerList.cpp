#include "core/list/FarmerList.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <new>
#include <sqlite3.h>  // the file engine's own order of plain numbers, read as it hands the text over
#include <thread>
#include <utility>

#include "core/db/DbError.h"
#include "core/db/Identifier.h"
#include "core/ignore.h"
#include "core/records/EditorChecks.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/History.h"

namespace list {

namespace {

// The columns of v农户详细资料 this list knows how to read from the base
// tables. A name is used in SQL only when it is in this list and in the
// view's own column list.
const QStringList& knownViewColumns() {
    static const QStringList names = {QStringLiteral("农户编号"),
                                      QStringLiteral("隶属部门"),
                                      QStringLiteral("姓名"),
                                      QStringLiteral("合同编号"),
                                      QStringLiteral("登记日期"),
                                      QStringLiteral("出生日期"),
                                      QStringLiteral("性别"),
                                      QStringLiteral("民族"),
                                      QStringLiteral("籍贯"),
                                      QStringLiteral("政治面貌"),
                                      QStringLiteral("户口性质"),
                                      QStringLiteral("乡(镇)"),
                                      QStringLiteral("村"),
                                      QStringLiteral("组"),
                                      QStringLiteral("项目1"),
                                      QStringLiteral("单位1"),
                                      QStringLiteral("品种1"),
                                      QStringLiteral("项目2"),
                                      QStringLiteral("单位2"),
                                      QStringLiteral("品种2"),
                                      QStringLiteral("状态"),
                                      QStringLiteral("身份证号"),
                                      QStringLiteral("家庭人口"),
                                      QStringLiteral("承包土地(亩)"),
                                      QStringLiteral("民间借贷(万元)"),
                                      QStringLiteral("身体状况"),
                                      QStringLiteral("其他主要成员"),
                                      QStringLiteral("配偶姓名"),
                                      QStringLiteral("欠信用社贷(万元)"),
                                      QStringLiteral("配偶单位"),
                                      QStringLiteral("其他"),
                                      QStringLiteral("遵纪守法情况"),
                                      QStringLiteral("借款人信用状况"),
                                      QStringLiteral("信贷员意见"),
                                      QStringLiteral("信用社意见"),
                                      QStringLiteral("核定借款额度"),
                                      QStringLiteral("年龄"),
                                      QStringLiteral("配偶年龄"),
                                      QStringLiteral("收入(元)1"),
                                      QStringLiteral("收入(元)2"),
                                      QStringLiteral("照片路径"),
                                      QStringLiteral("职务")};
    return names;
}

// Text columns that hold amounts: compared as numbers by <, >, <= and >=
// when a number is typed, as the number columns are.
const QStringList& amountTextColumns() {
    static const QStringList names = {QStringLiteral("家庭人口"), QStringLiteral("承包土地(亩)"), QStringLiteral("民间借贷(万元)"),
                                      QStringLiteral("欠信用社贷(万元)"), QStringLiteral("收入(元)2")};
    return names;
}

bool isNumberType(db::FieldType type) { return type == db::FieldType::Number || type == db::FieldType::Integer; }

// Whether the file engine reads a text compared with a number or date
// column as a number (its numeric affinity): spaces around it, a sign,
// digits with one point at most, an exponent of any length.
bool fileReadsAsNumber(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^[ \\t\\n\\r\\f\\v]*[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]+)?[ \\t\\n\\r\\f\\v]*$"));
    return form.match(text).hasMatch();
}

// Such a text as a server's numeric reads it: the text itself when short
// and without an exponent; otherwise the value as a double (an exponent
// beyond a double's range as an infinity, or zero), as the file reads it.
QString numericText(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() <= 40 && !t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) return t;
    QByteArray latin = t.toLatin1();
    if (latin.startsWith('+')) latin.remove(0, 1);
    double d = 0;
    const auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), d);
    Q_UNUSED(end);
    if (ec == std::errc::result_out_of_range) {
        const qsizetype e = latin.toLower().indexOf('e');
        if (e >= 0 && e + 1 < latin.size() && latin[e + 1] == '-') return QStringLiteral("0");
        return latin.startsWith('-') ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    }
    if (ec != std::errc()) return QStringLiteral("NaN");  // not reached: the form was checked
    return QString::number(d, 'g', 17);
}

const QString kDept = QStringLiteral("隶属部门");
const QString kNumber = QStringLiteral("农户编号");
const QString kName = QStringLiteral("姓名");
const QString kPost = QStringLiteral("职务");
const QString kPhoto = QStringLiteral("照片路径");

// " < " → "<"; "" when the text is none of the listed comparisons.
QString sqlOperator(const QString& comparison) {
    if (!comparisonTexts().contains(comparison)) return {};
    QString op = comparison;
    op.remove(QLatin1Char(' '));
    return op;
}

// A typed date read as the editor reads it (2008-3-7, 2008/03/07, 2008年3月7日
// ...) and compared as stored (yyyy-MM-dd); other text unchanged.
QString normalisedDate(const QString& value) {
    const QDate d = records::readDate(value);
    return d.isValid() ? d.toString(Qt::ISODate) : value;
}

// The distinct characters of a LIKE pattern that a name it takes holds as
// they are (the wildcards % and _ left out, and the letters A-Z, which LIKE
// takes in either case), as the text of a text[] with every element quoted;
// empty when none is left. Taken from the text the server is sent: the
// pattern's UTF-8 up to a NUL, where the server's copy ends (a character
// outside the BMP is one element).
QString patternCharacters(const QString& pattern) {
    QStringList chars;
    for (char32_t c : QString::fromUtf8(pattern.toUtf8()).toUcs4()) {
        if (c == 0) break;
        if (c == U'%' || c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) continue;
        const QString one = QString::fromUcs4(&c, 1);
        if (!chars.contains(one)) chars << one;
    }
    if (chars.isEmpty()) return {};
    for (QString& one : chars)
        one = QLatin1Char('"') + one.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
              QLatin1Char('"');
    return QLatin1Char('{') + chars.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The most characters (code points) of the pattern in a row without a
// wildcard between them: what a trigram index can take from it.
int longestPlainRun(const QString& pattern) {
    int longest = 0, run = 0;
    for (char32_t c : pattern.toUcs4()) {
        run = (c == U'%' || c == U'_') ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// A stored date (yyyy-MM-dd) written without leading zeros of month and day,
// 2018-02-05 as 2018-2-5; null for a value not stored in that form.
QString unpaddedDate(const db::Dialect& dialect, const QString& e) {
    return QStringLiteral(
               "(case when %2 then substr(%1, 1, 5) || "
               "cast(substr(%1, 6, 2) as integer) || '-' || cast(substr(%1, 9, 2) as integer) end)")
        .arg(e, dialect.startsWithIsoDate(e));
}

// Text made only of ASCII letters and digits sorts in Chinese order exactly as
// letters compared without case, digits before letters, lower case first on a
// tie: cheaper than collation keys for numbers such as 农户编号.
constexpr bool isAsciiAlnum(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }

bool isPlainAlnum(const QString& s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return isAsciiAlnum(c.unicode()); });
}

constexpr char16_t asciiLower(char16_t u) { return u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u; }

// Two values of plain ASCII letters and digits (isPlainAlnum) in Chinese
// order: letter case ignored, then the shorter first, then lower case first.
int comparePlainAlnum(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* x = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* y = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t p = asciiLower(x[i]), q = asciiLower(y[i]);
        if (p != q) return p < q ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] >= 'a' ? -1 : 1;
    return 0;
}

db::DbError unknownColumn(const QString& name) {
    return db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(name));
}

// The description of the exception being handled, as the windows word it.
QString currentDescription() {
    int number = 0;
    QString description;
    db::describeCurrentException(number, description);
    return description;
}

// The column a list is sorted by: its name, type and expression on the base tables.
struct SortOrder {
    QString column;
    db::FieldType type;
    QString expr;
};

// Text in Chinese order; 职务 (always empty) leaves the rows in rowid order.
bool sortsAsText(const SortOrder& sort) {
    return (sort.type == db::FieldType::Text || sort.type == db::FieldType::Memo) && sort.column != kPost;
}

// The keys of the list sorted by a text column in Chinese order by the
// engine itself, ties by rowid; empty when the engine has no such order (the
// file: the program sorts).
QString engineChineseOrderSql(const db::Dialect& dialect, const SortOrder& sort, const QString& where) {
    if (dialect.chineseOrder(sort.expr).isEmpty()) return {};
    const QString filter = where.isEmpty() ? QString() : QStringLiteral(" where ") + where;
    if (sort.column != kDept)
        return QStringLiteral("select f.rowid from 农户详细资料 f") + filter +
               dialect.orderBy({{dialect.chineseOrder(sort.expr), false, true}, {QStringLiteral("f.rowid")}});
    // By department: the departments' names ranked in that order once (one
    // rank for equal names), the farmers sorted by their department's rank;
    // no name, or no department, first.
    return QStringLiteral(
               "select f.rowid from 农户详细资料 f left join (select id, case when 隶属部门 is not null then dense_rank() over (") +
           dialect.orderBy({{dialect.chineseOrder(QStringLiteral("隶属部门")), false, true}}).trimmed() +
           QStringLiteral(") end as r from 隶属部门) d on d.id = f.隶属部门") + filter +
           dialect.orderBy({{QStringLiteral("d.r")}, {QStringLiteral("f.rowid")}});
}

// The list's row keys in list order: the filter on the base tables, sorted by
// the sort column (text in Chinese order, numbers and dates by value), ties by
// rowid. Uses nothing but its arguments: a background search runs it on a
// connection of its own.
std::vector<qint64> keysInOrder(db::Connection& conn, const SortOrder& sort, const QString& where, const db::Params& params) {
    const QString from =
        QStringLiteral("select f.rowid%1 from 农户详细资料 f") + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where);
    std::vector<qint64> keys;
    if (!sortsAsText(sort)) {
        const db::Dialect dialect = conn.dialect();
        const QString order = sort.column == kPost ? dialect.orderBy({{QStringLiteral("f.rowid")}})
                                                   : dialect.orderBy({{sort.expr}, {QStringLiteral("f.rowid")}});
        db::Statement st(conn, from.arg(QString()) + order, params);
        while (st.next()) keys.push_back(st.int64(0));
        return keys;
    }

    // A server sorts in Chinese order itself (its collation is the collator
    // below), ties by rowid; the whole company by 农户编号 or 姓名 is read
    // from the column's index alone.
    if (const QString sql = engineChineseOrderSql(conn.dialect(), sort, where); !sql.isEmpty()) {
        db::Statement st(conn, sql, params);
        while (st.next()) keys.push_back(st.int64(0));
        return keys;
    }

    // Text made only of ASCII letters and digits (numbers such as 农户编号)
    // sorts in Chinese order exactly as in the engine's NOCASE order with
    // lower case first on a tie: the engine orders the list unless some
    // listed value has another character.
    if (sort.column != kDept && conn.engine() == db::Engine::SQLite) {
        const QString expr = sort.expr;
        // 1 for a value with another character; 0 for plain text and null.
        const QString other = QStringLiteral("coalesce(") + expr + QStringLiteral(" glob '*[^0-9A-Za-z]*', 0)");
        const QString order = expr + QStringLiteral(" collate nocase, ") + expr + QStringLiteral(" collate binary desc, f.rowid");
        if (where.isEmpty()) {
            // The whole list in the engine's order (the column's index serves
            // it), each value checked here as the engine hands it over;
            // values equal but for letter case are then put lower case first.
            std::string pool;                        // the values, end to end (ASCII only)
            std::vector<std::pair<int, int>> spans;  // offset and length in pool; length -1 for null
            bool plain = true;
            {
                db::Statement st(conn,
                                 from.arg(QStringLiteral(", ") + expr) + QStringLiteral(" order by ") + expr + QStringLiteral(", f.rowid"));
                sqlite3_stmt* h = st.handle();
                while (st.next()) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(h, 1));
                    const int n = t ? sqlite3_column_bytes(h, 1) : -1;
                    for (int i = 0; i < n && plain; ++i) plain = isAsciiAlnum(char16_t(static_cast<unsigned char>(t[i])));
                    if (!plain) break;
                    keys.push_back(sqlite3_column_int64(h, 0));
                    spans.emplace_back(int(pool.size()), n);
                    if (n > 0) pool.append(t, size_t(n));
                }
            }
            if (plain) {
                auto text = [&](size_t i) { return QLatin1StringView(pool.data() + spans[i].first, spans[i].second); };
                for (size_t a = 0; a < keys.size();) {
                    size_t b = a + 1;
                    bool mixed = false;
                    while (b < keys.size() && spans[a].second >= 0 && spans[b].second >= 0 &&
                           text(b).compare(text(a), Qt::CaseInsensitive) == 0) {
                        mixed = mixed || text(b) != text(a);
                        ++b;
                    }
                    if (mixed) {
                        std::vector<size_t> run(b - a);
                        for (size_t i = 0; i < run.size(); ++i) run[i] = a + i;
                        std::stable_sort(run.begin(), run.end(),
                                         [&](size_t x, size_t y) { return comparePlainAlnum(QString(text(x)), QString(text(y))) < 0; });
                        std::vector<qint64> sortedKeys;
                        std::vector<std::pair<int, int>> sortedSpans;
                        for (size_t i : run) {
                            sortedKeys.push_back(keys[i]);
                            sortedSpans.push_back(spans[i]);
                        }
                        std::copy(sortedKeys.begin(), sortedKeys.end(), keys.begin() + qsizetype(a));
                        std::copy(sortedSpans.begin(), sortedSpans.end(), spans.begin() + qsizetype(a));
                    }
                    a = b;
                }
                return keys;
            }
            keys.clear();
        } else {
            // A filtered list is found through the filter's own index and
            // sorted after, in one pass ("+": the order's index would visit
            // every row); rows with other characters come first and send the
            // list to the sort below.
            db::Statement st(
                conn, from.arg(QStringLiteral(", ") + other) + QStringLiteral(" order by ") + other + QStringLiteral(" desc, +") + order,
                params);
            bool plain = true;
            while (st.next()) {
                if (!st.isNull(1) && st.int64(1) != 0) {
                    plain = false;
                    break;
                }
                keys.push_back(st.int64(0));
            }
            if (plain) return keys;
            keys.clear();
        }
    }

    // Text: (rowid, value) pairs sorted here.
    struct Item {
        qint64 rowid;
        int value;  // index into values, -1 for null
    };
    std::vector<Item> items;
    std::vector<QString> values;
    QHash<QString, int> distinct;
    auto addValue = [&](qint64 rowid, bool isNull, const QString& v) {
        if (isNull) {
            items.push_back({rowid, -1});
            return;
        }
        auto it = distinct.constFind(v);
        int idx;
        if (it == distinct.constEnd()) {
            idx = int(values.size());
            values.push_back(v);
            distinct.insert(v, idx);
        } else {
            idx = it.value();
        }
        items.push_back({rowid, idx});
    };
    if (sort.column == kDept) {
        QHash<qint64, QString> names;
        QSet<qint64> nullNames;
        db::Statement d(conn, QStringLiteral("select id, 隶属部门 from 隶属部门"));
        while (d.next()) {
            if (d.isNull(1)) nullNames.insert(d.int64(0));
            else names.insert(d.int64(0), d.text(1));
        }
        db::Statement st(conn, from.arg(QStringLiteral(", f.隶属部门")), params);
        while (st.next()) {
            const qint64 id = st.int64(1);
            auto it = st.isNull(1) ? names.constEnd() : names.constFind(id);
            addValue(st.int64(0), it == names.constEnd(), it == names.constEnd() ? QString() : it.value());
        }
    } else {
        db::Statement st(conn, from.arg(QStringLiteral(", ") + sort.expr), params);
        while (st.next()) addValue(st.int64(0), st.isNull(1), st.isNull(1) ? QString() : st.text(1));
    }

    // Rank every distinct value once.
    std::vector<int> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    const bool plain = std::all_of(values.begin(), values.end(), [](const QString& v) { return isPlainAlnum(v); });
    std::vector<QCollatorSortKey> sortKeys;
    if (plain) {
        std::sort(order.begin(), order.end(), [&](int a, int b) { return comparePlainAlnum(values[size_t(a)], values[size_t(b)]) < 0; });
    } else {
        QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
        sortKeys.reserve(values.size());
        for (const QString& v : values) sortKeys.push_back(collator.sortKey(v));
        std::sort(order.begin(), order.end(), [&](int a, int b) { return sortKeys[size_t(a)].compare(sortKeys[size_t(b)]) < 0; });
    }
    // Values the collator calls equal (one with a zero-width space more, an
    // accent written apart) share a rank: rowid decides between them, as on
    // a server.
    std::vector<int> rank(values.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t v = size_t(order[i]), before = i > 0 ? size_t(order[i - 1]) : 0;
        rank[v] = i > 0 && !plain && sortKeys[v].compare(sortKeys[before]) == 0 ? rank[before] : int(i);
    }
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        const int ra = a.value < 0 ? -1 : rank[size_t(a.value)];
        const int rb = b.value < 0 ? -1 : rank[size_t(b.value)];
        return ra != rb ? ra < rb : a.rowid < b.rowid;
    });
    keys.reserve(items.size());
    for (const Item& i : items) keys.push_back(i.rowid);
    return keys;
}

// Rows this connection has written since it was opened (the text index's
// bookkeeping left out).
qint64 connectionChanges(db::Connection& conn) {
    return conn.totalChanges() - textindex::bookkeepingChanges(conn) - history::bookkeepingChanges(conn);
}

// Changes when another connection (another program, the sqlite3 shell) has
// committed to the file; on a server, at every call.
qint64 dataVersion(db::Connection& conn) { return conn.dataVersion(); }

// The list's statements of one opening read together: the engine takes
// and drops its read lock on the file once for them all instead of once for
// each, and they see one state of the file.
class ReadTogether {
public:
    explicit ReadTogether(db::Connection& conn) : m_conn(conn) {
        if (conn.engine() != db::Engine::SQLite || conn.inTransaction()) return;
        conn.execute(QStringLiteral("begin"));
        m_began = true;
    }
    ~ReadTogether() {
        if (m_began && m_conn.inTransaction())
            ignoringErrors("the end of a read that wrote nothing", [this] { m_conn.execute(QStringLiteral("commit")); });
    }
    ReadTogether(const ReadTogether&) = delete;
    ReadTogether& operator=(const ReadTogether&) = delete;

private:
    db::Connection& m_conn;
    bool m_began = false;
};

// The farmer rows written to the file by anyone, as its text index counts
// them (-1 for a file without one).
qint64 fileWrites(db::Connection& conn) {
    const textindex::Status s = textindex::status(conn);
    return s.present ? s.changes : -1;
}

// The rowids a condition finds, in any order.
std::vector<qint64> rowidsFound(db::Connection& conn, const QString& sql, const db::Params& params) {
    std::vector<qint64> found;
    db::Statement st(conn, sql, params);
    sqlite3_stmt* h = st.handle();
    while (st.next()) found.push_back(sqlite3_column_int64(h, 0));
    return found;
}

// The keys of order (the whole company in list order) that are among found,
// in that order: the filtered list in the same order as the whole one (ties
// and all). Nothing when a row found is not in order (written since).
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
    std::vector<quint64> bits(size_t(top / 64) + 1, 0);
    size_t distinct = 0;
    for (qint64 r : found) {
        quint64& word = bits[size_t(r / 64)];
        const quint64 bit = quint64(1) << (r % 64);
        if (!(word & bit)) ++distinct;
        word |= bit;
    }
    std::vector<qint64> keys;
    keys.reserve(distinct);
    for (qint64 k : order)
        if (k >= 0 && k <= top && (bits[size_t(k / 64)] >> (k % 64) & 1)) keys.push_back(k);
    if (keys.size() != distinct) return std::nullopt;
    return keys;
}

// The rowids partSql finds (params as for the whole; the part's lowest
// and highest rowid go after the first), the rowids of order cut in parts
// read by 2 to 6 connections of their own at the same time, each taking the
// next part not yet taken until none is left (four parts a connection, so
// that one slower connection does not keep the others waiting); each
// connection reads its parts in one snapshot where the file's count of
// farmer rows written is still writes. Nothing when a part cannot be read
// so (the caller reads the whole then).
std::optional<std::vector<qint64>> rowidsInParts(const QString& connectionString, const std::atomic<bool>* stop,
                                                 const std::vector<qint64>& order, qint64 writes, const QString& partSql,
                                                 const db::Params& params) {
    if (order.empty() || params.empty()) return std::nullopt;
    const qint64 top = *std::max_element(order.begin(), order.end());
    const int readers = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 6u));
    const int parts = readers * 4;
    std::vector<std::vector<qint64>> found(static_cast<size_t>(parts));
    std::vector<char> read(static_cast<size_t>(parts), 0);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            ignoringErrors("a part of a search read again whole", [&] {
                db::Connection conn;
                conn.Open(connectionString);
                conn.stopWhen(stop);
                conn.execute(QStringLiteral("begin"));
                if (fileWrites(conn) != writes) return;
                for (int i = next++; i < parts; i = next++) {
                    const qint64 low = i == 0 ? std::numeric_limits<qint64>::min() : top / parts * i + 1;
                    const qint64 high = i + 1 == parts ? std::numeric_limits<qint64>::max() : top / parts * (i + 1);
                    db::Params own = params;
                    own.insert(own.begin() + 1, {qlonglong(low), qlonglong(high)});
                    found[size_t(i)] = rowidsFound(conn, partSql, own);
                    read[size_t(i)] = 1;
                }
                conn.execute(QStringLiteral("commit"));
            });
        });
    }
    for (std::thread& t : threads) t.join();
    if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;
    std::vector<qint64> all;
    for (const std::vector<qint64>& f : found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

}  // namespace

const QStringList& comparisonTexts() {
    static const QStringList c = {QStringLiteral("Like "), QStringLiteral("= "), QStringLiteral(" < "), QStringLiteral(" > "),
                                  QStringLiteral("<="),    QStringLiteral(">="), QStringLiteral("<>")};
    return c;
}

int farmersInDepartmentNamed(db::Connection& conn, const QString& name) {
    db::Statement st(conn, QStringLiteral("select count(*) from v农户详细资料 where 隶属部门=?"), {name});
    return st.next() ? int(st.int64(0)) : 0;
}

struct FarmerList::BackgroundSearch {
    std::thread thread;
    std::atomic<bool> dropped{false};
};

// The whole company's keys read on the list's second connection: what the
// list's connection counted when the read started, and the keys once read.
struct FarmerList::AsideRead {
    std::thread thread;
    KeysState state;
    std::vector<qint64> keys;
    bool ok = false;
};

FarmerList::FarmerList() = default;

FarmerList::~FarmerList() {
    dropWholeCompanyRead();
    dropBackgroundSearch();
}

// ------------------------------------------------------------ columns

void FarmerList::readViewColumns(db::Connection& conn) {
    m_viewColumns.clear();
    m_viewTypes.clear();
    db::Statement st(conn, QStringLiteral("select * from v农户详细资料"));
    for (int i = 0; i < st.columnCount(); ++i) {
        const QString name = st.columnName(i);
        m_viewColumns << name;
        m_viewTypes.insert(name, db::describeColumn(name, st.declaredType(i)).type);
    }
}

bool FarmerList::isViewColumn(const QString& name) const { return m_viewColumns.contains(name) && knownViewColumns().contains(name); }

db::FieldType FarmerList::viewType(const QString& name) const { return m_viewTypes.value(name, db::FieldType::Text); }

void FarmerList::requireViewColumn(const QString& name) const {
    if (!isViewColumn(name)) throw unknownColumn(name);
}

QString FarmerList::baseExpression(const QString& viewColumn) const {
    if (!isViewColumn(viewColumn)) return {};
    if (viewColumn == kDept) return QStringLiteral("d.隶属部门");
    if (viewColumn == kPost) return QStringLiteral("NULL");
    return QStringLiteral("f.") + db::quoteIdentifier(viewColumn);
}

void FarmerList::showSearchColumns(const QString& searchColumn) {
    m_allColumns = false;
    m_searchColumn = searchColumn;
}

QStringList FarmerList::columnNames() const {
    if (m_allColumns) return m_viewColumns;
    QStringList c{kNumber, kDept, kName};
    if (!c.contains(m_searchColumn)) c << m_searchColumn;
    return c;
}

// ------------------------------------------------------------ rows

// Condition on the base tables equal to the view's: a condition on the
// department's name picks department ids. rowidSql, when asked for: a query
// of the rowids the condition takes, with the same parameters (the text
// index's own when it alone answers).
void FarmerList::condition(db::Connection& conn, bool wholeCompany, QString& where, db::Params& params, QString* rowidSql,
                           QString* partSql) const {
    if (rowidSql) rowidSql->clear();
    if (partSql) partSql->clear();
    if (wholeCompany) return;
    conditionOnly(conn, where, params, rowidSql, partSql);
    if (rowidSql && rowidSql->isEmpty() && !where.isEmpty())
        *rowidSql = QStringLiteral("select f.rowid from 农户详细资料 f where ") + where;
}

void FarmerList::conditionOnly(db::Connection& conn, QString& where, db::Params& params, QString* rowidSql, QString* partSql) const {
    if (m_filter.kind == Filter::Kind::Department) {
        where = QStringLiteral("f.隶属部门 in (select id from 隶属部门 where 隶属部门 = ?)");
        params.emplace_back(m_filter.department);
    } else if (m_filter.kind == Filter::Kind::Search) {
        const QString expr = baseExpression(m_filter.column);
        if (expr.isEmpty()) throw unknownColumn(m_filter.column);
        const QString op = sqlOperator(m_filter.comparison);
        if (op.isEmpty()) throw db::DbError(5, QStringLiteral("无效的比较运算符。"));
        QString value = m_filter.value;
        const db::FieldType type = viewType(m_filter.column);
        if (type == db::FieldType::Date || type == db::FieldType::DateTime) value = normalisedDate(value);
        // "Contains": for a value without wildcards and without ASCII
        // letters (which LIKE compares ignoring case) the same test as
        // LIKE, and quicker over long texts. A pattern longer than the
        // engine takes stays a LIKE, which the engine refuses.
        const bool like = op == QLatin1String("Like");
        const int longestPattern = conn.likePatternLimit();
        bool plainPart =
            like && !value.contains(QLatin1Char('%')) && !value.contains(QLatin1Char('_')) && value.toUtf8().size() + 2 <= longestPattern;
        for (QChar c : value)
            if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) plainPart = false;
        const db::Dialect dialect = conn.dialect();
        const bool server = conn.engine() == db::Engine::PostgreSQL;
        // An amount compared by <, >, <= or >= with a number typed: the
        // cells that are numbers, compared as numbers (cellsNotNumbers()
        // counts the others).
        if (comparesNumbers()) {
            const double typed = *db::plainNumber(value);
            if (server && isNumberType(type)) {
                where = expr + QLatin1Char(' ') + op + QStringLiteral(" cast(? as numeric)");
                params.emplace_back(numericText(value));
            } else {
                where = dialect.numberOf(expr) + QLatin1Char(' ') + op + QStringLiteral(" ?");
                params.emplace_back(typed);
            }
            return;
        }
        // The file compares a number or date column with a typed text that
        // reads as a number as a number (a number is below every text), and
        // with any other text as text (bytes for a date): a server's columns
        // of those kinds answer the same.
        const bool numberColumn = isNumberType(type), dateColumn = type == db::FieldType::Date || type == db::FieldType::DateTime;
        if (server && !like && (numberColumn || dateColumn)) {
            if (fileReadsAsNumber(value)) {
                if (numberColumn) {
                    where = expr + QLatin1Char(' ') + op + QStringLiteral(" cast(? as numeric)");
                    params.emplace_back(numericText(value));
                } else {
                    const bool above = op == QLatin1String("<>") || op == QLatin1String(">") || op == QLatin1String(">=");
                    where = above ? expr + QStringLiteral(" is not null") : QStringLiteral("0 = 1");
                }
            } else if (numberColumn) {
                const bool below = op == QLatin1String("<>") || op == QLatin1String("<") || op == QLatin1String("<=");
                where = below ? expr + QStringLiteral(" is not null") : QStringLiteral("0 = 1");
            } else {
                where = expr + QStringLiteral(" collate \"C\" ") + op + QStringLiteral(" ?");
                params.emplace_back(value);
            }
            return;
        }
        auto test = [&](const QString& e) {
            if (plainPart) return dialect.containsExactly(e);
            if (like) return dialect.containsLike(e);
            // Text without NOCASE (a path) compares by code point, as on the file.
            if (server && m_filter.column == kPhoto) return e + QStringLiteral(" collate \"C\" ") + op + QStringLiteral(" ?");
            return e + QLatin1Char(' ') + op + QStringLiteral(" ?");
        };
        // A number contains the text the file shows of it: no trailing
        // zeros after the point (4.50 is 4.5), none at all for a whole number.
        const QString likeExpr = server && like && numberColumn ? QStringLiteral("(trim_scale(%1))::text").arg(expr) : expr;
        // A long text with a current text index: the rows it names, tested
        // with the LIKE itself unless the index alone answers it.
        if (like && value.toUtf8().size() + 2 <= longestPattern) {
            if (std::optional<textindex::Match> m = textindex::match(conn, m_filter.column, value, QStringLiteral("f.rowid"))) {
                where = m->condition;
                params.emplace_back(m->query);
                if (m->exact && rowidSql) {
                    const QString table = db::quoteIdentifier(textindex::tableOf(m_filter.column));
                    *rowidSql = QStringLiteral("select rowid from %1 where %1 match ?").arg(table);
                }
                if (!m->exact) {
                    where += QStringLiteral(" and ") + test(expr);
                    params.emplace_back(value);
                    // The same for the rowids between two more parameters
                    // (after the first): the rows the index names, in parts.
                    if (partSql) {
                        const QString table = db::quoteIdentifier(textindex::tableOf(m_filter.column));
                        *partSql = QStringLiteral(
                                       "select f.rowid from 农户详细资料 f where f.rowid in "
                                       "(select rowid from %1 where %1 match ? and rowid between ? and ?) and ")
                                       .arg(table) +
                                   test(expr);
                    }
                }
                return;
            }
        }
        if (m_filter.column == kDept)
            where = QStringLiteral("f.隶属部门 in (select id from 隶属部门 where ") + test(QStringLiteral("隶属部门")) + QLatin1Char(')');
        else where = test(likeExpr);
        params.emplace_back(value);
        // A server's names with every character of the pattern, from the
        // index of their characters (schema-server-chars.sql): the few rows
        // the test above then reads, instead of every name. (_text is
        // text[], written without the brackets that name a column here.)
        if (like && m_filter.column == kName && conn.engine() == db::Engine::PostgreSQL) {
            if (const QString chars = patternCharacters(value); !chars.isEmpty()) {
                where += QStringLiteral(" and quellmark_chars(%1) @> cast(? as _text)").arg(expr);
                params.emplace_back(chars);
            }
        }
        // A server's long texts, through their indexes (schema-server-texts.sql):
        // a pattern with three characters between its wildcards through the
        // trigrams (ILIKE of the same pattern: every row the test above
        // takes, and a few more it then drops), a shorter one through the
        // characters. The test stays, so the rows are exactly LIKE's.
        if (like && conn.engine() == db::Engine::PostgreSQL && textindex::columns().contains(m_filter.column)) {
            if (longestPlainRun(value) >= 3) {
                where += QStringLiteral(" and %1 ilike '%' || ? || '%' escape ''").arg(expr);
                params.emplace_back(value);
            } else if (const QString chars = patternCharacters(value); !chars.isEmpty()) {
                where += QStringLiteral(" and quellmark_chars(%1) @> cast(? as _text)").arg(expr);
                params.emplace_back(chars);
            }
        }
        // A date is shown as stored (2018-02-15) and "contains" is matched
        // on that text; the same date written without leading zeros
        // (2018-2-15), as it is often typed, matches as well.
        if (like && (type == db::FieldType::Date || type == db::FieldType::DateTime)) {
            where = QLatin1Char('(') + where + QStringLiteral(" or ") + test(unpaddedDate(dialect, expr)) + QLatin1Char(')');
            params.emplace_back(value);
        }
    }
}

bool FarmerList::comparesNumbers() const {
    if (m_filter.kind != Filter::Kind::Search || !isViewColumn(m_filter.column)) return false;
    const QString op = sqlOperator(m_filter.comparison);
    if (op != QLatin1String("<") && op != QLatin1String(">") && op != QLatin1String("<=") && op != QLatin1String(">=")) return false;
    if (!amountTextColumns().contains(m_filter.column) && !isNumberType(viewType(m_filter.column))) return false;
    return db::plainNumber(m_filter.value).has_value();
}

std::optional<qint64> FarmerList::cellsNotNumbers(db::Connection& conn) const {
    if (!comparesNumbers()) return std::nullopt;
    const QString expr = baseExpression(m_filter.column);
    // A server's number column holds numbers only.
    if (conn.engine() == db::Engine::PostgreSQL && isNumberType(viewType(m_filter.column))) return 0;
    db::Statement st(
        conn,
        QStringLiteral("select count(*) from 农户详细资料 f where trim(%1) <> '' and %2 is null").arg(expr, conn.dialect().numberOf(expr)));
    return st.next() ? st.int64(0) : 0;
}

void FarmerList::open(db::Recordset& rs, db::Connection& conn, bool wholeCompany, const QString& sortColumn) {
    // Any other opening of the list drops a search still running in the background.
    if (!m_readyKeys) dropBackgroundSearch();
    // A keystroke reads one narrow index end to end (20 to 40 MB at a
    // million farmers): the list's connection keeps a page cache of up to
    // 64 MB (the engine's default is 2 MB), so that the next keystroke finds
    // it in memory instead of reading every page again from the file. It
    // fills only with the pages read.
    if (conn.engine() == db::Engine::SQLite) conn.execute(QStringLiteral("pragma cache_size=-65536"));
    takeWholeCompanyRead(conn, wholeCompany, sortColumn);
    const ReadTogether together(conn);
    QString where, rowidSql;
    db::Params params;
    condition(conn, wholeCompany, where, params, &rowidSql);
    QString columns;
    for (const QString& c : columnNames()) {
        const QString expr = baseExpression(c);
        if (expr.isEmpty()) throw unknownColumn(c);
        columns += QStringLiteral(", ") + expr + QStringLiteral(" as ") + db::quoteIdentifier(c);
    }
    const QString rowSql = QStringLiteral("select f.rowid") + columns +
                           QStringLiteral(" from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门 where f.rowid in (%KEYS%)");
    rs.OpenKeyset(
        conn,
        [this, &conn, sortColumn, where, params, rowidSql] {
            if (m_readyKeys) {  // found in the background for this very list
                std::vector<qint64> keys = std::move(*m_readyKeys);
                m_readyKeys.reset();
                m_keysState.reset();  // read on another connection, at another moment
                return keys;
            }
            if (std::optional<std::vector<qint64>> kept = keptKeys(conn, sortColumn, where, params)) return std::move(*kept);
            if (m_asideKeys) {  // read aside for this very list (or its own, still current), once
                const bool read = !m_keysState || m_keysState->keys != m_asideKeys->keys;
                m_keysState = std::exchange(m_asideKeys, std::nullopt);
                if (read) {
                    ++m_keyReads;
                    ++m_asideTaken;
                }
                return *m_keysState->keys;
            }
            m_keysState.reset();
            KeysState state{conn.identity(), where, params, sortColumn, connectionChanges(conn), dataVersion(conn), {}};
            requireViewColumn(sortColumn);
            ++m_keyReads;
            std::optional<std::vector<qint64>> keys;
            if (!where.isEmpty() && keptOrderCurrent(conn, sortColumn, state.changes, state.dataVersion)) {
                keys = foundInOrder(*m_keptOrder->keys, rowidsFound(conn, rowidSql, params));
                if (keys) ++m_keptOrderUses;
            }
            if (!keys) {
                const bool whole = where.isEmpty() && conn.engine() == db::Engine::SQLite;
                const qint64 writes = whole ? fileWrites(conn) : -1;
                keys = keysInOrder(conn, {sortColumn, viewType(sortColumn), baseExpression(sortColumn)}, where, params);
                if (whole) {
                    // Another program writing meanwhile leaves the count unknown.
                    const qint64 after = writes >= 0 ? fileWrites(conn) : -1;
                    m_keptOrder =
                        KeptOrder{conn.identity(), sortColumn, state.changes, state.dataVersion, writes == after ? writes : -1, {}};
                }
            }
            state.keys = std::make_shared<const std::vector<qint64>>(std::move(*keys));
            if (where.isEmpty() && m_keptOrder && !m_keptOrder->keys) m_keptOrder->keys = state.keys;
            m_keysState = std::move(state);
            return *m_keysState->keys;
        },
        rowSql);
}

// The whole company's order kept for this connection and sort column, and
// nothing written since it was read. The file only: a server reads a
// filtered list in order through its indexes itself, as quickly as the
// rows found would be taken in the kept order.
bool FarmerList::keptOrderCurrent(db::Connection& conn, const QString& sortColumn, qint64 changes, qint64 version) const {
    return conn.engine() == db::Engine::SQLite && m_keptOrder && m_keptOrder->keys && m_keptOrder->handle == conn.identity() &&
           m_keptOrder->sortColumn == sortColumn && m_keptOrder->changes == changes && m_keptOrder->dataVersion == version;
}

FarmerList::KeyQuery FarmerList::engineOrderQuery(db::Connection& conn, bool wholeCompany, const QString& sortColumn) const {
    requireViewColumn(sortColumn);
    const SortOrder sort{sortColumn, viewType(sortColumn), baseExpression(sortColumn)};
    if (!sortsAsText(sort)) return {};
    KeyQuery q;
    QString where;
    condition(conn, wholeCompany, where, q.params);
    q.sql = engineChineseOrderSql(conn.dialect(), sort, where);
    return q;
}

// ------------------------------------------------------------ background search

void FarmerList::startBackgroundSearch(db::Connection& conn, const QString& sortColumn) {
    dropBackgroundSearch();
    QString where, rowidSql, partSql;
    db::Params params;
    condition(conn, false, where, params, &rowidSql, &partSql);
    requireViewColumn(sortColumn);
    const SortOrder sort{sortColumn, viewType(sortColumn), baseExpression(sortColumn)};
    // The whole company's kept order, for the search's connection to take
    // while the file's count of farmer rows written is the one it was read
    // at (department names are not counted: that order is not handed over).
    Keys order;
    qint64 orderWrites = -1;
    if (sortColumn != kDept && keptOrderCurrent(conn, sortColumn, connectionChanges(conn), dataVersion(conn)) &&
        m_keptOrder->fileChanges >= 0) {
        order = m_keptOrder->keys;
        orderWrites = m_keptOrder->fileChanges;
    }
    const QString connectionString = conn.connectionString();
    const quint64 generation = ++m_searchGeneration;
    auto job = std::make_shared<BackgroundSearch>();
    BackgroundSearch* raw = job.get();
    job->thread = std::thread([this, raw, generation, connectionString, sort, where, params, rowidSql, partSql, order, orderWrites] {
        std::vector<qint64> keys;
        bool ok = false;
        QString description;
        try {
            db::Connection own;
            own.Open(connectionString);
            // A dropped search stops within a thousand engine steps.
            own.stopWhen(&raw->dropped);
            std::optional<std::vector<qint64>> inOrder;
            if (order && !partSql.isEmpty()) {
                // Rows to be tested one by one: read in parts at once.
                if (std::optional<std::vector<qint64>> found =
                        rowidsInParts(connectionString, &raw->dropped, *order, orderWrites, partSql, params))
                    inOrder = foundInOrder(*order, *found);
            } else if (order) {
                // The count and the rows found read in one snapshot of the file.
                own.execute(QStringLiteral("begin"));
                if (fileWrites(own) == orderWrites) inOrder = foundInOrder(*order, rowidsFound(own, rowidSql, params));
                own.execute(QStringLiteral("commit"));
            }
            if (inOrder) ++m_keptOrderUses;
            keys = inOrder ? std::move(*inOrder) : keysInOrder(own, sort, where, params);
            ok = true;
        } catch (...) {
            description = currentDescription();
        }
        if (raw->dropped) return;
        // The list outlives the thread (it joins it before it goes), and a
        // call queued to a list since deleted is never made.
        QMetaObject::invokeMethod(
            this,
            [this, generation, keys = std::move(keys), ok, description]() mutable {
                finishBackgroundSearch(generation, std::move(keys), ok, description);
            },
            Qt::QueuedConnection);
    });
    m_background = std::move(job);
}

void FarmerList::dropBackgroundSearch() {
    if (!m_background) return;
    ++m_searchGeneration;  // a result still on its way is ignored
    m_background->dropped = true;
    if (m_background->thread.joinable()) m_background->thread.join();
    m_background.reset();
}

void FarmerList::finishBackgroundSearch(quint64 generation, std::vector<qint64> keys, bool ok, const QString& description) {
    if (generation != m_searchGeneration || !m_background) return;
    if (m_background->thread.joinable()) m_background->thread.join();
    m_background.reset();
    if (ok) m_readyKeys = std::move(keys);
    emit searchFinished(ok, description);
}

// ------------------------------------------------------------ the whole company read aside

// The state is taken on the list's connection before the read starts, with
// no transaction open on it: the keys read after it on the second connection
// see every write the list's connection made and every one committed before,
// as keys read on the list's connection then would (a server's statement
// sees what was committed when it starts). open() takes them only while the
// list's connection has written nothing since.
void FarmerList::startWholeCompanyRead(db::Connection& conn, const QString& sortColumn) noexcept {
    dropWholeCompanyRead();
    try {
        if (conn.inTransaction() || !isViewColumn(sortColumn)) return;
        const qint64 changes = connectionChanges(conn), version = dataVersion(conn);
        // The list has the whole company in this order, and nothing has been
        // written since its keys were read: they are the keys (both engines).
        if (m_keysState && m_keysState->keys && m_keysState->where.isEmpty() && m_keysState->params.empty() &&
            m_keysState->handle == conn.identity() && m_keysState->sortColumn == sortColumn && m_keysState->changes == changes &&
            m_keysState->dataVersion == version) {
            auto job = std::make_unique<AsideRead>();
            job->state = *m_keysState;  // the same keys: nothing is read
            job->ok = true;
            m_aside = std::move(job);
            return;
        }
        if (conn.engine() == db::Engine::SQLite) return;
        auto job = std::make_unique<AsideRead>();
        job->state = KeysState{conn.identity(), QString(), {}, sortColumn, changes, version, {}};
        const SortOrder sort{sortColumn, viewType(sortColumn), baseExpression(sortColumn)};
        const QString connectionString = conn.connectionString();
        AsideRead* raw = job.get();
        // The second connection is this thread's alone until it is joined.
        job->thread = std::thread([this, raw, sort, connectionString] {
            try {
                if (!m_asideConn || !m_asideConn->isOpen() || m_asideConn->connectionString() != connectionString) {
                    m_asideConn.reset();
                    auto own = std::make_unique<db::Connection>();
                    own->Open(connectionString);
                    m_asideConn = std::move(own);
                }
                raw->keys = keysInOrder(*m_asideConn, sort, QString(), {});
                raw->ok = true;
            } catch (...) {
                ignoreError("the whole company's keys not read aside: open() reads them itself");
                m_asideConn.reset();  // opened again by the next read
            }
        });
        m_aside = std::move(job);
    } catch (...) {
        ignoreError("the whole company's keys not read aside: open() reads them itself");
    }
}

void FarmerList::waitForWholeCompanyRead() {
    if (m_aside && m_aside->thread.joinable()) m_aside->thread.join();
}

void FarmerList::dropWholeCompanyRead() noexcept {
    waitForWholeCompanyRead();
    m_aside.reset();
    m_asideKeys.reset();
}

// Ends a read aside; its keys go to this opening's key read when they are
// the whole company's in this order, read for this connection, and the
// connection has written nothing since (and has no transaction open).
void FarmerList::takeWholeCompanyRead(db::Connection& conn, bool wholeCompany, const QString& sortColumn) {
    m_asideKeys.reset();
    if (!m_aside) return;
    waitForWholeCompanyRead();
    const std::unique_ptr<AsideRead> job = std::move(m_aside);
    if (!job->ok || !wholeCompany || job->state.handle != conn.identity() || job->state.sortColumn != sortColumn) return;
    if (conn.inTransaction() || connectionChanges(conn) != job->state.changes) return;
    if (!job->state.keys) job->state.keys = std::make_shared<const std::vector<qint64>>(std::move(job->keys));
    m_asideKeys = std::move(job->state);
}

// ------------------------------------------------------------ kept keys

// What the list knows of one farmer's row: its rowid, its sort value, and
// whether the list's condition takes it. keyCondition picks the row by key.
bool FarmerList::rowFacts(db::Connection& conn, const QString& sortColumn, const QString& where, const db::Params& params,
                          const QString& keyCondition, const QVariant& key, RowMark& out) const {
    const QString sql =
        QStringLiteral("select f.rowid, ") + baseExpression(sortColumn) + QStringLiteral(", ") +
        (where.isEmpty() ? QStringLiteral("1") : QStringLiteral("case when ") + where + QStringLiteral(" then 1 else 0 end")) +
        QStringLiteral(" from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门 where ") + keyCondition;
    db::Params all = params;
    all.push_back(key);
    db::Statement st(conn, sql, all);
    if (!st.next()) return false;
    out.rowid = st.int64(0);
    out.sortValue = st.value(1);
    out.listed = st.int64(2) != 0;
    return !st.next();  // one row only
}

FarmerList::RowMark FarmerList::markRow(db::Connection& conn, const QString& sortColumn, const QString& farmerNumber) const {
    RowMark mark;
    try {
        if (!m_keysState || !isViewColumn(sortColumn)) return mark;
        const KeysState& state = *m_keysState;
        if (state.handle != conn.identity() || state.sortColumn != sortColumn || connectionChanges(conn) != state.changes ||
            dataVersion(conn) != state.dataVersion)
            return mark;
        if (!rowFacts(conn, sortColumn, state.where, state.params, QStringLiteral("f.农户编号 = ?"), farmerNumber, mark)) return mark;
        const bool inKeys = std::find(state.keys->begin(), state.keys->end(), mark.rowid) != state.keys->end();
        if (inKeys != mark.listed) return mark;
        mark.changes = state.changes;
        mark.valid = true;
    } catch (...) {
        ignoreError("the rewritten farmer's row not marked: the list reads its keys again");
        mark.valid = false;
    }
    return mark;
}

// The keys the list has, when the one write since they were read is the
// rewrite of the marked row and that row keeps its place in the list.
std::optional<std::vector<qint64>> FarmerList::keptKeys(db::Connection& conn, const QString& sortColumn, const QString& where,
                                                        const db::Params& params) {
    const std::optional<RowMark> mark = std::exchange(m_rewrite, std::nullopt);  // used once: a Requery reads the keys again
    if (!mark || !mark->valid || !m_keysState) return std::nullopt;
    KeysState& state = *m_keysState;
    try {
        if (state.handle != conn.identity() || state.where != where || state.params != params || state.sortColumn != sortColumn)
            return std::nullopt;
        const qint64 changes = connectionChanges(conn);
        if (state.changes != mark->changes || changes != mark->changes + 1 || dataVersion(conn) != state.dataVersion) return std::nullopt;
        RowMark now;
        if (!rowFacts(conn, sortColumn, where, params, QStringLiteral("f.rowid = ?"), qlonglong(mark->rowid), now)) return std::nullopt;
        if (now.listed != mark->listed || now.sortValue.typeId() != mark->sortValue.typeId() || now.sortValue != mark->sortValue)
            return std::nullopt;
        // The whole company's order holds the row where it was as well.
        if (m_keptOrder && m_keptOrder->handle == state.handle && m_keptOrder->sortColumn == sortColumn &&
            m_keptOrder->changes == state.changes && m_keptOrder->dataVersion == state.dataVersion) {
            m_keptOrder->changes = changes;
            const qint64 writes = m_keptOrder->fileChanges >= 0 ? fileWrites(conn) : -1;
            m_keptOrder->fileChanges = writes == m_keptOrder->fileChanges + 1 ? writes : -1;
        }
        state.changes = changes;
    } catch (...) {
        ignoreError("the list's kept keys not checked against the rewrite: the keys are read again");
        return std::nullopt;
    }
    return *state.keys;
}

}  // namespace list
