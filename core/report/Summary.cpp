/*
 * Counts farmers and sums their amount columns per group in one grouped query, using C functions
 * registered on the connection for SQLite and plain SQL expressions for PostgreSQL. run() resolves
 * the department into ids and labels, builds the engine's query, folds the returned groups by
 * label into cells and then adds the cells up into totals. Status labels are put in order before
 * the totals are made, because totals are indexed by label position. unreadableCells() uses the
 * same scope and reading to list the cells counted as unreadable. A measure's position in
 * measureColumns() ties the SQL, the arrays and the table together.
 */
#include "core/report/Summary.h"

#include <QHash>
#include <cstring>
#include <sqlite3.h>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Identifier.h"
#include "core/schema/Columns.h"
#include "core/stores/CompanyStore.h"
#include "core/stores/DepartmentStore.h"

namespace summary {

namespace f = schema::farmer;

namespace {

// The leading phrase of 借款人信用状况: up to the first mark that ends a
// phrase, at most eight characters (what officers begin with: "信用良好",
// "按期还款", "2015年曾有一次逾期" → "2015年曾有一").
constexpr int kPhraseLength = 8;
// The server's pattern in groupSql() lists the same marks, with [:space:] for the blanks. Change
// both together, or the two engines will group the same text differently.
const QString kPhraseMarks = QStringLiteral("，,。.;；、：:!！ \t\r\n");

// A text that begins with a mark or a space gives an empty phrase, which phraseOf() turns into
// null and labelOf() into the blank label. "信用良好,无逾期" stops at the comma and gives "信用良好".
QString leadingPhrase(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (kPhraseMarks.contains(c) || c.isSpace()) break;
        out += c;
        if (out.size() == kPhraseLength) break;
    }
    return out;
}

// The file's functions of the reading: amount_of(text, unit) and
// amount_unreadable(text, unit), leading_phrase(text).
QString argText(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return {};
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
    // The byte count is asked for after sqlite3_value_text(), which may convert the value: the
    // length has to be that of the converted UTF-8 text.
    return QString::fromUtf8(bytes, sqlite3_value_bytes(v));
}

// A value's reading from the engine's own UTF-8 bytes (a null is blank).
amount::Reading readValue(sqlite3_value* v, amount::Unit unit) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return {};
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
    // The view borrows the engine's memory, which lasts no longer than the function call. The
    // Reading holds just a kind and a number, so nothing points into that memory afterwards.
    return amount::read(QByteArrayView(bytes, sqlite3_value_bytes(v)), unit);
}

// Blank and unreadable texts both become null, so SQL aggregates such as sum() and count() skip
// them; amount_unreadable is what tells the two apart. The second argument is the Unit's integer
// value, written into the SQL by amountExpression().
void amountOf(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const amount::Reading r = readValue(argv[0], amount::Unit(sqlite3_value_int(argv[1])));
    if (r.kind == amount::Kind::Number) sqlite3_result_double(ctx, r.value);
    else sqlite3_result_null(ctx);
}

void amountUnreadable(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const amount::Reading r = readValue(argv[0], amount::Unit(sqlite3_value_int(argv[1])));
    sqlite3_result_int(ctx, r.kind == amount::Kind::Unreadable ? 1 : 0);
}

// An empty phrase becomes null, as the server's substring() gives null when nothing matches.
// SQLITE_TRANSIENT makes SQLite copy the bytes before the local array is destroyed.
void phraseOf(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const QByteArray phrase = leadingPhrase(argText(argv[0])).toUtf8();
    if (phrase.isEmpty()) sqlite3_result_null(ctx);
    else sqlite3_result_text(ctx, phrase.constData(), int(phrase.size()), SQLITE_TRANSIENT);
}

