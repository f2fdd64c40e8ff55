#pragma once
// 统计分析: the summary of the department chosen in the tree (or the whole
// company), grouped by one column and optionally crossed with a second, with
// a chart of one measure by group; exported to a workbook, printed or saved
// as a PDF with its chart. The figures come from core (core/list/Summary).
#include <QString>

#include "core/report/Summary.h"
#include "forms/common/Form.h"

class QChartView;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QRadioButton;
class QTableWidget;

class frmStat : public ui::FormWidget {
    Q_OBJECT
public:
    // department 0: the whole company.
    explicit frmStat(qint64 department);

    // The chart's measures: 0 households, 1.. the sums of the measure columns.
    static QString measureCaption(int measure);

    const summary::Table& table() const { return m_table; }

private:
    void buildWindow();
    void refresh();
    void fillTable();
    void drawChart();
    void exportTable();
    void saveAsPdf();
    void print();
    void render(QPrinter& printer);
    void showUnreadable();
    double measureOf(const summary::Cell& c) const;

    qint64 m_department = 0;
    summary::Table m_table;
    summary::Request m_request;
    QComboBox* cboRows = nullptr;
    QComboBox* cboColumns = nullptr;
    QComboBox* cboMeasure = nullptr;
    QRadioButton* optBars = nullptr;
    QRadioButton* optPie = nullptr;
    QTableWidget* tblResult = nullptr;
    QChartView* chart = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblUnreadable = nullptr;
    QPushButton* cmdUnreadable = nullptr;
    QPushButton* cmdExport = nullptr;
    QPushButton* cmdPdf = nullptr;
    QPushButton* cmdPrint = nullptr;
    QPushButton* cmdClose = nullptr;
};
