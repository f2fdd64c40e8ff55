#pragma once
// The editor's own boxes: the date box over its picker, the lookup lists
// sized as the editor lays them out, the department list measured once.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QEvent>
#include <QDateEdit>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <QtMath>
#include <optional>
#include <utility>

namespace records {

// A date text box lying over its date picker: the picker's drop-down button
// stays visible at the right, the text box holds the value. The picker opens
// on the box's date (today when the box holds none) and reports every date
// picked in it, the one it opened on included; F4 or Alt+Down in the box
// opens it as well.
class DateBox : public QWidget {
    Q_OBJECT
public:
    explicit DateBox(QWidget* parent = nullptr);
    QLineEdit* text() const { return m_text; }
    QDateEdit* picker() const { return m_picker; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Opens the picker's calendar as its drop-down button does.
    void openPicker();

signals:
    void picked(const QDate& date);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void startOnBoxDate();
    void pick(const QDate& date);

    QLineEdit* m_text;
    QDateEdit* m_picker;
};

// A drop-down box as wide as its minimum contents length with room for an
// icon, whatever it lists (as QComboBox::AdjustToMinimumContentsLengthWithIcon
// sizes it, which builds the box's drop-down list at once to do so; here the
// list is built when first opened).
class LookupBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    QSize sizeHint() const override { return fixedHint(); }
    QSize minimumSizeHint() const override { return fixedHint(); }

private:
    QSize fixedHint() const {
        const QFontMetrics fm = fontMetrics();
        const QSize icon = iconSize();
        QSize sh(minimumContentsLength() * fm.horizontalAdvance(QLatin1Char('X')) + icon.width() + 4,
                 std::max(qCeil(QFontMetricsF(fm).height()), 14) + 2);
        sh.setHeight(std::max(sh.height(), icon.height() + 2));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, sh, this);
    }
};

// The department list is as wide as its widest name, measured over every
// name (a thousand in a county cooperative) when it is first shown. The same
// names in the same font and style measure the same, so the figure is kept for
// the next editor; any change of the names, the font or the style measures again.
class DepartmentBox : public QComboBox {
public:
    explicit DepartmentBox(QWidget* parent) : QComboBox(parent) {
        QAbstractItemModel* m = model();
        connect(m, &QAbstractItemModel::rowsInserted, this, [this] { forget(); });
        connect(m, &QAbstractItemModel::rowsRemoved, this, [this] { forget(); });
        connect(m, &QAbstractItemModel::rowsMoved, this, [this] { forget(); });
        connect(m, &QAbstractItemModel::dataChanged, this, [this] { forget(); });
        connect(m, &QAbstractItemModel::modelReset, this, [this] { forget(); });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { forget(); });
    }

    QSize sizeHint() const override {
        if (m_known) return *m_known;
        const QSize hint = QComboBox::sizeHint();
        // Shown, the box has measured the names it holds; names changed later
        // are not measured again (as for any list measured on first show), so
        // only that first figure is kept.
        if (!m_kept && isVisible() && count() > 0) {
            lastMeasure() = {signature(), hint};
            m_kept = true;
        }
        return hint;
    }

    // With the names in: the width an earlier editor measured for the same ones.
    void reuseMeasure() {
        if (count() > 0 && lastMeasure().first == signature()) m_known = lastMeasure().second;
    }

protected:
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) forget();
        QComboBox::changeEvent(e);
    }

private:
    void forget() {
        m_known.reset();
        m_signature.clear();
    }
    const QString& signature() const {
        if (m_signature.isEmpty()) {
            QString s = font().key() + QLatin1Char('\n') + style()->name() + QLatin1Char('\n') + QString::number(logicalDpiX()) +
                        QLatin1Char('/') + QString::number(devicePixelRatio()) + QLatin1Char('/') +
                        QString::number(minimumContentsLength()) + QLatin1Char('/') + QString::number(int(sizeAdjustPolicy())) +
                        QLatin1Char('/') + QString::number(iconSize().width());
            for (int i = 0; i < count(); ++i) s += QLatin1Char('\n') + itemText(i);
            m_signature = s;
        }
        return m_signature;
    }
    static std::pair<QString, QSize>& lastMeasure() {
        static std::pair<QString, QSize> m;
        return m;
    }

    std::optional<QSize> m_known;
    mutable QString m_signature;
    mutable bool m_kept = false;
};

}  // namespace records
