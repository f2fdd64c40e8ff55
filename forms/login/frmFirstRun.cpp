/*
 * Leads the user through getting a first archive into a folder, on a stack of four pages above one
 * row of buttons. The first page picks the way; cmdNext then runs the work of the page in front,
 * which reads its boxes, calls a firstrun function and stays on the page if that fails. Success
 * sets m_ready and closes the window; cancelling closes it with the flag still false. Both end in
 * formUnload(), which sends the flag out in finished().
 */
#include "forms/login/frmFirstRun.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/db/DbError.h"
#include "core/setup/FirstRun.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Services.h"
#include "forms/common/WaitCursor.h"

namespace {

QLabel* note(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    return l;
}

// The reason of a failure as the assistant shows it: what failed, then the
// engine's (or libpq's) own words.
void reportFailure(QWidget* parent, const QString& what) {
    // Works only inside a catch block, since the text is taken from the exception being handled.
    // The number comes back too but is not shown.
    int number = 0;
    QString description;
    ui::describeCurrentException(number, description);
    ui::MsgBox(what + QStringLiteral("\n") + description, ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), parent);
}

}  // namespace

// The window is built before showPage(), which uses the stack, the buttons and the boxes at once.
frmFirstRun::frmFirstRun(const QString& folder) : m_folder(folder) {
    setWindowTitle(QStringLiteral("建立档案"));
    buildWindow();
    showPage(Choose);
}

int frmFirstRun::page() const { return m_pages->currentIndex(); }

