#include "forms/admin/frmUser.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "core/schema/History.h"
#include "core/accountrules.h"
#include "core/db/DbError.h"
#include "core/ignore.h"
#include "core/password.h"
#include "core/session.h"
#include "core/stores/AccountStore.h"
#include "core/textrules.h"
#include "forms/common/BoxText.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"

namespace {

// The order matters: the position is the stored type, 0 for false and 1 for true. The delegate,
// the entries of cboUser and the index test in saveUser all rely on it.
const QString kTypeNames[2] = {QStringLiteral("普通用户"), QStringLiteral("超级用户")};

// The 权限 column reads as the user type, not as a yes/no value.
class UserTypeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Given the stored value (a boolean).
    QString displayText(const QVariant& value, const QLocale&) const override { return value.toBool() ? kTypeNames[1] : kTypeNames[0]; }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call comes first because it fills the option, text included. The text is then
        // replaced using the edit role, so that displayText() receives the stored value rather
        // than one prepared for display.
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = displayText(index.data(Qt::EditRole), option->locale);
    }
};

// The 16 in the text repeats the setMaxLength(16) of the name and password boxes; change them
// together.
QLabel* hintLabel(QWidget* parent) { return new QLabel(QStringLiteral("(16位以内)"), parent); }

}  // namespace

// The column that holds the account name. Opening the list, looking up the column and reading the
// current name all use this one spelling.
QString frmUser::nameField() { return QStringLiteral("管理员"); }

frmUser::frmUser() : ui::FormWidget(ui::MainWindowUse::Disable) {
    // Fixed dialog: no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("宋体"), 9));
    setWindowTitle(QStringLiteral("密码"));

    stbUser = new QTabWidget(this);
    auto* page = new QWidget;
    stbUser->addTab(page, QStringLiteral(" 用户属性"));

    dgdUser = new ui::DataGrid(page);
    dgdUser->setMinimumSize(twips::toPx(5400), twips::toPx(1500));

    fraEdit = new QGroupBox(QStringLiteral("编辑"), page);
    const char* captions[5] = {"用户名:", "用户类型:", "旧密码:", "新密码:", "确认密码:"};
    for (int i = 0; i < 5; ++i) lblUser[size_t(i)] = new QLabel(QString::fromUtf8(captions[i]), fraEdit);
    txtUser = new QLineEdit(fraEdit);
    txtUser->setMaxLength(16);
    cboUser = new QComboBox(fraEdit);
    cboUser->setEditable(false);
    cboUser->addItem(kTypeNames[0]);
    cboUser->addItem(kTypeNames[1]);
    // Only a type the user picks is written to an existing account.
    connect(cboUser, &QComboBox::activated, this, [this] { m_typeChosen = true; });
    for (int i = 0; i < 3; ++i) {
        QLineEdit* box = new QLineEdit(fraEdit);
        box->setMaxLength(16);
        ui::setPasswordBox(box);
        txtPassword[size_t(i)] = box;
    }
    const char* buttons[5] = {"添加(&A)", "删除(&D)", "保存(&S)", "取消", "关闭(&C)"};
    for (int i = 0; i < 5; ++i) {
        auto* b = new QPushButton(QString::fromUtf8(buttons[i]), i < 4 ? static_cast<QWidget*>(fraEdit) : this);
        b->setMinimumWidth(twips::toPx(1095));
        connect(b, &QPushButton::clicked, this, [this, i] { cmdEdit_Click(i); });
        cmdEdit[size_t(i)] = b;
    }
    cmdEdit[kCancel]->setEnabled(false);
    cmdEdit[kClose]->setDefault(true);
    setDefaultButton(cmdEdit[kClose]);
    setCancelButton(cmdEdit[kClose]);

    auto* boxes = new QGridLayout;
    boxes->setHorizontalSpacing(6);
    boxes->setVerticalSpacing(8);
    QWidget* editors[5] = {txtUser, cboUser, txtPassword[0], txtPassword[1], txtPassword[2]};
    for (int i = 0; i < 5; ++i) {
        boxes->addWidget(lblUser[size_t(i)], i, 0);
        editors[i]->setMinimumWidth(twips::toPx(1900));
        boxes->addWidget(editors[i], i, 1);
    }
    boxes->addWidget(hintLabel(fraEdit), 0, 2);
    boxes->addWidget(hintLabel(fraEdit), 2, 2);
    boxes->addWidget(hintLabel(fraEdit), 3, 2);
    auto* column = new QVBoxLayout;
    for (int i = 0; i < 4; ++i) column->addWidget(cmdEdit[size_t(i)]);
    column->addStretch(1);
    auto* frame = new QHBoxLayout(fraEdit);
    frame->addLayout(boxes);
    frame->addSpacing(12);
    frame->addLayout(column);

    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(dgdUser, 1);
    pageLayout->addWidget(fraEdit);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdEdit[kClose]);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(stbUser, 1);
    outer->addLayout(bottom);

    dgdUser->setItemDelegateForColumn(1, new UserTypeDelegate(dgdUser));
    connect(dgdUser, &ui::DataGrid::rowColChanged, this, &frmUser::dgdUser_RowColChange);

    ui::closeOnDatabaseClosing(this, m_accounts);
    formLoad();

    setFixedSize(sizeHint());
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

