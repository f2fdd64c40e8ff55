/*
 * Runs a query and keeps a cursor over its rows, holding the changes to one row back until they
 * are written to the table. Each way of opening stores its SQL, parameters or key function in
 * members, and one loader builds a row source from them: all rows in memory, or only keys with
 * rows fetched by page. A requery runs that loader again. A move first stores a pending change,
 * then tells the observers. Writes run on the database before the row source changes, so a failed
 * statement leaves the loaded rows alone. The connection is held by pointer and must live while
 * the recordset is open.
 */
#include "core/db/Recordset.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/db/Identifier.h"
#include "core/db/SqlText.h"
#include "core/ignore.h"

namespace db {

namespace {

const QString kNoCurrent = QStringLiteral("BOF 或 EOF 中有一个是“真”,或者当前记录已被删除,所需的操作要求一个当前的记录。");

}  // namespace

// The type is found by looking for words inside the declared type, so the order of the tests
// decides: DATETIME contains DATE and has to be tested first. VARCHAR(16) gives Text with size 16,
// a bare TEXT gives Memo, and DECIMAL(10,2) matches no word and ends as Number with size 8.
FieldInfo describeColumn(const QString& name, const QString& declaredType) {
    FieldInfo f;
    f.name = name;
    f.declaredType = declaredType;
    const QString t = declaredType.toUpper();
    static const QRegularExpression sizeRe(QStringLiteral("\\(\\s*(\\d+)"));
    const auto m = sizeRe.match(t);
    // Zero stands for "no size stated"; a number too large for an int also becomes 0 here.
    const int stated = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (t.isEmpty()) {
        f.type = FieldType::Text;
        f.definedSize = kMemoDefinedSize;
    } else if (t.contains(QLatin1String("BOOL")) || t.contains(QLatin1String("BIT")) || t.contains(QLatin1String("YESNO"))) {
        f.type = FieldType::Boolean;
        f.definedSize = 2;
    } else if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")) || t.contains(QLatin1String("CLOB")) ||
               t.contains(QLatin1String("MEMO")) || t.contains(QLatin1String("STRING"))) {
        f.type = stated > 0 ? FieldType::Text : FieldType::Memo;
        f.definedSize = stated > 0 ? stated : kMemoDefinedSize;
    } else if (t.contains(QLatin1String("DATETIME")) || t.contains(QLatin1String("TIMESTAMP"))) {
        f.type = FieldType::DateTime;
        f.definedSize = 8;
    } else if (t.contains(QLatin1String("DATE"))) {
        f.type = FieldType::Date;
        f.definedSize = 8;
    } else if (t.contains(QLatin1String("INT"))) {
        f.type = FieldType::Integer;
        f.definedSize = 4;
    } else if (t.contains(QLatin1String("BLOB")) || t.contains(QLatin1String("BINARY"))) {
        f.type = FieldType::Binary;
        f.definedSize = stated > 0 ? stated : kMemoDefinedSize;
    } else {
        f.type = FieldType::Number;
        f.definedSize = 8;
    }
    return f;
}

// ------------------------------------------------------------ row sources

using Row = std::vector<QVariant>;

// Where the rows of an open recordset live. Indexes are 0-based and not checked here, so callers
// test them against count() first. row() is not const because a source may have to fetch the row,
// and the reference it returns is only good until the next call on the source.
struct Recordset::Source {
    virtual ~Source() = default;
    virtual int count() const = 0;
    virtual const Row& row(int i) = 0;
    virtual qint64 rowid(int i) const = 0;
    virtual void remove(int i) = 0;
    virtual void append(qint64 rowid, Row row) = 0;
    virtual void replace(int i, Row row) = 0;
};