// summary_of(unit1, text1, unit2, text2, ...): one aggregate that reads each
// row's amounts once and keeps, per measure, the sum, the cells read and the
// cells that could not be read; its value is those numbers as they are kept
// (a blob of Totals), taken apart by run().
struct Totals {
    // Plain numbers without constructors or pointers: the engine's zeroed memory is a valid start,
    // and the struct can travel as raw bytes from summaryFinal() to the memcpy in run(). A member
    // that owns memory would break both.
    double sum[kMeasures];
    qint64 read[kMeasures];
    qint64 unreadable[kMeasures];
};

// Arguments come in pairs, so measure m has its unit at 2 * m and its cell at 2 * m + 1. Each cell
// raises read, unreadable or neither (null and blank), which keeps blanks out of the averages.
void summaryStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto* t = static_cast<Totals*>(sqlite3_aggregate_context(ctx, sizeof(Totals)));  // zeroed at the first row
    // SQLite returns null here when it cannot allocate the block.
    if (!t) return;
    for (int m = 0; m < kMeasures && 2 * m + 1 < argc; ++m) {
        sqlite3_value* v = argv[2 * m + 1];
        if (sqlite3_value_type(v) == SQLITE_NULL) continue;
        // SQLite keeps a type per value, so a cell may hold a real number instead of text. It is
        // taken as already in the column's unit: 4.5 in a 万元 column adds 4.5, the same as the text
        // "45000元" (45000 / 10000).
        if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
            t->sum[m] += sqlite3_value_double(v);
            ++t->read[m];
            continue;
        }
        const amount::Reading r = readValue(v, amount::Unit(sqlite3_value_int(argv[2 * m])));
        if (r.kind == amount::Kind::Number) {
            t->sum[m] += r.value;
            ++t->read[m];
        } else if (r.kind == amount::Kind::Unreadable) {
            ++t->unreadable[m];
        }
    }
}

void summaryFinal(sqlite3_context* ctx) {
    Totals none{};
    // Size 0 asks for the existing block without creating one. It is null when no row was stepped,
    // and the zeroed struct then keeps the blob at the length run() expects.
    const auto* t = static_cast<Totals*>(sqlite3_aggregate_context(ctx, 0));
    if (!t) t = &none;
    sqlite3_result_blob(ctx, t, int(sizeof(Totals)), SQLITE_TRANSIENT);
}

// Functions belong to one connection, so each entry point that builds SQL with them registers them
// first. Registering again under the same name and argument count replaces the earlier definition,
// so repeated calls do not pile up.
void registerFunctions(const db::Connection& conn) {
    if (conn.engine() != db::Engine::SQLite) return;
    sqlite3* h = conn.handle();
    if (!h) return;
    // SQLITE_DETERMINISTIC promises the same result for the same arguments, which lets SQLite
    // reuse results; a function added here with these flags must not depend on time or outside
    // state.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(h, "amount_of", 2, flags, nullptr, amountOf, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(h, "amount_unreadable", 2, flags, nullptr, amountUnreadable, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(h, "leading_phrase", 1, flags, nullptr, phraseOf, nullptr, nullptr, nullptr);
    // The fixed count of 2 * kMeasures (14 for seven measures) has to match the argument list
    // built in run(); SQLite refuses to prepare a call with another count.
    sqlite3_create_function_v2(h, "summary_of", 2 * kMeasures, flags, nullptr, nullptr, summaryStep, summaryFinal, nullptr);
}

bool onServer(const db::Connection& conn) { return conn.engine() == db::Engine::PostgreSQL; }

// Queries using this must give the farmer table the alias f, as run() and unreadableCells() do.
QString col(const QString& name) { return QStringLiteral("f.") + db::quoteIdentifier(name); }

QString unreadableSql(const db::Connection& conn, const MeasureColumn& m) { return unreadableExpression(conn, col(m.column), m.unit); }

