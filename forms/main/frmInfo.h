#pragma once
// frmInfo: the main window. The department tree on the left, the farmer list
// with its search bar on the right, menus, toolbar and status bar around them.
// Other windows refresh it through its public procedures.
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <array>

#include "core/db/Recordset.h"
#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"

class frmInfo : public ui::FormMainWindow {
    Q_OBJECT
public:
    frmInfo();
    ~frmInfo() override;
    // The one main window, or nullptr when none is loaded.
    static frmInfo* instance();

    // ---- department tree
    // Rebuilds the tree and the company counts, then lists every farmer.
    void AddTreeView();
    // 0: edit the selected department in frmManage; 1: its properties.
    void mnuPopMenuA_Click(int index);
    QTreeWidget* tvwManage = nullptr;
    // Node keys: "A" for the company, "C1", "C2", "CC1" ... for departments.
    QTreeWidgetItem* nodeByKey(const QString& key) const;
    static QString nodeKey(const QTreeWidgetItem* node);
    // The department node of the row at 0-based position p of
    // "select * from 隶属部门 order by 层次,id" (the tree's node number p + 2).
    QTreeWidgetItem* departmentNodeAt(int position) const;
    // The node last clicked (looked up by its key), nullptr when gone.
    QTreeWidgetItem* selectedNode() const;
    bool ShowCounts = true;

    // ---- farmer list
    void ManageLoad(bool wholeCompany);
    db::Recordset ListRecordset;
    db::Recordset WorkRecordset;
    int ListCount = 0;
    ui::DataGrid* dgdmain = nullptr;
    std::array<QPushButton*, 4> cmdButton{};

    // ---- status bar: panels 1 to 3
    void setPanelText(int panel, const QString& text);
    QString panelText(int panel) const;

protected:
    bool queryUnload() override;
    void formUnload() override;

private:
    std::array<QLabel*, 3> m_panels{};
};
