#include "core/stores/FarmerStore.h"

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/schema/Columns.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/textrules.h"
#include "core/records/EditorChecks.h"

namespace farmerstore {

bool departmentExists(const db::Connection& conn, qint64 departmentId) {
    // On the server the row is locked until the commit: a delete of it by
    // another user waits for the save, or the save sees it gone.
    db::Statement st(conn,
                     QStringLiteral("select 1 from %1 where %2 = ?%3")
                         .arg(db::quoteIdentifier(schema::department::table), db::quoteIdentifier(schema::department::id),
                              conn.dialect().lockForShare()),
                     {qlonglong(departmentId)});
    return st.next();
}

}  // namespace farmerstore

namespace stores {

namespace col = schema::farmer;

namespace {

QString q(const QString& name) { return db::quoteIdentifier(name); }

// The farmer of that number, as a writable recordset of the table.
void openRow(db::Recordset& rs, db::Connection& conn, const QString& number) {
    rs.Open(QStringLiteral("select * from %1 where %2 = ?").arg(q(col::table), q(col::number)), conn, {number});
}

bool exists(const db::Connection& conn, const QString& sql, const db::Params& params) {
    db::Statement st(conn, sql, params);
    return st.next() && st.int64(0) > 0;
}

const QStringList& farmerColumns() {
    static const QStringList columns = [] {
        for (const schema::TableColumns& t : schema::allTables())
            if (t.table == col::table) return t.columns;
        return QStringList();
    }();
    return columns;
}

// The row found by `where` (one "?") as stored; rowid 0 when there is none.
FarmerImage readImage(const db::Connection& conn, const QString& where, const QVariant& key) {
    const db::Dialect d = conn.dialect();
    QString sql = QStringLiteral("select rowid");
    for (const QString& c : farmerColumns()) sql += QStringLiteral(", ") + d.compareForm(q(c));
    db::Statement st(conn, sql + QStringLiteral(" from %1 where %2").arg(q(col::table), where), {key});
    FarmerImage image;
    if (!st.next()) return image;
    image.rowid = st.int64(0);
    for (int i = 1; i < st.columnCount(); ++i) image.values.push_back(st.value(i));
    return image;
}

// Inside a write transaction: whether the row still holds every value of
// the image, and if so, kept so until the commit.
FarmerStore::SaveResult compareImage(const db::Connection& conn, const FarmerImage& image) {
    const db::Dialect d = conn.dialect();
    QString sql = QStringLiteral("select rowid from %1 where rowid = ?").arg(q(col::table));
    db::Params params{qlonglong(image.rowid)};
    const QStringList& columns = farmerColumns();
    for (int i = 0; i < columns.size() && size_t(i) < image.values.size(); ++i) {
        sql += QStringLiteral(" and ") + d.sameValue(q(columns[i]));
        params.push_back(image.values[size_t(i)]);
    }
    {
        db::Statement st(conn, sql + d.lockForUpdate(), params);
        if (st.next()) return FarmerStore::SaveResult::Saved;
    }
    return exists(conn, QStringLiteral("select count(*) from %1 where rowid = ?").arg(q(col::table)), {qlonglong(image.rowid)})
               ? FarmerStore::SaveResult::ChangedMeanwhile
               : FarmerStore::SaveResult::RemovedMeanwhile;
}

}  // namespace

int FarmerStore::numberSize() {
    if (m_numberSize <= 0) {
        db::Recordset rs;
        rs.Open(QStringLiteral("select %1 from %2 limit 0").arg(q(col::number), q(col::table)), m_conn);
        m_numberSize = rs.field(0).definedSize;
    }
    return m_numberSize;
}

QString FarmerStore::institutionCode(const QString& departmentName) {
    db::Statement st(m_conn,
                     QStringLiteral("select %1 from %2 where %3 = ?")
                         .arg(q(schema::department::code), q(schema::department::table), q(schema::department::name)),
                     {departmentName});
    return st.next() ? textrules::textOf(st.value(0)) : QString();
}

std::optional<QHash<QString, QVariant>> FarmerStore::load(const QString& number, FarmerImage* image) {
    if (image) *image = readImage(m_conn, q(col::number) + QStringLiteral(" = ?"), number);
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from %1 where %2 = ?").arg(q(col::view), q(col::number)), m_conn, {number});
    if (rs.eof()) return std::nullopt;
    QHash<QString, QVariant> row;
    for (int i = 0; i < rs.fieldCount(); ++i) row.insert(rs.field(i).name, rs.value(i));
    return row;
}

FarmerStore::SaveResult FarmerStore::save(const QString& number, const QString& currentNumber, bool adding, qint64 departmentId,
                                          const std::vector<FarmerValue>& values, FarmerImage* image, const PhotoChange& photo) {
    db::Transaction save(m_conn);
    // The department may have been deleted by another program since the
    // editor read its list; the write lock keeps it from going between this
    // check and the commit.
    if (!farmerstore::departmentExists(m_conn, departmentId)) return SaveResult::DepartmentGone;
    // Another user may have changed or deleted the record since the editor
    // read it: what they wrote is not overwritten unseen.
    if (image && !adding) {
        const SaveResult still = compareImage(m_conn, *image);
        if (still != SaveResult::Saved) return still;
    }
    // Two users giving two farmers one number at the same moment: the
    // second waits here until the first is written, and then finds it.
    if (adding || number != currentNumber) {
        const QString lock = m_conn.dialect().lockValueUntilCommit();
        if (!lock.isEmpty()) db::Statement(m_conn, lock, {number}).next();
    }
    bool duplicate;
    if (adding) {
        duplicate = exists(m_conn, QStringLiteral("select count(*) from %1 where %2 = ?").arg(q(col::table), q(col::number)), {number});
    } else {
        // Another farmer with that number; the record itself (under any
        // letter case of its number) does not count.
        duplicate = number != currentNumber &&
                    exists(m_conn, QStringLiteral("select count(*) from %1 where %2 = ? and %2 <> ?").arg(q(col::table), q(col::number)),
                           {number, currentNumber});
    }
    if (duplicate) return SaveResult::DuplicateNumber;

    db::Recordset rs;
    openRow(rs, m_conn, adding ? number : currentNumber);
    textindex::Writer index(m_conn);
    if (adding) rs.AddNew();
    else if (!rs.eof()) index.before(rs.Bookmark().toLongLong());
    // Editing a record that is no longer there fails here (no current row).
    rs.setValue(col::department, departmentId);
    rs.setValue(col::number, number);  // the key as it was checked
    for (const FarmerValue& v : values) {
        const QString text = v.value.toString();
        QVariant stored;
        switch (v.kind) {
        case FarmerValue::Text: stored = textrules::storedText(text, rs.field(v.column).definedSize); break;
        case FarmerValue::Date: stored = records::storedDate(text); break;
        case FarmerValue::Number:
            if (!textrules::trimSpaces(text).isEmpty()) stored = textrules::trimSpaces(text);
            break;
        case FarmerValue::Exact: stored = textrules::cutToSize(text, rs.field(v.column).definedSize); break;
        case FarmerValue::Verbatim: stored = v.value; break;
        }
        rs.setValue(v.column, stored);
    }
    rs.Update();
    const qint64 rowid = rs.Bookmark().toLongLong();
    index.written(rowid);
    index.finish();
    // The photo the server keeps, with the row.
    if (photo.what != PhotoChange::Keep && photos::kept(m_conn)) {
        if (photo.what == PhotoChange::Set) photos::store(m_conn, rowid, photo.photo);
        else photos::remove(m_conn, rowid);
    }
    rs.Close();
    FarmerImage written;
    if (image) written = readImage(m_conn, QStringLiteral("rowid = ?"), rowid);
    save.commit();
    if (image) *image = std::move(written);
    return SaveResult::Saved;
}

std::optional<photos::Photo> FarmerStore::photo(qint64 rowid) {
    if (rowid <= 0 || !photos::kept(m_conn)) return std::nullopt;
    return photos::load(m_conn, rowid);
}

std::optional<photos::Photo> FarmerStore::photoOf(const QString& number) {
    if (!photos::kept(m_conn)) return std::nullopt;
    db::Statement st(m_conn, QStringLiteral("select rowid from %1 where %2 = ?").arg(q(col::table), q(col::number)), {number});
    if (!st.next()) return std::nullopt;
    return photos::load(m_conn, st.int64(0));
}

namespace {

// Deletes the current row of `rs` (a farmer of the table), out of the text
// index as well; its department's id.
qint64 deleteRow(db::Connection& conn, db::Recordset& rs) {
    const qint64 departmentId = rs.value(col::department).toLongLong();
    textindex::Writer index(conn);
    const qint64 rowid = rs.Bookmark().toLongLong();
    index.before(rowid);
    rs.Delete();
    index.written(rowid);
    index.finish();
    rs.Close();
    return departmentId;
}

}  // namespace

std::optional<qint64> FarmerStore::remove(const QString& number) {
    db::Transaction remove(m_conn);
    db::Recordset rs;
    openRow(rs, m_conn, number);
    if (rs.eof()) return std::nullopt;
    const qint64 departmentId = deleteRow(m_conn, rs);
    remove.commit();
    return departmentId;
}

FarmerStore::RemoveResult FarmerStore::removeRow(const QString& number, qint64 rowid, bool unchanged, qint64* departmentId) {
    if (!unchanged) {
        // Gone, and no other farmer took its number: nothing is left to delete.
        const bool numberThere =
            exists(m_conn, QStringLiteral("select count(*) from %1 where %2 = ?").arg(q(col::table), q(col::number)), {number});
        const bool rowThere =
            exists(m_conn, QStringLiteral("select count(*) from %1 where rowid = ?").arg(q(col::table)), {qlonglong(rowid)});
        return numberThere || rowThere ? RemoveResult::ChangedMeanwhile : RemoveResult::NotThere;
    }
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from %1 where rowid = ?").arg(q(col::table)), m_conn, {qlonglong(rowid)});
    if (rs.eof()) return RemoveResult::NotThere;
    const qint64 department = deleteRow(m_conn, rs);
    if (departmentId) *departmentId = department;
    return RemoveResult::Removed;
}

FarmerStore::RemoveResult FarmerStore::removeAsRead(const QString& number, const FarmerImage& image, qint64* departmentId) {
    db::Transaction remove(m_conn);
    const bool unchanged = image.rowid > 0 && compareImage(m_conn, image) == SaveResult::Saved;
    const RemoveResult result = removeRow(number, image.rowid, unchanged, departmentId);
    if (result == RemoveResult::Removed) remove.commit();
    return result;
}

FarmerStore::RemoveResult FarmerStore::removeAsShown(const QString& number, qint64 rowid, const QHash<QString, QVariant>& shown,
                                                     qint64* departmentId) {
    db::Transaction remove(m_conn);
    // The row as the farmer view shows it (the department by name), locked
    // until the commit; only columns of the table or the department's name.
    const db::Dialect d = m_conn.dialect();
    QStringList names;
    QString columns;
    for (auto it = shown.constBegin(); it != shown.constEnd(); ++it) {
        QString expr;
        if (it.key() == col::department) expr = QStringLiteral("d.") + q(schema::department::name);
        else if (farmerColumns().contains(it.key())) expr = QStringLiteral("f.") + q(it.key());
        else continue;  // 职务: not kept for farmers
        names << it.key();
        columns += (columns.isEmpty() ? QString() : QStringLiteral(", ")) + expr + QStringLiteral(" as ") + q(it.key());
    }
    bool unchanged = false;
    {
        db::Statement lock(
            m_conn,
            QStringLiteral("select rowid from %1 where rowid = ? and %2 = ?%3").arg(q(col::table), q(col::number), d.lockForUpdate()),
            {qlonglong(rowid), number});
        unchanged = lock.next();
    }
    if (unchanged && !names.isEmpty()) {
        db::Recordset rs;
        rs.Open(QStringLiteral("select %1 from %2 f left join %3 d on d.%4 = f.%5 where f.rowid = ?")
                    .arg(columns, q(col::table), q(schema::department::table), q(schema::department::id), q(col::department)),
                m_conn, {qlonglong(rowid)});
        for (const QString& name : names) unchanged = unchanged && !rs.eof() && rs.value(name) == shown.value(name);
    }
    const RemoveResult result = removeRow(number, rowid, unchanged, departmentId);
    if (result == RemoveResult::Removed) remove.commit();
    return result;
}

}  // namespace stores
