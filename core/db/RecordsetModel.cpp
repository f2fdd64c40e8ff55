/*
 * Presents a recordset to Qt's item views as a table, through a cached row count and a cached list
 * of column names. The views get their sizes and headers from that cache, while cell values are
 * fetched from the recordset. The cache changes only between a begin and an end call of
 * QAbstractItemModel, so a view is told of a new shape as it takes effect. Binding registers the
 * model as an observer, and the recordset's callbacks then keep the cache in step until it is
 * unbound or destroyed.
 */
#include "core/db/RecordsetModel.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>

namespace db {

RecordsetModel::RecordsetModel(QObject* parent) : QAbstractTableModel(parent) {}

// The recordset is not owned: it is left alive, but must not call back into a deleted model.
RecordsetModel::~RecordsetModel() {
    if (m_rs) m_rs->removeObserver(this);
}

namespace {

QStringList fieldNames(const Recordset* rs) {
    QStringList names;
    if (!rs || !rs->isOpen()) return names;
    for (int i = 0; i < rs->fieldCount(); ++i) names << rs->field(i).name;
    return names;
}

}  // namespace

void RecordsetModel::setRecordset(Recordset* rs) {
    // The recordset bound already, told of its last opening: nothing new.
    if (rs && rs == m_rs && m_rows == (rs->isOpen() ? rs->RecordCount() : 0) && m_names == fieldNames(rs)) return;
    beginResetModel();
    // Unregistering comes before the pointer is replaced; a recordset bound again after its shape
    // changed is thus still registered once.
    if (m_rs) m_rs->removeObserver(this);
    m_rs = rs;
    if (m_rs) m_rs->addObserver(this);
    m_rows = m_rs && m_rs->isOpen() ? m_rs->RecordCount() : 0;
    m_names = fieldNames(m_rs);
    endResetModel();
}

void RecordsetModel::recordsetDestroyed() {
    beginResetModel();
    // Nothing is unregistered here, and the null pointer keeps the destructor from touching the
    // dead recordset later.
    m_rs = nullptr;
    m_rows = 0;
    m_names.clear();
    endResetModel();
}

int RecordsetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int RecordsetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_names.size()); }

QString RecordsetModel::displayText(const QVariant& v) {
    if (v.isNull()) return {};
    switch (v.typeId()) {
    // Dates as they are stored, typed back and searched: 2018-02-15.
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // A time of exactly midnight is dropped: 2018-02-15 00:00:00 shows as 2018-02-15, but one
        // second later shows in full.
        return dt.time() == QTime(0, 0) ? dt.date().toString(QStringLiteral("yyyy-MM-dd"))
                                        : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: return v.toString();
    }
}

QVariant RecordsetModel::data(const QModelIndex& index, int role) const {
    if (!m_rs || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)) return {};
    const QVariant v = m_rs->valueAt(index.row(), index.column());
    // Editors get the raw value, with its type and null kept.
    if (role == Qt::EditRole) return v;
    QString text = displayText(v);
    // Only texts of 41 characters or more get a tooltip, which keeps the line breaks flattened
    // below.
    if (role == Qt::ToolTipRole) return text.size() > 40 ? QVariant(text) : QVariant();
    // One line per cell: long texts with line breaks are shown flattened.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        // The pair goes first, so that a Windows line break becomes one space and not two.
        text.replace(QLatin1String("\r\n"), QLatin1String(" "))
            .replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
    }
    return text;
}

QVariant RecordsetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= m_names.size()) return {};
    return m_names[section];
}

int RecordsetModel::columnOf(const QString& fieldName) const {
    if (!m_rs || !m_rs->isOpen()) return -1;
    return m_rs->fieldIndex(fieldName);
}

void RecordsetModel::recordsetReset() {
    const int rows = m_rs && m_rs->isOpen() ? m_rs->RecordCount() : 0;
    QStringList names = fieldNames(m_rs);
    // A closed recordset has no names and takes the full reset.
    if (!names.isEmpty() && names == m_names) {
        // The same columns (a search typed on): other rows, told as rows
        // added or removed at the end and the others changed; the grid's
        // header keeps its sections (and the widths the user gave them).
        const int kept = std::min(m_rows, rows);
        if (m_rows > rows) {
            beginRemoveRows({}, rows, m_rows - 1);
            m_rows = rows;
            endRemoveRows();
        } else if (rows > m_rows) {
            beginInsertRows({}, m_rows, rows - 1);
            m_rows = rows;
            endInsertRows();
        }
        if (kept > 0) emit dataChanged(index(0, 0), index(kept - 1, int(m_names.size()) - 1));
    } else {
        beginResetModel();
        m_rows = rows;
        m_names = std::move(names);
        endResetModel();
    }
    // Sent last, so that listeners find the new rows already in place.
    emit cursorMoved(m_rs && m_rs->isOpen() ? m_rs->currentIndex() : -1);
}

void RecordsetModel::rowsInserted(int first, int count) {
    // Qt's range includes its last row: 2 rows at 5 are 5 to 6, so count must be at least 1.
    beginInsertRows({}, first, first + count - 1);
    m_rows += count;
    endInsertRows();
}

void RecordsetModel::rowsRemoved(int first, int count) {
    beginRemoveRows({}, first, first + count - 1);
    m_rows -= count;
    endRemoveRows();
}

void RecordsetModel::rowChanged(int row) { emit dataChanged(index(row, 0), index(row, int(m_names.size()) - 1)); }

void RecordsetModel::currentRowChanged() { emit cursorMoved(m_rs ? m_rs->currentIndex() : -1); }

}  // namespace db
