#pragma once
// The list's reads of row keys on a connection: the keys of a condition in
// list order (the engine's order where it has the Chinese one, the
// program's sort otherwise), the rowids a condition finds (in parts on
// several connections for a long text), the stamps that tell whether keys
// read before are still the file's, and the read that holds one opening's
// statements together. Used by FarmerList alone (core/list).
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/ignore.h"

namespace list::keys {

inline const QString kDept = QStringLiteral("隶属部门");
inline const QString kPost = QStringLiteral("职务");

// The column a list is sorted by: its name, type and expression on the base tables.
struct SortOrder {
    QString column;
    db::FieldType type;
    QString expr;
};

// Text in Chinese order; 职务 (always empty) leaves the rows in rowid order.
bool sortsAsText(const SortOrder& sort);

// The keys of the list sorted by a text column in Chinese order by the
// engine itself, ties by rowid; empty when the engine has no such order (the
// file: the program sorts).
QString engineChineseOrderSql(const db::Dialect& dialect, const SortOrder& sort, const QString& where);

// The list's row keys in list order: the filter on the base tables, sorted by
// the sort column (text in Chinese order, numbers and dates by value), ties by
// rowid. Uses nothing but its arguments: a background search runs it on a
// connection of its own.
std::vector<qint64> keysInOrder(db::Connection& conn, const SortOrder& sort, const QString& where, const db::Params& params);

// Rows this connection has written since it was opened (the text index's
// bookkeeping left out).
qint64 connectionChanges(db::Connection& conn);
// Changes when another connection (another program, the sqlite3 shell) has
// committed to the file; on a server, at every call.
qint64 dataVersion(db::Connection& conn);
// The farmer rows written to the file by anyone, as its text index counts
// them (-1 for a file without one).
qint64 fileWrites(db::Connection& conn);

// What keys read on a connection were read against: the connection, its
// own writes and the others' (connectionChanges, dataVersion). Keys are
// current while the connection's stamp is the same.
struct Stamp {
    const void* handle = nullptr;  // the connection they were read on
    qint64 changes = 0;
    qint64 version = 0;
    static Stamp of(db::Connection& conn) { return {conn.identity(), connectionChanges(conn), keys::dataVersion(conn)}; }
    bool operator==(const Stamp& o) const { return handle == o.handle && changes == o.changes && version == o.version; }
};

// The rowids a condition finds, in any order.
std::vector<qint64> rowidsFound(db::Connection& conn, const QString& sql, const db::Params& params);

// The rowids partSql finds (params as for the whole; the part's lowest
// and highest rowid go after the first), the rowids of order cut in parts
// read by 2 to 6 connections of their own at the same time, each taking the
// next part not yet taken until none is left (four parts a connection, so
// that one slower connection does not keep the others waiting); each
// connection reads its parts in one snapshot where the file's count of
// farmer rows written is still writes. Nothing when a part cannot be read
// so (the caller reads the whole then).
std::optional<std::vector<qint64>> rowidsInParts(const QString& connectionString, const std::atomic<bool>* stop,
                                                 const std::vector<qint64>& order, qint64 writes, const QString& partSql,
                                                 const db::Params& params);

// The list's statements of one opening read together: the engine takes
// and drops its read lock on the file once for them all instead of once for
// each, and they see one state of the file.
class ReadTogether {
public:
    explicit ReadTogether(db::Connection& conn) : m_conn(conn) {
        if (conn.engine() != db::Engine::SQLite || conn.inTransaction()) return;
        conn.execute(QStringLiteral("begin"));
        m_began = true;
    }
    ~ReadTogether() {
        if (m_began && m_conn.inTransaction())
            ignoringErrors("the end of a read that wrote nothing", [this] { m_conn.execute(QStringLiteral("commit")); });
    }
    ReadTogether(const ReadTogether&) = delete;
    ReadTogether& operator=(const ReadTogether&) = delete;

private:
    db::Connection& m_conn;
    bool m_began = false;
};

}  // namespace list::keys
