// frmInfo's menus, toolbar and pop-up menus: the commands that open the
// other windows. Only this part of the main window knows them.
#include <QMenuBar>

#include "forms/app/modManage.h"
#include "core/session.h"
#include "forms/admin/frmBak.h"
#include "forms/admin/frmImport.h"
#include "forms/admin/frmHistory.h"
#include "forms/admin/frmNote.h"
#include "forms/admin/frmOutput.h"
#include "forms/admin/frmUser.h"
#include "forms/admin/frmView.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Services.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "forms/organisation/frmCroInfo.h"
#include "forms/organisation/frmManage.h"
#include "forms/organisation/frmProperty.h"
#include "forms/records/frmBasic.h"
#include "forms/records/frmStat.h"

// The backup window and the bulletin viewer leave the main window enabled, so
// their commands can be given again while they are open: the window already
// loaded comes to the front instead of a second one.
template <class T>
void frmInfo::showOnce(void (T::*again)()) {
    // The search covers the forms loaded at this moment, and one that is already unloading does
    // not count: a command given while it goes away makes a new window.
    ui::guarded(
        [again] {
            for (QWidget* f : ui::loadedForms())
                if (auto* w = qobject_cast<T*>(f); w && !w->isUnloading()) {
                    if (again) {
                        (w->*again)();
                        if (w->isUnloading() || !ui::isLoaded(w)) return;
                    }
                    // show() leaves a minimised window minimised, so it is restored first.
                    if (w->isMinimized()) w->showNormal();
                    w->show();
                    w->raise();
                    w->activateWindow();
                    return;
                }
            (new T())->show();
        },
        this);
}

void frmInfo::buildMenus() {
    QMenuBar* bar = menuBar();
    // Makes a slot from a factory: each trigger calls the factory anew and shows what it returns.
    // The factory is captured by value because the slot runs after buildMenus has returned and its
    // locals are gone.
    auto open = [this](auto make) { return [this, make] { ui::guarded([make] { make()->show(); }, this); }; };

    QMenu* sys = bar->addMenu(QStringLiteral("系统(&S)"));
    mnuUser = sys->addAction(QStringLiteral("用户..."));
    mnuUser->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
    connect(mnuUser, &QAction::triggered, this, [this] {
        ui::guarded(
            [] {
                ui::setMainWindowEnabled(false);
                (new frmUser())->show();
            },
            this);
    });
    sys->addSeparator();
    mnuExit[0] = sys->addAction(QStringLiteral("注销..."));
    mnuExit[0]->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    mnuExit[1] = sys->addAction(QStringLiteral("退出"));
    // Ctrl+X is also a text box's cut. eventFilter leaves the menu's keys to the menu while the
    // search box has the focus, so there it exits instead of cutting. A shortcut added here is
    // taken from the search box in the same way.
    mnuExit[1]->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
    connect(mnuExit[0], &QAction::triggered, this, [this] { mnuExit_Click(0); });
    connect(mnuExit[1], &QAction::triggered, this, [this] { mnuExit_Click(1); });

    QMenu* archives = bar->addMenu(QStringLiteral("农户信息管理(&F)"));
    mnuEdit[0] = archives->addAction(QStringLiteral("企业信息"));
    mnuEdit[1] = archives->addAction(QStringLiteral("隶属部门"));
    archives->addSeparator();
    mnuBasic = archives->addAction(QStringLiteral("基本数据"));
    archives->addSeparator();
    mnuStat = archives->addAction(QStringLiteral("统计分析..."));
    connect(mnuStat, &QAction::triggered, this, [this] { openSummary(); });
    connect(mnuEdit[0], &QAction::triggered, this, open([] { return new frmCroInfo(); }));
    connect(mnuEdit[1], &QAction::triggered, this, open([] { return new frmManage(); }));
    connect(mnuBasic, &QAction::triggered, this, open([] { return new frmBasic(); }));

    QMenu* manage = bar->addMenu(QStringLiteral("系统数据管理(&M)"));
    mnuNote = manage->addAction(QStringLiteral("系统公告"));
    connect(mnuNote, &QAction::triggered, this, [this] { mnuNote_Click(); });
    mnuOut[0] = manage->addAction(QStringLiteral("备份与恢复..."));
    mnuOut[1] = manage->addAction(QStringLiteral("导出资料..."));
    connect(mnuOut[0], &QAction::triggered, this, [this] { showOnce<frmBak>(); });
    // frmOutput gets a function, not a list: the row ids are read from ListRecordset when it is
    // called, so they are those of that time. It holds this and may be called only while the main
    // window exists.
    connect(mnuOut[1], &QAction::triggered, this, open([this] { return new frmOutput([this] { return ListRecordset.rowids(); }); }));
    mnuImport = manage->addAction(QStringLiteral("导入农户资料..."));
    connect(mnuImport, &QAction::triggered, this, open([] { return new frmImport(); }));
    mnuHistory = manage->addAction(QStringLiteral("修改记录查询..."));
    connect(mnuHistory, &QAction::triggered, this, [this] { mnuHistory_Click(); });

    mnuPrint = bar->addAction(QStringLiteral("打印"));
    connect(mnuPrint, &QAction::triggered, this, [this] { ui::guarded([this] { ExportRecordsetToExcel(ListRecordset); }, this); });

    QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
    mnuView = help->addAction(QStringLiteral("公告信息"));
    // The open viewer shows the notes as they are now.
    connect(mnuView, &QAction::triggered, this, [this] { showOnce<frmView>(&frmView::reload); });
    mnuAbout = help->addAction(QStringLiteral("关于"));
    mnuAbout->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    connect(mnuAbout, &QAction::triggered, this, [this] {
        ui::guarded(
            [] {
                ui::setMainWindowEnabled(false);
                (new frmLogin())->show();
            },
            this);
    });
}

