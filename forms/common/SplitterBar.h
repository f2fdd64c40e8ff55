#pragma once
#include <QWidget>

// The splitter between tree and list: a thin bar dragged with the left button.
class SplitterBar : public QWidget {
    Q_OBJECT
public:
    explicit SplitterBar(QWidget* parent);
    bool dragging() const { return m_dragging; }

signals:
    void moved(int leftPx);     // the bar follows the mouse
    void released(int leftPx);  // drag ended: the window sets the limits

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_dragging = false;
    int m_grabX = 0;
};
