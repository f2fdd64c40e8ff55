#pragma once
// frmBasic (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmBasic : public ui::FormWidget {
    Q_OBJECT
public:
    frmBasic();

};
