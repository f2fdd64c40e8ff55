#include "core/schema/ArchiveCheck.h"
#include "core/schema/SchemaVersion.h"
#include "core/schema/FarmerTextIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <sqlite3.h>
#include <vector>

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/password.h"
#include "core/schema/AmountReadings.h"
#include "core/schema/Columns.h"
#include "core/schema/DatabaseCreator.h"
#include "core/textrules.h"

namespace schema {

namespace {

using namespace std::chrono_literals;

// Reading the schema of a small file takes milliseconds; a file that makes
// it take longer is not one of ours.
constexpr auto kStructureLimit = 2s;
// The accounts table of a real archive has a handful of rows.
constexpr auto kAccountsLimit = 2s;
// The highest key of an AUTOINCREMENT table an archive may hold.
constexpr qint64 kMaxKey = 2147483646;
// Differences named in one message; the rest are counted.
constexpr int kShownDifferences = 8;

// One row of sqlite_master. The comparison uses sql, while programObjectSql hands out text; the
// two differ in white space alone.
struct SchemaObject {
    QString type;
    QString name;
    QString table;
    QString sql;   // whitespace runs folded to one space
    QString text;  // as sqlite_master keeps it
};

// Lets a definition laid out differently compare equal: "a int," and "b int" on two lines become
// "a int, b int". Letter case is kept, so a change of case in the definition counts as a
// difference.
QString normalised(const QString& sql) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(sql).replace(space, QStringLiteral(" ")).trimmed();
}

// The engine's own tables, made as they are needed (AUTOINCREMENT, ANALYZE),
// each with the one definition the engine gives it: a table of such a name
// with columns of its own is a table of the file's, not the engine's.
bool isEngineTable(const SchemaObject& o) {
    static const QHash<QString, QString> engine = {
        {QStringLiteral("sqlite_sequence"), QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)")},
        {QStringLiteral("sqlite_stat1"), QStringLiteral("CREATE TABLE sqlite_stat1(tbl,idx,stat)")},
        {QStringLiteral("sqlite_stat2"), QStringLiteral("CREATE TABLE sqlite_stat2(tbl,idx,sampleno,sample)")},
        {QStringLiteral("sqlite_stat3"), QStringLiteral("CREATE TABLE sqlite_stat3(tbl,idx,neq,nlt,ndlt,sample)")},
        {QStringLiteral("sqlite_stat4"), QStringLiteral("CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)")},
    };
    if (o.type != QLatin1String("table")) return false;
    const auto it = engine.constFind(o.name);
    return it != engine.constEnd() && *it == o.sql && o.table == o.name;
}

QString kindName(const QString& type) {
    if (type == QLatin1String("table")) return QStringLiteral("表");
    if (type == QLatin1String("index")) return QStringLiteral("索引");
    if (type == QLatin1String("view")) return QStringLiteral("视图");
    if (type == QLatin1String("trigger")) return QStringLiteral("触发器");
    return type;
}

QString key(const QString& name) { return name.toLower(); }  // names are ASCII-case-blind

// Ordering by rowid keeps the order in which the objects were made, which for the reference is
// that of schema.sql. The difference lists rely on it.
std::vector<SchemaObject> readObjects(sqlite3* db) {
    std::vector<SchemaObject> objects;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "select type, name, tbl_name, sql from sqlite_master order by rowid", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        // The error is copied before sqlite3_finalize, since a later call on the handle may
        // replace its message.
        db::DbError err = db::Connection::engineError(db, rc);
        sqlite3_finalize(st);
        throw err;
    }
    auto text = [st](int i) {
        // The text must be fetched before its length: sqlite3_column_text16 converts the value to
        // UTF-16, and sqlite3_column_bytes16 then counts bytes, so 12 bytes are 6 units.
        const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(st, i));
        return p ? QString::fromUtf16(p, sqlite3_column_bytes16(st, i) / 2) : QString();
    };
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // An index that SQLite makes itself for a UNIQUE or PRIMARY KEY constraint has a null sql.
        // It reads as empty text on both sides and is then compared by name, type and table.
        SchemaObject o{text(0), text(1), text(2), normalised(text(3)), text(3)};
        if (!isEngineTable(o)) objects.push_back(o);
    }
    if (rc != SQLITE_DONE) {
        db::DbError err = db::Connection::engineError(db, rc);
        sqlite3_finalize(st);
        throw err;
    }
    sqlite3_finalize(st);
    return objects;
}

