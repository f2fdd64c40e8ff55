#pragma once
// frmBak: backs the database file up to bak/Data.bak and restores it from
// there or from one of the automatic backups in bak/auto, chosen in the
// list of the restore tab (after a question that names it). Only super
// users restore. An archive on a server is backed up into a file archive
// the same way and restored from one. The
// shared connection is closed around the copy and opened again; the main
// window's list is reloaded afterwards. The main window stays enabled while
// this window is open.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "forms/common/Form.h"

class frmBak : public ui::FormWidget {
    Q_OBJECT
public:
    frmBak();

    QTabWidget* SSTab1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* cmdBak = nullptr;
    // The setting that turns the automatic backups on and off.
    QCheckBox* chkAuto = nullptr;
    // Why chkAuto is off and disabled, for an archive on a server; hidden otherwise.
    QLabel* lblAutoNote = nullptr;
    // What the automatic backups in bak\auto take, and their cap.
    QLabel* lblSeries = nullptr;
    // The cap in MB; 0 (shown "默认") the default.
    QSpinBox* spnCap = nullptr;
    // The second folder every automatic backup is copied into too.
    QLineEdit* txtMirror = nullptr;
    QPushButton* cmdMirror = nullptr;
    QPushButton* cmdMirrorOff = nullptr;
    // Whether the second folder is there, what it takes, the last copy that failed.
    QLabel* lblMirror = nullptr;
    QLabel* Label2 = nullptr;
    // The backups to restore from, newest first: date and time, size,
    // farmers, whether it checks out. The path is in Qt::UserRole.
    QTreeWidget* lvwBak = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* cmdSaveAs = nullptr;
    // Under the restore button: where the last restore kept the database it
    // replaced (empty before the first restore).
    QLabel* Label3 = nullptr;
    QPushButton* cmdCancel = nullptr;

    void cmdBak_Click();
    void Command1_Click();
    void cmdSaveAs_Click();
    void cmdCancel_Click();
    void cmdMirror_Click();
    void cmdMirrorOff_Click();
    // Reads the sizes and the second folder's state again.
    void showSeries();
    // Reads the backups again into lvwBak.
    void loadBackupList();
    // The backup the restore would use: the chosen row's, else bak/Data.bak.
    QString chosenBackup() const;

protected:
private:
    // Before a restore: a backup of the list is named with its date and its
    // farmers, and the user asked; no row chosen and no bak/Data.bak says
    // so. False: nothing is to be done.
    bool confirmRestore(const QString& from);
    // Backup (false) or restore (true), with the connection closed around it.
    void copyDatabase(bool restore);
};