// The expression a grouping groups by.
QString groupSql(const db::Connection& conn, By by) {
    const bool server = onServer(conn);
    switch (by) {
    case By::None: return QStringLiteral("0");
    case By::ChildDepartment: return col(f::department);
    case By::Township: return col(f::township);
    case By::Village: return col(f::village);
    case By::Status: return col(f::status);
    case By::Sex: return col(f::sex);
    case By::EthnicGroup: return col(f::ethnicGroup);
    case By::PoliticalStatus: return col(f::politicalStatus);
    case By::RegistrationType: return col(f::registrationType);
    case By::CreditStanding:
        if (server)
            return QStringLiteral("substring(%1 from '^[^，,。.;；、：:!！[:space:]]{1,%2}')")
                .arg(col(f::creditStanding))
                .arg(kPhraseLength);
        // The function exists on connections that went through registerFunctions(), which run()
        // calls before it prepares the query.
        return QStringLiteral("leading_phrase(%1)").arg(col(f::creditStanding));
    case By::AgeBand:
        if (server) return QStringLiteral("case when %1 >= 0 then (floor(%1 / 10) * 10)::bigint end").arg(col(f::age));
        // In SQLite any text compares greater than any number, so the typeof test is needed to
        // keep text out of the bands. Age 47 gives 47 / 10 = 4 and then 40; the cast does the same
        // for a real 47.5. Other values give null and fall under the blank label.
        return QStringLiteral("case when typeof(%1) in ('integer', 'real') and %1 >= 0 then cast(%1 / 10 as integer) * 10 end")
            .arg(col(f::age));
    case By::RegisteredYear:
        if (server) return QStringLiteral("extract(year from %1)::bigint").arg(col(f::registered));
        // Dates are text on a file: "2008-03-07" matches the pattern and gives 2008, while text of
        // another shape gives null.
        return QStringLiteral("case when %1 glob '[0-9][0-9][0-9][0-9]-*' then cast(substr(%1, 1, 4) as integer) end")
            .arg(col(f::registered));
    }
    return QStringLiteral("0");
}

// What a group's raw value is shown as.
QString labelOf(By by, const QVariant& v) {
    if (v.isNull()) return blankLabel();
    // Raw values that differ by surrounding spaces get the same label here, and run() then merges
    // their groups into one row or column.
    const QString t = v.toString().trimmed();
    if (t.isEmpty()) return blankLabel();
    if (by == By::AgeBand) {
        const qint64 low = v.toLongLong();
        // The value is the lower end of a ten-year band: 40 is shown as "40-49岁".
        return QStringLiteral("%1-%2岁").arg(low).arg(low + 9);
    }
    if (by == By::RegisteredYear) return QStringLiteral("%1年").arg(v.toLongLong());
    return t;
}

// The departments of the request: the chosen one with everything under it
// (every one for the whole company), and for the grouping by child
// department the child each of them lies under (the chosen one's own
// farmers under its own name).
struct DepartmentScope {
    QString company;
    QString name;
    std::vector<qint64> ids;         // empty: every farmer
    QHash<qint64, QString> childOf;  // department id → the label of its group
    QStringList childOrder;
};

