#pragma once
// What the main window's department tree is built from, read in three steps
// (the window builds as it reads: a step that fails leaves what was built).
#include <QString>
#include <QVariant>
#include <unordered_map>
#include <vector>

#include "core/db/Connection.h"

namespace list {

// The company's name as stored ("" when none or null).
QString companyName(db::Connection& conn);

// Farmers per department id, in one pass over the department index; total:
// every farmer, those of no department included.
std::unordered_map<qint64, int> farmersPerDepartment(db::Connection& conn, int& total);

// The departments in tree order (层次, then id).
struct TreeDepartment {
    static constexpr qint64 kNoLevel = -1;  // a null 层次
    qint64 id;
    QVariant name;  // null when stored null
    QString parent;
    qint64 level;
};
std::vector<TreeDepartment> departmentsInTreeOrder(db::Connection& conn);

}  // namespace list
