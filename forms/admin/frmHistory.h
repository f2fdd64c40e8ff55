#pragma once
// frmHistory: 修改记录查询, for super users. Filters the change history by
// account, date range, department, farmer and kind (查询), lists the
// changes newest first, one row per column changed, and writes what it lists
// to a workbook (导出). The query and the workbook are core's
// (history::changeRows, history_export::run).
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "core/schema/History.h"
#include "forms/common/Form.h"

class frmHistory : public ui::FormWidget {
    Q_OBJECT
public:
    frmHistory();

    QComboBox* cboUser = nullptr;        // 全部, or an account the history names
    QCheckBox* chkDates = nullptr;       // the date range applies
    QDateEdit* dtpFrom = nullptr;        // 从 (included)
    QDateEdit* dtpTo = nullptr;          // 到 (included)
    QComboBox* cboDepartment = nullptr;  // 全部, or a department
    QLineEdit* txtFarmer = nullptr;      // 农户编号, empty: any
    QComboBox* cboKind = nullptr;        // 全部, or a kind
    QPushButton* cmdQuery = nullptr;     // 查询
    QPushButton* cmdExport = nullptr;    // 导出
    QPushButton* cmdClose = nullptr;     // 关闭
    QTableWidget* grdHistory = nullptr;

    // The filter the boxes give.
    history::Filter filter() const;

private:
    void query();
    void exportRows();
};
