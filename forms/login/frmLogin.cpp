/*
 * Serves as the login window or as the About box, chosen once in the constructor from
 * session().AboutMode. For the login, a timer opens and checks the database and reads the accounts
 * into the shared recordset, from which the name box is filled. cmdOK_Click() then checks the
 * password against the stored one, or leaves it to loginAsAccountRole() where accounts are server
 * roles. Both record the user in the session and finish in openAfterLogin(). The About box opens
 * no connection.
 */
#include "forms/login/frmLogin.h"

#include <QApplication>
#include <QScreen>

#include "core/schema/History.h"
#include "core/backup/BackupCopy.h"
#include "core/db/Recordset.h"
#include "forms/app/modManage.h"
#include "core/ignore.h"
#include "core/password.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "core/stores/AccountStore.h"
#include "core/settings.h"
#include "core/textrules.h"
#include "forms/common/AppSetup.h"
#include "forms/common/BoxText.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"

// Creates the controls of both modes whatever the mode, so loadLoginMode() and loadAboutMode() can
// use them without null checks. Both must therefore be called after the controls exist.
frmLogin::frmLogin() : ui::FormWidget(ui::MainWindowUse::Leave) {
    // Fixed dialog border, no control box, not in the task bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The first window of the run: its fonts by the families installed.
    setFont(QFont(ui::installedFamily(QStringLiteral("宋体")), 9));

    Label1 = new QLabel(ui::appTitle(), this);
    Label1->setFont(QFont(ui::installedFamily(QStringLiteral("隶书")), 18));
    Label1->setAlignment(Qt::AlignCenter);
    Label2 = new QLabel(this);
    lblTitle = new QLabel(this);
    {
        QPalette blue = lblTitle->palette();
        blue.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xC0));  // &H00C00000& is BGR: blue
        lblTitle->setPalette(blue);
    }
    lblName = new QLabel(QStringLiteral("用户名:"), this);
    cboName = new QComboBox(this);
    cboName->setEditable(false);
    lblPassword = new QLabel(QStringLiteral("密  码:"), this);
    txtPassword = new QLineEdit(this);
    ui::setPasswordBox(txtPassword);
    txtPassword->setMaxLength(50);
    cmdOK = new QPushButton(QStringLiteral("登录(&L)"), this);
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);
    cmdExit = new QPushButton(QStringLiteral("退出(&Q)"), this);
    fraInfo = new QGroupBox(this);
    lblInfo[0] = new QLabel(fraInfo);
    lblInfo[1] = new QLabel(fraInfo);
    lblInfo[1]->setWordWrap(true);
    lblInfo[1]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cmdCancel = new QPushButton(QStringLiteral("关闭(&C)"), this);
    tmrLoad = new QTimer(this);
    tmrLoad->setInterval(50);
    // Fires once, so the connection is tried a single time per window.
    tmrLoad->setSingleShot(true);

    place(Label1, 0, 120, kWidth, 500);
    place(Label2, 240, 640, kWidth - 480, 240);
    place(lblTitle, 480, 900, kWidth - 720, 560);
    place(lblName, 480, 1000, 900, 300);
    place(cboName, 1440, 960, 2520, 340);
    place(lblPassword, 480, 1470, 900, 300);
    place(txtPassword, 1440, 1430, 2520, 340);
    place(cmdOK, 1000, 1980, 1200, 400);
    place(cmdExit, 2520, 1980, 1200, 400);
    // The frame shares its place with the login boxes: it runs from 900 to 2920 twips, and the
    // name box starts at 960. Each mode has to keep the other's controls hidden.
    place(fraInfo, 180, 900, kWidth - 360, 2020);
    lblInfo[1]->setGeometry(twips::toPx(120), twips::toPx(300), twips::toPx(kWidth - 600), twips::toPx(1400));
    // The version line, under the About text.
    lblInfo[0]->setGeometry(twips::toPx(120), twips::toPx(1700), twips::toPx(kWidth - 600), twips::toPx(260));
    place(cmdCancel, 3120, 3060, 1200, 400);
    for (QWidget* w : {static_cast<QWidget*>(lblName), static_cast<QWidget*>(cboName), static_cast<QWidget*>(lblPassword),
                       static_cast<QWidget*>(txtPassword), static_cast<QWidget*>(cmdOK), static_cast<QWidget*>(cmdExit)})
        w->hide();  // hidden at design

    connect(tmrLoad, &QTimer::timeout, this, &frmLogin::tmrLoad_Timer);
    connect(cmdOK, &QPushButton::clicked, this, &frmLogin::cmdOK_Click);
    connect(cmdExit, &QPushButton::clicked, this, &frmLogin::cmdExit_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmLogin::cmdCancel_Click);

    setFixedWidth(twips::toPx(kWidth));
    // The hint text and the default password come from the settings; the
    // program never writes them.
    Label2->setText(settings::get(QStringLiteral("LoginHint")));
    txtPassword->setText(settings::get(QStringLiteral("DefaultPassword")));

    // Kept in a member because the session's flag changes later: frmInfo sets it to true while it
    // is built, so a window of this class created after that is the About box.
    m_aboutMode = session().AboutMode;
    if (m_aboutMode) loadAboutMode();
    else loadLoginMode();
    // The About box has one button: Enter and Esc both close it.
    setDefaultButton(m_aboutMode ? cmdCancel : cmdOK);
    setCancelButton(m_aboutMode ? cmdCancel : nullptr);

    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Uses the size the mode has just set. For the login that is 1600 twips, 107 pixels;
        // tmrLoad_Timer() later makes it 2600 twips, 173 pixels, without centring again.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// The four values are rounded to the nearest pixel one by one: a height of 340 twips becomes (340
