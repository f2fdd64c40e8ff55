#pragma once
// frmView (not built yet: this placeholder only opens and closes).
#include "forms/common/Form.h"

class frmView : public ui::FormWidget {
    Q_OBJECT
public:
    frmView();

};
