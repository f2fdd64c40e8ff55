#pragma once
// The set-up assistant of a first run: the program found no archive in its
// folder (no Data.mdb, no Data.conn). One small window, three ways: a new
// archive, a server's archive, or an archive file or backup opened. It says
// when it is done (finished(true)); cancelled or closed, finished(false).
#include <QString>

#include "forms/common/Form.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

class frmFirstRun : public ui::FormWidget {
    Q_OBJECT
public:
    explicit frmFirstRun(const QString& folder);

    // The pages, in the stack's order.
    enum Page { Choose, NewArchive, Server, Open };
    int page() const;

signals:
    void finished(bool archiveReady);

protected:
    void formUnload() override;

private:
    void buildWindow();
    void showPage(Page p);
    void next();
    void createArchive();
    void connectServer();
    void openArchive();
    void browse();
    void done();

    QString m_folder;
    bool m_ready = false;
    QStackedWidget* m_pages = nullptr;
    // The way chosen.
    QRadioButton* optNew = nullptr;
    QRadioButton* optServer = nullptr;
    QRadioButton* optOpen = nullptr;
    // A new archive.
    QLineEdit* txtCompany = nullptr;
    QLineEdit* txtAdmin = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLineEdit* txtRepeat = nullptr;
    QPlainTextEdit* txtDepartments = nullptr;
    QCheckBox* chkLists = nullptr;
    QCheckBox* chkDemo = nullptr;
    // A server.
    QLineEdit* txtConninfo = nullptr;
    // A file.
    QLineEdit* txtFile = nullptr;
    QPushButton* cmdBrowse = nullptr;
    // The buttons under every page.
    QPushButton* cmdBack = nullptr;
    QPushButton* cmdNext = nullptr;
    QPushButton* cmdCancel = nullptr;
};
