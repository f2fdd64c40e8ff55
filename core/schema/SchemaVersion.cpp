#include "core/schema/SchemaVersion.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "core/db/Connection.h"
#include "core/db/Transaction.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/AmountReadings.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/History.h"
#include <QRegularExpression>

namespace schema {

namespace {

db::DbError versionError(const QString& text) { return db::DbError(kErrVersion, text); }

// Every step first checks that the file has the structure of its version:
// schema.sql less what later versions added.
void checkStructureOf(db::Connection& conn, int version) {
    const QStringList differences = structureDifferences(conn, objectsAfter(version));
    if (!differences.isEmpty())
        throw versionError(QStringLiteral("数据库文件的结构与版本 %1 不符(%2),不能升级:%3")
                               .arg(version)
                               .arg(differences.join(QStringLiteral(", ")), QDir::toNativeSeparators(conn.path())));
}

// The objects that came with version + 1, written as schema.sql writes them
// (version 1 → 2: the triggers on a farmer's department).
void addObjectsOfNextVersion(db::Connection& conn, int version) {
    checkStructureOf(conn, version);
    const QStringList later = objectsAfter(version + 1);
    for (const QString& name : objectsAfter(version)) {
        if (later.contains(name)) continue;
        // Already there (with the program's definition, as the check above
        // made sure): nothing to add.
        db::Statement present(conn, QStringLiteral("select count(*) from sqlite_master where name = ?"), {name});
        if (present.next() && present.int64(0) > 0) continue;
        conn.execute(programObjectSql(name));
    }
}

// Version 2 → 3: the text index of the long texts, empty and recorded as
// behind the farmers; it is built once the upgrade is in (buildTextIndex).
void addTextIndex(db::Connection& conn, int version) {
    addObjectsOfNextVersion(conn, version);
    textindex::markBehind(conn);
}

// A text index the upgrade left behind, built (many farmers take a while:
// the columns on threads of their own). A failure here leaves the upgraded
// file whole; the program searches without the index until it is rebuilt.
void buildTextIndex(const QString& path) {
    bool behind = false;
    {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        const textindex::Status s = textindex::status(conn);
        behind = s.present && !s.current();
    }
    if (behind) textindex::rebuildFile(path);
}

// Version 3 → 4 on a server: the collation and indexes of the list's
// Chinese order.
void addListOrder(db::Connection& conn, int) { conn.executeScript(serverListOrderSql()); }

// Version 4 → 5 on a server: the index of the names' characters, and the
// planner's figures of its expression (which rows a character picks) at
// once: the farmers' table was analyzed before the index came, and the
// server analyzes it again only after many writes.
void addNameChars(db::Connection& conn, int) {
    conn.executeScript(serverNameCharsSql());
    conn.execute(QStringLiteral("analyze 农户详细资料"));
}

// Version 4 → 5: the change history, empty, its chain at the start.
void addHistory(db::Connection& conn, int version) {
    addObjectsOfNextVersion(conn, version);
    conn.execute(QStringLiteral("insert into 修改记录链 (起点序号, 起点散列, 末序号, 末散列) select 0, ?1, 0, ?1 "
                                "where not exists (select 1 from 修改记录链)"),
                 {QString(64, QLatin1Char('0'))});
}

// Version 5 → 6 on a server: one farmer to a number, kept by a unique
// index, once the numbers already there are each one farmer's.
void addUniqueNumbers(db::Connection& conn, int) {
    refuseDuplicateNumbers(conn, QStringLiteral("不能为农户编号建立唯一索引,服务器上的档案没有升级"));
    conn.executeScript(serverUniqueNumbersSql());
}

// Version 6 → 7 on a server: the long texts' trigram and character
// indexes, and the planner's figures of the characters' expressions at once
// (as for the names').
void addLongTextIndexes(db::Connection& conn, int) {
    conn.executeScript(serverLongTextsSql());
    conn.execute(QStringLiteral("analyze 农户详细资料"));
}

// Version 7 → 8 on a server: every account a login role of its own, the
// rights of schema-server-roles.sql, and what another role had here
// taken back. Only the archive's owner runs it (quellmark-db upgrade):
// each account gets a one-time password, shown to the administrator once;
// the list role a new password of its own.
void addAccountRoles(db::Connection& conn, UpgradeOutcome& outcome) {
    outcome.accountPasswords = accountroles::makeRoles(conn);
    outcome.listRole = accountroles::listRole(conn);
    outcome.listPassword = accountroles::renewListPassword(conn);
}

// Version 8 → 9 on a server: the index of the amounts the summaries read.
void addAmounts(db::Connection& conn, int) { conn.executeScript(serverAmountsSql()); }

// Version 9 → 10 on a server: the farmers' photos kept in the archive (the
// table starts empty: the paths name files on the branches' computers).
void addPhotos(db::Connection& conn, int) { conn.executeScript(serverPhotosSql()); }

// Version 11 → 12 on a server: the amounts read by the server beside
// their texts, and the index of the summaries over those in place of the
// texts'. The table is written anew once (see docs/DEPLOYMENT.md for how
// long that takes), then analyzed; its visibility map is made after the
// upgrade's commit (the summaries read the index alone).
void addAmountReadings(db::Connection& conn, int) {
    conn.executeScript(readings::sql());
    conn.execute(QStringLiteral("analyze 农户详细资料"));
}

// Version 10 → 11 on a server: the change history, its triggers owned by the
// archive's owner, the table no program role writes.
void addServerHistory(db::Connection& conn, int) { conn.executeScript(serverHistorySql()); }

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
    // A pragma takes no bound value: the number is this program's own. A
    // server keeps it as the value of a function of the archive.
    if (conn.engine() == db::Engine::PostgreSQL)
        conn.executeScript(
            QStringLiteral("create or replace function quellmark_user_version() returns integer language sql immutable return %1")
                .arg(version));
    else conn.execute(QStringLiteral("pragma user_version = %1").arg(version));
}

}  // namespace

