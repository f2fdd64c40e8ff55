// frmInfo's hand layout (twips, as designed), the splitter's limits, and the
// mouse on the tree: a press left of a node's picture never picks the node.
#include <QEvent>
#include <QMouseEvent>

#include "forms/common/Twips.h"
#include "forms/main/MainMeasures.h"
#include "forms/main/frmInfo.h"

using namespace mainwindow;

bool frmInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtFind && event->type() == QEvent::ShortcutOverride) {
        // A key a menu uses (Ctrl+U 用户, Ctrl+A 关于) is the menu's, not the
        // search box's own binding (erase the line, select all): left
        // unclaimed, it reaches the menu's shortcut.
        auto* k = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(k->keyCombination());
        for (const QAction* a : findChildren<QAction*>())
            if (!a->shortcut().isEmpty() && a->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                event->ignore();
                return true;
            }
    } else if (watched == m_client && event->type() == QEvent::Resize) {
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
    auto place = [](QWidget* w, int l, int t, int wd, int ht) {
        w->setGeometry(toPx(l), toPx(t), toPx(std::max(0, wd)), toPx(std::max(0, ht)));
    };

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
