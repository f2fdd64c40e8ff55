#pragma once
// Many rows written into one table, inside the caller's transaction: on a
// server as one COPY ... FROM STDIN in text form (every value escaped), on a
// file through one prepared insert bound again for every row. The values are
// those a Statement binds (Params), in the order of the columns given.
//
// finish() ends the rows and reports a value the engine refuses; a
// BulkInsert dropped before finish() (a failure while the rows were made)
// abandons what it wrote: on a server the COPY fails, and the transaction
// with it, so nothing of it is kept.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/db/Connection.h"

namespace db {

class BulkInsert {
public:
    // table and columns are names of the schema (never typed by a user).
    // madeHere: the table was made in the caller's transaction (a new
    // archive); a server then writes the rows frozen, visible to index-only
    // reads at once, with no vacuum after them (COPY FREEZE).
    BulkInsert(Connection& conn, const QString& table, const QStringList& columns, bool madeHere = false);
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    void add(const Params& row);
    // The current row of a statement, from its column `first` on (text
    // going to a server as the engine read it, not converted on the way).
    void addFrom(const Statement& row, int first = 0);
    // The rows written; throws DbError when the engine refused one of them.
    qint64 finish();

private:
    Connection& m_conn;
    int m_columns = 0;
    qint64 m_rows = 0;
    bool m_finished = false;
    std::unique_ptr<Statement> m_insert;  // the file's path
    QByteArray m_buffer;                  // the server's rows not yet sent

    void appendValue(const QVariant& v);
    void endLine();
};

// The COPY text form of one value given as text: backslash, tab, line feed
// and carriage return escaped (a null is written "\N" by the caller).
void appendCopyText(QByteArray& line, QByteArrayView value);

}  // namespace db
