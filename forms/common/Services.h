#pragma once
// Services every window uses to talk to the user and the desktop. The program
// installs the real ones; a test installs scripted ones that record every
// message and answer from a queue.
#include <QString>
#include <memory>

class QWidget;

namespace ui {

// The application title, shown in the main window's caption and on messages.
inline QString appTitle() { return QStringLiteral("Quellmark"); }

enum class Icon { None, Information, Question, Exclamation, Critical };
enum class Buttons { OK, OKCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Answer { OK, Cancel, Yes, No, Retry, Abort, Ignore };

class MessageService {
public:
    virtual ~MessageService() = default;
    virtual Answer show(QWidget* parent, const QString& text, const QString& title, Icon icon, Buttons buttons) = 0;
    virtual void beep() = 0;
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // An empty result means the user cancelled.
    virtual QString getOpenFileName(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString getSaveFileName(QWidget* parent, const QString& title, const QString& filter, const QString& suggested = {}) = 0;
    // A folder (existing) chosen by the user.
    virtual QString getExistingDirectory(QWidget* parent, const QString& title) = 0;
};

// A save-dialog answer typed without an extension gets the one of the filter
// the user chose ("CSV 文件(*.csv)" makes "名单" into "名单.csv").
QString withFilterSuffix(const QString& fileName, const QString& chosenFilter);

class DesktopService {
public:
    virtual ~DesktopService() = default;
    // Opens a file with the desktop's application for it; false when none could.
    virtual bool openFile(const QString& path) = 0;
    // Ends the program at once (no further events run).
    virtual void endProgram(int code) = 0;
    // The program ends by itself: no window is left.
    virtual void quit() = 0;
};

MessageService& messages();
FileDialogService& fileDialogs();
DesktopService& desktop();
// Installing nullptr restores the real service.
void installMessageService(std::unique_ptr<MessageService> s);
void installFileDialogService(std::unique_ptr<FileDialogService> s);
void installDesktopService(std::unique_ptr<DesktopService> s);

// A message under the application title (or the title given).
Answer MsgBox(const QString& text, Buttons buttons = Buttons::OK, Icon icon = Icon::None, const QString& title = appTitle(),
              QWidget* parent = nullptr);

}  // namespace ui
