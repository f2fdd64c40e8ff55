/*
 * Turns the farmers' long texts into hexadecimal words, kept in one FTS5 table for each column,
 * and a search value into a query on those words. Scattered writes go through a Writer, which
 * compares a row's texts before and after and replaces the words of those that differ. Many new
 * rows go through a Builder, whose threads fill scratch databases that are then copied in. Both
 * end at the state row: triggers raise its count of changes, this code brings the indexed count
 * level, and match() answers only while the two are equal. Writer calls must therefore pair
 * exactly with row writes, with finish() last.
 */
#include "core/schema/FarmerTextIndex.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sqlite3.h>
#include <thread>

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/ignore.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/Columns.h"

namespace textindex {

namespace {

namespace farmer = schema::farmer;
namespace state = schema::textindexstate;

// Must equal the length of columns() and the 5 written out in the header's arrays; a column's
// position in that list is its number in the Writer, the Builder and the selects.
constexpr int kColumns = 5;
// Bytes of words a scratch index keeps in memory before it writes them.
constexpr int kScratchHashSize = 64 * 1024 * 1024;

QString q(const QString& name) { return db::quoteIdentifier(name); }

// The index's own writes, by connection (sqlite3_total_changes counts them
// with the records').
QMutex g_tallyLock;
// Keyed by the address of the engine's connection handle, so two Connection objects never share a
// count while both are open. Touched only under g_tallyLock, since connections may be used from
// different threads.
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
    // The engine's total only grows, so the difference before and after is what write() changed,
    // including rows changed by triggers or behind a virtual table.
    const qint64 before = sqlite3_total_changes64(h);
    write();
    addToTally(conn, sqlite3_total_changes64(h) - before);
}

// Folds exactly what LIKE folds by default: 'A' (0x41) becomes 'a' (0x61), while 'É' stays as it
// is. words() and wordsNeeded() must fold alike, or a search would miss texts that LIKE finds.
constexpr char16_t folded(char16_t u) { return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u; }

// Leading zeros are kept, so 0x61 in 4 digits gives "0061". The fixed lengths keep a single unit
// (4 digits) from ever being taken for a pair (8 digits).
void appendHex(QByteArray& out, quint32 v, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.append(hex[(v >> shift) & 0xF]);
}

// The FTS5 query that every text containing units has: its one word (one
// or two units), or all its pairs.
QByteArray wordsNeeded(const std::u16string& units) {
    // For "abab" the pairs are ab, ba, ab; sorted and made unique they give "00610062" AND
    // "00620061". The text "bab" has both words too but not the pattern, which is why more than
    // two units need the LIKE afterwards. An empty units would give an empty query; match() never
    // passes one.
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

QString selectTexts() {
    QStringList cols;
    for (const QString& c : columns()) cols << q(c);
    return cols.join(QStringLiteral(", "));
}

// Null stays apart from an empty text: null has no row in the index, an empty text has a row
// without words. The text is asked for before its length, because the first call converts it to
// UTF-16 and the length must be that of the converted form, in bytes, hence the halving.
std::optional<std::u16string> columnText(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    const auto* t = static_cast<const char16_t*>(sqlite3_column_text16(st, i));
    const int bytes = sqlite3_column_bytes16(st, i);
    return std::u16string(t ? t : u"", size_t(bytes / 2));
}

QString addSql(const QString& table) { return QStringLiteral("insert into %1 (rowid, 词) values (?, ?)").arg(q(table)); }
// FTS5's 'delete' command, written as an insert into the column named like the table. The index
// keeps no copy of the text, so the command must be given the very words that were put in for that
// rowid; other words would leave the index damaged.
QString removeSql(const QString& table) { return QStringLiteral("insert into %1 (%1, rowid, 词) values ('delete', ?, ?)").arg(q(table)); }

// Serves both addSql() and removeSql(), whose parameters stand in the same order: rowid, then
// words. The words are copied (SQLITE_TRANSIENT), because callers pass a temporary that is gone
// while the statement still holds its binding.
void bindWords(db::Statement& st, qint64 rowid, const QByteArray& w) {
    sqlite3_stmt* h = st.handle();
    sqlite3_reset(h);
    sqlite3_bind_int64(h, 1, rowid);
    sqlite3_bind_text64(h, 2, w.constData(), sqlite3_uint64(w.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    st.next();
}

}  // namespace

const QStringList& columns() {
    static const QStringList c = {farmer::lawRecord, farmer::creditStanding, farmer::officerOpinion, farmer::cooperativeOpinion,
                                  farmer::creditLine};
    return c;
}

// The empty name for a column outside the list is what match() tests to decline the search.
QString tableOf(const QString& column) { return columns().contains(column) ? QStringLiteral("农户文本_") + column : QString(); }

// Each FTS5 table comes before the three shadow tables it brings with it, and the state table
// before the triggers. addMissingObjects() relies on this order: once the first is made, its
// shadow tables are found to exist and are skipped. Five columns of four tables, the state table
// and three triggers make 24 names.
const QStringList& objects() {
    static const QStringList names = [] {
        QStringList n;
        for (const QString& c : columns()) {
            const QString t = tableOf(c);
            n << t << t + QStringLiteral("_data") << t + QStringLiteral("_idx") << t + QStringLiteral("_config");
        }
        n << state::table << QStringLiteral("农户_文本改动_添加") << QStringLiteral("农户_文本改动_修改")
          << QStringLiteral("农户_文本改动_删除");
        return n;
    }();
    return names;
}

// For "ABa" the result is "0061 00610062 0062 00620061": the second 'a' adds no word, as its unit
// was already seen. The result depends on the text alone, which lets change() work out again the
// words to delete from the old text. The working memory is per thread, so the column threads of a
// Builder do not disturb each other.
QByteArray words(const char16_t* units, qsizetype count) {
    // Each word once: units seen are marked with this call's stamp, pairs
    // kept in a small open-addressed set.
    thread_local std::vector<quint32> seenUnit(0x10000, 0);
    thread_local std::vector<quint64> pairSet;
    thread_local quint32 stamp = 0;
    // A new stamp makes all marks of earlier calls stale without clearing 65536 entries for each
    // text. When the stamp wraps round to 0, old marks could look current, so they are cleared and
    // counting starts again at 1.
    if (++stamp == 0) {
        std::fill(seenUnit.begin(), seenUnit.end(), 0);
        stamp = 1;
    }
    // A power of two, so that a mask can take the place of a remainder, and at least twice the
    // count, so that the search for a free place always ends. For 100 units the width becomes 256,
    // for at most 99 pairs.
    size_t width = 64;
    while (width < size_t(count) * 2) width *= 2;
    pairSet.assign(width, 0);  // 0: empty (a pair is stored with bit 32 set)
    // Room for the worst case: each unit adds at most one word of 4 digits and one of 8, each with
    // a space, 5 + 9 = 14 bytes. put() writes without checking, so a longer word needs a larger
    // factor here.
    QByteArray out(qsizetype(count) * 14, Qt::Uninitialized);
    char* w = out.data();
    static const char hex[] = "0123456789abcdef";
    auto put = [&](quint32 v, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *w++ = hex[(v >> shift) & 0xF];
        *w++ = ' ';
    };
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t u = folded(units[i]);
        if (seenUnit[u] != stamp) {
            seenUnit[u] = stamp;
            put(u, 4);
        }
        if (i + 1 == count) break;
        const quint32 pair = quint32(u) << 16 | folded(units[i + 1]);
        // Bit 32 tells the pair of two zero units, whose value is 0, from an empty place.
        const quint64 key = quint64(pair) | (quint64(1) << 32);
        size_t at = (pair * 2654435761u) & (width - 1);
        while (pairSet[at] != 0 && pairSet[at] != key) at = (at + 1) & (width - 1);
        if (pairSet[at] == key) continue;
        pairSet[at] = key;
        put(pair, 8);
    }
    if (w != out.data()) --w;  // the last space
    out.truncate(w - out.data());
    return out;
}

QByteArray words(const QString& text) { return words(reinterpret_cast<const char16_t*>(text.utf16()), text.size()); }

Status status(const db::Connection& conn) {
    Status s;
    // A server has no text index (its searches take the plain LIKE), and is
    // not asked: a failed statement would end its transaction.
    if (conn.engine() != db::Engine::SQLite) return s;
    // A file without the index has none either.
    ignoringErrors("a database without the text index", [&] {
        // The state row read first: its statement, prepared or stepped,
        // brings the connection's schema up to date when another
        // connection changed it (a table made or dropped since).
        db::Statement st(conn, QStringLiteral("select %1, %2 from %3").arg(q(state::changes), q(state::indexed), q(state::table)));
        if (!st.next()) return;  // no state row: nothing can be trusted
        const qint64 changes = st.int64(0), indexed = st.int64(1);
        // More than one state row is as bad as none: it is unclear which counts hold, so the index
        // is reported as not present.
        if (st.next()) return;
        // Every table of the index there, looked up in that schema (the
        // list asks at each keystroke: a read of sqlite_master would cost
        // more than the search).
        auto exists = [&](const QString& table) {
            const QByteArray name = table.toUtf8();
            return sqlite3_table_column_metadata(conn.handle(), "main", name.constData(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr) == SQLITE_OK;
        };
        for (const QString& c : columns())
            if (!exists(tableOf(c))) return;
        // Filled in only after every check has passed; an early return or an error leaves the
        // default Status, whose current() is false, and searches go without the index.
        s.changes = changes;
        s.indexed = indexed;
        s.present = true;
    });
    return s;
}

// Adding 3 farmers makes the triggers raise changes by 3, and the engine's total counts those 3
// updates as well as the 3 rows. A caller who subtracts the growth of this value from the growth
// of the total is left with the records' writes.
qint64 bookkeepingChanges(const db::Connection& conn) {
    if (conn.engine() != db::Engine::SQLite) return 0;  // a server has no text index to keep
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
    // The value "ab%c_" gives the pieces "ab" and "c", and so the query "00610062" AND "0063".
    // Neither the order of the pieces nor the character that '_' demands is in the query, so a
    // value with wildcards is never exact.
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
    // LIKE compares whole characters, the index single UTF-16 units. Half of a surrogate pair in
    // the value would match inside another character, so such a value keeps the LIKE. Both halves
    // together, as for an emoji, are two units and one word, and can be exact.
    const bool wholeUnits =
        !(only.size() == 1 && isSurrogate(only[0])) && !(only.size() == 2 && isSurrogate(only[0]) != isSurrogate(only[1]));
    m.exact = !wildcards && pieces.size() == 1 && only.size() <= 2 && wholeUnits;
    m.query = QString::fromLatin1(query);
    // The one parameter of this condition is to be bound to m.query, not to the value searched
    // for. For 张三 the query is "5f204e09", and exact is true.
    m.condition = QStringLiteral("%1 in (select rowid from %2 where %2 match ?)").arg(rowidExpression, q(table));
    return m;
}

// ------------------------------------------------------------ Writer

Writer::Writer(db::Connection& conn, bool allNew) : m_conn(conn) {
    // Decided once, before the transaction's writes: the first farmer written raises the count of
    // changes, and status() then says the index is not current until finish() brings the counts
    // level.
    m_active = status(conn).current();
    if (!m_active) return;
    m_read =
        std::make_unique<db::Statement>(conn, QStringLiteral("select %1 from %2 where rowid = ?").arg(selectTexts(), q(farmer::table)));
    if (allNew) {
        m_builder = std::make_unique<Builder>(conn.path());
        return;
    }
    for (const QString& c : columns()) {
        m_add.push_back(std::make_unique<db::Statement>(conn, addSql(tableOf(c))));
        m_remove.push_back(std::make_unique<db::Statement>(conn, removeSql(tableOf(c))));
    }
}

Writer::~Writer() = default;

// Nothing when there is no such row, which is how written() recognises a deleted farmer. The
// statement is reset at once, so that it does not stay open on the table between calls.
std::optional<Writer::Texts> Writer::read(qint64 rowid) {
    m_read->bind({qlonglong(rowid)});
    if (!m_read->next()) return std::nullopt;
    Texts t;
    for (int i = 0; i < kColumns; ++i) t[size_t(i)] = columnText(m_read->handle(), i);
    m_read->reset();
    return t;
}

void Writer::change(int column, qint64 rowid, const std::optional<std::u16string>& old, const std::optional<std::u16string>& now) {
    // An unchanged text costs no index write, though the row still counts in m_written, because
    // the trigger counted its write too.
    if (old == now) return;
    bookkept(m_conn, [&] {
        if (old) bindWords(*m_remove[size_t(column)], rowid, words(old->data(), qsizetype(old->size())));
        if (now) bindWords(*m_add[size_t(column)], rowid, words(now->data(), qsizetype(now->size())));
    });
}

void Writer::before(qint64 rowid) {
    if (m_builder) throw db::DbError(SQLITE_MISUSE, QStringLiteral("文本索引:新建的农户不能再改写"));
    // The old texts must be taken now: after the write they can no longer be read, and without
    // them their words could not be removed. A rowid without a row is remembered as having no
    // texts.
    if (m_active) m_before[rowid] = read(rowid);
}

// To be called once for each write of a row, even for a second write of the same row, since the
// triggers count each one. Added, rewritten and deleted rows take the same path: a missing old row
// only adds words, a missing new row only removes them.
void Writer::written(qint64 rowid) {
    ++m_written;
    if (!m_active) return;
    if (m_builder) {
        if (std::optional<Texts> now = read(rowid))
            for (int i = 0; i < kColumns; ++i)
                if ((*now)[size_t(i)]) m_builder->add(i, rowid, std::move(*(*now)[size_t(i)]));
        return;
    }
    std::optional<Texts> old;
    if (auto it = m_before.find(rowid); it != m_before.end()) {
        old = it->second;
        // Forgotten once used, so that a second rewrite of the row in this transaction takes its
        // old texts from a new before() rather than from the state before the first.
        m_before.erase(it);
    }
    const std::optional<Texts> now = read(rowid);
    for (int i = 0; i < kColumns; ++i) change(i, rowid, old ? (*old)[size_t(i)] : std::nullopt, now ? (*now)[size_t(i)] : std::nullopt);
}

void Writer::added(qint64 rowid, const std::array<const QVariant*, kColumns>& texts) {
    if (!m_active || !m_builder) return written(rowid);
    // All texts are checked before any is handed over, so a row goes either wholly from memory or
    // wholly through written(), which reads it back and counts it. It is never indexed or counted
    // twice.
    for (const QVariant* t : texts)
        if (t && !t->isNull() &&
            (t->typeId() != QMetaType::QString || !QStringView(*static_cast<const QString*>(t->constData())).isValidUtf16()))
            return written(rowid);
    ++m_written;
    for (int i = 0; i < kColumns; ++i)
        if (const QVariant* t = texts[size_t(i)]; t && !t->isNull()) {
            const QString& s = *static_cast<const QString*>(t->constData());
            m_builder->add(i, rowid, std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())));
        }
}

bool Writer::finish() {
    if (m_active && m_builder) {
        // The Builder sets the indexed count to the count of changes itself, so adding m_written
        // as well would put it too high.
        m_builder->finishInto(m_conn);  // the index recorded as current
        m_builder.reset();
        m_written = 0;
        return true;
    }
    if (!m_active || m_written == 0) return false;
    // With both counts at 10 and three rows written, the triggers have made changes 13, and adding
    // 3 makes indexed 13 again. A row written without a call to written() leaves the two unequal,
    // and the index unused until it is rebuilt.
    bookkept(m_conn,
             [&] { m_conn.execute(QStringLiteral("update %1 set %2 = %2 + ?").arg(q(state::table), q(state::indexed)), {m_written}); });
    m_written = 0;
    return false;
}

// ------------------------------------------------------------ rebuild

namespace {

// Any object of the index that is missing, as schema.sql makes it (a
// virtual table makes its shadow tables).
void addMissingObjects(db::Connection& conn) {
    for (const QString& name : objects()) {
        db::Statement there(conn, QStringLiteral("select count(*) from sqlite_master where name = ?"), {name});
        if (there.next() && there.int64(0) > 0) continue;
        conn.execute(schema::programObjectSql(name));
    }
}

qint64 farmerChanges(db::Connection& conn) {
    // max() gives one row even from an empty table, and the highest count should there be several
    // rows.
    db::Statement st(conn, QStringLiteral("select max(%1) from %2").arg(q(state::changes), q(state::table)));
    return st.next() ? st.int64(0) : 0;
}

// The index recorded as following every farmer written so far.
void recordCurrent(db::Connection& conn, qint64 changes) {
    // Emptied first, so that exactly one row remains, as status() requires.
    conn.execute(QStringLiteral("delete from %1").arg(q(state::table)));
    conn.execute(QStringLiteral("insert into %1 (%2, %3) values (?, ?)").arg(q(state::table), q(state::changes), q(state::indexed)),
                 {changes, changes});
}

QString selectRows() { return QStringLiteral("select rowid, %1 from %2").arg(selectTexts(), q(farmer::table)); }

}  // namespace

void markBehind(db::Connection& conn) {
    conn.execute(QStringLiteral("delete from %1").arg(q(state::table)));
    // The triggers count changes upwards from 0, and a Writer leaves the indexed count alone while
    // the index is not current, so -1 cannot become equal by later writes. Only recording the
    // index anew ends this.
    conn.execute(QStringLiteral("insert into %1 (%2, %3) values (0, -1)").arg(q(state::table), q(state::changes), q(state::indexed)));
}

bool isIndexObject(const QString& name) {
    // Its FTS5 tables (and the engine's tables behind them), its state row and
    // the triggers that count the farmers' changes into it.
    return name.startsWith(QStringLiteral("农户文本_")) || name.startsWith(QStringLiteral("农户_文本改动_")) || name == state::table;
}

qint64 rebuild(db::Connection& conn) {
    std::optional<db::Transaction> own;
    // A transaction of its own only when the caller has none; otherwise the commit, and with it
    // the fate of the new index, is the caller's.
    if (!conn.inTransaction()) own.emplace(conn);
    addMissingObjects(conn);
    const qint64 changes = farmerChanges(conn);
    qint64 farmers = 0;
    bookkept(conn, [&] {
        std::vector<std::unique_ptr<db::Statement>> add;
        for (const QString& c : columns()) {
            const QString t = tableOf(c);
            // Empties the index without needing the old texts, so it works whatever state the
            // index was in; the row by row 'delete' would need the exact words once put in.
            conn.execute(QStringLiteral("insert into %1 (%1) values ('delete-all')").arg(q(t)));
            add.push_back(std::make_unique<db::Statement>(conn, addSql(t)));
        }
        db::Statement rows(conn, selectRows());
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
        recordCurrent(conn, changes);
    });
    if (own) own->commit();
    return farmers;
}

namespace {

// One column indexed on a thread of its own, into a scratch database.
class ColumnBuilder {
public:
    struct Text {
        qint64 rowid;
        std::u16string units;
    };

