#include "forms/admin/PrintList.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>

#include "core/db/Recordset.h"
#include "core/modManage.h"
#include "core/xls/xls.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Form.h"
#include "forms/common/Services.h"

namespace printlist {

QString dateText(const QVariant& v) {
    if (v.typeId() == QMetaType::QDate) return v.toDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.toString();
}

void readRecordset(db::Recordset& rs, Sheet& sheet) {
    sheet = Sheet();
    if (!rs.isOpen()) return;
    const int count = rs.RecordCount();
    if (count <= 0) return;
    rs.MoveFirst();
    const int n = rs.fieldCount();
    for (int i = 0; i < n; ++i) sheet.header << rs.field(i).name;
    sheet.rows.reserve(size_t(count));
    for (int r = 0; r < count && !rs.eof(); ++r) {
        std::vector<QVariant> row(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            QVariant v = rs.value(i);
            const int t = v.typeId();
            if (t == QMetaType::QDate || t == QMetaType::QDateTime) v = dateText(v);
            row[size_t(i)] = std::move(v);
        }
        sheet.rows.push_back(std::move(row));
        rs.MoveNext();
    }
}

namespace {

QString shownText(const QVariant& v) {
    if (v.isNull()) return {};
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case QMetaType::Double:
    case QMetaType::Float: return QString::number(v.toDouble(), 'g', 15);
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

QFont sheetFont() { return QFont(QStringLiteral("宋体"), 9); }

}  // namespace

int renderSheet(const Sheet& sheet, QPrinter& printer) {
    QPainter p;
    if (!p.begin(&printer)) return 0;
    QFont font = sheetFont();
    QFont bold = font;
    bold.setBold(true);
    p.setFont(font);
    const QFontMetricsF fm(font, &printer);
    const QFontMetricsF fmBold(bold, &printer);

    const QRectF area(QPointF(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
    const qreal pad = fm.horizontalAdvance(QLatin1Char('0')) * 0.6;
    const qreal rowH = std::ceil(fm.height() * 1.45);
    const qreal footH = rowH * 1.6;
    const int n = int(sheet.header.size());
    const int total = int(sheet.rows.size());
    const int perPage = std::max(1, int((area.height() - footH - rowH) / rowH));

    // Column widths from the header and the first rows, each at most a third
    // of the page; longer texts are cut off at the cell's edge.
    const qreal maxW = area.width() / 3;
    const qreal minW = fm.horizontalAdvance(QStringLiteral("0000")) + 2 * pad;
    std::vector<qreal> width(static_cast<size_t>(n), minW);
    const int sample = std::min(total, 2000);
    for (int c = 0; c < n; ++c) {
        qreal w = fmBold.horizontalAdvance(sheet.header[c]);
        for (int r = 0; r < sample; ++r) {
            const QVariant& v = sheet.rows[size_t(r)][size_t(c)];
            if (v.isNull()) continue;
            w = std::max(w, fm.horizontalAdvance(shownText(v).left(200)));
            if (w >= maxW) break;
        }
        width[size_t(c)] = std::clamp(std::ceil(w + 3 * pad), minW, maxW);
    }
    // Columns split into groups that each fit the page width.
    std::vector<std::pair<int, int>> groups;  // [first, last)
    for (int c = 0; c < n;) {
        int e = c;
        qreal used = 0;
        while (e < n && (e == c || used + width[size_t(e)] <= area.width())) used += width[size_t(e++)];
        groups.emplace_back(c, e);
        c = e;
    }
    if (groups.empty()) groups.emplace_back(0, 0);
    const int blocks = std::max(1, (total + perPage - 1) / perPage);
    const int pages = int(groups.size()) * blocks;

    const QColor grid(160, 160, 160);
    int page = 0;
    for (const auto& group : groups) {
        // Plain names: lambdas of older compilers cannot capture structured bindings.
        const int first = group.first, last = group.second;
        for (int b = 0; b < blocks; ++b) {
            if (page > 0) printer.newPage();
            ++page;
            qreal y = 0;
            auto drawRow = [&](int r) {  // r = -1: the header row
                qreal x = 0;
                for (int c = first; c < last; ++c) {
                    const QRectF cell(x, y, width[size_t(c)], rowH);
                    if (r < 0) p.fillRect(cell, QColor(230, 230, 230));
                    p.setPen(grid);
                    p.drawRect(cell);
                    p.setPen(Qt::black);
                    const QRectF inner = cell.adjusted(pad, 0, -pad, 0);
                    if (r < 0) {
                        p.setFont(bold);
                        p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                                   fmBold.elidedText(sheet.header[c], Qt::ElideRight, inner.width()));
                        p.setFont(font);
                    } else {
                        const QVariant& v = sheet.rows[size_t(r)][size_t(c)];
                        if (!v.isNull())
                            p.drawText(inner, Qt::AlignVCenter | (isNumber(v) ? Qt::AlignRight : Qt::AlignLeft),
                                       fm.elidedText(shownText(v), Qt::ElideRight, inner.width()));
                    }
                    x += width[size_t(c)];
                }
                y += rowH;
            };
            drawRow(-1);
            const int end = std::min(total, (b + 1) * perPage);
            for (int r = b * perPage; r < end; ++r) drawRow(r);
            p.setPen(Qt::black);
            p.drawText(QRectF(0, area.height() - footH, area.width(), footH), Qt::AlignCenter,
                       QStringLiteral("第 %1 页 共 %2 页").arg(page).arg(pages));
        }
    }
    p.end();
    return pages;
}

void writeXls(const Sheet& sheet, const QString& path) {
    auto w = xls::openXls(path);
    std::vector<xls::Cell> cells;
    cells.reserve(size_t(sheet.header.size()));
    for (const QString& h : sheet.header) cells.push_back(xls::Cell::ofText(h));
    w->writeRow(cells);
    for (const auto& row : sheet.rows) {
        for (size_t i = 0; i < row.size(); ++i) cells[i] = xls::Cell::fromVariant(row[i]);
        w->writeRow(cells);
    }
    w->finish();
}

void openInSpreadsheet(const Sheet& sheet, QWidget* parent) {
    try {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        if (folder.isEmpty()) folder = QDir::tempPath();
        // Reserve a name of our own; the workbook replaces the empty file.
        QTemporaryFile reserve(folder + QStringLiteral("/Quellmark打印-XXXXXX.xls"));
        reserve.setAutoRemove(false);
        if (!reserve.open()) throw xls::WriteError(QStringLiteral("无法创建临时文件:%1").arg(reserve.errorString()));
        const QString path = reserve.fileName();
        reserve.close();
        try {
            writeXls(sheet, path);
        } catch (...) {
            QFile::remove(path);
            throw;
        }
        if (!ui::desktop().openFile(path))
            ui::MsgBox(QStringLiteral("没有可以打开此文件的电子表格程序:%1").arg(QDir::toNativeSeparators(path)),
                       ui::Buttons::OK, ui::Icon::None, ui::appTitle(), parent);
    } catch (...) {
        int number = 0;
        QString description;
        ui::describeCurrentException(number, description);
        ui::MsgBox(description, ui::Buttons::OK, ui::Icon::None, ui::appTitle(), parent);
    }
}

std::function<void(QPrintPreviewDialog*)>& previewHook() {
    static std::function<void(QPrintPreviewDialog*)> hook;
    return hook;
}

}  // namespace printlist

void ExportRecordsetToExcel(db::Recordset& rs) {
    if (!rs.isOpen() || rs.RecordCount() <= 0) return;
    printlist::Sheet sheet;
    try {
        printlist::readRecordset(rs, sheet);
    } catch (...) {
        // What was read so far is still shown.
        int number = 0;
        QString description;
        ui::describeCurrentException(number, description);
        ui::MsgBox(description, ui::Buttons::OK, ui::Icon::None, ui::appTitle());
    }
    if (sheet.empty()) return;
    QPrintPreviewDialog* preview = printlist::makePreview(sheet, ui::mainWindow());
    if (printlist::previewHook())
        printlist::previewHook()(preview);
    else
        preview->show();
}
