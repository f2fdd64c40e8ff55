/*
 * Splits a statement into tokens in one left-to-right pass, run by the constructor, and answers
 * questions about it from the resulting list. The tokens hold offsets into the object's own copy
 * of the text and lie end to end, spaces and comments included, so together they cover it without
 * gaps. Text that cannot be placed ends the constructor with a DbError, so the questions are put
 * only to a statement read to its end. They take token indexes, and significant() steps from one
 * meaningful token to the next.
 */
#include "core/db/SqlText.h"

#include <algorithm>
#include <cstring>

#include "core/db/DbError.h"

namespace db {

namespace {

// The file engine's limit on a mark's number.
constexpr int kMaxMark = 32766;

bool isAsciiLetter(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); }
// Only the ten ASCII digits count; QChar::isDigit() would also take other scripts' digits, which
// startsWord() treats as parts of a name.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
// Both engines take any character beyond ASCII as a part of a name.
bool startsWord(QChar c) { return isAsciiLetter(c) || c == QLatin1Char('_') || c.unicode() >= 0x80; }
// A "$" may continue a word but not begin one: a$1 is one word, while $1 matches no branch of
// read() and is refused.
bool inWord(QChar c) { return startsWord(c) || isDigit(c) || c == QLatin1Char('$'); }
bool isSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

// Symbols of two characters, then of one.
// "::" (a cast) and the arrays' "@>", "<@" and "&&" are the server's, in
// statements written for the server alone.
const char* const kPairs[] = {"||", "<=", ">=", "<>", "!=", "==", "<<", ">>", "::", "@>", "<@", "&&"};
// A lone ":", "@" or "!" is absent, so :name is refused although "::" passes as a pair.
const char kSingles[] = "(),.;+-*/%<>=|&~";

}  // namespace

SqlText::SqlText(const QString& sql) : m_sql(sql) { read(); }

void SqlText::refuse(qsizetype at, const QString& why) const {
    // The offset counts from 0, the message from 1. The last two texts go in through one arg()
    // call, so a "%1" inside the statement, as in like '%1', is not taken for a placeholder.
    throw DbError(ErrUnreadableSql, QStringLiteral("无法读懂的 SQL 语句(第 %1 个字符起%2):%3").arg(at + 1).arg(why, m_sql));
}

