/*
 * Estimates how wide each spreadsheet column should be from the cells it holds. displayWidth
 * measures one cell by its kind, add folds a row's cells into a running maximum per column, and
 * widths applies padding and limits only when asked, so rows of different lengths can arrive in
 * any order.
 */
#include "column_widths.h"

#include <QChar>

#include <algorithm>
#include <cmath>

namespace xls::detail {
namespace {

bool isWide(char32_t u) {
  return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
         (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
         (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x20000 && u <= 0x3FFFD);
}

double textWidth(const QString& text) {
  // A multi-line text is as wide as its longest line.
  double widest = 0, line = 0;
  // Stops after 4 * 60 = 240 code units so a huge text costs little; a single line that long
  // already passes the 60 limit.
  const qsizetype n = std::min<qsizetype>(text.size(), 4 * qsizetype(kMaxColumnWidth));
  for (qsizetype i = 0; i < n; ++i) {
    char32_t u = text[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < n && text[i + 1].isLowSurrogate())
      u = QChar::surrogateToUcs4(char16_t(u), text[++i].unicode());
    if (u == '\n') {
      widest = std::max(widest, line);
      line = 0;
      continue;
    }
    line += isWide(u) ? 2 : 1;
  }
  return std::max(widest, line);
}

}  // namespace

double displayWidth(const Cell& c) {
  switch (c.kind) {
    case Cell::Empty:
      return 0;
    case Cell::Text:
      return textWidth(c.text);
    case Cell::Number: {
      if (!std::isfinite(c.number)) return 4;
      // As the General format shows it: at most 11 characters before it rounds.
      const double a = std::fabs(c.number);
      // The sign counts too: 12345 gives 5 and -12345 gives 6. The 1e11 bound also keeps the cast
      // to qint64 in range.
      if (a == std::floor(a) && a < 1e11) return double(QString::number(qint64(c.number)).size());
      return 11;
    }
    case Cell::Date:
      return 10;
    case Cell::DateTime:
      return 19;
    case Cell::Bool:
      return 5;
  }
  return 0;
}

void ColumnWidths::add(const std::vector<Cell>& cells) {
  if (cells.size() > widest_.size()) widest_.resize(cells.size(), 0);
  for (size_t i = 0; i < cells.size(); ++i) widest_[i] = std::max(widest_[i], displayWidth(cells[i]));
}

std::vector<double> ColumnWidths::widths() const {
  std::vector<double> out;
  out.reserve(widest_.size());
  // Two characters of padding come before the limits: 19 becomes 21, an empty column's 0 becomes
  // 6, and 70 becomes 60.
  for (double w : widest_) out.push_back(std::clamp(w + 2, kMinColumnWidth, kMaxColumnWidth));
  return out;
}

}  // namespace xls::detail
