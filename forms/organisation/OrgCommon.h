#pragma once
// Small pieces the organisation windows share: reading a department node's
// text, file-dialog filters, and the default and cancel buttons of windows
// that are not dialogs. The departments themselves: core/stores/DepartmentStore.
#include <QString>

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
