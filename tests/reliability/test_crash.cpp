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
#include "tests/reliability/crash_model.h"

using namespace crashmodel;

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

bool hotJournal(const QString& dbPath) { return QFileInfo(dbPath + QStringLiteral("-journal")).size() > 0; }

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
        const KillResult r = runAndKill(
            {QStringLiteral("saves"), dir.path(), log, QString::number(round + 1), QString::number(1000000 + round * 100000), accounts},
            log, random);
        QVERIFY2(!r.endedByItself, qPrintable(QStringLiteral("round %1: the child ended by itself: %2").arg(round).arg(r.output)));
        const Log entries = readLog(log);
        if (!keep) QFile::remove(log);
        QVERIFY2(entries.errors.isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(entries.errors.join(QLatin1Char('|')))));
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
    qInfo(
        "kills survived: %d; acknowledged commands checked: %d (%s); running at the kill: %d stored, %d not; "
        "hot journals rolled back: %d; at the end %zu departments, %zu farmers, %zu accounts",
        kills, acknowledged, qPrintable(kinds.join(QStringLiteral(", "))), inFlightApplied, inFlightNot, hot, model.departments.size(),
        model.farmers.size(), model.accounts.size());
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
        QVERIFY2(entries.errors.isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(entries.errors.join(QLatin1Char('|')))));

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
        QVERIFY2(j <= k && j >= lastBackup,
                 qPrintable(QStringLiteral("round %1: backup holds %2, live %3, last backup %4").arg(round).arg(j).arg(k).arg(lastBackup)));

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
                    QVERIFY2(j == i || j == lastBackup,
                             qPrintable(QStringLiteral("round %1: backup %2 during backup %3").arg(round).arg(j).arg(i)));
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
                    QVERIFY2(old || (k == i && j == i),
                             qPrintable(QStringLiteral("round %1: live %2 during restore %3").arg(round).arg(k).arg(i)));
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

        // A copy killed half-way leaves its temporary file beside its target
        // (with its journal when a restore was bringing an older backup up to
        // date in it); the next copy to that target clears them, so they
        // never pile up: one killed copy per folder at most.
        leftovers = 0;
        for (const QString& folder : {dir.path(), dir.path() + QStringLiteral("/bak")})
            leftovers += int(QDir(folder).entryList({QStringLiteral(".*tmp-*")}, QDir::Files | QDir::Hidden).size());
        QVERIFY2(leftovers <= 4, qPrintable(QStringLiteral("round %1: %2 temporary files left").arg(round).arg(leftovers)));
    }
    qInfo(
        "kills survived: %d; backups acknowledged %d, restores acknowledged %d; killed during a backup %d (new backup in place %d), "
        "during a restore %d (restored database in place %d); temporary files of killed copies at the end: %d",
        kills, backups, restores, inBackup, backupLanded, inRestore, restoreLanded, leftovers);
    QVERIFY(backups > 0 && restores > 0);
}

QUELLMARK_TEST_MAIN(TestCrash)
#include "test_crash.moc"
