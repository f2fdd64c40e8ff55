#pragma once
// A summary (core/list/Summary) as a worksheet: a title row (the company,
// the department, the grouping, the date), the heading, a row a group and
// the total; households, shares and amounts as numbers, so that the sheet
// sums as the program does.
#include <QDate>
#include <QString>
#include <vector>

#include "core/report/Summary.h"
#include "core/xls/xls.h"

namespace summary_sheet {

struct Title {
    QString company;
    QString department;
    summary::By rows = summary::By::ChildDepartment;
    summary::By columns = summary::By::None;
    QDate date;
};

// The title of a summary made by `request` on `date`.
Title titleOf(const summary::Table& table, const summary::Request& request, const QDate& date);

// The title row's text.
QString titleText(const Title& t);

// A cell as the window's table and the screen show it: a number with two
// decimals unless it is whole, a text as it is.
QString shownText(const xls::Cell& c);

// The heading and the rows as cells: without a second grouping, the group,
// 户数, 占比(%), then the sum and the average of every measure; with one, a
// cross table of households (and the totals of each row and column).
std::vector<std::vector<xls::Cell>> rows(const summary::Table& table, const Title& t);

// Writes the sheet (.xlsx, .xls or .csv by the format). Throws xls::WriteError.
void write(const summary::Table& table, const Title& t, xls::Format format, const QString& path);

}  // namespace summary_sheet
