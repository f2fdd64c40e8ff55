// The print preview of a worksheet: Qt's preview (zoom, page set-up, print,
// print to PDF) plus a button that opens the worksheet in a spreadsheet program.
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QToolBar>
#include <memory>

#include "forms/admin/PrintList.h"

namespace printlist {

QPrintPreviewDialog* makePreview(const Sheet& sheet, QWidget* parent) {
    auto data = std::make_shared<const Sheet>(sheet);
    auto* dlg = new QPrintPreviewDialog(parent);
    dlg->setObjectName(QStringLiteral("PrintPreview"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("打印预览"));
    dlg->setFont(QFont(QStringLiteral("宋体"), 9));
    QPrinter* printer = dlg->printer();
    printer->setPageOrientation(QPageLayout::Landscape);
    printer->setDocName(QStringLiteral("Quellmark"));
    QObject::connect(dlg, &QPrintPreviewDialog::paintRequested, dlg, [data](QPrinter* p) { renderSheet(*data, *p); });

    auto* open = new QPushButton(QStringLiteral("在电子表格中打开"));
    open->setObjectName(QStringLiteral("cmdOpenSheet"));
    open->setAutoDefault(false);
    QObject::connect(open, &QPushButton::clicked, dlg, [data, dlg] { openInSpreadsheet(*data, dlg); });
    if (auto* bar = dlg->findChild<QToolBar*>()) {
        bar->addSeparator();
        bar->addWidget(open);
    } else {
        open->setParent(dlg);
    }
    // Room for the whole tool bar and a page.
    dlg->setMinimumSize(760, 480);
    dlg->resize(1000, 700);
    return dlg;
}

}  // namespace printlist
