#include "core/schema/DatabaseCreator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <unistd.h>
#include <sqlite3.h>

#include "core/db/Connection.h"
#include "core/filesync.h"
#include "core/db/Transaction.h"
#include "core/password.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/AmountReadings.h"
#include "core/schema/DemoData.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/SchemaVersion.h"

static void initSchemaResource() { Q_INIT_RESOURCE(schema); }

namespace schema {

namespace {

QString resourceText(const QString& name) {
    initSchemaResource();
    QFile f(QStringLiteral(":/quellmark/") + name);
    if (!f.open(QIODevice::ReadOnly)) throw db::DbError(SQLITE_INTERNAL, name + QStringLiteral(" is missing from the build"));
    return QString::fromUtf8(f.readAll());
}

// What both engines put into a new archive after its structure. A file's
// text index is made beside the demo farmers by `index` when given, or
// from the rows afterwards; a server has none.
void fill(db::Connection& conn, const CreateOptions& options, textindex::Builder* index = nullptr) {
    if (!options.adminName.isEmpty())
        conn.execute(QStringLiteral("insert into 系统管理员 (用户名, 密码, 权限) values (?, ?, 1)"),
                     {options.adminName, password::hash(options.adminPassword)});
    if (options.demo) {
        fillDemoData(conn, {options.farmers, options.departments, options.seed, options.progress, index});
    } else {
        if (options.standardLists) fillStandardLists(conn);
        if (conn.engine() == db::Engine::SQLite) textindex::rebuild(conn);
    }
    stampCurrentVersion(conn);
}

// The whole file on the disk (a file filled without syncs, before its rename).
void syncFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || ::fsync(f.handle()) != 0)
        throw db::DbError(SQLITE_IOERR, QStringLiteral("不能把新数据库写到磁盘:%1").arg(path));
}

}  // namespace

QString schemaSql() { return resourceText(QStringLiteral("schema.sql")) + QLatin1Char('\n') + historySchemaSql(); }
QString historySchemaSql() { return resourceText(QStringLiteral("schema-history.sql")); }
QString serverBaseSchemaSql() {
    return resourceText(QStringLiteral("schema-server.sql")) + QLatin1Char('\n') + serverListOrderSql() + QLatin1Char('\n') +
           serverNameCharsSql() + QLatin1Char('\n') + serverUniqueNumbersSql() + QLatin1Char('\n') + serverLongTextsSql() +
           QLatin1Char('\n') + readings::sql() + QLatin1Char('\n') + serverPhotosSql() + QLatin1Char('\n') +
           // The version of the archive these scripts make (a copy into an
           // empty database is stamped by it; a new archive again after its rows).
           QStringLiteral("create or replace function quellmark_user_version() returns integer language sql immutable return %1;\n")
               .arg(kCurrentServerVersion);
}
QString serverSchemaSql() { return serverBaseSchemaSql() + QLatin1Char('\n') + serverHistorySql(); }
QString serverListOrderSql() { return resourceText(QStringLiteral("schema-server-order.sql")); }
QString serverNameCharsSql() { return resourceText(QStringLiteral("schema-server-chars.sql")); }
QString serverHistorySql() { return resourceText(QStringLiteral("schema-server-history.sql")); }
QString serverUniqueNumbersSql() { return resourceText(QStringLiteral("schema-server-numbers.sql")); }
QString serverLongTextsSql() { return resourceText(QStringLiteral("schema-server-texts.sql")); }
QString serverAmountsSql() { return resourceText(QStringLiteral("schema-server-amounts.sql")); }
QString serverPhotosSql() { return resourceText(QStringLiteral("schema-server-photos.sql")); }

QStringList tableNames(db::Connection& conn) {
    QStringList names;
    const QString sql =
        conn.engine() == db::Engine::PostgreSQL
            ? QStringLiteral(
                  "select relname from pg_class where relkind in ('r', 'v', 'p', 'm', 'f') and "
                  "relnamespace = (select oid from pg_namespace where nspname = current_schema()) order by 1")
            : QStringLiteral(
                  "select name from sqlite_master where type in ('table', 'view') and name not like 'sqlite!_%' escape '!' order by 1");
    db::Statement st(conn, sql);
    while (st.next())
        if (!textindex::isIndexObject(st.text(0))) names << st.text(0);
    return names;
}

ServerCreated createServerDatabase(const QString& conninfo, const CreateOptions& options) {
    db::Connection conn;
    conn.Open(db::connectionStringForServer(conninfo));
    db::Transaction create(conn);
    const QStringList present = tableNames(conn);
    if (!present.isEmpty())
        throw db::DbError(SQLITE_CANTOPEN,
                          QStringLiteral("数据库中已经有表(%1),不会在其中新建档案。").arg(present.mid(0, 5).join(QStringLiteral(", "))));
    conn.executeScript(serverBaseSchemaSql());
    conn.executeScript(accountroles::rolesSql());
    // The first super user is a server role with its own password; the
    // server keeps it (as a SCRAM verifier), 系统管理员.密码 stays empty.
    CreateOptions rest = options;
    rest.adminName.clear();
    fill(conn, rest);
    if (!options.adminName.isEmpty()) accountroles::saveAccount(conn, -1, options.adminName, 1, options.adminPassword);
    // The history begins once the archive is filled: the demo data and the
    // first account are no one's change.
    conn.executeScript(serverHistorySql());
    ServerCreated made;
    made.listRole = accountroles::listRole(conn);
    made.listPassword = accountroles::renewListPassword(conn);
    create.commit();
    return made;
}

void createDatabase(const QString& path, const CreateOptions& options) {
    QFileInfo target(path);
    if (target.exists()) throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("文件已存在,不会覆盖:%1").arg(path));
    if (!target.dir().exists()) throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("文件夹不存在:%1").arg(target.absolutePath()));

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
    const QByteArray sql =
        QByteArray("pragma journal_mode=delete; begin; ") + resourceText(QStringLiteral("schema.sql")).toUtf8() + " commit;";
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
        std::unique_ptr<textindex::Builder> index;
        if (options.demo) {
            // A new file under a name of its own, renamed into place only
            // when whole: while it is filled it needs no journal and no
            // syncs (a failure removes it), and it is synced once before the
            // rename. A cache as large as the indexes being filled, the
            // indexes sorted on helper threads; the text index made beside
            // the farmers as they are written.
            conn.execute(QStringLiteral("pragma journal_mode = off"));
            conn.execute(QStringLiteral("pragma synchronous = off"));
            conn.execute(QStringLiteral("pragma cache_size = -262144"));
            conn.execute(QStringLiteral("pragma threads = 4"));
            index = std::make_unique<textindex::Builder>(temp);
        }
        db::Transaction filling(conn);
        fill(conn, options, index.get());
        if (index) index->finishInto(conn);
        conn.executeScript(historySchemaSql());
        filling.commit();
        conn.Close();
        if (options.demo) syncFile(temp);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    if (!QFile::rename(temp, path)) {
        QFile::remove(temp);
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("不能把新数据库改名为:%1").arg(path));
    }
    if (QString reason; !filesync::syncFolder(target.absolutePath(), &reason))
        throw db::DbError(SQLITE_IOERR, QStringLiteral("不能把新数据库写到磁盘:%1(%2)").arg(path, reason));
    if (options.bakFolder) target.dir().mkpath(QStringLiteral("bak"));
}

}  // namespace schema