    ColumnBuilder(const QString& scratchPath, const QString& table) : m_path(scratchPath) {
        m_conn.Open(db::connectionStringForFile(makeScratch(scratchPath, table)));
        // A scratch file, thrown away when anything fails: no journal.
        sqlite3_db_config(m_conn.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
        m_conn.execute(QStringLiteral("pragma journal_mode = off"));
        m_conn.execute(QStringLiteral("pragma synchronous = off"));
        // Started last, in the body: the connection is open and set up, and the lock and queue
        // declared after m_thread already exist. From here until finish() has joined it, the
        // connection belongs to the thread.
        m_thread = std::thread([this, table] { run(table); });
    }
    ~ColumnBuilder() {
        // Left early: the failure that stops the rebuild is already on its way.
        ignoringErrors("a scratch index left behind by a failed rebuild", [&] { finish(); });
    }

    // Hands over a batch of texts (waits while the thread is far behind).
    void add(std::vector<Text>&& batch) {
        std::unique_lock lock(m_lock);
        // At most four batches wait, which with the Builder's 4096 texts a batch is 16384 texts a
        // column; reading the farmers thus cannot fill the memory when indexing is slower. The
        // wait also ends after a failure, because run() goes on emptying the queue.
        m_wake.wait(lock, [&] { return m_queue.size() < 4; });
        m_queue.push_back(std::move(batch));
        m_wake.notify_all();
    }
    // Waits for the thread; throws what it failed with.
    void finish() {
        {
            std::lock_guard lock(m_lock);
            m_done = true;
            m_wake.notify_all();
        }
        // After the join the thread's error can be read without the lock. A second call, such as
        // the destructor's, finds nothing to join, and the error was taken out when it was thrown,
        // so it is not thrown twice.
        if (m_thread.joinable()) m_thread.join();
        if (!m_error.isEmpty()) {
            const QString e = std::exchange(m_error, QString());
            throw db::DbError(SQLITE_ERROR, e);
        }
    }
    // Copies the index made into the same tables of `into` (after finish()).
    void copyInto(db::Connection& into, const QString& table) {
        for (const char* shadow : {"_data", "_idx", "_config"}) {
            const QString t = q(table + QString::fromLatin1(shadow));
            // A newly made FTS5 table already has rows of its own in these tables, which would
            // collide with those copied or mix with them.
            into.execute(QStringLiteral("delete from %1").arg(t));
            // The scratch file's own settings stay there.
            db::Statement from(m_conn,
                               QStringLiteral("select * from %1%2")
                                   .arg(t, std::strcmp(shadow, "_config") == 0 ? QStringLiteral(" where k <> 'hashsize'") : QString()));
            const int n = from.columnCount();
            QStringList marks;
            for (int i = 0; i < n; ++i) marks << QStringLiteral("?");
            db::Statement to(into, QStringLiteral("insert into %1 values (%2)").arg(t, marks.join(QLatin1Char(','))));
            while (from.next()) {
                sqlite3_reset(to.handle());
                // Values are passed on as they are, blobs included, without conversion: the rows
                // are FTS5's own encoded structure and must arrive byte for byte.
                for (int i = 0; i < n; ++i) sqlite3_bind_value(to.handle(), i + 1, sqlite3_column_value(from.handle(), i));
                to.next();
            }
        }
    }

private:
    static QString makeScratch(const QString& path, const QString& table) {
        sqlite3* raw = nullptr;
        // A large in-memory part before each write of a segment: quicker,
        // and fewer, larger segments (a smaller and quicker index).
        const QByteArray sql = (schema::programObjectSql(table) +
                                QStringLiteral("; insert into %1 (%1, rank) values ('hashsize', %2)").arg(q(table)).arg(kScratchHashSize))
                                   .toUtf8();
        int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr);
        // The error is taken before the close, because its message belongs to the handle. The
        // handle is closed even when opening failed, as the engine requires.
        db::DbError err = rc == SQLITE_OK ? db::DbError(0, QString()) : db::Connection::engineError(raw, rc, path);
        sqlite3_close(raw);
        if (rc != SQLITE_OK) throw err;
        return path;
    }

