#include "core/list/SearchCondition.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>

#include "core/db/Identifier.h"
#include "core/records/EditorChecks.h"
#include "core/schema/FarmerTextIndex.h"

namespace list {

const QStringList& comparisonTexts() {
    static const QStringList c = {QStringLiteral("Like "), QStringLiteral("= "), QStringLiteral(" < "), QStringLiteral(" > "),
                                  QStringLiteral("<="),    QStringLiteral(">="), QStringLiteral("<>")};
    return c;
}

db::DbError unknownColumn(const QString& name) {
    return db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(name));
}

namespace condition {

namespace {

// Text columns that hold amounts: compared as numbers by <, >, <= and >=
// when a number is typed, as the number columns are.
const QStringList& amountTextColumns() {
    static const QStringList names = {QStringLiteral("家庭人口"), QStringLiteral("承包土地(亩)"), QStringLiteral("民间借贷(万元)"),
                                      QStringLiteral("欠信用社贷(万元)"), QStringLiteral("收入(元)2")};
    return names;
}

const QString kDept = QStringLiteral("隶属部门");
const QString kName = QStringLiteral("姓名");
const QString kPhoto = QStringLiteral("照片路径");

// A stored date (yyyy-MM-dd) written without leading zeros of month and day,
// 2018-02-05 as 2018-2-5; null for a value not stored in that form.
QString unpaddedDate(const db::Dialect& dialect, const QString& e) {
    return QStringLiteral(
               "(case when %2 then substr(%1, 1, 5) || "
               "cast(substr(%1, 6, 2) as integer) || '-' || cast(substr(%1, 9, 2) as integer) end)")
        .arg(e, dialect.startsWithIsoDate(e));
}

}  // namespace

bool isNumberType(db::FieldType type) { return type == db::FieldType::Number || type == db::FieldType::Integer; }

bool fileReadsAsNumber(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^[ \\t\\n\\r\\f\\v]*[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]+)?[ \\t\\n\\r\\f\\v]*$"));
    return form.match(text).hasMatch();
}

QString numericText(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() <= 40 && !t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) return t;
    QByteArray latin = t.toLatin1();
    if (latin.startsWith('+')) latin.remove(0, 1);
    double d = 0;
    const auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), d);
    Q_UNUSED(end);
    if (ec == std::errc::result_out_of_range) {
        const qsizetype e = latin.toLower().indexOf('e');
        if (e >= 0 && e + 1 < latin.size() && latin[e + 1] == '-') return QStringLiteral("0");
        return latin.startsWith('-') ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    }
    if (ec != std::errc()) return QStringLiteral("NaN");  // not reached: the form was checked
    return QString::number(d, 'g', 17);
}

QString sqlOperator(const QString& comparison) {
    if (!comparisonTexts().contains(comparison)) return {};
    QString op = comparison;
    op.remove(QLatin1Char(' '));
    return op;
}

QString normalisedDate(const QString& value) {
    const QDate d = records::readDate(value);
    return d.isValid() ? d.toString(Qt::ISODate) : value;
}

QString patternCharacters(const QString& pattern) {
    QStringList chars;
    for (char32_t c : QString::fromUtf8(pattern.toUtf8()).toUcs4()) {
        if (c == 0) break;
        if (c == U'%' || c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) continue;
        const QString one = QString::fromUcs4(&c, 1);
        if (!chars.contains(one)) chars << one;
    }
    if (chars.isEmpty()) return {};
    for (QString& one : chars)
        one = QLatin1Char('"') + one.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
              QLatin1Char('"');
    return QLatin1Char('{') + chars.join(QLatin1Char(',')) + QLatin1Char('}');
}