frmUser::~frmUser() {
    if (dgdUser) dgdUser->setRecordset(nullptr);
}

bool frmUser::hasCurrentRow() const {
    const db::Recordset& rs = m_accounts;
    return rs.isOpen() && rs.currentIndex() >= 0;
}

// Opening: a step that fails is passed over and the next one runs.
void frmUser::formLoad() {
    Session& s = session();
    const bool super = s.CurrentUserIsSuper;
    auto step = [](const auto& f) {
        try {
            f();
        } catch (...) {
            ignoreError("a step of opening the accounts window that fails is passed over; the next one runs");
        }
    };
    // (The main window was disabled when the window was created.)
    step([&] { stbUser->setTabIcon(0, ui::iltPic(10)); });
    step([&] {
        setWindowTitle(QStringLiteral("当前用户:") + s.CurrentUserName);
        txtUser->setText(s.CurrentUserName);
    });
    step([&] {
        cboUser->setEnabled(super);
        cboUser->setCurrentIndex(super ? 1 : 0);
    });
    step([&] {
        cmdEdit[kAdd]->setEnabled(super);
        cmdEdit[kDelete]->setEnabled(super);
    });
    // A list that cannot be read is never written to: the window says why
    // and only shows.
    try {
        db::Recordset& rs = accounts();
        if (rs.isOpen()) rs.Close();
        stores::AccountStore(s.mainConnection()).openList(rs, nameField(), super ? std::nullopt : std::optional(s.CurrentUserName));
    } catch (...) {
        int number = 0;
        QString why;
        db::describeCurrentException(number, why);
        m_readOnly = true;
        for (size_t i = 0; i < kClose; ++i) cmdEdit[i]->setEnabled(false);
        ui::MsgBox(QStringLiteral("无法读取用户列表,本窗口只能查看,不能修改。\n") + why, ui::Buttons::OK, ui::Icon::Critical,
                   ui::appTitle(), this);
        return;
    }
    step([&] {
        db::Recordset& rs = accounts();
        dgdUser->setRecordset(&rs);
        dgdUser->hideColumn(QStringLiteral("密码"));
        dgdUser->setColumnWidth(0, twips::toPx(2400));
        dgdUser->setColumnWidth(1, twips::toPx(1800));
    });
    if (super) {
        step([&] {
            db::Recordset& rs = accounts();
            if (!rs.isOpen()) return;
            // Step from the first row to the signed-in user's own (names
            // compared exactly); without one, no row is current.
            const int name = rs.indexOf(nameField());
            if (rs.RecordCount() == 0) return;
            rs.MoveFirst();
            while (!rs.eof() && textrules::trimSpaces(textrules::textOf(rs.value(name))) != s.CurrentUserName) rs.MoveNext();
        });
    }
}