    void run(const QString& table) {
        // An exception leaving a thread's function would end the program, so each is caught here,
        // kept as text and thrown again by finish() on the caller's thread.
        try {
            db::Transaction all(m_conn);
            db::Statement add(m_conn, addSql(table));
            for (;;) {
                std::vector<Text> batch;
                {
                    std::unique_lock lock(m_lock);
                    m_wake.wait(lock, [&] { return !m_queue.empty() || m_done; });
                    // Woken with an empty queue means m_done is set. Batches still waiting when
                    // finish() is called are therefore all indexed before the commit.
                    if (m_queue.empty()) break;
                    batch = std::move(m_queue.front());
                    m_queue.pop_front();
                    m_wake.notify_all();
                }
                // Done outside the lock, so that the caller can queue further batches during the
                // slow part.
                for (const Text& t : batch) bindWords(add, t.rowid, words(t.units.data(), qsizetype(t.units.size())));
            }
            all.commit();
        } catch (...) {
            int number = 0;
            db::describeCurrentException(number, m_error);
            if (m_error.isEmpty()) m_error = QStringLiteral("文本索引建立失败");
            std::lock_guard lock(m_lock);
            m_queue.clear();
            m_failed = true;
            m_wake.notify_all();
        }
        // A failed thread takes no more texts: the rows still coming are
        // dropped and the whole rebuild fails at finish().
        std::unique_lock lock(m_lock);
        while (!m_done) {
            m_queue.clear();
            m_wake.notify_all();
            m_wake.wait(lock);
        }
    }

