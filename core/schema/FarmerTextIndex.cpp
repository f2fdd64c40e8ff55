#include "core/schema/FarmerTextIndex.h"

#include <QHash>
#include <QMutex>
#include <algorithm>
#include <sqlite3.h>

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/Columns.h"

namespace textindex {

namespace {

namespace farmer = schema::farmer;
namespace state = schema::textindexstate;

constexpr int kColumns = 5;

QString q(const QString& name) { return db::quoteIdentifier(name); }

// The index's own writes, by connection (sqlite3_total_changes counts them
// with the records').
QMutex g_tallyLock;
QHash<const void*, qint64>& tally() {
    static QHash<const void*, qint64> t;
    return t;
}

void addToTally(const db::Connection& conn, qint64 changes) {
    QMutexLocker lock(&g_tallyLock);
    tally()[conn.handle()] += changes;
}

// Runs a write of the index, counting what it changed as bookkeeping.
template <typename F>
void bookkept(const db::Connection& conn, F&& write) {
    sqlite3* h = conn.handle();
    const qint64 before = sqlite3_total_changes64(h);
    write();
    addToTally(conn, sqlite3_total_changes64(h) - before);
}

constexpr char16_t folded(char16_t u) { return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u; }

void appendHex(QByteArray& out, quint32 v, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.append(hex[(v >> shift) & 0xF]);
}

// The FTS5 query that every text containing units has: its one word (one
// or two units), or all its pairs.
QByteArray wordsNeeded(const std::u16string& units) {
    QByteArray query;
    std::vector<quint32> pairs;
    if (units.size() == 1) {
        query.append('"');
        appendHex(query, folded(units[0]), 4);
        query.append('"');
        return query;
    }
    for (size_t i = 0; i + 1 < units.size(); ++i) pairs.push_back(quint32(folded(units[i])) << 16 | folded(units[i + 1]));
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (quint32 p : pairs) {
        if (!query.isEmpty()) query.append(" AND ");
        query.append('"');
        appendHex(query, p, 8);
        query.append('"');
    }
    return query;
}

bool isSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

bool hasTable(const db::Connection& conn, const QString& name) {
    db::Statement st(conn, QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = ?"), {name});
    return st.next() && st.int64(0) > 0;
}

QString selectTexts() {
    QStringList cols;
    for (const QString& c : columns()) cols << q(c);
    return cols.join(QStringLiteral(", "));
}

std::optional<std::u16string> columnText(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    const auto* t = static_cast<const char16_t*>(sqlite3_column_text16(st, i));
    const int bytes = sqlite3_column_bytes16(st, i);
    return std::u16string(t ? t : u"", size_t(bytes / 2));
}

QString addSql(const QString& table) { return QStringLiteral("insert into %1 (rowid, 词) values (?, ?)").arg(q(table)); }
QString removeSql(const QString& table) {
    return QStringLiteral("insert into %1 (%1, rowid, 词) values ('delete', ?, ?)").arg(q(table));
}

void bindWords(db::Statement& st, qint64 rowid, const QByteArray& w) {
    sqlite3_stmt* h = st.handle();
    sqlite3_reset(h);
    sqlite3_bind_int64(h, 1, rowid);
    sqlite3_bind_text(h, 2, w.constData(), int(w.size()), SQLITE_TRANSIENT);
    st.next();
}

}  // namespace

const QStringList& columns() {
    static const QStringList c = {farmer::lawRecord, farmer::creditStanding, farmer::officerOpinion, farmer::cooperativeOpinion,
                                  farmer::creditLine};
    return c;
}

QString tableOf(const QString& column) {
    return columns().contains(column) ? QStringLiteral("农户文本_") + column : QString();
}

const QStringList& objects() {
    static const QStringList names = [] {
        QStringList n;
        for (const QString& c : columns()) {
            const QString t = tableOf(c);
            n << t << t + QStringLiteral("_data") << t + QStringLiteral("_idx") << t + QStringLiteral("_config");
        }
        n << state::table << QStringLiteral("农户_文本改动_添加") << QStringLiteral("农户_文本改动_修改") << QStringLiteral("农户_文本改动_删除");
        return n;
    }();
    return names;
}

QByteArray words(const char16_t* units, qsizetype count) {
    std::vector<quint32> singles;
    std::vector<quint32> pairs;
    singles.reserve(size_t(count));
    pairs.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t u = folded(units[i]);
        singles.push_back(u);
        if (i + 1 < count) pairs.push_back(quint32(u) << 16 | folded(units[i + 1]));
    }
    std::sort(singles.begin(), singles.end());
    singles.erase(std::unique(singles.begin(), singles.end()), singles.end());
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    QByteArray out;
    out.reserve(qsizetype(singles.size() * 5 + pairs.size() * 9));
    for (quint32 s : singles) {
        appendHex(out, s, 4);
        out.append(' ');
    }
    for (quint32 p : pairs) {
        appendHex(out, p, 8);
        out.append(' ');
    }
    if (!out.isEmpty()) out.chop(1);
    return out;
}

QByteArray words(const QString& text) { return words(reinterpret_cast<const char16_t*>(text.utf16()), text.size()); }

Status status(const db::Connection& conn) {
    Status s;
    for (const QString& c : columns())
        if (!hasTable(conn, tableOf(c))) return s;
    if (!hasTable(conn, state::table)) return s;
    db::Statement st(conn, QStringLiteral("select %1, %2 from %3").arg(q(state::changes), q(state::indexed), q(state::table)));
    if (!st.next()) return s;  // no state row: nothing can be trusted
    s.changes = st.int64(0);
    s.indexed = st.int64(1);
    s.present = !st.next();
    return s;
}

qint64 bookkeepingChanges(const db::Connection& conn) {
    qint64 own;
    {
        QMutexLocker lock(&g_tallyLock);
        own = tally().value(conn.handle());
    }
    // Each row written to the farmer table makes its trigger count it: one
    // change more.
    return own + status(conn).changes;
}

std::optional<Match> match(const db::Connection& conn, const QString& column, const QString& value, const QString& rowidExpression) {
    const QString table = tableOf(column);
    if (table.isEmpty() || !status(conn).current()) return std::nullopt;
    // The pieces of the pattern between its wildcards: a text LIKE takes
    // contains each of them.
    std::vector<std::u16string> pieces;
    std::u16string piece;
    bool wildcards = false;
    for (QChar c : value) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_')) {
            wildcards = true;
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c.unicode());
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    if (pieces.empty()) return std::nullopt;
    Match m;
    QByteArray query;
    for (const std::u16string& p : pieces) {
        if (!query.isEmpty()) query.append(" AND ");
        query.append(wordsNeeded(p));
    }
    const std::u16string& only = pieces.front();
    const bool wholeUnits = !(only.size() == 1 && isSurrogate(only[0])) &&
                            !(only.size() == 2 && isSurrogate(only[0]) != isSurrogate(only[1]));
    m.exact = !wildcards && pieces.size() == 1 && only.size() <= 2 && wholeUnits;
    m.query = QString::fromLatin1(query);
    m.condition = QStringLiteral("%1 in (select rowid from %2 where %2 match ?)").arg(rowidExpression, q(table));
    return m;
}

