#pragma once
// frmImport: brings farmers in from a workbook (.xls, .xlsx) or a CSV file.
// The user picks the file, sees which column of the file fills which column
// of the archive (and may change it or leave a column out), sees the first
// rows checked, chooses what happens to numbers already in the archive and to
// unknown departments, and starts the import; a progress bar with a stop, then
// the report, which can be saved. The reading and writing live in
// core/import; this window only shows and asks.
#include <vector>

#include "core/import/FarmerImport.h"
#include "forms/common/Form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;

class frmImport : public ui::FormWidget {
    Q_OBJECT
public:
    frmImport();

    // Controls (tests drive them as a user would).
    QLineEdit* txtFile = nullptr;
    QPushButton* cmdBrowse = nullptr;
    QComboBox* cboEncoding = nullptr;
    QComboBox* cboSheet = nullptr;  // the workbook's sheets, the one read chosen
    QSpinBox* spnHeader = nullptr;  // the header's row, 0 (自动) to find it
    QCheckBox* chkClearEmpty = nullptr;
    QCheckBox* chkDropLost = nullptr;  // identifiers that lost their last digits: the cell dropped, the row kept
    QRadioButton* optSkip = nullptr;
    QRadioButton* optUpdate = nullptr;
    QCheckBox* chkCreate = nullptr;
    QComboBox* cboParent = nullptr;
    QTabWidget* stbImport = nullptr;
    QTableWidget* grdMap = nullptr;      // one row per file column: its header, the column it fills
    QTableWidget* grdPreview = nullptr;  // the first rows, refused cells marked
    QPlainTextEdit* txtReport = nullptr;
    QLabel* lblCount = nullptr;
    QProgressBar* proBar = nullptr;
    QPushButton* cmdImport = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdSaveReport = nullptr;
    QPushButton* cmdClose = nullptr;

    // The combo box of file column i in grdMap.
    QComboBox* mapBox(int fileColumn) const;
    bool isImporting() const { return m_running; }
    const farmer_import::Report& lastReport() const { return m_report; }

    void cmdBrowse_Click();
    void cmdImport_Click();
    void cmdStop_Click();
    void cmdSaveReport_Click();

protected:
    bool queryUnload() override;

private:
    void loadFile(const QString& path);
    void refreshPreview(bool rematch);
    farmer_import::Options options(bool withMapping) const;
    void showMapping();
    void showSheet();
    void showPreview();
    void setIdle();

    // Reads the file typed into the file box; false when it names the file shown already.
    bool takeTypedFile();
    QString m_path;
    farmer_import::Preview m_preview;
    farmer_import::Report m_report;
    bool m_haveReport = false;
    bool m_csv = false;  // the chosen file is a CSV file (its encoding can be chosen)
    bool m_running = false;
    bool m_stop = false;
    bool m_filling = false;  // while the window fills its own boxes
};