// Holds every row, already converted to its field's type. rows and rowids run in parallel when the
// recordset is writable, so both have to grow and shrink together.
struct Recordset::Materialized : Recordset::Source {
    std::vector<Row> rows;
    std::vector<qint64> rowids;  // empty when the recordset is read-only
    int count() const override { return int(rows.size()); }
    const Row& row(int i) override { return rows[size_t(i)]; }
    // A read-only recordset has no row keys, so each of its rows reports 0.
    qint64 rowid(int i) const override { return rowids.empty() ? 0 : rowids[size_t(i)]; }
    void remove(int i) override {
        rows.erase(rows.begin() + i);
        if (!rowids.empty()) rowids.erase(rowids.begin() + i);
    }
    void append(qint64 id, Row r) override {
        rows.push_back(std::move(r));
        rowids.push_back(id);
    }
    void replace(int i, Row r) override { rows[size_t(i)] = std::move(r); }
};

// Keys read at open; rows fetched in pages of kPage, a few pages kept.
struct Recordset::Keyset : Recordset::Source {
    static constexpr int kPage = 128;
    static constexpr size_t kPagesKept = 64;
    // Neither pointer is owned. The owner holds this source and cannot be copied, so it outlives
    // it; the connection is used again whenever a page is fetched, long after the open.
    const Recordset* owner = nullptr;
    Connection* conn = nullptr;
    QString rowSql;
    std::vector<qint64> keys;
    std::unordered_map<int, std::vector<Row>> pages;
    std::unique_ptr<Statement> fullPage;  // prepared once for full pages

    int count() const override { return int(keys.size()); }
    qint64 rowid(int i) const override { return keys[size_t(i)]; }
    void remove(int i) override {
        keys.erase(keys.begin() + i);
        pages.clear();
    }
    void append(qint64 id, Row) override {
        keys.push_back(id);
        pages.clear();
    }
    void replace(int, Row) override { pages.clear(); }

    // Finds the row through its page: row 300 is on page 2, which starts at row 256, so it is
    // entry 44 there. A page is fetched the first time one of its rows is asked for.
    const Row& row(int i) override {
        const int page = i / kPage;
        auto it = pages.find(page);
        if (it == pages.end()) {
            // At 64 pages (8192 rows) the whole cache is dropped rather than the oldest page. This
            // also ends references handed out earlier, so a caller copies the value it needs.
            if (pages.size() >= kPagesKept) pages.clear();
            it = pages.emplace(page, fetch(page)).first;
        }
        return it->second[size_t(i - page * kPage)];
    }

    // Reads one page by its keys. With 300 keys, pages 0 and 1 hold 128 rows and page 2 holds
    // min(128, 300 - 256) = 44.
    std::vector<Row> fetch(int page) {
        const int first = page * kPage;
        const int n = std::min(kPage, count() - first);
        Params params;
        params.reserve(size_t(n));
        // The engine may return the rows of a key list in any order, so this maps each key back to
        // its place in the page and the list order is kept.
        std::unordered_map<qint64, int> slot;
        for (int k = 0; k < n; ++k) {
            params.emplace_back(qlonglong(keys[size_t(first + k)]));
            slot.emplace(keys[size_t(first + k)], k);
        }
        auto placeholders = [](int count) {
            QString p;
            p.reserve(count * 2);
            for (int k = 0; k < count; ++k) p += k ? QStringLiteral(",?") : QStringLiteral("?");
            return p;
        };
        std::unique_ptr<Statement> partial;
        Statement* st;
        // The number of marks is part of the SQL text, so only full pages can share one prepared
        // statement. A shorter last page gets a statement of its own.
        if (n == kPage) {
            if (!fullPage)
                fullPage = std::make_unique<Statement>(*conn, QString(rowSql).replace(QLatin1String("%KEYS%"), placeholders(kPage)));
            fullPage->bind(params);
            st = fullPage.get();
        } else {
            partial = std::make_unique<Statement>(*conn, QString(rowSql).replace(QLatin1String("%KEYS%"), placeholders(n)), params);
            st = partial.get();
        }
        const int columns = owner->fieldCount();
        // Every slot starts as a row of nulls at full width. A key whose row has gone since the
        // open therefore still shows as an empty row, and the rows after it keep their index.
        std::vector<Row> out(size_t(n), Row(static_cast<size_t>(columns)));
        while (st->next()) {
            auto s = slot.find(st->int64(0));
            if (s == slot.end()) continue;
            Row& r = out[size_t(s->second)];
            // Column 0 of the row query is the key, so field c is read from column c + 1.
            for (int c = 0; c < columns; ++c) r[size_t(c)] = owner->convert(st->value(c + 1), c);
        }
        st->reset();
        return out;
    }
};

