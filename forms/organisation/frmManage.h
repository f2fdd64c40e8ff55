#pragma once
// frmManage (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"
#include <QComboBox>
class frmManage : public ui::FormWidget {
    Q_OBJECT
public:
    frmManage();
    QComboBox* cboUser = nullptr;
    void dgdFind_RowColChange(int lastRow, int lastCol);
};
