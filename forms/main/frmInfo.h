#pragma once
// frmInfo: the main window. The department tree on the left, the farmer list
// with its search bar on the right, menus, toolbar and status bar around them.
// It keeps itself current by listening to the Notifier: other windows
// announce what they wrote and never call into it. The list's rows, order
// and search are core/list/FarmerList; this window shows them.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/Notifier.h"
#include "core/OtherWrites.h"
#include "core/db/Recordset.h"
#include "core/list/FarmerList.h"
#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"
#include "forms/common/Icons.h"
#include "forms/common/SplitterBar.h"

class frmInfo : public ui::FormMainWindow {
    Q_OBJECT
public:
    frmInfo();
    ~frmInfo() override;
    // The one main window, or nullptr when none is loaded.
    static frmInfo* instance();

    // ---- department tree
    // Rebuilds the tree and the company counts, then lists every farmer.
    void AddTreeView();
    // The counts read again when another program wrote since they were (every reload).
    void recountIfOthersWrote();
    // 0: edit the selected department in frmManage; 1: its properties.
    void mnuPopMenuA_Click(int index);
    // 统计分析 of the department chosen in the tree (the whole company on its node).
    void openSummary();
    QTreeWidget* tvwManage = nullptr;
    // Node keys: "A" for the company, "C1", "C2", "CC1" ... for departments.
    QTreeWidgetItem* nodeByKey(const QString& key) const;
    static QString nodeKey(const QTreeWidgetItem* node);
    // What a department node carries beside its text: the department's id,
    // its name as stored (the text adds the count, and trims the name) and the
    // count its text shows (none while the text shows no count). What a click
    // selects and which pop-up menu a node offers are read from these, never
    // from the text.
    enum NodeRole { KeyRole = Qt::UserRole, DepartmentIdRole, DepartmentNameRole, DepartmentCountRole };
    // A department's node (not the company's).
    static bool isDepartmentNode(const QTreeWidgetItem* node);
    // The department's name as the tree shows it (trimmed); "" for any other node.
    static QString departmentNameOf(const QTreeWidgetItem* node);
    // Text "name(count)", and the count as the node's data.
    static void showNodeCount(QTreeWidgetItem* node, const QString& name, int count);
    // The node of that department, nullptr when the tree has none.
    QTreeWidgetItem* departmentNode(qint64 departmentId) const;
    // The department node of the row at 0-based position p of
    // "select * from 隶属部门 order by 层次,id" (the tree's node number p + 2).
    QTreeWidgetItem* departmentNodeAt(int position) const;
    // The node last clicked (looked up by its key), nullptr when gone.
    QTreeWidgetItem* selectedNode() const;
    const QString& selectedNodeKey() const { return m_selectedNodeKey; }
    // The node taken as the one last clicked (a click does it).
    void selectNode(QTreeWidgetItem* node);
    bool ShowCounts = true;

    // ---- farmer list
    void ManageLoad(bool wholeCompany);
    // A farmer's row as the list sees it, taken just before the row is
    // rewritten in place (the editor's save) and handed to reloadAfterRewrite.
    using RowMark = list::FarmerList::RowMark;
    RowMark markListRow(const QString& farmerNumber);
    // ManageLoad(false) after the row of the mark was rewritten. The list keeps
    // the row keys it has when nothing else was written since they were read
    // and the row keeps its place (same sort value, still in or out of the
    // list); otherwise the keys are read again.
    void reloadAfterRewrite(const RowMark& mark);
    db::Recordset ListRecordset;
    int ListCount = 0;
    ui::DataGrid* dgdmain = nullptr;
    // The buttons under the list by their index, which is also the number
    // cmdButton_Click takes.
    enum ListCommand { AddFarmer = 0, EditFarmer = 1, DeleteFarmer = 2, ExitProgram = 3 };
    std::array<QPushButton*, 4> cmdButton{};  // by ListCommand

    // ---- status bar: panels 1 to 3
    void setPanelText(int panel, const QString& text);
    QString panelText(int panel) const;
    // On a server: the panel that says the connection was lost or is back
    // (empty and hidden otherwise; "back" stays kLinkShownMs).
    QLabel* linkPanel() const { return m_linkPanel; }
    static constexpr int kLinkShownMs = 60000;
    void serverLinkChanged(bool back, const QString& reason);
    OtherWrites& otherWrites() { return m_otherWrites; }

    // ---- the rest of the window (tests and the window's own handlers)
    // A text "name(count)" cut back to the name (the properties window's
    // caption is given as such a text); nullopt-like
    // empty result with ok = false when the text has no "(...)" ending of at
    // least three characters.
    static QString cutNodeName(const QString& text, bool* ok = nullptr);

    QCheckBox* chkCount = nullptr;
    QFrame* fraTvw = nullptr;
    QFrame* fraFind = nullptr;
    QFrame* fraEdit = nullptr;
    std::array<QLabel*, 3> imgPic{};
    std::array<QComboBox*, 3> cboFind{};
    QLineEdit* txtFind = nullptr;
    QPushButton* cmdFind = nullptr;
    SplitterBar* picMove = nullptr;
    QToolBar* tbrMenu = nullptr;
    std::vector<QAction*> tbrButtons;  // 1-based index i is tbrButtons[i - 1]
    std::array<QMenu*, 2> mnuPopUp{};
    QAction* mnuStat = nullptr;            // 统计分析...
    std::array<QAction*, 2> mnuPopStat{};  // 统计分析... in the tree's two pop-up menus
    // The list's pop-up (right button on a row, or the menu key): 修改, 添加
    // and 删除 as the buttons do, 打印档案 of the row, 打印 and 导出资料 of the
    // list and 统计分析 of what the tree has chosen, as the menus do.
    QMenu* mnuListPopup = nullptr;
    QAction* mnuListEdit = nullptr;
    QAction* mnuListAdd = nullptr;
    QAction* mnuListDelete = nullptr;
    QAction* mnuListPrint = nullptr;
    QAction* mnuListExport = nullptr;
    QAction* mnuListStat = nullptr;
    std::array<QAction*, 2> mnuPopMenuA{};
    std::array<QAction*, 2> mnuPopMenuB{};
    QAction* mnuUser = nullptr;
    std::array<QAction*, 2> mnuExit{};
    std::array<QAction*, 2> mnuEdit{};
    QAction* mnuBasic = nullptr;
    QAction* mnuNote = nullptr;
    QAction* mnuView = nullptr;
    std::array<QAction*, 2> mnuOut{};
    QAction* mnuImport = nullptr;
    QAction* mnuHistory = nullptr;  // 修改记录查询, super users only
    QAction* mnuPrint = nullptr;
    QAction* mnuAbout = nullptr;

