// Crash safety at every file operation. The child (crash_child script) runs
// one fixed list of commands; its file calls go through cutfs.cpp, which cuts
// the run before the N-th change to a database file, for every N from the
// first to the last, so that every write, truncate, sync, creation, rename
// and unlink of every command is once the last one done:
//
//   kill    the process ends there, as under SIGKILL;
//   power   a power loss there: the files keep what was synced, and of the
//           rest what a disk without a flush could keep (cutfs.cpp describes
//           the model).
//
// After each cut the database is opened as the program opens it and must
// pass PRAGMA integrity_check, hold no row or cascade written half-way, and
// equal the state of the acknowledged commands, with or without the one
// that was running. For backup and restore, the live database and the
// backup must each be the state before or after the running step; for the
// automatic backups, the live database and every backup in bak/auto (the
// ones made before, the one being made, the ones the rotation deletes).
//
// QUELLMARK_CUT_SEEDS (default 1) gives the number of power losses at each
// operation, each with other choices of what survives; QUELLMARK_CUT_JOBS
// (default 4) the children run at once.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>
#include <set>

#include "core/backup/BackupSeries.h"
#include "core/backup/Compressed.h"
#include "core/db/Connection.h"
#include "core/schema/DatabaseCreator.h"
#include "tests/common/TestSupport.h"
#include "tests/reliability/crash_model.h"

using namespace crashmodel;

namespace {

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

QString childPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/crash_child"); }

void copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& fi : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (fi.isDir()) copyFolder(fi.filePath(), to + QLatin1Char('/') + fi.fileName());
        else QFile::copy(fi.filePath(), to + QLatin1Char('/') + fi.fileName());
    }
}

struct Cut {
    long long at = 0;  // 0: no cut, the whole script
    bool power = false;
    unsigned seed = 1;
};

struct Run {
    Cut cut;
    QString folder, log;
    int exitCode = -1;
    QString output;
};

// Runs the script once per cut, a few at a time, each in a copy of `start`;
// `check` is called for every run that has ended.
template <class Check>
void runAll(const QString& start, const QString& work, const QString& script, const std::vector<Cut>& cuts, Check check) {
    const int jobs = envInt("QUELLMARK_CUT_JOBS", 4);
    for (size_t first = 0; first < cuts.size(); first += size_t(jobs)) {
        std::vector<std::unique_ptr<QProcess>> children;
        std::vector<Run> runs;
        for (size_t i = first; i < std::min(cuts.size(), first + size_t(jobs)); ++i) {
            Run r;
            r.cut = cuts[i];
            r.folder = work + QStringLiteral("/run-%1").arg(i - first);
            QDir(r.folder).removeRecursively();
            copyFolder(start, r.folder);
            r.log = r.folder + QStringLiteral("/log.txt");
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("CUTFS_DIR"), r.folder);
            if (r.cut.at > 0) env.insert(QStringLiteral("CUTFS_AT"), QString::number(r.cut.at));
            env.insert(QStringLiteral("CUTFS_MODE"), r.cut.power ? QStringLiteral("power") : QStringLiteral("kill"));
            env.insert(QStringLiteral("CUTFS_SEED"), QString::number(r.cut.seed));
            env.insert(QStringLiteral("CRASH_CHILD_STOP_ON_ERROR"), QStringLiteral("1"));
            child->setProcessEnvironment(env);
            child->setProcessChannelMode(QProcess::MergedChannels);
            child->start(childPath(), {QStringLiteral("script"), r.folder, r.log, script});
            children.push_back(std::move(child));
            runs.push_back(r);
        }
        for (size_t i = 0; i < children.size(); ++i) {
            QProcess& c = *children[i];
            if (!c.waitForFinished(120000)) c.kill(), c.waitForFinished(5000);
            runs[i].exitCode = c.exitStatus() == QProcess::NormalExit ? c.exitCode() : -1;
            runs[i].output = QString::fromLocal8Bit(c.readAll()).right(2000);
            if (!QTest::currentTestFailed()) check(runs[i]);
        }
        if (QTest::currentTestFailed()) return;
    }
}

