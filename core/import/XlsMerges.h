#pragma once
// The merged ranges of one worksheet of an Excel 97-2003 workbook (its
// MERGEDCELLS records), read from the compound file's Workbook stream; the
// cell values themselves are read by libfreexl, which leaves merges out.
#include <QString>

#include <vector>

namespace sheetin {

struct MergedRange {
    int top = 0, bottom = 0;  // sheet row numbers (from 1)
    int left = 0, right = 0;  // columns (from 0)
};

// The ranges of the workbook's sheet number `sheet` (from 0, in the order of
// its BOUNDSHEET records). A damaged structure throws ReadError; a workbook
// without merges gives none.
std::vector<MergedRange> xlsMergedRanges(const QString& path, int sheet);

}  // namespace sheetin
