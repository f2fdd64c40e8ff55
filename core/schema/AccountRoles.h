#pragma once
// The accounts of an archive on a server as the server's own login roles
// (schema-server-roles.sql): each account signs in with its own password and
// the server decides what it may do. The program runs on a branch computer
// as the list role "D.login" (D: the database's name) until an account
// logs in; the archive's owner is never the program's.
//
// A connection of the owner (or a server superuser) keeps the older way:
// the program checks 系统管理员.密码 itself. That is how the archive's
// administrator and the tests on a server without passwords work; the
// branches never have the owner's password.
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace db {
class Connection;
}

namespace accountroles {

// The text of schema-server-roles.sql.
QString rolesSql();

// Whether conn is one of the program's roles on an archive that keeps its
// accounts as server roles (not the owner, not a server superuser).
bool inUse(db::Connection& conn);
// Whether the archive on conn has the server roles.
bool present(db::Connection& conn);

// The role names of the archive on conn.
QString listRole(db::Connection& conn);
QString normalRole(db::Connection& conn);
QString superRole(db::Connection& conn);

// The role of the account named exactly `name` (as the login list shows
// it); empty when there is none.
QString roleOf(db::Connection& conn, const QString& name);

// The rowid of the account the connection is signed in as; -1 when none.
qint64 ownAccount(db::Connection& conn);
// The 权限 of that account; false (not found) when it has none.
bool ownType(db::Connection& conn, QVariant& type);

// Adds (rowid < 0) or changes an account through the server: its name, its
// type (kept when not given) and its password (kept when not given; the
// typed text, trimmed, turned into a SCRAM verifier here). The account's
// role follows in the caller's transaction. Returns the rowid.
qint64 saveAccount(db::Connection& conn, qint64 rowid, const QString& name, std::optional<int> type,
                   const std::optional<QString>& typedPassword);
// Deletes an account and its role, in the caller's transaction.
void deleteAccount(db::Connection& conn, qint64 rowid);

// Whether `typed` (trimmed) is the password of the account's role: a
// connection of its own is tried with it, the server checks it.
bool passwordMatches(const QString& connectionString, const QString& role, const QString& typed);

// Run by the archive's owner: makes the roles and rights of
// schema-server-roles.sql and a role for every account already there, each
// with a new one-time password (the Argon2id hashes of 系统管理员.密码 cannot
// become server passwords; the column is emptied). Returns the accounts'
// names and passwords, to be shown once.
std::vector<std::pair<QString, QString>> makeRoles(db::Connection& conn);
// Run by the owner: gives the list role a new random password and returns it.
QString renewListPassword(db::Connection& conn);

}  // namespace accountroles
