/*
 * Shows the recorded changes in a table, narrowed by user, dates, department, farmer and kind, and
 * exports them to a workbook. The boxes are the only state: filter() turns them into a
 * history::Filter each time, and both query() and exportRows() start from it. An export therefore
 * follows the boxes as they stand at that moment, not the rows last listed. The table stops at
 * kShownRows rows, while the export passes no such limit.
 */
#include "forms/admin/frmHistory.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

#include "core/db/Connection.h"
#include "core/export/HistoryExport.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "core/textrules.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Services.h"
#include "forms/common/WaitCursor.h"

namespace {

// First entry of the user, department and kind boxes. filter() compares the text only for the
// user, whose box can be typed in; the other two go by position.
const QString kAll = QStringLiteral("全部");
// Rows shown at most; the workbook takes every row the filter picks.
constexpr int kShownRows = 5000;

}  // namespace

frmHistory::frmHistory() : ui::FormWidget(ui::MainWindowUse::Leave) {
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("修改记录查询"));
    cboUser = new QComboBox(this);
    // Typing is allowed, so a name that history::accounts does not return can still be searched
    // for.
    cboUser->setEditable(true);
    chkDates = new QCheckBox(QStringLiteral("日期"), this);
    dtpFrom = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    dtpTo = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* d : {dtpFrom, dtpTo}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        d->setMinimumWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) + 48);
        // Matches chkDates, which starts unticked; the toggled handler below enables both dates
        // together. The preset month is thus only a proposal until the box is ticked.
        d->setEnabled(false);
    }
    connect(chkDates, &QCheckBox::toggled, this, [this](bool on) {
        dtpFrom->setEnabled(on);
        dtpTo->setEnabled(on);
    });
    cboDepartment = new QComboBox(this);
    txtFarmer = new QLineEdit(this);
    cboKind = new QComboBox(this);
    cboKind->addItem(kAll);
    cboKind->addItems(history::kinds());
    cmdQuery = new QPushButton(QStringLiteral("查询"), this);
    cmdExport = new QPushButton(QStringLiteral("导出"), this);
    cmdClose = new QPushButton(QStringLiteral("关闭"), this);
    cmdQuery->setDefault(true);
    // One column for each caption. query() fills nine values by position, so captions and values
    // must keep the same number and order.
    grdHistory = new QTableWidget(0, int(history::changeRowCaptions().size()), this);
    grdHistory->setHorizontalHeaderLabels(history::changeRowCaptions());
    grdHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdHistory->verticalHeader()->hide();
    grdHistory->horizontalHeader()->setStretchLastSection(true);
    grdHistory->setMinimumSize(600, 180);

    auto* boxes = new QGridLayout;
    boxes->addWidget(new QLabel(QStringLiteral("用户名"), this), 0, 0);
    boxes->addWidget(cboUser, 0, 1);
    boxes->addWidget(chkDates, 0, 2);
    auto* dates = new QHBoxLayout;
    dates->addWidget(dtpFrom);
    dates->addWidget(new QLabel(QStringLiteral("至"), this));
    dates->addWidget(dtpTo);
    dates->addStretch(1);
    boxes->addLayout(dates, 0, 3);
    boxes->addWidget(new QLabel(QStringLiteral("隶属部门"), this), 1, 0);
    boxes->addWidget(cboDepartment, 1, 1);
    boxes->addWidget(new QLabel(QStringLiteral("农户编号"), this), 1, 2);
    boxes->addWidget(txtFarmer, 1, 3);
    boxes->addWidget(new QLabel(QStringLiteral("种类"), this), 2, 0);
    boxes->addWidget(cboKind, 2, 1);
    boxes->setColumnStretch(1, 1);
    boxes->setColumnStretch(3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdQuery);
    buttons->addWidget(cmdExport);
    buttons->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(boxes);
    layout->addLayout(buttons);
    layout->addWidget(grdHistory, 1);
    resize(900, 560);

    connect(cmdQuery, &QPushButton::clicked, this, [this] { query(); });
    connect(txtFarmer, &QLineEdit::returnPressed, this, [this] { query(); });
    connect(cmdExport, &QPushButton::clicked, this, [this] { exportRows(); });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);

    // An error while the lists are read is reported and the window still opens, with the entries
    // added up to then. The entry for all is added ahead of each read, so that choice survives in
    // the box being filled.
    ui::guarded(
        [this] {
            db::Connection& conn = session().mainConnection();
            cboUser->addItem(kAll);
            cboUser->addItems(history::accounts(conn));
            cboDepartment->addItem(kAll);
            // Departments without a name are left out: picked, one would give filter() an empty
            // text, the same as no department at all.
            for (const stores::Department& d : stores::readDepartments(conn))
                if (!d.name.isEmpty()) cboDepartment->addItem(d.name);
        },
        this);
}

