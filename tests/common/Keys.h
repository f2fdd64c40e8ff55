#pragma once
// Keys as a user presses them: always on the widget that has the focus.
#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "tests/common/TestSupport.h"

namespace test {

// Makes w's window the active one, as a click on its caption does.
inline bool activate(QWidget* w) {
    QWidget* window = w->window();
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

// Puts the focus on w as a click into it would, and waits until it has it.
inline bool focusOn(QWidget* w) {
    if (!activate(w)) return false;
    w->setFocus(Qt::MouseFocusReason);
    return waitFor(
        [w] { return QApplication::focusWidget() && (QApplication::focusWidget() == w || w->isAncestorOf(QApplication::focusWidget())); },
        2000);
}

// Presses the keys of `keys` ("Return", "Enter" for the keypad's, "Esc",
// "Tab", "Alt+S", "Ctrl+X", several separated by commas), each on the widget
// that has the focus at that moment (the active window when none has it).
inline void press(const QString& keys) {
    const QKeySequence seq = QKeySequence::fromString(keys, QKeySequence::PortableText);
    for (int i = 0; i < seq.count(); ++i) {
        const QKeyCombination k = seq[i];
        QWidget* target = QApplication::focusWidget();
        if (!target) target = QApplication::activeWindow();
        if (!target) return;
        Qt::KeyboardModifiers mods = k.keyboardModifiers();
        if (k.key() == Qt::Key_Enter) mods |= Qt::KeypadModifier;
        QTest::keyClick(target, k.key(), mods);
        // A button's Alt shortcut presses it as a click that shows (100 ms).
        settle(mods & Qt::AltModifier ? 200 : 0);
    }
}

// The widget that has the focus now.
inline QWidget* focused() { return QApplication::focusWidget(); }

}  // namespace test
