#include "core/db/Connection.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <limits>
#include <sqlite3.h>

#include "core/db/Dialect.h"
#include "core/db/ServerEngine.h"
#include "core/db/SqlText.h"

namespace db {

namespace {

// How long a statement waits for another process's lock before failing.
constexpr int kBusyTimeoutMs = 1000;

// quellmark_number(x) (Dialect::numberOf): a number as it is, a text that
// is a plain number (plainNumber) as its value, anything else null.
void numberFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* v = argv[0];
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: sqlite3_result_value(ctx, v); return;
    case SQLITE_TEXT: {
        const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
        const std::optional<double> d = t ? plainNumber(std::string_view(t, size_t(sqlite3_value_bytes(v)))) : std::nullopt;
        if (d) sqlite3_result_double(ctx, *d);
        else sqlite3_result_null(ctx);
        return;
    }
    default: sqlite3_result_null(ctx); return;
    }
}

quint32 be32(const QByteArray& b, int at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}

QString translateMessage(const QString& msg) {
    static const struct {
        const char* pattern;
        const char* chinese;
    } known[] = {
        {"^no such table: (.*)$", "数据库中没有表或查询 %1。"},
        {"^no such column: (.*)$", "没有名为 %1 的列。"},
        {"^near \"(.*)\": syntax error$", "查询语句在“%1”附近有语法错误。"},
        {"^ambiguous column name: (.*)$", "列名 %1 不明确。"},
    };
    for (const auto& k : known) {
        QRegularExpression re(QString::fromUtf8(k.pattern));
        auto m = re.match(msg);
        if (m.hasMatch()) return QString::fromUtf8(k.chinese).arg(m.captured(1));
    }
    return {};
}

}  // namespace

DbError Connection::engineError(sqlite3* db, int rc, const QString& context) {
    QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    int primary = rc & 0xff;
    QString chinese;
    if (rc == SQLITE_READONLY_DBMOVED) {
        // The file was renamed or replaced under the open connection (another
        // copy of the program restored a backup): nothing can be written to
        // the file this connection still reads.
        chinese = QStringLiteral("数据库文件已被替换(可能已在其它程序中恢复),请重新启动程序。");
        primary = 0;
    }
    switch (primary) {
    case 0: break;
    case SQLITE_INTERRUPT: chinese = QStringLiteral("操作已中断(超过了时限或被停止)。"); break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: chinese = QStringLiteral("数据库正被其他程序使用(已锁定),请稍后再试。"); break;
    case SQLITE_READONLY: chinese = QStringLiteral("数据库文件是只读的,不能保存修改。"); break;
    case SQLITE_CORRUPT: chinese = QStringLiteral("数据库文件已损坏。"); break;
    case SQLITE_NOTADB: chinese = QStringLiteral("文件不是有效的数据库。"); break;
    case SQLITE_FULL: chinese = QStringLiteral("磁盘已满,不能写入数据库。"); break;
    case SQLITE_CANTOPEN: chinese = QStringLiteral("无法打开数据库文件。"); break;
    case SQLITE_IOERR: chinese = QStringLiteral("读写数据库文件时发生磁盘错误。"); break;
    case SQLITE_PERM: chinese = QStringLiteral("没有访问数据库文件的权限。"); break;
    case SQLITE_CONSTRAINT: chinese = QStringLiteral("数据不符合数据库的约束条件。"); break;
    case SQLITE_TOOBIG: chinese = QStringLiteral("数据太长,数据库不能保存。"); break;
    default: chinese = translateMessage(msg); break;
    }
    QString description =
        chinese.isEmpty() ? QStringLiteral("数据库错误:") + msg : chinese + QStringLiteral(" (") + msg + QStringLiteral(")");
    if (!context.isEmpty()) description += QStringLiteral("\n") + context;
    return DbError(rc, description);
}

