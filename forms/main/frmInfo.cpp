// frmInfo: construction, the farmer list and its search bar, the status bar,
// closing, and what other windows announce. The tree is in frmInfoTree.cpp,
// menus and toolbar in frmInfoShell.cpp, the layout in frmInfoLayout.cpp.
#include "forms/main/frmInfo.h"

#include <QGuiApplication>
#include <QScreen>

#include <QHeaderView>
#include <QStatusBar>
#include <algorithm>
#include <limits>
#include <utility>

#include "core/Notifier.h"
#include "core/backup/BackupSeries.h"
#include "core/db/DbError.h"
#include "core/ignore.h"
#include "core/list/DepartmentTree.h"
#include "forms/app/modManage.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/stores/FarmerStore.h"
#include "core/textrules.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"
#include "forms/main/MainMeasures.h"
#include "forms/records/FarmerCard.h"
#include "forms/records/frmEdit.h"

namespace {

using namespace mainwindow;

frmInfo* g_instance = nullptr;

const QString kDept = QStringLiteral("隶属部门");
const QString kNumber = QStringLiteral("农户编号");
const QString kName = QStringLiteral("姓名");

}  // namespace

// ============================================================ load

frmInfo* frmInfo::instance() { return g_instance; }

frmInfo::frmInfo() {
    g_instance = this;
    ui::setMainWindow(this);
    setWindowTitle(ui::appTitle());
    setFont(QFont(QStringLiteral("Arial"), 9));

    buildControls();
    buildMenus();
    buildToolbar();
    listenToNotifier();
    connect(&m_list, &list::FarmerList::searchFinished, this, &frmInfo::searchFinished);
    setMinimumSize(twips::toPx(kMinWidth), twips::toPx(kMinHeight));

    // Placement as saved (twips). A first run, with nothing saved, opens at
    // two thirds of the screen's free area, centred.
    auto read = [](const char* key, bool* ok) { return settings::get(QString::fromLatin1(key)).toInt(ok); };
    bool saved[4] = {};
    const int left = read("MainLeft", &saved[0]), top = read("MainTop", &saved[1]);
    const int width = read("MainWidth", &saved[2]), height = read("MainHeight", &saved[3]);
    if (saved[0] && saved[1] && saved[2] && saved[3]) {
        resize(std::max(twips::toPx(width), minimumWidth()), std::max(twips::toPx(height), minimumHeight()));
        move(twips::toPx(left), twips::toPx(top));
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const QSize size(std::max(area.width() * 2 / 3, minimumWidth()), std::max(area.height() * 2 / 3, minimumHeight()));
        resize(size);
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }

    imgPic[0]->setPixmap(ui::iltPicPixmap(6));
    imgPic[1]->setPixmap(ui::iltPicPixmap(13));
    imgPic[2]->setPixmap(ui::iltPicPixmap(14));

    session().ConfirmExit = true;
    session().AboutMode = true;
    ShowCounts = true;
    SortColumn = kNumber;
    TreeMouseButton = 2;
    layoutControls();

    // A database that cannot be read leaves the window open with what was built.
    ui::guarded(
        [this] {
            cboFind[0]->setCurrentIndex(0);
            setUpSearchBar();
            m_list.showAllColumns();
            m_list.setFilter(list::Filter{});
            AddTreeView();
            m_otherWrites.start(session().mainConnection());
        },
        this);

    tmrAutoBackup = new QTimer(this);
    tmrAutoBackup->setInterval(60 * 60 * 1000);
    connect(tmrAutoBackup, &QTimer::timeout, this, [this] { autoBackup(false); });
    tmrAutoBackup->start();
    // The automatic backup that failed when the program last ended.
    const QString failed = backup::takeAutoBackupFailure();
    if (!failed.isEmpty()) setPanelText(1, QStringLiteral("自动备份失败:") + failed);
}

frmInfo::~frmInfo() {
    m_list.dropBackgroundSearch();
    if (g_instance == this) g_instance = nullptr;
}

