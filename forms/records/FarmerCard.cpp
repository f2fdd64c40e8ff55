// The farmer's card: what goes where on the page. Units are points; the
// fonts are pixel sizes in those units without hinting, so that the card
// measures the same on the screen, on paper and in a PDF.
#include "forms/records/FarmerCard.h"

#include "forms/admin/PrintList.h"

#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <algorithm>
#include <vector>

#include "core/db/Recordset.h"
#include "core/session.h"
#include "core/stores/FarmerStore.h"
#include "core/textrules.h"
#include "forms/common/AppSetup.h"
#include "forms/common/DataGrid.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Picture.h"
#include "forms/common/Services.h"
#include "forms/records/frmEdit.h"

namespace records {

namespace {

const QString kCommand = QStringLiteral("打印档案...");
const QString kSignatures = QStringLiteral("信贷员:______  审批人:______  日期:______");

QFont cardFont(int size, bool bold = false) {
    QFont f(ui::printFamily());
    f.setPixelSize(size);
    f.setHintingPreference(QFont::PreferNoHinting);
    // Glyphs straight from the font's character map: a shaped run of letters
    // and digits (A01F100) may use alternate digit glyphs that a PDF reader
    // cannot map back to text.
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setBold(bold);
    return f;
}

// A field: its column (= caption) and how many of the row's columns it spans.
struct Field {
    const char16_t* column;
    int span = 1;
};
using Row = std::vector<Field>;

// 基本档案, as the editor's tab shows it: six rows across, then the rows
// beside the photo frame.
const std::vector<Row> kHeaderRows = {{{u"隶属部门"}, {u"合同编号"}, {u"登记日期"}}};
const std::vector<Row> kBasicRows = {
    {{u"姓名"}, {u"农户编号"}},
    {{u"性别"}, {u"民族"}, {u"出生日期"}},
    {{u"年龄"}, {u"政治面貌"}, {u"身份证号"}},
    {{u"籍贯"}, {u"户口性质"}, {u"身体状况"}},
    {{u"家庭人口"}, {u"其他主要成员"}, {u"承包土地(亩)"}},
    {{u"乡(镇)"}, {u"组"}, {u"村"}},
};
const std::vector<Row> kBesidePhotoRows = {
    {{u"民间借贷(万元)", 2}}, {{u"欠信用社贷(万元)", 2}}, {{u"其他", 2}}, {{u"配偶姓名"}, {u"配偶年龄"}}, {{u"配偶单位", 2}},
};
// 其它信息: 状态, the assessment texts two by two and across, the income rows.
const std::vector<Row> kStatusRows = {{{u"状态"}}};
const std::vector<Row> kTextRows = {
    {{u"遵纪守法情况"}, {u"借款人信用状况"}},
    {{u"信贷员意见"}, {u"信用社意见"}},
    {{u"核定借款额度", 2}},
};
const std::vector<Row> kItemRows = {
    {{u"项目1"}, {u"品种1"}, {u"单位1"}, {u"收入(元)1"}},
    {{u"项目2"}, {u"品种2"}, {u"单位2"}, {u"收入(元)2"}},
};

QString col(const Field& f) { return QString::fromUtf16(f.column); }

// Lays a text out `width` wide, wrapped at word boundaries or anywhere,
// line breaks kept; draws it at `at` when `p` is given. Returns its height.
qreal textBlock(QPainter* p, const QFont& font, QString text, const QPointF& at, qreal width) {
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (p && !text.isEmpty()) layout.draw(p, at);
    return std::max(y, QFontMetricsF(font).height());
}

// The photo's size on paper: its pixels at its own resolution (96 dots per
// inch when the file gives none), made smaller to fit `room`.
QSizeF photoSize(const QImage& photo, const QSizeF& room) {
    if (photo.isNull()) return {};
    const qreal dpmX = photo.dotsPerMeterX() > 0 ? photo.dotsPerMeterX() : 3780;
    const qreal dpmY = photo.dotsPerMeterY() > 0 ? photo.dotsPerMeterY() : 3780;
    QSizeF size(photo.width() / dpmX * 39.37 * 72, photo.height() / dpmY * 39.37 * 72);
    if (size.width() > room.width() || size.height() > room.height()) size = size.scaled(room, Qt::KeepAspectRatio);
    return size;
}

}  // namespace

FarmerCardPage::FarmerCardPage(FarmerCardData data, QImage photo, const QPageLayout& layout)
        : m_data(std::move(data)), m_photo(std::move(photo)) {
    m_page = layout.fullRect(QPageLayout::Point).size();
    m_area = layout.paintRect(QPageLayout::Point);
    // The whole card on the one page: drawn smaller while it is too tall.
    for (m_scale = 1; m_scale > 0.3; m_scale *= 0.92)
        if (layOut(nullptr, m_area.width() / m_scale) * m_scale <= m_area.height()) break;
}

void FarmerCardPage::paint(QPainter& p, int index) const {
    if (index != 0) return;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(m_scale, m_scale);
    layOut(&p, m_area.width() / m_scale);
    p.restore();
}

qreal FarmerCardPage::layOut(QPainter* p, qreal width) const {
    const QFont title = cardFont(16, true), heading = cardFont(11, true), caption = cardFont(9), value = cardFont(10);
    const QFontMetricsF fmCaption(caption), fmValue(value), fmHeading(heading);
    const QColor frame(120, 120, 120), rule(170, 170, 170), captionColour(70, 70, 70);
    const qreal pad = 6, gap = 8;
    qreal y = 0;

    if (p) p->setPen(Qt::black);
    if (!m_data.company.isEmpty()) {
        const qreal h = textBlock(nullptr, title, m_data.company, {}, width);
        const qreal w = std::min(width, QFontMetricsF(title).horizontalAdvance(m_data.company));
        if (p) {
            p->setPen(Qt::black);
            textBlock(p, title, m_data.company, QPointF((width - w) / 2, y), w + 1);
        }
        y += h + gap;
    }

    // A field: its caption, then its value wrapped in what is left of the
    // cell, over a rule. Returns the height.
    auto field = [&](const Field& f, qreal x, qreal top, qreal w, qreal height) {
        const QString name = col(f) + QStringLiteral(":");
        const qreal cw = fmCaption.horizontalAdvance(name) + 3;
        const qreal vw = std::max<qreal>(w - cw, 20);
        const qreal vh = textBlock(nullptr, value, m_data.value(col(f)), {}, vw);
        if (p && height > 0) {
            p->setPen(captionColour);
            p->setFont(caption);
            p->drawText(QRectF(x, top, cw, fmValue.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
            p->setPen(Qt::black);
            textBlock(p, value, m_data.value(col(f)), QPointF(x + cw, top), vw);
            p->setPen(QPen(rule, 0.5));
            p->drawLine(QPointF(x + cw, top + height - 1.5), QPointF(x + w, top + height - 1.5));
        }
        return vh + 3;
    };
    // Rows of fields in `columns` equal columns; returns the height.
    auto rows = [&](const std::vector<Row>& list, int columns, qreal x, qreal top, qreal w) {
        const qreal cell = w / columns;
        qreal at = top;
        for (const Row& r : list) {
            qreal h = 0, cx = x;
            for (const Field& f : r) h = std::max(h, field(f, cx, at, cell * f.span - pad, 0)), cx += cell * f.span;
            cx = x;
            for (const Field& f : r) field(f, cx, at, cell * f.span - pad, h), cx += cell * f.span;
            at += h + 3;
        }
        return at - top;
    };
    // Texts with the caption above and the value wrapped in a box below it.
    auto texts = [&](const std::vector<Row>& list, qreal x, qreal top, qreal w) {
        const qreal cell = w / 2;
        const qreal minimum = fmValue.height() * 2;
        qreal at = top;
        for (const Row& r : list) {
            qreal h = 0;
            for (const Field& f : r) h = std::max(h, textBlock(nullptr, value, m_data.value(col(f)), {}, cell * f.span - pad - 8));
            h = std::max(h, minimum) + 6;
            qreal cx = x;
            for (const Field& f : r) {
                const qreal cw = cell * f.span - pad;
                if (p) {
                    p->setPen(captionColour);
                    p->setFont(caption);
                    p->drawText(QPointF(cx, at + fmCaption.ascent()), col(f) + QStringLiteral(":"));
                    const QRectF box(cx, at + fmCaption.height() + 1, cw, h);
                    p->setPen(QPen(rule, 0.5));
                    p->drawRect(box);
                    p->setPen(Qt::black);
                    textBlock(p, value, m_data.value(col(f)), box.topLeft() + QPointF(4, 3), cw - 8);
                }
                cx += cell * f.span;
            }
            at += fmCaption.height() + 1 + h + 4;
        }
        return at - top;
    };
    // A titled frame around what `body(x, top, w)` lays out.
    auto group = [&](const QString& name, const std::function<qreal(qreal, qreal, qreal)>& body) {
        const qreal titleH = fmHeading.height();
        if (p) {
            p->setPen(Qt::black);
            p->setFont(heading);
            p->drawText(QPointF(0, y + fmHeading.ascent()), name);
        }
        const qreal top = y + titleH + 2;
        const qreal h = body(pad, top + pad, width - 2 * pad + pad) + 2 * pad - 3;
        if (p) {
            p->setPen(QPen(frame, 0.8));
            p->drawRect(QRectF(0, top, width, h));
        }
        y = top + h + gap;
    };

    group(QStringLiteral("当前记录"), [&](qreal x, qreal top, qreal w) { return rows(kHeaderRows, 3, x, top, w); });
    group(QStringLiteral("基本档案"), [&](qreal x, qreal top, qreal w) {
        qreal h = rows(kBasicRows, 3, x, top, w);
        // The rows beside the photo take two thirds; the frame "一寸照片" the rest.
        const qreal cell = w / 3;
        const qreal besideH = rows(kBesidePhotoRows, 2, x, top + h, 2 * cell);
        const qreal frameX = x + 2 * cell, frameW = cell - pad;
        const qreal labelH = fmCaption.height() + 2;
        const QSizeF room(frameW - 8, std::max<qreal>(besideH, 130) - labelH - 8);
        const QSizeF shown = photoSize(m_photo, room);
        const qreal frameH = std::max(besideH, labelH + 8 + std::max<qreal>(shown.height(), 99));
        if (p) {
            const QRectF box(frameX, top + h, frameW, frameH);
            p->setPen(QPen(frame, 0.6));
            p->drawRect(box);
            p->setPen(captionColour);
            p->setFont(caption);
            p->drawText(QPointF(box.left() + 4, box.top() + 2 + fmCaption.ascent()), QStringLiteral("一寸照片"));
            // At its size from the top left of the frame's inside, as the editor shows it.
            if (!m_photo.isNull()) p->drawImage(QRectF(box.topLeft() + QPointF(4, labelH + 4), shown), m_photo);
        }
        return h + frameH + 3;
    });
    group(QStringLiteral("其它信息"), [&](qreal x, qreal top, qreal w) {
        qreal h = rows(kStatusRows, 3, x, top, w);
        h += texts(kTextRows, x, top + h, w);
        h += rows(kItemRows, 4, x, top + h, w);
        return h;
    });

    // The signatures under the card.
    y += gap * 2;
    if (p) {
        p->setPen(Qt::black);
        p->setFont(value);
        p->drawText(QPointF(width - fmValue.horizontalAdvance(kSignatures), y + fmValue.ascent()), kSignatures);
    }
    y += fmValue.height();
    return y;
}

void showFarmerCard(const QString& number, QWidget* parent) {
    ui::guarded(
        [&] {
            const std::optional<FarmerCardData> data = readFarmerCard(session().mainConnection(), number);
            if (!data) {
                ui::MsgBox(QStringLiteral("发生错误,在数据库中未找该编号的农户!"), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(),
                           parent);
                return;
            }
            // A server's own photo of him, else the picture his path names here.
            const std::optional<photos::Photo> kept = stores::FarmerStore(session().mainConnection()).photoOf(number);
            const QImage photo =
                kept ? ui::readPicture(kept->bytes) : ui::readPicture(textrules::trimSpaces(data->value(QStringLiteral("照片路径"))));
            auto* preview = new printlist::PrintPreview(
                [data = *data, photo](const QPageLayout& layout) { return std::make_unique<FarmerCardPage>(data, photo, layout); },
                QPageLayout::Portrait, parent);
            preview->printer()->setDocName(QStringLiteral("农户档案 %1").arg(number));
            preview->setWindowModality(Qt::WindowModal);
            preview->show();
        },
        parent);
}

namespace {

// Keeps the editor's card button enabled exactly while 删除 is: both need a
// saved farmer on the screen.
class FollowEnabled : public QObject {
public:
    FollowEnabled(QWidget* leader, QWidget* follower) : QObject(follower), m_leader(leader), m_follower(follower) {
        leader->installEventFilter(this);
        follower->setEnabled(leader->isEnabled());
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == m_leader && e->type() == QEvent::EnabledChange) m_follower->setEnabled(m_leader->isEnabled());
        return false;
    }

private:
    QWidget* m_leader;
    QWidget* m_follower;
};

}  // namespace

QPushButton* farmerCardButton(frmEdit* editor) {
    auto* b = new QPushButton(kCommand, editor);
    b->setObjectName(QStringLiteral("cmdPrintCard"));
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, editor, [editor] {
        if (editor->isAdding() || editor->farmerNumber().isEmpty()) return;
        showFarmerCard(editor->farmerNumber(), editor);
    });
    new FollowEnabled(editor->cmdEdit[frmEdit::Delete], b);
    return b;
}

namespace {

// The list's pop-up: opened where the right mouse button is let go over the
// rows (as the tree's pop-up is), or by the keyboard's menu key at the
// current row.
class ListPopup : public QObject {
public:
    explicit ListPopup(ui::DataGrid* grid) : QObject(grid), m_grid(grid) {
        m_menu = new QMenu(grid);
        m_menu->setObjectName(QStringLiteral("mnuListPopup"));
        m_print = m_menu->addAction(kCommand);
        m_print->setObjectName(QStringLiteral("mnuPrintCard"));
        connect(m_print, &QAction::triggered, this, [this] {
            const QString number = currentNumber();
            if (!number.isEmpty()) showFarmerCard(number, m_grid->window());
        });
        grid->setContextMenuPolicy(Qt::PreventContextMenu);
        grid->installEventFilter(this);
        m_viewport = grid->viewport();
        m_viewport->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        // The viewport is compared as it was when the filter was set: while
        // the grid is being destroyed it cannot be asked for it any more.
        if (watched == m_viewport && e->type() == QEvent::MouseButtonRelease) {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::RightButton && m_grid->indexAt(m->position().toPoint()).isValid())
                show(m_grid->viewport()->mapToGlobal(m->position().toPoint()));
        } else if (watched == m_grid && e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Menu || (k->key() == Qt::Key_F10 && k->modifiers() == Qt::ShiftModifier)) {
                const QRect cell = m_grid->visualRect(m_grid->currentIndex());
                show(m_grid->viewport()->mapToGlobal(cell.isValid() ? cell.center() : QPoint(0, 0)));
                return true;
            }
        }
        return false;
    }

    QMenu* menu() const { return m_menu; }

private:
    QString currentNumber() const {
        db::Recordset* rs = m_grid->recordset();
        if (!rs || !rs->isOpen() || rs->eof() || rs->bof()) return {};
        return textrules::trimSpaces(textrules::textOf(rs->value(QStringLiteral("农户编号"))));
    }
    void show(const QPoint& at) {
        m_print->setEnabled(!currentNumber().isEmpty());
        m_menu->popup(at);
    }

    ui::DataGrid* m_grid;
    QObject* m_viewport = nullptr;
    QMenu* m_menu;
    QAction* m_print;
};

}  // namespace

QMenu* addFarmerCardPopup(ui::DataGrid* grid) { return (new ListPopup(grid))->menu(); }

}  // namespace records
