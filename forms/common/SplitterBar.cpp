/*
 * Turns a left-button drag into horizontal moves of the bar, reporting the left edge while it
 * moves and once more at release.
 */
#include "forms/common/SplitterBar.h"

#include <QMouseEvent>
#include <QPainter>

SplitterBar::SplitterBar(QWidget* parent) : QWidget(parent) { setCursor(Qt::SizeHorCursor); }

void SplitterBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_grabX = int(e->position().x());
    update();
}

void SplitterBar::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging || !(e->buttons() & Qt::LeftButton)) return;
    // The mouse position is relative to the bar, so x() converts it to the parent's coordinates:
    // bar at 200, grabbed at 2, mouse now at 7 gives 205.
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
