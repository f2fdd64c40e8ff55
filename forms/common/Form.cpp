#include "forms/common/Form.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "forms/common/Services.h"

namespace ui {

namespace {
std::vector<QPointer<QWidget>>& registry() {
    static std::vector<QPointer<QWidget>> forms;
    return forms;
}
QPointer<QWidget>& mainSlot() {
    static QPointer<QWidget> w;
    return w;
}
void prune() {
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }), r.end());
}
}  // namespace

namespace detail {
void registerForm(QWidget* w) {
    prune();
    registry().emplace_back(w);
}

void unregisterForm(QWidget* w) {
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [w](const QPointer<QWidget>& p) { return p.isNull() || p.data() == w; }), r.end());
    if (mainSlot() == w) mainSlot() = nullptr;
    // The program ends by itself when no window is left. Checked once the
    // current event is done: a window that unloads itself and then shows the
    // next one leaves no gap.
    if (r.empty())
        QTimer::singleShot(0, [] {
            if (loadedFormCount() == 0) desktop().quit();
        });
}
}  // namespace detail

std::vector<QWidget*> loadedForms() {
    prune();
    std::vector<QWidget*> out;
    for (const auto& p : registry()) out.push_back(p.data());
    return out;
}

int loadedFormCount() {
    prune();
    return int(registry().size());
}

bool isLoaded(const QWidget* w) {
    for (const auto& p : registry())
        if (p.data() == w) return true;
    return false;
}

bool unloadForm(QWidget* w) {
    if (!w || !isLoaded(w)) return true;
    w->close();
    return !isLoaded(w);
}

QWidget* mainWindow() { return mainSlot(); }
void setMainWindow(QWidget* w) { mainSlot() = w; }
void setMainWindowEnabled(bool enabled) {
    if (QWidget* m = mainSlot()) m->setEnabled(enabled);
}

void runModalLoop(QWidget* w) {
    QPointer<QWidget> guard(w);
    QEventLoop loop;
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!guard || !isLoaded(guard)) loop.quit();
    });
    poll.start(50);
    if (guard && isLoaded(guard)) loop.exec();
}

}  // namespace ui