QString describe(const Run& r) {
    return QStringLiteral("%1 at operation %2 (seed %3)")
        .arg(r.cut.power ? QStringLiteral("power loss") : QStringLiteral("kill"))
        .arg(r.cut.at)
        .arg(r.cut.seed);
}

// The command that was running at the cut, for the figures.
QString runningKind(const Log& log) {
    return !log.entries.empty() && !log.entries.back().acknowledged ? log.entries.back().op.value(0) : QStringLiteral("-");
}

// ------------------------------------------------------------ the saves

// 一部 > 一部甲 > 一部乙, 二部, 三部; farmers F1 (一部), F2 (一部甲), F3 (二部); admin.
State makeSavesStart(const QString& folder) {
    const QString db = folder + QStringLiteral("/Data.mdb");
    schema::createDatabase(db, {QStringLiteral("admin"), QStringLiteral("admin-pw")});
    State model;
    db::Connection c;
    c.Open(db::connectionStringForFile(db));
    const std::vector<std::tuple<QString, QString, int>> depts = {{QStringLiteral("一部"), QString(), 1},
                                                                  {QStringLiteral("一部甲"), QStringLiteral("一部"), 2},
                                                                  {QStringLiteral("一部乙"), QStringLiteral("一部甲"), 3},
                                                                  {QStringLiteral("二部"), QString(), 1},
                                                                  {QStringLiteral("三部"), QString(), 1}};
    for (const auto& [name, parent, level] : depts) {
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values (?, ?, ?)"), {name, parent, level});
        model.departments[name] = {parent, level};
    }
    const std::vector<std::pair<QString, QString>> farmers = {{QStringLiteral("F1"), QStringLiteral("一部")},
                                                              {QStringLiteral("F2"), QStringLiteral("一部甲")},
                                                              {QStringLiteral("F3"), QStringLiteral("二部")}};
    for (const auto& [number, dept] : farmers) {
        const QString token = QStringLiteral("原") + number;
        c.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 其他, 身份证号, 信用社意见) "
                                 "select ?, id, ?, ?, ?, ? from 隶属部门 where 隶属部门 = ?"),
                  {number, token, token, token, QStringLiteral("同意\n") + token, dept});
        model.farmers[number] = {dept, token};
    }
    model.accounts[QStringLiteral("admin")] = {QStringLiteral("admin-pw"), true};
    return model;
}

// What the database of a run holds, or why it is not a good database.
QString checkSaves(const Run& r, const State& start, const Log& log, bool& applied) {
    const QString db = r.folder + QStringLiteral("/Data.mdb");
    State acked = start;
    std::optional<QStringList> running;
    for (const LogEntry& e : log.entries) {
        if (running) return QStringLiteral("a command began before the previous one was acknowledged");
        if (e.acknowledged) apply(acked, e.op);
        else running = e.op;
    }
    try {
        db::Connection c;
        c.Open(db::connectionStringForFile(db));  // a hot journal is rolled back
        const QString check = integrity(c);
        if (check != QLatin1String("ok")) return QStringLiteral("integrity_check: ") + check;
        const Stored stored = readStored(c);
        c.Close();
        if (!stored.faults.isEmpty()) return stored.faults.join(QLatin1Char('\n'));
        const QString withoutIt = difference(acked, stored);
        applied = false;
        if (withoutIt.isEmpty()) return {};
        if (!running) return withoutIt;
        State withIt = acked;
        apply(withIt, *running);
        const QString differs = difference(withIt, stored);
        applied = true;
        if (differs.isEmpty()) return {};
        return QStringLiteral("running %1: without it %2; with it %3").arg(running->join(QLatin1Char(' ')), withoutIt, differs);
    } catch (const db::DbError& e) {
        return QStringLiteral("does not open: %1 %2").arg(e.number()).arg(e.description());
    }
}

// ------------------------------------------------------------ backup and restore

