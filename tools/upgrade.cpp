// quellmark-db upgrade DATABASE
//
// Brings a database of an older schema version up to this program's version,
// in one transaction, after copying it to bak/ beside it (the program does the
// same at start-up). A newer version is refused. Refused while the program
// runs on the database's folder.
//
// DATABASE may also name a server: a libpq conninfo, or a program folder
// whose Data.conn names one (refused while the program runs on that
// folder). A server's archive is brought forward without a copy: its steps
// add what the server needs. The step that makes every account a server
// role of its own (run by the archive's owner) prints each account's
// one-time password and the list role's password, once.
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <optional>

#include "core/backup/BackupCopy.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "tools/commands.h"

int runUpgrade(const QStringList& args) {
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--"))) return -2;
    const QString path = args[0];
    QTextStream err(stderr);
    QString connectionString;
    QString shown = path;
    std::optional<FolderLock> lock;
    if (schema::namesServer(path)) {
        connectionString = db::connectionStringForServer(path);
    } else if (QFileInfo(path).isDir() && QFileInfo::exists(path + QStringLiteral("/Data.conn"))) {
        connectionString = connectionStringFor(path);
        shown = QDir::toNativeSeparators(QDir::cleanPath(path) + QStringLiteral("/Data.conn"));
        lock.emplace(QDir::cleanPath(path) + QStringLiteral("/Data.mdb"));
    } else {
        if (!databaseFileExists(path)) return 1;
        connectionString = db::connectionStringForFile(path);
        lock.emplace(path);
    }
    if (lock && !lock->ok()) return 1;
    try {
        if (schema::namesServer(path)) {
            const QString warning = db::insecureTransportWarning(path);
            if (!warning.isEmpty()) err << warning << "\n" << Qt::flush;
        }
        const schema::UpgradeOutcome done =
            schema::bringUpToDate(connectionString, backup::backupDatabase, schema::UpgradeBy::Administrator);
        QTextStream out(stdout);
        if (done.from == done.to) out << "数据库已是当前版本(" << done.to << "),没有改动:" << shown << "\n";
        else out << "已把数据库从版本 " << done.from << " 升级到版本 " << done.to << ":" << shown << "\n";
        if (!done.backup.isEmpty()) out << "升级前的副本:" << QDir::toNativeSeparators(done.backup) << "\n";
        if (!done.listRole.isEmpty()) {
            // Shown this once and kept nowhere: each account logs in with
            // its own and changes it in 用户... at once.
            out << "每个账户现在是服务器上自己的角色,用下面的一次性密码登录,登录后请立即在“用户...”中改密码(只显示这一次):\n";
            for (const auto& [name, given] : done.accountPasswords) out << "  " << name << "\t" << given << "\n";
            out << "登录列表的服务器角色 " << done.listRole << " 的密码(写入每台电脑的 ~/.pgpass,代替原来的共用密码): " << done.listPassword
                << "\n";
            out << "原来共用的角色在档案上的权限已收回;档案所有者的密码请只留在管理员自己的电脑上。\n";
        }
        return 0;
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
}
