// The smallest Qt Widgets program that shows what the login form shows
// first: one label of Chinese text, in the program's font (Noto Sans CJK SC,
// 9 pt), in a window of the form's size. Start-up baseline for the login
// form; prints the monotonic clock (ns) once the window has been painted,
// then ends at once.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "bench/ShownProbe.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    QWidget window;
    window.resize(305, 107);  // the login form while it checks the connection: 4575 × 1600 twips
    auto* label = new QLabel(QStringLiteral("欢迎使用Quellmark!\n正在检测网络..."), &window);
    (new QVBoxLayout(&window))->addWidget(label);
    bench::reportWhenPainted(&window, [] { return true; });
    window.show();
    return app.exec();
}