struct BakState {
    std::set<QString> live;
    std::optional<std::set<QString>> backup;
    bool operator==(const BakState&) const = default;
};

void applyBak(BakState& s, const QStringList& op) {
    const QString kind = op.value(0), k = op.value(1);
    if (kind == QLatin1String("M")) s.live.insert(QStringLiteral("M") + k);
    else if (kind == QLatin1String("X")) s.live.insert(QStringLiteral("X") + k);
    else if (kind == QLatin1String("BK")) s.backup = s.live;
    else if (kind == QLatin1String("RS") && s.backup) s.live = *s.backup;
}

QString markersOf(const QString& path, std::set<QString>& out) {
    try {
        db::Connection c;
        c.Open(db::connectionStringForFile(path));
        const QString check = integrity(c);
        if (check != QLatin1String("ok")) return QStringLiteral("integrity_check: ") + check;
        db::Statement st(c, QStringLiteral("select 农户编号 from 农户详细资料"));
        while (st.next()) out.insert(st.text(0));
        return {};
    } catch (const db::DbError& e) {
        return QStringLiteral("does not open: %1 %2").arg(e.number()).arg(e.description());
    }
}

QString show(const BakState& s) {
    QStringList live(s.live.begin(), s.live.end());
    QString out = QStringLiteral("live {%1}").arg(live.join(QLatin1Char(' ')));
    if (s.backup) {
        QStringList b(s.backup->begin(), s.backup->end());
        out += QStringLiteral(", backup {%1}").arg(b.join(QLatin1Char(' ')));
    } else {
        out += QStringLiteral(", no backup");
    }
    return out;
}

QString checkBak(const Run& r, const Log& log, bool& applied) {
    BakState acked;
    std::optional<QStringList> running;
    for (const LogEntry& e : log.entries) {
        if (running) return QStringLiteral("a step began before the previous one was acknowledged");
        if (e.acknowledged) applyBak(acked, e.op);
        else running = e.op;
    }
    BakState got;
    if (const QString fault = markersOf(r.folder + QStringLiteral("/Data.mdb"), got.live); !fault.isEmpty())
        return QStringLiteral("live database: ") + fault;
    const QString bak = r.folder + QStringLiteral("/bak/Data.bak");
    if (QFileInfo::exists(bak)) {
        got.backup.emplace();
        if (const QString fault = markersOf(bak, *got.backup); !fault.isEmpty()) return QStringLiteral("backup: ") + fault;
    }
    applied = false;
    if (got == acked) return {};
    BakState withIt = acked;
    if (running) applyBak(withIt, *running);
    applied = true;
    if (running && got == withIt) return {};
    return QStringLiteral("got %1; acknowledged %2%3")
        .arg(show(got), show(acked),
             running ? QStringLiteral(", with the running %1: %2").arg(running->join(QLatin1Char(' ')), show(withIt)) : QString());
}

// ------------------------------------------------------------ automatic backups

// The old backups the start folder holds: as many as the rotation keeps,
// dated long ago, each a copy of the start database, all but the newest
// compressed; and a cap that each round's backup takes the series over, so
// that the cap deletes the oldest too.
constexpr int kOldBackups = 20;
QString oldBackupName(int i) { return QStringLiteral("Data.20200101-0000%1.bak").arg(i, 2, 10, QLatin1Char('0')); }
QString newBackupName(int k) { return QStringLiteral("Data.20260601-") + QString::number(10 + k) + QStringLiteral("0000.bak"); }

struct AutoState {
    std::set<QString> live;
    std::map<QString, std::set<QString>> backups;  // file name → markers
    bool operator==(const AutoState&) const = default;
};

AutoState autoStart() {
    AutoState s;
    for (int i = 0; i < kOldBackups; ++i) s.backups[oldBackupName(i)] = {};
    return s;
}

