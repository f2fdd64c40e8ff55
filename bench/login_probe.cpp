// The program as app/main.cpp starts it, with one addition: once the login
// form has been painted ready for input (the account list shown, after the
// form's 50 ms connection timer), the monotonic clock (ns) is printed and the
// process ends at once. With --first: at the form's first paint instead
// ("正在检测网络...", before it connects).
//
//   login_probe [--first] FOLDER     (FOLDER holds Data.mdb; the program folder)
#include <QApplication>

#include "bench/ShownProbe.h"
#include "forms/app/modManage.h"
#include "core/session.h"
#include "forms/common/AppSetup.h"
#include "forms/login/frmLogin.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool first = argc > 2 && QByteArray(argv[1]) == "--first";
    if (argc > 1) setProgramFolder(QString::fromLocal8Bit(argv[argc - 1]));
    ui::setUpApplication(app);
    bench::reportWhenPainted(nullptr, [first](QWidget* w) {
        auto* login = qobject_cast<frmLogin*>(w);
        return login && (first || login->cboName->isVisible());
    });
    Main();
    return app.exec();
}
