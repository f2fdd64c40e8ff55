#pragma once
// Statements on the accounts (table 系统管理员): the list, a name taken, an
// account stored, an account deleted. At least one super user stays: the
// count and the change are one transaction (core/accountrules).
#include <QString>
#include <QVariant>
#include <optional>

namespace db {
class Connection;
class Recordset;
}  // namespace db

namespace stores {

class AccountStore {
public:
    explicit AccountStore(db::Connection& conn) : m_conn(conn) {}

    // Opens `rs` on the accounts, the name column called `nameAs`, then 权限
    // and 密码 (not on a server whose accounts are its own roles: the server
    // keeps the passwords): every account, or only the one named `only`.
    void openList(db::Recordset& rs, const QString& nameAs, const std::optional<QString>& only);

    // Opens `rs` on every account (all columns, writable), by name: the
    // login's list.
    void openAllByName(db::Recordset& rs);
    // Opens `rs` on the account of that name (all columns, writable): the
    // login's check, which may replace a password kept in the clear.
    void openNamed(db::Recordset& rs, const QString& name);

    // Whether an account other than `except` (empty: any account) is named
    // `name`, names compared as the engine compares them.
    bool nameTaken(const QString& name, const QString& except);

    enum class Result { Done, LastSuperUser };

    // Stores the account `rowid` (a new one when negative): its name (cut to
    // its column), its password string, and its type when `type` is given.
    // Refused when it would make the last super user a normal user. The
    // stored row's rowid goes to `storedRowid`.
    Result store(qint64 rowid, const QString& name, const QString& hashedPassword, std::optional<int> type, qint64* storedRowid);

    // The same with the typed password: kept as its Argon2id hash in a
    // file; on a server whose accounts are its own roles, the server keeps
    // it (core/schema/AccountRoles) and the account's role follows in the
    // same transaction. A new password of the signed-in account becomes
    // the sign-in of the connections opened after it.
    Result storeTyped(qint64 rowid, const QString& name, const QString& typedPassword, std::optional<int> type, qint64* storedRowid);

    // Whether `typed` is the password of the account `rowid`, whose stored
    // 密码 is `stored` (on a server with account roles, the server checks
    // it by a sign-in of its own).
    bool passwordMatches(qint64 rowid, const QString& typed, const QVariant& stored);

    // Deletes the account `rowid`; refused when it is the last super user.
    // On a server with account roles, its role goes in the same transaction.
    Result remove(qint64 rowid);

private:
    db::Connection& m_conn;
};

}  // namespace stores
