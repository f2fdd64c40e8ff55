#include "core/db/Dialect.h"

#include <QRegularExpression>

namespace db {

namespace {

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// The end of the literal or quoted name that starts at i.
qsizetype skipQuoted(const QString& s, qsizetype i) {
    const QChar q = s[i];
    for (++i; i < s.size(); ++i) {
        if (s[i] != q) continue;
        if (i + 1 < s.size() && s[i + 1] == q) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return s.size();
}

bool wordAt(const QString& s, qsizetype i, QLatin1String word) {
    if (i > 0 && isWordChar(s[i - 1])) return false;
    if (s.mid(i, word.size()).compare(word, Qt::CaseInsensitive) != 0) return false;
    const qsizetype end = i + word.size();
    return end >= s.size() || !isWordChar(s[end]);
}

// One item of an order by: sorted as the file engine sorts it (NOCASE text
// without regard to ASCII case, other text by code point, nulls first).
QString orderItem(const QString& item) {
    static const QRegularExpression dir(QStringLiteral("\\s+(asc|desc)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    QString expr = item.trimmed();
    if (expr.isEmpty()) return item;
    bool ok = false;
    expr.toInt(&ok);
    // A column number, or an item that says its own collation or null order, stays.
    if (ok || expr.contains(QLatin1String("collate"), Qt::CaseInsensitive) || expr.contains(QLatin1String("nulls"), Qt::CaseInsensitive))
        return item;
    QString direction = QStringLiteral("asc");
    const auto m = dir.match(expr);
    if (m.hasMatch()) {
        direction = m.captured(1).toLower();
        expr = expr.left(m.capturedStart());
    }
    return QStringLiteral(" quellmark_order(%1) %2 nulls %3")
        .arg(expr, direction, direction == QLatin1String("asc") ? QStringLiteral("first") : QStringLiteral("last"));
}

// Every "order by" list of the statement, item by item.
QString rewriteOrderBy(const QString& s) {
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = skipQuoted(s, i);
            out += s.mid(i, end - i);
            i = end;
            continue;
        }
        if (!wordAt(s, i, QLatin1String("order"))) {
            out += c;
            ++i;
            continue;
        }
        qsizetype j = i + 5;
        while (j < s.size() && s[j].isSpace()) ++j;
        if (!wordAt(s, j, QLatin1String("by"))) {
            out += c;
            ++i;
            continue;
        }
        j += 2;
        out += s.mid(i, j - i);
        // The items, up to the end of the list: a ")" that closes, limit,
        // offset, or the end.
        int depth = 0;
        QString item;
        while (j < s.size()) {
            const QChar d = s[j];
            if (d == QLatin1Char('\'') || d == QLatin1Char('"')) {
                const qsizetype end = skipQuoted(s, j);
                item += s.mid(j, end - j);
                j = end;
                continue;
            }
            if (depth == 0 && (d == QLatin1Char(')') || wordAt(s, j, QLatin1String("limit")) || wordAt(s, j, QLatin1String("offset"))))
                break;
            if (d == QLatin1Char('(')) ++depth;
            if (d == QLatin1Char(')')) --depth;
            if (depth == 0 && d == QLatin1Char(',')) {
                out += orderItem(item) + QLatin1Char(',');
                item.clear();
            } else {
                item += d;
            }
            ++j;
        }
        out += orderItem(item);
        if (item.endsWith(QLatin1Char(' '))) out += QLatin1Char(' ');
        i = j;
    }
    return out;
}

}  // namespace

ServerSql toServerSql(const QString& sql) {
    ServerSql out;
    QString s;
    s.reserve(sql.size() + 16);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto quoted = [&](QChar close) {
        // [name] or `name` (`` inside for one `) becomes "name" ("" inside for one ").
        QString name;
        for (++i; i < n; ++i) {
            if (sql[i] == close) {
                if (close == QLatin1Char('`') && i + 1 < n && sql[i + 1] == close) {
                    name += close;
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            name += sql[i];
        }
        s += QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A literal or a quoted name, copied as it is; a doubled quote
            // stays inside it. Backslashes are plain characters in both engines.
            const qsizetype start = i;
            for (++i; i < n; ++i) {
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
            }
            s += sql.mid(start, i - start);
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? n : end;
            s += sql.mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            s += sql.mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('[')) {
            quoted(QLatin1Char(']'));
        } else if (c == QLatin1Char('`')) {
            quoted(QLatin1Char('`'));
        } else if (c == QLatin1Char('?')) {
            s += QLatin1Char('$') + QString::number(++out.parameters);
            ++i;
        } else if (isWordChar(c)) {
            const qsizetype start = i;
            while (i < n && isWordChar(sql[i])) ++i;
            const QString word = sql.mid(start, i - start);
            qsizetype next = i;
            while (next < n && sql[next].isSpace()) ++next;
            if (word.compare(QLatin1String("ifnull"), Qt::CaseInsensitive) == 0 && next < n && sql[next] == QLatin1Char('('))
                s += QStringLiteral("coalesce");
            else s += word;
        } else {
            if (c == QLatin1Char('*')) {
                // "select *", ", *" or "t.*"; not count(*) nor a product.
                QString before = s.trimmed();
                if (before.endsWith(QLatin1Char(',')) || before.endsWith(QLatin1Char('.')) ||
                    before.endsWith(QLatin1String("select"), Qt::CaseInsensitive) ||
                    before.endsWith(QLatin1String("distinct"), Qt::CaseInsensitive))
                    out.selectsStar = true;
            }
            s += c;
            ++i;
        }
    }
    s = rewriteOrderBy(s);
    // Trailing blanks and semicolons go; an insert reports its row key.
    while (!s.isEmpty() && (s.back().isSpace() || s.back() == QLatin1Char(';'))) s.chop(1);
    const QString head = s.trimmed().left(7);
    if (head.compare(QLatin1String("insert "), Qt::CaseInsensitive) == 0 && !s.contains(QLatin1String("returning"), Qt::CaseInsensitive))
        s += QStringLiteral(" returning rowid");
    out.text = s.toUtf8();
    return out;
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
    if (m_engine == Engine::PostgreSQL) return QStringLiteral("select pg_advisory_xact_lock(hashtext(quellmark_fold(?)))");
    return {};
}

}  // namespace db
