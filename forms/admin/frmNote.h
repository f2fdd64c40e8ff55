#pragma once
// frmNote: the bulletin editor. Lists every note of [Note] in a grid, shows
// the current note in two bound boxes, and adds, edits, stores, cancels,
// deletes and reloads notes. Works on a connection of its own, which stays
// open after the window closes and is opened afresh each time it opens.
// Shown modal.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <array>
#include <memory>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"

class frmNote : public ui::FormWidget {
    Q_OBJECT
public:
    frmNote();
    ~frmNote() override;

    // The editor's own connection (kept between openings).
    static db::Connection& noteConnection();

    // Boxes: txtFields[0] is bound to ID, txtFields[2] to Note. The names keep
    // the numbers of the array they stand for: there is no txtField1.
    QLineEdit* txtField0 = nullptr;
    QPlainTextEdit* txtField2 = nullptr;
    std::array<QLabel*, 3> lblLabels{};
    ui::DataGrid* grdDataGrid = nullptr;
    QWidget* picButtons = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdUpdate = nullptr;
    QPushButton* cmdEdit = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdRefresh = nullptr;
    QPushButton* cmdClose = nullptr;
    QWidget* picStatBox = nullptr;
    QToolButton* cmdFirst = nullptr;
    QToolButton* cmdPrevious = nullptr;
    QLabel* lblStatus = nullptr;
    QToolButton* cmdNext = nullptr;
    QToolButton* cmdLast = nullptr;

    db::Recordset* adoPrimaryRS() const { return m_rs.get(); }
    bool addingNote() const { return m_addingNote; }
    bool editingNote() const { return m_editingNote; }
    bool loadFailed() const { return m_loadFailed; }

    void SetBrowseMode(bool browse);

    void cmdAdd_Click();
    void cmdEdit_Click();
    void cmdUpdate_Click();
    void cmdCancel_Click();
    void cmdDelete_Click();
    void cmdRefresh_Click();
    void cmdClose_Click();
    void cmdFirst_Click();
    void cmdLast_Click();
    void cmdNext_Click();
    void cmdPrevious_Click();

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* e) override;
    void formUnload() override;

private:
    bool formLoad();
    void adoPrimaryRS_MoveComplete();
    void showCurrentNote();
    void noteTyped();
    // Runs a command; an error shows its description alone.
    void command(const std::function<void()>& f);
    bool handleKey(QKeyEvent* e);
    void layoutControls();
    void sizeColumns();

    std::unique_ptr<db::Recordset> m_rs;
    bool m_addingNote = false;
    bool m_editingNote = false;
    QVariant m_returnPosition;
    int m_countAtAdd = 0;  // notes listed when the pending Add began
    bool m_binding = false;
    bool m_loadFailed = false;
};
