// Crash safety. A child process (crash_child) runs the program's save paths
// in a loop, offscreen, on a database of its own; it is killed with SIGKILL
// at random moments. After every kill the database is opened as the program
// opens it and must pass PRAGMA integrity_check, hold every save the child
// saw acknowledged, and be exactly the state of the acknowledged commands,
// with or without the one command that was running: no row written half-way,
// no cascade done half-way.
//
// QUELLMARK_CRASH_KILLS sets the number of kills of each test (default 20);
// tests/reliability/crash_run.sh runs the long version.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <map>
#include <optional>
#include <set>

#include "core/db/Connection.h"
#include "core/password.h"
#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "tests/common/TestSupport.h"

namespace {

int killsWanted() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QUELLMARK_CRASH_KILLS", &ok);
    return ok && n > 0 ? n : 20;
}

// QUELLMARK_CRASH_KEEP=1 keeps the folder and the logs of every round for a look afterwards.
QTemporaryDir* keptDir() {
    auto* d = new QTemporaryDir;
    const bool keep = qEnvironmentVariableIntValue("QUELLMARK_CRASH_KEEP") == 1;
    d->setAutoRemove(!keep);
    if (keep) qInfo("files kept in %s", qPrintable(d->path()));
    return d;
}

QString childPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/crash_child"); }

struct LogEntry {
    QStringList op;  // "FA", fields...
    bool acknowledged = false;
};

struct Log {
    bool ready = false;
    std::vector<LogEntry> entries;
    QStringList errors;
};

Log readLog(const QString& path) {
    Log log;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return log;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The last line may be cut by the kill; a line counts only when complete.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QStringList fields = QString::fromUtf8(lines[i]).split(QLatin1Char('\t'));
        const QString kind = fields.value(0);
        if (kind == QLatin1String("R")) log.ready = true;
        else if (kind == QLatin1String("B")) log.entries.push_back({fields.mid(1), false});
        else if (kind == QLatin1String("A") && !log.entries.empty()) log.entries.back().acknowledged = true;
        else if (kind == QLatin1String("E")) log.errors << fields.mid(1).join(QLatin1Char(' '));
    }
    return log;
}

// Starts the child, kills it at a random moment: mostly while it runs its
// commands, sometimes while it is still starting.
struct KillResult {
    bool endedByItself = false;
    QString output;
};

KillResult runAndKill(const QStringList& args, const QString& logPath, QRandomGenerator& random) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(childPath(), args);
    if (!child.waitForStarted(10000)) return {true, QStringLiteral("not started: ") + child.errorString()};
    const int mode = int(random.bounded(8));
    if (mode == 0) {
        QThread::msleep(random.bounded(300));
    } else if (mode <= 3) {
        // Just after a command began: mostly inside its database work.
        const int commands = 1 + int(random.bounded(12));
        QElapsedTimer t;
        t.start();
        auto begun = [&] {
            QFile f(logPath);
            return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\nB\t")) : 0;
        };
        while (begun() < commands && t.elapsed() < 20000 && child.state() == QProcess::Running) QThread::usleep(500);
        QThread::usleep(random.bounded(30000));
    } else {
        QElapsedTimer t;
        t.start();
        while (!readLog(logPath).ready && t.elapsed() < 20000 && child.state() == QProcess::Running) QThread::msleep(5);
        QThread::msleep(random.bounded(400));
    }
    const bool running = child.state() == QProcess::Running;
    child.kill();
    child.waitForFinished(10000);
    KillResult r;
    r.endedByItself = !running;
    r.output = QString::fromLocal8Bit(child.readAll()).right(2000);
    return r;
}

QString integrity(db::Connection& c) {
    db::Statement st(c, QStringLiteral("pragma integrity_check"));
    QStringList out;
    while (st.next()) out << st.text(0);
    return out.join(QLatin1Char(';'));
}

bool hotJournal(const QString& dbPath) { return QFileInfo(dbPath + QStringLiteral("-journal")).size() > 0; }

// ------------------------------------------------------------ the save paths

struct Farmer {
    QString department;
    QString token;
    bool operator==(const Farmer&) const = default;
};
struct Account {
    QString password;
    bool super = false;
};

struct Dept {
    QString parent;  // "" at the top
    int level = 1;
    bool operator==(const Dept&) const = default;
};

struct State {
    std::map<QString, Dept> departments;  // by name
    std::map<QString, Farmer> farmers;        // 农户编号 → department name, token
    std::map<QString, Account> accounts;
};

