#pragma once
// Print: the main list's recordset copied into one worksheet
// (core/export/PrintSheet), shown in a print preview from which the user
// prints, saves a PDF, or opens the worksheet in the desktop's spreadsheet
// program.
#include <QDialog>
#include <QPageLayout>
#include <QPrinter>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "core/export/PrintSheet.h"
#include "forms/common/PageSource.h"

class QLabel;
class QPainter;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;

namespace printlist {

// How a sheet falls into pages of a page layout: landscape or not as the
// layout says, the header row at the top of every page, columns that do not
// fit go on further pages (down, then over) that begin again with the sheet's
// first three columns (农户编号, 隶属部门, 姓名 of the farmer list), so that
// every page names its farmers; "第 n 页 共 m 页" at the foot.
// Working out the pages reads only a sample of the rows (every row is one
// line, so the number of rows gives the number of pages); a page is painted
// when it is asked for. A sheet still being copied is handed with the copy's
// reader, which is asked for the rows of the sample and of a page before
// they are used.
class SheetPages : public PageSource {
public:
    using RowReader = std::function<void(int first, int last)>;
    SheetPages(std::shared_ptr<const Sheet> sheet, const QPageLayout& layout, RowReader reader = {});
    int count() const override { return int(m_groups.size()) * m_blocks; }
    // The whole page, and its printable part within it, in points.
    QSizeF pageSize() const override { return m_page; }
    QRectF paintRect() const override { return m_area; }
    // Paints page `index` (from 0); the painter's unit is the point and its
    // origin the top left of the printable part.
    void paint(QPainter& p, int index) const override;
    // The columns shown on page `index` (from 0), in order.
    const std::vector<int>& pageColumns(int index) const { return m_groups[size_t(index / m_blocks)]; }

private:
    std::shared_ptr<const Sheet> m_sheet;
    RowReader m_reader;
    QSizeF m_page;
    QRectF m_area;
    qreal m_pad = 0, m_rowH = 0, m_footH = 0;
    int m_perPage = 1;
    int m_blocks = 1;
    std::vector<qreal> m_width;
    std::vector<std::vector<int>> m_groups;  // the columns of each group, in order
};

// Paints every page on the printer (laid out for its page layout), calling
// progress(done, total) after each page; progress returning false stops (the
// print job is aborted). Returns whether every page was painted.
bool renderSheet(const PageSource& pages, QPrinter& printer, const std::function<bool(int, int)>& progress = {});

// Writes the sheet to a new temporary .xls and opens it with the desktop's
// spreadsheet program; a failure is told to the user. The copies made before
// are removed first (those still in use stay for the next time), and what is
// left is removed when the program ends.
void openInSpreadsheet(const Sheet& sheet, QWidget* parent = nullptr);
// Removes the temporary copies made so far, as far as they can be removed.
void removeSpreadsheetCopies();

// The print preview window: one page at a time (painted when shown), page
// buttons, print, save as PDF, page set-up and "在电子表格中打开". It deletes
// itself when closed.
// Shown on a list's copy, it opens with the first page and every page
// counted, and reads the rest of the rows while the user looks (the pager
// says how far); a page not read yet is read when it is shown; printing, the
// PDF and the spreadsheet first read whatever is left (with progress and
// 停止). Closing the window stops the reading; the archive's connection
// about to close (a backup, a restore) has it read the rest first.
class PrintPreview : public QDialog {
    Q_OBJECT
public:
    explicit PrintPreview(Sheet sheet, QWidget* parent = nullptr);
    explicit PrintPreview(std::unique_ptr<ListCopy> copy, QWidget* parent = nullptr);
    // Pages of another kind, first laid out on a page of that orientation;
    // without a sheet there is no "在电子表格中打开".
    PrintPreview(PageMaker pages, QPageLayout::Orientation orientation, QWidget* parent = nullptr);

    QPrinter* printer() { return &m_printer; }
    int pageCount() const { return m_pages->count(); }
    int currentPage() const { return m_current; }  // from 1
    void setCurrentPage(int page);
    // Writes every page to a PDF file (replaced only when complete); false,
    // with the reason told to the user, when that fails or is stopped.
    bool saveToPdf(const QString& path);

    QPushButton* cmdPrint = nullptr;
    QPushButton* cmdPdf = nullptr;
    QPushButton* cmdSetup = nullptr;
    QPushButton* cmdOpenSheet = nullptr;
    QPushButton* cmdFirst = nullptr;
    QPushButton* cmdPrevious = nullptr;
    QPushButton* cmdNext = nullptr;
    QPushButton* cmdLast = nullptr;
    QPushButton* cmdClose = nullptr;
    QSpinBox* txtPage = nullptr;
    QLabel* lblPages = nullptr;
    QLabel* lblReading = nullptr;  // how many rows are read, while the copy goes on

    // The rows read so far and in all (a complete sheet: both its rows).
    int rowsRead() const { return m_copy ? m_copy->readCount() : int(m_sheet ? m_sheet->rows.size() : 0); }
    int rowCount() const { return m_copy ? m_copy->count() : int(m_sheet ? m_sheet->rows.size() : 0); }
    // The sheet the pages show (its rows not read yet are empty).
    const Sheet& shownSheet() const { return *m_sheet; }

private:
    class PageView;
    void build(QPageLayout::Orientation orientation);
    void layoutChanged();
    void printClicked();
    void pdfClicked();
    void setupClicked();
    bool renderWithProgress(QPrinter& printer);
    void readOn();
    void showReading();
    bool readRest(bool canStop);
    void databaseClosing();

    std::shared_ptr<const Sheet> m_sheet;
    std::shared_ptr<ListCopy> m_copy;
    QTimer* m_reader = nullptr;
    QPrinter m_printer{QPrinter::HighResolution};
    PageMaker m_makePages;
    std::unique_ptr<PageSource> m_pages;
    int m_current = 1;
    PageView* m_view = nullptr;
};

// Test hook: when set, ExportRecordsetToExcel hands the preview to it instead
// of showing it.
std::function<void(PrintPreview*)>& previewWindowHook();

}  // namespace printlist