DepartmentScope scopeOf(db::Connection& conn, qint64 department) {
    DepartmentScope scope;
    const std::vector<stores::Department> all = stores::readDepartments(conn);
    // Labels a department and all that lies under it with one name, so that farmers registered
    // deep in the tree are counted in the group of the child above them.
    auto addSubtree = [&](int index, const QString& label) {
        scope.childOf.insert(all[size_t(index)].id, label);
        for (const stores::Descendant& d : stores::descendantsOf(all, all[size_t(index)].id))
            scope.childOf.insert(all[size_t(d.index)].id, label);
    };
    const std::optional<stores::Company> company = stores::CompanyStore(conn).load();
    scope.company = company ? company->info[0].trimmed() : QString();
    // For the whole company ids stays empty, so whereSql() sets no filter and farmers without a
    // known department are counted too. The groups are then the departments that have no parent.
    if (department == 0) {
        scope.name = scope.company.isEmpty() ? QStringLiteral("全公司") : scope.company;
        for (int i = 0; i < int(all.size()); ++i)
            if (all[size_t(i)].parent.isEmpty()) {
                scope.childOrder << all[size_t(i)].name;
                addSubtree(i, all[size_t(i)].name);
            }
        return scope;
    }
    int chosen = -1;
    for (int i = 0; i < int(all.size()); ++i)
        if (all[size_t(i)].id == department) chosen = i;
    // An unknown id must stop here: carrying on with empty ids would summarise the whole company.
    if (chosen < 0) throw db::DbError(3021, QStringLiteral("没有这个部门(编号 %1)。").arg(department));
    scope.name = all[size_t(chosen)].name;
    scope.ids.push_back(department);
    scope.childOf.insert(department, scope.name);
    // The chosen department comes first in the order, and its own farmers keep its own name.
    scope.childOrder << scope.name;
    for (const stores::Descendant& d : stores::descendantsOf(all, department)) {
        const stores::Department& dep = all[size_t(d.index)];
        scope.ids.push_back(dep.id);
        // Deeper descendants just add their ids to the filter; their labels come from addSubtree()
        // on the direct child above them.
        if (d.depth == 1) {
            scope.childOrder << dep.name;
            addSubtree(d.index, dep.name);
        }
    }
    return scope;
}

// Appends one parameter per placeholder, in the same order. A caller with further placeholders
// later in its SQL must push their values after this call.
QString whereSql(const DepartmentScope& scope, db::Params& params) {
    if (scope.ids.empty()) return {};
    QStringList marks;
    for (qint64 id : scope.ids) {
        marks << QStringLiteral("?");
        params.push_back(id);
    }
    return QStringLiteral(" where %1 in (%2)").arg(col(f::department), marks.join(QLatin1Char(',')));
}

// Puts the labels of a status grouping into the order of `first` (those
// present), the others after them as they came.
void reorder(Table& t, const Request& request, const QStringList& first) {
    // Sorts the labels in place and returns, for each old position, the new one. With 可疑, 正常, (空)
    // the labels become 正常, 可疑, (空) and the result is 1, 0, 2.
    auto order = [&](QStringList& labels) {
        std::vector<int> to(size_t(labels.size()));
        QStringList sorted;
        for (const QString& f : first)
            if (labels.contains(f)) sorted << f;
        for (const QString& l : labels)
            if (!sorted.contains(l)) sorted << l;
        for (int i = 0; i < int(labels.size()); ++i) to[size_t(i)] = int(sorted.indexOf(labels[i]));
        labels = sorted;
        return to;
    };
    std::vector<int> rows(size_t(t.rowLabels.size())), columns;
    // Rows start as the identity and an empty columns means unchanged, so a dimension that is not
    // grouped by status keeps its indexes. Labels are unique within a dimension, so no two cells
    // land on the same key.
    for (int i = 0; i < int(rows.size()); ++i) rows[size_t(i)] = i;
    if (request.rows == By::Status) rows = order(t.rowLabels);
    if (request.columns == By::Status) columns = order(t.columnLabels);
    std::map<std::pair<int, int>, Cell> moved;
    for (const auto& [key, c] : t.cells) moved[{rows[size_t(key.first)], columns.empty() ? key.second : columns[size_t(key.second)]}] = c;
    t.cells = std::move(moved);
}

}  // namespace

// On a file the returned SQL has to run on this same connection, since the function it names is
// registered there alone.
QString amountExpression(const db::Connection& conn, const QString& expr, amount::Unit unit) {
    if (onServer(conn)) return amount::readAmountSql(QStringLiteral("cast(%1 as text)").arg(expr), unit);
    registerFunctions(conn);
    return QStringLiteral("amount_of(%1, %2)").arg(expr).arg(int(unit));
}

