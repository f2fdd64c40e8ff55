/*
 * Builds the export dialog and runs an export from its own button handler, on the window's thread.
 * The constructor lays out the controls and fills the list of optional columns. cmdOut_Click then
 * settles which rows, file name, format and columns to use and passes them to farmer_export::run
 * with an OutputProgress. That observer reports back into the window's label and bar, and lets
 * waiting clicks through after a batch of records. Two flags steer this: m_running covers the
 * whole handler, while m_exporting is set once the export starts and is cleared as a request to
 * stop.
 */
#include "forms/admin/frmOutput.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/db/DbError.h"
#include "core/export/FarmerExport.h"
#include "core/ignore.h"
#include "core/session.h"
#include "core/xls/xls.h"
#include "forms/common/Services.h"

namespace {

// The file types, the one that takes every farmer first (the dialog's default).
QString saveFilter(xls::Format first) {
    // The order matters because the first entry is the one the dialog starts on. With xlsx
    // available and first == Xlsx the result is xlsx, xls, csv; with first == Xls it is xls, xlsx,
    // csv. Without xlsx support it is xls, csv whatever was asked for.
    QStringList f{QStringLiteral("Excel文件(*.xls)")};
    if (xls::xlsxAvailable()) {
        if (first == xls::Format::Xlsx) f.prepend(QStringLiteral("Excel 2007 工作簿(*.xlsx)"));
        else f << QStringLiteral("Excel 2007 工作簿(*.xlsx)");
    }
    f << QStringLiteral("CSV 文件(*.csv)");
    return f.join(QStringLiteral(";;"));
}

}  // namespace

// The window's side of a running export: status text, progress bar, and the
// stop request read between batches of records.
class OutputProgress : public farmer_export::Observer {
public:
    explicit OutputProgress(frmOutput* window) : w(window) {}

    void creating() override {
        w->lblCount->setText(QStringLiteral(" 创建Excel对象..."));
        // From here on 取消 and the close button ask for a stop; before this call they do nothing
        // while the handler runs.
        w->m_exporting = true;
        // The event loop does not run during the export, so the label is painted at once; a plain
        // update would wait for the next processEvents.
        w->lblCount->repaint();
    }
    void writingHeader(int total) override {
        w->proBar->setMaximum(total);
        w->proBar->setValue(0);
        w->proBar->show();
        w->lblCount->setText(QStringLiteral(" 将字段名添加到Excel表格中..."));
        w->lblCount->repaint();
        // Not repainted here: this text appears when the window next handles its paint events.
        w->lblCount->setText(QStringLiteral("写入记录中: 0/%1").arg(total));
    }
    int written = 0;
    // Kept because run returns only an outcome; cmdOut_Click reads this count for its closing
    // message.
    void saved(int rows) override { written = rows; }
    bool batchWritten(int done, int total) override {
        // The total given with a batch may differ from the one the header was given, and a value
        // above the maximum would be refused by the bar.
        if (w->proBar->maximum() != total) w->proBar->setMaximum(total);
        w->proBar->setValue(done);
        w->lblCount->setText(QStringLiteral("写入记录中: %1/%2").arg(done).arg(total));
        // Clicks on 取消 or the close button are delivered here, inside the export. They only clear
        // m_exporting, which the next line tests, so the stop is decided between batches and not
        // in the middle of one.
        QCoreApplication::processEvents();
        if (!w->m_exporting) {
            const ui::Answer a =
                ui::MsgBox(QStringLiteral("确认要中止Excel输出吗?"), ui::Buttons::OKCancel, ui::Icon::None, ui::appTitle(), w);
            if (a == ui::Answer::OK) return false;
            // The user chose to go on, so the request is withdrawn. Left false, the flag would
            // bring the same question back after each later batch.
            w->m_exporting = true;
        }
        return true;
    }
    void saving() override {
        w->proBar->setValue(w->proBar->maximum());
        w->lblCount->setText(QStringLiteral(" 保存文件..."));
        w->lblCount->repaint();
    }

private:
    // Not owned. The observer is a local of the window's own cmdOut_Click, and queryUnload refuses
    // to close while that handler runs.
    frmOutput* w;
};

