#include "forms/main/frmInfo.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <limits>
#include <sqlite3.h>
#include <thread>
#include <unordered_map>

#include "core/db/DbError.h"
#include "core/modManage.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/textrules.h"
#include "forms/admin/frmBak.h"
#include "forms/admin/frmNote.h"
#include "forms/admin/frmImport.h"
#include "forms/admin/frmOutput.h"
#include "forms/admin/frmUser.h"
#include "forms/admin/frmView.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"
#include "forms/login/frmLogin.h"
#include "forms/records/EditorChecks.h"
#include "forms/records/FarmerCard.h"
#include "forms/organisation/OrgCommon.h"
#include "forms/organisation/frmCroInfo.h"
#include "forms/organisation/frmManage.h"
#include "forms/organisation/frmProperty.h"
#include "forms/records/frmBasic.h"
#include "forms/records/frmEdit.h"

namespace {

frmInfo* g_instance = nullptr;

// Window measures, twips.
constexpr int kMinWidth = 8400;
constexpr int kMinHeight = 6400;
constexpr int kSplitterMin = 2000;
constexpr int kSplitterRightReserve = 6400;
constexpr int kSplitterWidth = 60;
constexpr int kFindBarHeight = 540;
constexpr int kBottomBarHeight = 560;
constexpr int kListMinWidth = 5200;  // the four buttons beside the frame's picture

// The columns of v农户详细资料 this window knows how to read from the base
// tables. A name is used in SQL only when it is in this list and in the
// view's own column list.
const QStringList& knownViewColumns() {
    static const QStringList names = {
        QStringLiteral("农户编号"), QStringLiteral("隶属部门"), QStringLiteral("姓名"), QStringLiteral("合同编号"),
        QStringLiteral("登记日期"), QStringLiteral("出生日期"), QStringLiteral("性别"), QStringLiteral("民族"),
        QStringLiteral("籍贯"), QStringLiteral("政治面貌"), QStringLiteral("户口性质"), QStringLiteral("乡(镇)"),
        QStringLiteral("村"), QStringLiteral("组"), QStringLiteral("项目1"), QStringLiteral("单位1"),
        QStringLiteral("品种1"), QStringLiteral("项目2"), QStringLiteral("单位2"), QStringLiteral("品种2"),
        QStringLiteral("状态"), QStringLiteral("身份证号"), QStringLiteral("家庭人口"), QStringLiteral("承包土地(亩)"),
        QStringLiteral("民间借贷(万元)"), QStringLiteral("身体状况"), QStringLiteral("其他主要成员"), QStringLiteral("配偶姓名"),
        QStringLiteral("欠信用社贷(万元)"), QStringLiteral("配偶单位"), QStringLiteral("其他"), QStringLiteral("遵纪守法情况"),
        QStringLiteral("借款人信用状况"), QStringLiteral("信贷员意见"), QStringLiteral("信用社意见"), QStringLiteral("核定借款额度"),
        QStringLiteral("年龄"), QStringLiteral("配偶年龄"), QStringLiteral("收入(元)1"), QStringLiteral("收入(元)2"),
        QStringLiteral("照片路径"), QStringLiteral("职务")};
    return names;
}

const QString kDept = QStringLiteral("隶属部门");
const QString kNumber = QStringLiteral("农户编号");
const QString kName = QStringLiteral("姓名");
const QString kPost = QStringLiteral("职务");

// The comparisons of the search bar, as listed, and their SQL operators.
const QStringList& comparisonTexts() {
    static const QStringList c = {QStringLiteral("Like "), QStringLiteral("= "), QStringLiteral(" < "), QStringLiteral(" > "),
                                  QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("<>")};
    return c;
}

// " < " → "<"; "" when the text is none of the listed comparisons.
QString sqlOperator(const QString& comparison) {
    if (!comparisonTexts().contains(comparison)) return {};
    QString op = comparison;
    op.remove(QLatin1Char(' '));
    return op;
}

// A typed date read as the editor reads it (2008-3-7, 2008/03/07, 2008年3月7日
// ...) and compared as stored (yyyy-MM-dd); other text unchanged.
QString normalisedDate(const QString& value) {
    const QDate d = records::readDate(value);
    return d.isValid() ? d.toString(Qt::ISODate) : value;
}

QString bracket(const QString& name) { return QLatin1Char('[') + name + QLatin1Char(']'); }

// A stored date (yyyy-MM-dd) written without leading zeros of month and day,
// 2018-02-05 as 2018-2-5; null for a value not stored in that form.
QString unpaddedDate(const QString& e) {
    return QStringLiteral("(case when %1 glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' then substr(%1, 1, 5) || "
                          "cast(substr(%1, 6, 2) as integer) || '-' || cast(substr(%1, 9, 2) as integer) end)")
        .arg(e);
}

// Text made only of ASCII letters and digits sorts in Chinese order exactly as
// letters compared without case, digits before letters, lower case first on a
// tie: cheaper than collation keys for numbers such as 农户编号.
constexpr bool isAsciiAlnum(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }

bool isPlainAlnum(const QString& s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return isAsciiAlnum(c.unicode()); });
}

int comparePlainAlnum(const QString& a, const QString& b) {
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const QChar x = a[i].toLower(), y = b[i].toLower();
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i].isLower() ? -1 : 1;
    return 0;
}

}  // namespace

// ============================================================ splitter

SplitterBar::SplitterBar(QWidget* parent) : QWidget(parent) { setCursor(Qt::SizeHorCursor); }

void SplitterBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_grabX = int(e->position().x());
    update();
}

void SplitterBar::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging || !(e->buttons() & Qt::LeftButton)) return;
    const int left = x() + int(e->position().x()) - m_grabX;
    move(left, y());
    emit moved(left);
}

void SplitterBar::mouseReleaseEvent(QMouseEvent*) {
    if (!m_dragging) return;
    m_dragging = false;
    update();
    emit released(x());
}

void SplitterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Dark grey while dragged, the window's colour otherwise.
    p.fillRect(rect(), m_dragging ? QColor(0x40, 0x40, 0x40) : palette().color(QPalette::Window));
}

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
    setMinimumSize(twips::toPx(kMinWidth), twips::toPx(kMinHeight));

    // Placement as saved (twips), defaults for a first run.
    auto read = [](const char* key, int def) {
        bool ok = false;
        const int v = settings::get(QString::fromLatin1(key), QString::number(def)).toInt(&ok);
        return ok ? v : def;
    };
    const int left = read("MainLeft", 1000), top = read("MainTop", 1000);
    const int width = read("MainWidth", 6500), height = read("MainHeight", 6500);
    resize(std::max(twips::toPx(width), minimumWidth()), std::max(twips::toPx(height), minimumHeight()));
    move(twips::toPx(left), twips::toPx(top));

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
            m_allColumns = true;
            m_filter = Filter{};
            AddTreeView();
        },
        this);
}

frmInfo::~frmInfo() {
    dropBackgroundSearch();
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
    cboFind[2]->addItems(comparisonTexts());
    cboFind[2]->hide();
    txtFind = new QLineEdit(fraFind);
    txtFind->setMaxLength(std::numeric_limits<int>::max());  // no length limit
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
        ui::guarded([this] { AddTreeView(); }, this);
    });

    picMove = new SplitterBar(m_client);
    connect(picMove, &SplitterBar::released, this, [this](int leftPx) { setSplitterLeft(twips::fromPx(leftPx)); });

    // List and its buttons.
    dgdmain = new ui::DataGrid(m_client);
    records::addFarmerCardPopup(dgdmain);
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
    const QStringList captions = {QStringLiteral("添加(&A)"), QStringLiteral("修改(&E)"), QStringLiteral("删除(&D)"), QStringLiteral("关闭(&C)")};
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
        connect(mnuPopMenuA[size_t(i)], &QAction::triggered, this, [this, i] { mnuPopMenuA_Click(i); });
        connect(mnuPopMenuB[size_t(i)], &QAction::triggered, this, [this, i] { mnuPopMenuB_Click(i); });
    }
}

// The backup window and the bulletin viewer leave the main window enabled, so
// their commands can be given again while they are open: the window already
// loaded comes to the front instead of a second one.
template <class T>
void frmInfo::showOnce(void (T::*again)()) {
    ui::guarded(
        [again] {
            for (QWidget* f : ui::loadedForms())
                if (auto* w = qobject_cast<T*>(f); w && !w->isUnloading()) {
                    if (again) {
                        (w->*again)();
                        if (w->isUnloading() || !ui::isLoaded(w)) return;
                    }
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
    auto open = [this](auto make) {
        return [this, make] { ui::guarded([make] { make()->show(); }, this); };
    };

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
    mnuExit[1]->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
    connect(mnuExit[0], &QAction::triggered, this, [this] { mnuExit_Click(0); });
    connect(mnuExit[1], &QAction::triggered, this, [this] { mnuExit_Click(1); });

    QMenu* archives = bar->addMenu(QStringLiteral("农户信息管理(&F)"));
    mnuEdit[0] = archives->addAction(QStringLiteral("企业信息"));
    mnuEdit[1] = archives->addAction(QStringLiteral("隶属部门"));
    archives->addSeparator();
    mnuBasic = archives->addAction(QStringLiteral("基本数据"));
    connect(mnuEdit[0], &QAction::triggered, this, open([] { return new frmCroInfo(); }));
    connect(mnuEdit[1], &QAction::triggered, this, open([] { return new frmManage(); }));
    connect(mnuBasic, &QAction::triggered, this, open([] { return new frmBasic(); }));

    QMenu* manage = bar->addMenu(QStringLiteral("系统数据管理(&M)"));
    mnuNote = manage->addAction(QStringLiteral("系统公告"));
    connect(mnuNote, &QAction::triggered, this, [this] { mnuNote_Click(); });
    mnuOut[0] = manage->addAction(QStringLiteral("备份与恢复..."));
    mnuOut[1] = manage->addAction(QStringLiteral("导出资料..."));
    connect(mnuOut[0], &QAction::triggered, this, [this] { showOnce<frmBak>(); });
    connect(mnuOut[1], &QAction::triggered, this, open([] { return new frmOutput(); }));
    mnuImport = manage->addAction(QStringLiteral("导入农户资料..."));
    connect(mnuImport, &QAction::triggered, this, open([] { return new frmImport(); }));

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
    const Button buttons[] = {{"企业", "企业信息", 1}, {"部门", "隶属部门信息", 2}, {nullptr, nullptr, 0}, {"数据", "基本数据", 3},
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
    if (index == 6) {
        showOnce<frmBak>();
        return;
    }
    ui::guarded(
        [index] {
            switch (index) {
            case 1: (new frmCroInfo())->show(); break;
            case 2: (new frmManage())->show(); break;
            case 4: (new frmBasic())->show(); break;
            case 7: (new frmOutput())->show(); break;
            default: break;  // separators
            }
        },
        this);
}

// ============================================================ layout

bool frmInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_client && event->type() == QEvent::Resize) {
        layoutControls();
    } else if (tvwManage && watched == tvwManage->viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint at = e->position().toPoint();
            QTreeWidgetItem* item = tvwManage->itemAt(at);
            // Left of a node's picture lie its expand arrow and the lines of the
            // levels above: a press there never picks the node. The arrow
            // expands or collapses; anywhere else there nothing happens.
            const int left = item ? tvwManage->visualItemRect(item).left() : 0;
            const bool besideNode = item && at.x() < left;
            const bool onArrow = besideNode && item->childCount() > 0 && at.x() >= left - tvwManage->indentation();
            if (event->type() == QEvent::MouseButtonDblClick) return besideNode && !onArrow;
            TreeMouseButton = e->button() == Qt::LeftButton ? 1 : e->button() == Qt::RightButton ? 2 : 4;
            m_mouseInTree = true;
            m_pressedKey = besideNode ? QString() : nodeKey(item);
            if (besideNode && !onArrow) return true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            QTreeWidgetItem* node = m_pressedKey.isEmpty() ? nullptr : nodeByKey(m_pressedKey);
            m_pressedKey.clear();
            m_mouseInTree = false;
            if (node && tvwManage->itemAt(e->position().toPoint()) == node) nodeClick(node);
            if (e->button() == Qt::RightButton) treeMouseUp(e->globalPosition().toPoint());
        }
    }
    return ui::FormMainWindow::eventFilter(watched, event);
}

void frmInfo::layoutControls() {
    if (!m_client) return;
    using twips::fromPx;
    using twips::toPx;
    const int sw = fromPx(m_client->width());
    const int sh = fromPx(m_client->height());
    const int treeTop = kFindBarHeight;
    const int treeHeight = std::max(0, sh - treeTop - kBottomBarHeight);
    // A window made narrower than the tree allows keeps the list and its
    // buttons in view: the tree gives way, and gets its width back when the
    // window widens again.
    const int treeWidth = std::min(m_treeWidthTwips, std::max(0, sw - kSplitterWidth - 80 - kListMinWidth));
    auto place = [](QWidget* w, int l, int t, int wd, int ht) { w->setGeometry(toPx(l), toPx(t), toPx(std::max(0, wd)), toPx(std::max(0, ht))); };

    place(fraFind, 0, 0, sw, kFindBarHeight);
    const int fw = sw;
    place(imgPic[1], 120, 120, 300, 300);
    place(cboFind[0], 480, 100, 1700, 340);
    place(cboFind[1], 2260, 100, 2000, 340);
    place(cboFind[2], 4340, 100, 1400, 340);
    place(txtFind, m_findBoxLeft, 100, fw - m_findBoxInset, 340);
    place(cmdFind, fw - 860, 80, 780, 380);

    place(tvwManage, 0, treeTop, treeWidth, treeHeight);
    if (!picMove->dragging()) place(picMove, treeWidth, treeTop, kSplitterWidth, sh - treeTop);
    const int gridLeft = treeWidth + kSplitterWidth;
    const int gridWidth = sw - treeWidth - 80;
    place(dgdmain, gridLeft, treeTop, gridWidth, treeHeight);
    const int barTop = treeTop + treeHeight;
    place(fraTvw, 0, barTop, treeWidth, kBottomBarHeight);
    place(imgPic[0], 120, 130, 300, 300);
    place(chkCount, 500, 110, std::max(0, treeWidth - 560), 340);
    place(fraEdit, gridLeft, barTop, gridWidth + 20, kBottomBarHeight);
    place(imgPic[2], 120, 130, 300, 300);
    const int editWidth = gridWidth + 20;
    int buttonLeft = editWidth - 1220;
    for (int i = 3; i >= 0; --i) {
        place(cmdButton[size_t(i)], buttonLeft, 90, 1100, 380);
        buttonLeft -= 1180;
    }
}

void frmInfo::setSplitterLeft(int leftTwips) {
    const int sw = twips::fromPx(m_client->width());
    int left = leftTwips;
    if (left < kSplitterMin) left = kSplitterMin;
    // The right limit wins when the two cross.
    if (left > sw - kSplitterRightReserve) left = sw - kSplitterRightReserve;
    m_treeWidthTwips = left;
    layoutControls();
}

int frmInfo::splitterLeftTwips() const { return twips::fromPx(picMove->x()); }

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
    m_searchTimer->stop();
    dropBackgroundSearch();
    dgdmain->setRecordset(nullptr);
    ListRecordset.Close();
    WorkRecordset.Close();
    savePlacement();
    CloseAllForms(false);
}

