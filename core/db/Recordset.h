#pragma once
// Recordset: the rows of one query with a client-side cursor.
//
//  - exact RecordCount, EOF/BOF, MoveFirst/Last/Next/Previous, 1-based
//    AbsolutePosition, Bookmark;
//  - fields by name (case-insensitive) or 0-based position, with Value (null
//    possible), Name, DefinedSize and a type taken from the declared column type;
//  - writes when every column comes from one table: AddNew / Update /
//    CancelUpdate / Delete (written at once). Rows are identified by the
//    table's rowid, carried hidden. Views and joins are read-only.
//  - openKeyset: for long lists, only the ordered row keys are read at open;
//    the rows themselves are fetched a page at a time when asked for.
//
// A pending AddNew or edit whose store fails is discarded: the database holds
// what it held before, and nothing is left to be stored by a later move.
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "core/db/Connection.h"

namespace db {

enum class FieldType { Text, Memo, Integer, Number, Boolean, Date, DateTime, Binary };

struct FieldInfo {
    QString name;          // as the query reports it
    QString declaredType;  // e.g. "VARCHAR(16)"
    FieldType type = FieldType::Text;
    int definedSize = 0;  // maximum length of a text column, in UTF-16 units
    QString originTable;  // table the column comes from; empty for expressions
    QString originColumn;

    bool isText() const { return type == FieldType::Text || type == FieldType::Memo; }
};

// Type and size from a declared column type: "VARCHAR(16)" → Text, 16.
FieldInfo describeColumn(const QString& name, const QString& declaredType);
// A raw engine value as the field's type reads it: dates as QDate/QDateTime
// (text that is no date stays text), yes/no as bool, text as QString.
QVariant typedValue(const FieldInfo& field, const QVariant& raw);
// The size a text column without a stated length reports (as a memo does).
constexpr int kMemoDefinedSize = 536870910;

class RecordsetObserver {
public:
    virtual ~RecordsetObserver() = default;
    virtual void recordsetReset() {}
    virtual void rowsInserted(int /*first*/, int /*count*/) {}
    virtual void rowsRemoved(int /*first*/, int /*count*/) {}
    virtual void rowChanged(int /*row*/) {}
    virtual void currentRowChanged() {}
    // The recordset is being destroyed: forget it (it is removed from the
    // observers right after).
    virtual void recordsetDestroyed() {}
};

class Recordset {
public:
    enum CursorType { adOpenForwardOnly = 0, adopenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
    enum LockType { adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3 };
    enum EditMode { adEditNone = 0, adEditInProgress = 1, adEditAdd = 2 };
    enum Position { adPosUnknown = -1, adPosBOF = -2, adPosEOF = -3 };

    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    void Open(const QString& sql, Connection& conn, const Params& params = {}, CursorType cursor = adOpenDynamic,
              LockType lock = adLockPessimistic);
    // keySql returns the rowids of the listed rows, in list order, as its only
    // column. rowSql returns the rowid first (hidden) and then the shown
    // columns; it contains "%KEYS%" where the list of wanted rowids goes.
    // The result is read-only.
    void openKeyset(Connection& conn, const QString& keySql, const Params& keyParams, const QString& rowSql);
    // The same with the ordered row keys computed by the caller (an order the
    // engine cannot give); Requery calls keys() again.
    using KeyList = std::function<std::vector<qint64>()>;
    void openKeyset(Connection& conn, KeyList keys, const QString& rowSql);
    void Close();
    bool isOpen() const { return m_open; }
    int State() const { return m_open ? 1 : 0; }
    void Requery();
    const QString& source() const { return m_sql; }
    const Params& parameters() const { return m_params; }
    Connection* activeConnection() const { return m_conn; }
    CursorType cursorType() const { return m_cursor; }
    // A keyset's row query (openKeyset's rowSql); empty for other recordsets.
    QString keysetRowSource() const { return m_keyset ? m_rowSql : QString(); }
    LockType lockType() const { return m_lock; }

    // Cursor. EOF is a macro in C, hence the lower-case names.
    bool eof() const;
    bool bof() const;
    int RecordCount() const;
    // The row keys of the records in their order (a keyset's keys); empty
    // when the recordset is closed.
    std::vector<qint64> rowids() const;
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    int AbsolutePosition() const;  // 1-based; adPosBOF / adPosEOF / adPosUnknown
    void setAbsolutePosition(int position);
    QVariant Bookmark() const;
    void setBookmark(const QVariant& bookmark);
    int currentIndex() const;  // 0-based row of the cursor, -1 when none

    // Fields.
    int fieldCount() const { return int(m_fields.size()); }
    const FieldInfo& field(int index) const;
    const FieldInfo& field(const QString& name) const { return field(indexOf(name)); }
    int fieldIndex(const QString& name) const;  // -1 when absent
    int indexOf(const QString& name) const;     // throws when absent
    QVariant value(int index) const;
    QVariant value(const QString& name) const { return value(indexOf(name)); }
    // Grid access: any row, without moving the cursor. Rows are 0-based.
    QVariant valueAt(int row, int column) const;
    void setValue(int index, const QVariant& v);
    void setValue(const QString& name, const QVariant& v) { setValue(indexOf(name), v); }

    // Writes.
    bool canUpdate() const { return m_writable; }
    EditMode editMode() const { return m_editMode; }
    void AddNew();
    void Update();
    void UpdateBatch() { Update(); }
    void CancelUpdate();
    void Delete();

    void addObserver(RecordsetObserver* o);
    void removeObserver(RecordsetObserver* o);

    // Called after every change of the current row (bulletin window).
    std::function<void()> onMoveComplete;

private:
    struct Source;
    struct Materialized;
    struct Keyset;

    void requireOpen() const;
    void requireCurrent() const;
    bool closeForReopen();
    void loadFieldsAndRows(Connection& conn, bool reopened = false);
    void loadFieldsAndRowsUnguarded(Connection& conn);
    void commitPendingBeforeMove();
    void moveTo(int index);
    QVariant convert(const QVariant& raw, int column) const;
    std::vector<QVariant> readRowByRowid(qint64 rowid) const;
    template <class F>
    void notify(F f);
    void clearPending();

    bool m_open = false;
    Connection* m_conn = nullptr;
    QString m_sql;
    Params m_params;
    QString m_keySql, m_rowSql;
    bool m_keyset = false;
    KeyList m_keyList;
    CursorType m_cursor = adOpenDynamic;
    LockType m_lock = adLockPessimistic;
    std::vector<FieldInfo> m_fields;
    std::unique_ptr<Source> m_source;
    bool m_writable = false;
    QString m_table;  // the one table written to

    int m_pos = -1;            // -1 = BOF, count = EOF
    bool m_onDeleted = false;  // the current row was just deleted
    EditMode m_editMode = adEditNone;
    std::vector<QVariant> m_pending;
    std::vector<bool> m_changed;
    std::vector<RecordsetObserver*> m_observers;
};

}  // namespace db