// ------------------------------------------------------------ Writer

Writer::Writer(db::Connection& conn) : m_conn(conn) {
    m_active = status(conn).current();
    if (!m_active) return;
    m_read = std::make_unique<db::Statement>(
        conn, QStringLiteral("select %1 from %2 where rowid = ?").arg(selectTexts(), q(farmer::table)));
    for (const QString& c : columns()) {
        m_add.push_back(std::make_unique<db::Statement>(conn, addSql(tableOf(c))));
        m_remove.push_back(std::make_unique<db::Statement>(conn, removeSql(tableOf(c))));
    }
}

Writer::~Writer() = default;

std::optional<Writer::Texts> Writer::read(qint64 rowid) {
    m_read->bind({qlonglong(rowid)});
    if (!m_read->next()) return std::nullopt;
    Texts t;
    for (int i = 0; i < kColumns; ++i) t[size_t(i)] = columnText(m_read->handle(), i);
    m_read->reset();
    return t;
}

void Writer::change(int column, qint64 rowid, const std::optional<std::u16string>& old, const std::optional<std::u16string>& now) {
    if (old == now) return;
    bookkept(m_conn, [&] {
        if (old) bindWords(*m_remove[size_t(column)], rowid, words(old->data(), qsizetype(old->size())));
        if (now) bindWords(*m_add[size_t(column)], rowid, words(now->data(), qsizetype(now->size())));
    });
}

