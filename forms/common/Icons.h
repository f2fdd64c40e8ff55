#pragma once
// The program's image lists, drawn for this project.
//  iltPic (1-based): 1 company, 2-6 department levels 1 to 5 (6 also a
//  person), 7 departments, 8 basic data, 9 company information, 10 user,
//  11 note, 12 export, 13 search, 14 buttons, 15 backup, 16 print.
//  iltTool (1-based): 1 company, 2 departments, 3 basic data, 4 backup, 5 export.
#include <QIcon>
#include <QPixmap>

namespace ui {
constexpr int kPicCount = 16;
constexpr int kToolCount = 5;
QIcon iltPic(int index);
QPixmap iltPicPixmap(int index, int size = 16);
QIcon iltTool(int index);
}  // namespace ui
