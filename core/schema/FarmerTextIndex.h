#pragma once
// The text index of the farmers' long texts (schema.sql: the tables
// 农户文本_<column> and 农户文本索引状态): what it holds, how the program keeps
// it with every write, how a "contains" search is answered from it, and its
// rebuild.
//
// For each indexed column, a farmer's row of the index holds as words every
// single UTF-16 code unit of the text and every pair of adjacent ones, each
// written in hexadecimal (ASCII letters folded to lower case, as LIKE folds
// them; nothing else folded). A text contains a pattern of one or two units
// exactly when it has that one word; a longer pattern needs all its pairs,
// and the rows having them are then tested with the LIKE itself, so that the
// rows found are always those LIKE finds.
//
// The index is trusted only while it is current: the file's triggers count
// every row written to 农户详细资料 (by anyone), the program counts those it
// also indexed, and the two must be equal. A write by another tool (the
// sqlite3 shell) leaves the index behind until it is rebuilt (quellmark-db
// reindex); meanwhile searches take the plain LIKE.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
class Statement;
}  // namespace db

namespace textindex {

// The indexed columns of 农户详细资料, and the index table of each ("" for a
// column without one).
const QStringList& columns();
QString tableOf(const QString& column);
// Every object of schema.sql that belongs to the index (tables, their
// shadow tables, the state table, the triggers), in the order they are made.
const QStringList& objects();

// The words the index holds for a text, separated by spaces.
QByteArray words(const char16_t* units, qsizetype count);
QByteArray words(const QString& text);

// What the file says of its index.
struct Status {
    bool present = false;  // the index tables are there
    qint64 changes = 0;    // rows written to the farmer table
    qint64 indexed = 0;    // of those, the ones the index follows
    bool current() const { return present && changes == indexed; }
};
Status status(const db::Connection& conn);

// Changes of this connection's total (sqlite3_total_changes) that are the
// index's bookkeeping rather than writes of records: its own writes and the
// triggers' counting (0 on a server). Only differences of it mean something.
qint64 bookkeepingChanges(const db::Connection& conn);

// A "contains" search (LIKE '%' || value || '%') on column, answered from
// the index: a condition on rowidExpression with one parameter, query.
// exact: the condition alone is the LIKE; otherwise it only narrows the
// rows down and the LIKE must follow. Nothing when the index cannot help
// (no index for the column, not current, a value of wildcards only).
struct Match {
    QString condition;
    QString query;
    bool exact = false;
};
std::optional<Match> match(const db::Connection& conn, const QString& column, const QString& value, const QString& rowidExpression);

// Keeps the index with the writes of one transaction on 农户详细资料: made
// inside the caller's write transaction; before() each row about to be
// rewritten or deleted, written() each row written (added, rewritten or
// deleted), finish() before the commit. An index that is not current is
// left alone (it stays behind until rebuilt).
class Builder;
class Writer {
public:
    // allNew: every row written is added, once, to a table that had no
    // farmers (an import into an empty archive): the texts go to a Builder
    // as they are written and finish() puts the index in whole; before() is
    // refused.
    explicit Writer(db::Connection& conn, bool allNew = false);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void before(qint64 rowid);
    void written(qint64 rowid);
    // The same for a row just added, with its indexed texts as they were
    // bound (one per column of columns(), in that order; null for none), so
    // that a Writer made with allNew need not read them back. A text the
    // engine might not store unchanged (not a text, not valid UTF-16) is
    // read back all the same.
    void added(qint64 rowid, const std::array<const QVariant*, 5>& texts);
    // True when it put the index in whole (allNew): then, after the
    // commit, readAnewAfterBuild(conn).
    bool finish();

private:
    using Texts = std::array<std::optional<std::u16string>, 5>;
    std::optional<Texts> read(qint64 rowid);
    void change(int column, qint64 rowid, const std::optional<std::u16string>& old, const std::optional<std::u16string>& now);

    db::Connection& m_conn;
    bool m_active = false;
    qint64 m_written = 0;
    std::unique_ptr<db::Statement> m_read;
    std::vector<std::unique_ptr<db::Statement>> m_add, m_remove;
    std::map<qint64, std::optional<Texts>> m_before;
    std::unique_ptr<Builder> m_builder;
};

// True for the objects of the index (its tables, its state row, the
// triggers that count into it): a file's own, made
// from the farmers; a server has none, and a copy between the two leaves
// them out (a file target makes its index again).
bool isIndexObject(const QString& name);

// Records the index as behind the farmers (a new, empty index of a file
// that has farmers), so that it is not used until rebuilt.
void markBehind(db::Connection& conn);

// Makes the index anew from the farmers (and any of its objects that is
// missing), and records it as current. In the caller's transaction when one
// is open, else in its own. Returns the number of farmers indexed.
qint64 rebuild(db::Connection& conn);

// Builds the index of many farmers at once: the columns at the same time,
// each by a thread of its own into a scratch file beside the database; then
// copied into the file. add() the texts in any order of rows, each row
// once; finishInto() inside the write transaction that wrote or read those
// farmers, on a connection that has not used the index (the copy writes
// FTS5's tables directly). The index is then recorded as current.
class Builder {
public:
    explicit Builder(const QString& databasePath);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    void add(int column, qint64 rowid, std::u16string text);
    void finishInto(db::Connection& conn);

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

// The engine's text tables on a connection keep what they read of the
// index's structure (even across another connection's commit) until the
// connection parses the schema again: after a build written through conn
// itself, a schema change committed by a connection of its own (a table
// made and dropped in one transaction) has conn open them anew. When that
// cannot be written, the index is recorded as behind (searched around).
void readAnewAfterBuild(db::Connection& conn);

// rebuild() for a whole file that no connection of the program has open
// (quellmark-db reindex), through a Builder, in one write transaction that
// also reads the farmers (so none can change meanwhile). Returns the number
// of farmers indexed.
qint64 rebuildFile(const QString& path);

}  // namespace textindex