QString unreadableExpression(const db::Connection& conn, const QString& expr, amount::Unit unit) {
    if (onServer(conn)) return amount::unreadableAmountSql(QStringLiteral("cast(%1 as text)").arg(expr), unit);
    registerFunctions(conn);
    return QStringLiteral("amount_unreadable(%1, %2)").arg(expr).arg(int(unit));
}

const std::vector<std::pair<By, QString>>& groupings() {
    static const std::vector<std::pair<By, QString>> list{
        {By::ChildDepartment, QStringLiteral("下级部门")},
        {By::Township, QStringLiteral("乡(镇)")},
        {By::Village, QStringLiteral("村")},
        {By::Status, QStringLiteral("状态")},
        {By::CreditStanding, QStringLiteral("借款人信用状况")},
        {By::Sex, QStringLiteral("性别")},
        {By::EthnicGroup, QStringLiteral("民族")},
        {By::PoliticalStatus, QStringLiteral("政治面貌")},
        {By::RegistrationType, QStringLiteral("户口性质")},
        {By::AgeBand, QStringLiteral("年龄段")},
        {By::RegisteredYear, QStringLiteral("登记年份")},
    };
    return list;
}

// By::None is not in the list, so it gets "(无)"; byName() finds no entry for that caption either
// and gives None back.
QString caption(By by) {
    for (const auto& [b, c] : groupings())
        if (b == by) return c;
    return QStringLiteral("(无)");
}

By byName(const QString& name) {
    for (const auto& [b, c] : groupings())
        if (c == name.trimmed()) return b;
    return By::None;
}

const std::array<MeasureColumn, kMeasures>& measureColumns() {
    using amount::Unit;
    // The position here is the index m in Totals, in Cell's arrays and in the query's columns. An
    // added measure needs kMeasures raised with it; raising the constant alone would leave an
    // entry with an empty column name.
    static const std::array<MeasureColumn, kMeasures> list{{
        {f::householdSize, Unit::Persons},
        {f::land, Unit::Mu},
        {f::creditLine, Unit::TenThousandYuan},
        {f::owed, Unit::TenThousandYuan},
        {f::privateLoans, Unit::TenThousandYuan},
        {f::income1, Unit::Yuan},
        {f::income2, Unit::Yuan},
    }};
    return list;
}

QString measureCaption(const MeasureColumn& m) {
    // The bracket may stand anywhere, so "收入(元)1" keeps its name, while "核定借款额度" becomes
    // "核定借款额度(万元)".
    if (m.column.contains(QLatin1Char('('))) return m.column;
    return QStringLiteral("%1(%2)").arg(m.column, amount::unitName(m.unit));
}

// Adds sums and counts, not averages, so average() stays right after merging: 10 over 2 cells and
// 2 over 1 cell give 12 / 3 = 4, where the mean of the two averages would be 3.5.
void Cell::add(const Cell& o) {
    households += o.households;
    for (size_t m = 0; m < size_t(kMeasures); ++m) {
        sum[m] += o.sum[m];
        counted[m] += o.counted[m];
        unreadable[m] += o.unreadable[m];
    }
}

QString blankLabel() { return QStringLiteral("(空)"); }

