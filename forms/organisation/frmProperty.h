#pragma once
// frmProperty: the read-only properties of one department: name, duties,
// parent, member count and the member list. The department is the one whose
// node the user last clicked in the main window's tree.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <array>

#include "forms/common/Form.h"

class frmProperty : public ui::FormWidget {
    Q_OBJECT
public:
    // No node: nothing to show.
    frmProperty();
    // Shows the department named by this tree node text ("name(count)"),
    // the main window's node last clicked.
    explicit frmProperty(const QString& nodeText);

    QTabWidget* stbProperty = nullptr;
    QFrame* fraBottom = nullptr;
    QLabel* imgPic = nullptr;
    QLabel* Label1 = nullptr;
    std::array<QLabel*, 4> lblTxt{};
    std::array<QLabel*, 4> lblProperty{};
    QTreeWidget* lvwProperty = nullptr;
    QPushButton* cmdEdit = nullptr;
    QPushButton* cmdExit = nullptr;

    const QString& shownDepartmentName() const { return ShownDepartmentName; }
    // The level picture shown (0 when none).
    int levelPicture() const { return m_levelPicture; }

    void cmdEdit_Click();
    void cmdExit_Click();

protected:
    void formUnload() override;

private:
    QString m_nodeText;  // the node text it was opened with
    void buildWindow();
    void load(const QString& nodeText);

    QString ShownDepartmentName;
    int m_levelPicture = 0;
};
