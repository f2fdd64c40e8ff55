#include "forms/admin/PrintList.h"

#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>

#include "core/db/Recordset.h"
#include "forms/app/modManage.h"
#include "core/xls/xls.h"
#include "forms/common/AppSetup.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Form.h"
#include "forms/common/Services.h"
#include "forms/common/WaitCursor.h"

namespace printlist {

namespace {

QString shownText(const QVariant& v) {
    if (v.isNull()) return {};
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case QMetaType::Double:
    case QMetaType::Float: return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QDate:
    case QMetaType::QDateTime: return dateText(v);
    default: break;
    }
    QString s = v.toString();
    // One line per cell, as a worksheet prints a cell without wrapping.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

// The sheet's font in points: a pixel size in the point units the pages are
// laid out in, without hinting, so that its widths are the same on the
// screen, on paper and in a PDF.
QFont sheetFont(bool bold = false) {
    QFont f(ui::printFamily());
    f.setPixelSize(9);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setBold(bold);
    return f;
}

}  // namespace

SheetPages::SheetPages(std::shared_ptr<const Sheet> sheet, const QPageLayout& layout, RowReader reader)
        : m_sheet(std::move(sheet)), m_reader(std::move(reader)) {
    m_page = layout.fullRect(QPageLayout::Point).size();
    m_area = layout.paintRect(QPageLayout::Point);
    const QFontMetricsF fm(sheetFont());
    const QFontMetricsF fmBold(sheetFont(true));
    m_pad = fm.horizontalAdvance(QLatin1Char('0')) * 0.6;
    m_rowH = std::ceil(fm.height() * 1.45);
    m_footH = m_rowH * 1.6;
    const Sheet& sh = *m_sheet;
    const int n = int(sh.header.size());
    const int total = int(sh.rows.size());
    m_perPage = std::max(1, int((m_area.height() - m_footH - m_rowH) / m_rowH));

    // Column widths from the header and the first rows, each at most a third
    // of the page; longer texts are cut off at the cell's edge.
    const qreal maxW = m_area.width() / 3;
    const qreal minW = fm.horizontalAdvance(QStringLiteral("0000")) + 2 * m_pad;
    m_width.assign(size_t(n), minW);
    const int sample = std::min(total, 2000);
    if (m_reader) m_reader(0, sample);
    for (int c = 0; c < n; ++c) {
        qreal w = fmBold.horizontalAdvance(sh.header[c]);
        for (int r = 0; r < sample && w < maxW; ++r) {
            const auto& row = sh.rows[size_t(r)];
            if (row.empty()) continue;  // not read (the copy failed)
            const QVariant& v = row[size_t(c)];
            if (!v.isNull()) w = std::max(w, fm.horizontalAdvance(shownText(v).left(200)));
        }
        m_width[size_t(c)] = std::clamp(std::ceil(w + 3 * m_pad), minW, maxW);
    }
    // Columns split into groups that each fit the page width. The groups
    // after the first begin with the key columns again (each column is at
    // most a third of the page, so the three fit with at least one more).
    const int keys = std::min(n, 3);
    for (int c = 0; c < n;) {
        std::vector<int> columns;
        qreal used = 0;
        for (int k = 0; k < keys && k < c; ++k) {
            columns.push_back(k);
            used += m_width[size_t(k)];
        }
        const size_t fixed = columns.size();
        while (c < n && (columns.size() == fixed || used + m_width[size_t(c)] <= m_area.width())) {
            columns.push_back(c);
            used += m_width[size_t(c++)];
        }
        m_groups.push_back(std::move(columns));
    }
    if (m_groups.empty()) m_groups.emplace_back();
    m_blocks = std::max(1, (total + m_perPage - 1) / m_perPage);
}

void SheetPages::paint(QPainter& p, int index) const {
    if (index < 0 || index >= count()) return;
    const Sheet& sh = *m_sheet;
    const std::vector<int>& columns = pageColumns(index);
    const int block = index % m_blocks;
    const QFont font = sheetFont(), bold = sheetFont(true);
    const QFontMetricsF fm(font), fmBold(bold);
    const QColor grid(160, 160, 160);
    p.save();
    p.setFont(font);
    qreal y = 0;
    auto drawRow = [&](int r) {  // r = -1: the header row
        qreal x = 0;
        for (const int c : columns) {
            const QRectF cell(x, y, m_width[size_t(c)], m_rowH);
            if (r < 0) p.fillRect(cell, QColor(230, 230, 230));
            p.setPen(QPen(grid, 0.5));
            p.drawRect(cell);
            p.setPen(Qt::black);
            const QRectF inner = cell.adjusted(m_pad, 0, -m_pad, 0);
            if (r < 0) {
                p.setFont(bold);
                p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, fmBold.elidedText(sh.header[c], Qt::ElideRight, inner.width()));
                p.setFont(font);
            } else if (const auto& row = sh.rows[size_t(r)]; !row.empty()) {
                const QVariant& v = row[size_t(c)];
                if (!v.isNull())
                    p.drawText(inner, Qt::AlignVCenter | (isNumber(v) ? Qt::AlignRight : Qt::AlignLeft),
                               fm.elidedText(shownText(v), Qt::ElideRight, inner.width()));
            }
            x += m_width[size_t(c)];
        }
        y += m_rowH;
    };
    const int total = int(sh.rows.size());
    const int end = std::min(total, (block + 1) * m_perPage);
    if (m_reader) m_reader(block * m_perPage, end);
    drawRow(-1);
    for (int r = block * m_perPage; r < end; ++r) drawRow(r);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, m_area.height() - m_footH, m_area.width(), m_footH), Qt::AlignCenter,
               QStringLiteral("第 %1 页 共 %2 页").arg(index + 1).arg(count()));
    p.restore();
}