QStringList columnsOf(sqlite3* db, const QString& table) {
    QStringList names;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select name from pragma_table_info(?)", -1, &st, nullptr) == SQLITE_OK) {
        const QByteArray t = table.toUtf8();
        sqlite3_bind_text64(st, 1, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        while (sqlite3_step(st) == SQLITE_ROW) names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return names;
}

// The program's own structure: schema.sql made in a database in memory.
struct Reference {
    std::vector<SchemaObject> objects;
    QHash<QString, QStringList> columns;  // by key(table)
};

// The lambda runs at the first call and its result is kept until the program ends, so pointers
// into it stay valid. If it throws, the static stays unset and the next call tries again.
const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        sqlite3* mem = nullptr;
        sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        const QByteArray sql = schemaSql().toUtf8();
        char* msg = nullptr;
        const int rc = sqlite3_exec(mem, sql.constData(), nullptr, nullptr, &msg);
        sqlite3_free(msg);
        if (rc != SQLITE_OK) {
            db::DbError err = db::Connection::engineError(mem, rc);
            sqlite3_close(mem);
            throw err;
        }
        r.objects = readObjects(mem);
        for (const SchemaObject& o : r.objects)
            if (o.type == QLatin1String("table")) r.columns.insert(key(o.name), columnsOf(mem, o.name));
        sqlite3_close(mem);
        return r;
    }();
    return ref;
}

// Keeps the order and spelling of names. Calling it both ways gives the two halves of a
// difference: wanted A, B against present B, C gives A as missing one way and C as extra the
// other.
QStringList missingFrom(const QStringList& names, const QStringList& in) {
    QStringList missing;
    for (const QString& n : names)
        if (!in.contains(n, Qt::CaseInsensitive)) missing << n;
    return missing;
}

}  // namespace

// Returns the unfolded text, which ArchiveCopy executes to put back the triggers it dropped.
QString programObjectSql(const QString& name) {
    for (const SchemaObject& o : reference().objects)
        if (key(o.name) == key(name)) return o.text;
    return {};
}

QStringList structureDifferences(db::Connection& conn) {
    if (conn.engine() == db::Engine::PostgreSQL)
        return structureDifferences(conn, fileVersion(conn) < kServerHistoryVersion ? historyObjects() : QStringList());
    return structureDifferences(conn, objectsAfter(fileVersion(conn)));
}