// The departments below `top` take the levels that follow from its own.
void relevelBranch(State& s, const QString& top) {
    std::vector<std::pair<QString, int>> branch{{top, s.departments[top].level}};
    while (!branch.empty()) {
        const auto [above, level] = branch.back();
        branch.pop_back();
        for (auto& [name, dept] : s.departments)
            if (dept.parent == above && name != above) {
                dept.level = level + 1;
                branch.push_back({name, dept.level});
            }
    }
}

void apply(State& s, const QStringList& op) {
    const QString kind = op.value(0);
    if (kind == QLatin1String("FA") || kind == QLatin1String("FE")) {
        s.farmers[op.value(1)] = {op.value(2), op.value(3)};
    } else if (kind == QLatin1String("FD")) {
        s.farmers.erase(op.value(1));
    } else if (kind == QLatin1String("DA")) {
        const QString parent = op.value(2);
        s.departments[op.value(1)] = {parent, parent.isEmpty() ? 1 : s.departments[parent].level + 1};
    } else if (kind == QLatin1String("DR")) {
        // The renamed department's sub-departments follow the new name; its
        // level is set again from its parent, and its branch moves with it.
        const QString from = op.value(1), to = op.value(2);
        if (!s.departments.count(from)) return;
        Dept d = s.departments[from];
        s.departments.erase(from);
        d.level = d.parent.isEmpty() || !s.departments.count(d.parent) ? 1 : s.departments[d.parent].level + 1;
        s.departments[to] = d;
        for (auto& [name, dept] : s.departments)
            if (dept.parent == from) dept.parent = to;
        relevelBranch(s, to);
        for (auto& [number, f] : s.farmers)
            if (f.department == from) f.department = to;
    } else if (kind == QLatin1String("DM")) {
        // A move: the new parent's level plus one, the branch below follows.
        Dept& d = s.departments[op.value(1)];
        d.parent = op.value(2);
        d.level = d.parent.isEmpty() || !s.departments.count(d.parent) ? 1 : s.departments[d.parent].level + 1;
        relevelBranch(s, op.value(1));
    } else if (kind == QLatin1String("DD")) {
        // The direct sub-departments become top-level; theirs keep parent and level.
        const QString gone = op.value(1);
        s.departments.erase(gone);
        for (auto& [name, dept] : s.departments)
            if (dept.parent == gone) dept = {QString(), 1};
        for (auto it = s.farmers.begin(); it != s.farmers.end();)
            it = it->second.department == gone ? s.farmers.erase(it) : std::next(it);
    } else if (kind == QLatin1String("UA")) {
        s.accounts[op.value(1)] = {op.value(2), op.value(3) == QLatin1String("1")};
    } else if (kind == QLatin1String("UP")) {
        s.accounts[op.value(1)].password = op.value(2);
    }
}

// What the database holds, and every fault of shape found on the way.
struct Stored {
    std::map<QString, Dept> departments;
    std::map<QString, Farmer> farmers;
    std::map<QString, std::pair<QString, bool>> accounts;  // name → stored password, super
    QStringList faults;
};

Stored readStored(db::Connection& c) {
    Stored s;
    {
        db::Statement st(c, QStringLiteral("select 隶属部门, 上层部门, 层次 from 隶属部门"));
        while (st.next()) {
            if (s.departments.count(st.text(0))) s.faults << QStringLiteral("department twice: ") + st.text(0);
            if (st.isNull(1)) s.faults << QStringLiteral("department with a null parent: ") + st.text(0);
            const int level = int(st.int64(2));
            if (level < 1 || level > 5) s.faults << QStringLiteral("department %1 at level %2").arg(st.text(0)).arg(level);
            s.departments[st.text(0)] = {st.text(1), level};
        }
    }
    // Every parent named is there: a cascade or a rename done half-way leaves one that is not.
    for (const auto& [name, d] : s.departments)
        if (!d.parent.isEmpty() && !s.departments.count(d.parent))
            s.faults << QStringLiteral("department %1 names a parent that is gone: %2").arg(name, d.parent);
    {
        db::Statement st(c, QStringLiteral("select f.农户编号, d.隶属部门, f.姓名, f.其他, f.身份证号, f.信用社意见, f.隶属部门 "
                                           "from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门"));
        while (st.next()) {
            const QString number = st.text(0);
            if (st.isNull(1)) s.faults << QStringLiteral("farmer %1 of a department that is gone (id %2)").arg(number, st.text(6));
            const QString token = st.text(2);
            if (st.text(3) != token || st.text(4) != token || st.text(5) != QStringLiteral("同意\n") + token)
                s.faults << QStringLiteral("farmer %1 written half-way: %2 | %3 | %4 | %5").arg(number, token, st.text(3), st.text(4), st.text(5));
            s.farmers[number] = {st.text(1), token};
        }
    }
    {
        db::Statement st(c, QStringLiteral("select 用户名, 密码, 权限 from 系统管理员"));
        while (st.next()) {
            if (!password::isHashForm(st.text(1))) s.faults << QStringLiteral("password of %1 not in the hash form").arg(st.text(0));
            s.accounts[st.text(0)] = {st.text(1), st.int64(2) != 0};
        }
    }
    return s;
}

