/*
 * Paints the program's icons with QPainter when they are asked for, instead of loading image
 * files. A table gives each picture number a shape, a colour and an optional mark, and one routine
 * paints such an entry on a grid of 16 units stretched to the wanted size. Tool numbers are first
 * translated to picture numbers, then both kinds go through the same pixmap function. A number out
 * of range ends at entry 0, so a caller always gets some picture.
 */
#include "forms/common/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

enum class Shape { Building, Folder, Person, Sheet, Disk, Glass, Stack, Printer, Card };

struct Picture {
    Shape shape;
    QColor color;
    QString mark;  // a digit or a short glyph drawn on top
};

// The position in this table is the picture number callers pass, so rows must keep their order.
// Row 0 is what a number outside 1 to kPicCount shows. Raising kPicCount without adding a row
// still compiles: the missing entry becomes a Building with an invalid colour.
const Picture kPics[kPicCount + 1] = {
    {Shape::Sheet, Qt::gray, {}},                                    // 0: unused
    {Shape::Building, QColor(0x1f, 0x5f, 0xa8), {}},                 // 1 company
    {Shape::Folder, QColor(0xd9, 0x8a, 0x1c), QStringLiteral("1")},  // 2 level 1
    {Shape::Folder, QColor(0x3c, 0x8d, 0x2f), QStringLiteral("2")},  // 3 level 2
    {Shape::Folder, QColor(0x2a, 0x7a, 0xb8), QStringLiteral("3")},  // 4 level 3
    {Shape::Folder, QColor(0x8e, 0x44, 0xad), QStringLiteral("4")},  // 5 level 4
    {Shape::Person, QColor(0xc0, 0x39, 0x2b), {}},                   // 6 level 5, a person
    {Shape::Stack, QColor(0xd9, 0x8a, 0x1c), {}},                    // 7 departments
    {Shape::Card, QColor(0x16, 0xa0, 0x85), {}},                     // 8 basic data
    {Shape::Building, QColor(0x27, 0x6e, 0x9e), {}},                 // 9 company information
    {Shape::Person, QColor(0x2c, 0x3e, 0x50), {}},                   // 10 user
    {Shape::Sheet, QColor(0xf3, 0x9c, 0x12), {}},                    // 11 note
    {Shape::Sheet, QColor(0x27, 0xae, 0x60), QStringLiteral("X")},   // 12 export
    {Shape::Glass, QColor(0x34, 0x49, 0x5e), {}},                    // 13 search
    {Shape::Card, QColor(0x7f, 0x8c, 0x8d), {}},                     // 14 buttons
    {Shape::Disk, QColor(0x29, 0x80, 0xb9), {}},                     // 15 backup
    {Shape::Printer, QColor(0x55, 0x55, 0x55), {}},                  // 16 print
};

// Indexed by tool number, each value being a row of kPics: tool 4 gives 15, the disk.
const int kToolPics[kToolCount + 1] = {0, 9, 7, 8, 15, 12};

