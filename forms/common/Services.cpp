/*
 * Holds the real message, file dialog and desktop services, and the slots through which the
 * program reaches them. Each slot creates its real service on first use, and an install function
 * can put another one in its place. MsgBox and the accessors look the slot up at every call, so a
 * replacement takes effect from the next call on. The file dialogs share one remembered folder,
 * kept in the settings: it decides where a dialog opens and is updated when the user accepts a
 * choice.
 */
#include "forms/common/Services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QRegularExpression>
#include <QMessageBox>
#include <QTreeView>
#include <QStandardPaths>
#include <QUrl>
#include <cstdlib>

#include "core/settings.h"

namespace ui {

// An empty name comes back empty, so a cancelled dialog still reads as cancelled. A name that has
// any suffix is left alone, even "v1.2", whose suffix is "2". Otherwise the first plain pattern of
// the filter counts: "*.xls *.xlsx" adds ".xls", while "*.*" matches nothing and adds nothing.
QString withFilterSuffix(const QString& fileName, const QString& chosenFilter) {
    if (fileName.isEmpty() || !QFileInfo(fileName).suffix().isEmpty()) return fileName;
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const auto m = pattern.match(chosenFilter);
    return m.hasMatch() ? fileName + QLatin1Char('.') + m.captured(1) : fileName;
}

namespace {

// With QUELLMARK_MESSAGE_LOG set (end-to-end tests of the real program), each
// message is appended to that file as "title|text" and answered with its
// first button instead of being shown.
Answer firstButton(Buttons buttons) {
    switch (buttons) {
    case Buttons::YesNo:
    case Buttons::YesNoCancel: return Answer::Yes;
    case Buttons::RetryCancel: return Answer::Retry;
    case Buttons::AbortRetryIgnore: return Answer::Abort;
    // OK and OKCancel both arrive here, as OK is the first button of each.
    default: return Answer::OK;
    }
}

class RealMessages : public MessageService {
public:
    Answer show(QWidget* parent, const QString& text, const QString& title, Icon icon, Buttons buttons) override {
        const QString log = qEnvironmentVariable("QUELLMARK_MESSAGE_LOG");
        if (!log.isEmpty()) {
            QFile f(log);
            // The character 0x1e ends each record, so a message text with line breaks in it can
            // still be told from the next message. When the log cannot be opened, the message is
            // answered all the same.
            if (f.open(QIODevice::Append)) f.write((title + QLatin1Char('|') + text + QLatin1Char('\x1e')).toUtf8());
            return firstButton(buttons);
        }
        QMessageBox box(parent);
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon) {
        case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
        case Icon::Information: box.setIcon(QMessageBox::Information); break;
        case Icon::Question: box.setIcon(QMessageBox::Question); break;
        case Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
        }
        QMessageBox::StandardButtons set;
        switch (buttons) {
        case Buttons::OK: set = QMessageBox::Ok; break;
        case Buttons::OKCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
        case Buttons::YesNo: set = QMessageBox::Yes | QMessageBox::No; break;
        case Buttons::YesNoCancel: set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
        case Buttons::RetryCancel: set = QMessageBox::Retry | QMessageBox::Cancel; break;
        case Buttons::AbortRetryIgnore: set = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
        }
        box.setStandardButtons(set);
        switch (box.exec()) {
        case QMessageBox::Ok: return Answer::OK;
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::Retry: return Answer::Retry;
        case QMessageBox::Abort: return Answer::Abort;
        case QMessageBox::Ignore: return Answer::Ignore;
        default: return Answer::Cancel;
        }
    }
    void beep() override { QApplication::beep(); }
};

// The file list of Qt's own file dialog writes sizes and dates in the
// system's locale (English where none is set) and names a folder's type in
// English: these columns are written here in Chinese.
class ChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Only the displayed text of columns 1 to 3 (size, type, date) is replaced. The name column
    // and the other roles, such as icons and alignment, pass through as the source model gives
    // them.
    QVariant data(const QModelIndex& index, int role) const override {
        const QVariant given = QIdentityProxyModel::data(index, role);
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3) return given;
        // The index belongs to this proxy, and the file system model accepts only its own, so it
        // has to be mapped first.
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        switch (index.column()) {
        // Folders get an empty size. Files are counted in steps of 1024 with one decimal, so 1536
        // bytes show as 1.5 of the next unit.
        case 1: return info.isDir() ? QString() : chinese.formattedDataSize(files->size(source), 1, QLocale::DataSizeTraditionalFormat);
        case 2: return typeText(info, given.toString());
        default: return chinese.toString(files->lastModified(source), QStringLiteral("yyyy-MM-dd HH:mm"));
        }
    }

private:
    // The given text is kept as soon as it holds one Han character. Otherwise the type is built
    // from the last suffix: "backup.tar.gz" becomes "GZ 文件", and a name without a suffix just
    // "文件".
    static QString typeText(const QFileInfo& info, const QString& given) {
        if (info.isDir()) return QStringLiteral("文件夹");
        // The description of the file's kind, when there is a Chinese one.
        for (const QChar c : given)
            if (c.script() == QChar::Script_Han) return given;
        return info.suffix().isEmpty() ? QStringLiteral("文件") : info.suffix().toUpper() + QStringLiteral(" 文件");
    }
};