// ------------------------------------------------------------ open / close

Recordset::Recordset() = default;
// The list is emptied before the calls, so an observer that removes itself in recordsetDestroyed()
// does not disturb the loop, which runs over a copy.
Recordset::~Recordset() {
    const auto observers = m_observers;
    m_observers.clear();
    for (RecordsetObserver* o : observers) o->recordsetDestroyed();
}

// Adding the same observer twice has no effect, so it is told of each event once. The pointer is
// not owned: an observer that goes first has to remove itself.
void Recordset::addObserver(RecordsetObserver* o) {
    if (std::find(m_observers.begin(), m_observers.end(), o) == m_observers.end()) m_observers.push_back(o);
}
void Recordset::removeObserver(RecordsetObserver* o) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), o), m_observers.end());
}

template <class F>
void Recordset::notify(F f) {
    // Runs over a copy, because an observer may add or remove observers while it is being told.
    const auto observers = m_observers;
    for (RecordsetObserver* o : observers) f(o);
}

// The loader reads only the members set here, which is what lets Requery() repeat the open. Of the
// two options, lock matters to the loader: adLockReadOnly keeps the recordset read-only whatever
// the query is. cursor is only stored.
void Recordset::Open(const QString& sql, Connection& conn, const Params& params, CursorType cursor, LockType lock) {
    const bool reopened = closeForReopen();
    m_sql = sql;
    m_params = params;
    m_cursor = cursor;
    m_lock = lock;
    m_keyset = false;
    m_keyList = nullptr;
    loadFieldsAndRows(conn, reopened);
}

void Recordset::openKeyset(Connection& conn, const QString& keySql, const Params& keyParams, const QString& rowSql) {
    const bool reopened = closeForReopen();
    m_sql = keySql;
    m_params = keyParams;
    m_keySql = keySql;
    m_rowSql = rowSql;
    m_cursor = adopenKeyset;
    m_lock = adLockReadOnly;
    m_keyset = true;
    // The loader prefers a key function over the key SQL, so one left from an earlier open has to
    // be cleared.
    m_keyList = nullptr;
    loadFieldsAndRows(conn, reopened);
}

void Recordset::openKeyset(Connection& conn, KeyList keys, const QString& rowSql) {
    const bool reopened = closeForReopen();
    m_sql = rowSql;
    m_params.clear();
    m_keySql.clear();
    m_rowSql = rowSql;
    m_cursor = adopenKeyset;
    m_lock = adLockReadOnly;
    m_keyset = true;
    m_keyList = std::move(keys);
    loadFieldsAndRows(conn, reopened);
}

void Recordset::loadFieldsAndRows(Connection& conn, bool reopened) {
    // During a requery the old rows stay in place until the new ones are complete. When a reopen
    // fails, closeForReopen() has already cleared m_open without telling anyone, so reopened
    // carries the fact that the observers are still owed a reset.
    try {
        loadFieldsAndRowsUnguarded(conn);
    } catch (...) {
        // A failed open or requery leaves the recordset closed, never half-loaded.
        const bool wasOpen = m_open || reopened;
        m_open = false;
        m_source.reset();
        m_fields.clear();
        clearPending();
        m_pos = -1;
        if (wasOpen) notify([](RecordsetObserver* o) { o->recordsetReset(); });
        throw;
    }
}

