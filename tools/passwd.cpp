// quellmark-db passwd NAME DATABASE
//
// Sets the password of the account NAME from standard input (stored in the
// hash form), for an administrator who has forgotten theirs. On a terminal
// the password is asked twice without echo. Refused while the program runs
// on the database's folder.
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/password.h"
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
    const QString path = plain[1];
    QTextStream err(stderr);
    if (name.isEmpty()) return -2;
    if (!databaseFileExists(path)) return 1;
    FolderLock lock(path);
    if (!lock.ok()) return 1;
    try {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        const int version = schema::fileVersion(conn);
        if (version > schema::kCurrentVersion) {
            err << "错误:" << schema::newerVersionText(version) << "\n";
            return 1;
        }
        {
            db::Statement known(conn, QStringLiteral("select count(*) from 系统管理员 where 用户名 = ?"), {name});
            if (!known.next() || known.int64(0) == 0) {
                err << "错误:没有这个用户:" << name << "\n";
                return 1;
            }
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
        conn.execute(QStringLiteral("update 系统管理员 set 密码 = ? where 用户名 = ?"), {password::hash(typed), name});
        conn.Close();
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
    QTextStream(stdout) << "已设置用户 " << name << " 的密码。\n";
    return 0;
}
