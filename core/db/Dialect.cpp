#include "core/db/Dialect.h"

#include <QStringList>
#include <cstring>
#include <vector>

#include "core/db/DbError.h"
#include "core/db/SqlText.h"
#include <QRegularExpression>
#include <charconv>
#include <cmath>

namespace db {

namespace {

bool isOperator(const QString& s, const SqlToken& t) {
    static const char chars[] = "+-*/<>=~!@#%^&|";
    if (t.kind != SqlToken::Symbol) return false;
    for (qsizetype i = t.begin; i < t.end; ++i)
        if (s[i].unicode() >= 0x80 || !std::strchr(chars, char(s[i].unicode()))) return false;
    return true;
}
// The key of the lock on every value at once: outside the range of
// hashtext(), which keys the lock of one value.
constexpr qint64 kEveryValueLock = qint64(1) << 32;

// The server's text of a statement, token by token.
class ServerWriter {
public:
    ServerWriter(const SqlText& sql, ServerSql& out) : m_sql(sql), m_tokens(sql.tokens()), m_out(out) {}

    // The tokens before `to`.
    QString write(size_t to) {
        QString s;
        s.reserve(m_sql.text().size() + 16);
        put(s, 0, to);
        return s;
    }

private:
    // The words that end an order by list at its own depth.
    bool endsOrderBy(size_t i) const {
        static const QLatin1String words[] = {QLatin1String("limit"),  QLatin1String("offset"),    QLatin1String("for"),
                                              QLatin1String("rows"),   QLatin1String("range"),     QLatin1String("groups"),
                                              QLatin1String("union"),  QLatin1String("intersect"), QLatin1String("except"),
                                              QLatin1String("window"), QLatin1String("fetch"),     QLatin1String("returning")};
        for (const QLatin1String& w : words)
            if (m_sql.isWord(i, w)) return true;
        return m_sql.isSymbol(i, ';');
    }