void frmInfo::buildControls() {
    m_client = new QWidget(this);
    setCentralWidget(m_client);
    m_client->installEventFilter(this);

    // Search bar.
    fraFind = new QFrame(m_client);
    fraFind->setFrameShape(QFrame::StyledPanel);
    imgPic[1] = new QLabel(fraFind);
    for (auto& c : cboFind) {
        c = new QComboBox(fraFind);
        c->setEditable(false);
    }
    cboFind[0]->addItem(QStringLiteral("员工详细资料"));
    cboFind[2]->addItems(list::comparisonTexts());
    cboFind[2]->hide();
    txtFind = new QLineEdit(fraFind);
    txtFind->setMaxLength(std::numeric_limits<int>::max());  // no length limit
    txtFind->installEventFilter(this);                       // the menus' shortcuts before the box's own keys
    cmdFind = new QPushButton(QStringLiteral("查询"), fraFind);
    connect(cboFind[0], &QComboBox::activated, this, [this] { ui::guarded([this] { setUpSearchBar(); }, this); });
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(0);
    connect(m_searchTimer, &QTimer::timeout, this, [this] { typedSearch(); });
    connect(txtFind, &QLineEdit::textChanged, this, [this] {
        // The list follows the typing; keystrokes that come faster than the
        // search are folded into one search on the latest text.
        if (!m_settingUp && cboFind[0]->currentIndex() == 0) m_searchTimer->start();
    });
    connect(txtFind, &QLineEdit::returnPressed, this, [this] { cmdFind_Click(); });
    connect(cmdFind, &QPushButton::clicked, this, [this] { cmdFind_Click(); });

    // Tree and its frame.
    tvwManage = new QTreeWidget(m_client);
    tvwManage->setHeaderHidden(true);
    tvwManage->setColumnCount(1);
    // Long department names scroll sideways instead of being cut short.
    tvwManage->header()->setStretchLastSection(false);
    tvwManage->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tvwManage->setIconSize(QSize(16, 16));
    tvwManage->viewport()->installEventFilter(this);
    connect(tvwManage, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // Keyboard moves; mouse clicks are handled on the button's release.
        if (!m_mouseInTree && current) nodeClick(current);
    });
    fraTvw = new QFrame(m_client);
    fraTvw->setFrameShape(QFrame::StyledPanel);
    imgPic[0] = new QLabel(fraTvw);
    chkCount = new QCheckBox(QStringLiteral("显示人数"), fraTvw);
    chkCount->setChecked(true);
    connect(chkCount, &QCheckBox::clicked, this, [this] {
        ShowCounts = chkCount->isChecked();
        // The tree's texts change; the current farmer stays the current one.
        ui::guarded([this] { keepingCurrentRow(0, [this] { AddTreeView(); }); }, this);
    });

    picMove = new SplitterBar(m_client);
    connect(picMove, &SplitterBar::released, this, [this](int leftPx) { setSplitterLeft(twips::fromPx(leftPx)); });

    // List and its buttons.
    dgdmain = new ui::DataGrid(m_client);
    buildListPopup();
    connect(dgdmain, &QAbstractItemView::doubleClicked, this, [this] { OpenEditorForCurrentRow(); });
    connect(dgdmain, &ui::DataGrid::enterPressed, this, [this] { OpenEditorForCurrentRow(); });
    connect(dgdmain, &ui::DataGrid::headClick, this, [this](int column) {
        if (!ListRecordset.isOpen() || column < 0 || column >= ListRecordset.fieldCount()) return;
        SortColumn = ListRecordset.field(column).name;
        ManageLoad(WholeCompany);
    });
    fraEdit = new QFrame(m_client);
    fraEdit->setFrameShape(QFrame::StyledPanel);
    imgPic[2] = new QLabel(fraEdit);
    const QStringList captions = {QStringLiteral("添加(&A)"), QStringLiteral("修改(&E)"), QStringLiteral("删除(&D)"),
                                  QStringLiteral("关闭(&C)")};
    for (int i = 0; i < 4; ++i) {
        cmdButton[size_t(i)] = new QPushButton(captions[i], fraEdit);
        connect(cmdButton[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdButton_Click(i); });
    }

    // Status bar.
    for (int i = 0; i < 3; ++i) {
        m_panels[size_t(i)] = new QLabel(this);
        m_panels[size_t(i)]->setFrameShape(QFrame::Panel);
        m_panels[size_t(i)]->setFrameShadow(QFrame::Sunken);
        // The counts keep their width; the list's text takes the rest.
        if (i == 0) m_panels[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        statusBar()->addWidget(m_panels[size_t(i)], i == 0 ? 1 : 0);
    }
    statusBar()->setSizeGripEnabled(true);

    // Pop-up menus of the tree.
    for (auto& m : mnuPopUp) m = new QMenu(QStringLiteral("popMenu"), this);
    mnuPopMenuA[0] = mnuPopUp[0]->addAction(QStringLiteral("部门编辑(&E)..."));
    mnuPopMenuA[1] = mnuPopUp[0]->addAction(QStringLiteral("部门属性(&P)..."));
    mnuPopMenuB[0] = mnuPopUp[1]->addAction(QStringLiteral("企业属性(&R)..."));
    mnuPopMenuB[1] = mnuPopUp[1]->addAction(QStringLiteral("部门编辑(&E)..."));
    for (int i = 0; i < 2; ++i) {
        mnuPopUp[size_t(i)]->addSeparator();
        mnuPopStat[size_t(i)] = mnuPopUp[size_t(i)]->addAction(QStringLiteral("统计分析(&S)..."));
        connect(mnuPopStat[size_t(i)], &QAction::triggered, this, [this] { openSummary(); });
        connect(mnuPopMenuA[size_t(i)], &QAction::triggered, this, [this, i] { mnuPopMenuA_Click(i); });
        connect(mnuPopMenuB[size_t(i)], &QAction::triggered, this, [this, i] { mnuPopMenuB_Click(i); });
    }
}

