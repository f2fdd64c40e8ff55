/*
 * Keeps a change history whose entries form a hash chain: an entry's hash covers its own fields
 * and the hash before it, so an altered, removed or inserted entry can be found. On SQLite, attach
 * gives an opened connection a set of SQL functions and a temporary trigger, which fill in
 * account, batch and hash in the statement that inserts the entry, then move the chain row to the
 * new end. On PostgreSQL the program passes account, batch and notes through settings and server
 * functions. Batch and note write the program's own entries, entries and changeRows read them
 * back, verify walks the chain, and archiveBefore cuts off its older part into a file that can be
 * verified by itself.
 */
#include "core/schema/History.h"

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <sodium.h>
#include <sqlite3.h>

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/schema/ArchiveCheck.h"

namespace history {

namespace {

// Guards currentAccount, the one account name shared by all connections of the program, which the
// seal may read while another thread sets it.
QMutex accountLock;
QString currentAccount;

// The hash's input, built and hashed in one pass.
class Hasher {
public:
    // The previous hash goes in first with no separator before it; the fields that follow bring
    // their own.
    explicit Hasher(const QByteArray& previous) {
        crypto_hash_sha256_init(&m_state);
        add(previous);
    }
    // Takes the previous hash as raw bytes, so the walk over a whole file needs no QByteArray for
    // each entry.
    Hasher(const char* previous, size_t size) {
        crypto_hash_sha256_init(&m_state);
        crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char*>(previous), size);
    }
    // The separator goes before each field, so that text moved from one field to the next changes
    // the hash: "ab","c" and "a","bc" differ. NULL adds one zero byte after the separator and an
    // empty text adds nothing, which keeps these two apart as well. A change to this layout makes
    // the hashes already stored fail in verify.
    void field(const unsigned char* data, size_t size) {
        static const unsigned char separator = 0x1f;
        crypto_hash_sha256_update(&m_state, &separator, 1);
        if (data) crypto_hash_sha256_update(&m_state, data, size);
        else {
            static const unsigned char null = 0;
            crypto_hash_sha256_update(&m_state, &null, 1);
        }
    }
    void field(const std::optional<QString>& v) {
        if (!v) return field(nullptr, 0);
        const QByteArray bytes = v->toUtf8();
        field(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    }
    // Numbers are hashed as decimal text, because the trigger's function and the file walk read
    // them from SQLite as text too; 42 goes in as "42", not as eight bytes.
    void field(std::optional<qint64> v) { field(v ? std::optional<QString>(QString::number(*v)) : std::nullopt); }
    // Lower-case hexadecimal into out (65 bytes with the terminating zero).
    void finish(char* out) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&m_state, digest);
        static const char digits[] = "0123456789abcdef";
        // Two digits for each of the 32 bytes, high half first: 0xa7 gives digits[10] and
        // digits[7], "a7".
        for (size_t i = 0; i < sizeof digest; ++i) {
            out[2 * i] = digits[digest[i] >> 4];
            out[2 * i + 1] = digits[digest[i] & 15];
        }
        out[64] = 0;
    }

private:
    void add(const QByteArray& b) {
        crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char*>(b.constData()), size_t(b.size()));
    }
    crypto_hash_sha256_state m_state;
};

// A file connection's state: the batch its writes belong to now (0: none)
// and the entries it sealed.
struct Context {
    qint64 batch = 0;
    qint64 sealed = 0;
    char last[65] = {};  // the hash of the entry sealed last
};
// Guards the map below, which leads from a connection's handle to its context for code outside the
// SQL functions.
QMutex contextLock;
QHash<const sqlite3*, Context*>& contexts() {
    static QHash<const sqlite3*, Context*> all;
    return all;
}

// quellmark_history_hash(previous, 序号, 批次, 时间, 用户名, 地址, 种类, 表名, 对象, 内容)
void hashFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Counted once for each seal, since the trigger calls this function once per entry;
    // bookkeepingChanges works from this number.
    ++static_cast<Context*>(sqlite3_user_data(ctx))->sealed;
    // The text is asked for before its byte count, as SQLite wants it: the count belongs to the
    // converted text. When the chain has no row the argument is NULL and zero bytes are hashed for
    // it.
    const unsigned char* prev = sqlite3_value_text(argv[0]);
    Hasher h(
        QByteArray(reinterpret_cast<const char*>(prev ? prev : reinterpret_cast<const unsigned char*>("")), sqlite3_value_bytes(argv[0])));
    // The arguments come in the order of kColumns, from 序号 to 内容. entryHash and fileChainWhole
    // feed the same order; if one of the three changes alone, whole chains are reported as broken.
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) h.field(nullptr, 0);
        else {
            const unsigned char* t = sqlite3_value_text(argv[i]);
            h.field(t, size_t(sqlite3_value_bytes(argv[i])));
        }
    }
    // The hash is written into the context, not just returned, so that the trigger's second update
    // can fetch it through quellmark_history_last for the chain row.
    char* hex = static_cast<Context*>(sqlite3_user_data(ctx))->last;
    h.finish(hex);
    sqlite3_result_text(ctx, hex, 64, SQLITE_TRANSIENT);
}

