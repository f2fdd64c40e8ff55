#pragma once
// Positions and sizes are given in twips: 1440 per inch, 15 per
// device-independent pixel at 96 dpi.
namespace twips {
constexpr int kPerPixel = 15;
constexpr int toPx(int t) { return (t + (t >= 0 ? kPerPixel / 2 : -kPerPixel / 2)) / kPerPixel; }
constexpr int fromPx(int px) { return px * kPerPixel; }
}  // namespace twips
