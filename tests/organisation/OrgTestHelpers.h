#pragma once
// Shared by the organisation tests.
#include <QComboBox>
#include <QTest>

#include "core/session.h"
#include "core/textrules.h"
#include "forms/organisation/OrgCommon.h"
#include "forms/organisation/frmManage.h"

namespace orgtest {

// What the main window's department pop-up does with "部门编辑(&E)...": open
// the department window, walk its parent box to the clicked department,
// move the list there and reload. Uses only the window's public members.
inline frmManage* popupEdit(const QString& nodeText) {
    const org::NodeText parts = org::splitNodeText(nodeText);
    const QString name = parts.matched ? parts.name : QString();
    auto* w = new frmManage;
    w->show();
    db::Recordset& rs = session().sharedRecordset2();
    if (rs.isOpen() && !rs.eof() && textrules::trimSpaces(textrules::textOf(rs.value(QStringLiteral("隶属部门")))) != name) {
        for (int i = 1; i <= w->cboUser->count() - 1; ++i) {
            w->cboUser->setCurrentIndex(i);
            if (w->cboUser->itemText(i) == name) {
                rs.setAbsolutePosition(i + 1);
                break;
            }
        }
    }
    w->dgdFind_RowColChange(0, 0);
    return w;
}

}  // namespace orgtest
