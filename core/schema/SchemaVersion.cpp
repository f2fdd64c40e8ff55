#include "core/schema/SchemaVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <sqlite3.h>

#include "core/db/Connection.h"
#include "core/schema/DatabaseCreator.h"

namespace schema {

namespace {

// Tables and views of a database, each with its columns ("name type" in
// order); views are marked as such.
QMap<QString, QString> structureOf(sqlite3* handle) {
    QMap<QString, QString> out;
    sqlite3_stmt* objects = nullptr;
    sqlite3_prepare_v2(handle,
                       "select type, name from sqlite_master where type in ('table', 'view') and name not like 'sqlite\\_%' escape '\\'",
                       -1, &objects, nullptr);
    sqlite3_stmt* columns = nullptr;
    sqlite3_prepare_v2(handle, "select name, type from pragma_table_info(?)", -1, &columns, nullptr);
    if (!objects || !columns) {
        sqlite3_finalize(objects);
        sqlite3_finalize(columns);
        throw db::Connection::engineError(handle, sqlite3_errcode(handle));
    }
    while (sqlite3_step(objects) == SQLITE_ROW) {
        const QString type = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(objects, 0)));
        const QByteArray name(reinterpret_cast<const char*>(sqlite3_column_text(objects, 1)));
        QStringList shape{type};
        sqlite3_reset(columns);
        sqlite3_bind_text(columns, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(columns) == SQLITE_ROW)
            shape << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(columns, 0))) + QLatin1Char(' ') +
                         QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(columns, 1))).toUpper();
        out.insert(QString::fromUtf8(name), shape.join(QLatin1Char(',')));
    }
    sqlite3_finalize(objects);
    sqlite3_finalize(columns);
    return out;
}

QMap<QString, QString> programStructure() {
    static const QMap<QString, QString> structure = [] {
        sqlite3* mem = nullptr;
        sqlite3_open(":memory:", &mem);
        sqlite3_exec(mem, schemaSql().toUtf8().constData(), nullptr, nullptr, nullptr);
        QMap<QString, QString> s = structureOf(mem);
        sqlite3_close(mem);
        return s;
    }();
    return structure;
}

db::DbError versionError(const QString& text) { return db::DbError(kErrVersion, text); }

// Version 0 → 1: the structure is already version 1's; it is checked, and
// the step only records the version.
void checkStructureOfToday(db::Connection& conn, int version) {
    const QMap<QString, QString> have = structureOf(conn.handle());
    const QMap<QString, QString> want = programStructure();
    QString problem;
    for (auto it = want.begin(); it != want.end() && problem.isEmpty(); ++it) {
        if (!have.contains(it.key())) problem = QStringLiteral("缺少 %1").arg(it.key());
        else if (have.value(it.key()) != it.value()) problem = QStringLiteral("%1 的列与本程序的不同").arg(it.key());
    }
    for (auto it = have.begin(); it != have.end() && problem.isEmpty(); ++it)
        if (!want.contains(it.key())) problem = QStringLiteral("多出 %1").arg(it.key());
    if (!problem.isEmpty())
        throw versionError(QStringLiteral("数据库文件的结构与版本 %1 不符(%2),不能升级:%3")
                               .arg(version)
                               .arg(problem, QDir::toNativeSeparators(conn.path())));
}

void setVersion(db::Connection& conn, int version);

// Runs the steps from the file's version up to target (inside the caller's
// transaction) and records the new version. Returns the old version.
int runSteps(db::Connection& conn, const std::vector<UpgradeStep>& steps, int target) {
    const int from = fileVersion(conn);
    if (from > target) throw versionError(newerVersionText(from));
    for (int v = from; v < target; ++v) {
        const UpgradeStep* found = nullptr;
        for (const UpgradeStep& step : steps)
            if (step.from == v) found = &step;
        if (!found) throw versionError(QStringLiteral("数据库文件的版本(%1)无效,不能升级。").arg(v));
        found->apply(conn, v);
    }
    if (from != target) setVersion(conn, target);
    return from;
}

void rollbackQuietly(db::Connection& conn) {
    try {
        conn.RollbackTrans();
    } catch (...) {
    }
}

void setVersion(db::Connection& conn, int version) {
    // A pragma takes no bound value: the number is this program's own.
    conn.execute(QStringLiteral("pragma user_version = %1").arg(version));
}

}  // namespace

int fileVersion(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("pragma user_version"));
    return st.next() ? int(st.int64(0)) : 0;
}

void stampCurrentVersion(db::Connection& conn) { setVersion(conn, kCurrentVersion); }

QString newerVersionText(int version) {
    return QStringLiteral("数据库文件的版本(%1)比本程序新,请使用新版本的程序。").arg(version);
}

const std::vector<UpgradeStep>& upgradeSteps() {
    // One step per older version, in order; each leaves the file at from + 1.
    static const std::vector<UpgradeStep> steps = {
        {0, checkStructureOfToday},
    };
    return steps;
}

int upgrade(db::Connection& conn) { return upgrade(conn, upgradeSteps(), kCurrentVersion); }

int upgrade(db::Connection& conn, const std::vector<UpgradeStep>& steps, int target) {
    conn.BeginTrans();
    try {
        const int from = runSteps(conn, steps, target);
        conn.CommitTrans();
        return from;
    } catch (...) {
        rollbackQuietly(conn);
        throw;
    }
}

QString upgradeBackupPath(const QString& databasePath, int fromVersion, const QDateTime& when) {
    const QString folder = QFileInfo(databasePath).absolutePath() + QStringLiteral("/bak");
    const QString stem = QStringLiteral("%1/Data.v%2-%3").arg(folder).arg(fromVersion).arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.bak").arg(n);
    return path;
}

UpgradeOutcome bringUpToDate(const QString& connectionString, const BackupCopy& copy, const QDateTime& when) {
    db::Connection conn;
    conn.Open(connectionString);
    UpgradeOutcome outcome;
    outcome.from = fileVersion(conn);
    if (outcome.from > kCurrentVersion) throw versionError(newerVersionText(outcome.from));
    if (outcome.from == kCurrentVersion) return outcome;
    // A trial run first, rolled back, so that a file that cannot be upgraded
    // leaves no copy behind.
    conn.BeginTrans();
    try {
        runSteps(conn, upgradeSteps(), kCurrentVersion);
    } catch (...) {
        rollbackQuietly(conn);
        throw;
    }
    rollbackQuietly(conn);
    const QString path = conn.path();
    outcome.backup = upgradeBackupPath(path, outcome.from, when);
    QDir().mkpath(QFileInfo(outcome.backup).absolutePath());
    copy(path, outcome.backup);
    upgrade(conn);
    outcome.to = fileVersion(conn);
    conn.Close();
    return outcome;
}

}  // namespace schema
