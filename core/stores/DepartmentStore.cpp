/*
 * Reads the department tree and changes it together with all that hangs on it. Sub-departments
 * point to their parent by name, while farmers point to their department by id, so a rename must
 * be carried to the sub-departments but not to the farmers. The stored level repeats what the
 * parent links say, and update() corrects it for the whole branch with the help of readDepartments
 * and descendantsOf. The free functions only read; add, update and remove each run in one
 * transaction, and write() relies on the one its caller has opened.
 */
#include "core/stores/DepartmentStore.h"

#include <QHash>
#include <deque>
#include <unordered_set>

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/schema/Columns.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/History.h"
#include "core/textrules.h"

namespace stores {

namespace col = schema::department;

namespace {

QString q(const QString& name) { return db::quoteIdentifier(name); }

}  // namespace

std::vector<Department> readDepartments(const db::Connection& conn) {
    std::vector<Department> out;
    db::Statement st(
        conn, QStringLiteral("select %1, %2, %3, %4 from %5").arg(q(col::id), q(col::name), q(col::parent), q(col::level), q(col::table)) +
                  conn.dialect().orderBy({{q(col::id)}}));
    while (st.next()) {
        Department d;
        d.id = st.int64(0);
        d.rawName = st.text(1);
        // The trimmed name is the one used to match parents; rawName keeps the text as stored.
        d.name = textrules::trimSpaces(d.rawName);
        d.parent = textrules::trimSpaces(st.text(2));
        d.level = st.isNull(3) ? 0 : int(st.int64(3));
        out.push_back(std::move(d));
    }
    return out;
}

void forEachByLevel(const db::Connection& conn, const std::function<void(const QVariant& name, qint64 id)>& row) {
    // Lower levels come first, so with correct levels a parent is handed over before its children.
    db::Statement st(conn, QStringLiteral("select %1, %2 from %3").arg(q(col::name), q(col::id), q(col::table)) +
                               conn.dialect().orderBy({{q(col::level)}, {q(col::id)}}));
    while (st.next()) row(st.value(0), st.int64(1));
}

QStringList namesBelowLevel(const db::Connection& conn, int belowLevel) {
    QStringList names;
    // The level is read only to filter the rows below; the test is strict, so belowLevel 3 gives
    // the names of levels 1 and 2.
    db::Statement st(conn, QStringLiteral("select %1, %2 from %3").arg(q(col::name), q(col::level), q(col::table)) +
                               conn.dialect().orderBy({{q(col::level)}, {q(col::id)}}));
    while (st.next())
        if (st.int64(1) < belowLevel) names << st.text(0);
    return names;
}

std::optional<DepartmentProperties> propertiesByName(const db::Connection& conn, const QString& name) {
    db::Statement st(conn,
                     QStringLiteral("select %1, %2, %3 from %4 where %5 = ?")
                             .arg(q(col::parent), q(col::duties), q(col::level), q(col::table), q(col::name)) +
                         conn.dialect().orderBy({{q(col::id)}}),
                     {name});
    // When several departments share the name, the one with the lowest id answers.
    if (!st.next()) return std::nullopt;
    return DepartmentProperties{st.text(0), st.text(1), st.int64(2)};
}

void forEachMember(const db::Connection& conn, const QString& departmentName, const std::function<void(const DepartmentMember&)>& row) {
    namespace farmer = schema::farmer;
    // The view's department column is compared with a name here; in the farmer table itself, as
    // remove() uses it, the column holds the id.
    db::Statement st(conn,
                     QStringLiteral("select %1, %2, %3 from %4 where %5 = ?")
                         .arg(q(farmer::number), q(farmer::name), q(farmer::position), q(farmer::view), q(farmer::department)),
                     {departmentName});
    while (st.next()) row({st.text(0), st.text(1), st.text(2)});
}

// The sizes are compared first, so names of different length are unequal whatever folding makes of
// them.
bool sameName(const QString& a, const QString& b) { return a.size() == b.size() && textrules::foldNoCase(a) == textrules::foldNoCase(b); }

// Walks the tree breadth first and returns positions in `all`, with the distance from the start,
// which is not in the result itself. With B under A and C under B, starting at A gives B with
// depth 1 and C with depth 2. Links go by folded name, so departments that share a name share
// their children too. An unknown id gives an empty list.
std::vector<Descendant> descendantsOf(const std::vector<Department>& all, qint64 id) {
    QHash<QString, std::vector<int>> childrenByParent;
    int start = -1;
    for (int i = 0; i < int(all.size()); ++i) {
        if (all[size_t(i)].id == id) start = i;
        // Top-level departments have an empty parent and are left out, so they are not taken for
        // children of a department without a name.
        if (!all[size_t(i)].parent.isEmpty()) childrenByParent[textrules::foldNoCase(all[size_t(i)].parent)].push_back(i);
    }
    std::vector<Descendant> out;
    if (start < 0) return out;
    // Guards against parent links that form a circle. If A names B as its parent and B names A,
    // starting at A gives B and then stops, because A has been seen.
    std::unordered_set<int> seen{start};
    std::deque<Descendant> queue{{start, 0}};
    while (!queue.empty()) {
        const Descendant d = queue.front();
        queue.pop_front();
        const auto it = childrenByParent.constFind(textrules::foldNoCase(all[size_t(d.index)].name));
        if (it == childrenByParent.constEnd() || all[size_t(d.index)].name.isEmpty()) continue;
        for (int child : *it) {
            if (!seen.insert(child).second) continue;
            out.push_back({child, d.depth + 1});
            queue.push_back({child, d.depth + 1});
        }
    }
    return out;
}

void DepartmentStore::openList(db::Recordset& rs) {
    rs.Open(QStringLiteral("select * from %1").arg(q(col::table)) + m_conn.dialect().orderBy({{q(col::id)}}), m_conn);
}

qint64 DepartmentStore::add(const DepartmentFields& fields) {
    db::Transaction insert(m_conn);
    qint64 id = -1;
    // The -1 matches no existing department; it is the pointer that makes write() add a row and
    // report its id.
    write(-1, fields, &id);
    insert.commit();
    return id;
}

void DepartmentStore::update(qint64 id, const DepartmentFields& fields, const QString& renamedFrom) {
    db::Transaction save(m_conn);
    // The branch as stored before the save: descendants are found by the
    // department's old name.
    const std::vector<Department> all = readDepartments(m_conn);
    // Indexes into `all`, which must stay unchanged until the levels have been set below.
    const std::vector<Descendant> below = descendantsOf(all, id);
    // Done before the rename of the parent links: a failure here, such as a department that is
    // gone, ends the save before any sub-department is touched.
    write(id, fields, nullptr);
    // An empty renamedFrom means that the name did not change. The statement leaves out the
    // department itself, so that the parent just written for it stays even when it equals the old
    // name.
    if (!renamedFrom.isEmpty()) {
        // The sub-departments name their parent: they follow the rename.
        m_conn.execute(QStringLiteral("update %1 set %2 = ? where %2 = ? and %3 <> ?").arg(q(col::table), q(col::parent), q(col::id)),
                       {fields.name, renamedFrom, qlonglong(id)});
    }
    if (!below.empty()) {
        // One statement serves the whole branch: each round binds new values and next() runs it.
        db::Statement setLevel(m_conn, QStringLiteral("update %1 set %2 = ? where %3 = ?").arg(q(col::table), q(col::level), q(col::id)));
        for (const Descendant& d : below) {
            const Department& row = all[size_t(d.index)];
            // Rows whose level is already right are not written. When a department moves from
            // level 1 to 2, its children go to 2 + 1 = 3 and their children to 2 + 2 = 4.
            if (row.level == fields.level + d.depth) continue;
            setLevel.bind({fields.level + d.depth, qlonglong(row.id)});
            setLevel.next();
        }
    }
    save.commit();
}

// Inside the caller's transaction. The row is written through a recordset of
// that one row, so that text longer than a column's declared size is refused
// as on every write, and a row gone meanwhile fails (no current record).
void DepartmentStore::write(qint64 id, const DepartmentFields& fields, qint64* added) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from %1 where %2 = ?").arg(q(col::table), q(col::id)), m_conn, {qlonglong(id)});
    // `added` decides between a new row and an edit, not the id. The values are written as given,
    // without trimming, so that is left to the caller.
    if (added) rs.AddNew();
    rs.setValue(col::name, fields.name);
    rs.setValue(col::parent, fields.parent);
    rs.setValue(col::level, fields.level);
    rs.setValue(col::code, fields.code);
    rs.Update();
    // The id is read only after Update, from the row just written.
    if (added) *added = rs.value(col::id).toLongLong();
}

