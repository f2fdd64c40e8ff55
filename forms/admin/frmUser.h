#pragma once
// frmUser (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmUser : public ui::FormWidget {
    Q_OBJECT
public:
    frmUser();

};
