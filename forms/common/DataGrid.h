#pragma once
// A data grid bound to a recordset: headed by the field names, follows the
// recordset's current row, and moves the recordset when the user picks a row.
// Rows are read from the recordset only as they are painted.
#include <QTableView>

#include "core/db/RecordsetModel.h"
#include "core/db/Recordset.h"

namespace ui {

class DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);

    void setRecordset(db::Recordset* rs);  // nullptr unbinds
    db::Recordset* recordset() const { return m_model->recordset(); }
    db::RecordsetModel* recordsetModel() const { return m_model; }
    // Hides the column of that field (case-insensitive); false when absent.
    bool hideColumn(const QString& fieldName);
    int columnOf(const QString& fieldName) const { return m_model->columnOf(fieldName); }

signals:
    // The recordset's current row changed, by the user or by code (-1: none).
    void rowColChanged(int row);
    void headClick(int column);
    void enterPressed();  // taken by the grid only while connected

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void followRecordset(int row);
    void userPickedRow(const QModelIndex& current);

    db::RecordsetModel* m_model;
    bool m_syncing = false;
};

// A window's own recordset closed when the database is about to close (a
// restore replaces the file): nothing read before stays to be written back.
void closeOnDatabaseClosing(QObject* owner, db::Recordset& rs);

}  // namespace ui
