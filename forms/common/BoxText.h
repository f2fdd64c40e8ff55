#pragma once
// The text of an edit box of any kind (line edit, combo box, multi-line box,
// date picker shown as text), read and written alike. The windows that tie
// boxes to columns through label captions walk their (label, box) pairs with
// these.
#include <QString>

class QWidget;
class QLabel;
class QLineEdit;

namespace ui {

QString boxText(const QWidget* box);
void setBoxText(QWidget* box, const QString& text);

// Makes a line edit a password box whose typed characters show as "*" (the
// style's own mask is a dot on most platforms).
void setPasswordBox(QLineEdit* box);

struct LabelledBox {
    QLabel* label;  // its caption is the column name
    QWidget* box;
};

}  // namespace ui
