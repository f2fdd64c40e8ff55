#pragma once
// Creates a new, empty Data.mdb from schema.sql (the program itself never
// creates one), optionally filled with an obviously fictional demo data set.
#include <QString>
#include <QStringList>
#include <functional>

namespace db {
class Connection;
}

namespace schema {

struct CreateOptions {
    QString adminName{};      // first super user; none when empty
    QString adminPassword{};  // stored in the hash form
    bool demo = false;        // add the demo company, departments, farmers and lookup values
    int farmers = 40;         // demo farmers
    int departments = 0;      // demo departments; 0 gives a small three-level tree
    quint32 seed = 20261222;  // the demo data is the same for the same seed
    std::function<void(int done, int total)> progress{};
    bool standardLists = false;  // without demo: fill the standard lookup lists (fillStandardLists)
};

// The whole structure of a file: schema.sql and the change history
// (schema-history.sql), the reference the archive check compares with.
QString schemaSql();
// The text of schema-history.sql: the change history's tables and triggers
// (since version 4). A new file gets them after its first fill (the demo
// data and the first account are no one's change).
QString historySchemaSql();
// The text of schema-server.sql, schema-server-order.sql,
// schema-server-chars.sql and schema-server-history.sql: the same archive
// on a PostgreSQL server.
QString serverSchemaSql();
// The same without the change history (a new archive gets it after its
// first fill).
QString serverBaseSchemaSql();
// The text of schema-server-history.sql: what version 6 added on a server
// (the change history, written by the server's own triggers).
QString serverHistorySql();
// The text of schema-server-order.sql: what version 4 added on a server (the
// collation and indexes of the list's Chinese order).
QString serverListOrderSql();
// The text of schema-server-chars.sql: what version 5 added on a server (the
// index of the names' characters that the search on 姓名 reads).
QString serverNameCharsSql();

// The names of the tables and views in the database's schema (the server's
// current schema; the file's main schema).
QStringList tableNames(db::Connection& conn);

// Writes the database (at the current schema version) to a temporary file beside `path` and renames it into
// place, so that a failed or interrupted run leaves no file. Refuses a path
// that exists. Also makes the folder "bak" beside the file. Throws db::DbError.
void createDatabase(const QString& path, const CreateOptions& options);

// Creates the archive (schema, version, and as the options say an account
// and the demo data) on the server named by a libpq conninfo, in one
// transaction. Refuses a database that already has tables. Throws db::DbError.
void createServerDatabase(const QString& conninfo, const CreateOptions& options);

}  // namespace schema