// The markers of a compressed backup, read as verify reads it.
QString compressedMarkersOf(const QString& path, std::set<QString>& out) {
    QTemporaryDir scratch;
    const QString plain = scratch.path() + QStringLiteral("/Data.mdb");
    try {
        backup::uncompressBackup(path, plain);
    } catch (const db::DbError& e) {
        return QStringLiteral("does not unpack: %1").arg(e.description());
    }
    return markersOf(plain, out);
}

// A backup of the live state, then (unless cut before it) the rotation: the
// newest twenty stay (the old ones are outside the days and months kept).
void applyAuto(AutoState& s, const QStringList& op, bool rotated = true) {
    const int k = op.value(1).toInt();
    if (op.value(0) == QLatin1String("M")) s.live.insert(QStringLiteral("M%1").arg(k));
    if (op.value(0) != QLatin1String("AB")) return;
    s.backups[newBackupName(k)] = s.live;
    while (rotated && s.backups.size() > size_t(kOldBackups)) s.backups.erase(s.backups.begin());  // names sort by time
}

QString show(const AutoState& s) {
    QStringList parts{QStringLiteral("live {%1}").arg(QStringList(s.live.begin(), s.live.end()).join(QLatin1Char(' ')))};
    for (const auto& [name, markers] : s.backups)
        if (!markers.empty() || !name.startsWith(QLatin1String("Data.2020")))
            parts << QStringLiteral("%1 {%2}").arg(name, QStringList(markers.begin(), markers.end()).join(QLatin1Char(' ')));
    parts << QStringLiteral("%1 backups").arg(s.backups.size());
    return parts.join(QStringLiteral(", "));
}

// The live database and every automatic backup there must be whole and hold
// the state of the acknowledged steps, with or without the running one.
QString checkAuto(const Run& r, const Log& log, size_t capKept, bool& applied) {
    AutoState acked = autoStart();
    std::optional<QStringList> running;
    for (const LogEntry& e : log.entries) {
        if (running) return QStringLiteral("a step began before the previous one was acknowledged");
        if (e.acknowledged) applyAuto(acked, e.op);
        else running = e.op;
    }
    AutoState got;
    if (const QString fault = markersOf(r.folder + QStringLiteral("/Data.mdb"), got.live); !fault.isEmpty())
        return QStringLiteral("live database: ") + fault;
    const QString folder = r.folder + QStringLiteral("/bak/auto");
    // A backup plain, compressed, or both (a compression cut before the
    // plain one was removed): each file whole, both the same.
    QString newestName;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("Data.*.bak"), QStringLiteral("Data.*.bak.zst")}, QDir::Files)) {
        const bool packed = backup::isCompressedBackup(name);
        const QString stem = backup::plainNameOf(name);
        std::set<QString> markers;
        const QString path = folder + QLatin1Char('/') + name;
        if (const QString fault = packed ? compressedMarkersOf(path, markers) : markersOf(path, markers); !fault.isEmpty())
            return name + QStringLiteral(": ") + fault;
        if (got.backups.count(stem) && got.backups[stem] != markers) return stem + QStringLiteral(": plain and compressed differ");
        got.backups[stem] = markers;
        if (!packed) newestName = std::max(newestName, stem);
    }
    if (!got.backups.empty() && newestName != got.backups.rbegin()->first)
        return QStringLiteral("the newest backup is not a plain one: ") + got.backups.rbegin()->first;
    // The cap deletes the oldest: what is there is the newest of the
    // expected ones, as many as the cap leaves or more (not yet deleted).
    auto capped = [&](const AutoState& expected) {
        if (expected.live != got.live || got.backups.size() < capKept || got.backups.size() > expected.backups.size()) return false;
        auto e = expected.backups.rbegin();
        for (auto g = got.backups.rbegin(); g != got.backups.rend(); ++g, ++e)
            if (g->first != e->first || g->second != e->second) return false;
        return true;
    };
    applied = false;
    if (capped(acked)) return {};
    AutoState withIt = acked, writtenOnly = acked;
    if (running) {
        applyAuto(withIt, *running);
        applyAuto(writtenOnly, *running, false);  // the new backup in place, the oldest not yet deleted
    }
    applied = true;
    if (running && (capped(withIt) || capped(writtenOnly))) return {};
    return QStringLiteral("got %1; acknowledged %2%3")
        .arg(show(got), show(acked),
             running ? QStringLiteral(", with the running %1: %2").arg(running->join(QLatin1Char(' ')), show(withIt)) : QString());
}

}  // namespace

