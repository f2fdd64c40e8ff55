/*
 * Keeps the grid's current row and the recordset's cursor in step, in both directions. A cursor
 * move reaches followRecordset through the model and moves the grid; a row picked in the grid
 * reaches userPickedRow and moves the recordset. m_syncing is set while either side is being
 * moved, so that the echo from the other side is ignored. Both paths end in rowColChanged, which
 * windows can listen to.
 */
#include "forms/common/DataGrid.h"

#include "core/Notifier.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaMethod>

#include "forms/common/ErrorReport.h"

namespace ui {

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), m_model(new db::RecordsetModel(this)) {
    // setModel gives the view a new selection model, so it must come before the connection to
    // selectionModel() below.
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setAlternatingRowColors(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000")));
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultSectionSize(100);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DataGrid::headClick);
    connect(m_model, &db::RecordsetModel::cursorMoved, this, &DataGrid::followRecordset);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { userPickedRow(current); });
    // A reset drops the view's current cell, so the grid is set back to the recordset's row.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (db::Recordset* rs = recordset(); rs && rs->isOpen()) followRecordset(rs->currentIndex());
    });
}

void DataGrid::setRecordset(db::Recordset* rs) {
    m_model->setRecordset(rs);
    followRecordset(rs && rs->isOpen() ? rs->currentIndex() : -1);
}

bool DataGrid::hideColumn(const QString& fieldName) {
    const int c = m_model->columnOf(fieldName);
    if (c < 0) return false;
    setColumnHidden(c, true);
    return true;
}

void DataGrid::followRecordset(int row) {
    if (m_syncing) return;
    m_syncing = true;
    if (row < 0) {
        selectionModel()->clearSelection();
        // Clearing the selection leaves the current cell in place; it has to be cleared
        // separately.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        // Stays in the user's column, or starts at 0, and steps right past hidden ones: with
        // column 0 hidden and 1 visible, the current cell goes to column 1. The search ends at the
        // last column.
        int column = currentIndex().isValid() ? currentIndex().column() : 0;
        while (column < m_model->columnCount() - 1 && isColumnHidden(column)) ++column;
        const QModelIndex idx = m_model->index(row, column);
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(idx);
    }
    // Cleared before the signal, so that a handler which moves the recordset again is followed.
    m_syncing = false;
    emit rowColChanged(row);
}

void DataGrid::userPickedRow(const QModelIndex& current) {
    if (m_syncing || !current.isValid()) return;
    db::Recordset* rs = recordset();
    if (!rs || !rs->isOpen() || rs->currentIndex() == current.row()) return;
    // While the recordset's rows are being removed or inserted the view moves
    // its current cell by the old row numbers; the recordset's own cursor
    // move that follows brings the grid back to it.
    if (m_model->rowCount() != rs->RecordCount()) return;
    m_syncing = true;
    // Grid rows count from 0 and recordset positions from 1: row 0 is position 1. The cursorMoved
    // this may cause is ignored meanwhile, which is why the signal is sent below.
    const bool ok = guarded([&] { rs->setAbsolutePosition(current.row() + 1); }, this);
    m_syncing = false;
    // The move failed and was reported; the grid returns to the row the recordset is on, or to
    // none if it is closed.
    if (!ok) {
        followRecordset(rs->isOpen() ? rs->currentIndex() : -1);
        return;
    }
    emit rowColChanged(current.row());
}

void DataGrid::keyPressEvent(QKeyEvent* e) {
    // A grid whose window acts on Enter takes it; in any other grid Enter
    // goes on to the window, which presses its default button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isSignalConnected(QMetaMethod::fromSignal(&DataGrid::enterPressed))) {
        emit enterPressed();
        return;
    }
    QTableView::keyPressEvent(e);
}

// The connection ends with owner, but rs is held by reference, so it must stay alive for as long
// as owner can receive the signal.
void closeOnDatabaseClosing(QObject* owner, db::Recordset& rs) {
    QObject::connect(&notifier(), &Notifier::databaseClosing, owner, [&rs] {
        if (rs.isOpen()) rs.Close();
    });
}

}  // namespace ui
