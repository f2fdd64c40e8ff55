/*
 * Shows one department in a fixed-size dialog that is filled once, while it is being constructed.
 * The constructor disables the main window, builds the widgets and then loads the data. The name
 * cut out of the tree node's text is the key for two separate queries, one for the department's
 * own fields and one for its members, while the member count is taken from the node text itself.
 * After that only the two buttons act: one leads to the department window, the other closes the
 * dialog, and unloading releases the main window.
 */
#include "forms/organisation/frmProperty.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "core/db/Connection.h"
#include "core/ignore.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "core/textrules.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Twips.h"
#include "forms/organisation/OrgCommon.h"
#include "forms/organisation/frmManage.h"

using textrules::textOf;
using textrules::trimSpaces;

namespace {
QFrame* separator(QWidget* parent) {
    // A grey line over a white one.
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
}  // namespace

frmProperty::frmProperty() : frmProperty(QString()) {}

// The order matters: load writes into labels and a list that are null until buildWindow has
// created them.
frmProperty::frmProperty(const QString& nodeText) : ui::FormWidget(ui::MainWindowUse::Leave), m_nodeText(nodeText) {
    org::disableMainWindow();
    buildWindow();
    load(nodeText);
}

void frmProperty::buildWindow() {
    // A fixed dialog without minimise and maximise buttons, kept out of the task bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    stbProperty = new QTabWidget(this);
    fraBottom = new QFrame(stbProperty);
    fraBottom->setFrameShape(QFrame::NoFrame);
    stbProperty->addTab(fraBottom, ui::iltPic(1), QStringLiteral(" 属性"));

    auto* v = new QVBoxLayout(fraBottom);
    auto* head = new QHBoxLayout;
    imgPic = new QLabel(fraBottom);
    imgPic->setFixedSize(32, 32);
    imgPic->setScaledContents(true);
    Label1 = new QLabel(QStringLiteral("部门名称:"), fraBottom);
    head->addWidget(imgPic);
    head->addSpacing(6);
    head->addWidget(Label1);
    v->addLayout(head);

    const QString blue = QStringLiteral("color: #0000C0;");  // &H00C00000& (BGR)
    for (int i = 0; i < 4; ++i) {
        lblProperty[size_t(i)] = new QLabel(fraBottom);
        lblProperty[size_t(i)]->setStyleSheet(blue);
        // Department texts are data, so markup in them must not be interpreted: a name such as
        // <b>A</b> appears with its tags.
        lblProperty[size_t(i)]->setTextFormat(Qt::PlainText);
    }
    head->addWidget(lblProperty[0], 1);
    v->addWidget(separator(fraBottom));

    auto* grid = new QGridLayout;
    const QStringList captions{QStringLiteral("部门职责:"), QStringLiteral("上层部门:"), QStringLiteral("人员数量:"),
                               QStringLiteral("员工信息:")};
    // The captions run one index behind the values: lblTxt[0] to lblTxt[2] belong to
    // lblProperty[1] to lblProperty[3], because lblProperty[0] is the name beside Label1.
    // lblTxt[3] heads the member list and has no value label.
    for (int i = 0; i < 4; ++i) lblTxt[size_t(i)] = new QLabel(captions[i], fraBottom);
    lblProperty[1]->setWordWrap(true);
    lblProperty[1]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for two lines of text, so that long duties cannot push the rows below them down.
    lblProperty[1]->setFixedHeight(fontMetrics().lineSpacing() * 2 + 4);
    grid->addWidget(lblTxt[0], 0, 0, Qt::AlignTop);
    grid->addWidget(lblProperty[1], 0, 1);
    grid->addWidget(lblTxt[1], 1, 0);
    grid->addWidget(lblProperty[2], 1, 1);
    grid->addWidget(lblTxt[2], 2, 0);
    grid->addWidget(lblProperty[3], 2, 1);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    v->addWidget(separator(fraBottom));
    v->addWidget(lblTxt[3]);

    lvwProperty = new QTreeWidget(fraBottom);
    lvwProperty->setRootIsDecorated(false);
    lvwProperty->setUniformRowHeights(true);
    lvwProperty->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwProperty->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwProperty->setIconSize(QSize(16, 16));
    lvwProperty->setHeaderLabels({QStringLiteral("员工编号"), QStringLiteral("姓名"), QStringLiteral("职务")});
    lvwProperty->setColumnWidth(0, 90);
    lvwProperty->setColumnWidth(1, 80);
    lvwProperty->header()->setStretchLastSection(true);
    v->addWidget(lvwProperty, 1);
    outer->addWidget(stbProperty, 1);

    cmdEdit = new QPushButton(QStringLiteral("编辑..."), this);
    cmdExit = new QPushButton(QStringLiteral("关闭(&C)"), this);
    // With auto-default off, giving cmdEdit the focus does not take the default role away from
    // cmdExit.
    cmdEdit->setAutoDefault(false);
    cmdExit->setAutoDefault(false);
    cmdExit->setDefault(true);
    setDefaultButton(cmdExit);
    setCancelButton(cmdExit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdEdit);
    buttons->addWidget(cmdExit);
    outer->addLayout(buttons);
    connect(cmdEdit, &QPushButton::clicked, this, &frmProperty::cmdEdit_Click);
    connect(cmdExit, &QPushButton::clicked, this, &frmProperty::cmdExit_Click);

    // A twip is 1/1440 inch, so this is 3.75 by about 4.58 inches, or 360 by 440 pixels at 96 dots
    // per inch. The size has to be set before the centring below, which halves it.
    setFixedSize(twips::toPx(5400), twips::toPx(6600));
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void frmProperty::load(const QString& nodeText) {
    // Every step runs with its errors ignored: a failing query leaves the
    // labels it would have filled empty.
    const org::NodeText parts = org::splitNodeText(nodeText);
    // For "A(12)" the name is A, the count 12 and the title 属性-A. If the text does not match,
    // ShownDepartmentName stays empty and both queries still run with that empty name.
    if (parts.matched) {
        ShownDepartmentName = parts.name;
        lblProperty[0]->setText(parts.name);
        lblProperty[3]->setText(parts.count);
        setWindowTitle(QStringLiteral("属性-") + parts.name);
    }
    // Each query has its own try block, so a failure here does not keep the members from being
    // listed.
    try {
        if (const auto d = stores::propertiesByName(session().mainConnection(), ShownDepartmentName)) {
            // Trimming only decides whether the placeholder is used; the stored text is shown
            // untrimmed. When no department is found, the labels stay empty and get no placeholder
            // either.
            lblProperty[1]->setText(trimSpaces(d->duties).isEmpty() ? QStringLiteral("无介绍") : d->duties);
            lblProperty[2]->setText(trimSpaces(d->parent).isEmpty() ? QStringLiteral("无上层") : d->parent);
            // Levels 1 to 5 map to pictures 2 to 6. Level 0 gives 1 and level 6 gives 7; both fall
            // outside the range, so no picture is set and m_levelPicture stays 0.
            const int picture = int(d->level) + 1;
            if (picture >= 2 && picture <= 6) {
                imgPic->setPixmap(ui::iltPicPixmap(picture, 32));
                m_levelPicture = picture;
            }
        }
    } catch (...) {
        ignoreError("the department's properties could not all be read; what was read is shown");
    }
    QList<QTreeWidgetItem*> rows;
    try {
        const QIcon person = ui::iltPic(6);
        stores::forEachMember(session().mainConnection(), ShownDepartmentName, [&](const stores::DepartmentMember& m) {
            auto* item = new QTreeWidgetItem;
            item->setText(0, trimSpaces(m.number));
            item->setIcon(0, person);
            item->setText(1, m.name);
            item->setText(2, m.position);
            rows << item;
        });
    } catch (...) {
        ignoreError("the department's members could not all be read; the rows read so far are shown");
    }
    // Until this call the items have no owner; the tree takes them over here. It stands after the
    // catch so that it also runs when reading stopped halfway.
    lvwProperty->addTopLevelItems(rows);
}

void frmProperty::cmdEdit_Click() {
    ui::guarded(
        [this] {
            // One department window at a time: it works on the shared
            // department list. An open one is brought to the front.
            for (QWidget* f : ui::loadedForms()) {
                if (auto* manage = qobject_cast<frmManage*>(f)) {
                    // The open window keeps the department it is on; it is not moved to the one
                    // shown here.
                    manage->raise();
                    manage->activateWindow();
                    return;
                }
            }
            frmManage::openOnDepartment(org::splitNodeText(m_nodeText).name);
        },
        this);
}

// Counterpart of the disableMainWindow call in the constructor.
void frmProperty::formUnload() { org::releaseMainWindow(this); }

// Closing goes through the same close event as the title bar's button, so the main window is not
// released here but in formUnload.
void frmProperty::cmdExit_Click() { close(); }
