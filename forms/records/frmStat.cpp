/*
 * Shows grouped totals of the farmer records of one department as a table and a chart, and
 * exports, saves or prints them. The choices in the combo boxes become m_request, and a refresh
 * runs the query and keeps its answer in m_table. The table, the chart and the export all work
 * from m_table, so changing the measure or the chart type needs no new query. Printing and PDF
 * share one page routine, which draws from the table and the chart as they stand on the screen.
 * The list of unreadable amounts is queried afresh each time it is opened.
 */
#include "forms/records/frmStat.h"

#include <QAbstractAxis>
#include <QBarCategoryAxis>
#include <cmath>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPieSeries>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QValueAxis>

#include "core/export/FarmerExport.h"
#include "core/report/SummarySheet.h"
#include "core/session.h"
#include "forms/common/AppSetup.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Services.h"
#include "forms/common/WaitCursor.h"

namespace {

// The chart's texts in one font: the screen's, or the printed page's (whose
// characters the PDF must map back to the ones drawn).
void setChartFont(QChart* c, const QFont& font) {
    c->setTitleFont(font);
    c->legend()->setFont(font);
    for (QAbstractAxis* a : c->axes()) a->setLabelsFont(font);
    // Bar and slice labels carry fonts of their own, held by each set and slice, so the title,
    // legend and axis fonts set above do not reach them.
    for (QAbstractSeries* series : c->series()) {
        if (auto* bars = qobject_cast<QBarSeries*>(series))
            for (QBarSet* set : bars->barSets()) set->setLabelFont(font);
        if (auto* pie = qobject_cast<QPieSeries*>(series))
            for (QPieSlice* slice : pie->slices()) slice->setLabelFont(font);
    }
}

}  // namespace

// Measure 0 is the household count, and measure m from 1 up is the amount column at index m - 1,
// so 3 names measureColumns()[2]. The argument must lie between 0 and summary::kMeasures, as
// nothing checks it here.
QString frmStat::measureCaption(int measure) {
    if (measure == 0) return QStringLiteral("户数");
    return summary::measureCaption(summary::measureColumns()[size_t(measure - 1)]) + QStringLiteral("合计");
}

// The controls must be built before the first refresh, which reads the combo boxes and writes to
// the labels, the table and the chart.
frmStat::frmStat(qint64 department) : ui::FormWidget(ui::MainWindowUse::Leave), m_department(department) {
    setWindowTitle(QStringLiteral("统计分析"));
    buildWindow();
    refresh();
}

