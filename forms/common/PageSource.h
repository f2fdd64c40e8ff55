#pragma once
// What the print preview shows, prints and saves: pages painted when asked
// for. The list's sheet (forms/admin/PrintList) and one farmer's card
// (forms/records/FarmerCard) are such pages.
#include <QPageLayout>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>

class QPainter;

namespace printlist {

// Pages that the preview shows, prints and saves: each is painted when asked
// for, in points, from the top left of the printable part.
class PageSource {
public:
    virtual ~PageSource() = default;
    virtual int count() const = 0;
    // The whole page, and its printable part within it, in points.
    virtual QSizeF pageSize() const = 0;
    virtual QRectF paintRect() const = 0;
    // Paints page `index` (from 0).
    virtual void paint(QPainter& p, int index) const = 0;
};
// Lays the pages out again for a page layout (after the page set-up).
using PageMaker = std::function<std::unique_ptr<PageSource>(const QPageLayout&)>;

}  // namespace printlist
