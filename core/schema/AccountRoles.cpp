/*
 * Manages an archive's accounts as PostgreSQL login roles through SQL functions of the database,
 * and checks a password by signing in with it. present and inUse tell whether a connection works
 * this way. makeRoles runs the script before it gives the existing accounts their roles;
 * saveAccount and deleteAccount then act on single accounts.
 */
#include "core/schema/AccountRoles.h"

#include <QFile>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/password.h"
#include "core/textrules.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper stands outside accountroles.
static void initRolesResource() { Q_INIT_RESOURCE(schema); }

namespace accountroles {

namespace {

// Roles belong to the whole server, not to one database, so the database's name sets archives
// apart: a database farm has farm.login, farm.normal and farm.super.
QString prefix(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select current_database()"));
    st.next();
    return st.text(0) + QLatin1Char('.');
}

}  // namespace

QString rolesSql() {
    initRolesResource();
    QFile f(QStringLiteral(":/quellmark/schema-server-roles.sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw db::DbError(db::ErrBadConnectionString, QStringLiteral("schema-server-roles.sql is missing from the build"));
    return QString::fromUtf8(f.readAll());
}

bool present(db::Connection& conn) {
    if (conn.engine() != db::Engine::PostgreSQL) return false;
    // to_regprocedure gives null for an unknown function instead of an error, so an archive
    // without the roles answers false.
    db::Statement st(conn, QStringLiteral("select to_regprocedure('quellmark_accounts()') is not null"));
    return st.next() && st.int64(0) != 0;
}

bool inUse(db::Connection& conn) {
    if (!present(conn)) return false;
    // The owner and a server superuser (a member of every role) keep the
    // program's own check of the accounts.
    db::Statement st(conn, QStringLiteral("select pg_has_role(current_user, (select datdba from pg_database where datname = "
                                          "current_database()), 'MEMBER')"));
    return st.next() && st.int64(0) == 0;
}

QString listRole(db::Connection& conn) { return prefix(conn) + QStringLiteral("login"); }
QString normalRole(db::Connection& conn) { return prefix(conn) + QStringLiteral("normal"); }
QString superRole(db::Connection& conn) { return prefix(conn) + QStringLiteral("super"); }

QString roleOf(db::Connection& conn, const QString& name) {
    db::Statement st(conn, QStringLiteral("select 角色 from quellmark_accounts() where 用户名 = ?"), {name});
    return st.next() ? st.text(0) : QString();
}

qint64 ownAccount(db::Connection& conn) {
    // session_user stays the role that signed in, even after a set role, which changes
    // current_user.
    db::Statement st(conn, QStringLiteral("select rowid from 系统管理员 where quellmark_account_role(rowid) = session_user"));
    return st.next() ? st.int64(0) : -1;
}

bool ownType(db::Connection& conn, QVariant& type) {
    db::Statement st(conn, QStringLiteral("select 权限 from 系统管理员 where quellmark_account_role(rowid) = session_user"));
    if (!st.next()) return false;
    type = st.value(0);
    return true;
}

qint64 saveAccount(db::Connection& conn, qint64 rowid, const QString& name, std::optional<int> type,
                   const std::optional<QString>& typedPassword) {
    QVariant verifier;
    // Trimmed as in passwordMatches; otherwise a password typed with spaces around it would be
    // saved in one form and tried in another.
    if (typedPassword) verifier = conn.serverPasswordVerifier(textrules::trimSpaces(*typedPassword), QString());
    // A null stands for what is not given: the rowid of a new account, a type or a password to
    // keep. The casts give these nulls a type.
    db::Statement st(
        conn, QStringLiteral("select quellmark_account_save(cast(? as bigint), cast(? as text), cast(? as integer), cast(? as text))"),
        {rowid < 0 ? QVariant() : QVariant(qlonglong(rowid)), name, type ? QVariant(*type) : QVariant(), verifier});
    st.next();
    return st.int64(0);
}

void deleteAccount(db::Connection& conn, qint64 rowid) {
    db::Statement st(conn, QStringLiteral("select quellmark_account_delete(cast(? as bigint))"), {qlonglong(rowid)});
    st.next();
}

bool passwordMatches(const QString& connectionString, const QString& role, const QString& typed) {
    const QString entered = textrules::trimSpaces(typed);
    if (role.isEmpty() || entered.isEmpty()) return false;
    db::Connection trial;
    try {
        trial.Open(connectionString, role, entered);
    } catch (const db::DbError& e) {
        // Only a refused password counts as a wrong one; other errors go on to the caller, so that
        // a failed connection does not look like a mistyped password.
        if (e.number() == db::ErrServerPasswordRefused) return false;
        throw;
    }
    return true;
}

std::vector<std::pair<QString, QString>> makeRoles(db::Connection& conn) {
    conn.executeScript(rolesSql());
    // The accounts are read to the end and the statement is closed before the loop below changes
    // them.
    std::vector<std::pair<qint64, QString>> accounts;
    {
        db::Statement st(conn, QStringLiteral("select rowid, 用户名 from 系统管理员 order by rowid"));
        while (st.next()) accounts.emplace_back(st.int64(0), st.text(1));
    }
    std::vector<std::pair<QString, QString>> passwords;
    for (const auto& [rowid, name] : accounts) {
        const QString given = password::oneTimePassword();
        const QString verifier = conn.serverPasswordVerifier(given, QString());
        // The name as it is (a null one too): only the role and its password are new.
        db::Statement st(conn, QStringLiteral("select quellmark_account_save(cast(? as bigint), null, null, cast(? as text))"),
                         {qlonglong(rowid), verifier});
        st.next();
        passwords.emplace_back(name, given);
    }
    return passwords;
}

QString renewListPassword(db::Connection& conn) {
    const QString given = password::oneTimePassword();
    const QString verifier = conn.serverPasswordVerifier(given, QString());
    // A role name and a verifier of the server's own form: quoted by the server.
    db::Statement st(conn, QStringLiteral("select format('alter role %I login password %L', cast(? as text), cast(? as text))"),
                     {listRole(conn), verifier});
    st.next();
    conn.execute(st.text(0));
    return given;
}

}  // namespace accountroles
