#include "core/schema/DatabaseCreator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include "core/db/Connection.h"
#include "core/db/Transaction.h"
#include "core/password.h"
#include "core/schema/DemoData.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/SchemaVersion.h"

static void initSchemaResource() { Q_INIT_RESOURCE(schema); }

namespace schema {

QString schemaSql() {
    initSchemaResource();
    QFile f(QStringLiteral(":/quellmark/schema.sql"));
    if (!f.open(QIODevice::ReadOnly)) throw db::DbError(SQLITE_INTERNAL, QStringLiteral("schema.sql is missing from the build"));
    return QString::fromUtf8(f.readAll());
}

void createDatabase(const QString& path, const CreateOptions& options) {
    QFileInfo target(path);
    if (target.exists())
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("文件已存在,不会覆盖:%1").arg(path));
    if (!target.dir().exists())
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("文件夹不存在:%1").arg(target.absolutePath()));

    const QString temp = path + QStringLiteral(".creating");
    QFile::remove(temp);
    QFile::remove(temp + QStringLiteral("-journal"));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(temp).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        db::DbError err = db::Connection::engineError(raw, rc, temp);
        sqlite3_close(raw);
        throw err;
    }
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    char* msg = nullptr;
    const QByteArray sql = QByteArray("pragma journal_mode=delete; begin; ") + schemaSql().toUtf8() + " commit;";
    rc = sqlite3_exec(raw, sql.constData(), nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc != SQLITE_OK) {
        db::DbError err = db::Connection::engineError(raw, rc);
        sqlite3_close(raw);
        QFile::remove(temp);
        throw err;
    }
    sqlite3_close(raw);

    try {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(temp));
        db::Transaction fill(conn);
        if (!options.adminName.isEmpty())
            conn.execute(QStringLiteral("insert into 系统管理员 (用户名, 密码, 权限) values (?, ?, 1)"),
                         {options.adminName, password::hash(options.adminPassword)});
        if (options.demo) {
            // A new file: a cache as large as the indexes being filled; the
            // text index made beside the farmers as they are written.
            conn.execute(QStringLiteral("pragma cache_size = -262144"));
            textindex::Builder index(temp);
            fillDemoData(conn, {options.farmers, options.departments, options.seed, options.progress, &index});
            index.finishInto(conn);
        } else {
            if (options.standardLists) fillStandardLists(conn);
            textindex::rebuild(conn);
        }
        stampCurrentVersion(conn);
        fill.commit();
        conn.Close();
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    if (!QFile::rename(temp, path)) {
        QFile::remove(temp);
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("不能把新数据库改名为:%1").arg(path));
    }
    target.dir().mkpath(QStringLiteral("bak"));
}

}  // namespace schema