    QString m_path;
    db::Connection m_conn;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::vector<Text>> m_queue;
    bool m_done = false;
    bool m_failed = false;
    QString m_error;
};

}  // namespace

struct Builder::Parts {
    // Declared first and so destroyed last: the column builders join their threads and close their
    // databases before the folder with the scratch files is removed.
    QTemporaryDir scratch;
    std::vector<std::unique_ptr<ColumnBuilder>> columns;
    std::vector<std::vector<ColumnBuilder::Text>> batches;
    explicit Parts(const QString& folder) : scratch(folder + QStringLiteral("/.quellmark-index-XXXXXX")) {}
};

Builder::Builder(const QString& databasePath) : m(std::make_unique<Parts>(QFileInfo(databasePath).absolutePath())) {
    if (!m->scratch.isValid())
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("不能建立临时文件夹:%1").arg(QFileInfo(databasePath).absolutePath()));
    for (int i = 0; i < kColumns; ++i)
        m->columns.push_back(std::make_unique<ColumnBuilder>(m->scratch.filePath(QStringLiteral("%1.db").arg(i)), tableOf(columns()[i])));
    m->batches.resize(kColumns);
}

Builder::~Builder() = default;

void Builder::add(int column, qint64 rowid, std::u16string text) {
    std::vector<ColumnBuilder::Text>& batch = m->batches[size_t(column)];
    batch.push_back({rowid, std::move(text)});
    if (batch.size() >= 4096) {
        m->columns[size_t(column)]->add(std::move(batch));
        // A vector that was moved from has no guaranteed content, so it is cleared before it is
        // filled again.
        batch.clear();
    }
}

