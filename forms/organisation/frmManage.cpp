/*
 * Lets the user browse, add, edit, move and delete departments in one window built around a
 * recordset that the grid shows. Moving the cursor in the grid leads to dgdFind_RowColChange,
 * which fills the boxes from the current row and rebuilds the parent box, and choosing a parent
 * sets the level. Save and delete write through DepartmentStore, read the list again, reload the
 * boxes and then announce the change. Two states steer this: AddingDepartment keeps the grid from
 * overwriting a new entry, and m_quiet mutes the grid's cursor signal while a command moves the
 * list itself.
 */
#include "forms/organisation/frmManage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <unordered_set>

#include "core/Notifier.h"
#include "core/db/DbError.h"
#include "core/ignore.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "core/textrules.h"
#include "forms/common/BoxText.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"
#include "forms/organisation/OrgCommon.h"

using textrules::textOf;
using textrules::trimSpaces;

namespace {

// Entry 0 of the parent box, and the text save compares with. It is not stored: a top-level
// department gets an empty parent text instead.
const QString kNoParent = QStringLiteral("无上层");

// Raises the counter for the length of a scope, so that an early return or an exception also
// lowers it again. While it is above zero the grid's rowColChanged signal is ignored, and the
// command calls dgdFind_RowColChange itself when the list has settled.
struct Quiet {
    int& n;
    explicit Quiet(int& counter) : n(counter) { ++n; }
    ~Quiet() { --n; }
};

// Comes after the write and the reread of this window's own list, so listeners that read the
// departments find the new state.
void refreshTree() { notifier().announceDepartmentsChanged(); }

}  // namespace

frmManage::frmManage() : ui::FormWidget(ui::MainWindowUse::Leave) {
    // The counterpart is releaseMainWindow in formUnload.
    org::disableMainWindow();
    buildWindow();
    try {
        stbManage->setTabIcon(0, ui::iltPic(7));
    } catch (...) {
        ignoreError("the tab's picture could not be set; the window opens without it");
    }
    AddingDepartment = false;
    ui::closeOnDatabaseClosing(this, m_departments);
    // A list that cannot be read is never written to: the window says why
    // and only shows.
    try {
        openList();
        dgdFind->setRecordset(&m_departments);
        // The id is hidden but must stay in the recordset: loadCurrent, remove and rereadAt
        // identify rows by it.
        dgdFind->hideColumn(QStringLiteral("id"));
    } catch (...) {
        int number = 0;
        QString why;
        db::describeCurrentException(number, why);
        m_readOnly = true;
        ui::MsgBox(QStringLiteral("无法读取隶属部门,本窗口只能查看,不能修改。\n") + why, ui::Buttons::OK, ui::Icon::Critical,
                   ui::appTitle(), this);
    }
    // With an empty or unreadable list the next call returns before it reaches the button rule, so
    // the rule has to be applied here as well.
    applyButtonRule();
    dgdFind_RowColChange(0, 0);
}

// The recordset is a member and is destroyed before the base class deletes the child widgets.
// Detaching the grid first keeps it from holding a recordset that no longer exists.
frmManage::~frmManage() {
    if (dgdFind) dgdFind->setRecordset(nullptr);
}