// Verifying an Argon2id hash is slow: a stored value once verified against
// a password is remembered.
std::set<std::pair<QString, QString>> g_verified;

QString difference(const State& want, const Stored& got) {
    if (want.departments != got.departments) {
        QStringList w, g;
        for (const auto& [n, d] : want.departments) w << QStringLiteral("%1<%2:%3").arg(n, d.parent).arg(d.level);
        for (const auto& [n, d] : got.departments) g << QStringLiteral("%1<%2:%3").arg(n, d.parent).arg(d.level);
        return QStringLiteral("departments: want %1, got %2").arg(w.join(QLatin1Char(' ')), g.join(QLatin1Char(' ')));
    }
    if (want.farmers != got.farmers) {
        for (const auto& [n, f] : want.farmers) {
            const auto it = got.farmers.find(n);
            if (it == got.farmers.end()) return QStringLiteral("farmer %1 missing").arg(n);
            if (!(it->second == f)) return QStringLiteral("farmer %1: want %2/%3, got %4/%5").arg(n, f.department, f.token, it->second.department, it->second.token);
        }
        for (const auto& [n, f] : got.farmers)
            if (!want.farmers.count(n)) return QStringLiteral("farmer %1 should not be there").arg(n);
    }
    if (want.accounts.size() != got.accounts.size()) return QStringLiteral("accounts: want %1, got %2").arg(want.accounts.size()).arg(got.accounts.size());
    for (const auto& [name, a] : want.accounts) {
        const auto it = got.accounts.find(name);
        if (it == got.accounts.end()) return QStringLiteral("account %1 missing").arg(name);
        if (it->second.second != a.super) return QStringLiteral("account %1: wrong user type").arg(name);
        const std::pair<QString, QString> key{it->second.first, a.password};
        if (!g_verified.count(key)) {
            if (!password::verify(a.password, it->second.first)) return QStringLiteral("account %1: password does not verify").arg(name);
            g_verified.insert(key);
        }
    }
    return {};
}

void writeAccounts(const State& s, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    for (const auto& [name, a] : s.accounts) f.write((name + QLatin1Char('\t') + a.password + QLatin1Char('\t') + (a.super ? QLatin1Char('1') : QLatin1Char('0')) +
                 QLatin1Char('\n'))
                    .toUtf8());
}

// ------------------------------------------------------------ backup and restore

struct Markers {
    std::set<int> m, x;
    QString fault;
};

Markers readMarkers(const QString& path) {
    Markers out;
    try {
        db::Connection c;
        c.Open(db::connectionStringForFile(path));
        const QString check = integrity(c);
        if (check != QLatin1String("ok")) {
            out.fault = QStringLiteral("integrity_check: ") + check;
            return out;
        }
        db::Statement st(c, QStringLiteral("select 农户编号 from 农户详细资料"));
        while (st.next()) {
            const QString n = st.text(0);
            (n.startsWith(QLatin1Char('M')) ? out.m : out.x).insert(n.mid(1).toInt());
        }
    } catch (const db::DbError& e) {
        out.fault = QStringLiteral("does not open: %1 %2").arg(e.number()).arg(e.description());
    }
    return out;
}

int contiguousTop(const std::set<int>& s) {
    int i = -1;
    for (int v : s) {
        if (v != i + 1) return -2;
        i = v;
    }
    return i;
}

}  // namespace

class TestCrash : public QObject {
    Q_OBJECT
private slots:
    void savesSurviveKills();
    void backupAndRestoreSurviveKills();
};