Table run(db::Connection& conn, const Request& request) {
    // Must come before the query is prepared, because SQLite looks function names up at that
    // moment.
    registerFunctions(conn);
    const DepartmentScope scope = scopeOf(conn, request.department);
    const bool cross = request.columns != By::None;

    // One grouped query: per group, the households, and per measure its sum,
    // the cells read and the cells that could not be read.
    const QString g1 = groupSql(conn, request.rows);
    const QString g2 = cross ? groupSql(conn, request.columns) : QStringLiteral("0");
    // On a file, without a second grouping, the groups are the first one's
    // alone: its column is read in the index's order, where a constant
    // beside it would have the engine sort the rows.
    const QString groupBy = cross || onServer(conn) ? QStringLiteral(" group by 1, 2") : QStringLiteral(" group by 1");
    db::Params params;
    QString sql;
    if (onServer(conn)) {
        // Each cell's text normalised once in an inner query, read once in
        // the next, then summed and counted: a cell is unreadable when its
        // text is not empty and gives no number (OFFSET 0 keeps the server
        // from folding an inner query into the one around it, which would
        // normalise and read each cell again for every use).
        QStringList normalised{g1 + QStringLiteral(" as g1"), g2 + QStringLiteral(" as g2")},
            read{QStringLiteral("g1"), QStringLiteral("g2")}, outer;
        for (int m = 0; m < kMeasures; ++m) {
            const MeasureColumn& c = measureColumns()[size_t(m)];
            const QString n = QStringLiteral("n%1").arg(m), a = QStringLiteral("a%1").arg(m);
            normalised
                << QStringLiteral("%1 as %2").arg(amount::normalisedAmountSql(QStringLiteral("cast(%1 as text)").arg(col(c.column))), n);
            read << n << QStringLiteral("%1 as %2").arg(amount::readNormalisedAmountSql(n, c.unit), a);
            // Three result columns per measure. For the 万元 texts "4万", "" and "约4万" they are sum
            // 4, read 1 and unreadable 1. A group with no readable cell would sum to null, which
            // coalesce turns into 0.
            outer << QStringLiteral("coalesce(sum(%1), 0), count(%1), count(case when %2 <> '' and %1 is null then 1 end)").arg(a, n);
        }
        // Columns 0 and 1 are the groups, 2 the households, and measure m begins at 3 + 3 * m,
        // where the loop below reads it. One arg() call with all the strings replaces the marks in
        // a single pass, so a percent sign inside inserted SQL is not taken for a mark.
        sql = QStringLiteral("select g1, g2, count(*), %1 from (select %2 from (select %3 from %4 f%5 offset 0) s offset 0) r%6")
                  .arg(outer.join(QStringLiteral(", ")), read.join(QStringLiteral(", ")), normalised.join(QStringLiteral(", ")),
                       db::quoteIdentifier(f::table), whereSql(scope, params), groupBy);
    } else {
        QStringList args;
        // Unit first, then column, the pair order summaryStep() reads.
        for (const MeasureColumn& m : measureColumns()) args << QString::number(int(m.unit)) << col(m.column);
        sql = QStringLiteral("select %1 as g1, %2 as g2, count(*), summary_of(%3) from %4 f%5%6")
                  .arg(g1, g2, args.join(QStringLiteral(", ")), db::quoteIdentifier(f::table), whereSql(scope, params), groupBy);
    }

    Table t;
    t.company = scope.company;
    t.departmentName = scope.name;
    QHash<QString, int> rowIndex, columnIndex;
    // Gives a label's index, appending the label when it is new. Groups whose labels are equal
    // therefore share a row or column.
    auto indexOf = [](QHash<QString, int>& index, QStringList& labels, const QString& label) {
        auto it = index.find(label);
        if (it != index.end()) return *it;
        labels << label;
        return *index.insert(label, int(labels.size()) - 1);
    };
    // The child departments in the tree's order, each shown even when empty.
    if (request.rows == By::ChildDepartment)
        for (const QString& c : scope.childOrder) indexOf(rowIndex, t.rowLabels, c);
    if (request.columns == By::ChildDepartment)
        for (const QString& c : scope.childOrder) indexOf(columnIndex, t.columnLabels, c);
    // The five classes of a loan in their own order (those present), the rest after them.
    const QStringList classes{QStringLiteral("正常"), QStringLiteral("关注"), QStringLiteral("次级"), QStringLiteral("可疑"),
                              QStringLiteral("损失")};
    auto label = [&](By by, const QVariant& v) {
        if (by != By::ChildDepartment) return labelOf(by, v);
        // A null department reads as 0; an id with no entry in the scope is shown as "(无部门)"
        // instead of being dropped, so the totals still include its farmers.
        const auto it = scope.childOf.find(v.toLongLong());
        return it == scope.childOf.end() ? QStringLiteral("(无部门)") : *it;
    };

    db::Statement q(conn, sql, params);
    while (q.next()) {
        Cell c;
        c.households = q.int64(2);
        if (onServer(conn)) {
            for (int m = 0; m < kMeasures; ++m) {
                c.sum[size_t(m)] = q.value(3 + 3 * m).toDouble();
                c.counted[size_t(m)] = q.value(4 + 3 * m).toLongLong();
                c.unreadable[size_t(m)] = q.value(5 + 3 * m).toLongLong();
            }
        } else {
            const QByteArray kept = q.value(3).toByteArray();
            // The copy below takes exactly sizeof(Totals) bytes, so a result of another length is
            // an error and not read.
            if (kept.size() != qsizetype(sizeof(Totals))) throw db::DbError(3021, QStringLiteral("统计结果不完整。"));
            Totals totals;
            // Copied instead of cast, since the byte array's data need not be aligned for doubles.
            std::memcpy(&totals, kept.constData(), sizeof totals);
            for (int m = 0; m < kMeasures; ++m) {
                c.sum[size_t(m)] = totals.sum[m];
                c.counted[size_t(m)] = totals.read[m];
                c.unreadable[size_t(m)] = totals.unreadable[m];
            }
        }
        const int r = indexOf(rowIndex, t.rowLabels, label(request.rows, q.value(0)));
        const int k = cross ? indexOf(columnIndex, t.columnLabels, label(request.columns, q.value(1))) : 0;
        // Added, not assigned, because several engine groups can fold into one cell: 12 households
        // in a child department and 3 in one beneath it arrive as two groups and make 15 in the
        // child's row.
        t.cells[{r, k}].add(c);
    }
    // Has to run before the totals are filled, as it moves cells to new indexes and leaves the
    // total vectors alone.
    if (request.rows == By::Status || request.columns == By::Status) reorder(t, request, classes);
    t.rowTotals.assign(size_t(t.rowLabels.size()), Cell{});
    // At least one column total exists, because without a second grouping the cells use column 0
    // although there is no column label. Rows that got no cell keep totals of zero.
    t.columnTotals.assign(size_t(std::max<qsizetype>(1, t.columnLabels.size())), Cell{});
    for (const auto& [key, c] : t.cells) {
        t.rowTotals[size_t(key.first)].add(c);
        t.columnTotals[size_t(key.second)].add(c);
        t.total.add(c);
    }
    return t;
}