void frmInfo::mnuExit_Click(int index) {
    if (index == 0) {
        if (ui::MsgBox(QStringLiteral("确认要注销用户吗?(Y/N)"), ui::Buttons::YesNo, ui::Icon::None) != ui::Answer::Yes) return;
        session().ConfirmExit = false;
        CloseAllForms(false);
        Main();
    } else {
        close();
    }
}

void frmInfo::mnuNote_Click() {
    if (session().CurrentUserIsSuper) {
        ui::guarded([] { (new frmNote())->showModal(); }, this);
    } else {
        ui::MsgBox(QStringLiteral("权限不足"), ui::Buttons::OK);
    }
}

// ============================================================ status bar

void frmInfo::setPanelText(int panel, const QString& text) {
    if (panel < 1 || panel > 3) return;
    QLabel* p = m_panels[size_t(panel - 1)];
    p->setText(text);
    if (panel == 1) p->setToolTip(text);  // readable in full where the bar is narrow
}
QString frmInfo::panelText(int panel) const { return panel >= 1 && panel <= 3 ? m_panels[size_t(panel - 1)]->text() : QString(); }

// ============================================================ tree

QTreeWidgetItem* frmInfo::nodeByKey(const QString& key) const { return m_nodes.value(key, nullptr); }

QString frmInfo::nodeKey(const QTreeWidgetItem* node) { return node ? node->data(0, Qt::UserRole).toString() : QString(); }

QTreeWidgetItem* frmInfo::departmentNodeAt(int position) const {
    return position >= 0 && position < int(m_departmentNodes.size()) ? m_departmentNodes[size_t(position)] : nullptr;
}

QTreeWidgetItem* frmInfo::selectedNode() const {
    const QString& key = session().SelectedNodeKey;
    return key.isEmpty() ? nullptr : nodeByKey(key);
}