// The list's pop-up: the card's command (forms/records) with the list's
// own, each doing what its button or menu item does.
void frmInfo::buildListPopup() {
    mnuListPopup = records::addFarmerCardPopup(dgdmain);
    QAction* card = mnuListPopup->actions().value(0);
    auto add = [this](const QString& text, const char* name, QAction* before) {
        auto* a = new QAction(text, mnuListPopup);
        a->setObjectName(QLatin1String(name));
        mnuListPopup->insertAction(before, a);
        return a;
    };
    mnuListEdit = add(QStringLiteral("修改(&E)..."), "mnuListEdit", card);
    mnuListAdd = add(QStringLiteral("添加(&A)..."), "mnuListAdd", card);
    mnuListDelete = add(QStringLiteral("删除(&D)"), "mnuListDelete", card);
    mnuListPopup->insertSeparator(card);
    mnuListPrint = add(QStringLiteral("打印(&P)"), "mnuListPrint", nullptr);
    mnuListExport = add(QStringLiteral("导出资料(&O)..."), "mnuListExport", nullptr);
    mnuListPopup->addSeparator();
    mnuListStat = add(QStringLiteral("统计分析(&S)..."), "mnuListStat", nullptr);
    connect(mnuListEdit, &QAction::triggered, this, [this] { cmdButton_Click(EditFarmer); });
    connect(mnuListAdd, &QAction::triggered, this, [this] { cmdButton_Click(AddFarmer); });
    connect(mnuListDelete, &QAction::triggered, this, [this] { cmdButton_Click(DeleteFarmer); });
    connect(mnuListPrint, &QAction::triggered, this, [this] { mnuPrint->trigger(); });
    connect(mnuListExport, &QAction::triggered, this, [this] { mnuOut[1]->trigger(); });
    connect(mnuListStat, &QAction::triggered, this, [this] { openSummary(); });
    // The row's commands only with a current row.
    connect(mnuListPopup, &QMenu::aboutToShow, this, [this] {
        const bool row = ListRecordset.isOpen() && !ListRecordset.eof() && !ListRecordset.bof();
        mnuListEdit->setEnabled(row);
        mnuListDelete->setEnabled(row);
    });
}

// ============================================================ close, log-out

bool frmInfo::queryUnload() {
    if (!session().ConfirmExit) return true;
    return ui::MsgBox(QStringLiteral("确认要退出吗?(Y/N)"), ui::Buttons::YesNo, ui::Icon::Information) == ui::Answer::Yes;
}

void frmInfo::savePlacement() {
    if (isMinimized()) return;  // keeps the placement saved before
    settings::save(QStringLiteral("MainLeft"), QString::number(twips::fromPx(x())));
    settings::save(QStringLiteral("MainTop"), QString::number(twips::fromPx(y())));
    settings::save(QStringLiteral("MainWidth"), QString::number(twips::fromPx(width())));
    settings::save(QStringLiteral("MainHeight"), QString::number(twips::fromPx(height())));
}