void Recordset::loadFieldsAndRowsUnguarded(Connection& conn) {
    std::vector<FieldInfo> fields;
    std::unique_ptr<Source> source;
    bool writable = false;
    QString table;

    if (m_keyset) {
        auto ks = std::make_unique<Keyset>();
        ks->owner = this;
        ks->conn = &conn;
        ks->rowSql = m_rowSql;
        {
            // Column names and types come from the row query.
            Statement shape(conn, QString(m_rowSql).replace(QLatin1String("%KEYS%"), QStringLiteral("NULL")));
            // Starts at 1 because column 0 is the hidden row key and is no field.
            for (int c = 1; c < shape.columnCount(); ++c) fields.push_back(describeColumn(shape.columnName(c), shape.declaredType(c)));
        }
        if (m_keyList) {
            ks->keys = m_keyList();
        } else {
            Statement keys(conn, m_keySql, m_params);
            while (keys.next()) ks->keys.push_back(keys.int64(0));
        }
        source = std::move(ks);
    } else {
        auto mat = std::make_unique<Materialized>();
        // First prepare to learn the columns and whether they all come from one table.
        QString sql = m_sql;
        {
            Statement probe(conn, m_sql, m_params);
            const int n = probe.columnCount();
            // Stays true only while every column has an origin table and it is the same one,
            // ignoring case. An expression such as count(*) has none, and one column from a joined
            // table is enough to make the result read-only.
            bool oneTable = n > 0;
            for (int c = 0; c < n; ++c) {
                FieldInfo f = describeColumn(probe.columnName(c), probe.declaredType(c));
                f.originTable = probe.originTable(c);
                f.originColumn = probe.originColumn(c);
                if (f.originTable.isEmpty() || (c > 0 && f.originTable.compare(fields[0].originTable, Qt::CaseInsensitive) != 0))
                    oneTable = false;
                fields.push_back(f);
            }
            // A plain select of one table's columns: its rows are written back
            // by the table's rowid, read as a hidden first column.
            const SqlText::Outline shape = oneTable && m_lock != adLockReadOnly ? SqlText(m_sql).outline() : SqlText::Outline{};
            // With a key column added, distinct would no longer merge equal rows, a group has no
            // single row key, and only the first part of a compound select would gain a column.
            // Such queries keep their own text and stay read-only.
            if (shape.select && !shape.distinct && !shape.grouped && !shape.compound) {
                // For example "select name from t" becomes "select [t].rowid AS [@rowid], name
                // from t".
                const QString withRowid = m_sql.left(shape.selectList) + QLatin1Char(' ') + quoteIdentifier(fields[0].originTable) +
                                          QStringLiteral(".rowid AS [@rowid], ") + m_sql.mid(shape.selectList);
                try {
                    Statement check(conn, withRowid, m_params);
                    // The changed text is used only when it prepares and has exactly one column
                    // more; otherwise sql still holds the caller's query.
                    if (check.columnCount() == n + 1) {
                        writable = true;
                        table = fields[0].originTable;
                        sql = withRowid;
                    }
                } catch (const DbError&) {
                    ignoreError("the table is not named in the FROM clause (a view); the recordset is read-only");
                }
            }
        }
        Statement st(conn, sql, m_params);
        // When the hidden key was added it is column 0, and the fields move one to the right.
        const int offset = writable ? 1 : 0;
        const int n = int(fields.size());
        m_fields = fields;  // convert() needs the types
        while (st.next()) {
            Row r(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c) r[size_t(c)] = convert(st.value(c + offset), c);
            mat->rows.push_back(std::move(r));
            if (writable) mat->rowids.push_back(st.int64(0));
        }
        source = std::move(mat);
    }

    // The queries of the load have run by now, so the new state is put in place together. The
    // observers are told last, since they may read fields and rows at once.
    m_conn = &conn;
    m_fields = std::move(fields);
    m_source = std::move(source);
    m_writable = writable;
    m_table = table;
    m_open = true;
    m_onDeleted = false;
    // Has to follow the change of m_fields, whose length sets the length of the pending values.
    clearPending();
    m_pos = m_source->count() > 0 ? 0 : -1;
    notify([](RecordsetObserver* o) { o->recordsetReset(); });
    if (onMoveComplete) onMoveComplete();
}

