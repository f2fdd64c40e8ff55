#pragma once
// A whole archive copied between a database file and a PostgreSQL server,
// either way, in one transaction on the target, and checked before it
// counts as done: the same row count and the same checksum of every table
// on both sides (computed here, the same way for both engines).
#include <QString>
#include <QStringList>
#include <functional>

namespace db { class Connection; }

namespace schema {

// An argument that names a server: a libpq URI (postgresql://, postgres://)
// or key=value words (it holds "="). Anything else is a file path.
bool namesServer(const QString& argument);

// "<table>: <rows> rows, <sha-256>" for every table of the archive, in
// schema.sql's order: rows in rowid order, every column's value.
QStringList tableChecksums(db::Connection& conn);

struct CopyOutcome {
    QStringList tables;  // tableChecksums of the copy, equal to the source's
    qint64 rows = 0;
};

// Copies the archive `from` into `to`. A file target must not exist: it is
// written to a temporary file beside it, checked, synced and renamed into
// place. A server target must be an empty database: the schema and the rows
// go in in one transaction, checked before the commit. A failed copy leaves
// nothing behind. Throws db::DbError.
CopyOutcome copyArchive(const QString& from, const QString& to);

}  // namespace schema