void frmInfo::formUnload() {
    m_otherWrites.stop();
    m_followTimer->stop();
    m_searchTimer->stop();
    m_list.dropBackgroundSearch();
    dgdmain->setRecordset(nullptr);
    ListRecordset.Close();
    savePlacement();
    tmrAutoBackup->stop();
    autoBackup(true);
    CloseAllForms(false);
}

void frmInfo::autoBackup(bool atExit) {
    bool deferred = false;
    const QString failed = backup::automaticBackupOf(programFolder(), QDateTime::currentDateTime(), &deferred);
    if (deferred && !atExit) {
        // A change (an import) is being written: the backup follows it.
        QTimer::singleShot(kBackupRetryMs, this, [this] { autoBackup(false); });
        return;
    }
    if (failed.isEmpty()) return;
    if (atExit) backup::rememberAutoBackupFailure(failed);
    else setPanelText(1, QStringLiteral("自动备份失败:") + failed);
}

// ============================================================ status bar

void frmInfo::setPanelText(int panel, const QString& text) {
    if (panel < 1 || panel > 3) return;
    QLabel* p = m_panels[size_t(panel - 1)];
    p->setText(text);
    if (panel == 1) p->setToolTip(text);  // readable in full where the bar is narrow
}
QString frmInfo::panelText(int panel) const { return panel >= 1 && panel <= 3 ? m_panels[size_t(panel - 1)]->text() : QString(); }

// ============================================================ list

void frmInfo::setUpSearchBar() {
    m_settingUp = true;
    cboFind[1]->clear();
    if (cboFind[0]->currentIndex() == 0) {
        cboFind[2]->show();
        txtFind->setToolTip(QStringLiteral("请输入查询内容"));
        m_findBoxLeft = 5820;
        m_findBoxInset = 6760;
        m_list.readViewColumns(session().mainConnection());
        const QStringList& names = m_list.viewColumns();
        for (int i = 0; i < names.size(); ++i) cboFind[1]->insertItem(i, names[i]);
    }
    if (cboFind[1]->count() > 0) cboFind[1]->setCurrentIndex(0);
    cboFind[2]->setCurrentIndex(0);
    m_settingUp = false;
    layoutControls();
}

QStringList frmInfo::listColumnNames() const { return m_list.columnNames(); }

// The search bar's column, comparison and text become the list's filter and columns.
void frmInfo::applySearchBar() {
    const QString column = cboFind[1]->currentText();
    if (!m_list.isViewColumn(column))
        throw db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(column));
    m_searchLabel = QStringLiteral("农户详细资料-") + column;
    const QString value = textrules::trimSpaces(txtFind->text());
    list::Filter filter;
    if (!value.isEmpty()) {
        filter.kind = FilterKind::Search;
        filter.column = column;
        filter.comparison = cboFind[2]->currentText();
        filter.value = value;
    }
    m_list.setFilter(filter);
    m_list.showSearchColumns(column);
}

void frmInfo::cmdFind_Click() {
    m_searchTimer->stop();
    if (cboFind[0]->currentIndex() != 0) return;
    ui::guarded(
        [this] {
            applySearchBar();
            ManageLoad(false);
        },
        this);
}

// The search that typing starts. On 姓名, 身份证号, 隶属部门 and 农户编号 their
// own indexes answer within a few milliseconds, so it runs at once as 查询
// does; on any other column it reads the whole table and runs in the
// background, the list following when it is done.
void frmInfo::typedSearch() {
    if (cboFind[0]->currentIndex() != 0) return;
    ui::guarded(
        [this] {
            applySearchBar();
            static const QStringList indexed = {kName, QStringLiteral("身份证号"), kDept, kNumber};
            const list::Filter& filter = m_list.filter();
            if (filter.kind == FilterKind::Search && !indexed.contains(filter.column)) startBackgroundSearch();
            else ManageLoad(false);
        },
        this);
}

void frmInfo::startBackgroundSearch() {
    WholeCompany = false;  // as ManageLoad(false) will have it
    m_list.startBackgroundSearch(session().mainConnection(), SortColumn);
}

void frmInfo::searchFinished(bool ok, const QString& description) {
    if (!ok) {
        // As ManageLoad reports a list that cannot be read.
        setPanelText(1, QStringLiteral("错误：") + description);
        return;
    }
    ManageLoad(false);
    m_list.dropReadyKeys();
}