bool frmInfo::matchesCountPattern(const QString& text) { return text.contains(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')); }

QString frmInfo::cutNodeName(const QString& text, bool* ok) {
    const org::NodeText parts = org::splitNodeText(text);
    if (ok) *ok = parts.matched;
    return parts.name;
}

void frmInfo::AddTreeView() {
    Session& s = session();
    db::Connection& conn = s.mainConnection();
    tvwManage->hide();
    s.CompanyDepartmentCount = 0;
    s.CompanyFarmerCount = 0;
    if (s.sharedRecordset().isOpen()) s.sharedRecordset().Close();
    {
        const QSignalBlocker block(tvwManage);
        tvwManage->clear();
    }
    m_nodes.clear();
    m_departmentNodes.clear();

    // Root: the company.
    QString company;
    {
        db::Statement st(conn, QStringLiteral("select 公司名称 from 公司信息"));
        if (st.next() && !st.isNull(0)) company = st.text(0);
    }
    auto* root = new QTreeWidgetItem(QStringList{textrules::trimSpaces(company).isEmpty() ? QStringLiteral("公司") : company});
    root->setData(0, Qt::UserRole, QStringLiteral("A"));
    root->setIcon(0, ui::iltPic(1));
    tvwManage->addTopLevelItem(root);
    m_nodes.insert(QStringLiteral("A"), root);

    // Farmers per department id, in one pass over the department index; a
    // department's count is that of every department of the same name.
    std::unordered_map<qint64, int> perId;
    int total = 0;
    {
        db::Statement st(conn, QStringLiteral("select 隶属部门, count(*) from 农户详细资料 group by 隶属部门"));
        while (st.next()) {
            const int n = int(st.int64(1));
            total += n;
            if (!st.isNull(0)) perId[st.int64(0)] += n;
        }
    }

    struct Dept {
        qint64 id;
        QVariant name;
        QString parent;
        qint64 level;
    };
    constexpr qint64 kNoLevel = -1;  // a null 层次 is never a change of level
    std::vector<Dept> rows;
    {
        db::Statement st(conn, QStringLiteral("select id, 隶属部门, 上层部门, 层次 from 隶属部门 order by 层次,id"));
        while (st.next()) rows.push_back({st.int64(0), st.value(1), st.text(2), st.isNull(3) ? kNoLevel : st.int64(3)});
    }
    QHash<QString, int> perName;  // department names folded as the engine compares them
    if (ShowCounts)
        for (const Dept& d : rows)
            if (!d.name.isNull()) {
                auto it = perId.find(d.id);
                perName[textrules::foldNoCase(d.name.toString())] += it == perId.end() ? 0 : it->second;
                if (it != perId.end()) it->second = 0;  // an id is counted once
            }

    // Each level's picture drawn once per rebuild, not once per node.
    std::array<QIcon, ui::kPicCount + 1> icons;
    auto levelIcon = [&icons](int picture) -> const QIcon& {
        QIcon& icon = icons[size_t(picture)];
        if (icon.isNull()) icon = ui::iltPic(picture);
        return icon;
    };
    int level = 1, position = 1;
    QString prefix = QStringLiteral("C");
    QHash<QString, QTreeWidgetItem*> firstByName;  // exact name → first node
    m_departmentNodes.reserve(rows.size());
    for (const Dept& d : rows) {
        ++s.CompanyDepartmentCount;
        // The build level rises by one on every change of 层次 (equal to 层次
        // while the stored levels rise one at a time).
        if (d.level != kNoLevel && d.level != level) {
            position = 1;
            prefix += QLatin1Char('C');
            ++level;
        }
        const QString key = prefix + QString::number(position);
        const QString name = d.name.isNull() ? QString() : d.name.toString();
        // Parent: the first earlier department of that name; otherwise (a top
        // level department, or one whose parent was renamed) the company.
        QTreeWidgetItem* parent = firstByName.value(d.parent, nullptr);
        if (!parent) parent = root;
        QString text = textrules::trimSpaces(name);
        if (ShowCounts) text += QLatin1Char('(') + QString::number(d.name.isNull() ? 0 : perName.value(textrules::foldNoCase(name))) + QLatin1Char(')');
        auto* node = new QTreeWidgetItem(QStringList{text});
        node->setData(0, Qt::UserRole, key);
        node->setIcon(0, levelIcon(std::min(level + 1, ui::kPicCount)));
        parent->addChild(node);
        m_nodes.insert(key, node);
        m_departmentNodes.push_back(node);
        if (!d.name.isNull() && !firstByName.contains(name)) firstByName.insert(name, node);
        ++position;
    }
    s.CompanyFarmerCount = total;

    root->setExpanded(true);
    setPanelText(2, QStringLiteral("公司部门数:") + QString::number(s.CompanyDepartmentCount) + QStringLiteral("个"));
    setPanelText(3, QStringLiteral("公司农户数:") + QString::number(s.CompanyFarmerCount) + QStringLiteral("个"));
    ManageLoad(true);
    tvwManage->show();
}

void frmInfo::nodeClick(QTreeWidgetItem* node) {
    Session& s = session();
    s.SelectedNodeKey = nodeKey(node);
    if (TreeMouseButton != 1) return;
    const QString key = nodeKey(node);
    if (key == QLatin1String("A")) {
        ManageLoad(true);
        return;
    }
    m_allColumns = true;
    const QString text = node->text(0);
    if (key.startsWith(QLatin1Char('C')) && matchesCountPattern(text)) {
        bool ok = false;
        const QString name = cutNodeName(text, &ok);
        if (ok) s.SelectedDepartmentName = name;
    } else {
        s.SelectedDepartmentName = text;
    }
    m_filter = Filter{};
    m_filter.kind = FilterKind::Department;
    m_filter.department = s.SelectedDepartmentName;
    m_listNodeKey = key;
    ManageLoad(false);
}

// The node whose click loaded the department list, while it still stands for
// that department (a rebuild renumbers the keys).
QTreeWidgetItem* frmInfo::listedDepartmentNode() const {
    QTreeWidgetItem* node = m_listNodeKey.isEmpty() ? nullptr : nodeByKey(m_listNodeKey);
    if (!node) return nullptr;
    const QString text = node->text(0);
    bool ok = false;
    QString name = matchesCountPattern(text) ? cutNodeName(text, &ok) : QString();
    if (!ok) name = text;
    return name == m_filter.department ? node : nullptr;
}

void frmInfo::treeMouseUp(const QPoint& at) {
    QTreeWidgetItem* node = selectedNode();
    const bool department = node && matchesCountPattern(node->text(0)) && nodeKey(node).startsWith(QLatin1Char('C'));
    mnuPopUp[department ? 0 : 1]->popup(at);
}

void frmInfo::mnuPopMenuA_Click(int index) {
    ui::guarded(
        [this, index] {
            QTreeWidgetItem* node = selectedNode();
            if (index == 1) {
                if (node && nodeKey(node).startsWith(QLatin1Char('C')) && matchesCountPattern(node->text(0))) {
                    ui::setMainWindowEnabled(false);
                    (new frmProperty())->show();
                }
                return;
            }
            if (index != 0) return;
            const QString name = node ? cutNodeName(node->text(0)) : QString();
            ui::setMainWindowEnabled(false);
            auto* manage = new frmManage();
            manage->show();
            db::Recordset& rs = session().sharedRecordset2();
            if (rs.isOpen() && !rs.eof() && !rs.bof()) {
                if (textrules::trimSpaces(textrules::textOf(rs.value(kDept))) == name) return;
                if (QComboBox* list = manage->cboUser) {
                    for (int i = 1; i <= list->count() - 1; ++i) {
                        list->setCurrentIndex(i);
                        if (list->itemText(i) == name) {
                            rs.setAbsolutePosition(i + 1);
                            break;
                        }
                    }
                }
            }
            manage->dgdFind_RowColChange(0, 0);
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

// ============================================================ list

void frmInfo::setUpSearchBar() {
    m_settingUp = true;
    cboFind[1]->clear();
    if (cboFind[0]->currentIndex() == 0) {
        cboFind[2]->show();
        txtFind->setToolTip(QStringLiteral("请输入查询内容"));
        m_findBoxLeft = 5820;
        m_findBoxInset = 6760;
        m_viewColumns.clear();
        m_viewTypes.clear();
        db::Statement st(session().mainConnection(), QStringLiteral("select * from v农户详细资料"));
        for (int i = 0; i < st.columnCount(); ++i) {
            const QString name = st.columnName(i);
            m_viewColumns << name;
            m_viewTypes.insert(name, db::describeColumn(name, st.declaredType(i)).type);
            cboFind[1]->insertItem(i, name);
        }
    }
    if (cboFind[1]->count() > 0) cboFind[1]->setCurrentIndex(0);
    cboFind[2]->setCurrentIndex(0);
    m_settingUp = false;
    layoutControls();
}

bool frmInfo::isViewColumn(const QString& name) const { return m_viewColumns.contains(name) && knownViewColumns().contains(name); }

QString frmInfo::baseExpression(const QString& viewColumn) const {
    if (!isViewColumn(viewColumn)) return {};
    if (viewColumn == kDept) return QStringLiteral("d.隶属部门");
    if (viewColumn == kPost) return QStringLiteral("NULL");
    return QStringLiteral("f.") + bracket(viewColumn);
}

QStringList frmInfo::listColumnNames() const {
    if (m_allColumns) return m_viewColumns;
    QStringList c{kNumber, kDept, kName};
    if (!c.contains(m_searchColumn)) c << m_searchColumn;
    return c;
}

// The search bar's column, comparison and text become the list's filter and columns.
void frmInfo::applySearchBar() {
    const QString column = cboFind[1]->currentText();
    if (!isViewColumn(column)) throw db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(column));
    m_searchLabel = QStringLiteral("农户详细资料-") + column;
    const QString value = textrules::trimSpaces(txtFind->text());
    m_filter = Filter{};
    if (!value.isEmpty()) {
        m_filter.kind = FilterKind::Search;
        m_filter.column = column;
        m_filter.comparison = cboFind[2]->currentText();
        m_filter.value = value;
    }
    m_allColumns = false;
    m_searchColumn = column;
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
            if (m_filter.kind == FilterKind::Search && !indexed.contains(m_filter.column)) startBackgroundSearch();
            else ManageLoad(false);
        },
        this);
}


namespace {

// The column a list is sorted by: its name, type and expression on the base tables.
struct SortOrder {
    QString column;
    db::FieldType type;
    QString expr;
};

// The list's row keys in list order: the filter on the base tables, sorted by
// the sort column (text in Chinese order, numbers and dates by value), ties by
// rowid. Uses nothing but its arguments: a background search runs it on a
// connection of its own.
std::vector<qint64> keysInOrder(db::Connection& conn, const SortOrder& sort, const QString& where, const db::Params& params) {
    const QString from = QStringLiteral("select f.rowid%1 from 农户详细资料 f") + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where);
    std::vector<qint64> keys;
    const db::FieldType type = sort.type;
    const bool text = (type == db::FieldType::Text || type == db::FieldType::Memo) && sort.column != kPost;
    if (!text) {
        const QString order = sort.column == kPost ? QStringLiteral(" order by f.rowid")
                                                  : QStringLiteral(" order by ") + sort.expr + QStringLiteral(", f.rowid");
        db::Statement st(conn, from.arg(QString()) + order, params);
        while (st.next()) keys.push_back(st.int64(0));
        return keys;
    }

    // Text made only of ASCII letters and digits (numbers such as 农户编号)
    // sorts in Chinese order exactly as in the engine's NOCASE order with
    // lower case first on a tie: the engine orders the list unless some
    // listed value has another character.
    if (sort.column != kDept) {
        const QString expr = sort.expr;
        // 1 for a value with another character; 0 for plain text and null.
        const QString other = QStringLiteral("coalesce(") + expr + QStringLiteral(" glob '*[^0-9A-Za-z]*', 0)");
        const QString order = expr + QStringLiteral(" collate nocase, ") + expr + QStringLiteral(" collate binary desc, f.rowid");
        if (where.isEmpty()) {
            // The whole list in the engine's order (the column's index serves
            // it), each value checked here as the engine hands it over;
            // values equal but for letter case are then put lower case first.
            std::string pool;  // the values, end to end (ASCII only)
            std::vector<std::pair<int, int>> spans;  // offset and length in pool; length -1 for null
            bool plain = true;
            {
                db::Statement st(conn, from.arg(QStringLiteral(", ") + expr) + QStringLiteral(" order by ") + expr + QStringLiteral(", f.rowid"));
                sqlite3_stmt* h = st.handle();
                while (st.next()) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(h, 1));
                    const int n = t ? sqlite3_column_bytes(h, 1) : -1;
                    for (int i = 0; i < n && plain; ++i) plain = isAsciiAlnum(char16_t(static_cast<unsigned char>(t[i])));
                    if (!plain) break;
                    keys.push_back(sqlite3_column_int64(h, 0));
                    spans.emplace_back(int(pool.size()), n);
                    if (n > 0) pool.append(t, size_t(n));
                }
            }
            if (plain) {
                auto text = [&](size_t i) { return QLatin1StringView(pool.data() + spans[i].first, spans[i].second); };
                for (size_t a = 0; a < keys.size();) {
                    size_t b = a + 1;
                    bool mixed = false;
                    while (b < keys.size() && spans[a].second >= 0 && spans[b].second >= 0 &&
                           text(b).compare(text(a), Qt::CaseInsensitive) == 0) {
                        mixed = mixed || text(b) != text(a);
                        ++b;
                    }
                    if (mixed) {
                        std::vector<size_t> run(b - a);
                        for (size_t i = 0; i < run.size(); ++i) run[i] = a + i;
                        std::stable_sort(run.begin(), run.end(), [&](size_t x, size_t y) {
                            return comparePlainAlnum(QString(text(x)), QString(text(y))) < 0;
                        });
                        std::vector<qint64> sortedKeys;
                        std::vector<std::pair<int, int>> sortedSpans;
                        for (size_t i : run) {
                            sortedKeys.push_back(keys[i]);
                            sortedSpans.push_back(spans[i]);
                        }
                        std::copy(sortedKeys.begin(), sortedKeys.end(), keys.begin() + qsizetype(a));
                        std::copy(sortedSpans.begin(), sortedSpans.end(), spans.begin() + qsizetype(a));
                    }
                    a = b;
                }
                return keys;
            }
            keys.clear();
        } else {
            // A filtered list is found through the filter's own index and
            // sorted after, in one pass ("+": the order's index would visit
            // every row); rows with other characters come first and send the
            // list to the sort below.
            db::Statement st(conn, from.arg(QStringLiteral(", ") + other) + QStringLiteral(" order by ") + other + QStringLiteral(" desc, +") + order,
                             params);
            bool plain = true;
            while (st.next()) {
                if (!st.isNull(1) && st.int64(1) != 0) {
                    plain = false;
                    break;
                }
                keys.push_back(st.int64(0));
            }
            if (plain) return keys;
            keys.clear();
        }
    }

    // Text: (rowid, value) pairs sorted here.
    struct Item {
        qint64 rowid;
        int value;  // index into values, -1 for null
    };
    std::vector<Item> items;
    std::vector<QString> values;
    QHash<QString, int> distinct;
    auto addValue = [&](qint64 rowid, bool isNull, const QString& v) {
        if (isNull) {
            items.push_back({rowid, -1});
            return;
        }
        auto it = distinct.constFind(v);
        int idx;
        if (it == distinct.constEnd()) {
            idx = int(values.size());
            values.push_back(v);
            distinct.insert(v, idx);
        } else {
            idx = it.value();
        }
        items.push_back({rowid, idx});
    };
    if (sort.column == kDept) {
        QHash<qint64, QString> names;
        QSet<qint64> nullNames;
        db::Statement d(conn, QStringLiteral("select id, 隶属部门 from 隶属部门"));
        while (d.next()) {
            if (d.isNull(1)) nullNames.insert(d.int64(0));
            else names.insert(d.int64(0), d.text(1));
        }
        db::Statement st(conn, from.arg(QStringLiteral(", f.隶属部门")), params);
        while (st.next()) {
            const qint64 id = st.int64(1);
            auto it = st.isNull(1) ? names.constEnd() : names.constFind(id);
            addValue(st.int64(0), it == names.constEnd(), it == names.constEnd() ? QString() : it.value());
        }
    } else {
        db::Statement st(conn, from.arg(QStringLiteral(", ") + sort.expr), params);
        while (st.next()) addValue(st.int64(0), st.isNull(1), st.isNull(1) ? QString() : st.text(1));
    }

    // Rank every distinct value once.
    std::vector<int> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    const bool plain = std::all_of(values.begin(), values.end(), [](const QString& v) { return isPlainAlnum(v); });
    if (plain) {
        std::sort(order.begin(), order.end(), [&](int a, int b) { return comparePlainAlnum(values[size_t(a)], values[size_t(b)]) < 0; });
    } else {
        QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
        std::vector<QCollatorSortKey> sortKeys;
        sortKeys.reserve(values.size());
        for (const QString& v : values) sortKeys.push_back(collator.sortKey(v));
        std::sort(order.begin(), order.end(), [&](int a, int b) { return sortKeys[size_t(a)].compare(sortKeys[size_t(b)]) < 0; });
    }
    std::vector<int> rank(values.size());
    for (size_t i = 0; i < order.size(); ++i) rank[size_t(order[i])] = int(i);
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        const int ra = a.value < 0 ? -1 : rank[size_t(a.value)];
        const int rb = b.value < 0 ? -1 : rank[size_t(b.value)];
        return ra != rb ? ra < rb : a.rowid < b.rowid;
    });
    keys.reserve(items.size());
    for (const Item& i : items) keys.push_back(i.rowid);
    return keys;
}

