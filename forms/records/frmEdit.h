#pragma once
// frmEdit (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmEdit : public ui::FormWidget {
    Q_OBJECT
public:
    frmEdit();
    void subLoad();
    void cmdEdit_Click(int index);
};