// The order of the branches matters: comments are tried before symbols, and pairs before single
// characters. A branch that accepts its text moves i past it and pushes exactly one token, which
// keeps the tokens adjoining.
void SqlText::read() {
    const QString& s = m_sql;
    const qsizetype n = s.size();
    qsizetype i = 0;
    bool ended = false;  // a ";" was read: only spaces and comments may follow
    auto push = [&](SqlToken::Kind kind, qsizetype begin, qsizetype end) {
        SqlToken t;
        t.kind = kind;
        t.begin = begin;
        t.end = end;
        m_tokens.push_back(std::move(t));
    };
    // The kind of the token right before this one (no space between), if any.
    auto touching = [&]() -> const SqlToken* { return m_tokens.empty() || m_tokens.back().end != i ? nullptr : &m_tokens.back(); };
    while (i < n) {
        const QChar c = s[i];
        const qsizetype start = i;
        if (isSpace(c)) {
            while (i < n && isSpace(s[i])) ++i;
            push(SqlToken::Space, start, i);
            continue;
        }
        // Must precede the symbols, or "--" would become two minus signs. The line feed stays
        // outside the comment and starts a Space token.
        if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n')) ++i;
            push(SqlToken::Comment, start, i);
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const qsizetype close = s.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0) refuse(start, QStringLiteral(",注释没有结尾"));
            const qsizetype inner = s.indexOf(QLatin1String("/*"), i + 2);
            if (inner >= 0 && inner < close) refuse(inner, QStringLiteral(",注释里又有注释"));
            i = close + 2;
            push(SqlToken::Comment, start, i);
            continue;
        }
        // Stands after the space and comment branches, which remain allowed; even a second ";" is
        // refused here.
        if (ended) refuse(start, QStringLiteral(",分号后还有语句"));
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // A literal, a "name" or a `name`; the quote doubled stands for itself.
            if (c == QLatin1Char('\'')) {
                if (const SqlToken* before = touching(); before && (before->kind == SqlToken::Word || before->kind == SqlToken::Number))
                    refuse(start, QStringLiteral(",字符串紧接在词后"));
                // Two literals with only blanks between: the server joins them.
                for (auto it = m_tokens.rbegin(); it != m_tokens.rend(); ++it) {
                    if (it->kind == SqlToken::Space) continue;
                    // 'a' 'b' is caught here, but 'a''b' is not: its doubled quote keeps it one
                    // literal.
                    if (it->kind == SqlToken::Literal) refuse(start, QStringLiteral(",两个字符串相连"));
                    break;
                }
            }
            QString name;
            bool closed = false;
            for (++i; i < n; ++i) {
                if (s[i] == c) {
                    // For 'it''s' the first inner quote is added and the second skipped, giving
                    // it's.
                    if (i + 1 < n && s[i + 1] == c) {
                        name += c;
                        ++i;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                name += s[i];
            }
            if (!closed) refuse(start, c == QLatin1Char('\'') ? QStringLiteral(",字符串没有结尾") : QStringLiteral(",名称没有结尾"));
            push(c == QLatin1Char('\'') ? SqlToken::Literal : SqlToken::Name, start, i);
            // Filled for literals too, not just for names.
            m_tokens.back().name = name;
            continue;
        }
        if (c == QLatin1Char('[')) {
            if (const SqlToken* before = touching();
                before && (before->kind == SqlToken::Word || before->kind == SqlToken::Name || before->kind == SqlToken::Number ||
                           (before->kind == SqlToken::Symbol && s[before->begin] == QLatin1Char(')'))))
                refuse(start, QStringLiteral(",方括号紧接在名称后(服务器读作数组下标)"));
            const qsizetype close = s.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) refuse(start, QStringLiteral(",名称没有结尾"));
            i = close + 1;
            push(SqlToken::Name, start, i);
            m_tokens.back().name = s.mid(start + 1, close - start - 1);
            continue;
        }
        if (c == QLatin1Char('?')) {
            ++i;
            // A bare ? takes the highest number so far plus one: "?5, ?" gives 5 and 6, and
            // m_parameters ends at 6.
            int number = m_parameters + 1;
            if (i < n && isDigit(s[i])) {
                qsizetype j = i;
                while (j < n && isDigit(s[j])) ++j;
                bool ok = false;
                number = s.mid(i, j - i).toInt(&ok);
                if (!ok || number < 1 || number > kMaxMark) refuse(start, QStringLiteral(",参数编号不对"));
                i = j;
            }
            if (i < n && inWord(s[i])) refuse(start, QStringLiteral(",参数后紧接着词"));
            // Reached by a bare ? after ?32766, which would become 32767.
            if (number > kMaxMark) refuse(start, QStringLiteral(",参数太多"));
            push(SqlToken::Mark, start, i);
            m_tokens.back().mark = number;
            m_parameters = std::max(m_parameters, number);
            continue;
        }
        if (isDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isDigit(s[i + 1]))) {
            while (i < n && isDigit(s[i])) ++i;
            if (i < n && s[i] == QLatin1Char('.')) {
                ++i;
                while (i < n && isDigit(s[i])) ++i;
            }
            if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
                // j looks ahead, and i moves only if the exponent has a digit. In "1e+" i stays on
                // the "e", and the check below refuses the number.
                qsizetype j = i + 1;
                if (j < n && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))) ++j;
                if (j < n && isDigit(s[j])) {
                    while (j < n && isDigit(s[j])) ++j;
                    i = j;
                }
            }
            // The "." here also stops 1.2.3, whose first two parts have been read as 1.2.
            if (i < n && (inWord(s[i]) || s[i] == QLatin1Char('.'))) refuse(start, QStringLiteral(",数字后紧接着词"));
            push(SqlToken::Number, start, i);
            continue;
        }
        if (startsWord(c)) {
            while (i < n && inWord(s[i])) ++i;
            push(SqlToken::Word, start, i);
            continue;
        }
        bool pair = false;
        if (i + 1 < n) {
            for (const char* p : kPairs) {
                if (s[i] == QLatin1Char(p[0]) && s[i + 1] == QLatin1Char(p[1])) {
                    pair = true;
                    break;
                }
            }
        }
        if (pair) {
            i += 2;
            push(SqlToken::Symbol, start, i);
            continue;
        }
        // strchr() also finds the terminating zero of kSingles, so a null character must be
        // excluded first.
        if (c.unicode() < 0x80 && c != QChar(0) && std::strchr(kSingles, char(c.unicode()))) {
            ++i;
            push(SqlToken::Symbol, start, i);
            if (c == QLatin1Char(';')) ended = true;
            continue;
        }
        refuse(start, QStringLiteral(",“%1”").arg(c));
    }
}

