#pragma once
// Shared by the organisation tests: the real main window, its department
// tree and its pop-up commands.
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include "common/TestSupport.h"
#include "core/session.h"
#include "forms/common/Form.h"
#include "forms/main/frmInfo.h"

namespace orgtest {

// Closes every window before the database goes away.
struct Unload {
    ~Unload() { test::unloadEverything(); }
};

inline frmInfo* openMain() {
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->show();
    w->tvwManage->expandAll();
    test::settle();
    return w;
}

// The loaded window of this class, nullptr when none; `count` gets how many.
template <class T>
T* loaded(int* count = nullptr) {
    T* found = nullptr;
    int n = 0;
    for (QWidget* f : ui::loadedForms()) {
        if (auto* t = qobject_cast<T*>(f)) {
            if (!found) found = t;
            ++n;
        }
    }
    if (count) *count = n;
    return found;
}

// The tree node of the department with this name (its text cut of the count).
inline QTreeWidgetItem* departmentNode(frmInfo* main, const QString& name) {
    for (int p = 0; QTreeWidgetItem* node = main->departmentNodeAt(p); ++p)
        if (frmInfo::cutNodeName(node->text(0)) == name) return node;
    return nullptr;
}

// A right click on the node, as the user gives it before choosing from the
// pop-up menu; the menu that opened is closed again.
inline void rightClick(frmInfo* main, QTreeWidgetItem* node) {
    main->tvwManage->scrollToItem(node);
    QWidget* vp = main->tvwManage->viewport();
    const QPoint p = main->tvwManage->visualItemRect(node).center();
    QTest::mousePress(vp, Qt::RightButton, {}, p);
    QTest::mouseRelease(vp, Qt::RightButton, {}, p);
    test::settle();
    for (QMenu* m : main->mnuPopUp) m->hide();
}

}  // namespace orgtest
