#pragma once
// frmProperty (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmProperty : public ui::FormWidget {
    Q_OBJECT
public:
    frmProperty();

};