// Rows this connection has written since it was opened.
qint64 connectionChanges(db::Connection& conn) { return sqlite3_total_changes64(conn.handle()); }

// Changes when another connection (another program, the sqlite3 shell) has
// committed to the file.
qint64 dataVersion(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("pragma data_version"));
    return st.next() ? st.int64(0) : -1;
}

}  // namespace

std::vector<qint64> frmInfo::listKeys(const QString& where, const db::Params& params) {
    if (!isViewColumn(SortColumn))
        throw db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(SortColumn));
    return keysInOrder(session().mainConnection(), {SortColumn, m_viewTypes.value(SortColumn, db::FieldType::Text), baseExpression(SortColumn)},
                       where, params);
}

struct frmInfo::BackgroundSearch {
    std::thread thread;
    std::atomic<bool> dropped{false};
};

void frmInfo::startBackgroundSearch() {
    dropBackgroundSearch();
    WholeCompany = false;  // as ManageLoad(false) will have it
    QString where;
    db::Params params;
    listCondition(where, params);
    if (!isViewColumn(SortColumn))
        throw db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(SortColumn));
    const SortOrder sort{SortColumn, m_viewTypes.value(SortColumn, db::FieldType::Text), baseExpression(SortColumn)};
    const QString connectionString = session().mainConnection().connectionString();
    const quint64 generation = ++m_searchGeneration;
    auto job = std::make_shared<BackgroundSearch>();
    BackgroundSearch* raw = job.get();
    job->thread = std::thread([raw, generation, connectionString, sort, where, params] {
        std::vector<qint64> keys;
        bool ok = false;
        int number = 0;
        QString description;
        try {
            db::Connection conn;
            conn.Open(connectionString);
            // A dropped search stops within a thousand engine steps.
            sqlite3_progress_handler(
                conn.handle(), 1000, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, &raw->dropped);
            keys = keysInOrder(conn, sort, where, params);
            ok = true;
        } catch (...) {
            ui::describeCurrentException(number, description);
        }
        if (raw->dropped) return;
        QMetaObject::invokeMethod(
            qApp,
            [generation, keys = std::move(keys), ok, description]() mutable {
                if (frmInfo* w = frmInfo::instance()) w->finishBackgroundSearch(generation, std::move(keys), ok, description);
            },
            Qt::QueuedConnection);
    });
    m_background = std::move(job);
}