frmOutput::frmOutput(std::function<std::vector<qint64>()> listed)
        : ui::FormWidget(ui::MainWindowUse::Disable), m_listed(std::move(listed)) {
    setObjectName(QStringLiteral("frmOutput"));
    setWindowTitle(QStringLiteral("输出"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("宋体"), 9));

    stbOut = new QTabWidget(this);
    stbOut->setObjectName(QStringLiteral("stbOut"));
    auto* page = new QWidget;
    stbOut->addTab(page, QStringLiteral("Excel 输出"));

    lblInfo = new QLabel(QStringLiteral(
        "    将员工资料输出到Excel文件中,默认输出为[员工编号,姓名,隶属部门],可选择输出其它的内容,如果系统未安装Excel,此功能将不可用! "));
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setWordWrap(true);

    litName = new QListWidget;
    litName->setObjectName(QStringLiteral("litName"));
    litName->setMinimumHeight(170);

    for (int i = 0; i < 2; ++i) {
        cmdselect[size_t(i)] = new QPushButton(i == 0 ? QStringLiteral("全部选中") : QStringLiteral("都不选"));
        cmdselect[size_t(i)]->setObjectName(QStringLiteral("cmdselect_%1").arg(i));
        cmdselect[size_t(i)]->setAutoDefault(false);
        // The index is captured by value, as i is gone when the click comes: 0 ticks every column,
        // 1 clears them.
        connect(cmdselect[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdselect_Click(i); });
    }
    // An etched separator: a grey line over a white one.
    for (int i = 0; i < 2; ++i) {
        Line[size_t(i)] = new QFrame;
        Line[size_t(i)]->setObjectName(QStringLiteral("Line_%1").arg(i));
        Line[size_t(i)]->setFixedHeight(1);
        // Without this the frame would not paint the Window colour set in its palette below.
        Line[size_t(i)]->setAutoFillBackground(true);
        QPalette p = Line[size_t(i)]->palette();
        p.setColor(QPalette::Window, i == 0 ? QColor(128, 128, 128) : QColor(255, 255, 255));
        Line[size_t(i)]->setPalette(p);
    }

    chkCsvSheet = new QCheckBox(QStringLiteral("CSV 供电子表格打开:编号和身份证号保持为文字(&S)"));
    chkCsvSheet->setObjectName(QStringLiteral("chkCsvSheet"));
    chkCsvSheet->setToolTip(
        QStringLiteral("编号写成 =\"0000007\",电子表格打开后不丢前面的 0 和身份证号末尾的数字;\n"
                       "不选时写成普通的 CSV,供导入和交换数据(导入两种都能读)"));

    optAll = new QRadioButton(QStringLiteral("导出全部(&A)"));
    optAll->setObjectName(QStringLiteral("optAll"));
    optAll->setChecked(true);
    optListed = new QRadioButton(QStringLiteral("导出当前列表(&L)"));
    optListed->setObjectName(QStringLiteral("optListed"));
    optListed->setToolTip(QStringLiteral("只导出主窗口列表中的农户(当前的部门、查询和排序)"));
    // An empty function converts to false, which leaves 导出全部 as the only choice.
    optListed->setEnabled(bool(m_listed));

    lblCount = new QLabel;
    lblCount->setObjectName(QStringLiteral("lblCount"));
    proBar = new QProgressBar;
    proBar->setObjectName(QStringLiteral("proBar"));
    proBar->setTextVisible(false);
    proBar->setFixedHeight(16);
    proBar->hide();

    auto* selectRow = new QHBoxLayout;
    selectRow->addStretch(1);
    selectRow->addWidget(cmdselect[0]);
    selectRow->addWidget(cmdselect[1]);

    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(8, 8, 8, 8);
    pageLayout->setSpacing(6);
    pageLayout->addWidget(lblInfo);
    pageLayout->addWidget(litName, 1);
    pageLayout->addLayout(selectRow);
    auto* which = new QHBoxLayout;
    which->addWidget(optAll);
    which->addWidget(optListed);
    which->addStretch(1);
    pageLayout->addLayout(which);
    pageLayout->addWidget(chkCsvSheet);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addWidget(Line[0]);
    lines->addWidget(Line[1]);
    pageLayout->addLayout(lines);
    // The status area keeps its height whether the bar is shown or not.
    auto* status = new QWidget;
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    statusLayout->addWidget(lblCount);
    statusLayout->addWidget(proBar);
    // The 4 and the 16 repeat the layout's spacing and the bar's fixed height set above, so they
    // have to change together: a label 14 high gives 34.
    status->setFixedHeight(lblCount->sizeHint().height() + 4 + 16);
    pageLayout->addWidget(status);

    cmdOut = new QPushButton(QStringLiteral("输出(&O)"));
    cmdOut->setObjectName(QStringLiteral("cmdOut"));
    cmdOut->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("取消(&C)"));
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    connect(cmdOut, &QPushButton::clicked, this, &frmOutput::cmdOut_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOutput::cmdCancel_Click);
    setDefaultButton(cmdOut);
    setCancelButton(cmdCancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOut);
    buttons->addWidget(cmdCancel);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(8);
    outer->addWidget(stbOut);
    outer->addLayout(buttons);

    // Needs litName to exist, and comes before the window is measured below.
    formLoad();

    // A word-wrapped label's height depends on its width, so the width is fixed before sizeHint is
    // asked for the window's size.
    lblInfo->setFixedWidth(330);
    setFixedSize(sizeHint());
    // Centres the window in the screen area left free by panels. For an area of 1920 x 1040 at the
    // origin and a window of 360 x 480, (959, 519) - (179, 239) puts the corner at (780, 280).
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

