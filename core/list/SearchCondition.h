#pragma once
// The condition of the main list on the base tables: which farmers a
// department or the search bar's comparison takes, as SQL with bound
// values, the same answers on the file and on a server. The typed value is
// only ever a bound parameter; the column's expression comes from the list's
// own column list.
#include <QString>
#include <QStringList>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Recordset.h"

namespace list {

// Which rows the list takes (unless it lists the whole company).
struct Filter {
    enum class Kind { None, Department, Search };
    Kind kind = Kind::None;
    QString department;                 // Department: the department's name (every one of that name)
    QString column, comparison, value;  // Search: a view column, a listed comparison, the typed value
};

// The comparisons of the search bar, as listed.
const QStringList& comparisonTexts();

// The error of a column the list does not know (ErrFieldNotFound).
db::DbError unknownColumn(const QString& name);

namespace condition {

// The filter's condition on 农户详细资料 f (a Department filter, or a
// Search on the column whose expression on the base tables is expr and
// whose type is type): where and its params; rowidSql, when asked for and
// the text index alone answers, its query of the rowids; partSql, when
// asked for, the same for the rowids between two more parameters (after
// the first). Throws for an unknown column or comparison.
void filterCondition(db::Connection& conn, const Filter& filter, const QString& expr, db::FieldType type, QString& where,
                     db::Params& params, QString* rowidSql, QString* partSql);

// The search compares amounts as numbers (FarmerList::comparesNumbers):
// a number column or a text column of amounts, <, >, <= or >=, and a plain
// number typed. The column must be one the list knows.
bool comparesNumbers(const Filter& filter, db::FieldType type);
bool isNumberType(db::FieldType type);

// The pure pieces of the condition (for their own tests):
// " < " → "<"; "" when the text is none of the listed comparisons.
QString sqlOperator(const QString& comparison);
// Whether the file engine reads a text compared with a number or date
// column as a number (its numeric affinity): spaces around it, a sign,
// digits with one point at most, an exponent of any length.
bool fileReadsAsNumber(const QString& text);
// Such a text as a server's numeric reads it: the text itself when short
// and without an exponent; otherwise the value as a double (an exponent
// beyond a double's range as an infinity, or zero), as the file reads it.
QString numericText(const QString& text);
// A typed date read as the editor reads it (2008-3-7, 2008/03/07, 2008年3月7日
// ...) and compared as stored (yyyy-MM-dd); other text unchanged.
QString normalisedDate(const QString& value);
// The distinct characters of a LIKE pattern that a name it takes holds as
// they are (the wildcards % and _ left out, and the letters A-Z, which LIKE
// takes in either case), as the text of a text[] with every element quoted;
// empty when none is left. Taken from the text the server is sent: the
// pattern's UTF-8 up to a NUL, where the server's copy ends (a character
// outside the BMP is one element).
QString patternCharacters(const QString& pattern);
// The most characters (code points) of the pattern in a row without a
// wildcard between them: what a trigram index can take from it.
int longestPlainRun(const QString& pattern);

}  // namespace condition

}  // namespace list