namespace {

// A server's archive: the program's tables and view, each table with its
// columns (the server's own objects beside them are its business: indexes,
// triggers and functions are made by schema-server.sql).
QStringList serverStructureDifferences(db::Connection& conn, const QStringList& notYet) {
    const Reference& ref = reference();
    const QStringList present = tableNames(conn);
    QHash<QString, bool> there;
    for (const QString& n : present) there.insert(key(n), true);
    QStringList differences;
    QHash<QString, bool> known;
    for (const char* type : {"table", "view"}) {
        for (const SchemaObject& r : ref.objects) {
            if (r.type != QLatin1String(type) || textindex::isIndexObject(r.name)) continue;
            known.insert(key(r.name), true);
            if (!there.contains(key(r.name))) {
                if (!notYet.contains(r.name, Qt::CaseInsensitive)) differences << QStringLiteral("缺少%1 %2").arg(kindName(r.type), r.name);
                continue;
            }
            if (r.type != QLatin1String("table")) continue;
            db::Statement st(conn, QStringLiteral("select * from %1 limit 0").arg(db::quoteIdentifier(r.name)));
            QStringList columns;
            for (int i = 0; i < st.columnCount(); ++i) columns << st.columnName(i);
            const QStringList wanted = ref.columns.value(key(r.name));
            const QStringList missing = missingFrom(wanted, columns);
            const QStringList extra = missingFrom(columns, wanted);
            if (!missing.isEmpty()) differences << QStringLiteral("表 %1 缺少列 %2").arg(r.name, missing.join(QStringLiteral("、")));
            if (!extra.isEmpty()) differences << QStringLiteral("表 %1 多出列 %2").arg(r.name, extra.join(QStringLiteral("、")));
        }
    }
    // The server's own tables (the farmers' photos): each with its columns
    // once its version is there; a table of an older archive's own is extra.
    const int version = fileVersion(conn);
    for (const ServerTable& t : serverOnlyTables()) {
        if (version < t.since) continue;
        const QString& name = t.table.table;
        known.insert(key(name), true);
        if (!there.contains(key(name))) {
            differences << QStringLiteral("缺少表 %1").arg(name);
            continue;
        }
        db::Statement st(conn, QStringLiteral("select * from %1 limit 0").arg(db::quoteIdentifier(name)));
        QStringList columns;
        for (int i = 0; i < st.columnCount(); ++i) columns << st.columnName(i);
        const QStringList missing = missingFrom(t.table.columns, columns);
        const QStringList extra = missingFrom(columns, t.table.columns);
        if (!missing.isEmpty()) differences << QStringLiteral("表 %1 缺少列 %2").arg(name, missing.join(QStringLiteral("、")));
        if (!extra.isEmpty()) differences << QStringLiteral("表 %1 多出列 %2").arg(name, extra.join(QStringLiteral("、")));
    }
    for (const QString& n : present)
        if (!known.contains(key(n))) differences << QStringLiteral("多出表 %1").arg(n);
    // The amounts the server keeps read (those "select *" leaves out), from
    // the version that has them.
    if (there.contains(key(farmer::table)) && fileVersion(conn) >= kAmountReadingsVersion) differences << readings::differences(conn);
    // The change history is written by the server's triggers, with the
    // owner's rights: every table must have them, switched on.
    if (!notYet.contains(QStringLiteral("修改记录"))) {
        db::Statement st(
            conn,
            QStringLiteral("select c.relname, t.tgenabled, p.prosecdef from pg_class c "
                           "left join pg_trigger t on t.tgrelid = c.oid and t.tgname = 'quellmark_history' "
                           "left join pg_proc p on p.oid = t.tgfoid "
                           "where c.relkind = 'r' and c.relnamespace = (select oid from pg_namespace where nspname = current_schema()) "
                           "and c.relname not in ('修改记录', '修改记录链') order by 1"));
        while (st.next()) {
            if (st.isNull(1)) differences << QStringLiteral("表 %1 缺少触发器 quellmark_history").arg(st.text(0));
            else if (st.text(1) != QLatin1String("O") && st.text(1) != QLatin1String("A"))
                differences << QStringLiteral("表 %1 的触发器 quellmark_history 被停用").arg(st.text(0));
            else if (st.value(2).toString() != QLatin1String("t") && !st.value(2).toBool())
                differences << QStringLiteral("表 %1 的触发器 quellmark_history 的函数不是以档案所有者的权限运行的").arg(st.text(0));
        }
    }
    return differences;
}

}  // namespace

