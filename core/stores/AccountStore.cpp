/*
 * Reads, checks and changes the accounts, in two modes chosen by accountroles::inUse on the
 * connection. Without account roles the row holds the password hash and the statements here write
 * it; with them, storing, deleting and checking a password go through accountroles. store() does
 * not look at the mode itself: storeTyped calls it for the first case. Each change tests for the
 * last super user inside its own transaction and returns LastSuperUser before anything is written.
 * The connection is held by reference and must outlive the store.
 */
#include "core/stores/AccountStore.h"

#include "core/accountrules.h"
#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/password.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/Columns.h"
#include "core/textrules.h"

namespace stores {

namespace col = schema::account;

namespace {

QString q(const QString& name) { return db::quoteIdentifier(name); }

}  // namespace

void AccountStore::openList(db::Recordset& rs, const QString& nameAs, const std::optional<QString>& only) {
    // A server with account roles keeps the passwords itself: the column
    // is not the program's to read.
    const QString password = accountroles::inUse(m_conn) ? QString() : QStringLiteral(", ") + q(col::password);
    // The password part brings its own leading comma, so that an empty one still leaves a valid
    // column list.
    const QString columns =
        QStringLiteral("select %1 as %2, %3%4 from %5").arg(q(col::name), q(nameAs), q(col::super), password, q(col::table));
    if (only) rs.Open(columns + QStringLiteral(" where %1 = ?").arg(q(col::name)), m_conn, {*only});
    else rs.Open(columns, m_conn);
}

void AccountStore::openAllByName(db::Recordset& rs) {
    // Before the login, a server with account roles shows its list role
    // the names only.
    if (accountroles::inUse(m_conn)) {
        rs.Open(QStringLiteral("select %1 from quellmark_accounts()").arg(q(col::name)) + m_conn.dialect().orderBy({{q(col::name)}}),
                m_conn);
        return;
    }
    rs.Open(QStringLiteral("select * from %1").arg(q(col::table)) + m_conn.dialect().orderBy({{q(col::name)}}), m_conn);
}

void AccountStore::openNamed(db::Recordset& rs, const QString& name) {
    rs.Open(QStringLiteral("select * from %1 where %2 = ?").arg(q(col::table), q(col::name)), m_conn, {name});
}

bool AccountStore::nameTaken(const QString& name, const QString& except) {
    const QString sql = QStringLiteral("select 1 from %1 where %2 = ?").arg(q(col::table), q(col::name));
    // An empty `except` needs no second condition: any row of that name counts. Otherwise the
    // account being edited is left out, so it can keep its own name.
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
    // Only an existing account that is given type 0 can take away the last super user. A new
    // account (rowid -1) cannot, and without a type the stored one stays as it is.
    if (rowid >= 0 && type && *type == 0 && accountrules::isLastSuperUser(m_conn, rowid)) return Result::LastSuperUser;
    db::Recordset rs;
    // Opened for a new account as well: the recordset supplies the columns and the declared size
    // that the name is cut to.
    rs.Open(QStringLiteral("select %1, %2, %3 from %4 where rowid = ?").arg(q(col::name), q(col::super), q(col::password), q(col::table)),
            m_conn, {qlonglong(rowid)});
    if (rowid < 0) rs.AddNew();
    // Editing an account that is no longer there fails here (no current row).
    rs.setValue(col::name, textrules::cutToSize(name, rs.field(col::name).definedSize));
    // Stored as it comes: the caller has hashed it already, as storeTyped does.
    rs.setValue(col::password, hashedPassword);
    if (type) rs.setValue(col::super, *type);
    rs.Update();
    // Read after Update, when a new row has its rowid, and before Close gives up the current row.
    if (storedRowid) *storedRowid = rs.Bookmark().toLongLong();
    rs.Close();
    save.commit();
    return Result::Done;
}

AccountStore::Result AccountStore::storeTyped(qint64 rowid, const QString& name, const QString& typedPassword, std::optional<int> type,
                                              qint64* storedRowid) {
    // store() opens a transaction of its own, so this path leaves before the one below is begun.
    if (!accountroles::inUse(m_conn)) return store(rowid, name, password::hash(textrules::trimSpaces(typedPassword)), type, storedRowid);
    db::Transaction save(m_conn);
    if (rowid >= 0 && type && *type == 0 && accountrules::isLastSuperUser(m_conn, rowid)) return Result::LastSuperUser;
    // No recordset is open on this path to give the column's declared size, so the size is written
    // out.
    const QString cut = textrules::cutToSize(name, 16);
    const qint64 stored = accountroles::saveAccount(m_conn, rowid, cut, type, typedPassword);
    // Whether this is the signed-in account, and its role, are found before the commit. The
    // sign-in itself changes only after it, so that a failed commit leaves the old password in
    // use.
    const bool own = stored == accountroles::ownAccount(m_conn);
    const QString role = db::serverSignInRole();
    save.commit();
    // The connections opened from now on sign in with the new password.
    if (own && !role.isEmpty()) db::setServerSignIn(role, textrules::trimSpaces(typedPassword));
    if (storedRowid) *storedRowid = stored;
    return Result::Done;
}

// With account roles `stored` is not used: the account's role name is looked up by rowid, and the
// typed password is tried with that role on the same server.
bool AccountStore::passwordMatches(qint64 rowid, const QString& typed, const QVariant& stored) {
    if (!accountroles::inUse(m_conn)) return password::verify(typed, stored);
    db::Statement role(m_conn, QStringLiteral("select quellmark_account_role(cast(? as bigint))"), {qlonglong(rowid)});
    role.next();
    return accountroles::passwordMatches(m_conn.connectionString(), role.text(0), typed);
}

AccountStore::Result AccountStore::remove(qint64 rowid) {
    db::Transaction remove(m_conn);
    if (accountrules::isLastSuperUser(m_conn, rowid)) return Result::LastSuperUser;
    // Here deleteAccount takes the place of the plain delete below, still inside the transaction
    // that made the check.
    if (accountroles::inUse(m_conn)) {
        accountroles::deleteAccount(m_conn, rowid);
        remove.commit();
        return Result::Done;
    }
    m_conn.execute(QStringLiteral("delete from %1 where rowid = ?").arg(q(col::table)), {qlonglong(rowid)});
    remove.commit();
    return Result::Done;
}

}  // namespace stores
