#pragma once
// The server engine (PostgreSQL, through libpq) behind Connection and
// Statement. Private to core/db.
#include <QHash>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "core/db/Connection.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef struct pg_cancel PGcancel;

namespace db {

// A libpq result, cleared when it goes: the one owner of every PGresult.
struct ClearResult {
    void operator()(PGresult* r) const;
};
using PgResult = std::unique_ptr<PGresult, ClearResult>;

// Where a result column comes from, as the server's catalog says.
struct ServerColumn {
    QString table;  // a table's name; empty for a view's column or an expression
    QString column;
    QString declaredType;  // in the file engine's words: "VARCHAR(20)", "BOOLEAN", ...
};

struct Connection::Server {
    PGconn* conn = nullptr;
    PGcancel* cancel = nullptr;
    qint64 changes = 0;
    qint64 totalChanges = 0;
    qint64 versionCalls = 0;
    int hasDataVersion = -1;  // the archive counts its writes: -1 not known yet
    const std::atomic<bool>* stopFlag = nullptr;
    // Columns of the tables and views by (relation oid, column number).
    QHash<quint64, ServerColumn> catalog;
    bool catalogRead = false;
    // The statement whose streamed rows are still coming: a connection
    // closed before it is read to the end leaves it nothing to take off.
    Statement::ServerResult* streamingNow = nullptr;

    ~Server();
};

struct Statement::ServerResult {
    Connection::Server* server = nullptr;
    ServerSql sql;
    qint64 insertedKey = 0;          // the new row's key, for an insert that asked for it
    std::vector<QByteArray> values;  // the bound parameters as text (or bytes)
    std::vector<bool> nulls;
    std::vector<bool> binary;
    bool bound = false;
    PgResult result;  // rows of the last run, or the description
    bool ran = false;
    int row = -1;
    bool streamed = false;       // rows taken one at a time (single-row mode)
    bool streaming = false;      // a streamed run whose rows are still coming
    bool streamInBlock = false;  // ... sent inside a transaction block
    bool cancelled = false;      // ... and asked to stop on the server
    std::vector<int> shown;      // result columns shown (the hidden row key left out)
    std::vector<ServerColumn> columns;

    ~ServerResult();
};

// The failure the server reports for a result (or for the connection when
// result is null), as a DbError with the nearest number of the file engine.
DbError serverError(PGconn* conn, const PGresult* result);

void serverScript(Connection::Server& server, const QString& script);
void serverInterrupt(Connection::Server& server);
bool serverInTransaction(const Connection::Server& server);
// LISTEN/NOTIFY: the socket to watch, the server process of the connection,
// and the notifications that have arrived (read from the socket first).
int serverSocket(const Connection::Server& server);
qint64 serverProcess(const Connection::Server& server);
std::vector<Connection::Notification> serverNotifications(Connection::Server& server);

std::unique_ptr<Statement::ServerResult> serverStatement(Connection::Server& server, const QString& sql, const Params& params,
                                                         InsertedKey key);
bool serverNext(Statement::ServerResult& st);
void serverReset(Statement::ServerResult& st);
void serverStream(Statement::ServerResult& st);
void serverBind(Statement::ServerResult& st, const Params& params);
int serverColumnCount(Statement::ServerResult& st);
QString serverColumnName(Statement::ServerResult& st, int i);
const ServerColumn& serverColumn(Statement::ServerResult& st, int i);
bool serverIsNull(const Statement::ServerResult& st, int i);
QVariant serverValue(const Statement::ServerResult& st, int i);
// The value as Statement::int64 gives it: an integer column's text read in
// place (no QVariant made for each of a list's many keys); any other value
// as serverValue(...).toLongLong().
qint64 serverInt64(const Statement::ServerResult& st, int i);
bool serverTextBytes(const Statement::ServerResult& st, int i, QByteArrayView& out);

// A bound value in the text form the server reads (binary: bytes to be sent
// as they are); a null is the caller's.
QByteArray serverParamText(const QVariant& v, bool* binary);

// Rows sent with COPY ... FROM STDIN: begun by its statement, fed lines of
// its text form, ended; ended with a reason instead, the server drops the
// rows and fails the COPY (for the caller's own failures). Returns the rows
// the server took; throws DbError for the rows it refused.
void serverCopyBegin(Connection::Server& server, const QByteArray& sql);
void serverCopyData(Connection::Server& server, const QByteArray& lines);
qint64 serverCopyEnd(Connection::Server& server, const char* abandoned = nullptr);

}  // namespace db