// Everything the history needs is read before the rows go: first the department's name, then its
// farmers' numbers. After that come the department, the links of its sub-departments, and its
// farmers with their index entries. All of it is committed together at the end, so a failure on
// the way does not leave farmers without their department.
void DepartmentStore::remove(qint64 id) {
    db::Transaction cascade(m_conn);
    QString name;
    {
        db::Statement st(m_conn, QStringLiteral("select %1 from %2 where %3 = ?").arg(q(col::name), q(col::table), q(col::id)),
                         {qlonglong(id)});
        // A department that is not there leaves the name empty. The step for the sub-departments
        // is then skipped; with an empty name it would match every department whose parent is
        // empty and set it to level 1.
        if (st.next()) name = textrules::trimSpaces(st.text(0));
    }
    // The cascade is one entry of the history, naming the farmers it took;
    // each row's own entry is under it.
    history::Batch batch(m_conn, QStringLiteral("部门删除"), name);
    // Kept in rowid order for the history entry, since they cannot be read once the farmers are
    // deleted.
    QStringList numbers;
    {
        db::Statement st(m_conn,
                         QStringLiteral("select %1 from %2 where %3 = ? order by rowid")
                             .arg(q(schema::farmer::number), q(schema::farmer::table), q(schema::farmer::department)),
                         {qlonglong(id)});
        while (st.next()) numbers << st.text(0);
    }
    m_conn.execute(QStringLiteral("delete from %1 where %2 = ?").arg(q(col::table), q(col::id)), {qlonglong(id)});
    // The direct sub-departments become top-level departments; their own
    // sub-departments keep their parent and their stored level.
    if (!name.isEmpty())
        m_conn.execute(QStringLiteral("update %1 set %2 = '', %3 = 1 where %2 = ?").arg(q(col::table), q(col::parent), q(col::level)),
                       {name});
    // The department's farmers, out of the text index as well.
    textindex::Writer index(m_conn);
    // The rowids are collected once, because the index writer needs the same list before and after
    // the delete, and afterwards no query could find them.
    std::vector<qint64> farmers;
    {
        db::Statement st(m_conn,
                         QStringLiteral("select rowid from %1 where %2 = ?").arg(q(schema::farmer::table), q(schema::farmer::department)),
                         {qlonglong(id)});
        while (st.next()) farmers.push_back(st.int64(0));
    }
    // The index writer is told of each row while it still exists, then again after the delete;
    // finish() comes once all rows have been reported.
    for (qint64 rowid : farmers) index.before(rowid);
    m_conn.execute(QStringLiteral("delete from %1 where %2 = ?").arg(q(schema::farmer::table), q(schema::farmer::department)),
                   {qlonglong(id)});
    for (qint64 rowid : farmers) index.written(rowid);
    index.finish();
    // Names what was deleted: for farmers 12 and 15 the entry holds the department, "12,15" and
    // the count 2. It is written before the commit, so the history and the deletion stand or fall
    // together.
    batch.finish(history::line(QStringLiteral("部门"), name, std::nullopt) +
                 history::line(QStringLiteral("农户"), numbers.join(QLatin1Char(',')), std::nullopt) +
                 history::line(QStringLiteral("户数"), QString::number(numbers.size()), std::nullopt));
    cascade.commit();
}

}  // namespace stores