history::Filter frmHistory::filter() const {
    history::Filter f;
    const QString user = textrules::trimSpaces(cboUser->currentText());
    // Spaces around the name are cut first. A box that was emptied gives an empty user, which is
    // also what the entry for all leaves in the filter.
    if (user != kAll) f.user = user;
    // Unticked, both dates stay as the Filter was created, whatever the date boxes show.
    if (chkDates->isChecked()) {
        f.since = dtpFrom->date();
        f.until = dtpTo->date();
    }
    // Position 0 is the entry for all and -1 means nothing is selected; neither narrows the
    // filter. Going by position, a department that happened to bear the same name could still be
    // picked.
    if (cboDepartment->currentIndex() > 0) f.department = cboDepartment->currentText();
    f.farmer = textrules::trimSpaces(txtFarmer->text());
    if (cboKind->currentIndex() > 0) f.kind = cboKind->currentText();
    return f;
}

void frmHistory::query() {
    ui::guarded(
        [this] {
            ui::WaitCursor wait;
            history::Filter f = filter();
            // The read is not cut to kShownRows, because the message below gives the full number
            // of rows found.
            f.limit = 0;
            const std::vector<history::ChangeRow> rows = history::changeRows(session().mainConnection(), f);
            // With 5,200 rows found, 5,000 are listed and the message names both numbers; with
            // 120, all are listed and no message comes.
            const int shown = int(std::min<size_t>(rows.size(), kShownRows));
            // Going through 0 drops the old cells, so none of the previous result remains in the
            // rows created next.
            grdHistory->setRowCount(0);
            grdHistory->setRowCount(shown);
            for (int r = 0; r < shown; ++r) {
                const history::ChangeRow& c = rows[size_t(r)];
                int col = 0;
                // The order of this list is the order of the columns, from time at 0 to the new
                // value at 8. The table takes ownership of each item.
                for (const QString* v : {&c.time, &c.user, &c.address, &c.kind, &c.table, &c.object, &c.column, &c.from, &c.to})
                    grdHistory->setItem(r, col++, new QTableWidgetItem(*v));
            }
            grdHistory->resizeColumnsToContents();
            // From column 5 on come the object, the column and the old and new values, which can
            // be long; 220 pixels at most keeps one long text from pushing the others out of view.
            for (int c = 5; c < grdHistory->columnCount(); ++c) grdHistory->setColumnWidth(c, std::min(grdHistory->columnWidth(c), 220));
            // The last column is then stretched over the remaining width, so the limit above does
            // not hold for it.
            grdHistory->horizontalHeader()->setSectionResizeMode(grdHistory->columnCount() - 1, QHeaderView::Stretch);
            if (rows.size() > size_t(kShownRows))
                ui::MsgBox(QStringLiteral("共 %1 行,这里只列出最新的 %2 行;导出可得到全部。").arg(rows.size()).arg(kShownRows),
                           ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
            else if (rows.empty())
                ui::MsgBox(QStringLiteral("没有符合条件的修改记录。"), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
        },
        this);
}

void frmHistory::exportRows() {
    const QString path = ui::fileDialogs().getSaveFileName(this, QStringLiteral("导出修改记录"), QStringLiteral("Excel 工作簿(*.xlsx)"));
    // A cancelled dialog gives an empty path, and nothing is read or written.
    if (path.isEmpty()) return;
    ui::guarded(
        [&] {
            ui::WaitCursor wait;
            // The ending is added unless it is there in any case: "a.XLSX" stays, "a" becomes
            // "a.xlsx" and "a.xls" becomes "a.xls.xlsx".
            const QString target = path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".xlsx");
            // The returned count goes into the message. If the export throws, guarded reports the
            // error and the message is not reached.
            const int rows = history_export::run(session().mainConnection(), filter(), target);
            ui::MsgBox(QStringLiteral("已导出 %1 行修改记录。").arg(rows), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
        },
        this);
}