// Builds the pages and then the button row. The pages go into the stack in the order of the Page
// enum, Choose at 0 to Open at 3; showPage() and next() take the index for a Page, so a different
// order would run the wrong page's work.
void frmFirstRun::buildWindow() {
    auto* outer = new QVBoxLayout(this);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Which way.
    auto* choose = new QWidget;
    auto* c = new QVBoxLayout(choose);
    c->addWidget(note(QStringLiteral("本机还没有档案(%1 中没有 Data.mdb)。请选择:").arg(m_folder)));
    optNew = new QRadioButton(QStringLiteral("新建档案(&N)"));
    optServer = new QRadioButton(QStringLiteral("连接服务器(&S)"));
    optOpen = new QRadioButton(QStringLiteral("打开已有档案 / 从备份恢复(&O)"));
    optNew->setObjectName(QStringLiteral("optNew"));
    optServer->setObjectName(QStringLiteral("optServer"));
    optOpen->setObjectName(QStringLiteral("optOpen"));
    // One way is checked from the start, so next() can read "neither new nor server" as the third
    // way, opening a file.
    optNew->setChecked(true);
    c->addWidget(optNew);
    c->addWidget(note(QStringLiteral("    本社的新档案:公司名称、管理员和第一批部门。")));
    c->addWidget(optServer);
    c->addWidget(note(QStringLiteral("    各网点共用的 PostgreSQL 服务器上的档案。")));
    c->addWidget(optOpen);
    c->addWidget(note(QStringLiteral("    一个数据库文件(Data.mdb)或备份文件,检查后复制到本机。")));
    c->addStretch();
    m_pages->addWidget(choose);

    // A new archive.
    auto* create = new QWidget;
    auto* f = new QFormLayout(create);
    txtCompany = new QLineEdit;
    txtAdmin = new QLineEdit(QStringLiteral("admin"));
    txtPassword = new QLineEdit;
    txtRepeat = new QLineEdit;
    txtPassword->setEchoMode(QLineEdit::Password);
    txtRepeat->setEchoMode(QLineEdit::Password);
    txtDepartments = new QPlainTextEdit;
    txtDepartments->setTabChangesFocus(true);
    txtDepartments->setPlaceholderText(QStringLiteral("每行一个,如:\n营业部\n城关分社"));
    txtDepartments->setFixedHeight(fontMetrics().lineSpacing() * 5);
    chkLists = new QCheckBox(QStringLiteral("填好常用的查询列表(民族、政治面貌、状态等)(&L)"));
    chkLists->setChecked(true);
    chkDemo = new QCheckBox(QStringLiteral("加上演示数据(试用,虚构的公司、部门和农户)(&D)"));
    for (auto [w, name] : {std::pair<QWidget*, const char*>{txtCompany, "txtCompany"},
                           {txtAdmin, "txtAdmin"},
                           {txtPassword, "txtPassword"},
                           {txtRepeat, "txtRepeat"},
                           {txtDepartments, "txtDepartments"},
                           {chkLists, "chkLists"},
                           {chkDemo, "chkDemo"}})
        w->setObjectName(QLatin1String(name));
    f->addRow(QStringLiteral("公司名称:"), txtCompany);
    f->addRow(QStringLiteral("管理员:"), txtAdmin);
    f->addRow(QStringLiteral("密码:"), txtPassword);
    f->addRow(QStringLiteral("再输入一次:"), txtRepeat);
    f->addRow(QStringLiteral("第一批部门:"), txtDepartments);
    f->addRow(chkLists);
    f->addRow(chkDemo);
    // The boxes are greyed but keep their text, so unticking the demo brings back what was typed.
    // createArchive() still reads them and passes a.demo along.
    connect(chkDemo, &QCheckBox::toggled, this, [this](bool on) {
        // The demo brings its own company, departments and lists.
        txtCompany->setEnabled(!on);
        txtDepartments->setEnabled(!on);
        chkLists->setEnabled(!on);
    });
    m_pages->addWidget(create);

    // A server.
    auto* server = new QWidget;
    auto* s = new QFormLayout(server);
    txtConninfo = new QLineEdit;
    txtConninfo->setObjectName(QStringLiteral("txtConninfo"));
    txtConninfo->setPlaceholderText(QStringLiteral("host=服务器 dbname=quellmark user=用户"));
    s->addRow(note(QStringLiteral("服务器的连接信息(libpq 的连接字符串)。先试着连接,连上并且是本程序的档案才写入 Data.conn。")));
    s->addRow(QStringLiteral("连接信息:"), txtConninfo);
    s->addRow(note(QStringLiteral("密码不写在这里:写在本机用户的 ~/.pgpass 文件中(权限 0600)。")));
    m_pages->addWidget(server);

    // A file.
    auto* open = new QWidget;
    auto* o = new QVBoxLayout(open);
    o->addWidget(note(QStringLiteral("选择一个数据库文件或备份文件。它先通过恢复时的全部检查,再复制到本机(照片放回原处)。")));
    auto* row = new QHBoxLayout;
    txtFile = new QLineEdit;
    txtFile->setObjectName(QStringLiteral("txtFile"));
    cmdBrowse = new QPushButton(QStringLiteral("浏览(&B)..."));
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    row->addWidget(txtFile);
    row->addWidget(cmdBrowse);
    o->addLayout(row);
    o->addStretch();
    m_pages->addWidget(open);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmFirstRun::browse);

    auto* buttons = new QHBoxLayout;
    cmdBack = new QPushButton(QStringLiteral("< 上一步(&P)"));
    cmdNext = new QPushButton;
    cmdCancel = new QPushButton(QStringLiteral("取消"));
    cmdBack->setObjectName(QStringLiteral("cmdBack"));
    cmdNext->setObjectName(QStringLiteral("cmdNext"));
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    buttons->addStretch();
    buttons->addWidget(cmdBack);
    buttons->addWidget(cmdNext);
    buttons->addWidget(cmdCancel);
    outer->addLayout(buttons);
    // Going back rebuilds nothing, so the page left behind keeps what was typed.
    connect(cmdBack, &QPushButton::clicked, this, [this] { showPage(Choose); });
    connect(cmdNext, &QPushButton::clicked, this, &frmFirstRun::next);
    // Closing without done() leaves m_ready false, which is what tells the listener that no
    // archive is ready.
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);
    setDefaultButton(cmdNext);
    setCancelButton(cmdCancel);
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
}

// Brings a page to the front, names cmdNext after what it will do there and puts the focus where
// input starts. On the new-archive page with the demo ticked that is the administrator, because
// the company box is disabled and cannot take the focus.
void frmFirstRun::showPage(Page p) {
    m_pages->setCurrentIndex(p);
    cmdBack->setVisible(p != Choose);
    switch (p) {
    case Choose:
        cmdNext->setText(QStringLiteral("下一步(&X) >"));
        (optNew->isChecked() ? optNew : optServer->isChecked() ? optServer : optOpen)->setFocus();
        break;
    case NewArchive:
        cmdNext->setText(QStringLiteral("建立(&C)"));
        (chkDemo->isChecked() ? txtAdmin : txtCompany)->setFocus();
        break;
    case Server:
        cmdNext->setText(QStringLiteral("连接(&C)"));
        txtConninfo->setFocus();
        break;
    case Open:
        cmdNext->setText(QStringLiteral("打开(&C)"));
        txtFile->setFocus();
        break;
    }
}

