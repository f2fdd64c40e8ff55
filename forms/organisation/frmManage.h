#pragma once
// frmManage: department maintenance ("隶属部门"). The grid lists the
// departments of the window's own recordset (ascending id); the boxes below edit the
// current one. Right after opening, cboUser holds "无上层" followed by every
// department except the first row, in the grid's order, so that entry k
// stands for row k + 1; the main window's department pop-up relies on that.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <array>
#include <vector>

#include "core/db/Recordset.h"
#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"

class frmManage : public ui::FormWidget {
    Q_OBJECT
public:
    frmManage();
    ~frmManage() override;

    QTabWidget* stbManage = nullptr;
    ui::DataGrid* dgdFind = nullptr;
    QGroupBox* FraBottom = nullptr;
    std::array<QLabel*, 3> lblUser{};   // captions are the column names
    QLineEdit* txtName = nullptr;       // txtUser(0)
    QLineEdit* txtLevel = nullptr;      // txtUser(1)
    QPlainTextEdit* txtCode = nullptr;  // txtUser(2)
    std::array<QWidget*, 3> txtUser{};
    QLabel* lblCboUser = nullptr;
    // Despite its name, not a user box: the parent department (上层部门),
    // "无上层" for a top-level department.
    QComboBox* cboUser = nullptr;
    // The buttons of cmdEdit by their index, which is also the number
    // cmdEdit_Click takes; index 0 has no button.
    enum EditCommand { Add = 1, Delete = 2, Save = 3, Cancel = 4 };
    std::array<QPushButton*, 5> cmdEdit{};  // by EditCommand: 添加, 删除, 保存, 取消
    QPushButton* cmdEnd = nullptr;

    // Loads the department at the current row of departments() into the
    // boxes and refills the parent box. Both arguments are ignored.
    void dgdFind_RowColChange(int lastRow, int lastCol);
    // Opens the department window (the main window disabled) on the
    // department of that name, "" for the first row.
    static void openOnDepartment(const QString& name);
    void cboUser_Click();
    void cmdEdit_Click(int index);
    void cmdEnd_Click();

    static constexpr int kNameLength = 16;
    static constexpr int kCodeLength = 60;
    static constexpr int kMaxLevel = 5;

    bool addingDepartment() const { return AddingDepartment; }
    // The list the grid shows (tests move its cursor as a click would).
    db::Recordset& departments() { return m_departments; }
    const QString& currentDepartmentName() const { return CurrentDepartmentName; }
    const std::vector<int>& parentLevels() const { return ParentLevels; }

protected:
    void formUnload() override;

private:
    void buildWindow();
    void openList();
    void loadCurrent();
    void refillParents(qint64 excludedId, bool excludeDescendants);
    void applyButtonRule();
    void setAdding(bool adding);
    void save();
    void remove();
    void cancel();
    bool hasCurrentRow() const;
    // Reads the list again and puts the cursor back on the row with this id
    // (the first row when it is gone).
    void rereadAt(qint64 id);
    db::Recordset m_departments;
    // The list could not be read: nothing can be added, saved or deleted.
    bool m_readOnly = false;
    // The boxes hold the current row as read (a failed read clears them).
    bool m_currentLoaded = false;

    QString CurrentDepartmentName;
    QString CurrentParentName;
    qint64 m_currentId = -1;
    std::vector<int> ParentLevels;
    std::vector<qint64> m_entryIds;  // id of the department of each parent-box entry (-1 for 无上层)
    bool AddingDepartment = false;
    int m_quiet = 0;  // > 0 while a command moves the list itself
};