// Qt's own dialog in every case (the platform's may not speak Chinese), with
// the file list's columns in Chinese. Returns "" when cancelled.
// Where a file dialog opens: the folder of the last file chosen in one, or
// the user's documents folder (the home folder when there is none).
QString lastFolder() {
    // The kept folder may have been deleted or be on a drive that is gone since it was saved, so
    // it is used only while it still exists.
    const QString kept = settings::get(QStringLiteral("LastFolder"));
    if (!kept.isEmpty() && QFileInfo(kept).isDir()) return kept;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}
void rememberFolder(const QString& folder) { settings::save(QStringLiteral("LastFolder"), folder); }
// A suggested name without a folder is put into that folder.
QString startOf(const QString& suggested) {
    // A full path keeps its own folder. A bare "list.csv" is joined to the last folder, and with
    // no suggestion the dialog opens on the folder itself.
    if (!suggested.isEmpty() && QFileInfo(suggested).isAbsolute()) return suggested;
    return suggested.isEmpty() ? lastFolder() : QDir(lastFolder()).filePath(suggested);
}

// Runs one dialog to its end and returns the chosen path. On cancel the result is empty, and
// neither chosenFilter nor the remembered folder is touched.
QString runFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title, const QString& suggested, const QString& filter,
                      QString* chosenFilter) {
    QFileDialog dialog(parent, title, startOf(suggested), filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(mode);
    // Saving must allow a name that does not exist yet, while opening accepts only an existing
    // file.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The dialog is the proxy's parent and deletes it. Setting it also connects the proxy to the
    // dialog's file system model, which data() relies on.
    dialog.setProxyModel(new ChineseFileColumns(&dialog));
    // Room for the Chinese type names and the full dates.
    dialog.resize(760, 460);
    // "treeView" is the object name Qt gives the detail list inside its own dialog. If no such
    // child is found, the columns just keep their default widths.
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        list->header()->resizeSection(0, 300);
        list->header()->resizeSection(1, 80);
        list->header()->resizeSection(2, 120);
        list->header()->resizeSection(3, 130);
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    if (chosenFilter) *chosenFilter = dialog.selectedNameFilter();
    const QString chosen = dialog.selectedFiles().value(0);
    // Only the folder part is remembered, without the file name.
    if (!chosen.isEmpty()) rememberFolder(QFileInfo(chosen).absolutePath());
    return chosen;
}

class RealFileDialogs : public FileDialogService {
public:
    QString getOpenFileName(QWidget* parent, const QString& title, const QString& filter) override {
        return runFileDialog(parent, QFileDialog::AcceptOpen, title, QString(), filter, nullptr);
    }
    QString getSaveFileName(QWidget* parent, const QString& title, const QString& filter, const QString& suggested) override {
        QString chosen;
        const QString name = runFileDialog(parent, QFileDialog::AcceptSave, title, suggested, filter, &chosen);
        // The chosen filter is filled in only when the dialog was accepted. After a cancel the
        // name is empty, and the suffix step passes it on unchanged.
        return withFilterSuffix(name, chosen);
    }
    QString getExistingDirectory(QWidget* parent, const QString& title) override {
        // Uses Qt's static function and not runFileDialog, so the Chinese columns do not apply
        // here. What the user picks is itself the folder to remember.
        const QString chosen = QFileDialog::getExistingDirectory(parent, title, lastFolder(), QFileDialog::ShowDirsOnly);
        if (!chosen.isEmpty()) rememberFolder(chosen);
        return chosen;
    }
};

class RealDesktop : public DesktopService {
public:
    // fromLocalFile turns the path into a proper file URL, so characters such as "#" or "%" in a
    // file name are not read as URL syntax.
    bool openFile(const QString& path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
    // _Exit ends the process without running destructors or atexit handlers, so anything that must
    // reach the disk has to be written before this call. In contrast, quit() only asks the event
    // loop to end, and control returns to the caller of exec().
    void endProgram(int code) override { std::_Exit(code); }
    void quit() override { QCoreApplication::quit(); }
};

// A static inside a function is built on the first call, so the service is ready however early it
// is asked for. Returning the pointer by reference is what lets the install function replace it.
std::unique_ptr<MessageService>& messageSlot() {
    static std::unique_ptr<MessageService> s = std::make_unique<RealMessages>();
    return s;
}
std::unique_ptr<FileDialogService>& fileSlot() {
    static std::unique_ptr<FileDialogService> s = std::make_unique<RealFileDialogs>();
    return s;
}
std::unique_ptr<DesktopService>& desktopSlot() {
    static std::unique_ptr<DesktopService> s = std::make_unique<RealDesktop>();
    return s;
}

}  // namespace

MessageService& messages() { return *messageSlot(); }
FileDialogService& fileDialogs() { return *fileSlot(); }
DesktopService& desktop() { return *desktopSlot(); }

// Assigning to the slot destroys the service that was there, so a reference obtained earlier from
// messages() must not be used afterwards. The same holds for the two functions below.
void installMessageService(std::unique_ptr<MessageService> s) { messageSlot() = s ? std::move(s) : std::make_unique<RealMessages>(); }
void installFileDialogService(std::unique_ptr<FileDialogService> s) { fileSlot() = s ? std::move(s) : std::make_unique<RealFileDialogs>(); }
void installDesktopService(std::unique_ptr<DesktopService> s) { desktopSlot() = s ? std::move(s) : std::make_unique<RealDesktop>(); }

Answer MsgBox(const QString& text, Buttons buttons, Icon icon, const QString& title, QWidget* parent) {
    // Without a parent given, the message belongs to the window the user is in. With no active
    // window this stays null, and the box is shown without a parent.
    if (!parent) parent = QApplication::activeWindow();
    return messages().show(parent, text, title, icon, buttons);
}

}  // namespace ui