void frmManage::buildWindow() {
    setWindowTitle(QStringLiteral("隶属部门"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);

    stbManage = new QTabWidget(this);
    auto* page = new QWidget(stbManage);
    stbManage->addTab(page, QStringLiteral(" 隶属部门"));
    auto* pageLayout = new QVBoxLayout(page);

    dgdFind = new ui::DataGrid(page);
    dgdFind->setMinimumHeight(120);
    dgdFind->horizontalHeader()->setStretchLastSection(true);
    pageLayout->addWidget(dgdFind, 1);

    FraBottom = new QGroupBox(QStringLiteral("编辑"), page);
    auto* grid = new QGridLayout(FraBottom);
    // These three captions double as field names: loadCurrent reads the column named by each
    // label's text. Rewording a caption would therefore break the loading of that box.
    lblUser[0] = new QLabel(QStringLiteral("隶属部门"), FraBottom);
    lblUser[1] = new QLabel(QStringLiteral("层次"), FraBottom);
    lblUser[2] = new QLabel(QStringLiteral("机构号"), FraBottom);
    lblCboUser = new QLabel(QStringLiteral("上层部门"), FraBottom);
    txtName = new QLineEdit(FraBottom);
    txtName->setMaxLength(kNameLength);
    txtLevel = new QLineEdit(FraBottom);
    txtLevel->setMaxLength(16);
    // The level is derived from the chosen parent by cboUser_Click, so it cannot be typed.
    txtLevel->setEnabled(false);
    txtCode = new QPlainTextEdit(FraBottom);
    txtCode->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtCode->setTabChangesFocus(true);
    txtCode->setFixedHeight(txtName->sizeHint().height() * 2 + 6);
    connect(txtCode, &QPlainTextEdit::textChanged, this, [this] {
        // The box holds at most kCodeLength characters, pasted text included.
        const QString t = txtCode->toPlainText();
        if (t.size() <= kCodeLength) return;
        QTextCursor c = txtCode->textCursor();
        // setPlainText puts the cursor back at the start, so its place is kept first. Example: a
        // paste that makes 70 characters with the cursor at 70 gives 60 here; if the cut text has
        // just 59, the second qMin below puts the cursor at 59.
        const int at = qMin(c.position(), kCodeLength);
        // Without the blocker, setting the shortened text would raise textChanged and enter this
        // handler again.
        QSignalBlocker block(txtCode);
        txtCode->setPlainText(textrules::cutToSize(t, kCodeLength));
        c = txtCode->textCursor();
        c.setPosition(qMin(at, int(txtCode->toPlainText().size())));
        txtCode->setTextCursor(c);
    });
    // Same order as lblUser, since loadCurrent pairs box i with caption i.
    txtUser = {txtName, txtLevel, txtCode};
    cboUser = new QComboBox(FraBottom);
    cboUser->setEditable(false);
    cboUser->setMinimumContentsLength(10);
    for (QLabel* l : {lblUser[0], lblUser[1], lblUser[2], lblCboUser}) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    grid->addWidget(lblUser[0], 0, 0);
    grid->addWidget(txtName, 0, 1);
    grid->addWidget(lblCboUser, 0, 2);
    grid->addWidget(cboUser, 0, 3);
    grid->addWidget(lblUser[1], 1, 0);
    grid->addWidget(txtLevel, 1, 1);
    grid->addWidget(lblUser[2], 1, 2, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(txtCode, 1, 3, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const QStringList captions{QString(), QStringLiteral("添加(&A)"), QStringLiteral("删除(&D)"), QStringLiteral("保存(&S)"),
                               QStringLiteral("取消")};
    // The loop index is the EditCommand value, so captions, buttons and the number given to
    // cmdEdit_Click must keep the same order.
    for (int i = 1; i <= 4; ++i) {
        cmdEdit[size_t(i)] = new QPushButton(captions[i], FraBottom);
        cmdEdit[size_t(i)]->setAutoDefault(false);
        buttons->addWidget(cmdEdit[size_t(i)]);
        connect(cmdEdit[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdEdit_Click(i); });
    }
    cmdEdit[Cancel]->setEnabled(false);
    grid->addLayout(buttons, 3, 0, 1, 4);
    pageLayout->addWidget(FraBottom);
    outer->addWidget(stbManage, 1);

    cmdEnd = new QPushButton(QStringLiteral("关闭(&C)"), this);
    cmdEnd->setAutoDefault(false);
    cmdEnd->setDefault(true);
    setDefaultButton(cmdEnd);
    setCancelButton(cmdEnd);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdEnd);
    outer->addLayout(bottom);

    connect(cmdEnd, &QPushButton::clicked, this, &frmManage::cmdEnd_Click);
    // This signal also fires when code changes the index; refillParents therefore blocks it and
    // calls cboUser_Click once at its end.
    connect(cboUser, &QComboBox::currentIndexChanged, this, [this](int) { cboUser_Click(); });
    connect(dgdFind, &ui::DataGrid::rowColChanged, this, [this](int) {
        if (m_quiet == 0) dgdFind_RowColChange(0, 0);
    });
    // A re-read of the list resets the grid's columns; id stays hidden.
    connect(dgdFind->recordsetModel(), &QAbstractItemModel::modelReset, this, [this] { dgdFind->hideColumn(QStringLiteral("id")); });

    // Activating the layout first brings its minimum size up to date before it is read on the next
    // line.
    outer->activate();
    setMinimumSize(outer->minimumSize().expandedTo(QSize(twips::toPx(7200), twips::toPx(6000))));
    resize(twips::toPx(8400), twips::toPx(6600));
}

void frmManage::openList() {
    db::Recordset& rs = m_departments;
    if (rs.isOpen()) rs.Close();
    // One stable order, shared by the parent box: ascending id.
    stores::DepartmentStore(session().mainConnection()).openList(rs);
}

bool frmManage::hasCurrentRow() const {
    const db::Recordset& rs = m_departments;
    return rs.isOpen() && rs.currentIndex() >= 0;
}

// In adding mode setAdding decides the buttons, so this does nothing until that mode has ended.
void frmManage::applyButtonRule() {
    if (AddingDepartment) return;
    // Save and delete act on the row the boxes were read from.
    const bool current = hasCurrentRow() && m_currentLoaded && !m_readOnly;
    cmdEdit[Delete]->setEnabled(current);
    cmdEdit[Save]->setEnabled(current);
    cmdEdit[Add]->setEnabled(!m_readOnly);
}

// Leaving adding mode does not settle Delete and Save; callers follow up with applyButtonRule for
// that. The grid is disabled during adding so that the cursor cannot be moved by a click.
void frmManage::setAdding(bool adding) {
    AddingDepartment = adding;
    dgdFind->setEnabled(!adding);
    cmdEdit[Add]->setEnabled(!adding);
    cmdEdit[Cancel]->setEnabled(adding);
    if (adding) {
        cmdEdit[Delete]->setEnabled(false);
        cmdEdit[Save]->setEnabled(true);
    }
}

// ------------------------------------------------------------ loading

void frmManage::dgdFind_RowColChange(int, int) {
    // During adding the boxes hold a department not yet stored, which a cursor event must not
    // overwrite.
    if (!hasCurrentRow() || AddingDepartment) return;
    try {
        // Cleared before the read, so that a failure halfway leaves Save and Delete disabled and
        // save refuses to run.
        m_currentLoaded = false;
        loadCurrent();
        m_currentLoaded = true;
    } catch (...) {
        // The boxes hold nothing of another row that a save could write
        // over this one.
        for (QWidget* box : txtUser) ui::setBoxText(box, QString());
        {
            // Unblocked, emptying the box would call cboUser_Click, which would write 1 into the
            // level box just cleared.
            QSignalBlocker block(cboUser);
            cboUser->clear();
        }
        m_currentId = -1;
        // refillParents hides the box before it reads the database, so a failed read would
        // otherwise leave it hidden.
        cboUser->show();
        ui::ReportCurrentException(this);
    }
    applyButtonRule();
}

// Fills the name, level and code boxes from the row, then the parent box. The stored level is
// shown just briefly: refillParents ends in cboUser_Click, which replaces it with the parent's
// level plus one.
void frmManage::loadCurrent() {
    db::Recordset& rs = m_departments;
    // The boxes show the row under the cursor itself, so that two rows of the
    // same name in older data are never mixed up.
    CurrentDepartmentName = trimSpaces(textOf(rs.value(QStringLiteral("隶属部门"))));
    m_currentId = rs.value(QStringLiteral("id")).toLongLong();
    for (int i = 0; i < 3; ++i) ui::setBoxText(txtUser[size_t(i)], trimSpaces(textOf(rs.value(lblUser[size_t(i)]->text()))));
    // refillParents looks for this name to select the parent entry, so it must be set before that
    // call.
    CurrentParentName = textOf(rs.value(QStringLiteral("上层部门")));
    refillParents(m_currentId, true);
}

// Rebuilds the parent box together with ParentLevels and m_entryIds; the three share one index and
// must grow in step. The departments are read before the box is cleared, so a failed read leaves
// those lists as they were.
void frmManage::refillParents(qint64 excludedId, bool excludeDescendants) {
    cboUser->hide();
    const std::vector<stores::Department> all = stores::readDepartments(session().mainConnection());
    std::unordered_set<int> below;
    if (excludeDescendants)
        for (const stores::Descendant& d : stores::descendantsOf(all, excludedId)) below.insert(d.index);

    {
        QSignalBlocker block(cboUser);
        cboUser->clear();
        // Level 0 for the "无上层" entry makes a department placed there level 1, by the same
        // plus-one rule as for a real parent.
        ParentLevels.assign(1, 0);
        m_entryIds.assign(1, -1);
        cboUser->addItem(kNoParent);
        cboUser->setCurrentIndex(0);
        auto* model = qobject_cast<QStandardItemModel*>(cboUser->model());
        auto* view = qobject_cast<QListView*>(cboUser->view());
        int selected = 0;
        const QString parent = trimSpaces(CurrentParentName);
        for (int i = 0; i < int(all.size()); ++i) {
            const stores::Department& d = all[size_t(i)];
            // The department itself gets no entry at all, unlike its descendants, so the entries
            // after it move up one place against the list's rows.
            if (d.id == excludedId) continue;
            const int position = cboUser->count();
            cboUser->addItem(d.rawName);
            ParentLevels.push_back(d.level);
            m_entryIds.push_back(d.id);
            if (below.count(i)) {
                // A department cannot move under its own descendant: the entry
                // stays (positions keep matching the list's rows) but cannot
                // be seen or chosen.
                if (model) model->item(position)->setFlags(Qt::NoItemFlags);
                if (view) view->setRowHidden(position, true);
            } else if (selected == 0 && !parent.isEmpty() && stores::sameName(d.name, parent)) {
                // The first entry with a matching name wins, and 0 means none was found yet. A
                // hidden descendant cannot be selected even if its name matches.
                selected = position;
            }
        }
        cboUser->setCurrentIndex(selected);
    }
    cboUser->show();
    // The signal was blocked during the refill, so the level is brought up to date by hand.
    cboUser_Click();
}

// Level is the parent's level plus one: a parent on level 2 gives 3. No choice, "无上层" or a
// position beyond ParentLevels gives 1.
void frmManage::cboUser_Click() {
    const int position = cboUser->currentIndex();
    if (position <= 0 || position >= int(ParentLevels.size())) txtLevel->setText(QStringLiteral("1"));
    else txtLevel->setText(QString::number(ParentLevels[size_t(position)] + 1));
}

// ------------------------------------------------------------ commands

void frmManage::cmdEdit_Click(int index) {
    switch (index) {
    case Add:
        try {
            dgdFind->setEnabled(false);
            txtName->clear();
            txtLevel->clear();
            txtCode->clear();
            // With no parent name refillParents selects "无上层" and sets the level to 1, the
            // starting state of a new department.
            CurrentParentName.clear();
            refillParents(-1, false);
            setAdding(true);
        } catch (...) {
            dgdFind->show();
            ui::ReportCurrentException(this);
        }
        break;
    case Delete: remove(); break;
    case Save: save(); break;
    case Cancel: cancel(); break;
    default: break;
    }
}

void frmManage::cmdEnd_Click() { close(); }

// The grid lets go of the list before the window goes, and the main window disabled by the
// constructor is released.
void frmManage::formUnload() {
    dgdFind->setRecordset(nullptr);
    ParentLevels.clear();
    m_entryIds.clear();
    org::releaseMainWindow(this);
}

void frmManage::rereadAt(qint64 id) {
    db::Recordset& rs = m_departments;
    rs.Requery();
    // A negative id stands for no row to return to, as after a failed add; the cursor then stays
    // where Requery left it.
    if (id < 0) return;
    try {
        rs.setBookmark(QVariant(qlonglong(id)));
    } catch (const db::DbError&) {
        ignoreError("the department's row is gone; the cursor stays on the first row");
    }
}

// Checks the boxes first, then the move against a fresh read of the tree, then asks about a
// rename, and writes last. A refusal on the way returns with nothing written.
void frmManage::save() {
    if (m_readOnly || (!AddingDepartment && !m_currentLoaded)) return;
    QString name = trimSpaces(txtName->text());
    // The box's length limit may have cut a character outside the basic plane in two.
    if (!name.isEmpty() && name.back().isHighSurrogate()) name = trimSpaces(name.chopped(1));
    if (name.isEmpty()) {
        ui::MsgBox(QStringLiteral("未输入部门名称!"), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        txtName->setFocus();
        return;
    }
    // The parent box lists every other department (and "无上层"), so a name
    // found there is taken. Names compare as the database compares them.
    for (int i = 0; i < cboUser->count(); ++i) {
        // The edited department has no entry in the box, so keeping its own name passes. Hidden
        // descendants are still entries, so their names count as taken.
        if (stores::sameName(trimSpaces(cboUser->itemText(i)), name)) {
            ui::MsgBox(name + QStringLiteral("已在隶属部门中存在,请重新输入!"), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
            txtName->clear();
            txtName->setFocus();
            return;
        }
    }
    const int position = cboUser->currentIndex();
    const QString parentText = trimSpaces(cboUser->currentText());
    const bool topLevel = position <= 0 || parentText == kNoParent;
    const int level = topLevel ? 1 : trimSpaces(txtLevel->text()).toInt();
    const QString levelMessage = QStringLiteral("部门层次不能超过5层!");
    // A parent on level 5 would give level 6 and is refused here.
    if (level > kMaxLevel) {
        ui::MsgBox(levelMessage, ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        return;
    }

    db::Connection& conn = session().mainConnection();
    db::Recordset& rs = m_departments;
    std::vector<stores::Department> all;
    std::vector<stores::Descendant> below;
    const bool adding = AddingDepartment;
    const qint64 editedId = adding ? -1 : m_currentId;
    bool rename = false;
    try {
        if (!adding) {
            // Moving takes the whole branch along: every descendant keeps its
            // distance below the department, and none may pass level 5.
            all = stores::readDepartments(conn);
            // The box offers neither the department nor its descendants, but it was filled when
            // the row was loaded. Checking against this fresh read also catches a tree that has
            // changed since.
            below = stores::descendantsOf(all, editedId);
            if (!topLevel && position < int(m_entryIds.size())) {
                const qint64 parentId = m_entryIds[size_t(position)];
                bool underItself = parentId == editedId;
                for (const stores::Descendant& d : below) underItself = underItself || all[size_t(d.index)].id == parentId;
                if (underItself) {
                    ui::MsgBox(QStringLiteral("不能把部门移到它自己的下层部门之下!"), ui::Buttons::OK, ui::Icon::None, ui::appTitle(),
                               this);
                    return;
                }
            }
            for (const stores::Descendant& d : below) {
                // Example: a department moved to level 4 may have a descendant at depth 1 (level
                // 5), but one at depth 2 would reach level 6, and the whole move is refused.
                if (level + d.depth > kMaxLevel) {
                    ui::MsgBox(levelMessage, ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
                    return;
                }
            }
        }
    } catch (...) {
        ui::ReportCurrentException(this);
        return;
    }

    // Both names are trimmed and compared exactly, so a change of letter case alone also asks.
    if (!adding && name != CurrentDepartmentName) {
        const QString question = QStringLiteral("如果修改部门名称,则所有属于此部门的农户的隶属") + QStringLiteral("\r\n") +
                                 QStringLiteral("部门都将同时被更改,确认要修改吗(Y/N)?");
        if (ui::MsgBox(question, ui::Buttons::OKCancel, ui::Icon::Information, ui::appTitle(), this) != ui::Answer::OK) return;
        rename = true;
    }

    // From here to the end of the method the rereads move the cursor without reloading the boxes.
    Quiet quiet(m_quiet);
    qint64 savedId = editedId;
    try {
        stores::DepartmentStore store(conn);
        // A top-level department stores the empty text, never a null.
        const stores::DepartmentFields fields{name, topLevel ? QStringLiteral("") : parentText, level, trimSpaces(txtCode->toPlainText())};
        // The id returned for a new department lets rereadAt put the cursor on its row.
        if (adding) savedId = store.add(fields);
        else store.update(editedId, fields, rename ? CurrentDepartmentName : QString());
    } catch (...) {
        // Nothing was written; the list shows the database as it is again.
        try {
            // The boxes are not reloaded and adding mode is not ended, so what the user typed is
            // still there for another try.
            if (rs.isOpen()) rereadAt(editedId);
        } catch (...) {
            ignoreError("the list could not be read again after a failed save; the save's own error is reported");
        }
        dgdFind->show();
        ui::ReportCurrentException(this);
        return;
    }

    try {
        rereadAt(savedId);
        // Must come before the reload below, because dgdFind_RowColChange returns at once while
        // adding.
        setAdding(false);
        ui::MsgBox(QStringLiteral("保存成功!"), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
        refreshTree();
        // The boxes and the parent box follow the saved department, so that a
        // second 保存 edits that same row.
        dgdFind_RowColChange(0, 0);
    } catch (...) {
        // The department is already stored here; what failed came after the write.
        ui::ReportCurrentException(this);
    }
    applyButtonRule();
}

// Asks twice before deleting, the second time naming the effect on the department's people.
void frmManage::remove() {
    db::Recordset& rs = m_departments;
    if (m_readOnly) return;
    if (!hasCurrentRow()) {
        ui::MsgBox(QStringLiteral("未找到要删除的记录!"), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        return;
    }
    if (ui::MsgBox(QStringLiteral("确认要删除此记录吗?"), ui::Buttons::OKCancel, ui::Icon::Information, ui::appTitle(), this) !=
        ui::Answer::OK) {
        applyButtonRule();
        return;
    }
    if (ui::MsgBox(QStringLiteral("如果删除此部门,则隶属于此部门的所有人员都将同时被清除,确认吗?"), ui::Buttons::OKCancel,
                   ui::Icon::Information, ui::appTitle(), this) != ui::Answer::OK)
        return;

    db::Connection& conn = session().mainConnection();
    Quiet quiet(m_quiet);
    dgdFind->hide();
    // If the id itself cannot be read, it stays -1 and the reread in the handler does not look for
    // a row.
    qint64 id = -1;
    try {
        // The id comes from the row under the cursor at this moment, not from m_currentId.
        id = rs.value(QStringLiteral("id")).toLongLong();
        stores::DepartmentStore(conn).remove(id);
        rs.Requery();
    } catch (...) {
        try {
            if (rs.isOpen()) rereadAt(id);
        } catch (...) {
            ignoreError("the list could not be read again after a failed delete; the delete's own error is reported");
        }
        dgdFind->show();
        ui::ReportCurrentException(this);
        return;
    }
    try {
        // The cursor signal was muted, so the boxes are loaded here from the row that is now
        // current.
        dgdFind_RowColChange(0, 0);
        refreshTree();
    } catch (...) {
        dgdFind->show();
        ui::ReportCurrentException(this);
    }
    dgdFind->show();
    // When the last department was deleted, dgdFind_RowColChange returned early; this call is what
    // disables Delete and Save.
    applyButtonRule();
}

void frmManage::cancel() {
    try {
        // Adding mode ends first, otherwise the reload on the next line would do nothing and the
        // typed text would stay.
        setAdding(false);
        dgdFind_RowColChange(0, 0);
    } catch (...) {
        dgdFind->show();
        ui::ReportCurrentException(this);
    }
    // With an empty list there is no row to load, and this disables the Save button that adding
    // had enabled.
    applyButtonRule();
}

void frmManage::openOnDepartment(const QString& name) {
    ui::setMainWindowEnabled(false);
    auto* manage = new frmManage();
    manage->show();
    db::Recordset& rs = manage->m_departments;
    if (rs.isOpen() && !rs.eof() && !rs.bof()) {
        // The constructor has already loaded the first row, so nothing is left to do when that is
        // the one wanted.
        if (textrules::trimSpaces(textrules::textOf(rs.value(QStringLiteral("隶属部门")))) == name) return;
        if (QComboBox* list = manage->cboUser) {
            for (int i = 1; i <= list->count() - 1; ++i) {
                list->setCurrentIndex(i);
                if (list->itemText(i) == name) {
                    // The first row is loaded and so missing from the box. With rows A, B, C the
                    // entries are "无上层", B, C: B is entry 1 and row 2.
                    rs.setAbsolutePosition(i + 1);
                    break;
                }
            }
        }
    }
    // The search stepped the parent box through its entries and changed the level with it. This
    // reload restores both for the row now current, also when the name was not found.
    manage->dgdFind_RowColChange(0, 0);
}