// An index past the end gives false, so significant()'s result can be passed unchecked. A quoted
// "select" is a Name and does not match.
bool SqlText::isWord(size_t i, QLatin1String w) const {
    if (i >= m_tokens.size() || m_tokens[i].kind != SqlToken::Word) return false;
    const SqlToken& t = m_tokens[i];
    return QStringView(m_sql).mid(t.begin, t.end - t.begin).compare(w, Qt::CaseInsensitive) == 0;
}

// The length test keeps '<' from matching the first half of "<=".
bool SqlText::isSymbol(size_t i, char c) const {
    if (i >= m_tokens.size() || m_tokens[i].kind != SqlToken::Symbol) return false;
    const SqlToken& t = m_tokens[i];
    return t.end - t.begin == 1 && m_sql[t.begin] == QLatin1Char(c);
}

size_t SqlText::significant(size_t i) const {
    while (i < m_tokens.size() && (m_tokens[i].kind == SqlToken::Space || m_tokens[i].kind == SqlToken::Comment)) ++i;
    return i;
}

// Empty when the statement is blank or begins with something other than a word, as "(select 1)"
// does.
QString SqlText::verb() const {
    const size_t first = significant(0);
    if (first >= m_tokens.size() || m_tokens[first].kind != SqlToken::Word) return {};
    return textOf(m_tokens[first]).toLower();
}

void SqlText::requireInsertForKey() const {
    bool returning = false;
    // Looks at the whole statement, at any depth; an unquoted column called returning counts as
    // well, a quoted one does not.
    for (size_t i = 0; i < m_tokens.size(); ++i) returning = returning || isWord(i, QLatin1String("returning"));
    if (verb() != QLatin1String("insert") || returning)
        throw DbError(ErrUnreadableSql, QStringLiteral("只有不带 returning 的 insert 语句能报告新行的编号:%1").arg(m_sql));
}

SqlText::Outline SqlText::outline() const {
    Outline out;
    const size_t first = significant(0);
    // For anything but a select the defaults are returned, with selectList at -1.
    if (!isWord(first, QLatin1String("select"))) return out;
    out.select = true;
    const size_t next = significant(first + 1);
    // The end of the word itself: 6 for "select a", so the space still follows.
    out.selectList = m_tokens[first].end;
    out.distinct = isWord(next, QLatin1String("distinct"));
    // Parentheses are not tracked, so a union or group by inside a subselect sets the flag too.
    // "group" counts only with "by" as the next significant token, even across a comment.
    for (size_t i = first + 1; i < m_tokens.size(); ++i) {
        if (m_tokens[i].kind != SqlToken::Word) continue;
        if (isWord(i, QLatin1String("union")) || isWord(i, QLatin1String("intersect")) || isWord(i, QLatin1String("except")))
            out.compound = true;
        else if (isWord(i, QLatin1String("group")) && isWord(significant(i + 1), QLatin1String("by"))) out.grouped = true;
    }
    return out;
}

}  // namespace db
