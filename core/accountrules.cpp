/*
 * Answers two questions about accounts, one by counting rows in the database, the other by
 * comparing trimmed and folded names.
 */
#include "core/accountrules.h"

#include "core/textrules.h"

namespace accountrules {

bool isLastSuperUser(db::Connection& conn, qint64 rowid) {
    db::Statement st(conn,
                     QStringLiteral("select (select count(*) from 系统管理员 where rowid = ? and 权限 <> 0),"
                                    " (select count(*) from 系统管理员 where rowid <> ? and 权限 <> 0)"),
                     {rowid, rowid});
    if (!st.next()) return false;
    // Counts of 1 and 0 give true; 1 and 2 give false, as does an unknown rowid.
    return st.int64(0) > 0 && st.int64(1) == 0;
}

bool sameAccount(const QString& a, const QString& b) {
    return textrules::foldNoCase(textrules::trimSpaces(a)) == textrules::foldNoCase(textrules::trimSpaces(b));
}

}  // namespace accountrules
