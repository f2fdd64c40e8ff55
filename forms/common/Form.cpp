#include "forms/common/Form.h"

#include <QApplication>
#include <QEventLoop>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <functional>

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

bool defaultAndCancelKeys(QWidget* window, QKeyEvent* e, QPushButton* defaultButton, QPushButton* cancelButton) {
    const auto pressable = [window](QPushButton* b) { return b && b->isEnabled() && b->isVisibleTo(window); };
    const int key = e->key();
    // Enter on the numeric keypad carries this modifier and should count as plain Enter; Ctrl or
    // Shift still rules the key out.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (!cancelButton) return false;
        // A button that cannot be pressed still uses up the key, whereas a window without one
        // passes the key on to its base class.
        if (pressable(cancelButton)) cancelButton->click();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        // A button that has the focus is pressed by Enter itself.
        if (auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget()); b && window->isAncestorOf(b)) {
            if (pressable(b)) b->click();
            return true;
        }
        if (!defaultButton) return false;
        if (pressable(defaultButton)) defaultButton->click();
        return true;
    }
    return false;
}

void showPagesOfFocus(QWidget* window) {
    // The window is the context object, so the connection ends with it; the isLoaded test covers
    // the time between unloading and deletion.
    QObject::connect(qApp, &QApplication::focusChanged, window, [window](QWidget*, QWidget* now) {
        if (now && isLoaded(window) && window->isAncestorOf(now)) showPagesOf(now);
    });
}
}  // namespace detail

void showPagesOf(QWidget* w) {
    if (!w) return;
    std::vector<std::pair<QStackedWidget*, QWidget*>> pages;
    for (QWidget* child = w; child && !child->isWindow(); child = child->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget()); stack && stack->indexOf(child) >= 0)
            pages.emplace_back(stack, child);
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        auto [stack, page] = *it;
        if (stack->currentWidget() == page) continue;
        // A tab container's pages sit in a stack of its own: switching through
        // the container keeps its tab bar in step.
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()); tabs && tabs->indexOf(page) >= 0) tabs->setCurrentWidget(page);
        else stack->setCurrentWidget(page);
    }
}

namespace {
// Gives the focus again on the window's next activation, or not at all when
// none comes within a second.
class RefocusOnActivation : public QObject {
public:
    RefocusOnActivation(QWidget* window, std::function<void()> apply) : QObject(window), m_apply(std::move(apply)) {
        window->installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::WindowActivate) {
            // After the activation has put the focus where it was.
            QTimer::singleShot(0, watched, m_apply);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_apply;
};
}  // namespace

void focusAfterMessage(QWidget* w) {
    if (!w) return;
    QPointer<QWidget> target(w);
    const std::function<void()> apply = [target] {
        if (!target || !target->isEnabled()) return;
        showPagesOf(target);
        target->setFocus(Qt::OtherFocusReason);
    };
    apply();
    QTimer::singleShot(0, target, apply);
    new RefocusOnActivation(w->window(), apply);
}

std::vector<QWidget*> loadedForms() {
    prune();
    std::vector<QWidget*> out;
    // These are plain pointers, valid only until a window is deleted; take a new list after
    // unloading one.
    for (const auto& p : registry()) out.push_back(p.data());
    return out;
}

int loadedFormCount() {
    prune();
    return int(registry().size());
}

// Only addresses are compared, so w may already be deleted. Test for null first, since an entry
// not yet pruned is null and would match.
bool isLoaded(const QWidget* w) {
    for (const auto& p : registry())
        if (p.data() == w) return true;
    return false;
}

bool unloadForm(QWidget* w) {
    if (!w || !isLoaded(w)) return true;
    w->close();
    // The list decides, not the result of close(): a window whose queryUnload() refused is still
    // in it.
    return !isLoaded(w);
}

QWidget* mainWindow() { return mainSlot(); }
void setMainWindow(QWidget* w) { mainSlot() = w; }
void setMainWindowEnabled(bool enabled) {
    QWidget* m = mainSlot();
    if (!m) return;
    // Disabled, the window loses its focus (Qt clears it); enabled again, it
    // gets it back where it was, so that the keys go on where they went.
    static QPointer<QWidget> focusBefore;
    if (!enabled && m->isEnabled()) focusBefore = m->focusWidget();
    m->setEnabled(enabled);
    if (enabled && focusBefore && focusBefore->window() == m && focusBefore->isEnabled() && focusBefore->isVisible())
        focusBefore->setFocus(Qt::OtherFocusReason);
    if (enabled) focusBefore = nullptr;
}

// Blocks the caller in a nested event loop until the window is destroyed or has left the list. The
// timer looks every 50 ms, because unloading itself sends no signal and deletion comes later.
void runModalLoop(QWidget* w) {
    QPointer<QWidget> guard(w);
    QEventLoop loop;
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!guard || !isLoaded(guard)) loop.quit();
    });
    poll.start(50);
    // A window that has already unloaded, for example during its own construction, does not enter
    // the loop.
    if (guard && isLoaded(guard)) loop.exec();
}

}  // namespace ui