    void put(QString& s, size_t from, size_t to) {
        const QString& text = m_sql.text();
        for (size_t i = from; i < to; ++i) {
            const SqlToken& t = m_tokens[i];
            switch (t.kind) {
            case SqlToken::Mark: s += QLatin1Char('$') + QString::number(t.mark); break;
            case SqlToken::Name:
                if (text[t.begin] == QLatin1Char('"')) s += m_sql.textOf(t);
                else s += QLatin1Char('"') + QString(t.name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
                break;
            case SqlToken::Word:
                if (m_sql.isWord(i, QLatin1String("ifnull")) && m_sql.isSymbol(m_sql.significant(i + 1), '(')) {
                    s += QStringLiteral("coalesce");
                } else if (m_sql.isWord(i, QLatin1String("order")) && m_sql.isWord(m_sql.significant(i + 1), QLatin1String("by"))) {
                    const size_t by = m_sql.significant(i + 1);
                    s += m_sql.textOf(t) + QLatin1Char(' ') + m_sql.textOf(m_tokens[by]);
                    i = orderBy(s, by + 1, to) - 1;
                } else {
                    s += m_sql.textOf(t);
                }
                break;
            case SqlToken::Symbol:
                if (i > 0 && m_tokens[i - 1].end == t.begin && isOperator(text, t) && isOperator(text, m_tokens[i - 1]))
                    s += QLatin1Char(' ');  // two operators the server would read as one
                if (m_sql.isSymbol(i, '*') && selectsStarAt(i)) m_out.selectsStar = true;
                s += text.mid(t.begin, t.end - t.begin) == QLatin1String("==") ? QStringLiteral("=") : m_sql.textOf(t);
                break;
            default: s += m_sql.textOf(t); break;
            }
        }
    }

    // "select *", ", *" or "t.*"; not count(*) nor a product.
    bool selectsStarAt(size_t i) const {
        size_t j = i;
        while (j > 0) {
            --j;
            if (m_tokens[j].kind == SqlToken::Space || m_tokens[j].kind == SqlToken::Comment) continue;
            return m_sql.isSymbol(j, ',') || m_sql.isSymbol(j, '.') || m_sql.isWord(j, QLatin1String("select")) ||
                   m_sql.isWord(j, QLatin1String("distinct")) || m_sql.isWord(j, QLatin1String("all"));
        }
        return false;
    }

    // The items of an order by from token i on, each sorted as the file engine
    // sorts it; returns the token after the list.
    size_t orderBy(QString& s, size_t i, size_t to) {
        std::vector<std::pair<size_t, size_t>> items;
        int depth = 0;
        size_t begin = i;
        for (; i < to; ++i) {
            if (depth == 0 && (endsOrderBy(i) || m_sql.isSymbol(i, ')'))) break;
            if (m_sql.isSymbol(i, '(')) ++depth;
            else if (m_sql.isSymbol(i, ')')) --depth;
            else if (depth == 0 && m_sql.isSymbol(i, ',')) {
                items.emplace_back(begin, i);
                begin = i + 1;
            }
        }
        items.emplace_back(begin, i);
        for (size_t k = 0; k < items.size(); ++k) {
            s += k == 0 ? QStringLiteral(" ") : QStringLiteral(", ");
            item(s, items[k].first, items[k].second);
        }
        // The blank before what follows the list.
        if (i < to && i > 0 && m_tokens[i - 1].kind == SqlToken::Space) s += QLatin1Char(' ');
        return i;
    }

    void item(QString& s, size_t from, size_t to) {
        // Without the blanks and comments around it.
        from = m_sql.significant(from);
        while (to > from && (m_tokens[to - 1].kind == SqlToken::Space || m_tokens[to - 1].kind == SqlToken::Comment)) --to;
        if (from >= to) return;
        // A column number, or an item that says its own collation or null
        // order (the dialect's own), stays.
        bool own = to - from == 1 && m_tokens[from].kind == SqlToken::Number;
        int depth = 0;
        for (size_t i = from; i < to && !own; ++i) {
            if (m_sql.isSymbol(i, '(')) ++depth;
            else if (m_sql.isSymbol(i, ')')) --depth;
            else if (depth == 0 && (m_sql.isWord(i, QLatin1String("collate")) || m_sql.isWord(i, QLatin1String("nulls")))) own = true;
        }
        if (own) {
            put(s, from, to);
            return;
        }
        bool descending = false;
        size_t last = to - 1;
        if (m_sql.isWord(last, QLatin1String("asc")) || m_sql.isWord(last, QLatin1String("desc"))) {
            descending = m_sql.isWord(last, QLatin1String("desc"));
            to = last;
            while (to > from && (m_tokens[to - 1].kind == SqlToken::Space || m_tokens[to - 1].kind == SqlToken::Comment)) --to;
        }
        s += QStringLiteral("quellmark_order(");
        put(s, from, to);
        s += descending ? QStringLiteral(") desc nulls last") : QStringLiteral(") asc nulls first");
    }

    const SqlText& m_sql;
    const std::vector<SqlToken>& m_tokens;
    ServerSql& m_out;
};

}  // namespace

ServerSql toServerSql(const QString& sql, InsertedKey key) {
    const SqlText text(sql);
    ServerSql out;
    out.parameters = text.parameters();
    // Trailing blanks, comments and the semicolon go.
    const auto& tokens = text.tokens();
    size_t last = tokens.size();
    while (last > 0 &&
           (tokens[last - 1].kind == SqlToken::Space || tokens[last - 1].kind == SqlToken::Comment || text.isSymbol(last - 1, ';')))
        --last;
    QString s = ServerWriter(text, out).write(last);
    if (key == InsertedKey::Wanted) {
        text.requireInsertForKey();
        s += QStringLiteral(" returning rowid");
    }
    out.text = s.toUtf8();
    return out;
}

std::optional<double> plainNumber(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && t[b] == ' ') ++b;
    while (e > b && t[e - 1] == ' ') --e;
    std::string_view n = t.substr(b, e - b);
    const bool plus = !n.empty() && n[0] == '+';
    if (plus) n.remove_prefix(1);
    // The form itself: [-] digits [. digits] | [-] . digits; then e [+-] d [d].
    size_t i = !plus && !n.empty() && n[0] == '-' ? 1 : 0, digits = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < n.size() && isDigit(n[i])) ++i, ++digits;
    if (i < n.size() && n[i] == '.')
        for (++i; i < n.size() && isDigit(n[i]); ++i) ++digits;
    if (digits == 0) return std::nullopt;
    if (i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
        ++i;
        if (i < n.size() && (n[i] == '+' || n[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < n.size() && isDigit(n[i])) ++i, ++exponent;
        if (exponent < 1 || exponent > 2) return std::nullopt;
    }
    if (i != n.size()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (ec != std::errc() || end != n.data() + n.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> plainNumber(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7f) return std::nullopt;
    const QByteArray latin = text.toLatin1();
    return plainNumber(std::string_view(latin.constData(), size_t(latin.size())));
}

QString Dialect::numberOf(const QString& expr) const {
    // The same form as plainNumber(), read by the server's own float8 input
    // (digits at most 20 wide in the columns it reads, so always in range).
    if (m_engine == Engine::PostgreSQL)
        return QStringLiteral(
                   "(case when %1 ~ '^ *[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]{1,2})? *$' then cast(%1 as float8) end)")
            .arg(expr);
    return QStringLiteral("quellmark_number(%1)").arg(expr);
}

QString Dialect::containsLike(const QString& expr) const {
    if (m_engine == Engine::PostgreSQL)
        return QStringLiteral("quellmark_fold(%1) like '%' || quellmark_fold(?) || '%' escape ''").arg(expr);
    return expr + QStringLiteral(" like '%' || ? || '%'");
}

QString Dialect::containsExactly(const QString& expr) const {
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("strpos(%1, ?) > 0").arg(expr);
    return QStringLiteral("instr(%1, ?) > 0").arg(expr);
}

QString Dialect::noCaseKey(const QString& expr) const {
    // (On the server an order by of it sorts the folded text's bytes.)
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("quellmark_fold(%1)").arg(expr);
    return expr + QStringLiteral(" collate nocase");
}

QString Dialect::chineseOrder(const QString& expr) const {
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("%1 collate quellmark_zh nulls first").arg(expr);
    return {};
}

QString Dialect::orderBy(const std::vector<OrderItem>& items) const {
    QStringList out;
    for (const OrderItem& item : items) {
        if (item.ownOrder) out << item.expr;
        else if (m_engine == Engine::PostgreSQL)
            out << QStringLiteral("quellmark_order(%1) %2")
                       .arg(item.expr, item.descending ? QStringLiteral("desc nulls last") : QStringLiteral("asc nulls first"));
        else out << (item.descending ? item.expr + QStringLiteral(" desc") : item.expr);
    }
    return QStringLiteral(" order by ") + out.join(QStringLiteral(", "));
}

QString Dialect::startsWithIsoDate(const QString& expr) const {
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("%1 ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}'").arg(expr);
    return QStringLiteral("%1 glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'").arg(expr);
}

QString Dialect::beginWrite() const { return m_engine == Engine::PostgreSQL ? QStringLiteral("begin") : QStringLiteral("begin immediate"); }

QString Dialect::compareForm(const QString& expr) const {
    // The server's numbers come back as doubles, which need not print back
    // to the same number: its text form is exact.
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("(%1)::text").arg(expr);
    return expr;
}

QString Dialect::sameValue(const QString& expr) const {
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("(%1)::text is not distinct from ?").arg(expr);
    return expr + QStringLiteral(" is ? collate binary");
}

QString Dialect::lockForUpdate() const { return m_engine == Engine::PostgreSQL ? QStringLiteral(" for update") : QString(); }

QString Dialect::lockForShare() const { return m_engine == Engine::PostgreSQL ? QStringLiteral(" for share") : QString(); }

QString Dialect::lockValueUntilCommit() const {
    // A lock of the transaction: the server lets it go at the commit or the
    // rollback, and when the connection is lost. Two values of one hash only
    // wait for each other.
    // Beside it, every number's lock shared (lockEveryValueUntilCommit).
    if (m_engine == Engine::PostgreSQL)
        return QStringLiteral("select pg_advisory_xact_lock_shared(%1), pg_advisory_xact_lock(hashtext(quellmark_fold(?)))")
            .arg(kEveryValueLock);
    return {};
}

QString Dialect::lockEveryValueUntilCommit() const {
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("select pg_advisory_xact_lock(%1)").arg(kEveryValueLock);
    return {};
}

}  // namespace db
