#pragma once
// The editor's "修改记录" button: the farmer's change history, newest first
// (who, when, which column, from what, to what), in a window of its own.
#include <QString>

class QPushButton;
class QTableWidget;
class QWidget;
class frmEdit;

namespace records {

// The button; it opens nothing while a new farmer is being added.
QPushButton* farmerHistoryButton(frmEdit* editor);
// Opens the history of the farmer `number` over `parent`; the table it
// shows (tests read it).
QTableWidget* showFarmerHistory(const QString& number, QWidget* parent);

}  // namespace records