class TestCuts : public QObject {
    Q_OBJECT
private slots:
    void savesCutAtEveryOperation_data();
    void savesCutAtEveryOperation();
    void backupAndRestoreCutAtEveryOperation_data();
    void backupAndRestoreCutAtEveryOperation();
    void autoBackupCutAtEveryOperation_data();
    void autoBackupCutAtEveryOperation();

private:
    void cutAtEveryOperation(const QString& script, bool power);
};

void TestCuts::savesCutAtEveryOperation_data() {
    QTest::addColumn<bool>("power");
    QTest::newRow("kill") << false;
    QTest::newRow("power loss") << true;
}

void TestCuts::backupAndRestoreCutAtEveryOperation_data() { savesCutAtEveryOperation_data(); }
void TestCuts::autoBackupCutAtEveryOperation_data() { savesCutAtEveryOperation_data(); }

void TestCuts::autoBackupCutAtEveryOperation() {
    QFETCH(bool, power);
    cutAtEveryOperation(QStringLiteral("auto"), power);
}

void TestCuts::savesCutAtEveryOperation() {
    QFETCH(bool, power);
    cutAtEveryOperation(QStringLiteral("saves"), power);
}

void TestCuts::backupAndRestoreCutAtEveryOperation() {
    QFETCH(bool, power);
    cutAtEveryOperation(QStringLiteral("bak"), power);
}

