/*
 * Reads a worksheet of an Excel 97-2003 workbook through libfreexl and hands its rows out as typed
 * cells. The constructor opens the workbook, lists its sheets, selects the wanted one and loads
 * its merged ranges through xlsMergedRanges(). next() then fetches the cells row by row, converts
 * them and lets MergeFill put in the merged values. The library handle stays open as long as the
 * source lives.
 */
#include "core/import/SheetParts.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cmath>
#include <cstring>
#include <freexl.h>

#include "core/import/XlsMerges.h"

namespace sheetin::detail {

namespace {

// ---------------------------------------------------------------- XLS

class XlsSource final : public SheetSource {
public:
    // With `sheet` < 0 only the workbook's list of sheets is read.
    XlsSource(const QString& path, int sheet) {
        const QString file = QFileInfo(path).fileName();
        const int rc = freexl_open(QFile::encodeName(path).constData(), &handle_);
        if (rc != FREEXL_OK) {
            // The destructor does not run when a constructor throws, so the handle is closed by
            // hand before the error leaves, here and at the later checks.
            close();
            throw ReadError(QStringLiteral("文件“%1”不是完整的 Excel 97-2003 工作簿(*.xls),无法导入(%2)。").arg(file).arg(rc));
        }
        unsigned int sheets = 0, password = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
            close();
            throw ReadError(QStringLiteral("工作簿“%1”设有密码,请在 Excel 中取消密码后再导入。").arg(file));
        }
        if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
            close();
            throw ReadError(QStringLiteral("工作簿“%1”中没有可读的工作表。").arg(file));
        }
        // Names beyond kMaxSheets are not fetched. Such a sheet can still be opened, and
        // names_.value() then gives an empty name for it.
        for (unsigned short i = 0; i < sheets && i < kMaxSheets; ++i) {
            const char* name = nullptr;
            names_ << (freexl_get_worksheet_name(handle_, i, &name) == FREEXL_OK && name ? QString::fromUtf8(name).left(kMaxCellText)
                                                                                         : QString());
        }
        if (sheet < 0) return;
        if (sheet >= int(sheets)) {
            close();
            throw ReadError(QStringLiteral("工作簿中没有第 %1 个工作表(只有 %2 个)。").arg(sheet + 1).arg(sheets));
        }
        // The dimensions are those of the active sheet, so the selection has to come first.
        if (freexl_select_active_worksheet(handle_, (unsigned short)sheet) != FREEXL_OK ||
            freexl_worksheet_dimensions(handle_, &rows_, &columns_) != FREEXL_OK) {
            close();
            throw ReadError(QStringLiteral("工作簿“%1”中的工作表“%2”无法读取。").arg(file, names_.value(sheet)));
        }
        sheetName_ = names_.value(sheet);
        try {
            for (const auto& r : xlsMergedRanges(path, sheet)) merges_.add({r.top, r.bottom, r.left, r.right});
        } catch (...) {
            close();
            throw;
        }
        // Sorting must come after the last add() and before the first apply(), which takes the
        // ranges up in order of their top row.
        merges_.ready();
    }
    QString sheetName() const override { return sheetName_; }
    const QStringList& sheetNames() const { return names_; }
    ~XlsSource() override { close(); }

    // A sheet without rows counts as fully read, which also avoids a division by zero.
    int permille() const override { return rows_ ? int(1000.0 * row_ / rows_) : 1000; }

    bool next(std::vector<xls::Cell>* cells, int* rowNumber) override {
        while (row_ < rows_) {
            const unsigned int r = row_++;
            // The caller's vector is reused, so it is reset to empty cells first; a cell the
            // library cannot give stays empty.
            cells->assign(columns_, xls::Cell::empty());
            bool any = false;
            for (unsigned short c = 0; c < columns_; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle_, r, c, &v) != FREEXL_OK) continue;
                xls::Cell& cell = (*cells)[c];
                switch (v.type) {
                case FREEXL_CELL_INT: cell = xls::Cell::ofNumber(v.value.int_value); break;
                case FREEXL_CELL_DOUBLE: cell = xls::Cell::ofNumber(v.value.double_value); break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT: {
                    const QString s = QString::fromUtf8(v.value.text_value);
                    if (s.size() > kMaxCellText) tooLong(int(r) + 1, c);
                    cell = textCell(s);
                    break;
                }
                case FREEXL_CELL_DATE:
                    // The library gives dates as text. What does not parse as a date is kept as
                    // that text instead of being dropped.
                    cell = xls::Cell::ofDate(QDate::fromString(QString::fromLatin1(v.value.text_value), Qt::ISODate));
                    if (!cell.date.isValid()) cell = textCell(QString::fromUtf8(v.value.text_value));
                    break;
                case FREEXL_CELL_DATETIME: {
                    const QDateTime dt =
                        QDateTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
                    cell = dt.isValid() ? xls::Cell::ofDateTime(dt) : textCell(QString::fromUtf8(v.value.text_value));
                    break;
                }
                case FREEXL_CELL_TIME: cell = textCell(QString::fromUtf8(v.value.text_value)); break;
                default: break;
                }
                if (cell.kind != xls::Cell::Empty) any = true;
            }
            // Trailing empty cells go before the merges are applied, because MergeFill takes the
            // widest row it has seen as its limit; the sheet's declared width would otherwise
            // count as if it held something.
            if (any) {
                while (!cells->empty() && cells->back().kind == xls::Cell::Empty) cells->pop_back();
                merges_.apply(int(r) + 1, cells);
                *rowNumber = int(r) + 1;
                return true;
            }
        }
        return false;
    }

private:
    void close() {
        if (handle_) freexl_close(handle_);
        handle_ = nullptr;
    }
    const void* handle_ = nullptr;
    QStringList names_;
    QString sheetName_;
    MergeFill merges_;
    unsigned int rows_ = 0;
    unsigned short columns_ = 0;
    unsigned int row_ = 0;
};

}  // namespace

std::unique_ptr<SheetSource> makeXlsSource(const QString& path, int sheet) { return std::make_unique<XlsSource>(path, sheet); }
// The names are copied into the result before the temporary source closes the workbook.
QStringList xlsSheetNames(const QString& path) { return XlsSource(path, -1).sheetNames(); }

}  // namespace sheetin::detail