namespace {

// key=value parts separated by ";". A value in double quotes may hold ";"
// and spaces at its ends ("" inside stands for one quote); other values are
// trimmed.
QString connectionValue(const QString& connectionString, QLatin1String wanted) {
    const QString& s = connectionString;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype eq = s.indexOf(QLatin1Char('='), i);
        const qsizetype semi = s.indexOf(QLatin1Char(';'), i);
        if (eq < 0) break;
        if (semi >= 0 && semi < eq) {  // a part without "="
            i = semi + 1;
            continue;
        }
        const QString key = s.mid(i, eq - i).trimmed();
        qsizetype j = eq + 1;
        while (j < s.size() && s[j].isSpace()) ++j;
        QString value;
        if (j < s.size() && s[j] == QLatin1Char('"')) {
            for (++j; j < s.size(); ++j) {
                if (s[j] != QLatin1Char('"')) value += s[j];
                else if (j + 1 < s.size() && s[j + 1] == QLatin1Char('"')) value += s[++j];
                else break;
            }
            const qsizetype next = s.indexOf(QLatin1Char(';'), j);
            i = next < 0 ? s.size() : next + 1;
        } else {
            const qsizetype next = s.indexOf(QLatin1Char(';'), eq + 1);
            value = s.mid(eq + 1, (next < 0 ? s.size() : next) - eq - 1).trimmed();
            i = next < 0 ? s.size() : next + 1;
        }
        if (key.compare(wanted, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

// The page size in a database header (1 stands for 65536), 0 when none.
quint32 headerPageSize(const QByteArray& head) {
    if (head.size() < 100 || !head.startsWith(QByteArray("SQLite format 3\0", 16))) return 0;
    const quint32 size = (quint32(quint8(head[16])) << 8) | quint8(head[17]);
    return size == 1 ? 65536 : size;
}

bool powerOfTwoIn(quint32 v, quint32 low, quint32 high) { return v >= low && v <= high && (v & (v - 1)) == 0; }

// Rolls the journal back in a copy of the file and its journal, in a
// scratch folder, and checks what comes out: a database whose every page
// reads. For a first page torn by a power loss, whose header cannot tell.
bool rollsBackIntoADatabase(const QString& path, const QString& journalPath) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return false;
    const QString copy = scratch.path() + QStringLiteral("/check.db");
    if (!QFile::copy(path, copy) || !QFile::copy(journalPath, copy + QStringLiteral("-journal"))) return false;
    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000 + QFileInfo(path).size() / (16 * 1024));
        auto stop = [](void* at) {
            return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(at) ? 1 : 0;
        };
        auto when = deadline;
        sqlite3_progress_handler(db, 1000, stop, &when);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "pragma quick_check(1)", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            ok = text && qstrcmp(text, "ok") == 0;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (!ok) return false;
    try {
        Connection::checkDatabaseFile(copy);
    } catch (const DbError&) {
        return false;
    }
    return true;
}

}  // namespace

// The engine rolls a hot journal back into whatever file carries the
// journal's name. One that another file left there (copied in beside it,
// or the file replaced under it) would write that file's pages into this
// one. It is this file's when the two agree: the journal's page size is
// the file's, and the file's change counter is that of the journal's first
// page or the next (the transaction it belongs to counts once); a journal
// without the first page (not yet written) recorded the file's size in
// pages that the untouched header still gives. A file
// whose header a power loss tore is checked by rolling back a copy.
void Connection::checkJournalBelongs(const QString& path) {
    const QString journalPath = path + QStringLiteral("-journal");
    QFile journal(journalPath);
    if (!journal.open(QIODevice::ReadOnly)) return;
    const QByteArray header = journal.read(28);
    const QString name = QFileInfo(journalPath).fileName();
    const DbError foreign(
        SQLITE_NOTADB,
        QStringLiteral("数据库文件旁边的日志文件 %1 不属于这个数据库文件(页大小或文件头不符),没有使用它,文件没有改动:%2").arg(name, path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;  // the open says why
    const QByteArray head = file.read(100);
    file.close();

    const quint32 sector = header.size() >= 28 ? be32(header, 20) : 0;
    const quint32 pageSize = header.size() >= 28 ? be32(header, 24) : 0;
    const bool journalReads = powerOfTwoIn(pageSize, 512, 65536) && powerOfTwoIn(sector, 32, 65536);
    // The first page as the transaction found it, when the journal holds it.
    // A journal is segments: each sync of it before the file is written
    // (a transaction larger than the cache) starts a new header at the next
    // sector boundary, with its own count of the records after it; page 1
    // may be in any of them. Only the first segment's count may be 0 (not
    // yet synced) or 0xffffffff (never synced): then its records run to
    // the journal's end.
    QByteArray firstPage;
    if (journalReads) {
        const qint64 recordSize = 8 + qint64(pageSize);
        const qint64 size = journal.size();
        static const QByteArray magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
        qint64 at = 0;
        for (int segment = 0; firstPage.isEmpty() && at + 28 <= size; ++segment) {
            if (!journal.seek(at)) break;
            const QByteArray h = journal.read(28);
            if (h.size() < 28 || !h.startsWith(magic) || be32(h, 20) != sector || be32(h, 24) != pageSize) break;
            const quint32 n = be32(h, 8);
            const qint64 start = at + sector;
            const qint64 available = std::max<qint64>(0, (size - start) / recordSize);
            const bool toTheEnd = n == 0xffffffffu || (n == 0 && segment == 0);
            const qint64 count = toTheEnd ? available : std::min<qint64>(n, available);
            for (qint64 i = 0; i < count && firstPage.isEmpty(); ++i) {
                if (!journal.seek(start + i * recordSize)) break;
                const QByteArray number = journal.read(4);
                if (number.size() == 4 && be32(number, 0) == 1) firstPage = journal.read(100);
            }
            if (toTheEnd || count == 0) break;
            // The next header: the first sector boundary after these records.
            const qint64 end = start + count * recordSize;
            at = (end + sector - 1) / sector * sector;
        }
    }
    const bool firstPageReads = !firstPage.isEmpty() && headerPageSize(firstPage) == pageSize;

    if (headerPageSize(head) == 0) {
        // No header: torn by a power loss (the journal puts it back), or not a database at all.
        if (journalReads && firstPageReads && rollsBackIntoADatabase(path, journalPath)) return;
        checkDatabaseFile(path);  // its own message for a file that is not a database
        throw foreign;
    }
    if (!journalReads || (!firstPage.isEmpty() && !firstPageReads) || headerPageSize(head) != pageSize) throw foreign;
    if (firstPageReads) {
        const quint32 before = be32(firstPage, 24), now = be32(head, 24);
        if (now != before && now != before + 1) throw foreign;
    } else {
        // The first page not yet written by the transaction: its header
        // still gives the size the journal recorded at the transaction's start.
        if (be32(head, 28) != be32(header, 16) || be32(head, 24) != be32(head, 92)) throw foreign;
    }
}

QString Connection::dataSourceOf(const QString& connectionString) {
    return connectionValue(connectionString, QLatin1String("Data Source"));
}

Engine Connection::engineOf(const QString& connectionString) {
    const QString provider = connectionValue(connectionString, QLatin1String("Provider"));
    return provider.startsWith(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) ? Engine::PostgreSQL : Engine::SQLite;
}

void Connection::checkDatabaseFile(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) throw DbError(SQLITE_CANTOPEN, QStringLiteral("找不到数据库文件:%1").arg(path));
    if (info.isDir()) throw DbError(SQLITE_CANTOPEN, QStringLiteral("数据库文件的位置上是一个文件夹,不是数据库文件:%1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(SQLITE_CANTOPEN, QStringLiteral("无法读取数据库文件(%2):%1").arg(path, file.errorString()));
    const qint64 size = file.size();
    if (size == 0) throw DbError(SQLITE_NOTADB, QStringLiteral("数据库文件是空的(0 字节),不是有效的数据库:%1").arg(path));
    QByteArray head = file.read(100);
    if (head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB")
        throw DbError(SQLITE_NOTADB,
                      QStringLiteral("这是旧的 Access (Jet) 格式数据库,本程序不能打开。请用 quellmark-db 新建数据库:%1").arg(path));
    if (!head.startsWith(QByteArray("SQLite format 3\0", 16)))
        throw DbError(SQLITE_NOTADB, QStringLiteral("文件不是有效的数据库(文件头不对):%1").arg(path));
    if (head.size() < 100) throw DbError(SQLITE_CORRUPT, QStringLiteral("数据库文件不完整(可能已被截断):%1").arg(path));
    quint32 pageSize = (quint32(quint8(head[16])) << 8) | quint8(head[17]);
    if (pageSize == 1) pageSize = 65536;
    const quint32 pageCount = be32(head, 28);
    const bool countValid = be32(head, 24) == be32(head, 92) && pageCount > 0;
    if (countValid && qint64(pageCount) * pageSize > size)
        throw DbError(SQLITE_CORRUPT, QStringLiteral("数据库文件不完整(可能已被截断):%1").arg(path));
}

// The engine keeps no count of the memory it has taken: that count takes one
// lock, shared by every connection, at every allocation, and the connections
// of a long-text search in parts waited on it for each other. Set as the
// program loads, before the engine's first use (after that it is refused).
[[maybe_unused]] const int g_memoryCountOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// ---------------------------------------------------------------- statement cache

// Statements given back when done, reset and unbound, kept by their SQL text
// for the next Statement of the same text: the most recent last, the oldest
// finalised beyond kKept. A statement prepared under an older schema steps
// as the engine prepares it again, but reports its old columns until it
// steps; the probe tells a schema change (the engine prepares the probe
// again too, and counts it), and then every kept statement is dropped. A
// statement in use while a change was told (not stepped since, it may still
// hold the old columns) is not kept when it is given back: each change told
// starts a new generation, and only those of the current one are kept.
struct Connection::StatementCache {
    static constexpr size_t kKept = 32;
    struct Entry {
        QByteArray sql;
        sqlite3_stmt* stmt;
    };
    sqlite3* db = nullptr;
    std::vector<Entry> idle;
    sqlite3_stmt* probe = nullptr;
    int probeReprepares = 0;
    quint64 generation = 0;

    explicit StatementCache(sqlite3* handle) : db(handle) {
        if (sqlite3_prepare_v3(db, "select 1 from sqlite_master limit 0", -1, SQLITE_PREPARE_PERSISTENT, &probe, nullptr) != SQLITE_OK) {
            sqlite3_finalize(probe);
            probe = nullptr;
        }
        schemaChanged();
    }
    ~StatementCache() { close(); }

    sqlite3_stmt* take(const QByteArray& sql) {
        for (size_t i = idle.size(); i-- > 0;) {
            if (idle[i].sql.size() != sql.size() || idle[i].sql != sql) continue;
            sqlite3_stmt* st = idle[i].stmt;
            idle.erase(idle.begin() + qsizetype(i));
            return st;
        }
        return nullptr;
    }
    void put(QByteArray sql, sqlite3_stmt* st, quint64 preparedIn) {
        if (preparedIn != generation) {
            sqlite3_finalize(st);
            return;
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (idle.size() >= kKept) {
            sqlite3_finalize(idle.front().stmt);
            idle.erase(idle.begin());
        }
        idle.push_back({std::move(sql), st});
    }
    void clear() {
        for (const Entry& e : idle) sqlite3_finalize(e.stmt);
        idle.clear();
    }
    // True when the schema changed since the last call (or the probe cannot tell).
    bool schemaChanged() {
        if (!probe) return true;
        while (sqlite3_step(probe) == SQLITE_ROW) {}
        const bool failed = sqlite3_reset(probe) != SQLITE_OK;
        const int now = sqlite3_stmt_status(probe, SQLITE_STMTSTATUS_REPREPARE, 0);
        const bool changed = failed || now != probeReprepares;
        probeReprepares = now;
        return changed;
    }
    void close() {
        clear();
        sqlite3_finalize(probe);
        probe = nullptr;
        db = nullptr;
    }
};

namespace {
std::atomic<Connection::OpenHook> fileOpenHook{nullptr};
}

void Connection::setFileOpenHook(OpenHook hook) { fileOpenHook.store(hook); }

Connection::Connection() = default;

Connection::~Connection() { Close(); }

void Connection::Open(const QString& connectionString, const QString& user, const QString& password) {
    if (isOpen()) Close();
    if (engineOf(connectionString) == Engine::PostgreSQL) {
        openServer(connectionString, user, password);
        if (const OpenHook hook = fileOpenHook.load()) hook(*this);
    } else {
        openFile(connectionString);
    }
}

void Connection::openFile(const QString& connectionString) {
    const QString path = dataSourceOf(connectionString);
    if (path.isEmpty()) throw DbError(ErrBadConnectionString, QStringLiteral("连接字符串中没有指定数据库文件(Data Source)。"));
    // A save cut off by a power loss can leave the file's first page torn
    // beside the journal that holds it as it was: the engine puts it back at
    // the first read, so then the file is checked after that read. Only a
    // journal the engine wrote counts.
    bool hotJournal = false;
    {
        QFile journal(path + QStringLiteral("-journal"));
        hotJournal = journal.open(QIODevice::ReadOnly) && journal.read(8) == QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    }
    if (!hotJournal) checkDatabaseFile(path);
    else checkJournalBelongs(path);

    sqlite3* db = nullptr;
    // A connection is used by one thread only, so the engine's per-call
    // locking is left out (reading a long list steps it 100,000 times).
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        DbError err = engineError(db, rc, path);
        sqlite3_close(db);
        throw err;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // What a file carries never runs with the program's rights: functions
    // with side effects are refused inside the schema (views, triggers,
    // index expressions), and the schema cannot be written as plain rows.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_create_function_v2(db, "quellmark_number", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, numberFunction,
                               nullptr, nullptr, nullptr);
    m_db = db;
    m_path = path;
    m_connectionString = connectionString;
    try {
        // Reading the schema proves the file is a readable database.
        {
            Statement probe(*this, QStringLiteral("select count(*) from sqlite_master"));
            probe.next();
        }
        if (hotJournal) checkDatabaseFile(path);
        // The journal is a rollback journal so the closed file is complete on
        // its own (backup copies it byte for byte). A file another tool put
        // into WAL mode is turned back; the change checkpoints what the -wal
        // file holds into the file, and is made by a statement of its own
        // while no other statement is active.
        QString mode;
        {
            Statement current(*this, QStringLiteral("pragma journal_mode"));
            if (current.next()) mode = current.text(0);
        }
        if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
            if (isReadOnly())
                throw DbError(SQLITE_READONLY,
                              QStringLiteral("数据库文件使用 WAL 日志模式,而文件是只读的,不能转换为本程序的日志模式:%1").arg(path));
            {
                Statement change(*this, QStringLiteral("pragma journal_mode=delete"));
                mode = change.next() ? change.text(0) : QString();
            }
            if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
                throw DbError(SQLITE_BUSY,
                              QStringLiteral("数据库文件使用 WAL 日志模式,不能转换为本程序的日志模式(可能正被其他程序使用):%1").arg(path));
        }
        // A commit deletes the rollback journal; "extra" also syncs the
        // folder after that, so that a power loss just after a save cannot
        // bring the journal back and roll the acknowledged save back.
        execute(QStringLiteral("pragma synchronous=extra"));
        m_statements = std::make_shared<StatementCache>(m_db);
        if (const OpenHook hook = fileOpenHook.load()) hook(*this);
    } catch (...) {
        Close();
        if (hotJournal) checkDatabaseFile(path);  // its own message for a file that is not a database
        throw;
    }
}

void Connection::Close() {
    if (m_statements) {
        m_statements->close();
        m_statements.reset();
    }
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_server.reset();
}

void Connection::interrupt() {
    if (m_db) sqlite3_interrupt(m_db);
    if (m_server) serverInterrupt(*m_server);
}

int Connection::progress(void* self) {
    auto* conn = static_cast<Connection*>(self);
    if (conn->m_stopFlag && conn->m_stopFlag->load()) return 1;
    return conn->m_limited && std::chrono::steady_clock::now() >= conn->m_deadline ? 1 : 0;
}

void Connection::stopWhen(const std::atomic<bool>* flag) {
    m_stopFlag = flag;
    if (m_server) m_server->stopFlag = flag;
    else sqlite3_progress_handler(handle(), 1000, flag ? &Connection::progress : nullptr, flag ? this : nullptr);
}

Connection::TimeLimit::TimeLimit(Connection& conn, std::chrono::milliseconds limit) : m_conn(conn) {
    if (m_conn.m_server) {
        // The server stops the statement itself.
        m_conn.execute(QStringLiteral("set statement_timeout = %1").arg(qint64(limit.count())));
        return;
    }
    m_conn.m_deadline = std::chrono::steady_clock::now() + limit;
    m_conn.m_limited = true;
    sqlite3_progress_handler(m_conn.handle(), 1000, &Connection::progress, &m_conn);
}

Connection::TimeLimit::~TimeLimit() {
    if (m_conn.m_server) {
        try {
            m_conn.execute(QStringLiteral("set statement_timeout = 0"));
        } catch (const DbError& e) {
            // The connection is gone or its transaction failed: the setting
            // goes with it.
            qWarning("statement_timeout not reset: %s", qUtf8Printable(e.description()));
        }
        return;
    }
    m_conn.m_limited = false;
    if (m_conn.m_db) sqlite3_progress_handler(m_conn.m_db, 0, nullptr, nullptr);
}

bool Connection::isReadOnly() const { return m_db && sqlite3_db_readonly(m_db, "main") == 1; }

sqlite3* Connection::handle() const {
    if (m_server) throw DbError(ErrNotOpen, QStringLiteral("这一操作只适用于数据库文件,不适用于数据库服务器。"));
    if (!m_db) throw DbError(ErrNotOpen, QStringLiteral("对象关闭时,不允许操作。"));
    return m_db;
}

const void* Connection::identity() const {
    if (m_server) return m_server.get();
    return handle();
}

void Connection::BeginTrans() { execute(dialect().beginWrite()); }
void Connection::CommitTrans() { execute(QStringLiteral("commit")); }
void Connection::RollbackTrans() {
    if (inTransaction()) execute(QStringLiteral("rollback"));
}
bool Connection::inTransaction() const {
    if (m_server) return serverInTransaction(*m_server);
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

void Connection::execute(const QString& sql, const Params& params) {
    Statement st(*this, sql, params);
    while (st.next()) {}
}

qint64 Connection::insert(const QString& sql, const Params& params) {
    Statement st(*this, sql, params, InsertedKey::Wanted);
    while (st.next()) {}
    return st.insertedKey();
}

void Connection::executeScript(const QString& script) {
    if (m_server) {
        serverScript(*m_server, script);
        return;
    }
    char* msg = nullptr;
    const int rc = sqlite3_exec(handle(), script.toUtf8().constData(), nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc != SQLITE_OK) throw engineError(m_db, rc);
}

int Connection::changes() const {
    if (m_server) return int(m_server->changes);
    return sqlite3_changes(handle());
}
qint64 Connection::totalChanges() const {
    if (m_server) return m_server->totalChanges;
    return sqlite3_total_changes64(handle());
}
qint64 Connection::dataVersion() {
    if (m_server) {
        if (m_server->hasDataVersion < 0) {
            Statement probe(*this, QStringLiteral("select to_regclass('quellmark_data_version') is not null"));
            m_server->hasDataVersion = probe.next() && probe.int64(0) != 0 ? 1 : 0;
        }
        // A database that does not count its writes: always written.
        if (m_server->hasDataVersion == 0) return -(++m_server->versionCalls);
        // The sequence moves when a write is made, before it commits: a
        // write made before it is read and committed after what is read next
        // would pass unseen. So the value holds only when no other
        // transaction that has written (holds its transaction id's lock) is
        // running once the sequence has been read: then every write counted
        // has committed or rolled back, and what is read next sees it. A
        // transaction that writes later moves the sequence itself (its
        // trigger runs after its rows are written). Otherwise the value is one
        // of its own, equal to no other: whatever is compared with it is read
        // again. Transactions in other databases of the server do not count;
        // prepared ones (of no session) do.
        qint64 writes = -1;
        {
            Statement st(
                *this, QStringLiteral("select last_value - coalesce(nullif(current_setting('quellmark.own_writes', true), '')::bigint, 0) "
                                      "from quellmark_data_version"));
            if (!st.next()) return -(++m_server->versionCalls);
            writes = st.int64(0);
        }
        Statement others(*this, QStringLiteral("select exists (select 1 from pg_locks l left join pg_stat_activity a on a.pid = l.pid "
                                               "where l.locktype = 'transactionid' and l.pid is distinct from pg_backend_pid() "
                                               "and (a.datname is null or a.datname = current_database()))"));
        if (!others.next() || others.int64(0) != 0) return -(++m_server->versionCalls);
        return writes;
    }
    Statement st(*this, QStringLiteral("pragma data_version"));
    return st.next() ? st.int64(0) : -1;
}
int Connection::notificationSocket() const { return m_server ? serverSocket(*m_server) : -1; }
qint64 Connection::serverProcess() const { return m_server ? db::serverProcess(*m_server) : 0; }
std::vector<Connection::Notification> Connection::takeNotifications() {
    return m_server ? serverNotifications(*m_server) : std::vector<Notification>{};
}

void Connection::watchLink(LinkWatcher watcher) {
    m_linkWatcher = std::move(watcher);
    if (m_server) m_server->linkWatcher = m_linkWatcher;
}
qint64 Connection::reconnections() const { return m_server ? m_server->reconnections : 0; }
bool Connection::reconnectIfLost() { return m_server && serverReconnectIfLost(*m_server); }

int Connection::likePatternLimit() const {
    if (m_server) return std::numeric_limits<int>::max();
    return sqlite3_limit(handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
}

QString connectionStringForFile(const QString& path) {
    // A path that would not read back plainly (";", quotes, spaces at its ends)
    // is quoted.
    QString value = path;
    if (path.contains(QLatin1Char(';')) || path.contains(QLatin1Char('"')) || path != path.trimmed() || path.startsWith(QLatin1Char('"')))
        value = QLatin1Char('"') + QString(path).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return QStringLiteral("Provider=SQLite3;Data Source=") + value;
}

QString connectionStringForServer(const QString& conninfo) {
    return QStringLiteral("Provider=PostgreSQL;Data Source=\"") + QString(conninfo).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// ---------------------------------------------------------------- Statement

void bindParams(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (int(params.size()) != expected)
        throw DbError(SQLITE_RANGE, QStringLiteral("参数个数不对:需要 %1 个,给了 %2 个。").arg(expected).arg(params.size()));
    for (int i = 0; i < expected; ++i) {
        const QVariant& v = params[i];
        int rc;
        if (v.isNull() || !v.isValid()) {
            rc = sqlite3_bind_null(stmt, i + 1);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool: rc = sqlite3_bind_int(stmt, i + 1, v.toBool() ? 1 : 0); break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Short:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long: rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong()); break;
            case QMetaType::Double:
            case QMetaType::Float: rc = sqlite3_bind_double(stmt, i + 1, v.toDouble()); break;
            case QMetaType::QByteArray: {
                QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob64(stmt, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QDate: {
                QByteArray t = v.toDate().toString(Qt::ISODate).toUtf8();
                rc = sqlite3_bind_text64(stmt, i + 1, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case QMetaType::QDateTime: {
                QByteArray t = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
                rc = sqlite3_bind_text64(stmt, i + 1, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            default: {
                // A text is taken as it is held (most values are; converting
                // each took an import an eighth of its writing).
                const QString converted = v.typeId() == QMetaType::QString ? QString() : v.toString();
                const QString& s = v.typeId() == QMetaType::QString ? *static_cast<const QString*>(v.constData()) : converted;
                // The size in 64 bits: a text past 2 GB is refused by the
                // engine (SQLITE_TOOBIG), never cut by a narrowed length.
                rc = sqlite3_bind_text64(stmt, i + 1, reinterpret_cast<const char*>(s.utf16()), sqlite3_uint64(s.size()) * sizeof(char16_t),
                                         SQLITE_TRANSIENT, SQLITE_UTF16);
            }
            }
        }
        if (rc != SQLITE_OK) throw Connection::engineError(db, rc);
    }
}

int Connection::cachedStatements() const { return m_statements ? int(m_statements->idle.size()) : 0; }

// ---------------------------------------------------------------- Statement

namespace {
std::atomic<StatementWatcher> g_watcher{nullptr};
}  // namespace

void watchStatements(StatementWatcher watcher) { g_watcher.store(watcher); }

Statement::Statement(const Connection& conn, const QString& sql, const Params& params, InsertedKey key) : m_key(key) {
    if (const StatementWatcher watcher = g_watcher.load(std::memory_order_relaxed)) watcher(conn.engine(), sql);
    if (conn.server()) {
        m_server = serverStatement(*conn.server(), sql, params, key);
        return;
    }
    // The file engine tells any statement's new key; asking a statement
    // that is no insert is refused as the server refuses it.
    if (key == InsertedKey::Wanted) SqlText(sql).requireInsertForKey();
    m_db = conn.handle();
    m_cache = conn.m_statements;
    m_sql = sql.toUtf8();
    if (m_cache) {
        m_stmt = m_cache->take(m_sql);
        m_generation = m_cache->generation;
    }
    if (m_stmt) {
        m_unchecked = true;
        m_params = params;
    } else {
        const int rc =
            sqlite3_prepare_v3(m_db, m_sql.constData(), int(m_sql.size()), m_cache ? SQLITE_PREPARE_PERSISTENT : 0, &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            DbError err = Connection::engineError(m_db, rc);
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            throw err;
        }
    }
    try {
        if (!params.empty() || sqlite3_bind_parameter_count(m_stmt) == 0) bindParams(m_db, m_stmt, params);
    } catch (...) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw;
    }
}

qint64 Statement::insertedKey() const {
    if (m_key != InsertedKey::Wanted) throw DbError(ErrUnreadableSql, QStringLiteral("语句没有要求报告新行的编号。"));
    if (m_server) return m_server->insertedKey;
    return sqlite3_last_insert_rowid(m_db);
}

Statement::~Statement() {
    // An empty statement (only a comment) has no handle; a connection closed since keeps nothing.
    if (m_stmt && m_cache && m_cache->db == m_db) m_cache->put(std::move(m_sql), m_stmt, m_generation);
    else sqlite3_finalize(m_stmt);
}

// A kept statement asked for its columns before it stepped: prepared afresh
// when the schema changed since (its bindings given again).
void Statement::freshAfterSchemaChange() const {
    m_unchecked = false;
    if (!m_cache || m_cache->db != m_db || !m_cache->schemaChanged()) return;
    m_cache->clear();
    ++m_cache->generation;
    sqlite3_stmt* fresh = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, m_sql.constData(), int(m_sql.size()), SQLITE_PREPARE_PERSISTENT, &fresh, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(fresh);
        return;  // the old one steps as the engine prepares it again, and fails as it would
    }
    if (!m_params.empty()) {
        try {
            bindParams(m_db, fresh, m_params);
        } catch (...) {
            sqlite3_finalize(fresh);
            return;
        }
    }
    sqlite3_finalize(m_stmt);
    m_stmt = fresh;
    m_generation = m_cache->generation;
}

bool Statement::next() {
    if (m_server) return serverNext(*m_server);
    m_unchecked = false;  // stepping prepares it again under a newer schema
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    DbError err = Connection::engineError(m_db, rc);
    sqlite3_reset(m_stmt);
    throw err;
}

void Statement::reset() {
    if (m_server) serverReset(*m_server);
    else sqlite3_reset(m_stmt);
}
void Statement::streamRows() {
    if (m_server) serverStream(*m_server);
}
void Statement::bind(const Params& params) {
    if (m_server) {
        serverBind(*m_server, params);
        return;
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    bindParams(m_db, m_stmt, params);
    if (m_unchecked) m_params = params;
}
int Statement::columnCount() const {
    if (m_server) return serverColumnCount(*m_server);
    if (m_unchecked) freshAfterSchemaChange();
    return sqlite3_column_count(m_stmt);
}
QString Statement::columnName(int i) const {
    if (m_server) return serverColumnName(*m_server, i);
    if (m_unchecked) freshAfterSchemaChange();
    return QString::fromUtf8(sqlite3_column_name(m_stmt, i));
}
QString Statement::declaredType(int i) const {
    if (m_server) return serverColumn(*m_server, i).declaredType;
    if (m_unchecked) freshAfterSchemaChange();
    return QString::fromUtf8(sqlite3_column_decltype(m_stmt, i));
}
QString Statement::originTable(int i) const {
    if (m_server) return serverColumn(*m_server, i).table;
    if (m_unchecked) freshAfterSchemaChange();
    const char* t = sqlite3_column_table_name(m_stmt, i);
    return t ? QString::fromUtf8(t) : QString();
}
QString Statement::originColumn(int i) const {
    if (m_server) return serverColumn(*m_server, i).table.isEmpty() ? QString() : serverColumn(*m_server, i).column;
    if (m_unchecked) freshAfterSchemaChange();
    const char* o = sqlite3_column_origin_name(m_stmt, i);
    return o ? QString::fromUtf8(o) : QString();
}
bool Statement::isNull(int i) const {
    if (m_server) return serverIsNull(*m_server, i);
    return sqlite3_column_type(m_stmt, i) == SQLITE_NULL;
}
qint64 Statement::int64(int i) const {
    if (m_server) return serverInt64(*m_server, i);
    return sqlite3_column_int64(m_stmt, i);
}

QString Statement::text(int i) const {
    if (m_server) return serverValue(*m_server, i).toString();
    const void* p = sqlite3_column_text16(m_stmt, i);
    if (!p) return {};
    return QString::fromUtf16(static_cast<const char16_t*>(p), sqlite3_column_bytes16(m_stmt, i) / 2);
}

bool Statement::textBytes(int i, QByteArrayView& out) const {
    if (m_server) return serverTextBytes(*m_server, i, out);
    if (sqlite3_column_type(m_stmt, i) != SQLITE_TEXT) return false;
    const unsigned char* p = sqlite3_column_text(m_stmt, i);
    out = QByteArrayView(reinterpret_cast<const char*>(p), sqlite3_column_bytes(m_stmt, i));
    return true;
}

QVariant Statement::value(int i) const {
    if (m_server) return serverValue(*m_server, i);
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_NULL: return QVariant();
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(m_stmt, i));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(m_stmt, i)), sqlite3_column_bytes(m_stmt, i)));
    default: return QVariant(text(i));
    }
}

}  // namespace db
