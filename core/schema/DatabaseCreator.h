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
    bool bakFolder = true;       // make the folder bak beside the new file (not for a copy written into bak/ itself)
};

// The whole structure of a file: schema.sql and the change history
// (schema-history.sql), the reference the archive check compares with.
QString schemaSql();
// The text of schema-history.sql: the change history's tables and triggers
// (since file version 5). A new file gets them after its first fill (the demo
// data and the first account are no one's change).
QString historySchemaSql();
// The text of schema-server.sql, schema-server-order.sql,
// schema-server-chars.sql, schema-server-numbers.sql,
// schema-server-texts.sql, schema-server-amounts.sql,
// schema-server-photos.sql and schema-server-history.sql, then the current
// server version: the same archive
// on a PostgreSQL server.
QString serverSchemaSql();
// The same without the change history (a new archive gets it after its
// first fill).
QString serverBaseSchemaSql();
// The text of schema-server-history.sql: what version 11 added on a server
// (the change history, written by the server's own triggers).
QString serverHistorySql();
// The text of schema-server-order.sql: what version 4 added on a server (the
// collation and indexes of the list's Chinese order).
QString serverListOrderSql();
// The text of schema-server-chars.sql: what version 5 added on a server (the
// index of the names' characters that the search on 姓名 reads).
QString serverNameCharsSql();
// The text of schema-server-numbers.sql: what version 6 added on a server
// (the unique index of the folded 农户编号).
QString serverUniqueNumbersSql();
// The text of schema-server-texts.sql: what version 7 added on a server (the
// long texts' trigram and character indexes that their search reads).
QString serverLongTextsSql();
// The text of schema-server-amounts.sql: what version 9 added on a server
// (the index of the amounts' texts that the summaries read, until version
// 12 put the amounts read in its place: core/schema/AmountReadings).
QString serverAmountsSql();
// The text of schema-server-photos.sql: what version 10 added on a server
// (the farmers' photos kept in the archive, 农户照片).
QString serverPhotosSql();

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
// Run by the database's owner (who needs CREATEROLE): the server's roles
// of core/schema/AccountRoles come with it, the first super user an account
// role with the given password, and the list role a new password, returned
// to be shown once.
struct ServerCreated {
    QString listRole;
    QString listPassword;
};
ServerCreated createServerDatabase(const QString& conninfo, const CreateOptions& options);

}  // namespace schema