// The hash the connection's last seal made (the chain row's new end).
void lastFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_text(ctx, static_cast<Context*>(sqlite3_user_data(ctx))->last, 64, SQLITE_TRANSIENT);
}

// Asks for the account when the entry is written, so a new sign-in counts at once on open SQLite
// connections. With no account set the result is NULL and 用户名 stays NULL.
void accountFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    const QByteArray name = account().toUtf8();
    if (name.isEmpty()) sqlite3_result_null(ctx);
    else sqlite3_result_text(ctx, name.constData(), int(name.size()), SQLITE_TRANSIENT);
}

// The batch the connection's writes belong to now (its user data); 0: none.
void batchFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    const qint64 batch = static_cast<Context*>(sqlite3_user_data(ctx))->batch;
    if (batch > 0) sqlite3_result_int64(ctx, batch);
    else sqlite3_result_null(ctx);
}

void setBatchFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    static_cast<Context*>(sqlite3_user_data(ctx))->batch = sqlite3_value_int64(argv[0]);
    sqlite3_result_null(ctx);
}

// SQLite calls this when the batch function is replaced or the connection closes. It searches by
// value, not by handle: when attach runs again on the same handle, the map already holds the new
// context, and that one has to stay.
void freeContext(void* p) {
    QMutexLocker lock(&contextLock);
    for (auto it = contexts().begin(); it != contexts().end();) it = it.value() == p ? contexts().erase(it) : std::next(it);
    delete static_cast<Context*>(p);
}

// The seal: the account and batch of the program's connection and the
// chain's hash, in the statement that wrote the entry. An entry the file's
// writer already sealed (a copied history) is left as it is.
const char* const kSealTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS quellmark_history_seal AFTER INSERT ON main.修改记录 WHEN NEW.散列 IS NULL\n"
    "BEGIN\n"
    "  UPDATE 修改记录 SET 用户名 = coalesce(NEW.用户名, quellmark_history_account()),\n"
    "    批次 = coalesce(NEW.批次, quellmark_history_batch()),\n"
    "    散列 = quellmark_history_hash((SELECT 末散列 FROM 修改记录链), NEW.序号, coalesce(NEW.批次, quellmark_history_batch()),\n"
    "      NEW.时间, coalesce(NEW.用户名, quellmark_history_account()), NEW.地址, NEW.种类, NEW.表名, NEW.对象, NEW.内容)\n"
    "  WHERE 序号 = NEW.序号;\n"
    "  UPDATE 修改记录链 SET 末序号 = NEW.序号, 末散列 = quellmark_history_last();\n"
    "END";

void hookOpen(db::Connection& conn) { attach(conn); }

// Every program that has the history in it seals what its connections
// write, from its first connection on.
const bool installedAtStart = [] {
    install();
    return true;
}();

QString q(const QString& name) { return db::quoteIdentifier(name); }

// Local time with the year first, such as 2024-03-05 14:07:09, so comparing as text is comparing
// by time. The date filters and the cut in archiveBefore rely on this.
const QString kNow = QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')");

// next() is what runs the select. On PostgreSQL the last argument, true, limits the setting to the
// current transaction; on SQLite the batch is a number in the connection's context and stays until
// it is set back to 0 here.
void endBatch(db::Connection& conn) {
    if (conn.engine() == db::Engine::PostgreSQL)
        db::Statement(conn, QStringLiteral("select set_config('quellmark.batch', '', true)")).next();
    else db::Statement(conn, QStringLiteral("select quellmark_history_set_batch(0)")).next();
}

}  // namespace

// SQLite connections read the new name at their next seal. An open PostgreSQL connection keeps the
// name it was last told until tellServer runs on it again.
void setAccount(const QString& name) {
    QMutexLocker lock(&accountLock);
    currentAccount = name;
}

QString account() {
    QMutexLocker lock(&accountLock);
    return currentAccount;
}

void install() {
    // sodium_init only fails without a source of randomness; hashing needs none.
    if (sodium_init() < 0) qWarning("libsodium could not be initialised");
    db::Connection::setFileOpenHook(hookOpen);
}

// Looks in the current schema or the main file alone, so a table of the same name in another
// schema or an attached database does not count. The writers and readers here ask this first and
// do nothing on a database without a history.
bool present(db::Connection& conn) {
    const QString sql = conn.engine() == db::Engine::PostgreSQL
                            ? QStringLiteral(
                                  "select count(*) from pg_class where relname = ? and relnamespace = "
                                  "(select oid from pg_namespace where nspname = current_schema())")
                            : QStringLiteral("select count(*) from main.sqlite_master where type = 'table' and name = ?");
    db::Statement st(conn, sql, {table});
    return st.next() && st.int64(0) > 0;
}