// + 7) / 15 = 23 pixels.
void frmLogin::place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twips::toPx(left), twips::toPx(top), twips::toPx(width), twips::toPx(height));
}

void frmLogin::setHeightTwips(int t) { setFixedHeight(twips::toPx(t)); }

// Shows a waiting text at the small height. The timer started here fires from the event loop, so
// the constructor returns before the connection is tried.
void frmLogin::loadLoginMode() {
    // No caption text. An empty title would be replaced by the application's
    // name on the title bar; a blank one stays blank.
    setWindowTitle(QStringLiteral(" "));
    tmrLoad->start();
    setHeightTwips(kCheckingHeight);
    lblInfo[0]->hide();
    lblInfo[1]->hide();
    fraInfo->hide();
    cmdCancel->hide();
    lblTitle->setText(QStringLiteral("欢迎使用") + ui::appTitle() + QStringLiteral("!") + QStringLiteral("\n") +
                      QStringLiteral("正在检测网络..."));
}

void frmLogin::loadAboutMode() {
    ui::setMainWindowEnabled(false);
    tmrLoad->stop();
    setWindowTitle(QStringLiteral("关于..."));
    lblInfo[1]->setText(QStringLiteral("此版本为测试版,目前数据库结构设计很简单,程序代码未优化,能完成基本的人事录入、查询、导出功能!") +
                        QStringLiteral("\n"));
    lblInfo[0]->setText(QStringLiteral("版本 %1(数据库结构版本 %2,服务器上 %3)")
                            .arg(QStringLiteral(QUELLMARK_VERSION), QString::number(schema::kCurrentVersion),
                                 QString::number(schema::kCurrentServerVersion)));
    lblTitle->hide();
    setHeightTwips(kAboutHeight);
}

