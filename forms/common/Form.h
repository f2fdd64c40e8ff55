#pragma once
// What every window of the program does around its life:
//  - it registers in the list of loaded windows (in loading order) that
//    CloseAllForms walks, and leaves it when it unloads;
//  - a secondary window disables the main window while it is loaded and
//    enables it again when it unloads;
//  - closing runs queryUnload() (which may refuse) and then formUnload();
//    a window that is already unloading cannot be unloaded a second time;
//  - Enter presses the window's default button and Esc its cancel button, as
//    on a dialog: Enter on a focused button presses that button, multi-line
//    boxes and grids that take Enter keep it, a disabled or hidden button is
//    not pressed;
//  - a focus move to a box on a tab page that is not shown shows that page
//    first, so that what the user types next lands where the user sees it.
// Windows have no parent widget, so disabling the main window never
// disables them.
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace ui {

// The list of loaded windows, in loading order.
std::vector<QWidget*> loadedForms();
int loadedFormCount();
bool isLoaded(const QWidget* w);
// Asks a window to close (unload); true when it is no longer loaded.
bool unloadForm(QWidget* w);

// The main window, disabled while a secondary window is loaded.
QWidget* mainWindow();
void setMainWindow(QWidget* w);
// Enabled again, the main window's focus goes back to the widget that had it
// when it was disabled.
void setMainWindowEnabled(bool enabled);

namespace detail {
void registerForm(QWidget* w);
void unregisterForm(QWidget* w);
// Enter and Esc of a window: true when the key pressed one of its buttons
// (or was meant for a button that cannot be pressed now).
bool defaultAndCancelKeys(QWidget* window, QKeyEvent* e, QPushButton* defaultButton, QPushButton* cancelButton);
// From now on, a focus move into the window shows the tab pages that hold the
// focused box.
void showPagesOfFocus(QWidget* window);
}  // namespace detail

// Shows the tab pages (of tab containers and stacks) that hold w, from the
// outermost in.
void showPagesOf(QWidget* w);

// After a message box: shows w's tab pages and gives w the focus, now and
// again once its window is active once more (a closing message box hands
// the focus back to the widget that had it before, and under a window
// manager the window is activated only after the box has gone).
void focusAfterMessage(QWidget* w);

enum class MainWindowUse { Leave, Disable };

template <class Base>
class Form : public Base {
public:
    explicit Form(MainWindowUse use = MainWindowUse::Leave) : Base(nullptr), m_use(use) {
        this->setAttribute(Qt::WA_DeleteOnClose);
        detail::registerForm(this);
        detail::showPagesOfFocus(this);
        if (m_use == MainWindowUse::Disable) setMainWindowEnabled(false);
    }
    ~Form() override { leave(); }

    bool isUnloading() const { return m_unloading; }

    // Shows the window modal: returns when it has unloaded.
    void showModal();

    // The button that Enter presses (nullptr: none) and the one that Esc
    // presses (nullptr: none). One button may be both.
    void setDefaultButton(QPushButton* b) { m_default = b; }
    void setCancelButton(QPushButton* b) { m_cancel = b; }
    QPushButton* defaultButton() const { return m_default; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    // Return false to refuse the close.
    virtual bool queryUnload() { return true; }
    // Runs once when the window unloads.
    virtual void formUnload() {}

    void closeEvent(QCloseEvent* e) override {
        if (m_unloading || !queryUnload()) {
            e->ignore();
            return;
        }
        m_unloading = true;
        formUnload();
        leave();
        e->accept();
    }

    // Keys that the focused control did not take reach the window here.
    void keyPressEvent(QKeyEvent* e) override {
        if (detail::defaultAndCancelKeys(this, e, m_default, m_cancel)) return;
        Base::keyPressEvent(e);
    }

private:
    void leave() {
        if (m_left) return;
        m_left = true;
        detail::unregisterForm(this);
        if (m_use == MainWindowUse::Disable) setMainWindowEnabled(true);
    }

    MainWindowUse m_use;
    QPointer<QPushButton> m_default;
    QPointer<QPushButton> m_cancel;
    bool m_unloading = false;
    bool m_left = false;
};

void runModalLoop(QWidget* w);

template <class Base>
void Form<Base>::showModal() {
    this->setWindowModality(Qt::ApplicationModal);
    this->show();
    runModalLoop(this);
}

using FormWidget = Form<QWidget>;
using FormMainWindow = Form<QMainWindow>;

}  // namespace ui