void frmStat::buildWindow() {
    auto* outer = new QVBoxLayout(this);
    lblTitle = new QLabel;
    outer->addWidget(lblTitle);

    auto* choices = new QHBoxLayout;
    cboRows = new QComboBox;
    cboColumns = new QComboBox;
    cboMeasure = new QComboBox;
    // "None" is offered for the columns only, since the rows need a grouping. Being added first,
    // it is the selection the window opens with. Each entry carries its By value as item data,
    // which refresh() casts back, so the order of the entries is free.
    cboColumns->addItem(QStringLiteral("(无)"), int(summary::By::None));
    for (const auto& [by, caption] : summary::groupings()) {
        cboRows->addItem(caption, int(by));
        cboColumns->addItem(caption, int(by));
    }
    // The loop includes kMeasures itself because entry 0 is the household count, which makes one
    // entry more than there are amount columns.
    for (int m = 0; m <= summary::kMeasures; ++m) cboMeasure->addItem(measureCaption(m), m);
    optBars = new QRadioButton(QStringLiteral("柱形图(&B)"));
    optPie = new QRadioButton(QStringLiteral("饼图(&I)"));
    optBars->setChecked(true);
    auto* lblRows = new QLabel(QStringLiteral("行分组(&R):"));
    auto* lblColumns = new QLabel(QStringLiteral("列分组(&L):"));
    auto* lblMeasure = new QLabel(QStringLiteral("图表(&T):"));
    // The buddy is what makes the label's Alt key move the focus to its combo box.
    lblRows->setBuddy(cboRows);
    lblColumns->setBuddy(cboColumns);
    lblMeasure->setBuddy(cboMeasure);
    for (QWidget* w : {static_cast<QWidget*>(lblRows), static_cast<QWidget*>(cboRows), static_cast<QWidget*>(lblColumns),
                       static_cast<QWidget*>(cboColumns), static_cast<QWidget*>(lblMeasure), static_cast<QWidget*>(cboMeasure),
                       static_cast<QWidget*>(optBars), static_cast<QWidget*>(optPie)})
        choices->addWidget(w);
    choices->addStretch();
    outer->addLayout(choices);

    auto* split = new QSplitter(Qt::Vertical);
    tblResult = new QTableWidget;
    tblResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblResult->verticalHeader()->hide();
    chart = new QChartView;
    chart->setRenderHint(QPainter::Antialiasing);
    chart->setMinimumHeight(220);
    split->addWidget(tblResult);
    split->addWidget(chart);
    outer->addWidget(split, 1);

    lblUnreadable = new QLabel;
    lblUnreadable->setWordWrap(true);
    outer->addWidget(lblUnreadable);
    auto* rule = new QLabel(amount::ruleText());
    rule->setWordWrap(true);
    outer->addWidget(rule);

    auto* buttons = new QHBoxLayout;
    cmdUnreadable = new QPushButton(QStringLiteral("读不出的金额(&U)..."));
    cmdExport = new QPushButton(QStringLiteral("导出(&E)..."));
    cmdPdf = new QPushButton(QStringLiteral("保存为 PDF(&F)..."));
    cmdPrint = new QPushButton(QStringLiteral("打印(&P)..."));
    cmdClose = new QPushButton(QStringLiteral("关闭(&C)"));
    buttons->addWidget(cmdUnreadable);
    buttons->addStretch();
    for (QPushButton* b : {cmdExport, cmdPdf, cmdPrint, cmdClose}) buttons->addWidget(b);
    outer->addLayout(buttons);
    setDefaultButton(cmdClose);
    setCancelButton(cmdClose);

    // The variable names are set as object names too, so that a control can be found with
    // findChild().
    for (auto [w, name] : {std::pair<QObject*, const char*>{cboRows, "cboRows"},
                           {cboColumns, "cboColumns"},
                           {cboMeasure, "cboMeasure"},
                           {optBars, "optBars"},
                           {optPie, "optPie"},
                           {tblResult, "tblResult"},
                           {chart, "chart"},
                           {cmdUnreadable, "cmdUnreadable"},
                           {cmdExport, "cmdExport"},
                           {cmdPdf, "cmdPdf"},
                           {cmdPrint, "cmdPrint"},
                           {cmdClose, "cmdClose"},
                           {lblUnreadable, "lblUnreadable"},
                           {lblTitle, "lblTitle"}})
        w->setObjectName(QLatin1String(name));

    // The signals are connected only after the combo boxes are filled: the first addItem() changes
    // the current index and would otherwise start a refresh in a half-built window.
    connect(cboRows, &QComboBox::currentIndexChanged, this, &frmStat::refresh);
    connect(cboColumns, &QComboBox::currentIndexChanged, this, &frmStat::refresh);
    // A different measure needs no query, because each cell of m_table already holds the household
    // count and the sums.
    connect(cboMeasure, &QComboBox::currentIndexChanged, this, [this] {
        fillTable();
        drawChart();
    });
    // One connection serves both buttons: they exclude each other, so choosing either one toggles
    // optBars.
    connect(optBars, &QRadioButton::toggled, this, &frmStat::drawChart);
    connect(cmdUnreadable, &QPushButton::clicked, this, &frmStat::showUnreadable);
    connect(cmdExport, &QPushButton::clicked, this, &frmStat::exportTable);
    connect(cmdPdf, &QPushButton::clicked, this, &frmStat::saveAsPdf);
    connect(cmdPrint, &QPushButton::clicked, this, &frmStat::print);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    resize(1000, 680);
}