void tellServer(db::Connection& conn) {
    // The false makes the setting last for the session, unlike the batch, which ends with the
    // transaction.
    if (conn.engine() == db::Engine::PostgreSQL && conn.isOpen())
        db::Statement(conn, QStringLiteral("select set_config('quellmark.account', ?, false)"), {account()}).next();
}

// Has to run on a connection before it writes to the history: the trigger is temporary and lives
// in the connection, not in the file. Entries inserted without it keep a NULL hash, and verify
// reports them as unsealed.
void attach(db::Connection& conn) {
    if (conn.engine() != db::Engine::SQLite) return tellServer(conn);
    sqlite3* h = conn.handle();
    auto* batch = new Context;
    {
        // The lock is released before the functions are registered. Registering may free an
        // earlier context through freeContext, which takes the same lock, and QMutex cannot be
        // locked twice by one thread.
        QMutexLocker lock(&contextLock);
        contexts().insert(h, batch);
    }
    // The context goes with the last function that holds it.
    sqlite3_create_function_v2(h, "quellmark_history_batch", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, batch, batchFunction, nullptr, nullptr,
                               freeContext);
    // Ten arguments: the previous hash and nine fields, as the trigger passes them. No destructor
    // is given here or for the other functions sharing the context, since the batch function
    // already frees it and a second one would free it twice.
    sqlite3_create_function_v2(h, "quellmark_history_hash", 10, SQLITE_UTF8 | SQLITE_INNOCUOUS, batch, hashFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(h, "quellmark_history_last", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, batch, lastFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(h, "quellmark_history_account", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, accountFunction, nullptr,
                               nullptr, nullptr);
    // Only the program's own statements set the batch: never a trigger or
    // a view of the file.
    sqlite3_create_function_v2(h, "quellmark_history_set_batch", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, batch, setBatchFunction, nullptr,
                               nullptr, nullptr);
    // Straight through the engine: the connection's kept statements are
    // the program's own.
    sqlite3_stmt* st = nullptr;
    // A trigger cannot be made on a table that does not exist. When the history table is created
    // on an open connection, attach has to run again before entries written there are sealed.
    bool has = false;
    if (sqlite3_prepare_v2(h, "select 1 from main.sqlite_master where type = 'table' and name = '修改记录'", -1, &st, nullptr) == SQLITE_OK)
        has = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (!has) return;
    // The trigger reads 末散列 for the new hash before it moves the chain row; the other way round an
    // entry would be chained to itself.
    const int rc = sqlite3_exec(h, kSealTrigger, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw db::Connection::engineError(h, rc);
}

// Gives the row changes the history itself caused on this connection since attach: four sealed
// entries give 12. The count is not taken back on a rollback, and a connection that was not
// attached gives 0.
qint64 bookkeepingChanges(const db::Connection& conn) {
    if (conn.engine() != db::Engine::SQLite) return 0;
    QMutexLocker lock(&contextLock);
    const Context* c = contexts().value(conn.handle());
    // Each entry sealed: the trigger's insert, the seal and the chain's row.
    return c ? 3 * c->sealed : 0;
}

// Computes in the program what the trigger computes in SQL, from the same bytes in the same order.
// The batch has to be passed as stored, NULL included, because 0 would be hashed as the text "0".
QString entryHash(const QString& previous, const Fields& f) {
    Hasher h(previous.toUtf8());
    h.field(f.number);
    h.field(f.batch);
    for (const auto* v : {&f.time, &f.user, &f.address, &f.kind, &f.table, &f.object, &f.content}) h.field(*v);
    char hex[65];
    h.finish(hex);
    return QString::fromLatin1(hex, 64);
}

// Marks the entries written from here on as belonging together. Without a history the batch stays
// inactive, and finish and the destructor then do nothing.
Batch::Batch(db::Connection& conn, const QString& kind, const QString& object) : m_conn(conn), m_kind(kind), m_object(object) {
    if (!present(conn)) return;
    if (conn.engine() == db::Engine::PostgreSQL) {
        db::Statement st(conn, QStringLiteral("select quellmark_history_begin_batch()"));
        m_number = st.next() ? st.int64(0) : 0;
        m_active = true;
        return;
    }
    db::Statement st(conn, QStringLiteral("select 末序号 from %1").arg(q(chainTable)));
    // The batch takes the number after the chain's last entry, so it is new without a counter of
    // its own: a chain ending at 41 gives batch 42. With no chain row it is 1.
    m_number = st.next() ? st.int64(0) + 1 : 1;
    // Ends the read of the chain row, as st itself lives on to the end of the constructor.
    st.reset();
    db::Statement(conn, QStringLiteral("select quellmark_history_set_batch(?)"), {m_number}).next();
    m_active = true;
}

// Covers a batch left without finish, for example by an exception: the batch is ended so that
// later writes do not fall into it, but no closing entry is written. An exception leaving a
// destructor would end the program, hence the catch.
Batch::~Batch() {
    if (!m_active) return;
    try {
        endBatch(m_conn);
    } catch (const db::DbError&) {
        // The connection is gone with its functions: no batch is left to end.
        m_active = false;
    }
}

// Writes the closing entry while the batch still runs, then ends it. If the insert throws,
// m_active is still true and the destructor ends the batch. A second call does nothing.
void Batch::finish(const QString& content) {
    if (!m_active) return;
    if (m_conn.engine() == db::Engine::PostgreSQL)
        db::Statement(m_conn, QStringLiteral("select quellmark_history_note(?, ?, ?)"), {m_kind, m_object, content}).next();
    else
        m_conn.execute(QStringLiteral("insert into %1 (批次, 时间, 种类, 对象, 内容) values (?, %2, ?, ?, ?)").arg(q(table), kNow),
                       {m_number, m_kind, m_object, content});
    endBatch(m_conn);
    m_active = false;
}

void note(db::Connection& conn, const QString& kind, const QString& object, const QString& content) {
    if (!present(conn)) return;
    if (conn.engine() == db::Engine::PostgreSQL) {
        db::Statement(conn, QStringLiteral("select quellmark_history_note(?, ?, ?)"), {kind, object, content}).next();
        return;
    }
    // Names no batch, so the seal puts in the one running on this connection, if there is one.
    conn.execute(QStringLiteral("insert into %1 (时间, 种类, 对象, 内容) values (%2, ?, ?, ?)").arg(q(table), kNow),
                 {kind, object, content});
}

namespace {

// The readers below take these columns by position and the hash covers the first nine in this
// order. Adding or moving a column means changing entryOf, readRow, fileChainWhole and the ten
// placeholders in archiveBefore along with it.
const QString kColumns = QStringLiteral("序号, 批次, 时间, 用户名, 地址, 种类, 表名, 对象, 内容, 散列");

// For display: an entry without a batch gets 0. The check uses readRow instead, which keeps NULL
// apart.
Entry entryOf(const db::Statement& st) {
    Entry e;
    e.number = st.int64(0);
    e.batch = st.isNull(1) ? 0 : st.int64(1);
    e.time = st.text(2);
    e.user = st.text(3);
    e.address = st.text(4);
    e.kind = st.text(5);
    e.table = st.text(6);
    e.object = st.text(7);
    e.content = st.text(8);
    e.hash = st.text(9);
    return e;
}

// One SQL literal of 内容 (quote()'s form) from i on: its value (null for
// NULL) and where it ends.
std::optional<QString> literal(const QString& t, int& i) {
    // A doubled quote stands for one quote and a single one ends the value: from 'it''s' comes
    // it's, with i just past the last quote. Tabs and line breaks inside the quotes belong to the
    // value. Text that ends before the closing quote gives what was read so far.
    if (i < t.size() && t[i] == QLatin1Char('\'')) {
        QString out;
        for (++i; i < t.size(); ++i) {
            if (t[i] == QLatin1Char('\'')) {
                if (i + 1 < t.size() && t[i + 1] == QLatin1Char('\'')) {
                    out += QLatin1Char('\'');
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            out += t[i];
        }
        return out;
    }
    // Without quotes the value runs to the next tab or line break, as with a number or NULL. A
    // quoted 'NULL' was handled above and stays the word.
    const int from = i;
    while (i < t.size() && t[i] != QLatin1Char('\t') && t[i] != QLatin1Char('\n')) ++i;
    const QString word = t.mid(from, i - from);
    if (word == QLatin1String("NULL")) return std::nullopt;
    return word;
}

}  // namespace

// Conditions are joined with "and", and an empty filter gives the whole history. The placeholders
// are filled by position, so each condition has to add its parameters at the same point as its
// text.
std::vector<Entry> entries(db::Connection& conn, const Filter& f) {
    std::vector<Entry> out;
    if (!present(conn)) return out;
    QStringList where;
    db::Params params;
    if (!f.farmer.isEmpty()) {
        where << QStringLiteral("对象 = ? and 表名 = '农户详细资料'");
        params.push_back(f.farmer);
    }
    if (!f.user.isEmpty()) {
        where << QStringLiteral("用户名 = ?");
        params.push_back(f.user);
    }
    // A bare date sorts before all times of its day, so the first day is included whole.
    if (f.since.isValid()) {
        where << QStringLiteral("时间 >= ?");
        params.push_back(f.since.toString(Qt::ISODate));
    }
    if (f.until.isValid()) {
        where << QStringLiteral("时间 < ?");
        // The last day counts in full: until 2024-03-05 becomes a time before 2024-03-06, which
        // still takes in 23:59:59 on the 5th.
        params.push_back(f.until.addDays(1).toString(Qt::ISODate));
    }
    if (!f.kind.isEmpty()) {
        where << QStringLiteral("种类 = ?");
        params.push_back(f.kind);
    }
    if (!f.table.isEmpty()) {
        where << QStringLiteral("表名 = ?");
        params.push_back(f.table);
    }
    // A farmer's entries are matched through the department the farmer has now, not the one at the
    // time of the change; once the farmer's row is deleted they no longer match.
    if (!f.department.isEmpty()) {
        where << QStringLiteral(
            "((表名 = '隶属部门' and 对象 = ?) or (表名 = '农户详细资料' and 对象 in (select f.农户编号 from 农户详细资料 f "
            "join 隶属部门 d on d.id = f.隶属部门 where d.隶属部门 = ?)))");
        // Twice, for the two placeholders in the condition above.
        params.push_back(f.department);
        params.push_back(f.department);
    }
    QString sql = QStringLiteral("select %1 from %2").arg(kColumns, q(table));
    if (!where.isEmpty()) sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
    sql += f.newestFirst ? QStringLiteral(" order by 序号 desc") : QStringLiteral(" order by 序号");
    if (f.limit > 0) sql += QStringLiteral(" limit %1").arg(f.limit);
    db::Statement st(conn, sql, params);
    while (st.next()) out.push_back(entryOf(st));
    return out;
}

// The reverse of literal: it's becomes 'it''s', and no value becomes the bare word NULL, which a
// text cannot be mistaken for because texts are quoted.
QString quoted(const std::optional<QString>& value) {
    if (!value) return QStringLiteral("NULL");
    return QLatin1Char('\'') + QString(*value).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Writes the form changesOf reads: column, old value and new value with tabs between them and a
// line break at the end. A column name therefore must hold no tab or line break; values may, as
// they are quoted.
QString line(const QString& column, const std::optional<QString>& from, const std::optional<QString>& to) {
    return column + QLatin1Char('\t') + quoted(from) + QLatin1Char('\t') + quoted(to) + QLatin1Char('\n');
}

// Splits 内容 into its changes: a line with 面积, 12 and 15 gives column 面积, from 12, to 15. NULL
// comes out as an empty string here, so the two look alike to the caller.
std::vector<Change> changesOf(const Entry& e) {
    std::vector<Change> out;
    const QString& t = e.content;
    int i = 0;
    while (i < t.size()) {
        const int tab = t.indexOf(QLatin1Char('\t'), i);
        // What has no tab is no change line, so content in free text gives no changes at all.
        if (tab < 0) break;
        Change c;
        c.column = t.mid(i, tab - i);
        i = tab + 1;
        c.from = literal(t, i).value_or(QString());
        if (i < t.size() && t[i] == QLatin1Char('\t')) ++i;
        c.to = literal(t, i).value_or(QString());
        while (i < t.size() && t[i] != QLatin1Char('\n')) ++i;
        // Steps over the line break. Line breaks inside quoted values were already taken by
        // literal and do not split a change.
        ++i;
        out.push_back(std::move(c));
    }
    return out;
}

namespace {

// An entry as read for the check: its fields as the engine gives them.
struct Read {
    qint64 number = 0;
    Fields fields;
    QString hash;
    bool sealed = false;
};

// Keeps NULL apart from empty text, as the two hash differently and a mix-up would make an
// untouched entry look changed.
std::optional<QString> optText(const db::Statement& st, int i) {
    if (st.isNull(i)) return std::nullopt;
    return st.text(i);
}

Read readRow(const db::Statement& st) {
    Read r;
    r.number = st.int64(0);
    r.fields.number = r.number;
    if (!st.isNull(1)) r.fields.batch = st.int64(1);
    r.fields.time = optText(st, 2);
    r.fields.user = optText(st, 3);
    r.fields.address = optText(st, 4);
    r.fields.kind = optText(st, 5);
    r.fields.table = optText(st, 6);
    r.fields.object = optText(st, 7);
    r.fields.content = optText(st, 8);
    r.sealed = !st.isNull(9);
    r.hash = st.text(9);
    return r;
}

// Tests whether an entry was sealed under another number. The fields are a copy, so the caller's
// entry keeps its own.
QString hashAs(const QString& previous, Fields f, qint64 number) {
    f.number = number;
    return entryHash(previous, f);
}

}  // namespace

// Gives one row for each changed column. An entry without changes still gets a row, with the last
// three cells empty, so that it is not lost from the list. The filter's limit counts entries, so
// more rows than that can come back.
std::vector<ChangeRow> changeRows(db::Connection& conn, const Filter& filter) {
    std::vector<ChangeRow> out;
    for (const Entry& e : entries(conn, filter)) {
        const std::vector<Change> changes = changesOf(e);
        if (changes.empty()) out.push_back({e.time, e.user, e.address, e.kind, e.table, e.object, {}, {}, {}});
        for (const Change& c : changes) out.push_back({e.time, e.user, e.address, e.kind, e.table, e.object, c.column, c.from, c.to});
    }
    return out;
}

// In the order in which changeRows fills its rows; the two have to change together.
const QStringList& changeRowCaptions() {
    static const QStringList captions{QStringLiteral("时间"), QStringLiteral("用户名"), QStringLiteral("地址"),
                                      QStringLiteral("种类"), QStringLiteral("表名"),   QStringLiteral("对象"),
                                      QStringLiteral("列"),   QStringLiteral("原值"),   QStringLiteral("新值")};
    return captions;
}

QStringList accounts(db::Connection& conn) {
    QStringList out;
    if (!present(conn)) return out;
    db::Statement st(conn, QStringLiteral("select distinct 用户名 from %1 where 用户名 is not null").arg(q(table)));
    while (st.next()) out << st.text(0);
    // Sorted here and not in SQL, so that the names follow the user's locale.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    return out;
}

const QStringList& kinds() {
    static const QStringList all{QStringLiteral("添加"),     QStringLiteral("修改"), QStringLiteral("删除"), QStringLiteral("导入"),
                                 QStringLiteral("部门删除"), QStringLiteral("恢复"), QStringLiteral("归档")};
    return all;
}

namespace {

// The chain walked straight from the file's rows, the bytes as stored and
// hashed as they are read (no text is made of them): true when every entry
// follows the one before and the chain row's last entry is the last read.
// Anything else is left to the walk below, which names it.
bool fileChainWhole(db::Connection& conn, qint64 start, const QString& startHash, qint64 last, const QString& lastHash, qint64& entries) {
    // The copies below take exactly 64 bytes from both hashes, so other lengths go to the slower
    // walk. PostgreSQL goes there as well.
    if (conn.engine() != db::Engine::SQLite || startHash.size() != 64 || lastHash.size() != 64) return false;
    // The file mapped while it is read: the rows come without a copy of each page.
    sqlite3_stmt* mapping = nullptr;
    // Mapping only saves time, so a failure is ignored. The guard below turns it off again on
    // every way out.
    if (sqlite3_prepare_v2(conn.handle(), "pragma mmap_size = 1073741824", -1, &mapping, nullptr) == SQLITE_OK) sqlite3_step(mapping);
    sqlite3_finalize(mapping);
    const auto unmap = qScopeGuard([&] { sqlite3_exec(conn.handle(), "pragma mmap_size = 0", nullptr, nullptr, nullptr); });
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QStringLiteral("select %1 from %2 order by 序号").arg(kColumns, q(table)).toUtf8();
    if (sqlite3_prepare_v2(conn.handle(), sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    char previous[65];
    std::memcpy(previous, startHash.toLatin1().constData(), 64);
    previous[64] = 0;
    qint64 expected = start + 1;
    qint64 read = 0;
    bool whole = true;
    while (whole && sqlite3_step(st) == SQLITE_ROW) {
        // Numbers must run on without a gap, and an entry without a hash breaks the chain.
        if (sqlite3_column_int64(st, 0) != expected || sqlite3_column_type(st, 9) == SQLITE_NULL) {
            whole = false;
            break;
        }
        Hasher h(previous, 64);
        for (int i = 0; i < 9; ++i) {
            if (sqlite3_column_type(st, i) == SQLITE_NULL) h.field(nullptr, 0);
            else {
                const unsigned char* t = sqlite3_column_text(st, i);
                h.field(t, size_t(sqlite3_column_bytes(st, i)));
            }
        }
        char hex[65];
        h.finish(hex);
        const void* stored = sqlite3_column_text(st, 9);
        // The length is compared first, so memcmp does not read past a shorter stored value.
        if (sqlite3_column_bytes(st, 9) != 64 || std::memcmp(stored, hex, 64) != 0) whole = false;
        std::memcpy(previous, hex, 64);
        ++expected;
        ++read;
    }
    sqlite3_finalize(st);
    // A read that stopped early, from an error or a cut end, shows here: the last number then
    // falls short of the chain row's.
    if (!whole || expected - 1 != last || std::memcmp(previous, lastHash.toLatin1().constData(), 64) != 0) return false;
    // Set on success alone; the caller counts for itself otherwise.
    entries = read;
    return true;
}

}  // namespace

// Tries the fast walk first and, if that does not find the chain whole, walks again entry by entry
// to name the first fault. The chain row gives both ends: entries begin at 起点序号 + 1 and must
// finish at 末序号 with 末散列.
Finding verify(db::Connection& conn) {
    Finding found;
    if (!present(conn)) {
        found.text = QStringLiteral("档案中没有修改记录。");
        return found;
    }
    qint64 start = 0, last = 0;
    QString startHash, lastHash;
    {
        db::Statement chain(conn, QStringLiteral("select 起点序号, 起点散列, 末序号, 末散列 from %1").arg(q(chainTable)));
        if (!chain.next()) {
            found.kind = Finding::HeadCut;
            found.text = QStringLiteral("修改记录链的起止记录不见了。");
            return found;
        }
        start = chain.int64(0);
        startHash = chain.text(1);
        last = chain.int64(2);
        lastHash = chain.text(3);
    }
    if (fileChainWhole(conn, start, startHash, last, lastHash, found.entries)) {
        found.kind = Finding::Whole;
        found.number = last;
        found.lastHash = lastHash;
        found.text =
            QStringLiteral("修改记录完整:%1 条,序号 %2 至 %3,最后的散列 %4").arg(found.entries).arg(start + 1).arg(last).arg(lastHash);
        return found;
    }
    found.entries = 0;
    db::Statement st(conn, QStringLiteral("select %1 from %2 order by 序号").arg(kColumns, q(table)));
    st.streamRows();
    QString previous = startHash;
    qint64 expected = start + 1;
    qint64 lastRead = start;
    std::optional<Read> pending;
    auto fetch = [&]() -> std::optional<Read> {
        if (pending) {
            std::optional<Read> r = std::move(pending);
            pending.reset();
            return r;
        }
        if (!st.next()) return std::nullopt;
        return readRow(st);
    };
    // previous is still the last hash that agreed, so the finding tells how far the chain held.
    auto fail = [&](Finding::Kind kind, qint64 number, const QString& text) {
        found.kind = kind;
        found.number = number;
        found.text = text;
        found.lastHash = previous;
        return found;
    };
    while (std::optional<Read> r = fetch()) {
        ++found.entries;
        if (!r->sealed)
            return fail(Finding::Unsealed, r->number, QStringLiteral("序号 %1 的记录没有散列(不是本程序写入的)。").arg(r->number));
        // Asked before the number and the hash are compared: an entry right after the recorded end
        // would carry the expected number and could even hash correctly, yet the chain row does
        // not know it.
        if (r->number > last && lastRead == last)
            return fail(Finding::Inserted, r->number,
                        QStringLiteral("序号 %1 的记录是在链的最后一条(序号 %2)之后插入的。").arg(r->number).arg(last));
        // Expecting 5 and reading 6 means that 5 is gone; reading 8 means 5 to 7 are.
        if (r->number != expected)
            return fail(Finding::Deleted, expected,
                        r->number == expected + 1 ? QStringLiteral("序号 %1 的记录被删除了。").arg(expected)
                                                  : QStringLiteral("序号 %1 至 %2 的记录被删除了。").arg(expected).arg(r->number - 1));
        if (entryHash(previous, r->fields) != r->hash) {
            // The next entry tells a foreign entry from a changed one. If it follows directly on
            // the last good hash, under this entry's number, its own or the one before its own,
            // then the current entry does not belong between them.
            std::optional<Read> next = fetch();
            if (next) {
                // Two entries swapped; an entry put in with the later ones
                // numbered on (or into a free number) before them.
                const QString nextFirst = hashAs(previous, next->fields, r->number);
                if (nextFirst == next->hash || (next->sealed && hashAs(previous, next->fields, next->number - 1) == next->hash) ||
                    hashAs(previous, next->fields, next->number) == next->hash) {
                    // With entries 5 and 6 swapped, the one now at 6 hashes correctly as 5, and
                    // the one now at 5 hashes correctly as 6 after it. If the second half does not
                    // hold, the entry was put in.
                    if (hashAs(next->hash, r->fields, next->number) == r->hash)
                        return fail(Finding::Changed, r->number,
                                    QStringLiteral("序号 %1 与 %2 的记录次序被调换了。").arg(r->number).arg(next->number));
                    return fail(Finding::Inserted, r->number, QStringLiteral("序号 %1 的记录是插入的,不在链中。").arg(r->number));
                }
            }
            return fail(Finding::Changed, r->number, QStringLiteral("序号 %1 的记录被改动了(散列不符)。").arg(r->number));
        }
        previous = r->hash;
        lastRead = r->number;
        expected = r->number + 1;
    }
    // Entries cut from the end leave a sound but shorter chain, which only the chain row shows:
    // with 末序号 50 and the last entry read at 47, the finding names 48.
    if (lastRead < last)
        return fail(Finding::HeadCut, lastRead + 1,
                    QStringLiteral("修改记录的末端被截去了:最后一条应是序号 %1,现在只到序号 %2。").arg(last).arg(lastRead));
    // An end entry rewritten together with its own hash has no follower to contradict it, so its
    // hash is compared with the chain row's.
    if (previous != lastHash)
        return fail(Finding::Changed, lastRead, QStringLiteral("序号 %1 的记录被改动了(与链末的散列不符)。").arg(lastRead));
    found.kind = Finding::Whole;
    found.number = lastRead;
    found.lastHash = previous;
    found.text =
        QStringLiteral("修改记录完整:%1 条,序号 %2 至 %3,最后的散列 %4").arg(found.entries).arg(start + 1).arg(lastRead).arg(previous);
    return found;
}

// Moves the entries up to the last one dated before the given day into a new file and returns how
// many. The new file takes over the old start of the chain, and the chain here goes on from the
// cut.
qint64 archiveBefore(db::Connection& conn, const QDate& before, const QString& out) {
    // Stands before the try block, because the cleanup there removes the file and must not reach
    // one that was already present. A link to nowhere does not count as existing, so links are
    // asked for separately.
    if (QFileInfo::exists(out) || QFileInfo(out).isSymLink())
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("文件已存在,不会覆盖:%1").arg(out));
    if (!present(conn)) return 0;
    db::Transaction move(conn);
    qint64 start = 0, upTo = 0;
    QString startHash, upToHash;
    {
        db::Statement chain(conn, QStringLiteral("select 起点序号, 起点散列 from %1").arg(q(chainTable)));
        if (chain.next()) {
            start = chain.int64(0);
            startHash = chain.text(1);
        }
    }
    {
        // The cut is by number, not by time, so the archive stays an unbroken piece of the chain.
        // If the clock was set back and entry 7 is dated after the day but 8 before it, both move.
        db::Statement last(conn, QStringLiteral("select max(序号) from %1 where 时间 < ?").arg(q(table)), {before.toString(Qt::ISODate)});
        if (last.next() && !last.isNull(0)) upTo = last.int64(0);
    }
    // Nothing to move, so no file is made.
    if (upTo <= start) return 0;
    {
        // This hash is the joint: it ends the archive's chain and starts the one that remains.
        db::Statement h(conn, QStringLiteral("select 散列 from %1 where 序号 = ?").arg(q(table)), {upTo});
        if (h.next()) upToHash = h.text(0);
    }
    qint64 moved = 0;
    try {
        {
            {
                // A new file with the history's two tables and its guards.
                QByteArray sql = "pragma journal_mode=delete; begin; ";
                // The tables come before the guards, which need them. All this is done on a plain
                // handle and closed again, so that the connection opened below already finds the
                // history table and attach can place its trigger.
                for (const char* name : {"修改记录", "修改记录_对象", "修改记录链", "修改记录_不能修改", "修改记录_不能删除"})
                    sql += schema::programObjectSql(QString::fromUtf8(name)).toUtf8() + "; ";
                sql += "commit;";
                sqlite3* raw = nullptr;
                int rc = sqlite3_open_v2(QFile::encodeName(out).constData(), &raw,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE, nullptr);
                if (rc == SQLITE_OK) rc = sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr);
                if (rc != SQLITE_OK) {
                    // The error is read before the handle is closed, as its message belongs to the
                    // handle.
                    db::DbError err = db::Connection::engineError(raw, rc, out);
                    sqlite3_close(raw);
                    throw err;
                }
                sqlite3_close(raw);
            }
            db::Connection target;
            target.Open(db::connectionStringForFile(out));
            db::Transaction fill(target);
            // Gives the archive its own two ends, so verify works on it alone. Sealed entries
            // copied in below do not fire the trigger, so this row stays as written.
            target.execute(QStringLiteral("insert into %1 values (?, ?, ?, ?)").arg(q(chainTable)), {start, startHash, upTo, upToHash});
            db::Statement read(conn, QStringLiteral("select %1 from %2 where 序号 <= ? order by 序号").arg(kColumns, q(table)), {upTo});
            db::Statement write(target,
                                QStringLiteral("insert into %1 (%2) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(q(table), kColumns));
            // Rows are copied with their numbers and hashes; a hash made anew would not join the
            // chain.
            while (read.next()) {
                db::Params row;
                for (int i = 0; i < 10; ++i) row.push_back(read.value(i));
                write.bind(row);
                write.next();
                ++moved;
            }
            fill.commit();
        }
        // The guard forbids deleting, so it is dropped for this one statement and put back at
        // once, all before the commit. The copy is committed by now, so the entries are in the new
        // file before they leave this one.
        conn.execute(QStringLiteral("drop trigger 修改记录_不能删除"));
        conn.execute(QStringLiteral("delete from %1 where 序号 <= ?").arg(q(table)), {upTo});
        conn.execute(schema::programObjectSql(QStringLiteral("修改记录_不能删除")));
        // With the cut at 30, verify now starts from 30 and expects 31 first. The end of the chain
        // is not touched, so this also holds when all entries have moved.
        conn.execute(QStringLiteral("update %1 set 起点序号 = ?, 起点散列 = ?").arg(q(chainTable)), {upTo, upToHash});
        // The move is recorded as an entry of the remaining chain, with file name, last number,
        // count and hash, so the archive can later be matched to this history.
        note(conn, QStringLiteral("归档"), QFileInfo(out).fileName(),
             line(QStringLiteral("文件"), std::nullopt, QFileInfo(out).fileName()) +
                 line(QStringLiteral("至序号"), std::nullopt, QString::number(upTo)) +
                 line(QStringLiteral("条数"), std::nullopt, QString::number(moved)) + line(QStringLiteral("散列"), std::nullopt, upToHash));
        move.commit();
    } catch (...) {
        // The target's objects were unwound before this handler runs. A part-filled archive is
        // removed with its journal, and the caller gets the original error.
        QFile::remove(out);
        QFile::remove(out + QStringLiteral("-journal"));
        throw;
    }
    return moved;
}

}  // namespace history
