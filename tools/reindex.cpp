// quellmark-db reindex DATABASE
//
// Builds the text index of the farmers' long texts anew (the index a search
// of 信贷员意见 and the other long texts reads), with any of its tables that
// is missing. Needed after another tool (the sqlite3 shell) has written
// farmers: until then the program searches those columns without the index.
// Refused while the program runs on the database's folder. A server keeps
// its own indexes: refused there with that reason.
#include <QTextStream>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/SchemaVersion.h"
#include "tools/commands.h"

int runReindex(const QStringList& args) {
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--"))) return -2;
    QTextStream err(stderr);
    const ArchiveArgument archive = archiveArgument(args[0]);
    if (archive.server()) {
        // A server keeps its indexes, the long texts' among them, with every
        // write, whichever program or tool writes.
        err << "错误:reindex 只用于数据库文件:服务器上的索引由 PostgreSQL 随每次写入更新,不需要重建"
               "(要重建时由数据库的所有者运行 REINDEX TABLE 农户详细资料):"
            << archive.shown << "\n";
        return 1;
    }
    if (!archive.ok()) return 1;
    const QString path = archive.file;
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
        if (version < schema::kCurrentVersion) {
            err << "错误:数据库文件是旧版本(" << version << "),请先用 quellmark-db upgrade 升级(升级时会建立文本索引)。\n";
            return 1;
        }
        // The rest of the file must be the program's; the index itself may
        // be missing.
        const QStringList differences = schema::structureDifferences(conn, textindex::objects());
        if (!differences.isEmpty()) {
            err << "错误:数据库文件不是本程序的数据库: " << differences.join(QStringLiteral(", ")) << "\n";
            return 1;
        }
        const textindex::Status before = textindex::status(conn);
        conn.Close();
        const qint64 farmers = textindex::rebuildFile(path);
        QTextStream(stdout) << "已重建文本索引("
                            << (!before.present    ? "原来缺少"
                                : before.current() ? "原来已是最新"
                                                   : "原来落后于数据")
                            << "):" << farmers << " 户农户:" << path << "\n";
        return 0;
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
        return 1;
    }
}
