#pragma once
// Statements on the departments (table 隶属部门): reading the hierarchy, a
// new department, a department saved with its branch (rename, move), a
// department deleted with its farmers. Each write is one transaction: it
// is written whole or not at all.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace db {
class Connection;
class Recordset;
}  // namespace db

namespace stores {

// One row of 隶属部门 as the hierarchy needs it.
struct Department {
    qint64 id = 0;
    QString rawName;  // as stored
    QString name;     // trimmed
    QString parent;   // trimmed; empty at the top
    int level = 0;
};

// Every department in ascending id order.
std::vector<Department> readDepartments(const db::Connection& conn);

// Every department as the farmer editor lists them (by level, then id):
// its name as stored and its id, handed over row by row as they are read.
void forEachByLevel(const db::Connection& conn, const std::function<void(const QVariant& name, qint64 id)>& row);

// The names (as stored) of the departments whose level is below
// `belowLevel`, by level, then id: the parents
// an import may put a new department under.
QStringList namesBelowLevel(const db::Connection& conn, int belowLevel);

// The first department (by id) of that name, as the properties window shows
// it: parent, duties and level as stored. Nothing when there is none.
struct DepartmentProperties {
    QString parent;
    QString duties;
    qint64 level = 0;
};
std::optional<DepartmentProperties> propertiesByName(const db::Connection& conn, const QString& name);

// The farmers of the departments of that name (the farmer view's 隶属部门),
// as the properties window lists them: number, name, position (职务).
struct DepartmentMember {
    QString number;
    QString name;
    QString position;
};
// Handed over row by row as they are read.
void forEachMember(const db::Connection& conn, const QString& departmentName, const std::function<void(const DepartmentMember&)>& row);

// Names are matched as the database matches them: ASCII letters without
// regard to case, everything else exactly.
bool sameName(const QString& a, const QString& b);

// The descendants of the department with this id, each with its depth below
// it (1 for a direct sub-department), found by parent name. A cycle in the
// stored data ends the walk instead of looping.
struct Descendant {
    int index;  // into the vector given
    int depth;
};
std::vector<Descendant> descendantsOf(const std::vector<Department>& all, qint64 id);

// What the department window saves of a department. `parent` is "" for a
// top-level department (stored as the empty text, never a null).
struct DepartmentFields {
    QString name;
    QString parent;
    int level = 1;
    QString code;
};

class DepartmentStore {
public:
    explicit DepartmentStore(db::Connection& conn) : m_conn(conn) {}

    // Opens `rs` on every department (all columns) in id order: the
    // department window's grid.
    void openList(db::Recordset& rs);

    // A new department; returns its id. Text longer than a column's declared
    // size is refused (DbError 3163), as every write of the program is.
    qint64 add(const DepartmentFields& fields);

    // Saves the department of that id. With `renamedFrom` (its name before
    // the rename, not empty) its sub-departments name the new name as their
    // parent. Its whole branch moves along: every descendant keeps its
    // distance below it.
    void update(qint64 id, const DepartmentFields& fields, const QString& renamedFrom = {});

    // Deletes the department and every farmer in it. Its direct
    // sub-departments become top-level departments; their own
    // sub-departments keep their parent and their stored level.
    void remove(qint64 id);

private:
    void write(qint64 id, const DepartmentFields& fields, qint64* added);

    db::Connection& m_conn;
};

}  // namespace stores