void frmInfo::dropBackgroundSearch() {
    if (!m_background) return;
    ++m_searchGeneration;  // a result still on its way is ignored
    m_background->dropped = true;
    if (m_background->thread.joinable()) m_background->thread.join();
    m_background.reset();
}

void frmInfo::finishBackgroundSearch(quint64 generation, std::vector<qint64> keys, bool ok, const QString& description) {
    if (generation != m_searchGeneration || !m_background) return;
    if (m_background->thread.joinable()) m_background->thread.join();
    m_background.reset();
    if (!ok) {
        // As ManageLoad reports a list that cannot be read.
        setPanelText(1, QStringLiteral("错误：") + description);
        return;
    }
    m_readyKeys = std::move(keys);
    ManageLoad(false);
    m_readyKeys.reset();
}

// Condition on the base tables equal to the view's: a condition on the
// department's name picks department ids.
void frmInfo::listCondition(QString& where, db::Params& params) const {
    if (!WholeCompany) {
        if (m_filter.kind == FilterKind::Department) {
            where = QStringLiteral("f.隶属部门 in (select id from 隶属部门 where 隶属部门 = ?)");
            params.emplace_back(m_filter.department);
        } else if (m_filter.kind == FilterKind::Search) {
            const QString expr = baseExpression(m_filter.column);
            if (expr.isEmpty())
                throw db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(m_filter.column));
            const QString op = sqlOperator(m_filter.comparison);
            if (op.isEmpty()) throw db::DbError(5, QStringLiteral("无效的比较运算符。"));
            QString value = m_filter.value;
            const db::FieldType type = m_viewTypes.value(m_filter.column, db::FieldType::Text);
            if (type == db::FieldType::Date || type == db::FieldType::DateTime) value = normalisedDate(value);
            // "Contains": for a value without wildcards and without ASCII
            // letters (which LIKE compares ignoring case) the same test as
            // LIKE, and quicker over long texts. A pattern longer than the
            // engine takes stays a LIKE, which the engine refuses.
            const bool like = op == QLatin1String("Like");
            const int longestPattern = sqlite3_limit(session().mainConnection().handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
            bool plainPart = like && !value.contains(QLatin1Char('%')) && !value.contains(QLatin1Char('_')) &&
                             value.toUtf8().size() + 2 <= longestPattern;
            for (QChar c : value)
                if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) plainPart = false;
            auto test = [&](const QString& e) {
                if (plainPart) return QStringLiteral("instr(") + e + QStringLiteral(", ?) > 0");
                if (like) return e + QStringLiteral(" like '%' || ? || '%'");
                return e + QLatin1Char(' ') + op + QStringLiteral(" ?");
            };
            if (m_filter.column == kDept) where = QStringLiteral("f.隶属部门 in (select id from 隶属部门 where ") + test(QStringLiteral("隶属部门")) + QLatin1Char(')');
            else where = test(expr);
            params.emplace_back(value);
            // A date is shown as stored (2018-02-15) and "contains" is matched
            // on that text; the same date written without leading zeros
            // (2018-2-15), as it is often typed, matches as well.
            if (like && (type == db::FieldType::Date || type == db::FieldType::DateTime)) {
                where = QLatin1Char('(') + where + QStringLiteral(" or ") + test(unpaddedDate(expr)) + QLatin1Char(')');
                params.emplace_back(value);
            }
        }
    }
}

