#pragma once
// The main window's measures, twips: shared by its construction and its layout.
namespace mainwindow {

// Window measures, twips.
inline constexpr int kMinWidth = 8400;
inline constexpr int kMinHeight = 6400;
inline constexpr int kSplitterMin = 2000;
inline constexpr int kSplitterRightReserve = 6400;
inline constexpr int kSplitterWidth = 60;
inline constexpr int kFindBarHeight = 540;
inline constexpr int kBottomBarHeight = 560;
inline constexpr int kListMinWidth = 5200;  // the four buttons beside the frame's picture

}  // namespace mainwindow