// On the first page this just turns to the way chosen. On the others it starts the work, and those
// functions close the window themselves through done() when they succeed.
void frmFirstRun::next() {
    switch (Page(page())) {
    case Choose: showPage(optNew->isChecked() ? NewArchive : optServer->isChecked() ? Server : Open); break;
    case NewArchive: createArchive(); break;
    case Server: connectServer(); break;
    case Open: openArchive(); break;
    }
}

void frmFirstRun::createArchive() {
    firstrun::NewArchive a;
    a.company = txtCompany->text();
    a.adminName = txtAdmin->text();
    a.adminPassword = txtPassword->text();
    // Blank lines are kept as entries: an empty box gives a list with one empty string, and two
    // names with a line break after the second give three entries.
    a.departments = txtDepartments->toPlainText().split(QLatin1Char('\n'));
    a.standardLists = chkLists->isChecked();
    a.demo = chkDemo->isChecked();
    const QString problem = firstrun::checkNewArchive(a, txtRepeat->text());
    if (!problem.isEmpty()) {
        // The problem comes back as text alone, so the input is looked at again to find the box
        // for the focus. With "abc" and "abd" as passwords, both boxes are emptied.
        ui::MsgBox(problem, ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
        // The box to mend: a password typed twice differently is typed again.
        if (a.adminPassword != txtRepeat->text() && !a.adminPassword.isEmpty()) {
            txtPassword->clear();
            txtRepeat->clear();
            txtPassword->setFocus();
        } else if (a.company.trimmed().isEmpty() && !a.demo) {
            txtCompany->setFocus();
        } else if (a.adminName.trimmed().isEmpty()) {
            txtAdmin->setFocus();
        } else {
            txtPassword->setFocus();
        }
        return;
    }
    try {
        // Lives inside the try block so that it is destroyed, and the normal pointer is back,
        // before the catch block shows its message.
        ui::WaitCursor wait;
        firstrun::createArchive(m_folder, a);
    } catch (...) {
        reportFailure(this, QStringLiteral("不能建立档案。"));
        return;
    }
    ui::MsgBox(QStringLiteral("档案已建立。请用管理员 %1 登录。").arg(a.adminName.trimmed()), ui::Buttons::OK, ui::Icon::Information,
               ui::appTitle(), this);
    done();
}

// Passes the text on as typed, without a check of its own for an empty box; a failure has to
// arrive as an exception. Success shows no message here, unlike the other two ways.
void frmFirstRun::connectServer() {
    try {
        ui::WaitCursor wait;
        firstrun::connectServer(m_folder, txtConninfo->text());
    } catch (...) {
        reportFailure(this, QStringLiteral("不能连接服务器上的档案,Data.conn 没有写入。"));
        txtConninfo->setFocus();
        return;
    }
    done();
}

void frmFirstRun::browse() {
    const QString file = ui::fileDialogs().getOpenFileName(this, QStringLiteral("打开档案或备份"),
                                                           QStringLiteral("档案和备份(*.mdb *.bak *.bak.zst);;所有文件(*)"));
    // A cancelled dialog returns an empty string; the path already in the box then stays.
    if (!file.isEmpty()) txtFile->setText(file);
    txtFile->setFocus();
}

// Takes a typed path as well as one from browse(). It is trimmed first, so a box holding just
// blanks counts as empty and does not reach firstrun::openArchive().
void frmFirstRun::openArchive() {
    const QString file = txtFile->text().trimmed();
    if (file.isEmpty()) {
        ui::MsgBox(QStringLiteral("请选择一个数据库文件或备份文件!"), ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
        txtFile->setFocus();
        return;
    }
    qint64 farmers = 0;
    try {
        ui::WaitCursor wait;
        farmers = firstrun::openArchive(m_folder, file);
    } catch (...) {
        reportFailure(this, QStringLiteral("不能使用这个文件:%1").arg(file));
        txtFile->setFocus();
        return;
    }
    ui::MsgBox(QStringLiteral("档案已复制到本机(%1 户)。").arg(farmers), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
    done();
}

void frmFirstRun::done() {
    // Must be set before close(): formUnload() sends the flag's value, and set later it would
    // announce a cancelled set-up.
    m_ready = true;
    close();
}

// The single place that emits finished(), so success and cancelling reach the listener by the same
// signal.
void frmFirstRun::formUnload() { emit finished(m_ready); }