// An open recordset opened again is closed without telling the observers:
// they hear of it once, when it is open again (or when that fails).
bool Recordset::closeForReopen() {
    if (!m_open) return false;
    // The observers are set aside so that the reset sent by Close() reaches nobody. Close() also
    // drops a pending change without storing it.
    const auto observers = std::exchange(m_observers, {});
    Close();
    m_observers = observers;
    return true;
}

void Recordset::Close() {
    if (!m_open) return;
    m_open = false;
    m_source.reset();
    m_fields.clear();
    clearPending();
    m_pos = -1;
    m_onDeleted = false;
    notify([](RecordsetObserver* o) { o->recordsetReset(); });
}

// A pending change is dropped, not stored, and the cursor goes back to the first row.
void Recordset::Requery() {
    requireOpen();
    clearPending();
    loadFieldsAndRows(*m_conn);
}

void Recordset::requireOpen() const {
    if (!m_open) throw DbError(ErrNotOpen, QStringLiteral("对象关闭时,不允许操作。"));
}

// A row being added counts as current although m_pos does not point at it. After a delete m_pos
// may well be a valid index, that of the next row, so the flag is tested as well.
void Recordset::requireCurrent() const {
    requireOpen();
    if (m_editMode == adEditAdd) return;
    if (m_onDeleted || m_pos < 0 || m_pos >= m_source->count()) throw DbError(ErrNoCurrentRecord, kNoCurrent);
}

// ------------------------------------------------------------ cursor

bool Recordset::eof() const {
    requireOpen();
    // An empty recordset is at both ends. Its m_pos is -1 after a load, which the second test
    // alone would not take for EOF.
    return m_source->count() == 0 || m_pos >= m_source->count();
}

bool Recordset::bof() const {
    requireOpen();
    // After the only row is deleted m_pos is still 0, so the count is needed here too.
    return m_source->count() == 0 || m_pos < 0;
}

int Recordset::RecordCount() const {
    requireOpen();
    return m_source->count();
}

std::vector<qint64> Recordset::rowids() const {
    std::vector<qint64> out;
    if (!m_source) return out;
    out.reserve(size_t(m_source->count()));
    for (int i = 0; i < m_source->count(); ++i) out.push_back(m_source->rowid(i));
    return out;
}

int Recordset::currentIndex() const {
    if (!m_open || m_onDeleted || m_pos < 0 || m_pos >= m_source->count()) return -1;
    return m_pos;
}

void Recordset::commitPendingBeforeMove() {
    // Moving away from a changed row stores it, as a client cursor does. When
    // the store fails the change is gone (Update discards it) and the move stops.
    if (m_editMode != adEditNone) Update();
}

// Takes the index as given, from -1 (BOF) to the count (EOF); callers keep it in that range.
// Observers hear of the move before onMoveComplete runs.
void Recordset::moveTo(int index) {
    m_pos = index;
    m_onDeleted = false;
    notify([](RecordsetObserver* o) { o->currentRowChanged(); });
    if (onMoveComplete) onMoveComplete();
}

void Recordset::MoveFirst() {
    requireOpen();
    commitPendingBeforeMove();
    moveTo(m_source->count() > 0 ? 0 : -1);
}

void Recordset::MoveLast() {
    requireOpen();
    commitPendingBeforeMove();
    // The count is read after the pending row is stored: with 5 rows and a pending AddNew,
    // Update() makes it 6 and the cursor goes to index 5.
    moveTo(m_source->count() > 0 ? m_source->count() - 1 : -1);
}

void Recordset::MoveNext() {
    requireOpen();
    // Stepping from the last row to EOF is allowed, a further step throws. Deleting the last of 5
    // rows leaves m_pos 4 and count 4, which already reads as EOF, so the flag lets one MoveNext()
    // through; it stays at 4 and clears the flag.
    if (eof() && !m_onDeleted) throw DbError(ErrNoCurrentRecord, kNoCurrent);
    commitPendingBeforeMove();
    // After a delete the next row already sits at the current index.
    moveTo(m_onDeleted ? m_pos : m_pos + 1);
}

