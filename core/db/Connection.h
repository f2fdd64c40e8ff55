#pragma once
// A connection to the program's database, opened from an ADO-style
// connection string: "Provider=...;Data Source=<folder>/Data.mdb;..." for the
// file, "Provider=PostgreSQL;Data Source=\"<libpq conninfo>\"" for a server.
// Opening never creates a file; a file that is missing, not a database, or
// not this program's database fails with a DbError whose description says
// in Chinese what is wrong; so does a server that cannot be reached, with
// the server's own reason.
//
// The SQL is the file engine's; on a server it goes through toServerSql
// (core/db/Dialect.h) and is run with bound parameters (text form).
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/db/DbError.h"
#include "core/db/Dialect.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

using Params = std::vector<QVariant>;

// The role that every server connection opened from now on signs in as,
// with its password, instead of the conninfo's user and libpq's password
// places: the login's account. Held in memory only, never written out;
// cleared at log-out. A wrong password makes Open throw
// ErrServerPasswordRefused.
void setServerSignIn(const QString& role, const QString& password);
void clearServerSignIn();
// The role signed in as; empty when none.
QString serverSignInRole();

// A warning (Chinese, empty when none) for a server conninfo that reaches a
// host other than a local socket or the loopback address without
// sslmode=require or stronger: passwords and the archive would cross the
// network readable, or to a server that only claims to be the archive's.
QString insecureTransportWarning(const QString& conninfo);

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Kept for the callers' sake: every recordset is client-side here.
    void setCursorLocationClient() {}

    // On a server, a user given here signs in as that role with that
    // password (else the sign-in above, else the conninfo's own); a file
    // takes neither.
    void Open(const QString& connectionString, const QString& user = {}, const QString& password = {});
    void Close();
    bool isOpen() const { return m_db != nullptr || m_server != nullptr; }
    Engine engine() const { return m_server ? Engine::PostgreSQL : Engine::SQLite; }
    Dialect dialect() const { return Dialect(engine()); }
    int State() const { return isOpen() ? 1 : 0; }  // adStateOpen / adStateClosed
    // The file's path; for a server, its conninfo.
    const QString& path() const { return m_path; }
    const QString& connectionString() const { return m_connectionString; }
    bool isReadOnly() const;
    // On a server: the SCRAM-SHA-256 verifier of a password for a role,
    // computed here on the client (the server never sees the password
    // itself). Throws on a file.
    QString serverPasswordVerifier(const QString& password, const QString& role);
    // On a server: insecureTransportWarning for the options the connection
    // was made with (a service file's included). Empty on a file.
    QString transportWarning() const;

    // Transactions. Nested BeginTrans is refused.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool inTransaction() const;

    // Runs a statement that returns no rows, with bound parameters. Used by
    // the data layer's own writes and by maintenance code; windows write
    // through recordsets.
    void execute(const QString& sql, const Params& params = {});
    // Runs a script of several statements in the engine's own SQL, as it is
    // (no parameters, no rewriting): the schema files.
    void executeScript(const QString& script);
    // Number of rows changed by the last execute().
    int changes() const;
    // Runs an insert of one row and returns the new row's key (rowid).
    qint64 insert(const QString& sql, const Params& params = {});
    // Rows this connection has written since it was opened.
    qint64 totalChanges() const;
    // Changes when another connection may have committed since the last
    // call: compared with an earlier value, an equal one says that what
    // was read after the earlier call is still current.
    qint64 dataVersion();

    // A server's notifications (LISTEN/NOTIFY): what other connections said
    // on a channel this one listens to, delivered as their transactions
    // commit. A file has none: no socket (-1), no process (0), nothing taken.
    struct Notification {
        QString channel, payload;
        qint64 sender = 0;  // the server process of the connection that sent it
    };
    int notificationSocket() const;
    qint64 serverProcess() const;
    // What has arrived, read from the socket without waiting; throws when
    // the connection is lost.
    std::vector<Notification> takeNotifications();

    // A server connection lost (the server restarted, the network went, the
    // backend was ended) is made again by libpq's reset, with the parameters
    // it was opened with (the signed-in role's password among them, which
    // libpq holds in the connection's memory: nothing is written anywhere),
    // at the next statement, before it is sent; the statement then runs as
    // if nothing had happened. A statement under way when the connection
    // went fails with ErrConnectionLost (a commit under way with
    // ErrCommitUncertain); so does one that finds the reset refused (the
    // server still down: the next statement tries again). A transaction open
    // when the connection went is gone: its statements fail with
    // ErrConnectionLost until it is rolled back (or its commit is asked,
    // which fails the same way: nothing of it was committed); only then is
    // the connection made again. The watcher hears each loss (Lost, with the
    // reason) and each reconnection (Back), on the connection's own thread.
    enum class Link { Lost, Back };
    using LinkWatcher = std::function<void(Link, const QString& reason)>;
    void watchLink(LinkWatcher watcher);
    // Reconnections made so far (tests).
    qint64 reconnections() const;
    // Reconnects now a connection found lost, outside a lost transaction;
    // true when it did. False on a file, or when the connection is well.
    // Throws ErrConnectionLost when the server still refuses.
    bool reconnectIfLost();

    // The longest LIKE pattern the engine takes, in bytes.
    int likePatternLimit() const;
    // The engine's handle, for telling one opened connection from another.
    const void* identity() const;

    // The file engine's handle; throws when closed or on a server (the
    // callers are the checks of a database file).
    sqlite3* handle() const;

    // Called on every connection once it is open (on a file the change
    // history's functions and its sealing trigger, on a server the account
    // it names; core/schema/History);
    // set once at start-up, before any connection opens.
    using OpenHook = void (*)(Connection&);
    static void setFileOpenHook(OpenHook hook);

    // The file path named by Data Source in an ADO-style connection string.
    static QString dataSourceOf(const QString& connectionString);
    // The Provider named there; the file engine when none is named.
    static Engine engineOf(const QString& connectionString);
    // The shape check that Open() makes before handing the file to the engine;
    // throws a DbError describing the problem.
    static void checkDatabaseFile(const QString& path);
    // Throws, with nothing changed, when the hot journal beside path is not
    // the file's own (its page size or the change counter of its first page
    // disagree with the file's header; a header torn by a power loss is
    // checked by rolling a copy back). Nothing when there is no journal.
    static void checkJournalBelongs(const QString& path);

    // A DbError for the engine's last failure on this handle.
    static DbError engineError(sqlite3* db, int rc, const QString& context = {});

    // Stops the statement that runs on this connection (it fails with
    // SQLITE_INTERRUPT). May be called from any thread while the connection
    // is open.
    void interrupt();
    // While *flag is true, every statement of the connection stops (as by
    // interrupt()). For a connection run by one background job.
    void stopWhen(const std::atomic<bool>* flag);

    // While a TimeLimit lives, every statement of the connection is stopped
    // once the limit has passed (it fails with SQLITE_INTERRUPT). Used for
    // the checks that read a file not yet known to be ours.
    class TimeLimit {
    public:
        TimeLimit(Connection& conn, std::chrono::milliseconds limit);
        ~TimeLimit();
        TimeLimit(const TimeLimit&) = delete;
        TimeLimit& operator=(const TimeLimit&) = delete;

    private:
        Connection& m_conn;
    };

    struct Server;  // the server engine's side
    Server* server() const { return m_server.get(); }

    // The file engine's statements kept prepared for the next Statement of
    // the same SQL text (a keystroke of the search runs the same few each
    // time); emptied when the connection closes.
    struct StatementCache;
    // Statements kept now (tests).
    int cachedStatements() const;

