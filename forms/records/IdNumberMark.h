#pragma once
// The editor's 身份证号 box: a number whose check character or embedded birth
// date is wrong is marked (the box tinted, the problem in its tooltip) but
// saved as typed; leaving the box with a valid number fills an empty
// 出生日期 with its birth date.
class QLineEdit;

namespace records {

// Watches the editor's 身份证号 box (number) and fills its 出生日期 box
// (birth, may be null); the editor hands them over by their columns.
void watchIdNumber(QLineEdit* number, QLineEdit* birth);

}  // namespace records