void frmInfo::openList() {
    // Any other reload of the list drops a search still running in the background.
    if (!m_readyKeys) dropBackgroundSearch();
    QString where;
    db::Params params;
    listCondition(where, params);
    QString columns;
    for (const QString& c : listColumnNames()) {
        const QString expr = baseExpression(c);
        if (expr.isEmpty()) throw db::DbError(db::ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(c));
        columns += QStringLiteral(", ") + expr + QStringLiteral(" as ") + bracket(c);
    }
    const QString rowSql = QStringLiteral("select f.rowid") + columns +
                           QStringLiteral(" from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门 where f.rowid in (%KEYS%)");
    ListRecordset.OpenKeyset(
        session().mainConnection(),
        [this, where, params] {
            if (m_readyKeys) {  // found in the background for this very list
                std::vector<qint64> keys = std::move(*m_readyKeys);
                m_readyKeys.reset();
                m_keysState.reset();  // read on another connection, at another moment
                return keys;
            }
            if (std::optional<std::vector<qint64>> kept = keptKeys(where, params)) return std::move(*kept);
            m_keysState.reset();
            db::Connection& conn = session().mainConnection();
            KeysState state{conn.handle(), where, params, SortColumn, connectionChanges(conn), dataVersion(conn), {}};
            state.keys = listKeys(where, params);
            m_keysState = std::move(state);
            return m_keysState->keys;
        },
        rowSql);
}

// What the list knows of one farmer's row: its rowid, its sort value, and
// whether the list's condition takes it. keyCondition picks the row by key.
bool frmInfo::rowFacts(const QString& where, const db::Params& params, const QString& keyCondition, const QVariant& key,
                       RowMark& out) const {
    const QString sql = QStringLiteral("select f.rowid, ") + baseExpression(SortColumn) + QStringLiteral(", ") +
                        (where.isEmpty() ? QStringLiteral("1") : QStringLiteral("case when ") + where + QStringLiteral(" then 1 else 0 end")) +
                        QStringLiteral(" from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门 where ") + keyCondition;
    db::Params all = params;
    all.push_back(key);
    db::Statement st(session().mainConnection(), sql, all);
    if (!st.next()) return false;
    out.rowid = st.int64(0);
    out.sortValue = st.value(1);
    out.listed = st.int64(2) != 0;
    return !st.next();  // one row only
}