bool renderSheet(const PageSource& pages, QPrinter& printer, const std::function<bool(int, int)>& progress) {
    QPainter p;
    if (!p.begin(&printer)) return false;
    const qreal scale = printer.resolution() / 72.0;
    const int total = pages.count();
    for (int i = 0; i < total; ++i) {
        if (i > 0 && !printer.newPage()) {
            p.end();
            return false;
        }
        p.save();
        p.scale(scale, scale);
        pages.paint(p, i);
        p.restore();
        if (progress && !progress(i + 1, total)) {
            printer.abort();
            p.end();
            return false;
        }
    }
    return p.end();
}

namespace {

// The temporary copies this run has handed to a spreadsheet program.
QStringList& spreadsheetCopies() {
    static QStringList copies;
    static const bool atExit = [] {
        qAddPostRoutine(removeSpreadsheetCopies);
        return true;
    }();
    (void)atExit;
    return copies;
}

}  // namespace

void removeSpreadsheetCopies() {
    QStringList& copies = spreadsheetCopies();
    QStringList left;
    // A copy still open in a spreadsheet program may refuse to go (Windows);
    // it is tried again next time.
    for (const QString& path : copies)
        if (QFileInfo::exists(path) && !QFile::remove(path)) left << path;
    copies = left;
}

void openInSpreadsheet(const Sheet& sheet, QWidget* parent) {
    removeSpreadsheetCopies();
    try {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        if (folder.isEmpty()) folder = QDir::tempPath();
        // Reserve a name of our own; the workbook replaces the empty file.
        // .xlsx when the rows do not fit an .xls.
        const xls::Format format = workbookFormatFor(sheet);
        QTemporaryFile reserve(folder + (format == xls::Format::Xlsx ? QStringLiteral("/Quellmark打印-XXXXXX.xlsx")
                                                                     : QStringLiteral("/Quellmark打印-XXXXXX.xls")));
        reserve.setAutoRemove(false);
        if (!reserve.open()) throw xls::WriteError(QStringLiteral("无法创建临时文件:%1").arg(reserve.errorString()));
        const QString path = reserve.fileName();
        reserve.close();
        try {
            writeWorkbook(sheet, path, format);
        } catch (...) {
            QFile::remove(path);
            throw;
        }
        spreadsheetCopies() << path;
        if (!ui::desktop().openFile(path))
            ui::MsgBox(QStringLiteral("没有可以打开此文件的电子表格程序:%1\n请安装电子表格程序(如 LibreOffice,软件包 "
                                      "libreoffice-calc)和打开文件所用的 xdg-utils(sudo apt install libreoffice-calc xdg-utils)后再试。")
                           .arg(QDir::toNativeSeparators(path)),
                       ui::Buttons::OK, ui::Icon::None, ui::appTitle(), parent);
    } catch (...) {
        int number = 0;
        QString description;
        ui::describeCurrentException(number, description);
        ui::MsgBox(description, ui::Buttons::OK, ui::Icon::None, ui::appTitle(), parent);
    }
}

std::function<void(PrintPreview*)>& previewWindowHook() {
    static std::function<void(PrintPreview*)> hook;
    return hook;
}

}  // namespace printlist

void ExportRecordsetToExcel(db::Recordset& rs) {
    if (!rs.isOpen() || rs.RecordCount() <= 0) return;
    // The preview reads the list's rows by its keys while it is shown: the
    // list itself is neither moved nor kept, so its current row stays.
    std::unique_ptr<printlist::ListCopy> copy;
    try {
        const ui::WaitCursor busy;
        copy = std::make_unique<printlist::ListCopy>(rs);
    } catch (...) {
        int number = 0;
        QString description;
        ui::describeCurrentException(number, description);
        ui::MsgBox(description, ui::Buttons::OK, ui::Icon::None, ui::appTitle());
        return;
    }
    if (copy->sheet()->empty()) return;
    auto* preview = new printlist::PrintPreview(std::move(copy), ui::mainWindow());
    if (printlist::previewWindowHook()) printlist::previewWindowHook()(preview);
    else preview->show();
}