void Recordset::MovePrevious() {
    requireOpen();
    if (bof()) throw DbError(ErrNoCurrentRecord, kNoCurrent);
    commitPendingBeforeMove();
    // From EOF this reaches the last row, and from the first row BOF. After a delete at index 3 it
    // goes to 2, the row before the deleted one.
    moveTo(m_pos - 1);
}

int Recordset::AbsolutePosition() const {
    requireOpen();
    if (m_source->count() == 0) return adPosUnknown;
    if (m_pos < 0) return adPosBOF;
    if (m_pos >= m_source->count()) return adPosEOF;
    return m_pos + 1;
}

void Recordset::setAbsolutePosition(int position) {
    requireOpen();
    // Checked before the commit, so a bad position leaves the pending change untouched, and a row
    // still being added is not counted.
    if (position < 1 || position > m_source->count()) throw DbError(ErrNoCurrentRecord, kNoCurrent);
    commitPendingBeforeMove();
    moveTo(position - 1);
}

QVariant Recordset::Bookmark() const {
    requireCurrent();
    // A row key still finds its row after a requery. Without keys the bookmark is the bare
    // position, which means the same row only while the rows stay as they are.
    return m_keyset || m_writable ? QVariant(qlonglong(m_source->rowid(m_pos))) : QVariant(m_pos);
}

void Recordset::setBookmark(const QVariant& bookmark) {
    requireOpen();
    int index = -1;
    if (m_keyset || m_writable) {
        const qint64 id = bookmark.toLongLong();
        // A search through the keys in memory; a keyset fetches no pages for it.
        for (int i = 0; i < m_source->count(); ++i)
            if (m_source->rowid(i) == id) {
                index = i;
                break;
            }
    } else {
        index = bookmark.toInt();
        if (index >= m_source->count()) index = -1;
    }
    if (index < 0) throw DbError(ErrNoCurrentRecord, kNoCurrent);
    commitPendingBeforeMove();
    moveTo(index);
}

// ------------------------------------------------------------ fields