frmInfo::RowMark frmInfo::markListRow(const QString& farmerNumber) {
    RowMark mark;
    try {
        if (!m_keysState || !ListRecordset.isOpen() || !isViewColumn(SortColumn)) return mark;
        db::Connection& conn = session().mainConnection();
        const KeysState& state = *m_keysState;
        if (state.handle != conn.handle() || state.sortColumn != SortColumn || connectionChanges(conn) != state.changes ||
            dataVersion(conn) != state.dataVersion)
            return mark;
        if (!rowFacts(state.where, state.params, QStringLiteral("f.农户编号 = ?"), farmerNumber, mark)) return mark;
        const bool inKeys = std::find(state.keys.begin(), state.keys.end(), mark.rowid) != state.keys.end();
        if (inKeys != mark.listed) return mark;
        mark.changes = state.changes;
        mark.valid = true;
    } catch (...) {
        mark.valid = false;
    }
    return mark;
}

void frmInfo::reloadAfterRewrite(const RowMark& mark) {
    m_rewrite = &mark;
    ManageLoad(false);
    m_rewrite = nullptr;
}

// The keys the list has, when the one write since they were read is the
// rewrite of the marked row and that row keeps its place in the list.
std::optional<std::vector<qint64>> frmInfo::keptKeys(const QString& where, const db::Params& params) {
    const RowMark* mark = m_rewrite;
    m_rewrite = nullptr;  // used once: a Requery reads the keys again
    if (!mark || !mark->valid || !m_keysState) return std::nullopt;
    KeysState& state = *m_keysState;
    try {
        db::Connection& conn = session().mainConnection();
        if (state.handle != conn.handle() || state.where != where || state.params != params || state.sortColumn != SortColumn)
            return std::nullopt;
        const qint64 changes = connectionChanges(conn);
        if (state.changes != mark->changes || changes != mark->changes + 1 || dataVersion(conn) != state.dataVersion) return std::nullopt;
        RowMark now;
        if (!rowFacts(where, params, QStringLiteral("f.rowid = ?"), qlonglong(mark->rowid), now)) return std::nullopt;
        if (now.listed != mark->listed || now.sortValue.typeId() != mark->sortValue.typeId() || now.sortValue != mark->sortValue)
            return std::nullopt;
        state.changes = changes;
    } catch (...) {
        return std::nullopt;  // the keys are read again
    }
    return state.keys;
}

void frmInfo::writeListPanel() {
    if (!m_allColumns) {
        setPanelText(1, QStringLiteral("查询 [") + m_searchLabel + QStringLiteral("] 找到符合条件的记录") + QString::number(ListCount) +
                            QStringLiteral("条"));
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
        if (ListRecordset.isOpen()) ListRecordset.Close();
        openList();
        ListCount = ListRecordset.RecordCount();
        cmdButton[1]->setEnabled(ListCount > 0);
        cmdButton[2]->setEnabled(ListCount > 0);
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
            session().CurrentFarmerNumber = textrules::trimSpaces(textrules::textOf(ListRecordset.value(kNumber)));
            auto* e = new frmEdit();
            e->show();
            e->subLoad();
        },
        this);
}

void frmInfo::cmdButton_Click(int index) {
    switch (index) {
    case 0:
        ui::guarded(
            [] {
                auto* e = new frmEdit();
                e->show();
                e->cmdEdit_Click(0);
            },
            this);
        break;
    case 1: OpenEditorForCurrentRow(); break;
    case 2: ui::guarded([this] { deleteCurrentRow(); }, this); break;
    case 3: close(); break;
    default: break;
    }
}

void frmInfo::deleteCurrentRow() {
    Session& s = session();
    if (ui::MsgBox(QStringLiteral("确认要删除吗?"), ui::Buttons::YesNo, ui::Icon::Information) != ui::Answer::Yes) return;
    if (!ListRecordset.isOpen() || ListRecordset.eof() || ListRecordset.bof()) return;
    const QString number = textrules::trimSpaces(textrules::textOf(ListRecordset.value(kNumber)));
    if (WorkRecordset.isOpen()) WorkRecordset.Close();
    WorkRecordset.Open(QStringLiteral("select 农户编号 from 农户详细资料 where 农户编号 = ?"), s.mainConnection(), {number});
    if (WorkRecordset.eof()) {
        WorkRecordset.Close();
        ui::MsgBox(QStringLiteral("发生错误,在数据库中未找该编号的农户!"), ui::Buttons::OK, ui::Icon::Information);
        return;
    }
    WorkRecordset.Delete();
    WorkRecordset.Close();

    --ListCount;
    if (ListCount <= 0) {
        cmdButton[1]->setEnabled(false);
        cmdButton[2]->setEnabled(false);
    }
    const bool departmentList = !WholeCompany && m_filter.kind == FilterKind::Department;
    // The node of the listed department gets the new count, even when counts
    // are hidden; a node clicked since with the right button is left alone.
    if (departmentList)
        if (QTreeWidgetItem* node = listedDepartmentNode())
            node->setText(0, s.SelectedDepartmentName + QLatin1Char('(') + QString::number(ListCount) + QLatin1Char(')'));
    // The farmer is gone: the company count follows before the list is read
    // again, so a failing re-read cannot leave it counted.
    --s.CompanyFarmerCount;
    setPanelText(3, QStringLiteral("公司农户数:") + QString::number(s.CompanyFarmerCount) + QStringLiteral("个"));
    openList();
    dgdmain->setRecordset(&ListRecordset);
    if (departmentList)
        setPanelText(1, QLatin1Char('[') + s.SelectedDepartmentName + QStringLiteral("]共有") + QString::number(ListCount) + QStringLiteral("个人"));
    else
        writeListPanel();
    ui::MsgBox(QStringLiteral("删除成功!"), ui::Buttons::OK, ui::Icon::Information);
}
