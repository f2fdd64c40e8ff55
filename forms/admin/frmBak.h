#pragma once
// frmBak: backs the database file up to bak/Data.bak and restores it from
// there. The shared connection is closed around the copy and opened again;
// the main window's list is reloaded afterwards. The main window stays
// enabled while this window is open.
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "forms/common/Form.h"

class frmBak : public ui::FormWidget {
    Q_OBJECT
public:
    frmBak();

    QTabWidget* SSTab1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* cmdBak = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Command1 = nullptr;
    // Under the restore button: where the last restore kept the database it
    // replaced (empty before the first restore).
    QLabel* Label3 = nullptr;
    QPushButton* cmdCancel = nullptr;

    void cmdBak_Click();
    void Command1_Click();
    void cmdCancel_Click();

protected:

private:
    // Backup (false) or restore (true), with the connection closed around it.
    void copyDatabase(bool restore);
};