void frmInfo::openList() { m_list.open(ListRecordset, session().mainConnection(), WholeCompany, SortColumn); }

frmInfo::RowMark frmInfo::markListRow(const QString& farmerNumber) {
    if (!ListRecordset.isOpen()) return {};
    return m_list.markRow(session().mainConnection(), SortColumn, farmerNumber);
}

void frmInfo::reloadAfterRewrite(const RowMark& mark) {
    m_list.keepKeysOnce(mark);
    ManageLoad(WholeCompany);
}

void frmInfo::keepingCurrentRow(qint64 rowid, const std::function<void()>& reload) {
    int before = -1;
    if (ListRecordset.isOpen() && ListRecordset.currentIndex() >= 0) {
        before = ListRecordset.currentIndex();
        if (rowid == 0) rowid = ListRecordset.Bookmark().toLongLong();
    }
    reload();
    if (!ListRecordset.isOpen() || ListRecordset.RecordCount() <= 0) return;
    if (rowid != 0) {
        try {
            ListRecordset.setBookmark(qlonglong(rowid));
            return;
        } catch (const db::DbError&) {
            ignoreError("the row is no longer listed; the nearest row becomes the current one");
        }
    }
    if (before >= 0) ListRecordset.setAbsolutePosition(std::min(before, ListRecordset.RecordCount() - 1) + 1);
}

void frmInfo::writeListPanel() {
    if (!m_list.showsAllColumns()) {
        // Amounts compared as numbers: the cells that are not numbers were left out, and the user is told how many.
        const QString notNumbers =
            m_cellsNotNumbers && *m_cellsNotNumbers > 0 ? QStringLiteral("(另有%1项非数字,未比较)").arg(*m_cellsNotNumbers) : QString();
        setPanelText(1, QStringLiteral("查询 [") + m_searchLabel + QStringLiteral("] 找到符合条件的记录") + QString::number(ListCount) +
                            QStringLiteral("条") + notNumbers);
        return;
    }
    QString what;
    if (WholeCompany) {
        QTreeWidgetItem* root = nodeByKey(QStringLiteral("A"));
        what = QStringLiteral("公司:") + (root ? root->text(0) : QString());
    } else {
        what = QStringLiteral("部门:") + session().SelectedDepartmentName;
    }
    setPanelText(1, QLatin1Char('[') + what + QStringLiteral("]共有") + QString::number(ListCount) + QStringLiteral("个人"));
}

void frmInfo::ManageLoad(bool wholeCompany) {
    try {
        WholeCompany = wholeCompany;
        // Opened again in place (the grid keeps its header while the columns
        // stay the same); a list that cannot be read is left closed.
        try {
            openList();
        } catch (...) {
            if (ListRecordset.isOpen()) ListRecordset.Close();
            throw;
        }
        ListCount = ListRecordset.RecordCount();
        recountIfOthersWrote();
        m_cellsNotNumbers = wholeCompany ? std::nullopt : m_list.cellsNotNumbers(session().mainConnection());
        cmdButton[EditFarmer]->setEnabled(ListCount > 0);
        cmdButton[DeleteFarmer]->setEnabled(ListCount > 0);
        writeListPanel();
        dgdmain->setRecordset(&ListRecordset);
    } catch (...) {
        int number;
        QString description;
        ui::describeCurrentException(number, description);
        setPanelText(1, QStringLiteral("错误：") + description);
    }
}

void frmInfo::OpenEditorForCurrentRow() {
    ui::guarded(
        [this] {
            if (!ListRecordset.isOpen() || ListRecordset.eof() || ListRecordset.bof()) return;
            const QString number = textrules::trimSpaces(textrules::textOf(ListRecordset.value(kNumber)));
            auto* e = new frmEdit();
            e->show();
            e->subLoad(number);
        },
        this);
}

void frmInfo::cmdButton_Click(int index) {
    switch (index) {
    case AddFarmer:
        ui::guarded(
            [] {
                auto* e = new frmEdit();
                e->show();
                e->cmdEdit_Click(frmEdit::Add);
            },
            this);
        break;
    case EditFarmer: OpenEditorForCurrentRow(); break;
    case DeleteFarmer: ui::guarded([this] { deleteCurrentRow(); }, this); break;
    case ExitProgram: close(); break;
    default: break;
    }
}