void TestCrash::savesSurviveKills() {
    std::unique_ptr<QTemporaryDir> keptFolder(keptDir());
    QTemporaryDir& dir = *keptFolder;
    const bool keep = !dir.autoRemove();
    const QString db = dir.path() + QStringLiteral("/Data.mdb");
    schema::createDatabase(db, {QStringLiteral("admin"), QStringLiteral("admin-pw")});
    State model;
    {
        db::Connection c;
        c.Open(db::connectionStringForFile(db));
        for (const QString& name : {QStringLiteral("一部"), QStringLiteral("二部"), QStringLiteral("三部")}) {
            c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values (?, '', 1)"), {name});
            model.departments[name] = {};
        }
        model.accounts[QStringLiteral("admin")] = {QStringLiteral("admin-pw"), true};
    }
    const QString accounts = dir.path() + QStringLiteral("/accounts.txt");
    QRandomGenerator random(20261222);
    const int kills = killsWanted();
    int acknowledged = 0, inFlightApplied = 0, inFlightNot = 0, hot = 0;
    std::map<QString, int> byKind;

    for (int round = 0; round < kills; ++round) {
        writeAccounts(model, accounts);
        if (keep) QFile::copy(db, dir.path() + QStringLiteral("/start-%1.mdb").arg(round));
        const QString log = dir.path() + QStringLiteral("/log-%1.txt").arg(round);
        const KillResult r = runAndKill({QStringLiteral("saves"), dir.path(), log, QString::number(round + 1),
                                         QString::number(1000000 + round * 100000), accounts},
                                        log, random);
        QVERIFY2(!r.endedByItself, qPrintable(QStringLiteral("round %1: the child ended by itself: %2").arg(round).arg(r.output)));
        const Log entries = readLog(log);
        if (!keep) QFile::remove(log);
        QVERIFY2(entries.errors.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(entries.errors.join(QLatin1Char('|')))));
        if (hotJournal(db)) ++hot;

        db::Connection c;
        c.Open(db::connectionStringForFile(db));  // as the program opens it: a hot journal is rolled back
        QCOMPARE(integrity(c), QStringLiteral("ok"));
        const Stored stored = readStored(c);
        c.Close();
        QVERIFY2(stored.faults.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(stored.faults.join(QLatin1Char('\n')))));

        // The acknowledged commands in order; the one that was running may or may not be there.
        State acked = model;
        std::optional<QStringList> running;
        for (const LogEntry& e : entries.entries) {
            if (running) QFAIL("a command began before the previous one was acknowledged");
            if (e.acknowledged) {
                apply(acked, e.op);
                ++acknowledged;
                ++byKind[e.op.value(0)];
            } else {
                running = e.op;
            }
        }
        const QString withoutIt = difference(acked, stored);
        if (withoutIt.isEmpty()) {
            model = acked;
            if (running) ++inFlightNot;
            continue;
        }
        QVERIFY2(running, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(withoutIt)));
        State withIt = acked;
        apply(withIt, *running);
        const QString differs = difference(withIt, stored);
        QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("round %1, running %2: without it %3; with it %4")
                                                   .arg(round)
                                                   .arg(running->join(QLatin1Char(' ')), withoutIt, differs)));
        model = withIt;
        ++inFlightApplied;
    }
    QStringList kinds;
    for (const auto& [k, n] : byKind) kinds << QStringLiteral("%1 %2").arg(k).arg(n);
    qInfo("kills survived: %d; acknowledged commands checked: %d (%s); running at the kill: %d stored, %d not; "
          "hot journals rolled back: %d; at the end %zu departments, %zu farmers, %zu accounts",
          kills, acknowledged, qPrintable(kinds.join(QStringLiteral(", "))), inFlightApplied, inFlightNot, hot,
          model.departments.size(), model.farmers.size(), model.accounts.size());
    QVERIFY(acknowledged > 0);
}

