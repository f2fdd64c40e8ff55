// quellmark-db passwd NAME ARCHIVE
//
// Sets the password of the account NAME from standard input (stored in the
// hash form), for an administrator who has forgotten theirs. On a terminal
// the password is asked twice without echo. ARCHIVE is a database file
// (refused while the program runs on its folder), a server's conninfo or a
// program folder whose Data.conn names the server: there it needs a role
// that may write 系统管理员, and the programs logged in go on.
#include <QTextStream>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/password.h"
#include "core/stores/AccountStore.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/SchemaVersion.h"
#include "tools/commands.h"

int runPasswd(const QStringList& args) {
    QStringList plain;
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--"))) return -2;
        plain << a;
    }
    if (plain.size() != 2) return -2;
    const QString name = plain[0].trimmed();
    QTextStream err(stderr);
    if (name.isEmpty()) return -2;
    const ArchiveArgument archive = archiveArgument(plain[1]);
    if (!archive.ok()) return 1;
    // A file is changed only with the program closed; on a server the
    // branches' programs go on working (the new password counts at the
    // next log-in).
    std::optional<FolderLock> lock;
    if (!archive.server()) {
        lock.emplace(archive.file);
        if (!lock->ok()) return 1;
    }
    try {
        db::Connection conn;
        conn.Open(archive.connectionString);
        const int version = schema::fileVersion(conn);
        if (version > schema::currentVersion(conn)) {
            err << "错误:" << schema::newerVersionText(version) << "\n";
            return 1;
        }
        if (archive.server()) schema::checkStructure(conn, QStringLiteral("服务器上的数据库"), archive.shown);
        qint64 rowid = -1;
        {
            db::Statement known(conn, QStringLiteral("select rowid from 系统管理员 where 用户名 = ?"), {name});
            if (!known.next()) {
                err << "错误:没有这个用户:" << name << "\n";
                return 1;
            }
            rowid = known.int64(0);
        }
        const QString typed = readSecret(QStringLiteral("请输入用户 %1 的新密码: ").arg(name));
        if (typed.trimmed().isEmpty()) {
            err << "错误:密码不能为空,密码没有改动。\n";
            return 1;
        }
        if (isatty(STDIN_FILENO) && readSecret(QStringLiteral("请再输入一次: ")) != typed) {
            err << "错误:两次输入的密码不一致,密码没有改动。\n";
            return 1;
        }
        // As the account window stores it: hashed in a file; on a server
        // whose accounts are its own roles, the role's password.
        qint64 stored = -1;
        stores::AccountStore(conn).storeTyped(rowid, name, typed, std::nullopt, &stored);
        conn.Close();
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
    QTextStream(stdout) << "已设置用户 " << name << " 的密码。\n";
    return 0;
}
