#pragma once
// frmCroInfo (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmCroInfo : public ui::FormWidget {
    Q_OBJECT
public:
    frmCroInfo();

};