void TestCrash::backupAndRestoreSurviveKills() {
    std::unique_ptr<QTemporaryDir> keptFolder(keptDir());
    QTemporaryDir& dir = *keptFolder;
    const bool keep = !dir.autoRemove();
    const QString live = dir.path() + QStringLiteral("/Data.mdb");
    const QString bak = dir.path() + QStringLiteral("/bak/Data.bak");
    schema::createDatabase(live, {QStringLiteral("admin"), QStringLiteral("a")});  // also makes the folder bak
    {
        db::Connection c;
        c.Open(db::connectionStringForFile(live));
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('一部', '', 1)"));
    }
    QRandomGenerator random(4711);
    const int kills = killsWanted();
    int backups = 0, restores = 0, inBackup = 0, inRestore = 0, restoreLanded = 0, backupLanded = 0;
    int lastBackup = -1;  // the backup holds M0..lastBackup at least
    int leftovers = 0;

    for (int round = 0; round < kills; ++round) {
        const QString log = dir.path() + QStringLiteral("/log-%1.txt").arg(round);
        const KillResult r = runAndKill({QStringLiteral("bak"), dir.path(), log, QString::number(round + 1)}, log, random);
        QVERIFY2(!r.endedByItself, qPrintable(QStringLiteral("round %1: the child ended by itself: %2").arg(round).arg(r.output)));
        const Log entries = readLog(log);
        if (!keep) QFile::remove(log);
        QVERIFY2(entries.errors.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(entries.errors.join(QLatin1Char('|')))));

        const Markers l = readMarkers(live);
        QVERIFY2(l.fault.isEmpty(), qPrintable(QStringLiteral("round %1: live database %2").arg(round).arg(l.fault)));
        const int k = contiguousTop(l.m);
        QVERIFY2(k >= -1, qPrintable(QStringLiteral("round %1: live markers not contiguous").arg(round)));
        QVERIFY2(l.x.empty() || (l.x.size() == 1 && *l.x.begin() == k), qPrintable(QStringLiteral("round %1: live extra rows").arg(round)));

        int j = -1;
        if (QFileInfo::exists(bak)) {
            const Markers b = readMarkers(bak);
            QVERIFY2(b.fault.isEmpty(), qPrintable(QStringLiteral("round %1: backup %2").arg(round).arg(b.fault)));
            j = contiguousTop(b.m);
            QVERIFY2(j >= -1 && b.x.empty(), qPrintable(QStringLiteral("round %1: backup content").arg(round)));
        }
        QVERIFY2(j <= k && j >= lastBackup, qPrintable(QStringLiteral("round %1: backup holds %2, live %3, last backup %4").arg(round).arg(j).arg(k).arg(lastBackup)));

        for (const LogEntry& e : entries.entries) {
            const QString kind = e.op.value(0);
            const int i = e.op.value(1).toInt();
            if (kind == QLatin1String("M") && e.acknowledged) QVERIFY2(l.m.count(i), "an acknowledged row is missing");
            if (kind == QLatin1String("BK")) {
                if (e.acknowledged) {
                    ++backups;
                    lastBackup = i;
                } else {
                    // Killed during the backup: the backup is the old one or the new one.
                    ++inBackup;
                    QVERIFY2(j == i || j == lastBackup, qPrintable(QStringLiteral("round %1: backup %2 during backup %3").arg(round).arg(j).arg(i)));
                    if (j == i) ++backupLanded;
                }
            }
            if (kind == QLatin1String("RS")) {
                if (e.acknowledged) {
                    ++restores;
                } else {
                    // Killed during the restore: the live database is the old
                    // one (with its extra row) or the backup.
                    ++inRestore;
                    const bool old = l.x.count(i) == 1;
                    QVERIFY2(old || (k == i && j == i), qPrintable(QStringLiteral("round %1: live %2 during restore %3").arg(round).arg(k).arg(i)));
                    if (!old) ++restoreLanded;
                }
            }
        }
        // After an acknowledged restore the extra row is gone; after an
        // acknowledged extra row with no restore begun it is there.
        if (!entries.entries.empty()) {
            const LogEntry& last = entries.entries.back();
            if (last.op.value(0) == QLatin1String("X") && last.acknowledged)
                QVERIFY2(l.x.count(last.op.value(1).toInt()), "an acknowledged extra row is missing");
            if (last.op.value(0) == QLatin1String("RS") && last.acknowledged) QVERIFY2(l.x.empty(), "a restore left the extra row");
        }
        lastBackup = std::max(lastBackup, j);

        // A copy killed half-way leaves its temporary file beside its target;
        // the next copy to that target clears it, so they never pile up.
        leftovers = 0;
        for (const QString& folder : {dir.path(), dir.path() + QStringLiteral("/bak")})
            leftovers += int(QDir(folder).entryList({QStringLiteral(".*tmp-*")}, QDir::Files | QDir::Hidden).size());
        QVERIFY2(leftovers <= 3, qPrintable(QStringLiteral("round %1: %2 temporary files left").arg(round).arg(leftovers)));
    }
    qInfo("kills survived: %d; backups acknowledged %d, restores acknowledged %d; killed during a backup %d (new backup in place %d), "
          "during a restore %d (restored database in place %d); temporary files of killed copies at the end: %d",
          kills, backups, restores, inBackup, backupLanded, inRestore, restoreLanded, leftovers);
    QVERIFY(backups > 0 && restores > 0);
}

QUELLMARK_TEST_MAIN(TestCrash)
#include "test_crash.moc"
