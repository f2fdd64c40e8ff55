#pragma once
// The program's SQL is written once, in the file engine's words: "?" marks,
// [bracketed] names, rowid. The server engine reads it through the step
// below, and the few phrases that the two engines cannot share come from
// Dialect, one place per phrase.
#include <QByteArray>
#include <QString>
#include <vector>
#include <optional>
#include <string_view>

namespace db {

enum class Engine { SQLite, PostgreSQL };

// SQL for the server, read by one tokenizer (core/db/SqlText.h), which
// refuses what it cannot place: "?" and "?N" → $N, and [name] or `name` →
// "name", outside string literals, quoted names and comments; ifnull( →
// coalesce(; == → =; each item of an order by sorts as in the file engine
// (quellmark_order: NOCASE text without regard to ASCII case, other text by
// code point, nulls first) unless it says its own collation or null order,
// as Dialect::orderBy's items do on a server.
// An insert asked for its key (InsertedKey::Wanted) reports it: "returning rowid".
enum class InsertedKey { NotWanted, Wanted };
struct ServerSql {
    QByteArray text;
    int parameters = 0;
    // The statement selects "*" (or t.*): the hidden row key that this brings
    // along is left out of the result, as the file engine leaves rowid out.
    bool selectsStar = false;
};
ServerSql toServerSql(const QString& sql, InsertedKey key = InsertedKey::NotWanted);

// One item of an order by: an expression, up or down.
struct OrderItem {
    QString expr;
    bool descending = false;
    // expr already says how it sorts (a collation and its nulls, as
    // chineseOrder() gives it): taken as it is.
    bool ownOrder = false;
};

// A text that is a plain decimal number, as amounts are typed: spaces
// around it, a sign, digits with one point at most, an exponent of one or
// two digits (4.5, -3, .5, 1e3); its value. Nothing for any other text (10亩,
// 1,000, 0x10, an empty text) and for one beyond a double's range.
std::optional<double> plainNumber(std::string_view text);
std::optional<double> plainNumber(const QString& text);

// Phrases that differ between the engines.
class Dialect {
public:
    explicit Dialect(Engine engine) : m_engine(engine) {}
    Engine engine() const { return m_engine; }

    // True when expr, a text, holds the value of the next "?" anywhere,
    // wildcards (% and _) included, ASCII letters in either case; nothing
    // else is an escape.
    QString containsLike(const QString& expr) const;
    // True when expr holds the next "?" as it is (no wildcards, exact case).
    QString containsExactly(const QString& expr) const;
    // expr as a key to group and sort by as the file engine's NOCASE does:
    // values equal but for ASCII letter case are one group, in code point
    // order after folding, nulls first.
    QString noCaseKey(const QString& expr) const;
    // An order by item that sorts expr, a text, in the list's Chinese order
    // (pinyin; the order of QCollator for Chinese, China), nulls first: on a
    // server, the ICU collation quellmark_zh; empty on the file, whose list
    // the program sorts (list::FarmerList).
    QString chineseOrder(const QString& expr) const;
    // " order by " and the items, each sorting as the file engine sorts it
    // (NOCASE text without regard to ASCII case, other text by code point,
    // nulls first; a descending item nulls last) on both engines.
    QString orderBy(const std::vector<OrderItem>& items) const;
    // True when expr, a text, starts with a date written yyyy-MM-dd (digits).
    QString startsWithIsoDate(const QString& expr) const;
    // expr as a number: a number as it is, a text that is a plainNumber()
    // as its value (a double on both engines), anything else null. On the
    // file it is the program's function quellmark_number (on every
    // connection it opens). For a text expr on a server.
    QString numberOf(const QString& expr) const;
    // Opens a transaction that writes.
    QString beginWrite() const;
    // expr in the form a row's value is kept in to be compared later with
    // sameValue(): exact, letter case and null included.
    QString compareForm(const QString& expr) const;
    // True when expr still holds the value that compareForm(expr) read (the
    // next "?"): the same letters in the same case, or null for null.
    QString sameValue(const QString& expr) const;
    // Said at the end of a select inside a write transaction: the rows read
    // stay as they are until the commit (for an update of them, or only kept
    // from going). The file engine's write transaction already keeps every
    // other writer out.
    QString lockForUpdate() const;
    QString lockForShare() const;
    // A statement (its value the next "?") that keeps every other write
    // transaction saying it of the same value, without regard to ASCII case,
    // waiting until this one ends: a check that the value is not taken yet
    // and the write of it are then one step for every user. Empty for the
    // file engine, whose write transaction keeps every other writer out.
    QString lockValueUntilCommit() const;
    // A statement that keeps every lockValueUntilCommit() of other
    // transactions waiting until this one ends, after waiting for those that
    // hold one (many values written in one transaction: an import). Empty
    // for the file engine.
    QString lockEveryValueUntilCommit() const;

private:
    Engine m_engine;
};

}  // namespace db
