#pragma once
// frmUser: the login accounts of 系统管理员. A normal user sees and changes
// only his own account (name and password); a super user sees every account,
// adds and deletes accounts and sets their user type. The main window stays
// disabled while the window is loaded.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <array>
#include <memory>

#include "core/db/Recordset.h"
#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"

class frmUser : public ui::FormWidget {
    Q_OBJECT
public:
    frmUser();
    ~frmUser() override;
    // The accounts the grid shows (tests move its cursor as a click would).
    db::Recordset& accounts() { return m_accounts; }

    // Controls, named as the rest of the program names them.
    QTabWidget* stbUser = nullptr;
    ui::DataGrid* dgdUser = nullptr;
    QGroupBox* fraEdit = nullptr;
    std::array<QLabel*, 5> lblUser{};
    QLineEdit* txtUser = nullptr;
    QComboBox* cboUser = nullptr;
    std::array<QLineEdit*, 3> txtPassword{};  // old, new, confirmation
    // 0 添加, 1 删除, 2 保存, 3 取消, 4 关闭
    enum EditButton { kAdd = 0, kDelete = 1, kSave = 2, kCancel = 3, kClose = 4 };
    std::array<QPushButton*, 5> cmdEdit{};  // by EditButton: 添加, 删除, 保存, 取消, 关闭

    // One handler for the whole button array.
    void cmdEdit_Click(int index);

    bool addingUser() const { return m_addingUser; }
    const QString& selectedUserName() const { return m_selectedUserName; }

    // The field of the accounts list that shows 用户名 under the grid heading.
    static QString nameField();

protected:
    void formUnload() override;

private:
    void formLoad();
    void dgdUser_RowColChange(int row);
    void addUser();
    void deleteUser();
    void saveUser();
    void cancelAdding();
    void commonUpdate();
    bool hasCurrentRow() const;

    db::Recordset m_accounts;
    bool m_addingUser = false;
    bool m_readOnly = false;   // the list could not be read: nothing is written
    bool m_rowUnread = false;  // the current row's name could not be read
    QString m_selectedUserName;
    bool m_storing = false;     // Save is writing the current row
    bool m_typeChosen = false;  // the type box was changed for the current row
    // Only for the duplicate-name check at save.
};
