#pragma once
// The program's SQL read once into tokens, in the file engine's words:
// 'literals' with doubled quotes, "names", [names] and `names`, -- and /* */
// comments, ? and ?N marks, numbers, words and symbols. Everything that
// rewrites or inspects a statement's text (the server's reading of it, the
// recordset's hidden row key) works on these tokens, so that a mark, a
// bracket or a keyword inside a literal, a name or a comment is never taken
// for one outside.
//
// Text that the two engines could read differently, or that the reader
// cannot place, is refused with a DbError that names the statement:
// an unterminated literal, name or comment; a comment inside a /* */ comment
// (the server nests them, the file does not); named or $ parameters and $$
// literals; a literal right after a word (x'..', e'..'); a [name] right
// after a name or a ")" (the server reads an array subscript there); a number
// run into letters (0x1F); a second statement after a ";"; any character
// that is no part of the language.
#include <QString>
#include <vector>

namespace db {

struct SqlToken {
    enum Kind { Space, Comment, Word, Name, Literal, Number, Mark, Symbol };
    Kind kind = Space;
    qsizetype begin = 0;  // in the statement's text
    qsizetype end = 0;
    QString name;  // Name: the name itself, quotes undone
    int mark = 0;  // Mark: the parameter's number (1-based)
};

class SqlText {
public:
    // Throws a DbError (ErrUnreadableSql) for text it cannot place.
    explicit SqlText(const QString& sql);

    const QString& text() const { return m_sql; }
    const std::vector<SqlToken>& tokens() const { return m_tokens; }
    // The number of parameters: the highest mark's number.
    int parameters() const { return m_parameters; }
    QString textOf(const SqlToken& t) const { return m_sql.mid(t.begin, t.end - t.begin); }
    // True when token i is the word w (any letter case).
    bool isWord(size_t i, QLatin1String w) const;
    bool isSymbol(size_t i, char c) const;
    // The next token from i on that is neither a space nor a comment;
    // tokens().size() when none.
    size_t significant(size_t i) const;

    // The statement's first word, lower case ("select", "insert"...).
    QString verb() const;

    // A select's outline, for a recordset that may write its rows: where
    // the select list begins, and whether the statement reads through
    // distinct, group by or a compound (union, intersect, except) at any depth.
    struct Outline {
        bool select = false;
        qsizetype selectList = -1;  // the offset just after "select "
        bool distinct = false;
        bool grouped = false;
        bool compound = false;
    };
    Outline outline() const;

    // For a statement asked for the key of the row it inserts: throws
    // unless it is an insert without a "returning" of its own.
    void requireInsertForKey() const;

private:
    [[noreturn]] void refuse(qsizetype at, const QString& why) const;
    void read();

    QString m_sql;
    std::vector<SqlToken> m_tokens;
    int m_parameters = 0;
};

}  // namespace db