QStringList structureDifferences(db::Connection& conn, const QStringList& notYet) {
    if (conn.engine() == db::Engine::PostgreSQL) return serverStructureDifferences(conn, notYet);
    const Reference& ref = reference();
    db::Connection::TimeLimit limit(conn, kStructureLimit);
    sqlite3* file = conn.handle();
    const std::vector<SchemaObject> objects = readObjects(file);
    // Tables, indexes and views share one namespace of the engine, triggers
    // another: a file may hold a trigger and an index of one name. Each of
    // the file's objects answers for at most one of the program's, of its
    // own type, name, table and definition; whatever is left is the file's own.
    QMultiHash<QString, const SchemaObject*> byName;
    for (const SchemaObject& o : objects) byName.insert(key(o.name), &o);
    QSet<const SchemaObject*> accounted;

    QStringList differences;
    // Tables first, then the view, then indexes: the first differences named
    // say most about the file.
    std::vector<const SchemaObject*> order;
    for (const char* type : {"table", "view", "index", "trigger"})
        for (const SchemaObject& r : ref.objects)
            if (r.type == QLatin1String(type)) order.push_back(&r);
    for (const SchemaObject* programs : order) {
        const SchemaObject& r = *programs;
        const SchemaObject* f = nullptr;
        const SchemaObject* otherType = nullptr;
        for (const SchemaObject* candidate : byName.values(key(r.name))) {
            if (accounted.contains(candidate)) continue;
            if (candidate->type == r.type) {
                if (!f || (candidate->sql == r.sql && key(candidate->table) == key(r.table))) f = candidate;
            } else if (!otherType && (candidate->type == QLatin1String("trigger")) == (r.type == QLatin1String("trigger"))) {
                otherType = candidate;  // in the same namespace: it stands in the program's object's place
            }
        }
        if (!f && otherType) {
            accounted.insert(otherType);
            differences << QStringLiteral("%1 应是%2,文件中是%3").arg(r.name, kindName(r.type), kindName(otherType->type));
            continue;
        }
        if (!f) {
            if (!notYet.contains(r.name, Qt::CaseInsensitive)) differences << QStringLiteral("缺少%1 %2").arg(kindName(r.type), r.name);
            continue;
        }
        accounted.insert(f);
        if (f->sql != r.sql || key(f->table) != key(r.table)) {
            if (r.type == QLatin1String("table")) {
                const QStringList columns = ref.columns.value(key(r.name));
                const QStringList present = columnsOf(file, f->name);
                const QStringList missing = missingFrom(columns, present);
                const QStringList extra = missingFrom(present, columns);
                if (!missing.isEmpty()) differences << QStringLiteral("表 %1 缺少列 %2").arg(r.name, missing.join(QStringLiteral("、")));
                if (!extra.isEmpty()) differences << QStringLiteral("表 %1 多出列 %2").arg(r.name, extra.join(QStringLiteral("、")));
                if (missing.isEmpty() && extra.isEmpty()) differences << QStringLiteral("表 %1 的定义不同").arg(r.name);
            } else {
                differences << QStringLiteral("%1 %2 的定义不同").arg(kindName(r.type), r.name);
            }
        }
    }
    for (const SchemaObject& o : objects)
        if (!accounted.contains(&o)) differences << QStringLiteral("多出%1 %2").arg(kindName(o.type), o.name);
    return differences;
}

void checkStructure(db::Connection& conn, const QString& fileKind, const QString& path) {
    const QStringList differences = structureDifferences(conn);
    if (differences.isEmpty()) return;
    QString text = fileKind + QStringLiteral("不是本程序的数据库: ") + differences.mid(0, kShownDifferences).join(QStringLiteral(", "));
    if (differences.size() > kShownDifferences) text += QStringLiteral(" 等,共 %1 处不同").arg(differences.size());
    text += QStringLiteral("\n") + QDir::toNativeSeparators(path);
    throw db::DbError(ErrNotProgramDatabase, text);
}

void checkVersion(db::Connection& conn, const QString& fileKind, const QString& shownPath) {
    const int version = fileVersion(conn);
    if (version > kCurrentVersion)
        throw db::DbError(ErrNotProgramDatabase, fileKind + QStringLiteral(":") + newerVersionText(version) + QStringLiteral("\n") +
                                                     QDir::toNativeSeparators(shownPath));
    if (version < 0)
        throw db::DbError(ErrNotProgramDatabase, fileKind +
                                                     QStringLiteral("的版本号(%1)不是本程序写的版本号,不是本程序的数据库:").arg(version) +
                                                     QDir::toNativeSeparators(shownPath));
}