private:
    friend class Statement;
    static int progress(void* self);
    void openFile(const QString& connectionString);
    void openServer(const QString& connectionString, const QString& user, const QString& password);

    sqlite3* m_db = nullptr;
    std::unique_ptr<Server> m_server;
    std::shared_ptr<StatementCache> m_statements;
    const std::atomic<bool>* m_stopFlag = nullptr;
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_limited = false;
    QString m_path;
    QString m_connectionString;
    LinkWatcher m_linkWatcher;
};

// Tests: called on a server connection once its commit has been sent and
// before the answer is read (the socket and the server process of the
// connection), to cut the connection at that moment; null to stop.
using CommitSentHook = void (*)(int socket, qint64 serverProcess);
void whenCommitSent(CommitSentHook hook);

// Prepared statement, stepped forward only. For reading large results without
// keeping them (export, counts) and for the data layer's own use.
class Statement {
public:
    // A statement with "?" marks and no params given is bound later with bind().
    // With InsertedKey::Wanted, an insert that tells the key of the row it
    // wrote (insertedKey() after each run); any other statement is refused.
    Statement(const Connection& conn, const QString& sql, const Params& params = {}, InsertedKey key = InsertedKey::NotWanted);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool next();  // steps; false at the end
    int columnCount() const;
    QString columnName(int i) const;
    QString declaredType(int i) const;
    QVariant value(int i) const;  // raw engine value: null, integer, real, text, blob
    bool isNull(int i) const;
    qint64 int64(int i) const;
    QString text(int i) const;
    // A text value's UTF-8 bytes as the engine holds them, valid until the
    // next step; false (out left alone) for a null or any other value.
    bool textBytes(int i, QByteArrayView& out) const;
    void reset();
    void bind(const Params& params);  // resets, then binds
    // The key of the row the last run inserted (the statement asked for it).
    qint64 insertedKey() const;
    // For a large read: a server hands the rows over one at a time as they
    // come (single-row mode) instead of all of them at once; nothing else
    // may run on the connection until they are read to the end or the
    // statement is reset. The file engine steps its rows so anyway.
    void streamRows();
    sqlite3_stmt* handle() const {  // null on a server
        if (m_unchecked) freshAfterSchemaChange();
        return m_stmt;
    }
    // The table and column a result column comes from; empty for an
    // expression or a view's column.
    QString originTable(int i) const;
    QString originColumn(int i) const;

    struct ServerResult;

private:
    void freshAfterSchemaChange() const;

    sqlite3* m_db = nullptr;
    mutable sqlite3_stmt* m_stmt = nullptr;
    std::unique_ptr<ServerResult> m_server;
    // Taken from the connection's cache and given back to it at the end.
    std::shared_ptr<Connection::StatementCache> m_cache;
    mutable quint64 m_generation = 0;  // the cache's generation it was prepared in
    QByteArray m_sql;
    // A statement taken from the cache, not stepped yet: its columns are
    // those of the schema it was prepared under until it is.
    mutable bool m_unchecked = false;
    Params m_params;  // bound at construction, kept for a fresh prepare
    InsertedKey m_key = InsertedKey::NotWanted;
};

void bindParams(sqlite3* db, sqlite3_stmt* stmt, const Params& params);

// Told the engine and the text of every Statement made from then on, on
// whichever thread makes it (the tests collect the texts a piece of work
// issues); null to stop.
using StatementWatcher = void (*)(Engine engine, const QString& sql);
void watchStatements(StatementWatcher watcher);

// "Provider=SQLite3;Data Source=<path>": the connection string for a database file
// (the path in double quotes when it holds ";" or quotes or spaces at its ends).
QString connectionStringForFile(const QString& path);
// "Provider=PostgreSQL;Data Source="<conninfo>"": the connection string for a
// server reached by a libpq conninfo (key=value words or a postgresql:// URI).
QString connectionStringForServer(const QString& conninfo);

}  // namespace db
