#include "core/schema/SchemaVersion.h"

#include <QDir>
#include <QFileInfo>

#include "core/db/Connection.h"
#include "core/db/Transaction.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/DatabaseCreator.h"

namespace schema {

namespace {

db::DbError versionError(const QString& text) { return db::DbError(kErrVersion, text); }

// Version 0 → 1: the structure is already version 1's; it is checked, and
// the step only records the version.
void checkStructureOfToday(db::Connection& conn, int version) {
    const QStringList differences = structureDifferences(conn);
    if (!differences.isEmpty())
        throw versionError(QStringLiteral("数据库文件的结构与版本 %1 不符(%2),不能升级:%3")
                               .arg(version)
                               .arg(differences.join(QStringLiteral(", ")), QDir::toNativeSeparators(conn.path())));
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
    db::Transaction upgrade(conn);
    const int from = runSteps(conn, steps, target);
    upgrade.commit();
    return from;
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
    {
        db::Transaction trial(conn);  // never committed
        runSteps(conn, upgradeSteps(), kCurrentVersion);
    }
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
