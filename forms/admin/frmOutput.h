#pragma once
#include <functional>
#include <vector>
// frmOutput: exports every farmer of v农户详细资料 (the three fixed columns and
// the ticked ones) to a workbook file the user names, with progress and a stop.
#include <QStringList>
#include <array>

#include "forms/common/Form.h"

class QCheckBox;
class QRadioButton;
class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;

class frmOutput : public ui::FormWidget {
    Q_OBJECT
public:
    // `listed` gives the main list's farmers (their row keys in its order)
    // for 导出当前列表; without it only 导出全部 is offered.
    explicit frmOutput(std::function<std::vector<qint64>()> listed = {});

    // Controls (tests drive them as a user would).
    QTabWidget* stbOut = nullptr;
    QListWidget* litName = nullptr;
    QLabel* lblInfo = nullptr;
    std::array<QPushButton*, 2> cmdselect{};
    std::array<QFrame*, 2> Line{};
    QLabel* lblCount = nullptr;
    QCheckBox* chkCsvSheet = nullptr;   // CSV with identifiers a spreadsheet keeps as text
    QRadioButton* optAll = nullptr;     // 导出全部 (the default)
    QRadioButton* optListed = nullptr;  // 导出当前列表
    QProgressBar* proBar = nullptr;
    QPushButton* cmdOut = nullptr;
    QPushButton* cmdCancel = nullptr;

    bool isExporting() const { return m_exporting; }
    // The ticked columns, in list order.
    QStringList tickedColumns() const;

    void cmdselect_Click(int index);
    void cmdOut_Click();
    void cmdCancel_Click();

protected:
    bool queryUnload() override;

private:
    friend class OutputProgress;
    void formLoad();
    void backToIdle();

    bool m_exporting = false;
    bool m_running = false;  // inside cmdOut_Click
    std::function<std::vector<qint64>()> m_listed;
};
