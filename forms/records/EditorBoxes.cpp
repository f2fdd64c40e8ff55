#include "forms/records/EditorBoxes.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QStyleOptionComboBox>
#include <QtMath>

#include "core/records/EditorChecks.h"
#include "forms/common/Twips.h"

namespace records {

// ------------------------------------------------------------ DateBox

namespace {
// The width of the picker's drop-down button left uncovered (1815 - 1545 twips).
constexpr int kPickerButtonPx = twips::toPx(1815 - 1545) + 2;
}  // namespace

DateBox::DateBox(QWidget* parent) : QWidget(parent) {
    m_picker = new QDateEdit(this);
    m_picker->setCalendarPopup(true);
    m_picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_picker->setDate(QDate::currentDate());
    // The picker only helps to fill the box: focus stays with the text.
    m_picker->setFocusPolicy(Qt::NoFocus);
    m_picker->installEventFilter(this);
    // A pick is a click on a day or Enter in the calendar, whether or not the
    // day differs from the one the calendar opened on; moving through the
    // calendar and closing it with Esc pick nothing.
    if (QCalendarWidget* calendar = m_picker->calendarWidget()) {
        connect(calendar, &QCalendarWidget::clicked, this, &DateBox::pick);
        connect(calendar, &QCalendarWidget::activated, this, &DateBox::pick);
    }
    m_text = new QLineEdit(this);
    m_text->installEventFilter(this);
    setFocusProxy(m_text);
}

void DateBox::startOnBoxDate() {
    const QDate typed = readDate(m_text->text());
    const QSignalBlocker quiet(m_picker);
    m_picker->setDate(typed.isValid() ? typed : QDate::currentDate());
}

void DateBox::pick(const QDate& date) {
    if (!date.isValid()) return;
    {
        const QSignalBlocker quiet(m_picker);
        m_picker->setDate(date);
    }
    emit picked(date);
}

void DateBox::openPicker() {
    // As a press on the drop-down button at the right.
    const QPoint at(m_picker->width() - kPickerButtonPx / 2, m_picker->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(m_picker->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(m_picker, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(m_picker->mapToGlobal(at)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(m_picker, &release);
}

bool DateBox::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_picker && e->type() == QEvent::MouseButtonPress) {
        startOnBoxDate();
    } else if (watched == m_text && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_F4 && k->modifiers() == Qt::NoModifier) ||
            (k->key() == Qt::Key_Down && k->modifiers() == Qt::AltModifier)) {
            openPicker();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

QSize DateBox::sizeHint() const {
    QSize s = m_picker->sizeHint();
    return {std::max(s.width(), twips::toPx(1815)), std::max(s.height(), m_text->sizeHint().height())};
}

QSize DateBox::minimumSizeHint() const { return {twips::toPx(1815), sizeHint().height()}; }

void DateBox::resizeEvent(QResizeEvent*) {
    m_picker->setGeometry(rect());
    m_text->setGeometry(0, 0, std::max(0, width() - kPickerButtonPx), height());
}

}  // namespace records