void frmInfo::deleteCurrentRow() {
    Session& s = session();
    if (!ListRecordset.isOpen() || ListRecordset.eof() || ListRecordset.bof()) return;
    const QString number = textrules::trimSpaces(textrules::textOf(ListRecordset.value(kNumber)));
    // The question names the farmer it is about.
    if (ui::MsgBox(records::deleteQuestion(number, textrules::textOf(ListRecordset.value(kName))), ui::Buttons::YesNo,
                   ui::Icon::Information) != ui::Answer::Yes)
        return;
    const int row = ListRecordset.currentIndex();
    // The farmer as the row shows it: a change by another user since is not
    // deleted unseen.
    QHash<QString, QVariant> shown;
    for (int i = 0; i < ListRecordset.fieldCount(); ++i) shown.insert(ListRecordset.field(i).name, ListRecordset.value(i));
    switch (stores::FarmerStore(s.mainConnection()).removeAsShown(number, ListRecordset.Bookmark().toLongLong(), shown)) {
    case stores::FarmerStore::RemoveResult::Removed: break;
    case stores::FarmerStore::RemoveResult::NotThere:
        ui::MsgBox(QStringLiteral("发生错误,在数据库中未找该编号的农户!"), ui::Buttons::OK, ui::Icon::Information);
        return;
    case stores::FarmerStore::RemoveResult::ChangedMeanwhile:
        ui::MsgBox(QStringLiteral("此记录已被其他用户修改,请关闭后重新打开。"), ui::Buttons::OK, ui::Icon::Critical);
        // The list shows the row as it is now, still the current one.
        keepingCurrentRow(0, [this] {
            openList();
            dgdmain->setRecordset(&ListRecordset);
        });
        return;
    }

    --ListCount;
    if (ListCount <= 0) {
        cmdButton[EditFarmer]->setEnabled(false);
        cmdButton[DeleteFarmer]->setEnabled(false);
    }
    const bool departmentList = !WholeCompany && m_list.filter().kind == FilterKind::Department;
    // The node of the listed department gets the new count, even when counts
    // are hidden; a node clicked since with the right button is left alone.
    if (departmentList)
        if (QTreeWidgetItem* node = listedDepartmentNode()) showNodeCount(node, s.SelectedDepartmentName, ListCount);
    // The farmer is gone: the company count follows before the list is read
    // again, so a failing re-read cannot leave it counted.
    --s.CompanyFarmerCount;
    setPanelText(3, QStringLiteral("公司农户数:") + QString::number(s.CompanyFarmerCount) + QStringLiteral("个"));
    openList();
    // The row that took the deleted one's place becomes the current one.
    if (ListRecordset.RecordCount() > 0) ListRecordset.setAbsolutePosition(std::min(row, ListRecordset.RecordCount() - 1) + 1);
    dgdmain->setRecordset(&ListRecordset);
    if (departmentList)
        setPanelText(
            1, QLatin1Char('[') + s.SelectedDepartmentName + QStringLiteral("]共有") + QString::number(ListCount) + QStringLiteral("个人"));
    else writeListPanel();
    ui::MsgBox(QStringLiteral("删除成功!"), ui::Buttons::OK, ui::Icon::Information);
}

// ============================================================ what other windows announce

void frmInfo::listenToNotifier() {
    Notifier& n = notifier();
    connect(&n, &Notifier::farmerRewriting, this, [this](const QString& number) { notifier().relay([&] { farmerRewriting(number); }); });
    connect(&n, &Notifier::farmersChanged, this, [this](const QVector<qint64>& ids, Notifier::FarmerChange kind, qint64 rowid) {
        notifier().relay([&] { farmersChanged(ids, kind, rowid); });
    });
    connect(&n, &Notifier::departmentsChanged, this, [this] { notifier().relay([&] { AddTreeView(); }); });
    connect(&n, &Notifier::companyChanged, this, [this](const QString& name) { notifier().relay([&] { companyChanged(name); }); });
    connect(&n, &Notifier::databaseClosing, this, [this] { notifier().relay([&] { databaseClosing(); }); });
    connect(&n, &Notifier::databaseReopened, this, [this](bool replaced) { notifier().relay([&] { databaseReopened(replaced); }); });
    // Other programs' writes on a server: followed a moment later, so that
    // many commits in a row cost one reload.
    m_followTimer = new QTimer(this);
    m_followTimer->setSingleShot(true);
    connect(m_followTimer, &QTimer::timeout, this, &frmInfo::followOtherWrites);
    connect(&n, &Notifier::otherProgramsWrote, this, [this](const QStringList& tables) {
        for (const QString& t : tables)
            if (!m_othersWrote.contains(t)) m_othersWrote << t;
        if (!m_followTimer->isActive()) m_followTimer->start(150);
    });
}