namespace {
// The objects of schema.sql that came with a version after 1, with that
// version: a file of an older version lacks them until its upgrade.
struct LaterObject {
    int since;
    const char* name;
};
const LaterObject kLaterObjects[] = {
    {2, "农户_部门存在_添加"},
    {2, "农户_部门存在_修改"},
    {4, "农户_金额"},
};

}  // namespace

// The objects of schema-history.sql, by the names its CREATE lines give.
const QStringList& historyObjects() {
    static const QStringList names = [] {
        QStringList out;
        static const QRegularExpression create(QStringLiteral("^CREATE (?:TABLE|INDEX|TRIGGER) (?:\\[([^\\]]+)\\]|(\\S+))"));
        for (const QString& line : historySchemaSql().split(QLatin1Char('\n'))) {
            const auto m = create.match(line);
            if (m.hasMatch()) out << (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
        }
        return out;
    }();
    return names;
}

namespace {

QStringList laterNames(int version) {
    QStringList names;
    for (const LaterObject& o : kLaterObjects)
        if (o.since > std::max(version, 1)) names << QString::fromUtf8(o.name);
    // Version 3: the text index.
    if (version < 3) names << textindex::objects();
    // Version 5: the change history.
    if (version < kFileHistoryVersion) names << historyObjects();
    return names;
}
}  // namespace

QStringList objectsAfter(int version) { return laterNames(version); }

QStringList objectsOfVersion(int version) {
    QStringList names;
    for (const LaterObject& o : kLaterObjects)
        if (o.since == version) names << QString::fromUtf8(o.name);
    if (version == 3) names << textindex::objects();
    if (version == kFileHistoryVersion) names << historyObjects();
    return names;
}

int fileVersion(db::Connection& conn) {
    if (conn.engine() == db::Engine::PostgreSQL) {
        db::Statement exists(conn, QStringLiteral("select to_regproc('quellmark_user_version') is not null"));
        if (!exists.next() || exists.int64(0) == 0) return 0;
        db::Statement st(conn, QStringLiteral("select quellmark_user_version()"));
        return st.next() ? int(st.int64(0)) : 0;
    }
    db::Statement st(conn, QStringLiteral("pragma user_version"));
    return st.next() ? int(st.int64(0)) : 0;
}

int currentVersion(db::Connection& conn) { return conn.engine() == db::Engine::PostgreSQL ? kCurrentServerVersion : kCurrentVersion; }

void stampCurrentVersion(db::Connection& conn) { setVersion(conn, currentVersion(conn)); }

DuplicateNumbers duplicateFarmerNumbers(db::Connection& conn, int limit) {
    DuplicateNumbers out;
    // The numbers as written by the first farmer (by rowid) of each group.
    const QString key = conn.dialect().noCaseKey(QStringLiteral("农户编号"));
    db::Statement st(conn,
                     QStringLiteral("select min(农户编号), count(*), count(*) over () from 农户详细资料 where 农户编号 is not null "
                                    "group by %1 having count(*) > 1 order by count(*) desc, min(农户编号) limit ?")
                         .arg(key),
                     {limit});
    while (st.next()) {
        out.shown << QStringLiteral("%1(%2 户)").arg(st.text(0)).arg(st.int64(1));
        out.total = st.int64(2);
    }
    return out;
}

void refuseDuplicateNumbers(db::Connection& conn, const QString& what) {
    const DuplicateNumbers d = duplicateFarmerNumbers(conn);
    if (d.shown.isEmpty()) return;
    QString list = d.shown.join(QStringLiteral("、"));
    if (d.total > d.shown.size()) list += QStringLiteral(" 等共 %1 个编号").arg(d.total);
    throw versionError(QStringLiteral("%1:以下农户编号不止一户使用,请先改正为各不相同的编号:%2").arg(what, list));
}

QString newerVersionText(int version) { return QStringLiteral("数据库文件的版本(%1)比本程序新,请使用新版本的程序。").arg(version); }

const std::vector<UpgradeStep>& upgradeSteps() {
    // One step per older version, in order; each leaves the file at from + 1.
    static const std::vector<UpgradeStep> steps = {
        // Version 0 → 1: the structure is already version 1's; the step
        // checks it and only records the version.
        {0, checkStructureOf}, {1, addObjectsOfNextVersion}, {2, addTextIndex}, {3, addObjectsOfNextVersion}, {4, addHistory},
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
    // One arg() for all three: a folder whose name holds "%2" stays as it is.
    const QString stem =
        QStringLiteral("%1/Data.v%2-%3").arg(folder, QString::number(fromVersion), when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.bak").arg(n);
    return path;
}

UpgradeOutcome bringUpToDate(const QString& connectionString, const BackupCopy& copy, const QDateTime& when) {
    return bringUpToDate(connectionString, copy, UpgradeBy::Program, when);
}

UpgradeOutcome bringUpToDate(const QString& connectionString, const BackupCopy& copy, UpgradeBy by, const QDateTime& when) {
    db::Connection conn;
    conn.Open(connectionString);
    UpgradeOutcome outcome;
    outcome.from = fileVersion(conn);
    outcome.to = currentVersion(conn);
    if (outcome.from > outcome.to) throw versionError(newerVersionText(outcome.from));
    if (outcome.from == outcome.to) return outcome;
    if (conn.engine() == db::Engine::PostgreSQL) {
        // A server database without the archive's version (or its tables) is no archive of ours: the check names what it lacks.
        checkStructure(conn, QStringLiteral("服务器上的数据库"), conn.path());
        if (outcome.from < 3)
            throw versionError(QStringLiteral("服务器上的档案是旧版本(%1),本程序不能在服务器上升级档案。").arg(outcome.from));
        db::Transaction upgrade(conn);
        // One upgrade at a time (two programs started together): the
        // second finds the version moved on once the first has committed.
        // Writers wait for the step; readers go on.
        conn.execute(QStringLiteral("lock table 农户详细资料 in share row exclusive mode"));
        if (outcome.from <= kAccountRolesVersion - 1 && by == UpgradeBy::Program)
            throw versionError(
                QStringLiteral("服务器上的档案要由管理员先用 quellmark-db upgrade 升级:升级后每个账户用自己的服务器角色和密码登录。"));
        // The accounts' roles change no structure: every later step is the
        // archive owner's too.
        if (by == UpgradeBy::Program)
            throw versionError(QStringLiteral("服务器上的档案是旧版本(%1),要由管理员先用 quellmark-db upgrade 升级。").arg(outcome.from));
        outcome.from = runSteps(conn,
                                {{3, addListOrder},
                                 {4, addNameChars},
                                 {5, addUniqueNumbers},
                                 {6, addLongTextIndexes},
                                 {kAccountRolesVersion - 1, [&](db::Connection& c, int) { addAccountRoles(c, outcome); }},
                                 {8, addAmounts},
                                 {kPhotosVersion - 1, addPhotos},
                                 {kServerHistoryVersion - 1, addServerHistory},
                                 {kAmountReadingsVersion - 1, addAmountReadings}},
                                kCurrentServerVersion);
        upgrade.commit();
        // The rewritten table's pages marked all-visible at once (outside
        // a transaction), instead of whenever the server's own vacuum
        // comes: until then a summary reads the rows as well as the index.
        if (outcome.from < kAmountReadingsVersion) conn.execute(QStringLiteral("vacuum 农户详细资料"));
        return outcome;
    }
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
    buildTextIndex(path);
    return outcome;
}

int upgradeCopy(const QString& path) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    const int from = fileVersion(conn);
    if (from > kCurrentVersion) throw versionError(newerVersionText(from));
    if (from < kCurrentVersion) upgrade(conn);
    conn.Close();
    if (from < kCurrentVersion) buildTextIndex(path);
    return from;
}

}  // namespace schema