void frmUser::dgdUser_RowColChange(int row) {
    if (row < 0 || !hasCurrentRow()) return;
    try {
        m_selectedUserName = textrules::trimSpaces(textrules::textOf(accounts().value(nameField())));
        m_rowUnread = false;
        // Storing an account moves onto the stored row; the boxes keep what was typed.
        if (!m_storing) {
            txtUser->setText(m_selectedUserName);
            m_typeChosen = false;
        }
    } catch (...) {
        // Nothing of another account stays in the boxes for a save to write
        // over this one: the save needs a row read again.
        m_rowUnread = true;
        m_selectedUserName.clear();
        txtUser->clear();
        cmdEdit[kSave]->setEnabled(false);
        ui::ReportCurrentException(this);
    }
}

void frmUser::cmdEdit_Click(int index) {
    if (m_readOnly && index != kClose) return;
    try {
        switch (index) {
        case kAdd: addUser(); break;
        case kDelete: deleteUser(); break;
        case kSave: saveUser(); break;
        case kCancel: cancelAdding(); break;
        case kClose: close(); break;
        default: break;
        }
    } catch (...) {
        ui::ReportCurrentException(this);
    }
}

void frmUser::addUser() {
    m_addingUser = true;
    cmdEdit[kDelete]->setEnabled(false);
    cmdEdit[kSave]->setEnabled(true);
    cmdEdit[kCancel]->setEnabled(true);
    dgdUser->setEnabled(false);
    txtUser->clear();
    cboUser->setCurrentIndex(0);
    m_typeChosen = false;
    for (QLineEdit* box : txtPassword) box->clear();
    commonUpdate();
}