int longestPlainRun(const QString& pattern) {
    int longest = 0, run = 0;
    for (char32_t c : pattern.toUcs4()) {
        run = (c == U'%' || c == U'_') ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

bool comparesNumbers(const Filter& filter, db::FieldType type) {
    if (filter.kind != Filter::Kind::Search) return false;
    const QString op = sqlOperator(filter.comparison);
    if (op != QLatin1String("<") && op != QLatin1String(">") && op != QLatin1String("<=") && op != QLatin1String(">=")) return false;
    if (!amountTextColumns().contains(filter.column) && !isNumberType(type)) return false;
    return db::plainNumber(filter.value).has_value();
}

void filterCondition(db::Connection& conn, const Filter& filter, const QString& expr, db::FieldType type, QString& where,
                     db::Params& params, QString* rowidSql, QString* partSql) {
    if (filter.kind == Filter::Kind::Department) {
        where = QStringLiteral("f.隶属部门 in (select id from 隶属部门 where 隶属部门 = ?)");
        params.emplace_back(filter.department);
    } else if (filter.kind == Filter::Kind::Search) {
        if (expr.isEmpty()) throw unknownColumn(filter.column);
        const QString op = sqlOperator(filter.comparison);
        if (op.isEmpty()) throw db::DbError(5, QStringLiteral("无效的比较运算符。"));
        QString value = filter.value;
        if (type == db::FieldType::Date || type == db::FieldType::DateTime) value = normalisedDate(value);
        // "Contains": for a value without wildcards and without ASCII
        // letters (which LIKE compares ignoring case) the same test as
        // LIKE, and quicker over long texts. A pattern longer than the
        // engine takes stays a LIKE, which the engine refuses.
        const bool like = op == QLatin1String("Like");
        const int longestPattern = conn.likePatternLimit();
        bool plainPart =
            like && !value.contains(QLatin1Char('%')) && !value.contains(QLatin1Char('_')) && value.toUtf8().size() + 2 <= longestPattern;
        for (QChar c : value)
            if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) plainPart = false;
        const db::Dialect dialect = conn.dialect();
        const bool server = conn.engine() == db::Engine::PostgreSQL;
        // An amount compared by <, >, <= or >= with a number typed: the
        // cells that are numbers, compared as numbers (cellsNotNumbers()
        // counts the others).
        if (comparesNumbers(filter, type)) {
            const double typed = *db::plainNumber(value);
            if (server && isNumberType(type)) {
                where = expr + QLatin1Char(' ') + op + QStringLiteral(" cast(? as numeric)");
                params.emplace_back(numericText(value));
            } else {
                where = dialect.numberOf(expr) + QLatin1Char(' ') + op + QStringLiteral(" ?");
                params.emplace_back(typed);
            }
            return;
        }
        // The file compares a number or date column with a typed text that
        // reads as a number as a number (a number is below every text), and
        // with any other text as text (bytes for a date): a server's columns
        // of those kinds answer the same.
        const bool numberColumn = isNumberType(type), dateColumn = type == db::FieldType::Date || type == db::FieldType::DateTime;
        if (server && !like && (numberColumn || dateColumn)) {
            if (fileReadsAsNumber(value)) {
                if (numberColumn) {
                    where = expr + QLatin1Char(' ') + op + QStringLiteral(" cast(? as numeric)");
                    params.emplace_back(numericText(value));
                } else {
                    const bool above = op == QLatin1String("<>") || op == QLatin1String(">") || op == QLatin1String(">=");
                    where = above ? expr + QStringLiteral(" is not null") : QStringLiteral("0 = 1");
                }
            } else if (numberColumn) {
                const bool below = op == QLatin1String("<>") || op == QLatin1String("<") || op == QLatin1String("<=");
                where = below ? expr + QStringLiteral(" is not null") : QStringLiteral("0 = 1");
            } else {
                where = expr + QStringLiteral(" collate \"C\" ") + op + QStringLiteral(" ?");
                params.emplace_back(value);
            }
            return;
        }
        auto test = [&](const QString& e) {
            if (plainPart) return dialect.containsExactly(e);
            if (like) return dialect.containsLike(e);
            // Text without NOCASE (a path) compares by code point, as on the file.
            if (server && filter.column == kPhoto) return e + QStringLiteral(" collate \"C\" ") + op + QStringLiteral(" ?");
            return e + QLatin1Char(' ') + op + QStringLiteral(" ?");
        };
        // A number contains the text the file shows of it: no trailing
        // zeros after the point (4.50 is 4.5), none at all for a whole number.
        const QString likeExpr = server && like && numberColumn ? QStringLiteral("(trim_scale(%1))::text").arg(expr) : expr;
        // A long text with a current text index: the rows it names, tested
        // with the LIKE itself unless the index alone answers it.
        if (like && value.toUtf8().size() + 2 <= longestPattern) {
            if (std::optional<textindex::Match> m = textindex::match(conn, filter.column, value, QStringLiteral("f.rowid"))) {
                where = m->condition;
                params.emplace_back(m->query);
                if (m->exact && rowidSql) {
                    const QString table = db::quoteIdentifier(textindex::tableOf(filter.column));
                    *rowidSql = QStringLiteral("select rowid from %1 where %1 match ?").arg(table);
                }
                if (!m->exact) {
                    where += QStringLiteral(" and ") + test(expr);
                    params.emplace_back(value);
                    // The same for the rowids between two more parameters
                    // (after the first): the rows the index names, in parts.
                    if (partSql) {
                        const QString table = db::quoteIdentifier(textindex::tableOf(filter.column));
                        *partSql = QStringLiteral(
                                       "select f.rowid from 农户详细资料 f where f.rowid in "
                                       "(select rowid from %1 where %1 match ? and rowid between ? and ?) and ")
                                       .arg(table) +
                                   test(expr);
                    }
                }
                return;
            }
        }
        if (filter.column == kDept)
            where = QStringLiteral("f.隶属部门 in (select id from 隶属部门 where ") + test(QStringLiteral("隶属部门")) + QLatin1Char(')');
        else where = test(likeExpr);
        params.emplace_back(value);
        // A server's names with every character of the pattern, from the
        // index of their characters (schema-server-chars.sql): the few rows
        // the test above then reads, instead of every name. (_text is
        // text[], written without the brackets that name a column here.)
        if (like && filter.column == kName && conn.engine() == db::Engine::PostgreSQL) {
            if (const QString chars = patternCharacters(value); !chars.isEmpty()) {
                where += QStringLiteral(" and quellmark_chars(%1) @> cast(? as _text)").arg(expr);
                params.emplace_back(chars);
            }
        }
        // A server's long texts, through their indexes (schema-server-texts.sql):
        // a pattern with three characters between its wildcards through the
        // trigrams (ILIKE of the same pattern: every row the test above
        // takes, and a few more it then drops), a shorter one through the
        // characters. The test stays, so the rows are exactly LIKE's.
        if (like && conn.engine() == db::Engine::PostgreSQL && textindex::columns().contains(filter.column)) {
            if (longestPlainRun(value) >= 3) {
                where += QStringLiteral(" and %1 ilike '%' || ? || '%' escape ''").arg(expr);
                params.emplace_back(value);
            } else if (const QString chars = patternCharacters(value); !chars.isEmpty()) {
                where += QStringLiteral(" and quellmark_chars(%1) @> cast(? as _text)").arg(expr);
                params.emplace_back(chars);
            }
        }
        // A date is shown as stored (2018-02-15) and "contains" is matched
        // on that text; the same date written without leading zeros
        // (2018-2-15), as it is often typed, matches as well.
        if (like && (type == db::FieldType::Date || type == db::FieldType::DateTime)) {
            where = QLatin1Char('(') + where + QStringLiteral(" or ") + test(unpaddedDate(dialect, expr)) + QLatin1Char(')');
            params.emplace_back(value);
        }
    }
}

}  // namespace condition

}  // namespace list