void frmOutput::formLoad() {
    m_exporting = false;
    // Errors while the window opens are passed over: the list shows what
    // could be read. Only the column names of the view are needed here.
    try {
        db::Recordset columns;
        const QStringList optional = farmer_export::openOptionalColumns(columns, session().mainConnection());
        for (const QString& name : optional) {
            // Passing the list as parent appends the item and gives the list ownership of it.
            auto* item = new QListWidgetItem(name, litName);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // The flag alone draws no box; an item shows one only once it has a check state.
            item->setCheckState(Qt::Unchecked);
        }
    } catch (...) {
        ignoreError("the optional export columns could not be read; the list offers none");
    }
}

QStringList frmOutput::tickedColumns() const {
    QStringList names;
    for (int i = 0; i < litName->count(); ++i)
        if (litName->item(i)->checkState() == Qt::Checked) names << litName->item(i)->text();
    return names;
}

// Index 0 ticks every item and any other index unticks them. Painting is held back during the loop
// so that the list redraws once.
void frmOutput::cmdselect_Click(int index) {
    litName->setUpdatesEnabled(false);
    const Qt::CheckState want = index == 0 ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < litName->count(); ++i)
        if (litName->item(i)->checkState() != want) litName->item(i)->setCheckState(want);
    if (litName->count() > 0) litName->setCurrentRow(0);
    litName->setUpdatesEnabled(true);
}

void frmOutput::cmdOut_Click() {
    // The export runs processEvents, so a second call could arrive while the first is still on the
    // stack; it is turned away here.
    if (m_running) return;
    m_running = true;
    cmdOut->setEnabled(false);

    // The list's farmers, taken now (the list may move on while the dialog is open).
    std::optional<std::vector<qint64>> listed;
    // No value means all farmers. A list that holds none is still a value, with size 0, and is
    // passed on as such.
    if (optListed->isChecked() && m_listed) listed = m_listed();
    // More farmers than an .xls holds: .xlsx is offered first.
    xls::Format fits = xls::Format::Xls;
    try {
        fits = farmer_export::defaultFormatFor(listed ? qint64(listed->size()) : farmer_export::farmerCount(session().mainConnection()));
    } catch (...) {
        ignoreError("the farmers could not be counted before the export; .xls is offered first and the export says whether they fit");
    }
    const QString chosen = ui::fileDialogs().getSaveFileName(this, QStringLiteral("另存为Excel文档"), saveFilter(fits));
    // A cancelled dialog gives an empty name; the handler then goes straight to the reset at its
    // end.
    if (!chosen.trimmed().isEmpty()) {
        const QString target = farmer_export::withDefaultSuffix(chosen, fits);
        OutputProgress progress(this);
        try {
            // The format follows from the path's ending, not from the filter picked in the dialog.
            const xls::Format format = farmer_export::formatForPath(target);
            // The fixed columns, then the ticked ones: column names come only
            // from the list, which holds the view's own names.
            const QStringList columns = farmer_export::fixedColumns() + tickedColumns();
            farmer_export::Choices choices;
            choices.csvForSpreadsheet = chkCsvSheet->isChecked();
            choices.rows = listed;
            const farmer_export::Outcome outcome =
                farmer_export::run(session().mainConnection(), columns, format, target, progress, choices);
            // Only these two outcomes are reported; any other ends without a message.
            if (outcome == farmer_export::Outcome::NoRecords)
                ui::MsgBox(QStringLiteral("未找到记录,保存失败!"), ui::Buttons::OK, ui::Icon::Critical, ui::appTitle(), this);
            if (outcome == farmer_export::Outcome::Saved) {
                // Done before the message so that the bar and the progress text are gone while it
                // is shown. m_running is still set, so a new export cannot begin yet.
                backToIdle();
                // The path is put in last, so a percent sign and digit in a file name are not
                // taken for a placeholder.
                ui::MsgBox(QStringLiteral("导出完成:共 %1 户,已保存到“%2”。").arg(progress.written).arg(QDir::toNativeSeparators(target)),
                           ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
            }
        } catch (const xls::WriteError& e) {
            ui::MsgBox(e.description(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        } catch (const db::DbError& e) {
            ui::MsgBox(e.description(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        } catch (const std::exception& e) {
            // The general handler stands last because the first one that matches is taken.
            ui::MsgBox(QString::fromUtf8(e.what()), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        }
    }
    backToIdle();
    m_running = false;
}

// Can be called twice in a row, as after a successful export. It leaves m_running alone;
// cmdOut_Click clears that itself as its last step.
void frmOutput::backToIdle() {
    m_exporting = false;
    cmdOut->setEnabled(true);
    lblCount->clear();
    proBar->hide();
}

void frmOutput::cmdCancel_Click() {
    if (m_exporting) {
        m_exporting = false;  // the export asks after the records it is writing
        return;
    }
    // Running but not exporting, for instance while the closing message is up: the click is
    // ignored. Only an idle window closes.
    if (!m_running) close();
}

bool frmOutput::queryUnload() {
    // Closing while an export runs is a stop request; the window stays.
    if (m_running) {
        // The same request as 取消 makes: batchWritten finds the flag cleared and asks the user to
        // confirm.
        if (m_exporting) m_exporting = false;
        return false;
    }
    return true;
}
