#pragma once
// frmNote (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmNote : public ui::FormWidget {
    Q_OBJECT
public:
    frmNote();

};
