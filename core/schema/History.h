#pragma once
// The change history (修改记录, schema-history.sql): who wrote what, when,
// one entry a row written, each chained to the one before by SHA-256.
//
// On a file the triggers of the file write each entry (any tool's write
// too); the program's own connections seal them as they are written (a
// temporary trigger of the connection, attach()): the account, the batch,
// and the hash of the previous entry's hash and the entry's fields.
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace db {
class Connection;
}

namespace history {

// The history's table, its chain row and the names of its columns.
inline const QString table = QStringLiteral("修改记录");
inline const QString chainTable = QStringLiteral("修改记录链");

// The account written into every entry this process seals: the logged-in
// user (the login sets it), or for quellmark-db the system's user.
void setAccount(const QString& name);
QString account();
// Names the account to a server connection opened before it was set (the
// login's own); a file connection asks for it at each write.
void tellServer(db::Connection& conn);

// Makes every file connection opened from now on seal the entries it
// writes (db::Connection::setFileOpenHook). Done as the program loads,
// before main(); again harmless.
void install();
// The same for one open file connection (the hook's work): the functions
// and the sealing trigger, when the file has a history.
void attach(db::Connection& conn);

// The rows this file connection changed for the history (sqlite3's count
// of changes less these: the rows the program itself wrote).
qint64 bookkeepingChanges(const db::Connection& conn);

// Whether the archive on conn has a history (an older file has none).
bool present(db::Connection& conn);

// The hash of an entry: SHA-256 over the previous entry's hash (hexadecimal)
// and each field in turn, each after a unit separator (0x1f), a null as one
// 0x00 byte; the fields in the order of the table: 序号, 批次, 时间, 用户名,
// 地址, 种类, 表名, 对象, 内容. Hexadecimal, lower case.
struct Fields {
    qint64 number = 0;
    std::optional<qint64> batch;
    std::optional<QString> time, user, address, kind, table, object, content;
};
QString entryHash(const QString& previous, const Fields& f);

// A batch of writes recorded under one entry of the program's (an import,
// a department's delete with its farmers): the rows written while it lives
// carry its number, and finish() writes its own entry with what it says of
// itself (lines of line()) in the caller's transaction. Dropped unfinished, it writes
// nothing (the caller's transaction rolls back anyway).
class Batch {
public:
    Batch(db::Connection& conn, const QString& kind, const QString& object);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void finish(const QString& content);
    qint64 number() const { return m_number; }

private:
    db::Connection& m_conn;
    QString m_kind, m_object;
    qint64 m_number = 0;
    bool m_active = false;
};

// One entry of the program's own (a restore, an archival step), in the
// caller's transaction or on its own.
void note(db::Connection& conn, const QString& kind, const QString& object, const QString& content);

struct Entry {
    qint64 number = 0;
    qint64 batch = 0;  // 0: none
    QString time, user, address, kind, table, object, content, hash;
};

// What the history queries filter by; empty means any.
struct Filter {
    QString farmer;      // 农户编号 (entries of the farmer's row)
    QString user;        // 用户名
    QDate since, until;  // 时间, days included
    QString department;  // the department's name: its own entries and those of its farmers now
    QString kind;        // 种类
    QString table;       // 表名
    int limit = 0;       // 0: no limit
    bool newestFirst = true;
};
std::vector<Entry> entries(db::Connection& conn, const Filter& filter);

// One column's change of an entry, as 内容 holds it (a null shown empty).
struct Change {
    QString column, from, to;
};
std::vector<Change> changesOf(const Entry& e);
// A line of 内容 in the triggers' form: the column, its old and new value.
QString line(const QString& column, const std::optional<QString>& from, const std::optional<QString>& to);

// One row of the history's query: a column an entry changed (an entry of
// the program's own naming no column: one row, the column empty), newest
// entry first, as the query window and its workbook show them.
struct ChangeRow {
    QString time, user, address, kind, table, object, column, from, to;
};
std::vector<ChangeRow> changeRows(db::Connection& conn, const Filter& filter);
// The captions of ChangeRow's fields, in order.
const QStringList& changeRowCaptions();
// The accounts the history names, in order (a deleted account's too).
QStringList accounts(db::Connection& conn);
// The kinds of entry: the rows' (添加, 修改, 删除) and the program's own.
const QStringList& kinds();

// The check of the chain: the first entry that is not what the chain says.
struct Finding {
    enum Kind { Whole, Changed, Deleted, Inserted, Unsealed, HeadCut };
    Kind kind = Whole;
    qint64 number = 0;   // the entry named
    qint64 entries = 0;  // entries read
    QString lastHash;    // the hash of the last entry read (the digest to keep)
    QString text;        // Chinese, for the user
};
Finding verify(db::Connection& conn);

// Moves the entries written before `before` (by 时间) into a new file of
// their own at `out` (its own 修改记录 and 修改记录链, which it verifies
// whole on its own), and leaves the archive's chain beginning after them.
// Returns the entries moved. Refuses an existing `out`. Throws db::DbError.
qint64 archiveBefore(db::Connection& conn, const QDate& before, const QString& out);

}  // namespace history