// Builds the bar from one table. A click is reported by the entry's place in that table, counted
// from 1 with the separators included, so adding, removing or moving an entry means changing the
// cases in tbrMenu_ButtonClick as well.
void frmInfo::buildToolbar() {
    tbrMenu = addToolBar(QStringLiteral("tbrMenu"));
    tbrMenu->setMovable(false);
    tbrMenu->setFloatable(false);
    tbrMenu->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbrMenu->setIconSize(QSize(24, 24));
    struct Button {
        const char* caption;
        const char* tip;
        int picture;  // 0: separator
    };
    // Places run 1 企业, 2 部门, 3 separator, 4 数据, 5 separator, 6 备份, 7 导出. The picture number is a
    // separate count: 数据 has picture 3 but place 4.
    const Button buttons[] = {{"企业", "企业信息", 1}, {"部门", "隶属部门信息", 2},       {nullptr, nullptr, 0},  {"数据", "基本数据", 3},
                              {nullptr, nullptr, 0},   {"备份", "备份数据与恢复数据", 4}, {"导出", "导出资料", 5}};
    for (int i = 0; i < 7; ++i) {
        const Button& b = buttons[i];
        QAction* a;
        if (!b.caption) {
            a = tbrMenu->addSeparator();
        } else {
            a = tbrMenu->addAction(ui::iltTool(b.picture), QString::fromUtf8(b.caption));
            a->setToolTip(QString::fromUtf8(b.tip));
        }
        const int index = i + 1;
        connect(a, &QAction::triggered, this, [this, index] { tbrMenu_ButtonClick(index); });
        tbrButtons.push_back(a);
    }
}

void frmInfo::tbrMenu_ButtonClick(int index) {
    // showOnce brings its own ui::guarded, so the backup button is answered before the guarded
    // switch.
    if (index == 6) {
        showOnce<frmBak>();
        return;
    }
    ui::guarded(
        [this, index] {
            switch (index) {
            case 1: (new frmCroInfo())->show(); break;
            case 2: (new frmManage())->show(); break;
            case 4: (new frmBasic())->show(); break;
            case 7: (new frmOutput([this] { return ListRecordset.rowids(); }))->show(); break;
            default: break;  // separators
            }
        },
        this);
}

// Index 0 logs the user off after a question; any other index closes the main window through
// close(), whose close event can still be refused.
void frmInfo::mnuExit_Click(int index) {
    if (index == 0) {
        if (ui::MsgBox(QStringLiteral("确认要注销用户吗?(Y/N)"), ui::Buttons::YesNo, ui::Icon::None) != ui::Answer::Yes) return;
        // The user has just confirmed, so ConfirmExit goes off before the forms are closed. Main
        // runs last, once CloseAllForms has returned.
        session().ConfirmExit = false;
        CloseAllForms(false);
        Main();
    } else {
        close();
    }
}

void frmInfo::mnuNote_Click() {
    // buildMenus connects this entry whoever is logged in; the right is tested on each click, so
    // it follows the current user.
    if (session().CurrentUserIsSuper) {
        ui::guarded([] { (new frmNote())->showModal(); }, this);
    } else {
        ui::MsgBox(QStringLiteral("权限不足"), ui::Buttons::OK);
    }
}

void frmInfo::mnuHistory_Click() {
    if (!session().CurrentUserIsSuper) {
        ui::MsgBox(QStringLiteral("权限不足"), ui::Buttons::OK);
        return;
    }
    ui::guarded([] { (new frmHistory())->show(); }, this);
}

void frmInfo::openSummary() {
    // The department chosen in the tree; the company node (or none) is the whole company.
    QTreeWidgetItem* node = selectedNode();
    // The selection comes from the key that selectNode stored, not from the tree widget's current
    // item. isDepartmentNode accepts null, so no selection gives 0 like the company node. Only the
    // id goes to the window, never a node that a rebuild would delete.
    const qint64 department = isDepartmentNode(node) ? node->data(0, DepartmentIdRole).toLongLong() : 0;
    ui::guarded([department] { (new frmStat(department))->show(); }, this);
}

void frmInfo::mnuPopMenuA_Click(int index) {
    ui::guarded(
        [this, index] {
            QTreeWidgetItem* node = selectedNode();
            if (index == 1) {
                // showNodeCount sets DepartmentCountRole together with the text's tail: 信贷部 with
                // 12 farmers reads 信贷部(12), and frmProperty is given that whole text. The test
                // must come before the main window is disabled, or a node without a count would
                // leave it disabled with nothing opened.
                if (isDepartmentNode(node) && node->data(0, DepartmentCountRole).isValid()) {
                    ui::setMainWindowEnabled(false);
                    (new frmProperty(node->text(0)))->show();
                }
                return;
            }
            if (index != 0) return;
            // Here the bare name is passed, trimmed and without the count. It is a null string for
            // the company node or no selection.
            frmManage::openOnDepartment(departmentNameOf(node));
        },
        this);
}

void frmInfo::mnuPopMenuB_Click(int index) {
    ui::guarded(
        [index] {
            ui::setMainWindowEnabled(false);
            if (index == 0) (new frmCroInfo())->show();
            else (new frmManage())->show();
        },
        this);
}
