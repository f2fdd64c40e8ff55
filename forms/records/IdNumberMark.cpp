/*
 * Colours a number box while its text fails the check, and derives the birth date from a valid
 * number once the user leaves the box. Marking follows every text change; filling waits for the
 * loss of focus. The watcher is a child of the number box and goes with it.
 */
#include "forms/records/IdNumberMark.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPalette>

#include "core/records/IdNumber.h"
#include "core/textrules.h"

namespace records {

namespace {

class IdNumberWatch : public QObject {
public:
    IdNumberWatch(QLineEdit* number, QLineEdit* birth) : QObject(number), m_number(number), m_birth(birth) {
        m_plain = number->palette();
        number->installEventFilter(this);
        connect(number, &QLineEdit::textChanged, this, [this] { mark(); });
        mark();
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == m_number && e->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
            // A pop-up menu or a switch to another window takes the focus only for a while, so
            // neither counts as leaving.
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) left();
        }
        return false;
    }

private:
    // Marked as long as the number is wrong: loaded, typed or cleared.
    void mark() {
        const QString problem = idNumberProblem(checkIdNumber(m_number->text()));
        // The tooltip doubles as the record of the last problem: while it stays the same, the
        // palette is left alone.
        if (problem == m_number->toolTip()) return;
        m_number->setToolTip(problem);
        if (problem.isEmpty()) {
            m_number->setPalette(m_plain);
        } else {
            QPalette p = m_plain;
            p.setColor(QPalette::Base, QColor(255, 214, 214));
            p.setColor(QPalette::Text, QColor(150, 0, 0));
            m_number->setPalette(p);
        }
    }

    void left() {
        // A date already entered is kept; a box holding only spaces counts as empty.
        if (!m_birth || !textrules::trimSpaces(m_birth->text()).isEmpty()) return;
        const IdNumberCheck check = checkIdNumber(m_number->text());
        if (check.verdict == IdNumberCheck::Valid) m_birth->setText(check.birthDate.toString(QStringLiteral("yyyy-MM-dd")));
    }

    QLineEdit* m_number;
    QLineEdit* m_birth;
    QPalette m_plain;
};

}  // namespace

void watchIdNumber(QLineEdit* number, QLineEdit* birth) {
    if (number) new IdNumberWatch(number, birth);
}

}  // namespace records
