/*
 * Edits single-column lookup tables through one recordset, m_list, which the grid shows and whose
 * cursor decides what the text box edits. Choosing a list reopens m_list on that table and ends in
 * the cancel state, the common starting point for editing. Button clicks go through cmdEdit_Click,
 * which runs the command, reports its errors and then sets the grid and the add button from
 * AddingListItem. That flag alone tells cmdSave whether to append a row or rewrite the current
 * one. The grid must be unbound before m_list is reopened or destroyed.
 */
#include "forms/records/frmBasic.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "core/ignore.h"
#include "core/session.h"
#include "core/stores/LookupStore.h"
#include "core/textrules.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"

using textrules::textOf;
using textrules::trimSpaces;

namespace {

// The grid's column headings: the field names, except that the first column
// is headed by the name of the list shown.
class ListHeading : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    void setListName(const QString& name) {
        m_name = name;
        // The name is not part of the source model, so no signal from there would repaint the
        // heading. Column 0 must exist before it can be announced as changed.
        if (sourceModel() && sourceModel()->columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, 0);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Until a list has been named, and for other columns and roles, the source model's own
        // heading shows through.
        if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole && !m_name.isEmpty()) return m_name;
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    QString m_name;
};

}  // namespace

frmBasic::frmBasic() : ui::FormWidget(ui::MainWindowUse::Disable) {
    setWindowTitle(QStringLiteral("基本数据"));
    ui::closeOnDatabaseClosing(this, m_list);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Owned by the main window: no taskbar button of its own, kept above it.
    if (QWidget* owner = ui::mainWindow(); owner && owner->isVisible()) {
        // Asking for the id forces the native window to be created; before that windowHandle() is
        // null and no transient parent can be set.
        winId();
        windowHandle()->setTransientParent(owner->windowHandle());
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);
    stbBasic = new QTabWidget(this);
    auto* page = new QWidget;
    stbBasic->addTab(page, QStringLiteral(" 基本数据"));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(6, 6, 6, 6);
    dgdFind = new ui::DataGrid(page);
    auto* heading = new ListHeading(dgdFind);
    heading->setSourceModel(dgdFind->model());
    // Only the header view reads the proxy. The cells still come from the grid's own model, so the
    // renaming cannot affect the data.
    dgdFind->horizontalHeader()->setModel(heading);
    m_heading = heading;
    pageLayout->addWidget(dgdFind, 1);

    FraButtom = new QGroupBox(QStringLiteral("编辑"), page);
    auto* frame = new QGridLayout(FraButtom);
    frame->setHorizontalSpacing(6);
    frame->setVerticalSpacing(6);
    lblBasic = new QLabel(QStringLiteral("基本数据"), FraButtom);
    cboFind = new QComboBox(FraButtom);
    cboFind->setEditable(false);
    lblFind[0] = new QLabel(QStringLiteral("名称"), FraButtom);
    txtFind = new QLineEdit(FraButtom);
    lblBasic->setBuddy(cboFind);
    lblFind[0]->setBuddy(txtFind);
    frame->addWidget(lblBasic, 0, 0);
    frame->addWidget(cboFind, 0, 1);
    frame->addWidget(lblFind[0], 1, 0);
    frame->addWidget(txtFind, 1, 1);
    frame->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    // The order must follow EditButton from kAdd to kCancel, because the loop position becomes
    // both the cmdEdit index and the command number passed on a click.
    const char16_t* captions[] = {u"添加(&A)", u"删除(&D)", u"保存(&S)", u"取消"};
    for (int i = 0; i < 4; ++i) {
        cmdEdit[size_t(i)] = new QPushButton(QString::fromUtf16(captions[i]), FraButtom);
        buttons->addWidget(cmdEdit[size_t(i)]);
    }
    frame->addLayout(buttons, 2, 0, 1, 2);
    pageLayout->addWidget(FraButtom);
    root->addWidget(stbBasic, 1);

    cmdEdit[kClose] = new QPushButton(QStringLiteral("关闭(&C)"), this);
    cmdEdit[kClose]->setDefault(true);
    setDefaultButton(cmdEdit[kClose]);
    setCancelButton(cmdEdit[kClose]);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdEdit[kClose]);
    root->addLayout(bottom);
    for (int i = 0; i < 5; ++i) connect(cmdEdit[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdEdit_Click(i); });
    connect(cboFind, &QComboBox::activated, this, [this] { cboFind_Click(); });
    connect(dgdFind, &ui::DataGrid::rowColChanged, this, [this] { dgdFind_RowColChange(); });

    const QSize designed(twips::toPx(5310), twips::toPx(6075));
    // The larger of each dimension wins: a 300 x 400 design with a minimum hint of 320 x 390 gives
    // 320 x 400, so large fonts are not clipped.
    setFixedSize(designed.expandedTo(minimumSizeHint()));
    if (QScreen* s = QApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());

    // Errors of the rest of the load are passed over.
    try {
        stbBasic->setTabIcon(0, ui::iltPic(8));
    } catch (...) {
        ignoreError("the tab's picture could not be set; the window opens without it");
    }
    AddingListItem = false;
    // Done before any database read, so a failure below leaves the editing controls disabled
    // instead of half set up.
    showNoList();
    try {
        cboFind->addItems(stores::LookupStore(session().mainConnection()).listNames());
    } catch (...) {
        ignoreError("the lookup list names could not be read; the list of lists stays empty");
    }
    try {
        if (cboFind->count() > 0) {
            cboFind->setCurrentIndex(0);
            // QComboBox::activated is emitted for a user's choice only, not for setCurrentIndex,
            // so the first list has to be opened by hand.
            cboFind_Click();
        } else {
            cboFind->setCurrentIndex(-1);
        }
    } catch (...) {
        ignoreError("the first lookup list could not be shown; the window opens without it");
    }
}

