#pragma once
// frmOutput (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmOutput : public ui::FormWidget {
    Q_OBJECT
public:
    frmOutput();

};
