#pragma once
// frmBasic: the basic-data lists ("基本数据"). The lookup lists behind the
// farmer editor's drop-down boxes are kept here, one value at a time through
// a single text box. The lists offered are the tables named in 可查询列表清单.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <array>

#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"

class frmBasic : public ui::FormWidget {
    Q_OBJECT
public:
    frmBasic();
    ~frmBasic() override;
    // The list the grid shows (tests move its cursor as a click would).
    db::Recordset& list() { return m_list; }

    // 0 add, 1 delete, 2 save, 3 cancel, 4 close.
    void cmdEdit_Click(int index);
    // Shows the list chosen in cboFind.
    void cboFind_Click();
    // The grid's current row moved.
    void dgdFind_RowColChange();

    QTabWidget* stbBasic = nullptr;
    ui::DataGrid* dgdFind = nullptr;
    QGroupBox* FraButtom = nullptr;
    QLabel* lblBasic = nullptr;
    QComboBox* cboFind = nullptr;
    std::array<QLabel*, 1> lblFind{};
    QLineEdit* txtFind = nullptr;
    enum EditButton { kAdd = 0, kDelete = 1, kSave = 2, kCancel = 3, kClose = 4 };
    std::array<QPushButton*, 5> cmdEdit{};  // by EditButton: 添加, 删除, 保存, 取消, 关闭

    QString strTableName;
    bool AddingListItem = false;

protected:
    void formUnload() override;

private:
    db::Recordset m_list;
    bool hasCurrentRow() const;
    QString currentValue() const;
    void showNoList();
    void cmdAdd();
    void cmdDelete();
    void cmdSave();
    void cmdCancel();

    QAbstractItemModel* m_heading = nullptr;  // the grid's headings, first column named by the list
};
