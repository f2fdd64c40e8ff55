#pragma once
// What every window of the program does around its life:
//  - it registers in the list of loaded windows (in loading order) that
//    CloseAllForms walks, and leaves it when it unloads;
//  - a secondary window disables the main window while it is loaded and
//    enables it again when it unloads;
//  - closing runs queryUnload() (which may refuse) and then formUnload();
//    a window that is already unloading cannot be unloaded a second time.
// Windows have no parent widget, so disabling the main window never
// disables them.
#include <QCloseEvent>
#include <QMainWindow>
#include <QPointer>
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
void setMainWindowEnabled(bool enabled);

namespace detail {
void registerForm(QWidget* w);
void unregisterForm(QWidget* w);
}  // namespace detail

enum class MainWindowUse { Leave, Disable };

template <class Base>
class Form : public Base {
public:
    explicit Form(MainWindowUse use = MainWindowUse::Leave) : Base(nullptr), m_use(use) {
        this->setAttribute(Qt::WA_DeleteOnClose);
        detail::registerForm(this);
        if (m_use == MainWindowUse::Disable) setMainWindowEnabled(false);
    }
    ~Form() override { leave(); }

    bool isUnloading() const { return m_unloading; }

    // Shows the window modal: returns when it has unloaded.
    void showModal();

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

private:
    void leave() {
        if (m_left) return;
        m_left = true;
        detail::unregisterForm(this);
        if (m_use == MainWindowUse::Disable) setMainWindowEnabled(true);
    }

    MainWindowUse m_use;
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