frmBasic::~frmBasic() {
    // m_list is a member and is destroyed before the QWidget base deletes the child grid, so the
    // grid must let go of it here.
    if (dgdFind) dgdFind->setRecordset(nullptr);
}

void frmBasic::formUnload() { dgdFind->setRecordset(nullptr); }

// False with no list bound, a closed or empty recordset, or a cursor past either end. The commands
// enable their buttons by this answer.
bool frmBasic::hasCurrentRow() const {
    const db::Recordset* rs = dgdFind->recordset();
    return rs && rs->isOpen() && !rs->eof() && !rs->bof();
}

QString frmBasic::currentValue() const { return hasCurrentRow() ? textOf(dgdFind->recordset()->value(0)) : QString(); }

// No list is bound: nothing can be edited.
void frmBasic::showNoList() {
    dgdFind->setRecordset(nullptr);
    txtFind->clear();
    txtFind->setEnabled(false);
    // Stops at kCancel, leaving kClose enabled so that the window can still be closed.
    for (int i = 0; i < 4; ++i) cmdEdit[size_t(i)]->setEnabled(false);
}

void frmBasic::cboFind_Click() {
    const int at = cboFind->currentIndex();
    if (at < 0) return;
    strTableName = cboFind->itemText(at);
    lblFind[0]->setText(strTableName);
    // Switching lists abandons a new value being typed; nothing needs undoing, as no row is added
    // before cmdSave.
    AddingListItem = false;
    dgdFind->setEnabled(true);
    // A list that cannot be read (no such table) shows nothing.
    try {
        db::Recordset& rs = m_list;
        // The grid is detached first so that it never reads m_list while it is being reopened on
        // another table.
        dgdFind->setRecordset(nullptr);
        stores::LookupStore(session().mainConnection()).openList(rs, strTableName);
        dgdFind->setRecordset(&rs);
        static_cast<ListHeading*>(m_heading)->setListName(strTableName);
    } catch (...) {
        m_list.Close();
        showNoList();
        return;
    }
    // Goes through cmdEdit_Click rather than straight to cmdCancel, because the code after its
    // switch is what enables 添加 again after showNoList has disabled it.
    cmdEdit_Click(kCancel);
}

void frmBasic::dgdFind_RowColChange() {
    try {
        // The grid is disabled while a value is being added, so a click on a row cannot overwrite
        // the typed text here.
        txtFind->setText(currentValue());
    } catch (...) {
        ignoreError("the chosen row's value could not be read; the box keeps its text");
    }
}

void frmBasic::cmdEdit_Click(int index) {
    if (index == kClose) {
        close();
        return;
    }
    if (index < kAdd || index > kClose) return;
    // Tested after kClose, which must work without a list. The commands below rely on this check
    // when they dereference the recordset.
    if (!dgdFind->recordset()) return;  // no list shown
    try {
        switch (index) {
        case kAdd: cmdAdd(); break;
        case kDelete: cmdDelete(); break;
        case kSave: cmdSave(); break;
        case kCancel: cmdCancel(); break;
        default: break;
        }
    } catch (...) {
        ui::ReportCurrentException(this);
    }
    // While a new value is being entered the current row cannot move.
    dgdFind->setEnabled(!AddingListItem);
    // Reached after a failed command too, so these two controls match the mode the command left
    // behind.
    cmdEdit[kAdd]->setEnabled(!AddingListItem);
}

