#pragma once
// Small pieces the organisation windows share: reading a department node's
// text, the department hierarchy as stored, file-dialog filters, and the
// default and cancel buttons of windows that are not dialogs.
#include <QString>
#include <vector>

#include "core/db/Connection.h"

class QPushButton;
class QWidget;

namespace org {

// A department node's text is its name followed by "(count)". The count is
// the shortest parenthesised tail with at least one character inside:
// "信贷部(12)" gives 信贷部 and 12, "甲(乙)(3)" gives 甲(乙) and 3.
// `matched` is false when the text has no such tail (name and count empty).
struct NodeText {
    bool matched = false;
    QString name;
    QString count;
};
NodeText splitNodeText(const QString& text);

// One row of 隶属部门 as the hierarchy needs it.
struct Department {
    qint64 id = 0;
    QString rawName; // as stored
    QString name;    // trimmed
    QString parent;  // trimmed
    int level = 0;
};
// Every department in ascending id order.
std::vector<Department> readDepartments(db::Connection& conn);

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

// The department window and the properties window can be open together
// ("编辑..." opens the one from the other). The main window is disabled while
// either is loaded and enabled again only when the last of them unloads;
// `closing` is the window that is unloading now.
void disableMainWindow();
void releaseMainWindow(const QWidget* closing);

// "desc|pattern|desc|pattern|" (the common dialog's form) as a Qt filter
// "desc;;desc". A description that does not already end in "(pattern)" gets
// the pattern appended so that Qt can read it.
QString qtFileFilter(const QString& dialogFilter);

}  // namespace org
