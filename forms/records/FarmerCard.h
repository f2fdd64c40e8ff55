#pragma once
// One farmer's card: a page with the company's name, every field of the
// editor's two tabs grouped as the editor shows them, the photo in its frame
// and a line for signatures. Shown in the print preview, from which it is
// printed or saved as a PDF.
#include <QImage>
#include <QPageLayout>
#include <QString>

#include "core/records/FarmerCardData.h"
#include "forms/common/PageSource.h"

class QMenu;
class QPushButton;
class frmEdit;
class QWidget;
namespace ui {
class DataGrid;
}

namespace records {

// The card on one page (laid out for any page layout; when the fields do not
// fit, the whole card is drawn smaller).
class FarmerCardPage : public printlist::PageSource {
public:
    FarmerCardPage(FarmerCardData data, QImage photo, const QPageLayout& layout);
    int count() const override { return 1; }
    QSizeF pageSize() const override { return m_page; }
    QRectF paintRect() const override { return m_area; }
    void paint(QPainter& p, int index) const override;

private:
    // Lays the card out `width` points wide; paints when `p` is given.
    // Returns the height used.
    qreal layOut(QPainter* p, qreal width) const;

    FarmerCardData m_data;
    QImage m_photo;
    QSizeF m_page;
    QRectF m_area;
    qreal m_scale = 1;
};

// Opens the print preview of the card of the farmer `number`, owned by
// `parent`; a farmer that is not there is told to the user.
void showFarmerCard(const QString& number, QWidget* parent);

// The editor's "打印档案..." button: prints the farmer shown, enabled only
// while a saved farmer is shown (as 删除 is, which must exist by then).
QPushButton* farmerCardButton(frmEdit* editor);

// The main list's pop-up with "打印档案..." for the farmer of the current row;
// the list's window adds its own commands to the menu returned.
QMenu* addFarmerCardPopup(ui::DataGrid* grid);

}  // namespace records