// Only the form changes mode here. The recordset keeps its current row, which lets cmdCancel
// restore the box from it.
void frmBasic::cmdAdd() {
    AddingListItem = true;
    txtFind->clear();
    txtFind->setEnabled(true);
    cmdEdit[kDelete]->setEnabled(false);
    cmdEdit[kSave]->setEnabled(true);
    cmdEdit[kCancel]->setEnabled(true);
    txtFind->setFocus();
}

void frmBasic::cmdDelete() {
    if (ui::MsgBox(QStringLiteral("确认要删除吗?"), ui::Buttons::YesNo, ui::Icon::Information) != ui::Answer::Yes) return;
    if (!hasCurrentRow()) {
        ui::MsgBox(QStringLiteral("删除时发生错误!"), ui::Buttons::OK, ui::Icon::Information);
        return;
    }
    db::Recordset& rs = *dgdFind->recordset();
    rs.Delete();
    // Steps off the deleted row. If it was the last one, the cursor is at the end, hasCurrentRow
    // is false, and the box is emptied and disabled along with 删除 and 保存.
    rs.MoveNext();
    const bool next = hasCurrentRow();
    cmdEdit[kDelete]->setEnabled(next);
    cmdEdit[kSave]->setEnabled(next);
    txtFind->setEnabled(next);
    txtFind->setText(currentValue());
    ui::MsgBox(QStringLiteral("删除成功!"), ui::Buttons::OK, ui::Icon::Information);
}

void frmBasic::cmdSave() {
    const QString value = trimSpaces(txtFind->text());
    if (value.isEmpty()) {
        ui::MsgBox(QStringLiteral("修改的") + cboFind->currentText() + QStringLiteral("不能保存为空值."), ui::Buttons::OK,
                   ui::Icon::Critical);
        if (hasCurrentRow()) txtFind->setText(currentValue());
        return;
    }
    db::Recordset& rs = *dgdFind->recordset();
    // Cut before the duplicate check, so that an overlong value equal to an existing item only
    // after cutting is refused as well.
    const QString stored = textrules::cutToSize(value, rs.field(0).definedSize);
    // An item the list already holds (another row than the one edited) is refused.
    const int editing = AddingListItem ? -1 : rs.currentIndex();
    // While adding, editing is -1 and matches no row, so all are compared. When row 2 of 5 is
    // edited, rows 0, 1, 3 and 4 are compared, and saving an unchanged value is not refused as its
    // own duplicate.
    for (int r = 0; r < rs.RecordCount(); ++r)
        if (r != editing && trimSpaces(textrules::textOf(rs.valueAt(r, 0))) == stored) {
            ui::MsgBox(cboFind->currentText() + QStringLiteral("中已有") + stored + QStringLiteral(",请重新输入!"), ui::Buttons::OK,
                       ui::Icon::Critical);
            ui::focusAfterMessage(txtFind);
            return;
        }
    // Adding and editing differ only in this call; the value and the update then apply to
    // whichever row is current.
    if (AddingListItem) rs.AddNew();
    rs.setValue(0, stored);
    rs.Update();
    txtFind->setText(trimSpaces(currentValue()));
    // Cleared only once Update has returned: a save that throws stays in add mode with the typed
    // text still in the box.
    AddingListItem = false;
    ui::MsgBox(QStringLiteral("保存成功!"), ui::Buttons::OK, ui::Icon::Information);
    cmdEdit[kDelete]->setEnabled(true);
    cmdEdit[kCancel]->setEnabled(false);  // nothing left to cancel
}

// Also sets the starting state of a newly opened list. With an empty list the box, 删除 and 保存 are
// disabled, which leaves 添加 as the only editing command.
void frmBasic::cmdCancel() {
    AddingListItem = false;
    const bool row = hasCurrentRow();
    txtFind->setText(currentValue());
    txtFind->setEnabled(row);
    cmdEdit[kDelete]->setEnabled(row);
    cmdEdit[kSave]->setEnabled(row);
    cmdEdit[kCancel]->setEnabled(false);
}
