#pragma once
// Column widths that let a workbook read well when it is first opened: each
// column as wide as its widest cell among the header and the first rows
// (dates and 18-digit numbers shown whole, never "###"), within limits.
#include <vector>

#include "xls.h"

namespace xls::detail {

// Rows whose cells set the widths (the header included).
constexpr int kWidthSampleRows = 101;
constexpr double kMinColumnWidth = 6;
constexpr double kMaxColumnWidth = 60;

// Width in characters of the default font's digit: CJK and other wide
// characters count two, dates ten (yyyy-mm-dd), date-times nineteen.
double displayWidth(const Cell& cell);

class ColumnWidths {
 public:
  void add(const std::vector<Cell>& cells);
  // Width of each column in characters, padding included, within the limits.
  std::vector<double> widths() const;

 private:
  std::vector<double> widest_;
};

}  // namespace xls::detail
