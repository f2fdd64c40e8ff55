#pragma once
// frmBak (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmBak : public ui::FormWidget {
    Q_OBJECT
public:
    frmBak();

};