void frmUser::deleteUser() {
    if (ui::MsgBox(QStringLiteral("确认要删除此用户吗?"), ui::Buttons::YesNo, ui::Icon::Information, ui::appTitle(), this) ==
        ui::Answer::Yes) {
        if (!hasCurrentRow()) {
            ui::MsgBox(QStringLiteral("删除时发生错误!"), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
        } else if (accountrules::sameAccount(textrules::textOf(accounts().value(nameField())), session().CurrentUserName)) {
            ui::MsgBox(QStringLiteral("不能删除当前登录的用户!"), ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
        } else {
            db::Recordset& rs = accounts();
            db::Connection& conn = session().mainConnection();
            // The count of super users and the delete are one transaction.
            const int at = rs.currentIndex();
            if (stores::AccountStore(conn).remove(rs.Bookmark().toLongLong()) == stores::AccountStore::Result::LastSuperUser) {
                ui::MsgBox(QStringLiteral("至少要保留一个超级用户!"), ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
                commonUpdate();
                return;
            }
            // The list shows what the file holds, on the row after the deleted one.
            rs.Requery();
            if (at < rs.RecordCount()) {
                rs.setAbsolutePosition(at + 1);
            } else if (rs.RecordCount() > 0) {
                rs.MoveLast();
                rs.MoveNext();
            }
            const bool current = hasCurrentRow();
            cmdEdit[kDelete]->setEnabled(current && session().CurrentUserIsSuper);
            cmdEdit[kSave]->setEnabled(current);
            ui::MsgBox(QStringLiteral("删除成功!"), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
        }
    }
    commonUpdate();
}

void frmUser::saveUser() {
    Session& s = session();

    QString name = textrules::trimSpaces(txtUser->text());
    // The box's length limit may have cut a character outside the basic plane in two.
    if (!name.isEmpty() && name.back().isHighSurrogate()) name = textrules::trimSpaces(name.chopped(1));
    if (name.isEmpty()) {
        ui::MsgBox(QStringLiteral("用户名不能为空,请重新输入!"), ui::Buttons::OK, ui::Icon::Critical, ui::appTitle(), this);
        txtUser->setFocus();
        return;
    }

    stores::AccountStore store(s.mainConnection());
    if (store.nameTaken(name, m_addingUser ? QString() : m_selectedUserName)) {
        ui::MsgBox(QStringLiteral("用户名[") + name + QStringLiteral("]已存在,请换个用户名!"), ui::Buttons::OK, ui::Icon::Critical,
                   ui::appTitle(), this);
        txtUser->clear();
        txtUser->setFocus();
        return;
    }

    db::Recordset& rs = accounts();
    if (!m_addingUser) {
        if (m_rowUnread) return;  // the current row could not be read
        // Reading the stored password needs a current row; without one the
        // save stops with the run-time error report.
        (void)rs.value(nameField());
        // (A server that keeps the passwords itself shows none: it checks the old one.)
        const int passwordColumn = rs.fieldIndex(QStringLiteral("密码"));
        const QVariant stored = passwordColumn >= 0 ? rs.value(passwordColumn) : QVariant();
        const QString oldPassword = txtPassword[0]->text();
        if (textrules::trimSpaces(oldPassword).isEmpty() || !store.passwordMatches(rs.Bookmark().toLongLong(), oldPassword, stored)) {
            ui::MsgBox(QStringLiteral("旧密码输入不正确或为空,请重新输入!"), ui::Buttons::OK, ui::Icon::Critical, ui::appTitle(), this);
            txtPassword[0]->setFocus();
            txtPassword[0]->clear();
            return;
        }
    }

    const QString newPassword = txtPassword[1]->text();
    if (textrules::trimSpaces(newPassword).isEmpty() || newPassword != txtPassword[2]->text()) {
        ui::MsgBox(QStringLiteral("新密码与确认密码输入不一致或都为空,请重新输入新密码!"), ui::Buttons::OK, ui::Icon::Critical,
                   ui::appTitle(), this);
        txtPassword[1]->setFocus();
        txtPassword[1]->clear();
        txtPassword[2]->clear();
        return;
    }

    bool ownAccount = false;
    {
        const QScopedValueRollback storing(m_storing, true);
        const int nameIndex = rs.indexOf(nameField());
        // A new account gets the type the box shows; an existing one keeps its
        // type unless the box was changed for it.
        const bool writeType = m_addingUser || m_typeChosen;
        const int type = cboUser->currentIndex() == 1 ? 1 : 0;
        // Only the signed-in account's own row carries the session's name:
        // adding or editing another account leaves the session as it is.
        ownAccount =
            !m_addingUser && accountrules::sameAccount(textrules::trimSpaces(textrules::textOf(rs.value(nameIndex))), s.CurrentUserName);
        // The count of super users and the store are one transaction (the
        // password's hash is made before it begins).
        qint64 storedRowid = -1;
        const stores::AccountStore::Result result = store.storeTyped(m_addingUser ? -1 : rs.Bookmark().toLongLong(), name, newPassword,
                                                                     writeType ? std::optional(type) : std::nullopt, &storedRowid);
        if (result == stores::AccountStore::Result::LastSuperUser) {
            ui::MsgBox(QStringLiteral("至少要保留一个超级用户!"), ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
            cboUser->setFocus();
            return;
        }
        // The list shows what the file holds, on the stored row.
        rs.Requery();
        rs.setBookmark(QVariant(storedRowid));
        // The stored row is the current one; a name changed here is its own
        // name at the next save, not another account's.
        m_selectedUserName = textrules::trimSpaces(textrules::textOf(rs.value(nameIndex)));
    }

    if (ownAccount) {
        s.CurrentUserName = m_selectedUserName;
        history::setAccount(s.CurrentUserName);
    }
    setWindowTitle(QStringLiteral("当前用户:") + s.CurrentUserName);
    ui::MsgBox(QStringLiteral("保存成功!"), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
    commonUpdate();
}

void frmUser::cancelAdding() {
    m_addingUser = false;
    m_typeChosen = false;
    const bool current = hasCurrentRow();
    dgdUser->setEnabled(true);
    cmdEdit[kDelete]->setEnabled(current && session().CurrentUserIsSuper);
    cmdEdit[kSave]->setEnabled(current);
    cmdEdit[kCancel]->setEnabled(false);
    commonUpdate();
    // The boxes show the current account again.
    if (current) dgdUser_RowColChange(accounts().currentIndex());
}

void frmUser::commonUpdate() {
    dgdUser->setEnabled(!m_addingUser);
    cmdEdit[kAdd]->setEnabled(!m_addingUser && session().CurrentUserIsSuper);
}

// The recordset belongs to the session and outlives the window, so the grid is detached from it
// here instead of the recordset being closed.
void frmUser::formUnload() {
    // The accounts list stays open.
    dgdUser->setRecordset(nullptr);
}
