#pragma once
// Amounts as loan officers type them into the archive's quantity columns:
// "4万元", "4.5万", "40000", "40,000元", "3.5亩", full-width digits, blanks.
// Each column has its unit (万元 for the credit line and the debts, 元 for
// the incomes, 亩 for land, 人 for the household's size); a text is read into
// a number in that unit, or it cannot be read. A cell that cannot be read is
// never taken as 0: the summaries count it apart and list it.
//
// The rule, the same on both engines (readAmountSql is the server's form of it):
//  - full-width digits, signs, point and comma count as their ASCII forms;
//    spaces anywhere are left out;
//  - a number: an optional sign, digits with an optional fraction, the
//    integer part either plain or grouped by commas in threes ("40,000");
//  - then at most one unit word: in a 万元 column "万元" or "万" (as they
//    are) or "元" (divided by 10000); in a 元 column "元", or "万元"/"万"
//    (times 10000); in a 亩 column "亩"; in a 人 column "人" or "口";
//  - nothing else: "约4万", "4-5万", "四万", "无" cannot be read.
#include <QByteArrayView>
#include <QString>

namespace amount {

enum class Unit { Persons, Mu, TenThousandYuan, Yuan };

enum class Kind { Blank, Number, Unreadable };

struct Reading {
    Kind kind = Kind::Blank;
    double value = 0;
};

Reading read(const QString& text, Unit unit);
Reading read(QStringView text, Unit unit);
// The same of a text's UTF-8 bytes (as an engine hands them over): the same
// reading, without a QString made for it.
Reading read(QByteArrayView utf8, Unit unit);

// "人", "亩", "万元", "元".
QString unitName(Unit unit);

// The rule in a sentence, for the summary window.
QString ruleText();

// The same reading as an SQL expression of the PostgreSQL server over the
// text expression `text` (a column name already quoted, cast to text): its
// value, null for a blank or an unreadable text.
QString readAmountSql(const QString& text, Unit unit);
// True (1) for a text that is neither blank nor readable, on the server.
QString unreadableAmountSql(const QString& text, Unit unit);
// The same in two steps, for a query that reads many cells: the server's
// normalisation of a text (full-width forms as ASCII, spaces out), and the
// value of such a normalised text `n` (a column of an inner query, read
// once): null for a blank or unreadable one, which is unreadable when `n`
// is not empty.
QString normalisedAmountSql(const QString& text);
QString readNormalisedAmountSql(const QString& n, Unit unit);

}  // namespace amount
