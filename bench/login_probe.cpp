// The program as app/main.cpp starts it, with one addition: once the login
// form has been painted ready for input (the account list shown), the
// monotonic clock (ns) is printed and the process ends at once.
//
//   login_probe FOLDER     (FOLDER holds Data.mdb; the program folder)
#include <QApplication>

#include "bench/ShownProbe.h"
#include "core/modManage.h"
#include "core/session.h"
#include "forms/common/AppSetup.h"
#include "forms/login/frmLogin.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1) setProgramFolder(QString::fromLocal8Bit(argv[1]));
    ui::setUpApplication(app);
    bench::reportWhenPainted(nullptr, [](QWidget* w) {
        auto* login = qobject_cast<frmLogin*>(w);
        return login && login->cboName->isVisible();
    });
    Main();
    return app.exec();
}
