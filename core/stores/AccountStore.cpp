#include "core/stores/AccountStore.h"

#include "core/accountrules.h"
#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/schema/Columns.h"
#include "core/textrules.h"

namespace stores {

namespace col = schema::account;

namespace {

QString q(const QString& name) { return db::quoteIdentifier(name); }

}  // namespace

void AccountStore::openList(db::Recordset& rs, const QString& nameAs, const std::optional<QString>& only) {
    const QString columns =
        QStringLiteral("select %1 as %2, %3, %4 from %5").arg(q(col::name), q(nameAs), q(col::super), q(col::password), q(col::table));
    if (only) rs.Open(columns + QStringLiteral(" where %1 = ?").arg(q(col::name)), m_conn, {*only});
    else rs.Open(columns, m_conn);
}

void AccountStore::openAllByName(db::Recordset& rs) {
    rs.Open(QStringLiteral("select * from %1 order by %2").arg(q(col::table), q(col::name)), m_conn);
}

void AccountStore::openNamed(db::Recordset& rs, const QString& name) {
    rs.Open(QStringLiteral("select * from %1 where %2 = ?").arg(q(col::table), q(col::name)), m_conn, {name});
}

bool AccountStore::nameTaken(const QString& name, const QString& except) {
    const QString sql = QStringLiteral("select 1 from %1 where %2 = ?").arg(q(col::table), q(col::name));
    if (except.isEmpty()) {
        db::Statement st(m_conn, sql, {name});
        return st.next();
    }
    db::Statement st(m_conn, sql + QStringLiteral(" and %1 <> ?").arg(q(col::name)), {name, except});
    return st.next();
}

AccountStore::Result AccountStore::store(qint64 rowid, const QString& name, const QString& hashedPassword, std::optional<int> type,
                                         qint64* storedRowid) {
    db::Transaction save(m_conn);
    if (rowid >= 0 && type && *type == 0 && accountrules::isLastSuperUser(m_conn, rowid)) return Result::LastSuperUser;
    db::Recordset rs;
    rs.Open(QStringLiteral("select %1, %2, %3 from %4 where rowid = ?").arg(q(col::name), q(col::super), q(col::password), q(col::table)),
            m_conn, {qlonglong(rowid)});
    if (rowid < 0) rs.AddNew();
    // Editing an account that is no longer there fails here (no current row).
    rs.setValue(col::name, textrules::cutToSize(name, rs.field(col::name).definedSize));
    rs.setValue(col::password, hashedPassword);
    if (type) rs.setValue(col::super, *type);
    rs.Update();
    if (storedRowid) *storedRowid = rs.Bookmark().toLongLong();
    rs.Close();
    save.commit();
    return Result::Done;
}

AccountStore::Result AccountStore::remove(qint64 rowid) {
    db::Transaction remove(m_conn);
    if (accountrules::isLastSuperUser(m_conn, rowid)) return Result::LastSuperUser;
    m_conn.execute(QStringLiteral("delete from %1 where rowid = ?").arg(q(col::table)), {qlonglong(rowid)});
    remove.commit();
    return Result::Done;
}

}  // namespace stores