// Picks the chosen measure out of a cell with the numbering of measureCaption(): 0 is the count,
// and m reads sum[m - 1].
double frmStat::measureOf(const summary::Cell& c) const {
    const int m = cboMeasure->currentData().toInt();
    return m == 0 ? double(c.households) : c.sum[size_t(m - 1)];
}

// Runs the query for the current choices and then redraws everything that depends on it. m_request
// is kept as a member because the titles of the table, the export and the page, and the chart's
// caption, are made from it later.
void frmStat::refresh() {
    m_request.department = m_department;
    m_request.rows = summary::By(cboRows->currentData().toInt());
    m_request.columns = summary::By(cboColumns->currentData().toInt());
    // Grouping rows and columns by the same thing would fill only the diagonal, so the column
    // grouping is dropped. The combo box keeps showing the user's choice.
    if (m_request.columns == m_request.rows) m_request.columns = summary::By::None;
    const bool ok = ui::guarded(
        [this] {
            ui::WaitCursor wait;
            m_table = summary::run(session().mainConnection(), m_request);
        },
        this);
    // After a failed query the old result is dropped, so that its figures do not stand under the
    // newly chosen groupings.
    if (!ok) m_table = summary::Table{};
    lblTitle->setText(QStringLiteral("部门:%1    共 %2 户").arg(m_table.departmentName).arg(m_table.total.households));
    QStringList bad;
    // Here m indexes the amount columns directly from 0, without the shift by one that
    // measureCaption() and measureOf() use.
    for (int m = 0; m < summary::kMeasures; ++m)
        if (m_table.total.unreadable[size_t(m)])
            bad << QStringLiteral("%1 %2 个").arg(summary::measureColumns()[size_t(m)].column).arg(m_table.total.unreadable[size_t(m)]);
    lblUnreadable->setText(bad.isEmpty() ? QStringLiteral("所有金额都读成了数。")
                                         : QStringLiteral("读不出的金额(没有计入合计和平均):") + bad.join(QStringLiteral(",")));
    cmdUnreadable->setEnabled(!bad.isEmpty());
    fillTable();
    drawChart();
}