const FieldInfo& Recordset::field(int index) const {
    requireOpen();
    if (index < 0 || index >= fieldCount()) throw DbError(ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。"));
    return m_fields[size_t(index)];
}

// When two columns share a name the first one wins. A closed recordset has no fields, so this
// gives -1 and does not throw.
int Recordset::fieldIndex(const QString& name) const {
    for (int i = 0; i < fieldCount(); ++i)
        if (m_fields[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int Recordset::indexOf(const QString& name) const {
    requireOpen();
    const int i = fieldIndex(name);
    if (i < 0) throw DbError(ErrFieldNotFound, QStringLiteral("在对应所需名称或序数的集合中,未找到项目。(%1)").arg(name));
    return i;
}

// A null becomes an invalid QVariant whatever the field's type, so callers have one form of null
// to test.
QVariant typedValue(const FieldInfo& f, const QVariant& raw) {
    if (raw.isNull()) return QVariant();
    switch (f.type) {
    case FieldType::Text:
    case FieldType::Memo: return raw.typeId() == QMetaType::QString ? raw : QVariant(raw.toString());
    case FieldType::Boolean:
        if (raw.typeId() == QMetaType::QString) {
            const QString s = raw.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
        }
        // Numbers, and text other than true or false, go by their integer value: 0 is false, 1 and
        // -1 are true.
        return raw.toLongLong() != 0;
    case FieldType::Date: {
        if (raw.typeId() != QMetaType::QString) return raw;
        const QString s = raw.toString();
        // Only the first ten characters count, so "2024-03-05 10:00:00" in a date column reads as
        // 2024-03-05.
        QDate d = QDate::fromString(s.left(10), Qt::ISODate);
        return d.isValid() ? QVariant(d) : raw;
    }
    case FieldType::DateTime: {
        if (raw.typeId() != QMetaType::QString) return raw;
        const QString s = raw.toString();
        // Tries the form with a space first, then ISO with a "T", then a date alone, which is
        // taken as midnight.
        QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (!dt.isValid()) dt = QDateTime::fromString(s, Qt::ISODate);
        if (!dt.isValid()) {
            QDate d = QDate::fromString(s, Qt::ISODate);
            if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
        }
        return dt.isValid() ? QVariant(dt) : raw;
    }
    default: return raw;
    }
}

QVariant Recordset::convert(const QVariant& raw, int column) const { return typedValue(m_fields[size_t(column)], raw); }

QVariant Recordset::value(int index) const {
    // Called for its checks only: it throws when the recordset is closed or the index is out of
    // range.
    field(index);
    // A pending value hides the stored one. In a row being added, a field not yet set reads as
    // null, since there is no stored row behind it.
    if (m_editMode != adEditNone && m_changed[size_t(index)]) return m_pending[size_t(index)];
    if (m_editMode == adEditAdd) return QVariant();
    requireCurrent();
    return m_source->row(m_pos)[size_t(index)];
}

QVariant Recordset::valueAt(int row, int column) const {
    // Out of range gives null instead of an error, so a grid may ask freely. A row being added is
    // not in the count and appears here only once it is stored.
    if (!m_open || row < 0 || row >= m_source->count() || column < 0 || column >= fieldCount()) return QVariant();
    if (row == m_pos && m_editMode == adEditInProgress && m_changed[size_t(column)]) return m_pending[size_t(column)];
    return m_source->row(row)[size_t(column)];
}

// ------------------------------------------------------------ writes

void Recordset::clearPending() {
    m_editMode = adEditNone;
    m_pending.assign(m_fields.size(), QVariant());
    m_changed.assign(m_fields.size(), false);
}

// Nothing reaches the database here. The first change to a stored row starts the edit, and
// Update() or the next move writes it. The value is kept as given; the field's type is applied
// when the row is read back.
void Recordset::setValue(int index, const QVariant& v) {
    field(index);
    if (!m_writable) throw DbError(ErrReadOnly, QStringLiteral("当前记录集不支持更新。这可能是提供者的限制,也可能是选定锁定类型的限制。"));
    if (m_editMode == adEditNone) {
        requireCurrent();
        m_editMode = adEditInProgress;
    }
    if (m_fields[size_t(index)].originColumn.isEmpty())
        throw DbError(ErrReadOnly, QStringLiteral("字段 %1 不能更新。").arg(m_fields[size_t(index)].name));
    m_pending[size_t(index)] = v;
    m_changed[size_t(index)] = true;
}

void Recordset::AddNew() {
    requireOpen();
    if (!m_writable) throw DbError(ErrReadOnly, QStringLiteral("当前记录集不支持更新。这可能是提供者的限制,也可能是选定锁定类型的限制。"));
    commitPendingBeforeMove();
    clearPending();
    // m_pos stays where it was, so CancelUpdate() brings the earlier row back as the current one.
    m_editMode = adEditAdd;
}

void Recordset::CancelUpdate() {
    requireOpen();
    clearPending();
}

// Reads a row back after a write, so that defaults and values the engine changed are shown as
// stored. The columns follow m_fields, with NULL holding the place of a field that has no column.
// If the row is not found, all values are null.
std::vector<QVariant> Recordset::readRowByRowid(qint64 rowid) const {
    QString cols;
    for (const FieldInfo& f : m_fields) {
        if (!cols.isEmpty()) cols += QLatin1Char(',');
        cols += f.originColumn.isEmpty() ? QStringLiteral("NULL") : quoteIdentifier(f.originColumn);
    }
    Statement st(*m_conn, QStringLiteral("select %1 from %2 where rowid=?").arg(cols, quoteIdentifier(m_table)), {qlonglong(rowid)});
    Row r(m_fields.size());
    if (st.next())
        for (int c = 0; c < fieldCount(); ++c) r[size_t(c)] = convert(st.value(c), c);
    return r;
}

void Recordset::Update() {
    requireOpen();
    if (m_editMode == adEditNone) return;
    const EditMode mode = m_editMode;
    // Copies, because clearPending() wipes the members before anything below can throw.
    std::vector<QVariant> pending = m_pending;
    std::vector<bool> changed = m_changed;
    // Whatever happens below, the pending change is consumed.
    clearPending();

    QStringList names;
    Params values;
    for (int c = 0; c < fieldCount(); ++c) {
        if (!changed[size_t(c)]) continue;
        const FieldInfo& f = m_fields[size_t(c)];
        const QVariant& v = pending[size_t(c)];
        // Checked before any SQL runs: a VARCHAR(16) field takes 16 UTF-16 units and refuses 17.
        if (f.isText() && !v.isNull() && v.toString().size() > f.definedSize)
            throw DbError(ErrFieldTooSmall,
                          QStringLiteral("字段太小而不能接受所要添加的数据的数量。试着插入或粘贴较少的数据。(%1)").arg(f.name));
        names << quoteIdentifier(f.originColumn);
        if (f.type == FieldType::Boolean && !v.isNull()) values.emplace_back(v.toBool() ? 1 : 0);
        else values.push_back(v);
    }

    if (mode == adEditAdd) {
        QString sql;
        // AddNew() followed by Update() with nothing set still inserts a row, made of the table's
        // defaults.
        if (names.isEmpty()) {
            sql = QStringLiteral("insert into %1 default values").arg(quoteIdentifier(m_table));
        } else {
            QStringList marks;
            for (int i = 0; i < names.size(); ++i) marks << QStringLiteral("?");
            sql = QStringLiteral("insert into %1 (%2) values (%3)")
                      .arg(quoteIdentifier(m_table), names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        }
        const qint64 id = m_conn->insert(sql, values);
        // The new row goes to the end whatever order the query asks for; a requery puts it in its
        // place.
        m_source->append(id, readRowByRowid(id));
        const int at = m_source->count() - 1;
        // Observers learn of the row before moveTo() makes it current, so they are never pointed
        // at a row they do not know.
        notify([at](RecordsetObserver* o) { o->rowsInserted(at, 1); });
        moveTo(at);
    } else {
        if (names.isEmpty()) return;
        QStringList sets;
        for (const QString& n : names) sets << n + QStringLiteral("=?");
        // Bound last, since the where clause follows the set list: "update [t] set [a]=?,[b]=?
        // where rowid=?".
        values.emplace_back(qlonglong(m_source->rowid(m_pos)));
        m_conn->execute(QStringLiteral("update %1 set %2 where rowid=?").arg(quoteIdentifier(m_table), sets.join(QLatin1Char(','))),
                        values);
        m_source->replace(m_pos, readRowByRowid(m_source->rowid(m_pos)));
        const int at = m_pos;
        notify([at](RecordsetObserver* o) { o->rowChanged(at); });
    }
}

void Recordset::Delete() {
    requireOpen();
    if (!m_writable) throw DbError(ErrReadOnly, QStringLiteral("当前记录集不支持更新。这可能是提供者的限制,也可能是选定锁定类型的限制。"));
    // The row being added is not in the table yet, so dropping the pending values is all there is
    // to delete.
    if (m_editMode == adEditAdd) {
        clearPending();
        return;
    }
    requireCurrent();
    clearPending();
    m_conn->execute(QStringLiteral("delete from %1 where rowid=?").arg(quoteIdentifier(m_table)), {qlonglong(m_source->rowid(m_pos))});
    const int at = m_pos;
    // m_pos is left alone and now names the next row, or EOF when the last row went. m_onDeleted
    // keeps that row from being read or changed as the current one until a move.
    m_source->remove(at);
    m_onDeleted = true;
    notify([at](RecordsetObserver* o) { o->rowsRemoved(at, 1); });
}

}  // namespace db