// The tree, its counts and the list read again after other programs wrote
// farmers, departments or the company; the current row stays on its farmer
// while he is listed. Later while a window of the main window's is open (the
// main window is disabled then) or a search is still being typed.
void frmInfo::followOtherWrites() {
    if (!isEnabled() || searchPending()) {
        m_followTimer->start(500);
        return;
    }
    const QStringList tables = std::exchange(m_othersWrote, {});
    const bool farmers = tables.contains(QStringLiteral("农户详细资料")), departments = tables.contains(QStringLiteral("隶属部门"));
    try {
        QString current;
        if (ListRecordset.isOpen() && !ListRecordset.eof() && !ListRecordset.bof())
            current = textrules::textOf(ListRecordset.value(kNumber));
        if (departments) {
            const bool whole = WholeCompany;
            AddTreeView();  // ends with the whole company
            if (!whole) ManageLoad(false);
        } else if (farmers) {
            ManageLoad(WholeCompany);
        }
        if ((departments || farmers) && !current.isEmpty() && ListRecordset.isOpen()) {
            const int c = ListRecordset.indexOf(kNumber);
            for (int r = 0; r < ListRecordset.RecordCount(); ++r)
                if (ListRecordset.valueAt(r, c).toString() == current) {
                    ListRecordset.setAbsolutePosition(r + 1);
                    break;
                }
        }
        if (tables.contains(QStringLiteral("公司信息"))) companyChanged(list::companyName(session().mainConnection()));
    } catch (...) {
        int number;
        QString description;
        ui::describeCurrentException(number, description);
        setPanelText(1, QStringLiteral("错误：") + description);
    }
}

void frmInfo::farmerRewriting(const QString& farmerNumber) { m_rewriting = markListRow(farmerNumber); }

void frmInfo::farmersChanged(const QVector<qint64>& departmentIds, Notifier::FarmerChange kind, qint64 rowid) {
    const std::optional<RowMark> mark = std::exchange(m_rewriting, std::nullopt);
    if (kind == Notifier::FarmerChange::Many) {
        AddTreeView();  // every count, then the whole company
        return;
    }
    Session& s = session();
    // The company count first, so that a list that fails to load cannot
    // leave it behind.
    if (!departmentIds.isEmpty())
        setPanelText(3, QStringLiteral("公司农户数:") + QString::number(s.CompanyFarmerCount) + QStringLiteral("个"));
    // The list the user looks at (the whole company, the department or the
    // search), its current row on the farmer written.
    keepingCurrentRow(rowid, [&] {
        if (kind == Notifier::FarmerChange::Rewrite && mark) reloadAfterRewrite(*mark);
        else ManageLoad(WholeCompany);
    });
    // The departments that gained or lost a farmer show their new counts
    // (counted by name, as the tree counts them), even when counts are hidden.
    for (qint64 id : departmentIds)
        if (QTreeWidgetItem* node = departmentNode(id)) {
            const QString name = node->data(0, DepartmentNameRole).toString();
            const int count = list::farmersInDepartmentNamed(s.mainConnection(), name);
            showNodeCount(node, name, count);
        }
}

void frmInfo::companyChanged(const QString& companyName) {
    if (QTreeWidgetItem* root = nodeByKey(QStringLiteral("A")))
        root->setText(0, companyName.isEmpty() ? QStringLiteral("公司") : companyName);
}

// Nothing read from the file before a copy is written back into it
// afterwards: the list lets go of it.
void frmInfo::databaseClosing() {
    db::Connection* main = session().MainConnection.get();
    if (ListRecordset.isOpen() && ListRecordset.activeConnection() == main) ListRecordset.Close();
}

// A restored file may hold other departments: the tree and its counts are
// rebuilt with the list (AddTreeView ends with ManageLoad(true)).
void frmInfo::databaseReopened(bool replaced) {
    m_otherWrites.start(session().mainConnection());  // the main connection's own writes are those of its new server process
    if (replaced) AddTreeView();
    else ManageLoad(true);
}