void Builder::finishInto(db::Connection& conn) {
    for (int i = 0; i < kColumns; ++i) {
        // Hands over what is left below 4096 texts; an empty batch does no harm.
        m->columns[size_t(i)]->add(std::move(m->batches[size_t(i)]));
        m->batches[size_t(i)].clear();
    }
    // Every thread is waited for before conn is touched, so a failure in any column throws while
    // the database still has none of the new index.
    for (auto& c : m->columns) c->finish();
    addMissingObjects(conn);
    // Shadow tables are written directly, which the engine's defensive mode
    // refuses on the program's connections.
    sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    try {
        for (int i = 0; i < kColumns; ++i) m->columns[size_t(i)]->copyInto(conn, tableOf(columns()[i]));
    } catch (...) {
        // Switched back on both ways out, so that a failed copy does not leave the caller's
        // connection open to direct writes of shadow tables.
        sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        throw;
    }
    sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    recordCurrent(conn, farmerChanges(conn));
}

qint64 rebuildFile(const QString& path) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    {
        db::Transaction objects(conn);
        addMissingObjects(conn);
        objects.commit();
    }
    Builder builder(path);
    qint64 farmers = 0;
    db::Transaction all(conn);  // BEGIN IMMEDIATE: no farmer changes until the index is in
    {
        db::Statement rows(conn, selectRows());
        sqlite3_stmt* h = rows.handle();
        while (rows.next()) {
            const qint64 rowid = sqlite3_column_int64(h, 0);
            for (int i = 0; i < kColumns; ++i)
                if (std::optional<std::u16string> t = columnText(h, i + 1)) builder.add(i, rowid, std::move(*t));
            ++farmers;
        }
    }
    builder.finishInto(conn);
    all.commit();
    conn.Close();
    return farmers;
}

void readAnewAfterBuild(db::Connection& conn) {
    try {
        db::Connection other;
        other.Open(conn.connectionString());
        db::Transaction touch(other);
        // The two statements leave no table behind, but their commit changes the file's schema
        // version, which is what makes conn parse the schema again. conn must have committed
        // before this, as two connections cannot write to the file at once.
        other.execute(QStringLiteral("create table quellmark_schema_touch (x)"));
        other.execute(QStringLiteral("drop table quellmark_schema_touch"));
        touch.commit();
    } catch (...) {
        // Not told: the index is not used until rebuilt (quellmark-db reindex).
        ignoringErrors("the text index marked behind after its build", [&] {
            db::Transaction behind(conn);
            markBehind(conn);
            behind.commit();
        });
    }
}

}  // namespace textindex
