/*
 * Gives the different kinds of edit box one way to read and write their text, by trying each
 * widget class in turn. A null pointer or a widget of another class reads as an empty string and
 * is ignored on writing. Password boxes share one proxy style that changes nothing but the mask
 * character.
 */
#include "forms/common/BoxText.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QTextEdit>

namespace ui {

namespace {

// The application's style with "*" as the password mask.
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

}  // namespace

void setPasswordBox(QLineEdit* box) {
    // One style for every password box, released with the application.
    static QPointer<StarPasswordStyle> style;
    if (!style) {
        style = new StarPasswordStyle;
        style->setParent(qApp);
    }
    // setStyle() does not take ownership, which is why the style needs a parent of its own.
    box->setStyle(style);
    box->setEchoMode(QLineEdit::Password);
}

QString boxText(const QWidget* box) {
    if (auto* e = qobject_cast<const QLineEdit*>(box)) return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(box)) return c->currentText();
    if (auto* p = qobject_cast<const QPlainTextEdit*>(box)) return p->toPlainText();
    if (auto* t = qobject_cast<const QTextEdit*>(box)) return t->toPlainText();
    if (auto* l = qobject_cast<const QLabel*>(box)) return l->text();
    return {};
}

void setBoxText(QWidget* box, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(box)) {
        e->setText(text);
        // Setting the text leaves the cursor at its end; moving it back shows the beginning of a
        // long value.
        e->setCursorPosition(0);
    } else if (auto* c = qobject_cast<QComboBox*>(box)) {
        if (c->isEditable()) {
            c->setEditText(text);
        } else {
            // A text that is not in the list gives -1, which clears the choice, so boxText() then
            // returns an empty string.
            c->setCurrentIndex(c->findText(text, Qt::MatchExactly));
        }
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(box)) {
        p->setPlainText(text);
    } else if (auto* t = qobject_cast<QTextEdit*>(box)) {
        t->setPlainText(text);
    } else if (auto* l = qobject_cast<QLabel*>(box)) {
        l->setText(text);
    }
}

}  // namespace ui