// Goes through the measures one after another, by farmer number within each, so the limit is used
// up by the earlier measures first. With a limit of 1000 and 990 cells found in the first measure,
// 10 remain for the others.
std::vector<UnreadableCell> unreadableCells(db::Connection& conn, qint64 department, int limit) {
    registerFunctions(conn);
    const DepartmentScope scope = scopeOf(conn, department);
    std::vector<UnreadableCell> out;
    for (const MeasureColumn& m : measureColumns()) {
        // Also makes a zero or negative limit return an empty list without a query.
        if (int(out.size()) >= limit) break;
        db::Params params;
        QString where = whereSql(scope, params);
        where += (where.isEmpty() ? QStringLiteral(" where ") : QStringLiteral(" and ")) + unreadableSql(conn, m) + QStringLiteral(" = 1");
        // Pushed after the department ids, since the limit's placeholder is the last one in the
        // SQL.
        params.push_back(qint64(limit - int(out.size())));
        db::Statement q(conn,
                        QStringLiteral("select %1, %2, %3 from %4 f%5 order by %1 limit ?")
                            .arg(col(f::number), col(f::name), col(m.column), db::quoteIdentifier(f::table), where),
                        params);
        while (q.next()) out.push_back({q.text(0), q.text(1), m.column, q.value(2).toString()});
    }
    return out;
}

}  // namespace summary
