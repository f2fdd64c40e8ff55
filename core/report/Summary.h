#pragma once
// The summaries a manager reports upward: the farmers of a department (and
// everything under it) or of the whole company, counted and their amounts
// summed, grouped by one of their columns and optionally by a second one
// (a cross table). The grouping and the sums run as one grouped query in
// the engine (on a file with the amount reading as a function of the
// connection, on a server as an expression of its own); only the groups
// come back. Departments are grouped by their id in the engine and folded
// into the chosen department's children here (a sum of sums).
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <vector>

#include "core/records/Amount.h"

namespace db {
class Connection;
}

namespace summary {

enum class By {
    None,
    ChildDepartment,
    Township,
    Village,
    Status,
    CreditStanding,
    Sex,
    EthnicGroup,
    PoliticalStatus,
    RegistrationType,
    AgeBand,
    RegisteredYear
};

// The groupings in the order the window offers them, with their captions.
const std::vector<std::pair<By, QString>>& groupings();
QString caption(By by);
// A grouping by its caption or its column's name ("下级部门", "状态", "年龄段" …); None when unknown.
By byName(const QString& name);

struct MeasureColumn {
    QString column;  // its name in 农户详细资料
    amount::Unit unit;
};
// 家庭人口, 承包土地(亩), 核定借款额度, 欠信用社贷(万元), 民间借贷(万元), 收入(元)1, 收入(元)2.
constexpr int kMeasures = 7;
const std::array<MeasureColumn, kMeasures>& measureColumns();
// A measure's heading with its unit: the column's own name when it says its
// unit ("承包土地(亩)"), else the name and the unit ("家庭人口(人)").
QString measureCaption(const MeasureColumn& m);

struct Cell {
    qint64 households = 0;
    std::array<double, kMeasures> sum{};
    std::array<qint64, kMeasures> counted{};     // cells read into a number
    std::array<qint64, kMeasures> unreadable{};  // cells neither blank nor readable
    void add(const Cell& other);
    double average(int m) const { return counted[size_t(m)] ? sum[size_t(m)] / double(counted[size_t(m)]) : 0; }
};

struct Request {
    qint64 department = 0;  // 0: the whole company
    By rows = By::ChildDepartment;
    By columns = By::None;
};

struct Table {
    QString company;                            // 公司名称 (empty when the company has none)
    QString departmentName;                     // the company's name (or 全公司) for the whole company
    QStringList rowLabels;                      // in order
    QStringList columnLabels;                   // empty without a second grouping
    std::map<std::pair<int, int>, Cell> cells;  // (row, column); column 0 without a second grouping
    std::vector<Cell> rowTotals;
    std::vector<Cell> columnTotals;
    Cell total;
    // The share of a row (or a cross cell) of the whole, in households.
    double share(const Cell& c) const { return total.households ? double(c.households) / double(total.households) : 0; }
};

// The summary. Throws db::DbError.
Table run(db::Connection& conn, const Request& request);

struct UnreadableCell {
    QString number;  // 农户编号
    QString name;    // 姓名
    QString column;
    QString text;
};
// The cells of the measures that could not be read, at most `limit`, in the
// department's farmers (农户编号 order).
std::vector<UnreadableCell> unreadableCells(db::Connection& conn, qint64 department, int limit = 1000);

// The amount reading of the text expression `expr` as SQL of conn's engine:
// its number (null for a blank or unreadable text), and 1 for an unreadable
// one. On a file the connection gets the reading's functions.
QString amountExpression(const db::Connection& conn, const QString& expr, amount::Unit unit);
QString unreadableExpression(const db::Connection& conn, const QString& expr, amount::Unit unit);

// The label of farmers whose grouping value is blank.
QString blankLabel();

}  // namespace summary
