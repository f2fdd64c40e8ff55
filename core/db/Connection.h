#pragma once
// A connection to the program's database file, opened from an ADO-style
// connection string: "Provider=...;Data Source=<folder>/Data.mdb;...".
// Opening never creates a file; a file that is missing, not a database, or
// not this program's database fails with a DbError whose description says
// in Chinese what is wrong.
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "core/db/DbError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

using Params = std::vector<QVariant>;

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Kept for the callers' sake: every recordset is client-side here.
    void setCursorLocationClient() {}

    void Open(const QString& connectionString, const QString& user = {}, const QString& password = {});
    void Close();
    bool isOpen() const { return m_db != nullptr; }
    int State() const { return isOpen() ? 1 : 0; }  // adStateOpen / adStateClosed
    const QString& path() const { return m_path; }
    const QString& connectionString() const { return m_connectionString; }
    bool isReadOnly() const;

    // Transactions. Nested BeginTrans is refused.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool inTransaction() const;

    // Runs a statement that returns no rows, with bound parameters. Used by
    // the data layer's own writes and by maintenance code; windows write
    // through recordsets.
    void execute(const QString& sql, const Params& params = {});
    // Number of rows changed by the last execute().
    int changes() const;
    qint64 lastInsertRowId() const;

    sqlite3* handle() const;  // throws when closed

    // The file path named by Data Source in an ADO-style connection string.
    static QString dataSourceOf(const QString& connectionString);
    // The shape check that Open() makes before handing the file to the engine;
    // throws a DbError describing the problem.
    static void checkDatabaseFile(const QString& path);

    // A DbError for the engine's last failure on this handle.
    static DbError engineError(sqlite3* db, int rc, const QString& context = {});

    // Stops the statement that runs on this connection (it fails with
    // SQLITE_INTERRUPT). May be called from any thread while the connection
    // is open.
    void interrupt();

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

private:
    static int progress(void* self);

    sqlite3* m_db = nullptr;
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_limited = false;
    QString m_path;
    QString m_connectionString;
};

// Prepared statement, stepped forward only. For reading large results without
// keeping them (export, counts) and for the data layer's own use.
class Statement {
public:
    // A statement with "?" marks and no params given is bound later with bind().
    Statement(const Connection& conn, const QString& sql, const Params& params = {});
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
    void reset();
    void bind(const Params& params);  // resets, then binds
    sqlite3_stmt* handle() const { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void bindParams(sqlite3* db, sqlite3_stmt* stmt, const Params& params);

// "Provider=SQLite3;Data Source=<path>": the connection string for a database file
// (the path in double quotes when it holds ";" or quotes or spaces at its ends).
QString connectionStringForFile(const QString& path);

}  // namespace db
