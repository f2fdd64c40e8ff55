/*
 * Builds the SQL by which the server keeps the farmers' amounts read, and compares a live archive
 * with it. sql() and differences() both work from columns() and share the function bodies. The
 * expected column expressions and index definition, however, are written a second time in
 * differences(), in the server's own wording, so the two methods must be changed together.
 */
#include "core/schema/AmountReadings.h"

#include "core/db/Connection.h"
#include "core/schema/Columns.h"

namespace schema::readings {

namespace {

namespace f = schema::farmer;
using amount::ServerFunction;

// Written unquoted in the SQL and compared with proname as it stands, so it must stay in lower
// case: the server folds unquoted names.
const QString kMaskFunction = QStringLiteral("quellmark_amounts_unreadable");
const QString kIndex = QStringLiteral("农户_金额");

// A name as the server writes it back (pg_get_expr, pg_get_indexdef):
// quoted, since every one of these holds characters other than a-z, 0-9, _.
QString q(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// The mask function's body: bit m for column m's text.
QString maskBody() {
    QStringList bits;
    // A null answer counts as readable, since one null term would make the whole sum null. Columns
    // 0 and 2 unreadable give 1 + 4 = 5; all seven give 127. A smallint has room for bits 0 to 14,
    // so the list cannot grow past fifteen.
    for (int m = 0; m < int(columns().size()); ++m)
        bits << QStringLiteral("case when coalesce(quellmark_amount_unreadable($%1, %2), false) then %3 else 0 end")
                    .arg(m + 1)
                    .arg(int(columns()[size_t(m)].unit))
                    .arg(1 << m);
    return QStringLiteral("select (%1)::smallint").arg(bits.join(QStringLiteral(" + ")));
}

}  // namespace

const std::vector<ReadColumn>& columns() {
    using amount::Unit;
    // A column's place here sets its parameter and its bit in the mask. Reordering the list
    // changes what masks already stored mean, and differences() then reports the mask column.
    static const std::vector<ReadColumn> list{
        {f::householdSize, Unit::Persons, QStringLiteral("家庭人口_数")},
        {f::land, Unit::Mu, QStringLiteral("承包土地(亩)_数")},
        {f::creditLine, Unit::TenThousandYuan, QStringLiteral("核定借款额度_数")},
        {f::owed, Unit::TenThousandYuan, QStringLiteral("欠信用社贷(万元)_数")},
        {f::privateLoans, Unit::TenThousandYuan, QStringLiteral("民间借贷(万元)_数")},
        {f::income1, Unit::Yuan, QStringLiteral("收入(元)1_数")},
        {f::income2, Unit::Yuan, QStringLiteral("收入(元)2_数")},
    };
    return list;
}

QString unreadableColumn() { return QStringLiteral("金额_读不出"); }

QString sql() {
    QStringList params, add, texts, included;
    for (const ReadColumn& c : columns()) {
        params << QStringLiteral("%1 text").arg(QChar(char16_t(u'a' + params.size())));
        texts << QStringLiteral("cast(%1 as text)").arg(q(c.text));
        add << QStringLiteral("ADD COLUMN %1 float8 GENERATED ALWAYS AS (quellmark_amount(cast(%2 as text), %3)) STORED")
                   .arg(q(c.read), q(c.text))
                   .arg(int(c.unit));
        included << q(c.read);
    }
    // A generated column may not refer to another one, so the mask is computed from the texts, not
    // from the values added above.
    add << QStringLiteral("ADD COLUMN %1 smallint GENERATED ALWAYS AS (%2(%3)) STORED")
               .arg(q(unreadableColumn()), kMaskFunction, texts.join(QStringLiteral(", ")));
    included << q(unreadableColumn());
    // The functions come first because the generated columns call them, and the index last because
    // it covers those columns. The server accepts only immutable functions in a generated column.
    // The index may exist already; the mask function and the columns may not.
    return amount::serverFunctionsSql() +
           QStringLiteral("CREATE FUNCTION %1(%2) RETURNS smallint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $amount$%3$amount$;\n")
               .arg(kMaskFunction, params.join(QStringLiteral(", ")), maskBody()) +
           QStringLiteral("DROP INDEX IF EXISTS %1;\nALTER TABLE %2 %3;\nCREATE INDEX %1 ON %2 (%4) INCLUDE (%5);\n")
               .arg(q(kIndex), q(f::table), add.join(QStringLiteral(", ")), q(f::department), included.join(QStringLiteral(", ")));
}

QStringList differences(db::Connection& conn) {
    QStringList out;
    // The functions: their text and that they are immutable, as made.
    const std::pair<QString, QString> functions[] = {
        {amount::serverFunctionName(ServerFunction::Value), amount::serverFunctionBody(ServerFunction::Value)},
        {amount::serverFunctionName(ServerFunction::Unreadable), amount::serverFunctionBody(ServerFunction::Unreadable)},
        {kMaskFunction, maskBody()},
    };
    for (const auto& [name, body] : functions) {
        db::Statement st(
            conn,
            QStringLiteral("select count(*), count(*) filter (where prosrc = ? and provolatile = 'i' and prolang = "
                           "(select oid from pg_language where lanname = 'sql')) from pg_proc "
                           "where proname = ? and pronamespace = (select oid from pg_namespace where nspname = current_schema())"),
            {body, name});
        // Exactly one function may bear the name in the schema, so an overload is reported too.
        // The body is compared as text, where even a changed space counts.
        if (!st.next() || st.int64(0) != 1 || st.int64(1) != 1) out << QStringLiteral("函数 %1 与本程序的不同").arg(name);
    }
    // The generated columns: each with its type and expression, and no other.
    struct Generated {
        QString name, type, expression;
    };
    std::vector<Generated> generated;
    QStringList texts, names;
    for (const ReadColumn& c : columns()) {
        // The server prints a stored expression in its own form: the cast(x as text) of sql()
        // comes back as (x)::text.
        generated.push_back(
            {c.read, QStringLiteral("float8"), QStringLiteral("quellmark_amount((%1)::text, %2)").arg(q(c.text)).arg(int(c.unit))});
        texts << QStringLiteral("(%1)::text").arg(q(c.text));
    }
    generated.push_back(
        {unreadableColumn(), QStringLiteral("smallint"), QStringLiteral("%1(%2)").arg(kMaskFunction, texts.join(QStringLiteral(", ")))});
    for (const Generated& g : generated) {
        names << g.name;
        db::Statement st(conn,
                         QStringLiteral("select a.attgenerated = 's' and a.atttypid = ?::regtype and pg_get_expr(d.adbin, d.adrelid) = ? "
                                        "from pg_attribute a left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum "
                                        "where a.attrelid = to_regclass(?) and a.attname = ? and not a.attisdropped"),
                         {g.type, g.expression, q(f::table), g.name});
        // No row means that the column is missing, or the table, for which to_regclass gives null.
        // A plain column of that name gives a row with false and is reported as different.
        if (!st.next()) out << QStringLiteral("表 %1 缺少列 %2").arg(f::table, g.name);
        else if (!st.value(0).toBool()) out << QStringLiteral("表 %1 的列 %2 与本程序的不同").arg(f::table, g.name);
    }
    {
        db::Params p{q(f::table)};
        for (const QString& n : names) p.push_back(n);
        const QStringList marks(names.size(), QStringLiteral("?"));
        db::Statement st(conn,
                         QStringLiteral("select string_agg(attname, '、') from pg_attribute where attrelid = to_regclass(?) "
                                        "and attgenerated <> '' and not attisdropped and attname not in (%1)")
                             .arg(marks.join(QStringLiteral(", "))),
                         p);
        // string_agg returns a row even when nothing matches; its null means that there is no
        // extra column.
        if (st.next() && !st.isNull(0)) out << QStringLiteral("表 %1 多出列 %2").arg(f::table, st.text(0));
    }
    // The index: the department with the values beside it.
    QStringList included;
    for (const QString& n : names) included << q(n);
    // A missing index has a null definition, which "is not distinct from" turns into false.
    // pg_get_indexdef puts the schema before the table's name but not before the index's.
    db::Statement st(
        conn,
        QStringLiteral("select pg_get_indexdef(to_regclass(?)) is not distinct from "
                       "'CREATE INDEX ' || ? || ' ON ' || quote_ident(current_schema()) || '.' || ?"),
        {q(kIndex), q(kIndex),
         QStringLiteral("%1 USING btree (%2) INCLUDE (%3)").arg(q(f::table), q(f::department), included.join(QStringLiteral(", ")))});
    if (!st.next() || !st.value(0).toBool()) out << QStringLiteral("索引 %1 与本程序的不同").arg(kIndex);
    return out;
}

}  // namespace schema::readings
