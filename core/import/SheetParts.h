#pragma once
// What the three sheet readers (CsvReader.cpp, XlsxReader.cpp,
// XlsReader.cpp) share: cell names, the limits' errors, the XML escapes,
// the merged ranges' fill, and how each reader is opened. Not for use
// outside core/import.
#include <QDate>
#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/import/SheetReader.h"

namespace sheetin::detail {

inline QString cellRef(int row, int column) {
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26) letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row);
}

[[noreturn]] inline void tooLong(int row, int column) {
    throw ReadError(QStringLiteral("单元格 %1 的内容超过 %2 个字符,无法导入。").arg(cellRef(row, column)).arg(kMaxCellText));
}
[[noreturn]] inline void tooWide(int row) { throw ReadError(QStringLiteral("第 %1 行超过 %2 列,无法导入。").arg(row).arg(kMaxColumns)); }
[[noreturn]] inline void tooManyRows() { throw ReadError(QStringLiteral("文件超过 %1 行,无法导入。").arg(kMaxRows)); }

// Characters XML cannot carry are written as _xHHHH_ (and a literal "_x" as _x005F_x).
inline QString decodeEscapes(const QString& s) {
    if (!s.contains(QLatin1String("_x"))) return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('_') && i + 6 < s.size() && s[i + 1] == QLatin1Char('x') && s[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            const ushort u = QStringView(s).mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(u);
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

inline xls::Cell textCell(const QString& s) { return s.isEmpty() ? xls::Cell::empty() : xls::Cell::ofText(s); }

// The day and the milliseconds into it of an Excel serial; false when it names no day.
bool serialParts(double serial, bool date1904, QDate* date, int* ms);

// The merged ranges of a sheet: the value of a range's first cell is handed
// out in every cell of the range, in the rows of it that hold anything. The
// filling of a row never reaches past the widest row seen so far, and ranges
// that overlap are refused, so a row costs at most its width.
class MergeFill {
public:
    struct Range {
        int top = 0, bottom = 0;  // sheet row numbers (from 1)
        int left = 0, right = 0;  // columns (from 0)
    };
    void add(Range r) {
        if (r.top < 1 || r.bottom < r.top || r.left < 0 || r.right < r.left || r.left >= kMaxColumns) return;
        if (r.top == r.bottom && r.left == r.right) return;
        if (int(ranges_.size()) >= kMaxMergedRanges)
            throw ReadError(QStringLiteral("工作表中的合并单元格超过 %1 处,无法导入。").arg(kMaxMergedRanges));
        r.right = std::min(r.right, kMaxColumns - 1);
        ranges_.push_back(r);
    }
    void ready() {
        std::stable_sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.top < b.top; });
    }
    bool empty() const { return ranges_.empty(); }

    // Fills the row `row` (which holds something) from the ranges over it.
    void apply(int row, std::vector<xls::Cell>* cells) {
        if (ranges_.empty()) return;
        while (next_ < ranges_.size() && ranges_[next_].top <= row) active_.push_back({ranges_[next_++], {}, false});
        active_.erase(std::remove_if(active_.begin(), active_.end(), [row](const Active& a) { return a.range.bottom < row; }),
                      active_.end());
        widest_ = std::max(widest_, int(cells->size()));
        if (int(filled_.size()) < widest_) filled_.resize(size_t(widest_), 0);
        for (Active& a : active_) {
            const Range& r = a.range;
            if (!a.seen) {
                a.seen = true;
                if (row == r.top && size_t(r.left) < cells->size()) a.value = (*cells)[size_t(r.left)];
            }
            const int right = std::min(r.right, widest_ - 1);
            for (int c = r.left; c <= right; ++c) {
                if (filled_[size_t(c)] == row)
                    throw ReadError(QStringLiteral("工作表中的合并单元格互相重叠(第 %1 行),文件已损坏。").arg(row));
                filled_[size_t(c)] = row;
            }
            if (a.value.kind == xls::Cell::Empty || right < r.left) continue;
            if (int(cells->size()) <= right) cells->resize(size_t(right) + 1);
            for (int c = r.left; c <= right; ++c) {
                xls::Cell& cell = (*cells)[size_t(c)];
                if (cell.kind == xls::Cell::Empty) cell = a.value;
            }
        }
    }

private:
    struct Active {
        Range range;
        xls::Cell value;
        bool seen = false;
    };
    std::vector<Range> ranges_;
    size_t next_ = 0;
    std::vector<Active> active_;
    std::vector<int> filled_;  // the row that last filled each column
    int widest_ = 0;
};

// The readers, each in its own file. With sheet < 0 the workbook's list of
// sheets alone is read.
std::unique_ptr<SheetSource> makeCsvSource(const QString& path, Encoding encoding);
std::unique_ptr<SheetSource> makeXlsxSource(const QString& path, int sheet, bool mergesAfterRows);
std::unique_ptr<SheetSource> makeXlsSource(const QString& path, int sheet);
QStringList xlsxSheetNames(const QString& path);
QStringList xlsSheetNames(const QString& path);

}  // namespace sheetin::detail
