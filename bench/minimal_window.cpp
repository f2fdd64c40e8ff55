// The smallest Qt Widgets program: one empty window. Start-up baseline for
// the login form; prints the monotonic clock (ns) once the window has been
// painted, then ends at once.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "bench/ShownProbe.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(305, 173);  // the login form's size
    bench::reportWhenPainted(&window, [] { return true; });
    window.show();
    return app.exec();
}
