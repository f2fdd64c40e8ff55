// quellmark-db upgrade DATABASE
//
// Brings a database of an older schema version up to this program's version,
// in one transaction, after copying it to bak/ beside it (the program does the
// same at start-up). A newer version is refused. Refused while the program
// runs on the database's folder.
#include <QDir>
#include <QTextStream>

#include "core/backup/BackupCopy.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/SchemaVersion.h"
#include "tools/commands.h"

int runUpgrade(const QStringList& args) {
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--"))) return -2;
    const QString path = args[0];
    QTextStream err(stderr);
    if (!databaseFileExists(path)) return 1;
    FolderLock lock(path);
    if (!lock.ok()) return 1;
    try {
        const schema::UpgradeOutcome done = schema::bringUpToDate(db::connectionStringForFile(path), backup::backupDatabase);
        QTextStream out(stdout);
        if (done.backup.isEmpty())
            out << "数据库已是当前版本(" << done.to << "),没有改动:" << path << "\n";
        else
            out << "已把数据库从版本 " << done.from << " 升级到版本 " << done.to << ":" << path << "\n"
                << "升级前的副本:" << QDir::toNativeSeparators(done.backup) << "\n";
        return 0;
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
}
