#include "core/list/KeyReads.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>
#include <sqlite3.h>  // the file engine's own order of plain numbers, read as it hands the text over
#include <thread>

#include "core/db/DbError.h"
#include "core/ignore.h"
#include "core/list/KeyOrder.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/History.h"

namespace list::keys {

bool sortsAsText(const SortOrder& sort) {
    return (sort.type == db::FieldType::Text || sort.type == db::FieldType::Memo) && sort.column != kPost;
}

QString engineChineseOrderSql(const db::Dialect& dialect, const SortOrder& sort, const QString& where) {
    if (dialect.chineseOrder(sort.expr).isEmpty()) return {};
    const QString filter = where.isEmpty() ? QString() : QStringLiteral(" where ") + where;
    if (sort.column != kDept)
        return QStringLiteral("select f.rowid from 农户详细资料 f") + filter +
               dialect.orderBy({{dialect.chineseOrder(sort.expr), false, true}, {QStringLiteral("f.rowid")}});
    // By department: the departments' names ranked in that order once (one
    // rank for equal names), the farmers sorted by their department's rank;
    // no name, or no department, first.
    return QStringLiteral(
               "select f.rowid from 农户详细资料 f left join (select id, case when 隶属部门 is not null then dense_rank() over (") +
           dialect.orderBy({{dialect.chineseOrder(QStringLiteral("隶属部门")), false, true}}).trimmed() +
           QStringLiteral(") end as r from 隶属部门) d on d.id = f.隶属部门") + filter +
           dialect.orderBy({{QStringLiteral("d.r")}, {QStringLiteral("f.rowid")}});
}

std::vector<qint64> keysInOrder(db::Connection& conn, const SortOrder& sort, const QString& where, const db::Params& params) {
    const QString from =
        QStringLiteral("select f.rowid%1 from 农户详细资料 f") + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where);
    std::vector<qint64> keys;
    if (!sortsAsText(sort)) {
        const db::Dialect dialect = conn.dialect();
        const QString order = sort.column == kPost ? dialect.orderBy({{QStringLiteral("f.rowid")}})
                                                   : dialect.orderBy({{sort.expr}, {QStringLiteral("f.rowid")}});
        db::Statement st(conn, from.arg(QString()) + order, params);
        while (st.next()) keys.push_back(st.int64(0));
        return keys;
    }

    // A server sorts in Chinese order itself (its collation is the collator
    // below), ties by rowid; the whole company by 农户编号 or 姓名 is read
    // from the column's index alone.
    if (const QString sql = engineChineseOrderSql(conn.dialect(), sort, where); !sql.isEmpty()) {
        db::Statement st(conn, sql, params);
        while (st.next()) keys.push_back(st.int64(0));
        return keys;
    }

