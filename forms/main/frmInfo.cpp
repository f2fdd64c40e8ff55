#include "forms/main/frmInfo.h"

#include <QStatusBar>

#include "core/modManage.h"
#include "core/session.h"
#include "forms/common/Services.h"

// The smallest main window: it shows who is signed in. The full window
// (tree, list, search, menus) replaces this file.

namespace {
frmInfo* g_instance = nullptr;
}

frmInfo* frmInfo::instance() { return g_instance; }

frmInfo::frmInfo() {
    g_instance = this;
    ui::setMainWindow(this);
    setWindowTitle(ui::appTitle());
    session().ConfirmExit = true;
    session().AboutMode = true;
    auto* label = new QLabel(QStringLiteral("当前用户:") + session().CurrentUserName, this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    for (int i = 0; i < 3; ++i) {
        m_panels[size_t(i)] = new QLabel(this);
        statusBar()->addWidget(m_panels[size_t(i)], 1);
    }
    resize(700, 430);
}

frmInfo::~frmInfo() {
    if (g_instance == this) g_instance = nullptr;
}

void frmInfo::AddTreeView() {}
void frmInfo::mnuPopMenuA_Click(int) {}
QTreeWidgetItem* frmInfo::nodeByKey(const QString&) const { return nullptr; }
QString frmInfo::nodeKey(const QTreeWidgetItem*) { return {}; }
QTreeWidgetItem* frmInfo::departmentNodeAt(int) const { return nullptr; }
QTreeWidgetItem* frmInfo::selectedNode() const { return nullptr; }
void frmInfo::ManageLoad(bool) {}

void frmInfo::setPanelText(int panel, const QString& text) {
    if (panel >= 1 && panel <= 3) m_panels[size_t(panel - 1)]->setText(text);
}
QString frmInfo::panelText(int panel) const { return panel >= 1 && panel <= 3 ? m_panels[size_t(panel - 1)]->text() : QString(); }

bool frmInfo::queryUnload() {
    if (!session().ConfirmExit) return true;
    return ui::MsgBox(QStringLiteral("确认要退出吗?(Y/N)"), ui::Buttons::YesNo, ui::Icon::Information) == ui::Answer::Yes;
}

void frmInfo::formUnload() { CloseAllForms(false); }