// Takes its rows from the same summary_sheet code as the export works with, so heading, groups and
// total are not laid out a second time here.
void frmStat::fillTable() {
    const auto rows = summary_sheet::rows(m_table, summary_sheet::titleOf(m_table, m_request, QDate::currentDate()));
    // The sheet's rows after its title: the heading, then the groups and the total.
    tblResult->clear();
    // Without a heading there are no columns to set up, and the row count below would become
    // negative.
    if (rows.size() < 2) return;
    const auto& head = rows[1];
    tblResult->setColumnCount(int(head.size()));
    // The title and the heading are not body rows: a sheet of 5 rows gives 3 table rows, with
    // sheet row 2 landing in table row 0.
    tblResult->setRowCount(int(rows.size()) - 2);
    QStringList captions;
    for (const xls::Cell& c : head) captions << c.text;
    tblResult->setHorizontalHeaderLabels(captions);
    for (int r = 2; r < int(rows.size()); ++r)
        for (int c = 0; c < int(rows[size_t(r)].size()); ++c) {
            const xls::Cell& cell = rows[size_t(r)][size_t(c)];
            auto* item = new QTableWidgetItem(summary_sheet::shownText(cell));
            // The alignment is stored on the item, and render() reads it back so that numbers are
            // right-aligned on paper as well.
            if (cell.kind == xls::Cell::Number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tblResult->setItem(r - 2, c, item);
        }
    tblResult->resizeColumnsToContents();
}

// Builds a new chart from the row totals on each call instead of changing the old one. The column
// grouping does not show in it.
void frmStat::drawChart() {
    auto* c = new QChart;
    const QString what = measureCaption(cboMeasure->currentData().toInt());
    c->setTitle(QStringLiteral("%1 按%2").arg(what, summary::caption(m_request.rows)));
    if (optPie->isChecked()) {
        auto* pie = new QPieSeries;
        double whole = 0;
        for (const summary::Cell& cell : m_table.rowTotals) whole += measureOf(cell);
        for (int r = 0; r < int(m_table.rowLabels.size()); ++r) {
            const double v = measureOf(m_table.rowTotals[size_t(r)]);
            // A slice cannot stand for zero or less, so such groups are left out of the pie.
            if (v <= 0) continue;
            // The label gives the share with one decimal: 30 out of 120 reads 25.0%.
            QPieSlice* s =
                pie->append(QStringLiteral("%1 %2%").arg(m_table.rowLabels[r]).arg(whole > 0 ? v * 100 / whole : 0, 0, 'f', 1), v);
            s->setLabelVisible(true);
        }
        c->addSeries(pie);
    } else {
        auto* set = new QBarSet(what);
        QStringList labels;
        for (int r = 0; r < int(m_table.rowLabels.size()); ++r) {
            *set << measureOf(m_table.rowTotals[size_t(r)]);
            labels << m_table.rowLabels[r];
        }
        auto* bars = new QBarSeries;
        bars->append(set);
        // The number on each bar, as the table shows it.
        bars->setLabelsVisible(true);
        bars->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
        bool whole = true;
        // One fractional value is enough to turn the whole chart to decimals, so that the bars and
        // the axis follow one format.
        for (int i = 0; i < set->count(); ++i) whole = whole && set->at(i) == std::floor(set->at(i));
        bars->setLabelsFormat(QStringLiteral("@value"));
        set->setLabelColor(Qt::black);
        // The precision counts significant digits. With 6, a whole number such as 1234567 would be
        // shortened to exponent form, while 15 digits keep it complete.
        bars->setLabelsPrecision(whole ? 15 : 6);
        c->addSeries(bars);
        auto* x = new QBarCategoryAxis;
        x->append(labels);
        auto* y = new QValueAxis;
        double top = 0;
        for (int i = 0; i < set->count(); ++i) top = std::max(top, set->at(i));
        // The 15% above the highest bar leaves headroom: a top of 200 gives a range up to 230,
        // which applyNiceNumbers() then rounds to even steps. With no positive value the range is
        // 0 to 1, as 0 to 0 would leave no scale.
        y->setRange(0, top > 0 ? top * 1.15 : 1);
        y->applyNiceNumbers();
        y->setLabelFormat(whole ? QStringLiteral("%.0f") : QStringLiteral("%.2f"));
        c->addAxis(x, Qt::AlignBottom);
        c->addAxis(y, Qt::AlignLeft);
        // An axis can be attached only once both it and the series belong to the chart, so this
        // has to follow addSeries() and addAxis().
        bars->attachAxis(x);
        bars->attachAxis(y);
        // There is a single bar set and the title already names it.
        c->legend()->hide();
    }
    // setChart() takes over the new chart but hands the previous one back to the caller, so it is
    // deleted here, after the view has let go of it.
    QChart* old = chart->chart();
    chart->setChart(c);
    delete old;
}

// Writes m_table as last queried, not the cells of the widget, and does not run the query again.
void frmStat::exportTable() {
    QString path = ui::fileDialogs().getSaveFileName(this, QStringLiteral("导出统计表"),
                                                     QStringLiteral("Excel 工作簿(*.xlsx);;Excel 97-2003 工作簿(*.xls);;CSV 文件(*.csv)"),
                                                     QStringLiteral("统计表.xlsx"));
    if (path.isEmpty()) return;
    ui::guarded(
        [&] {
            // The suffix is settled first, because the file format is chosen from the path and the
            // message shows the path.
            path = farmer_export::withDefaultSuffix(path);
            summary_sheet::write(m_table, summary_sheet::titleOf(m_table, m_request, QDate::currentDate()),
                                 farmer_export::formatForPath(path), path);
            ui::MsgBox(QStringLiteral("统计表已导出(%1 组):%2").arg(m_table.rowLabels.size()).arg(path), ui::Buttons::OK,
                       ui::Icon::Information, ui::appTitle(), this);
        },
        this);
}

// Draws one page: title, table, then the chart in the space that remains. All positions are in
// printer pixels, so the line height is taken from the painter's own font metrics once the page
// font is set.
void frmStat::render(QPrinter& printer) {
    QPainter p(&printer);
    const QFont pageFont(ui::printFamily(), 9);
    p.setFont(pageFont);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int line = p.fontMetrics().height() + 4;
    int y = 0;
    p.drawText(QRect(0, y, page.width(), line), summary_sheet::titleText(summary_sheet::titleOf(m_table, m_request, QDate::currentDate())));
    y += line * 2;
    // The table's first columns (as many as the page's width holds), then the chart.
    const int columns = std::min(tblResult->columnCount(), 7);
    // At most 7 columns share the page width equally. The lower limit of 1 avoids a division by
    // zero when the table has no columns.
    const int width = page.width() / std::max(1, columns);
    for (int c = 0; c < columns; ++c) p.drawText(QRect(c * width, y, width, line), tblResult->horizontalHeaderItem(c)->text());
    y += line;
    // Rows are drawn only while they start in the upper half of the page, which keeps room for the
    // chart below.
    for (int r = 0; r < tblResult->rowCount() && y < page.height() / 2; ++r, y += line)
        for (int c = 0; c < columns; ++c)
            if (QTableWidgetItem* item = tblResult->item(r, c))
                p.drawText(QRect(c * width, y, width, line), item->textAlignment(), item->text());
    y += line;
    const QFont screenFont = chart->chart()->titleFont();
    // This is the very chart shown in the window, so the page font is put on just for the
    // rendering and taken off again afterwards.
    setChartFont(chart->chart(), pageFont);
    chart->render(&p, QRectF(0, y, page.width(), page.height() - y));
    setChartFont(chart->chart(), screenFont);
}

void frmStat::saveAsPdf() {
    QString path = ui::fileDialogs().getSaveFileName(this, QStringLiteral("保存为 PDF"), QStringLiteral("PDF 文件(*.pdf)"),
                                                     QStringLiteral("统计表.pdf"));
    if (path.isEmpty()) return;
    // The check ignores case: "a.PDF" stays as it is, while "a" becomes "a.pdf".
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) path += QStringLiteral(".pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageOrientation(QPageLayout::Landscape);
    render(printer);
}

void frmStat::print() {
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog opens, so landscape is the starting value and the user can still
    // change it there. The dialog writes the choices into this same printer object.
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    render(printer);
}

// Lists the amounts for the whole department, whatever groupings are chosen. If the query fails,
// no window is opened.
void frmStat::showUnreadable() {
    std::vector<summary::UnreadableCell> cells;
    if (!ui::guarded([&] { cells = summary::unreadableCells(session().mainConnection(), m_department); }, this)) return;
    QString html =
        QStringLiteral("<table border=1 cellspacing=0 cellpadding=3><tr><th>农户编号</th><th>姓名</th><th>列</th><th>内容</th></tr>");
    // The values are escaped because they go into HTML, where a "<" in a record would be taken as
    // markup. Passing all four to one arg() call also keeps a "%1" inside a value from being
    // replaced in turn.
    for (const summary::UnreadableCell& c : cells)
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                    .arg(c.number.toHtmlEscaped(), c.name.toHtmlEscaped(), c.column.toHtmlEscaped(), c.text.toHtmlEscaped());
    html += QStringLiteral("</table>");
    // The list has no parent and is shown without blocking, so it can stay open while the records
    // are corrected. WA_DeleteOnClose frees it, as nothing else owns it.
    auto* list = new QTextBrowser;
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->setWindowTitle(QStringLiteral("读不出的金额(%1 个,在农户资料中改正后重新统计)").arg(cells.size()));
    list->setObjectName(QStringLiteral("unreadableList"));
    list->setHtml(html);
    list->resize(640, 420);
    list->show();
}
