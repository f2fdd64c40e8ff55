#pragma once
// Binds a grid to a recordset: columns headed by the field names, one row per
// record. Values are read from the recordset when the grid paints them, so a
// long list costs only what is on screen.
#include <QAbstractTableModel>
#include <QStringList>

#include "core/db/Recordset.h"

namespace db {

class RecordsetModel : public QAbstractTableModel, private RecordsetObserver {
    Q_OBJECT
public:
    explicit RecordsetModel(QObject* parent = nullptr);
    ~RecordsetModel() override;

    void setRecordset(Recordset* rs);  // nullptr unbinds
    Recordset* recordset() const { return m_rs; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    int columnOf(const QString& fieldName) const;  // -1 when absent

    // How a value is shown in a grid cell.
    static QString displayText(const QVariant& v);

signals:
    void cursorMoved(int row);  // the recordset's cursor moved (-1: none)

private:
    void recordsetReset() override;
    void rowsInserted(int first, int count) override;
    void rowsRemoved(int first, int count) override;
    void rowChanged(int row) override;
    void currentRowChanged() override;
    void recordsetDestroyed() override;

    Recordset* m_rs = nullptr;
    int m_rows = 0;
    QStringList m_names;  // the columns, as the header shows them
};

}  // namespace db
