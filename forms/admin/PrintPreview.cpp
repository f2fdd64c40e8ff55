// The print preview of a worksheet. Only the page on the screen is painted,
// and a list's rows are read while the preview is shown (a timer reads a
// few at a time between the user's events), so a list of any length opens at
// once; printing and saving a PDF read what is left and paint every page,
// with a progress window that can stop them.
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <optional>

#include "core/Notifier.h"
#include "core/xls/output_file.h"
#include "forms/admin/PrintList.h"
#include "forms/common/Services.h"

namespace printlist {

// The current page, as large as the view allows, on a grey ground.
class PrintPreview::PageView : public QWidget {
public:
    // The view keeps no page of its own. Each paint reads the owner's m_pages and m_current, so a
    // change of either shows after an update().
    explicit PageView(PrintPreview* owner) : QWidget(owner), m_owner(owner) {
        setObjectName(QStringLiteral("picPage"));
        setMinimumSize(360, 240);
        // paintEvent() fills the whole widget first, so Qt need not erase the background before
        // it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    // Maps points to widget pixels: the sheet is centred at the largest zoom that fits, then the
    // painter is moved and scaled so that the page source can draw in points. For a list still
    // being copied, painting may itself read the page's rows.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(150, 150, 155));
        const PageSource& pages = *m_owner->m_pages;
        const QSizeF page = pages.pageSize();
        const qreal margin = 14;
        // The tighter side decides. An 842 x 595 point page in a 449 x 400 view gives min(421 /
        // 842, 372 / 595) = min(0.5, 0.625) = 0.5.
        const qreal zoom = std::min((width() - 2 * margin) / page.width(), (height() - 2 * margin) / page.height());
        if (zoom <= 0) return;
        const QSizeF shown = page * zoom;
        const QRectF sheet(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        p.fillRect(sheet.translated(3, 3), QColor(80, 80, 85));
        p.fillRect(sheet, Qt::white);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // paint() takes the top left of the printable part as its origin. The move comes before
        // the scaling, so the offset is multiplied by zoom here.
        p.translate(sheet.topLeft() + pages.paintRect().topLeft() * zoom);
        p.scale(zoom, zoom);
        p.setClipRect(QRectF(QPointF(0, 0), pages.paintRect().size()));
        // m_current counts from 1, paint() from 0.
        pages.paint(p, m_owner->m_current - 1);
    }
    // A wheel notch is 120 units: +120 goes one page back, -240 two pages on. A smaller move, such
    // as 60, divides to 0 and leaves the page. The event is accepted in either case, so it does
    // not go on to the parent.
    void wheelEvent(QWheelEvent* e) override {
        const int steps = e->angleDelta().y() / 120;
        if (steps != 0) m_owner->setCurrentPage(m_owner->m_current - steps);
        e->accept();
    }

private:
    PrintPreview* m_owner;
};

// For a complete sheet m_copy and m_reader stay null, and the reading methods take a null m_copy
// to mean that nothing is left to read.
PrintPreview::PrintPreview(Sheet sheet, QWidget* parent) : QDialog(parent), m_sheet(std::make_shared<const Sheet>(std::move(sheet))) {
    // The maker shares ownership of the sheet because it is called again for every new page
    // layout.
    m_makePages = [kept = m_sheet](const QPageLayout& layout) { return std::make_unique<SheetPages>(kept, layout); };
    build(QPageLayout::Landscape);
}

// m_sheet is declared before m_copy and so is initialised first, while `copy` still holds its
// object. With the two members swapped, copy->sheet() would go through a pointer already moved
// from.
PrintPreview::PrintPreview(std::unique_ptr<ListCopy> copy, QWidget* parent)
        : QDialog(parent), m_sheet(copy->sheet()), m_copy(std::move(copy)) {
    // The pages hold the copy weakly: the window's copy is the one that reads.
    m_makePages = [kept = m_sheet, copy = std::weak_ptr<ListCopy>(m_copy)](const QPageLayout& layout) {
        // SheetPages calls this reader while measuring its sample of rows and again before it
        // paints a page. Once the copy is gone, lock() gives null and the call does nothing.
        return std::make_unique<SheetPages>(kept, layout, [copy](int first, int last) {
            if (const auto c = copy.lock()) c->read(first, last);
        });
    };
    // Needs m_makePages set, and creates the lblReading used below.
    build(QPageLayout::Landscape);
    m_reader = new QTimer(this);
    // A zero interval fires whenever the event loop has nothing else waiting, so reading gives way
    // to the user's input.
    m_reader->setInterval(0);
    connect(m_reader, &QTimer::timeout, this, &PrintPreview::readOn);
    // Nothing read through the connection is kept past its closing: the
    // rows left are read before it closes.
    connect(&notifier(), &Notifier::databaseClosing, this, [this] { notifier().relay([this] { databaseClosing(); }); });
    // Wide enough for its longest text, so that the pager stays put.
    lblReading->setMinimumWidth(lblReading->fontMetrics().horizontalAdvance(QStringLiteral("正在读取 %1 / %1 条").arg(m_copy->count())) +
                                8);
    showReading();
    // Laying out the pages has already asked for the sample rows, so a short list may be complete
    // here and need no timer.
    if (!m_copy->complete() && m_copy->failure().isEmpty()) m_reader->start();
}

// A slice of the rows between the user's events.
void PrintPreview::readOn() {
    if (!m_copy) return;
    m_copy->readOn(25);
    showReading();
    if (m_copy->complete() || !m_copy->failure().isEmpty()) {
        // Stopped before the message: the box runs its own event loop, in which a running timer
        // would call this method again and open a second box.
        m_reader->stop();
        m_view->update();  // a page painted while its rows could not be read
        if (!m_copy->failure().isEmpty()) ui::MsgBox(m_copy->failure(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
    }
}

// The label stands only while rows are still to come; a complete copy, a failed one or no copy at
// all hides it.
void PrintPreview::showReading() {
    if (!m_copy || m_copy->complete() || !m_copy->failure().isEmpty()) {
        lblReading->hide();
        return;
    }
    lblReading->setText(QStringLiteral("正在读取 %1 / %2 条").arg(m_copy->readCount()).arg(m_copy->count()));
    lblReading->show();
}

// The rows not read yet, read now with a progress window; false when
// stopped or failed (the failure told).
bool PrintPreview::readRest(bool canStop) {
    // Nothing to wait for: true without a copy, and for a complete one unless it recorded a
    // failure.
    if (!m_copy || m_copy->complete()) return !m_copy || m_copy->failure().isEmpty();
    const auto text = [](int done, int total) { return QStringLiteral("正在读取第 %1 条,共 %2 条...").arg(done).arg(total); };
    // The first text uses the full count twice, the widest numbers it will show, so the width set
    // below fits every later text. Without canStop there is no button.
    QProgressDialog progress(text(m_copy->count(), m_copy->count()), canStop ? QStringLiteral("停止") : QString(), 0, m_copy->count(),
                             this);
    progress.setWindowTitle(ui::appTitle());
    progress.setMinimumWidth(progress.fontMetrics().horizontalAdvance(progress.labelText()) + 80);
    progress.setWindowModality(Qt::WindowModal);
    // Shown at once: it stands before the print's own progress.
    progress.setMinimumDuration(0);
    // Reaching the maximum neither resets nor hides the window; it goes when this method returns.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    const bool done = m_copy->readAll([&](int read, int total) {
        progress.setLabelText(text(read, total));
        // On a modal progress window setValue() also handles pending events, which lets a click on
        // the button reach wasCanceled().
        progress.setValue(read);
        return !progress.wasCanceled();
    });
    showReading();
    // After a stop by the user the timer is left as it was, so a running one goes on reading in
    // the background. A failure ends it, as in readOn().
    if (done) m_reader->stop();
    if (!m_copy->failure().isEmpty()) {
        m_reader->stop();
        ui::MsgBox(m_copy->failure(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
    }
    return done;
}

// Offers no stop button, as the rows must be in before the connection goes. Whatever readRest()
// returns, the timer is stopped before the copy is released, so that no later tick reads from it.
void PrintPreview::databaseClosing() {
    if (!m_copy) return;
    readRest(false);
    m_reader->stop();
    m_copy->release();
}

PrintPreview::PrintPreview(PageMaker pages, QPageLayout::Orientation orientation, QWidget* parent)
        : QDialog(parent), m_makePages(std::move(pages)) {
    // build() makes the button that is hidden next; m_sheet is null here, so there would be
    // nothing to open.
    build(orientation);
    cmdOpenSheet->hide();
}

// Common to all constructors, which must set m_makePages first. The window deletes itself on
// closing, so it has to be created with new.
void PrintPreview::build(QPageLayout::Orientation orientation) {
    setObjectName(QStringLiteral("PrintPreview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("打印预览"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setFont(QFont(QStringLiteral("宋体"), 9));
    m_printer.setPageOrientation(orientation);
    m_printer.setDocName(QStringLiteral("Quellmark"));
    m_printer.setCreator(QStringLiteral("Quellmark"));
    // The view and pageCount() use m_pages without a null check, so it is filled before any widget
    // exists.
    m_pages = m_makePages(m_printer.pageLayout());

    auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // Otherwise Enter in the page box would press one of the dialog's buttons.
        b->setAutoDefault(false);
        return b;
    };
    cmdPrint = button(QStringLiteral("打印(&P)..."), "cmdPrint");
    cmdPdf = button(QStringLiteral("保存为 PDF(&S)..."), "cmdPdf");
    cmdSetup = button(QStringLiteral("页面设置(&U)..."), "cmdSetup");
    cmdOpenSheet = button(QStringLiteral("在电子表格中打开"), "cmdOpenSheet");
    cmdClose = button(QStringLiteral("关闭(&C)"), "cmdClose");
    cmdFirst = button(QStringLiteral("首页"), "cmdFirst");
    cmdPrevious = button(QStringLiteral("上一页"), "cmdPrevious");
    cmdNext = button(QStringLiteral("下一页"), "cmdNext");
    cmdLast = button(QStringLiteral("末页"), "cmdLast");
    txtPage = new QSpinBox(this);
    txtPage->setObjectName(QStringLiteral("txtPage"));
    txtPage->setAlignment(Qt::AlignRight);
    txtPage->setMinimumWidth(txtPage->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 24);
    lblPages = new QLabel(this);
    lblPages->setObjectName(QStringLiteral("lblPages"));
    lblReading = new QLabel(this);
    lblReading->setObjectName(QStringLiteral("lblReading"));
    lblReading->hide();
    m_view = new PageView(this);

    auto* actions = new QHBoxLayout;
    actions->addWidget(cmdPrint);
    actions->addWidget(cmdPdf);
    actions->addWidget(cmdSetup);
    actions->addWidget(cmdOpenSheet);
    actions->addStretch(1);
    actions->addWidget(cmdClose);
    auto* pager = new QHBoxLayout;
    pager->addStretch(1);
    pager->addWidget(cmdFirst);
    pager->addWidget(cmdPrevious);
    pager->addWidget(txtPage);
    pager->addWidget(lblPages);
    pager->addWidget(cmdNext);
    pager->addWidget(cmdLast);
    pager->addSpacing(16);
    pager->addWidget(lblReading);
    pager->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);
    outer->addLayout(actions);
    outer->addWidget(m_view, 1);
    outer->addLayout(pager);

    connect(cmdPrint, &QPushButton::clicked, this, &PrintPreview::printClicked);
    connect(cmdPdf, &QPushButton::clicked, this, &PrintPreview::pdfClicked);
    connect(cmdSetup, &QPushButton::clicked, this, &PrintPreview::setupClicked);
    connect(cmdOpenSheet, &QPushButton::clicked, this, [this] {
        // The sheet is handed over only with all its rows read; a stop or a failure opens nothing.
        if (m_sheet && readRest(true)) openInSpreadsheet(*m_sheet, this);
    });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdFirst, &QPushButton::clicked, this, [this] { setCurrentPage(1); });
    connect(cmdPrevious, &QPushButton::clicked, this, [this] { setCurrentPage(m_current - 1); });
    connect(cmdNext, &QPushButton::clicked, this, [this] { setCurrentPage(m_current + 1); });
    connect(cmdLast, &QPushButton::clicked, this, [this] { setCurrentPage(pageCount()); });
    connect(txtPage, &QSpinBox::valueChanged, this, [this](int page) { setCurrentPage(page); });
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::Key_PageDown), [this] { setCurrentPage(m_current + 1); }},
        {QKeySequence(Qt::Key_PageUp), [this] { setCurrentPage(m_current - 1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { setCurrentPage(1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_End), [this] { setCurrentPage(pageCount()); }},
    };
    // connect() copies the action, so it outlives the local array. The shortcuts belong to the
    // window and work whichever of its widgets has the focus.
    for (const auto& [key, action] : keys) connect(new QShortcut(key, this), &QShortcut::activated, this, action);

    // Sets the page range, the count and the button states, so it comes after all widgets are
    // made.
    layoutChanged();
    setMinimumSize(minimumSizeHint());
    resize(1000, 700);
}

// Lays the pages out anew for the printer's present layout and keeps the page number where it can:
// page 12 becomes page 8 if only 8 are left.
void PrintPreview::layoutChanged() {
    m_pages = m_makePages(m_printer.pageLayout());
    const int count = m_pages->count();
    {
        // A smaller range can change the box's value, which would call setCurrentPage() halfway
        // through this update.
        const QSignalBlocker quiet(txtPage);
        txtPage->setRange(1, count);
    }
    lblPages->setText(QStringLiteral("/ %1 页").arg(count));
    setCurrentPage(std::min(m_current, count));
    m_view->update();
}

// The one place that changes the page. Callers may pass a number out of range: going back from
// page 1 asks for 0 and stays on 1. The clamp needs a pageCount() of at least 1.
void PrintPreview::setCurrentPage(int page) {
    page = std::clamp(page, 1, pageCount());
    m_current = page;
    {
        // Without this, setting the value would come back here through valueChanged.
        const QSignalBlocker quiet(txtPage);
        txtPage->setValue(page);
    }
    cmdFirst->setEnabled(page > 1);
    cmdPrevious->setEnabled(page > 1);
    cmdNext->setEnabled(page < pageCount());
    cmdLast->setEnabled(page < pageCount());
    m_view->update();
}

// Paints m_pages on the given printer, which must have the layout they were made for. False means
// either a stop or a failure; callers tell them apart by the printer's Aborted state, set by
// renderSheet() on a stop.
bool PrintPreview::renderWithProgress(QPrinter& printer) {
    QProgressDialog progress(QString(), QStringLiteral("取消"), 0, m_pages->count(), this);
    progress.setWindowTitle(ui::appTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(600);
    progress.setAutoClose(false);
    return renderSheet(*m_pages, printer, [&progress](int done, int total) {
        // The text changes at every tenth page and at the last, for 25 pages at 10, 20 and 25; the
        // bar moves with each page.
        if (done % 10 == 0 || done == total) progress.setLabelText(QStringLiteral("正在生成第 %1 页,共 %2 页...").arg(done).arg(total));
        progress.setValue(done);
        return !progress.wasCanceled();
    });
}

void PrintPreview::printClicked() {
    QPrintDialog dialog(&m_printer, this);
    dialog.setWindowTitle(QStringLiteral("打印"));
    if (dialog.exec() != QDialog::Accepted) return;
    layoutChanged();  // the dialog may have changed the paper
    // Asked after the dialog, so cancelling the dialog costs no reading. readRest() has already
    // told any failure.
    if (!readRest(true)) return;
    // An aborted printer means that the user stopped the job, which needs no message.
    if (!renderWithProgress(m_printer) && m_printer.printerState() != QPrinter::Aborted)
        ui::MsgBox(QStringLiteral("无法打印到“%1”。").arg(m_printer.printerName()), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
}

void PrintPreview::pdfClicked() {
    QString path = ui::fileDialogs().getSaveFileName(this, QStringLiteral("保存为 PDF"), QStringLiteral("PDF 文件(*.pdf)"));
    if (path.trimmed().isEmpty()) return;
    // "list" becomes "list.pdf"; a name that has a suffix is left as it is.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".pdf");
    saveToPdf(path);
}

bool PrintPreview::saveToPdf(const QString& path) {
    const QString target = QFileInfo(path).absoluteFilePath();
    // Comes before the temporary file is made, so stopping here leaves nothing to clear up.
    if (!readRest(true)) return false;
    auto fail = [&](const QString& reason) {
        ui::MsgBox(QStringLiteral("无法保存到“%1”：%2").arg(QDir::toNativeSeparators(target), reason), ui::Buttons::OK, ui::Icon::None,
                   ui::appTitle(), this);
        return false;
    };
    auto report = [&](const xls::WriteError& e) {
        ui::MsgBox(e.description(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        return false;
    };
    // The pages go to a new file beside the target, which replaces it when
    // complete, with the same file modes as an exported workbook.
    std::optional<xls::detail::AtomicTarget> out;
    try {
        out.emplace(target);
    } catch (const xls::WriteError& e) {
        return report(e);
    }
    // The printer opens the temporary file itself, by its path.
    out->releaseHandle();

    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(out->tempPath());
    // m_pages was laid out for m_printer, so the PDF must have the same layout for the pages to
    // fit.
    pdf.setPageLayout(m_printer.pageLayout());
    pdf.setDocName(m_printer.docName());
    pdf.setCreator(m_printer.creator());
    const bool done = renderWithProgress(pdf);
    const bool stopped = pdf.printerState() == QPrinter::Aborted;
    if (!done) {
        // The new file is given up and the target is not replaced, whether painting failed or was
        // stopped; only a failure is told.
        out->discard();
        return stopped ? false : fail(QStringLiteral("无法写入文件。"));
    }
    try {
        // renderSheet() has ended its painter by now, so the PDF is finished before it takes the
        // target's place.
        out->commit();
    } catch (const xls::WriteError& e) {
        return report(e);
    }
    return true;
}

// Cancelling keeps the present pages; accepting lays them out again without reading the rest of
// the rows.
void PrintPreview::setupClicked() {
    QPageSetupDialog dialog(&m_printer, this);
    dialog.setWindowTitle(QStringLiteral("页面设置"));
    if (dialog.exec() == QDialog::Accepted) layoutChanged();
}

}  // namespace printlist