    // List state.
    QString SortColumn = QStringLiteral("农户编号");
    bool WholeCompany = false;
    using FilterKind = list::Filter::Kind;
    FilterKind filterKind() const { return m_list.filter().kind; }
    bool listShowsAllColumns() const { return m_list.showsAllColumns(); }
    QStringList listColumnNames() const;
    QStringList viewColumns() const { return m_list.viewColumns(); }
    int TreeMouseButton = 2;

    // Handlers, callable directly.
    void cmdFind_Click();
    void cmdButton_Click(int index);
    void OpenEditorForCurrentRow();
    void mnuPopMenuB_Click(int index);
    void mnuExit_Click(int index);
    void mnuNote_Click();
    void mnuHistory_Click();
    void tbrMenu_ButtonClick(int index);
    // The splitter's mouse-up: limits, then the layout. In twips.
    void setSplitterLeft(int leftTwips);
    int splitterLeftTwips() const;
    // A search scheduled by typing has not run yet, or still runs in the
    // background (tests).
    bool searchPending() const { return m_searchTimer->isActive() || m_list.backgroundSearchRunning(); }
    // Once an hour: the automatic backup, when the archive changed.
    QTimer* tmrAutoBackup = nullptr;

    // How many times the list's keys were read from the engine (tests).
    quint64 listKeyReads() const { return m_list.keyReads(); }

protected:
    bool queryUnload() override;
    void formUnload() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The department node last clicked, held by its key and looked up again
    // in the tree when used, so that it never refers to a node that is gone.
    QString m_selectedNodeKey;
    void buildMenus();
    void buildToolbar();
    void buildListPopup();
    void buildControls();
    void layoutControls();
    void setUpSearchBar();
    void nodeClick(QTreeWidgetItem* node);
    void treeMouseUp(const QPoint& at);  // at: the mouse, global
    void openList();
    void writeListPanel();
    void deleteCurrentRow();
    QTreeWidgetItem* listedDepartmentNode() const;
    void savePlacement();
    // The automatic backup; a failure goes to the status bar (or, at exit,
    // to the next start's status bar), never into a message box.
    void autoBackup(bool atExit);
    static constexpr int kBackupRetryMs = 60 * 1000;  // after a backup put off by an open write
    // Shows the loaded window of that kind again, or a new one. `again` runs
    // on a window already loaded before it is shown (it may unload it).
    template <class T>
    void showOnce(void (T::*again)() = nullptr);
    void applySearchBar();
    void typedSearch();
    void startBackgroundSearch();
    void searchFinished(bool ok, const QString& description);
    // What other windows announce.
    void listenToNotifier();
    void farmerRewriting(const QString& farmerNumber);
    void farmersChanged(const QVector<qint64>& departmentIds, Notifier::FarmerChange kind, qint64 rowid);
    // Runs reload (which opens the list again) and puts the current row back
    // on the row of `rowid` (0: the row current before), or, when that row
    // is no longer listed, on the row nearest to where it stood.
    void keepingCurrentRow(qint64 rowid, const std::function<void()>& reload);
    void companyChanged(const QString& companyName);
    void databaseClosing();
    void databaseReopened(bool replaced);

    std::array<QLabel*, 3> m_panels{};
    QLabel* m_linkPanel = nullptr;
    QTimer* m_linkTimer = nullptr;
    QWidget* m_client = nullptr;
    QHash<QString, QTreeWidgetItem*> m_nodes;
    std::vector<QTreeWidgetItem*> m_departmentNodes;
    std::array<QIcon, ui::kPicCount + 1> m_treeIcons;  // each picture of the tree, drawn once
    QHash<qint64, QTreeWidgetItem*> m_nodesById;
    list::FarmerList m_list;
    std::optional<RowMark> m_rewriting;  // taken on farmerRewriting, used by the farmersChanged that follows
    QString m_searchLabel;
    // On a server: other programs' writes heard as they commit, followed
    // by the tree, counts and list a moment later (once no window of its
    // own is open).
    OtherWrites m_otherWrites;
    QTimer* m_followTimer = nullptr;
    QStringList m_othersWrote;
    void followOtherWrites();
    qint64 m_countsVersion = 0;               // the connection's data version when the tree's counts were read
    std::optional<qint64> m_cellsNotNumbers;  // a search comparing amounts: the column's cells that are not numbers
    int m_treeWidthTwips = 2600;
    int m_findBoxLeft = 5820;
    int m_findBoxInset = 6760;
    bool m_mouseInTree = false;
    QString m_pressedKey;   // node under the mouse when a button went down
    QString m_listNodeKey;  // node whose click loaded the department list
    QTimer* m_searchTimer = nullptr;
    bool m_settingUp = false;
};
