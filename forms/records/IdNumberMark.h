#pragma once
// The editor's 身份证号 box: a number whose check character or embedded birth
// date is wrong is marked (the box tinted, the problem in its tooltip) but
// saved as typed; leaving the box with a valid number fills an empty
// 出生日期 with its birth date.
class frmEdit;

namespace records {

// Watches the editor's 身份证号 and 出生日期 boxes (found by their labels).
void watchIdNumber(frmEdit* editor);

}  // namespace records