void Writer::before(qint64 rowid) {
    if (m_active) m_before[rowid] = read(rowid);
}

void Writer::written(qint64 rowid) {
    ++m_written;
    if (!m_active) return;
    std::optional<Texts> old;
    if (auto it = m_before.find(rowid); it != m_before.end()) {
        old = it->second;
        m_before.erase(it);
    }
    const std::optional<Texts> now = read(rowid);
    for (int i = 0; i < kColumns; ++i)
        change(i, rowid, old ? (*old)[size_t(i)] : std::nullopt, now ? (*now)[size_t(i)] : std::nullopt);
}

void Writer::finish() {
    if (!m_active || m_written == 0) return;
    bookkept(m_conn, [&] {
        m_conn.execute(QStringLiteral("update %1 set %2 = %2 + ?").arg(q(state::table), q(state::indexed)), {m_written});
    });
    m_written = 0;
}

// ------------------------------------------------------------ rebuild

qint64 rebuild(db::Connection& conn) {
    std::optional<db::Transaction> own;
    if (!conn.inTransaction()) own.emplace(conn);
    // Any object of the index that is missing, as schema.sql makes it (a
    // virtual table makes its shadow tables).
    for (const QString& name : objects()) {
        db::Statement there(conn, QStringLiteral("select count(*) from sqlite_master where name = ?"), {name});
        if (there.next() && there.int64(0) > 0) continue;
        conn.execute(schema::programObjectSql(name));
    }
    qint64 changes = 0;
    {
        db::Statement st(conn, QStringLiteral("select max(%1) from %2").arg(q(state::changes), q(state::table)));
        if (st.next()) changes = st.int64(0);
    }
    qint64 farmers = 0;
    bookkept(conn, [&] {
        std::vector<std::unique_ptr<db::Statement>> add;
        for (const QString& c : columns()) {
            const QString t = tableOf(c);
            conn.execute(QStringLiteral("insert into %1 (%1) values ('delete-all')").arg(q(t)));
            add.push_back(std::make_unique<db::Statement>(conn, addSql(t)));
        }
        db::Statement rows(conn, QStringLiteral("select rowid, %1 from %2").arg(selectTexts(), q(farmer::table)));
        sqlite3_stmt* h = rows.handle();
        while (rows.next()) {
            const qint64 rowid = sqlite3_column_int64(h, 0);
            for (int i = 0; i < kColumns; ++i) {
                if (sqlite3_column_type(h, i + 1) == SQLITE_NULL) continue;
                const auto* t = static_cast<const char16_t*>(sqlite3_column_text16(h, i + 1));
                const int bytes = sqlite3_column_bytes16(h, i + 1);
                bindWords(*add[size_t(i)], rowid, words(t ? t : u"", bytes / 2));
            }
            ++farmers;
        }
        conn.execute(QStringLiteral("delete from %1").arg(q(state::table)));
        conn.execute(QStringLiteral("insert into %1 (%2, %3) values (?, ?)").arg(q(state::table), q(state::changes), q(state::indexed)),
                     {changes, changes});
    });
    if (own) own->commit();
    return farmers;
}

}  // namespace textindex