void checkArchiveFile(const QString& path, const QString& fileKind, const QString& shownPath) {
    const QString shown = QDir::toNativeSeparators(shownPath);
    db::Connection::checkDatabaseFile(path);
    {
        // Bytes 18 and 19 of the header are 2 in WAL mode.
        QFile f(path);
        QByteArray head;
        if (f.open(QIODevice::ReadOnly)) head = f.read(20);
        if (head.size() == 20 && (head[18] == 2 || head[19] == 2))
            throw db::DbError(
                ErrNotProgramDatabase,
                fileKind + QStringLiteral("使用 WAL 日志模式,它的一部分内容可能在旁边的 -wal 文件中,不是本程序完整的数据库文件:") + shown);
    }
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    checkVersion(conn, fileKind, shownPath);
    checkStructure(conn, fileKind, shownPath);

    // integrity_check reads every page and compares every index with its
    // table (quick_check does not: an index that lists other rows than its
    // table would pass it); a legitimate file of several gigabytes takes
    // minutes, so the limit grows with the size: 10 s and one more second
    // for each 8 MB.
    const qint64 size = QFileInfo(path).size();
    try {
        db::Connection::TimeLimit limit(conn, std::chrono::milliseconds(10000 + size / (8 * 1024)));
        db::Statement check(conn, QStringLiteral("pragma integrity_check(1)"));
        const QString result = check.next() ? check.text(0) : QString();
        if (result != QLatin1String("ok"))
            throw db::DbError(SQLITE_CORRUPT, fileKind + QStringLiteral("已损坏(") + result + QStringLiteral("):") + shown);
    } catch (const db::DbError& e) {
        if ((e.number() & 0xff) == SQLITE_INTERRUPT)
            throw db::DbError(e.number(), QStringLiteral("检查") + fileKind + QStringLiteral("超过了时限,文件可能已损坏:") + shown);
        if ((e.number() & 0xff) == SQLITE_CORRUPT && !e.description().startsWith(fileKind))
            throw db::DbError(e.number(), fileKind + QStringLiteral("已损坏:") + shown + QStringLiteral("\n") + e.description());
        throw;
    }

    // A key of an AUTOINCREMENT table at the top of its range leaves no key
    // for the next row: every add would fail. No archive of the program
    // comes near it (the old engine's keys were 32-bit).
    {
        db::Connection::TimeLimit limit(conn, kAccountsLimit);
        for (const SchemaObject& r : reference().objects) {
            if (r.type != QLatin1String("table") || !r.sql.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive)) continue;
            db::Statement top(conn,
                              QStringLiteral("select max(coalesce((select max(seq) from sqlite_sequence where name = ?), 0), "
                                             "coalesce((select max(rowid) from %1), 0)), "
                                             "(select count(*) from sqlite_sequence where name = ? and typeof(seq) <> 'integer')")
                                  .arg(db::quoteIdentifier(r.name)),
                              {r.name, r.name});
            if (top.next() && (top.int64(0) > kMaxKey || top.int64(1) != 0))
                throw db::DbError(
                    ErrNotProgramDatabase,
                    fileKind + QStringLiteral("中表 %1 的编号已到 %2,再添加记录将无法编号:").arg(r.name, top.text(0)) + shown);
        }
    }

    bool canLogIn = false;
    {
        db::Connection::TimeLimit limit(conn, kAccountsLimit);
        db::Statement users(conn, QStringLiteral("select 用户名, 密码 from 系统管理员"));
        while (!canLogIn && users.next())
            canLogIn = !users.isNull(0) && !textrules::trimSpaces(users.text(0)).isEmpty() && password::canMatch(users.value(1));
    }
    if (!canLogIn)
        throw db::DbError(
            ErrNotProgramDatabase,
            fileKind + QStringLiteral("中没有可以登录的用户(系统管理员 中没有用户名和密码都有效的记录),恢复后将无法登录:") + shown);
    conn.Close();
}

}  // namespace schema