void draw(QPainter& p, const Picture& pic, int s) {
    p.setRenderHint(QPainter::Antialiasing);
    // One grid unit in pixels: at size 24 it is 1.5, so a shape starting at 3 units starts at
    // pixel 4.5.
    const qreal u = s / 16.0;
    const QColor dark = pic.color.darker(140);
    // The outline never gets thinner than one pixel: at size 16 the 0.8 is raised to 1, at size 48
    // it is 2.4.
    p.setPen(QPen(dark, std::max(1.0, u * 0.8)));
    p.setBrush(pic.color);
    switch (pic.shape) {
    case Shape::Building:
        p.drawRect(QRectF(3 * u, 4 * u, 10 * u, 11 * u));
        p.setBrush(Qt::white);
        // Window columns start at 5 and 9 units and rows at 6, 9 and 12, so the last row ends at
        // 13.6, inside the wall that ends at 15.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) p.drawRect(QRectF((5 + c * 4) * u, (6 + r * 3) * u, 2 * u, 1.6 * u));
        p.setBrush(dark);
        p.drawRect(QRectF(2 * u, 2.5 * u, 12 * u, 1.5 * u));
        break;
    case Shape::Folder: {
        // The tab is the raised left part of the top edge, which slopes down from 4 to 5.5 units
        // between x 6 and 7.5.
        QPainterPath path;
        path.moveTo(1.5 * u, 4 * u);
        path.lineTo(6 * u, 4 * u);
        path.lineTo(7.5 * u, 5.5 * u);
        path.lineTo(14.5 * u, 5.5 * u);
        path.lineTo(14.5 * u, 13.5 * u);
        path.lineTo(1.5 * u, 13.5 * u);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Shape::Person:
        p.drawEllipse(QRectF(5 * u, 1.5 * u, 6 * u, 6 * u));
        p.drawRoundedRect(QRectF(2.5 * u, 8.5 * u, 11 * u, 6.5 * u), 3 * u, 3 * u);
        break;
    case Shape::Sheet:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3 * u, 1.5 * u, 10 * u, 13 * u));
        // The picture's own colour appears only in the four text lines, since the paper is white
        // and its outline dark.
        p.setPen(QPen(pic.color, 1.2 * u));
        for (int i = 0; i < 4; ++i) p.drawLine(QPointF(5 * u, (4.5 + i * 2.5) * u), QPointF(11 * u, (4.5 + i * 2.5) * u));
        break;
    case Shape::Disk:
        p.drawRoundedRect(QRectF(2 * u, 2 * u, 12 * u, 12 * u), 1.5 * u, 1.5 * u);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5 * u, 2 * u, 7 * u, 4.5 * u));
        p.drawRect(QRectF(4 * u, 9 * u, 8 * u, 5 * u));
        break;
    case Shape::Glass:
        p.setBrush(QColor(0xdf, 0xee, 0xfa));
        p.drawEllipse(QRectF(2 * u, 2 * u, 8.5 * u, 8.5 * u));
        // The lens has its centre at 6.25 and a radius of 4.25, so its rim crosses the diagonal
        // near 9.26 and the handle starts just there.
        p.setPen(QPen(dark, 2.4 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.5 * u, 9.5 * u), QPointF(14 * u, 14 * u));
        break;
    case Shape::Stack:
        // Painted from the back sheet (offset 3 units) to the front one (offset 0), because each
        // covers part of the one before.
        for (int i = 2; i >= 0; --i) p.drawRect(QRectF((2 + i * 1.5) * u, (2 + i * 1.5) * u, 9 * u, 9 * u));
        break;
    case Shape::Printer:
        p.setBrush(Qt::white);
        // The order matters: the body hides the lower end of the feed paper, and the printed sheet
        // then lies over the body.
        p.drawRect(QRectF(4 * u, 1.5 * u, 8 * u, 5 * u));
        p.setBrush(pic.color);
        p.drawRoundedRect(QRectF(1.5 * u, 6 * u, 13 * u, 6 * u), 1.5 * u, 1.5 * u);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4 * u, 10 * u, 8 * u, 4.5 * u));
        break;
    case Shape::Card:
        p.drawRoundedRect(QRectF(1.5 * u, 3 * u, 13 * u, 10 * u), 1.5 * u, 1.5 * u);
        p.setPen(QPen(Qt::white, 1.2 * u));
        for (int i = 0; i < 3; ++i) p.drawLine(QPointF(4 * u, (6 + i * 2.3) * u), QPointF(12 * u, (6 + i * 2.3) * u));
        break;
    }
    if (!pic.mark.isEmpty()) {
        QFont f;
        f.setBold(true);
        // Set in pixels, not points, so the mark grows with the icon whatever the screen's
        // resolution: 8 at size 16, 24 at size 48.
        f.setPixelSize(int(8 * u));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 4 * u, s, 10 * u), Qt::AlignCenter, pic.mark);
    }
}

QPixmap render(const Picture& pic, int size) {
    QPixmap pm(size, size);
    // A new pixmap's content is undefined, so it must be cleared before painting on it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    draw(p, pic, size);
    return pm;
}

}  // namespace

QPixmap iltPicPixmap(int index, int size) {
    if (index < 1 || index > kPicCount) index = 0;
    return render(kPics[index], size);
}

QIcon iltPic(int index) {
    QIcon icon;
    // Each size is painted afresh, so QIcon can pick a matching pixmap instead of stretching a
    // small one.
    for (int s : {16, 24, 32}) icon.addPixmap(iltPicPixmap(index, s));
    return icon;
}

QIcon iltTool(int index) {
    const int pic = (index >= 1 && index <= kToolCount) ? kToolPics[index] : 0;
    QIcon icon;
    for (int s : {24, 32, 48}) icon.addPixmap(iltPicPixmap(pic, s));
    return icon;
}

}  // namespace ui
