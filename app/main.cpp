// Quellmark: the archive of farmer households of a rural credit cooperative.
#include <QApplication>

#include "core/modManage.h"
#include "forms/common/AppSetup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::setUpApplication(app);
    Main();
    return app.exec();
}