void TestCuts::cutAtEveryOperation(const QString& script, bool power) {
    QTemporaryDir dir;
    const QString start = dir.path() + QStringLiteral("/start");
    QDir().mkpath(start);
    const bool saves = script == QLatin1String("saves");
    const bool automatic = script == QLatin1String("auto");
    State model;
    if (saves) {
        model = makeSavesStart(start);
    } else if (automatic) {
        const QString live = start + QStringLiteral("/Data.mdb");
        schema::createDatabase(live, {QStringLiteral("admin"), QStringLiteral("a")});
        db::Connection c;
        c.Open(db::connectionStringForFile(live));
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('一部', '', 1)"));
        c.Close();
        QDir().mkpath(start + QStringLiteral("/bak/auto"));
        const QString old = start + QStringLiteral("/bak/auto/");
        for (int i = 0; i < kOldBackups; ++i) {
            if (i + 1 == kOldBackups) {
                QFile::copy(live, old + oldBackupName(i));
            } else {
                backup::compressBackup(live, old + oldBackupName(i) + QStringLiteral(".zst"), 0);
            }
        }
        // Room for the plain newest and all but two and a half of the others.
        const qint64 packed = QFileInfo(old + oldBackupName(0) + QStringLiteral(".zst")).size();
        QFile cap(start + QStringLiteral("/cap.txt"));
        QVERIFY(cap.open(QIODevice::WriteOnly));
        cap.write(QByteArray::number(QFileInfo(live).size() + packed * (kOldBackups - 4) + packed / 2));
        cap.close();
    } else {
        const QString live = start + QStringLiteral("/Data.mdb");
        schema::createDatabase(live,
                               {QStringLiteral("admin"), QStringLiteral("a")});  // also makes the folder bak; a restore needs an account
        db::Connection c;
        c.Open(db::connectionStringForFile(live));
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('一部', '', 1)"));
    }
    size_t capKept = 0;  // the fewest backups the uncut run leaves after a round
    auto checkRun = [&](const Run& r, const Log& log, bool& applied) {
        if (automatic) return checkAuto(r, log, capKept, applied);
        return saves ? checkSaves(r, model, log, applied) : checkBak(r, log, applied);
    };

    // The whole script once, uncut: how many operations it makes, and that it
    // does what the model says.
    long long total = -1;
    std::vector<long long> begins;
    QStringList kinds;
    runAll(start, dir.path(), script, {Cut{}}, [&](const Run& r) {
        const Log log = readLog(r.log);
        QVERIFY2(
            r.exitCode == 0 && log.operations > 0,
            qPrintable(QStringLiteral("the uncut run: exit %1, %2 %3").arg(r.exitCode).arg(log.errors.join(QLatin1Char('|')), r.output)));
        bool applied = false;
        const QString fault = checkRun(r, log, applied);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("the uncut run: ") + fault));
        for (const LogEntry& e : log.entries) {
            QVERIFY2(e.acknowledged, qPrintable(QStringLiteral("the uncut run: not acknowledged: ") + e.op.join(QLatin1Char(' '))));
            begins.push_back(e.at);
            kinds << e.op.value(0);
        }
        total = log.operations;
        if (automatic) {
            // The run went through the compression and the cap: one plain
            // backup, the others compressed, fewer than the rule keeps.
            const QDir folder(r.folder + QStringLiteral("/bak/auto"));
            const qsizetype plain = folder.entryList({QStringLiteral("Data.*.bak")}, QDir::Files).size();
            const qsizetype packed = folder.entryList({QStringLiteral("Data.*.bak.zst")}, QDir::Files).size();
            QCOMPARE(plain, qsizetype(1));
            QVERIFY2(plain + packed < kOldBackups, qPrintable(QStringLiteral("%1 backups: the cap deleted none").arg(plain + packed)));
            capKept = size_t(plain + packed - 1);
        }
    });
    if (QTest::currentTestFailed()) return;
    // Every command writes: at least one cut falls inside each.
    for (size_t i = 0; i < begins.size(); ++i)
        QVERIFY2((i + 1 < begins.size() ? begins[i + 1] : total) > begins[i],
                 qPrintable(QStringLiteral("command %1 (%2) wrote nothing").arg(i).arg(kinds.value(int(i)))));

    std::vector<Cut> cuts;
    const int seeds = power ? envInt("QUELLMARK_CUT_SEEDS", 1) : 1;
    for (long long n = 1; n <= total; ++n)
        for (int seed = 1; seed <= seeds; ++seed) cuts.push_back({n, power, unsigned(n * 7919 + seed)});

    std::map<QString, int> byKind, appliedByKind;
    int hot = 0;
    runAll(start, dir.path(), script, cuts, [&](const Run& r) {
        QVERIFY2(r.exitCode == 9,
                 qPrintable(QStringLiteral("%1: the child ended with %2: %3").arg(describe(r)).arg(r.exitCode).arg(r.output)));
        const Log log = readLog(r.log);
        QVERIFY2(log.errors.isEmpty(), qPrintable(describe(r) + QStringLiteral(": ") + log.errors.join(QLatin1Char('|'))));
        if (QFileInfo(r.folder + QStringLiteral("/Data.mdb-journal")).size() > 0) ++hot;
        bool applied = false;
        const QString fault = checkRun(r, log, applied);
        QVERIFY2(fault.isEmpty(), qPrintable(describe(r) + QStringLiteral(": ") + fault));
        const QString kind = runningKind(log);
        ++byKind[kind];
        if (applied) ++appliedByKind[kind];
    });
    if (QTest::currentTestFailed()) return;
    QStringList figures;
    for (const auto& [kind, n] : byKind) figures << QStringLiteral("%1 %2 (%3 stored)").arg(kind).arg(n).arg(appliedByKind[kind]);
    qInfo("%s, %s: %lld operations, %zu cuts survived; running at the cut: %s; hot journals rolled back: %d", qPrintable(script),
          power ? "power loss" : "kill", total, cuts.size(), qPrintable(figures.join(QStringLiteral(", "))), hot);
}

QUELLMARK_TEST_MAIN(TestCuts)
#include "test_cuts.moc"