// Opens and checks the database, then turns the waiting window into the login form. The order
// matters: the schema is brought up to date before the main connection opens, and the structure is
// checked before the accounts are read. A failure in these steps sets ConnectFailed, shows the
// reason and closes the window.
void frmLogin::tmrLoad_Timer() {
    Session& s = session();
    try {
        // A file of an older schema version is copied to bak/ and brought up
        // to date before use; a newer one is refused.
        schema::bringUpToDate(s.ConnectionString, backup::backupDatabase);
        s.mainConnection().setCursorLocationClient();
        s.mainConnection().Open(s.ConnectionString);
        // Nothing of a file that is not ours is read or run.
        try {
            const bool server = s.mainConnection().engine() == db::Engine::PostgreSQL;
            schema::checkStructure(s.mainConnection(), server ? QStringLiteral("服务器上的数据库") : QStringLiteral("数据库文件"),
                                   s.mainConnection().path());
        } catch (...) {
            // Closed here because the outer handler does not do it; a database that was refused
            // must not stay open as the main connection.
            s.mainConnection().Close();
            throw;
        }
        // May still be open from earlier use. After this it stays open on the accounts, for
        // FillUserList() to read.
        db::Recordset& rs = s.sharedRecordset();
        if (rs.isOpen()) rs.Close();
        stores::AccountStore(s.mainConnection()).openAllByName(rs);
        m_transportWarning = s.mainConnection().transportWarning();
    } catch (...) {
        tmrLoad->stop();
        s.ConnectFailed = true;
        int number;
        QString description;
        ui::describeCurrentException(number, description);
        ui::MsgBox(QStringLiteral("错误:") + QString::number(number) + QStringLiteral("\n") + description + QStringLiteral("\n") +
                       QStringLiteral("请设置数据库连接项或与网络管理员联系!"),
                   ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
        close();
        return;
    }
    // Hidden while the controls are exchanged and the height grows, so the user sees the finished
    // form at show().
    hide();
    lblTitle->hide();
    for (QWidget* w : {static_cast<QWidget*>(lblName), static_cast<QWidget*>(lblPassword), static_cast<QWidget*>(txtPassword),
                       static_cast<QWidget*>(cmdOK), static_cast<QWidget*>(cmdExit)})
        w->show();
    setHeightTwips(kLoginHeight);
    FillUserList();
    cboName->show();
    show();
    repaint();
    if (cboName->count() >= 1) cboName->setCurrentIndex(0);
    txtPassword->setFocus();
    tmrLoad->stop();
    // A server reached over the network without encryption: said before
    // anyone types a password.
    if (!m_transportWarning.isEmpty()) ui::MsgBox(m_transportWarning, ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
}

// Reads the shared recordset from where it stands to its end, so it must have been opened before.
// Names go in from position 0, which expects an empty box. A Null name stops the reading: with
// Null in the second of three records, the box holds the first name alone. The error is reported
// here and the caller goes on.
void frmLogin::FillUserList() {
    try {
        db::Recordset& rs = session().sharedRecordset();
        m_nextListPosition = 0;
        while (!rs.eof()) {
            const QVariant name = rs.value(QStringLiteral("用户名"));
            if (name.isNull()) throw db::DbError(db::ErrInvalidUseOfNull, QStringLiteral("无效使用 Null"));
            cboName->insertItem(m_nextListPosition, name.toString());
            ++m_nextListPosition;
            rs.MoveNext();
        }
    } catch (...) {
        ui::ReportCurrentException(this);
    }
}

void frmLogin::cmdOK_Click() {
    if (txtPassword->text().isEmpty()) {
        ui::MsgBox(QStringLiteral("输入密码不能为空!"), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        txtPassword->setFocus();
        return;
    }
    Session& s = session();
    try {
        if (accountroles::inUse(s.mainConnection())) {
            // Does the rest itself, up to opening the next window; what it throws is reported by
            // the handler below.
            loginAsAccountRole();
            return;
        }
        db::Recordset& rs = s.sharedRecordset();
        if (rs.isOpen()) rs.Close();
        stores::AccountStore(s.mainConnection()).openNamed(rs, cboName->currentText());
        if (rs.eof() && cboName->currentIndex() >= 0) {
            // The list names every account it read; one of them deleted since
            // (from another program) is no wrong password.
            ui::MsgBox(QStringLiteral("用户[") + cboName->currentText() + QStringLiteral("]已不存在(已被删除),请选择其他用户!"),
                       ui::Buttons::OK, ui::Icon::Critical, ui::appTitle(), this);
            cboName->removeItem(cboName->currentIndex());
            txtPassword->clear();
            txtPassword->setFocus();
            return;
        }
        const QVariant stored = rs.eof() ? QVariant() : rs.value(QStringLiteral("密码"));
        // No record here means that no name was selected, since a deleted account was dealt with
        // above. This is tested first, so verify() is not called without a stored value.
        if (rs.eof() || !password::verify(txtPassword->text(), stored)) {
            ui::MsgBox(QStringLiteral("密码错误!"), ui::Buttons::OK, ui::Icon::Critical, ui::appTitle(), this);
            txtPassword->clear();
            txtPassword->setFocus();
            return;
        }
        s.CurrentUserName = textrules::trimSpaces(cboName->currentText());
        history::setAccount(s.CurrentUserName);
        const QVariant right = rs.value(QStringLiteral("权限"));
        // A Null right is neither yes nor no, so the login stops with an error and the window
        // stays open.
        if (right.isNull()) throw db::DbError(db::ErrInvalidUseOfNull, QStringLiteral("无效使用 Null"));
        s.CurrentUserIsSuper = right.toBool();
        if (password::isLegacyClearText(stored)) {
            // A password kept in the clear by older data is replaced by its
            // hash now that it has been proven; the login goes on if that fails.
            try {
                rs.setValue(QStringLiteral("密码"), password::hash(txtPassword->text()));
                rs.Update();
            } catch (...) {
                try {
                    // Drops the pending edit, so that the shared recordset is not left halfway
                    // through a change.
                    rs.CancelUpdate();
                } catch (...) {
                    ignoreError("cancelling the failed rewrite of a proven password's hash failed; the login goes on");
                }
            }
        }
    } catch (...) {
        ui::ReportCurrentException(this);
        return;
    }
    openAfterLogin();
}

// The common answer of loginAsAccountRole() to an account without a role, an empty password, the
// server's refusal and a failed ownType(): the user sees the same message for them and can try
// again.
void frmLogin::refusePassword() {
    ui::MsgBox(QStringLiteral("密码错误!"), ui::Buttons::OK, ui::Icon::Critical, ui::appTitle(), this);
    txtPassword->clear();
    txtPassword->setFocus();
}

void frmLogin::loginAsAccountRole() {
    // On a server whose accounts are its own roles, the server checks the
    // password: the account's role signs in with it, and that connection
    // becomes the main one (the list role's is let go).
    Session& s = session();
    const QString role = accountroles::roleOf(s.mainConnection(), cboName->currentText());
    const QString typed = textrules::trimSpaces(txtPassword->text());
    // A password of blanks passes the empty check in cmdOK_Click() but is empty once trimmed, so
    // it is caught here before a connection is tried.
    if (role.isEmpty() || typed.isEmpty()) {
        refusePassword();
        return;
    }
    // A separate connection, so that a refused password leaves the main one in place for the next
    // try.
    auto account = std::make_unique<db::Connection>();
    try {
        account->Open(s.ConnectionString, role, typed);
    } catch (const db::DbError& e) {
        // Just this error number counts as a wrong password. Other errors go on to the handler in
        // cmdOK_Click(), which shows them as they are.
        if (e.number() != db::ErrServerPasswordRefused) throw;
        refusePassword();
        return;
    }
    QVariant right;
    if (!accountroles::ownType(*account, right)) {
        refusePassword();
        return;
    }
    // Closed before the swap, because the next line lets go of the connection that was the main
    // one until now.
    if (s.SharedRecordset && s.SharedRecordset->isOpen()) s.SharedRecordset->Close();
    s.MainConnection = std::move(account);
    db::setServerSignIn(role, typed);
    s.CurrentUserName = textrules::trimSpaces(cboName->currentText());
    if (right.isNull()) throw db::DbError(db::ErrInvalidUseOfNull, QStringLiteral("无效使用 Null"));
    s.CurrentUserIsSuper = right.toBool();
    openAfterLogin();
}

// Builds the next window, closes this one and then shows the other. The pointer is held in a local
// variable, so nothing of this object is used after close(). With no function set it is null, and
// the window just closes.
void frmLogin::openAfterLogin() {
    QWidget* next = m_openAfterLogin ? m_openAfterLogin() : nullptr;
    close();
    if (next) next->show();
}

void frmLogin::cmdExit_Click() { CloseAllForms(false); }

// Undoes what loadAboutMode() did: without this call the main window would stay disabled after the
// About box has gone.
void frmLogin::cmdCancel_Click() {
    ui::setMainWindowEnabled(true);
    close();
}