    // Text made only of ASCII letters and digits (numbers such as 农户编号)
    // sorts in Chinese order exactly as in the engine's NOCASE order with
    // lower case first on a tie: the engine orders the list unless some
    // listed value has another character.
    if (sort.column != kDept && conn.engine() == db::Engine::SQLite) {
        const QString expr = sort.expr;
        // 1 for a value with another character; 0 for plain text and null.
        const QString other = QStringLiteral("coalesce(") + expr + QStringLiteral(" glob '*[^0-9A-Za-z]*', 0)");
        const QString order = expr + QStringLiteral(" collate nocase, ") + expr + QStringLiteral(" collate binary desc, f.rowid");
        if (where.isEmpty()) {
            // The whole list in the engine's order (the column's index serves
            // it), each value checked here as the engine hands it over;
            // values equal but for letter case are then put lower case first.
            keyorder::PlainValues values;
            bool plain = true;
            {
                db::Statement st(conn,
                                 from.arg(QStringLiteral(", ") + expr) + QStringLiteral(" order by ") + expr + QStringLiteral(", f.rowid"));
                sqlite3_stmt* h = st.handle();
                while (st.next()) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(h, 1));
                    const int n = t ? sqlite3_column_bytes(h, 1) : -1;
                    for (int i = 0; i < n && plain; ++i) plain = keyorder::isAsciiAlnum(char16_t(static_cast<unsigned char>(t[i])));
                    if (!plain) break;
                    keys.push_back(sqlite3_column_int64(h, 0));
                    values.add(t, n);
                }
            }
            if (plain) {
                keyorder::lowerCaseFirstOnTies(keys, values);
                return keys;
            }
            keys.clear();
        } else {
            // A filtered list is found through the filter's own index and
            // sorted after, in one pass ("+": the order's index would visit
            // every row); rows with other characters come first and send the
            // list to the sort below.
            db::Statement st(
                conn, from.arg(QStringLiteral(", ") + other) + QStringLiteral(" order by ") + other + QStringLiteral(" desc, +") + order,
                params);
            bool plain = true;
            while (st.next()) {
                if (!st.isNull(1) && st.int64(1) != 0) {
                    plain = false;
                    break;
                }
                keys.push_back(st.int64(0));
            }
            if (plain) return keys;
            keys.clear();
        }
    }

    // Text: (rowid, value) pairs sorted here.
    keyorder::TextKeySorter sorter;
    if (sort.column == kDept) {
        QHash<qint64, QString> names;
        QSet<qint64> nullNames;
        db::Statement d(conn, QStringLiteral("select id, 隶属部门 from 隶属部门"));
        while (d.next()) {
            if (d.isNull(1)) nullNames.insert(d.int64(0));
            else names.insert(d.int64(0), d.text(1));
        }
        db::Statement st(conn, from.arg(QStringLiteral(", f.隶属部门")), params);
        while (st.next()) {
            const qint64 id = st.int64(1);
            auto it = st.isNull(1) ? names.constEnd() : names.constFind(id);
            sorter.add(st.int64(0), it == names.constEnd(), it == names.constEnd() ? QString() : it.value());
        }
    } else {
        db::Statement st(conn, from.arg(QStringLiteral(", ") + sort.expr), params);
        while (st.next()) sorter.add(st.int64(0), st.isNull(1), st.isNull(1) ? QString() : st.text(1));
    }
    return sorter.sorted();
}

qint64 connectionChanges(db::Connection& conn) {
    return conn.totalChanges() - textindex::bookkeepingChanges(conn) - history::bookkeepingChanges(conn);
}

qint64 dataVersion(db::Connection& conn) { return conn.dataVersion(); }

qint64 fileWrites(db::Connection& conn) {
    const textindex::Status s = textindex::status(conn);
    return s.present ? s.changes : -1;
}

std::vector<qint64> rowidsFound(db::Connection& conn, const QString& sql, const db::Params& params) {
    std::vector<qint64> found;
    db::Statement st(conn, sql, params);
    sqlite3_stmt* h = st.handle();
    while (st.next()) found.push_back(sqlite3_column_int64(h, 0));
    return found;
}

std::optional<std::vector<qint64>> rowidsInParts(const QString& connectionString, const std::atomic<bool>* stop,
                                                 const std::vector<qint64>& order, qint64 writes, const QString& partSql,
                                                 const db::Params& params) {
    if (order.empty() || params.empty()) return std::nullopt;
    const qint64 top = *std::max_element(order.begin(), order.end());
    const int readers = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 6u));
    const int parts = readers * 4;
    std::vector<std::vector<qint64>> found(static_cast<size_t>(parts));
    std::vector<char> read(static_cast<size_t>(parts), 0);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            ignoringErrors("a part of a search read again whole", [&] {
                db::Connection conn;
                conn.Open(connectionString);
                conn.stopWhen(stop);
                conn.execute(QStringLiteral("begin"));
                if (fileWrites(conn) != writes) return;
                for (int i = next++; i < parts; i = next++) {
                    const qint64 low = i == 0 ? std::numeric_limits<qint64>::min() : top / parts * i + 1;
                    const qint64 high = i + 1 == parts ? std::numeric_limits<qint64>::max() : top / parts * (i + 1);
                    db::Params own = params;
                    own.insert(own.begin() + 1, {qlonglong(low), qlonglong(high)});
                    found[size_t(i)] = rowidsFound(conn, partSql, own);
                    read[size_t(i)] = 1;
                }
                conn.execute(QStringLiteral("commit"));
            });
        });
    }
    for (std::thread& t : threads) t.join();
    if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;
    std::vector<qint64> all;
    for (const std::vector<qint64>& f : found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

}  // namespace list::keys
