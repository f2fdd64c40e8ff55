#pragma once
// Starts the program as Main() does and waits until the login window has
// made its connection. Returns the login window, or null when it unloaded
// (a connection that failed ends it, and it is deleted).
#include <QPointer>

#include "forms/app/modManage.h"
#include "forms/common/Form.h"
#include "forms/login/frmLogin.h"
#include "tests/common/TestSupport.h"

namespace test {

inline frmLogin* openLogin() {
    Main();
    frmLogin* login = nullptr;
    for (QWidget* w : ui::loadedForms())
        if (auto* l = qobject_cast<frmLogin*>(w)) login = l;
    if (!login) return nullptr;
    QPointer<frmLogin> guard(login);
    waitFor([&] { return !guard || !guard->tmrLoad->isActive(); });
    settle();
    return guard.data();
}

}  // namespace test
