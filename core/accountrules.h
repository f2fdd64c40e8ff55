#pragma once
// Rules that keep the program usable by someone: at least one super user
// (系统管理员 row with a non-zero 权限) must remain after any change.
#include <QString>

#include "core/db/Connection.h"

namespace accountrules {

// Whether the stored account `rowid` is a super user and no other stored
// account is one: removing it, or making it a normal user, would leave no one
// able to manage accounts. Reads the database, not a window's copy; call it
// inside the transaction that then makes the change.
bool isLastSuperUser(db::Connection& conn, qint64 rowid);

// Whether two account names name the same account (names are trimmed and
// compared as the engine compares them, ignoring ASCII letter case).
bool sameAccount(const QString& a, const QString& b);

}  // namespace accountrules
