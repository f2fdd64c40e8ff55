// Two programs on one server archive at once: two stress_worker processes,
// 1,000 mixed operations each (edits against what was read, some of it
// stale, moves, new farmers, deletes, department deletes with their farmers
// and new departments), then the archive is checked against both logs:
//
// - no farmer whose department is gone, no two farmers of one number;
// - no silent overwrite: a farmer's acknowledged writes form one chain, each
//   edit or delete having read what the one before it wrote (a save that
//   read a state another acknowledged save had already replaced would be a
//   second branch from that state);
// - no lost save: every farmer holds what the last acknowledged write of its
//   chain wrote, or is gone by an acknowledged delete of it or of its
//   department; and nothing is there that no acknowledged add put there.
//
// - a third program's list, open before, shows every farmer there is once
//   it is reloaded.
//
// The second run kills one of the programs (SIGKILL) in the middle of its
// run: its one operation without an outcome may have been committed or not
// (either is accepted), everything acknowledged by either must be there.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <map>
#include <optional>
#include <set>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/list/FarmerList.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

const QString kInitial = QStringLiteral("起");

// One operation of a worker's log.
struct Op {
    QString worker;
    int n = 0;
    QString kind, number, read, written;
    qint64 rowid = 0, department = 0;
    bool ended = false;
    QString result;
    bool acknowledged() const {
        return ended && (result == QLatin1String("Saved") || result == QLatin1String("Removed") || result == QLatin1String("done"));
    }
};

std::vector<Op> readLog(const QString& path, const QString& worker) {
    std::vector<Op> ops;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return ops;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QStringList p = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (p.value(0) == QLatin1String("begin") && p.size() >= 3) {
            Op op;
            op.worker = worker;
            op.n = p[1].toInt();
            op.kind = p[2];
            op.number = p.value(3);
            op.rowid = p.value(4).toLongLong();
            op.read = p.value(5);
            op.written = p.value(6);
            op.department = p.value(7).toLongLong();
            ops.push_back(op);
        } else if (p.value(0) == QLatin1String("end") && p.size() == 4 && !ops.empty() && ops.back().n == p[1].toInt()) {
            ops.back().ended = true;
            ops.back().result = p[2];
            if (ops.back().kind == QLatin1String("add") || ops.back().kind == QLatin1String("adddept"))
                ops.back().rowid = p[3].toLongLong();
        }
    }
    return ops;
}

struct Row {
    QString token;
    qint64 department = 0;
};

}  // namespace

class TestStress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    void twoPrograms_data() {
        QTest::addColumn<bool>("kill");
        QTest::newRow("both to the end") << false;
        QTest::newRow("one killed in the middle") << true;
    }

    void twoPrograms() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(bool, kill);
        if (engine != QLatin1String("postgresql")) QSKIP("two programs at once on a server; a file has one user at a time");
        const int operations = 1000;

        test::TempDb db(engine, false);
        std::map<qint64, Row> fixture;
        std::vector<qint64> departments;
        for (int i = 0; i < 4; ++i) departments.push_back(db.addDepartment(QStringLiteral("部门%1").arg(i)));
        for (int i = 0; i < 40; ++i) db.addFarmer(QStringLiteral("P%1").arg(i), departments[size_t(i % 4)], kInitial);
        {
            db::Statement st(db.check(), QStringLiteral("select rowid, 隶属部门 from 农户详细资料"));
            while (st.next()) fixture[st.int64(0)] = {kInitial, st.int64(1)};
        }

        // A third program's main list, open before the two start.
        list::FarmerList list;
        db::Recordset listed;
        list.readViewColumns(db.check());
        list.open(listed, db.check(), true, QStringLiteral("农户编号"));
        QCOMPARE(listed.RecordCount(), 40);

        const QString worker = QCoreApplication::applicationDirPath() + QStringLiteral("/stress_worker");
        const QStringList names{QStringLiteral("甲"), QStringLiteral("乙")};
        QStringList logs;
        std::vector<std::unique_ptr<QProcess>> programs;
        QElapsedTimer took;
        took.start();
        for (int i = 0; i < 2; ++i) {
            logs << db.folder() + QStringLiteral("/worker%1.log").arg(i);
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedChannels);
            p->start(worker, {db.connectionString(), QString::number(11 + i), QString::number(operations), names[i], logs[i]});
            QVERIFY2(p->waitForStarted(), qPrintable(worker));
            programs.push_back(std::move(p));
        }
        if (kill) {
            // The second program is killed once it is well into its run.
            QVERIFY(test::waitFor([&] { return readLog(logs[1], names[1]).size() >= size_t(operations / 3); }, 60000));
            programs[1]->kill();
        }
        for (auto& p : programs) QVERIFY(p->waitForFinished(180000));
        QCOMPARE(programs[0]->exitStatus(), QProcess::NormalExit);
        QCOMPARE(programs[0]->exitCode(), 0);
        if (!kill) QCOMPARE(programs[1]->exitCode(), 0);
        qInfo("%d operations in each of two programs%s: %.1f s", operations, kill ? " (one killed)" : "", double(took.elapsed()) / 1000);

        // Both logs; at most the killed program's last operation is open.
        std::vector<Op> ops;
        for (int i = 0; i < 2; ++i) {
            const std::vector<Op> one = readLog(logs[i], names[i]);
            if (i == 0 || !kill) QCOMPARE(int(one.size()), operations);
            ops.insert(ops.end(), one.begin(), one.end());
        }
        std::vector<const Op*> open;
        QHash<QString, int> tally;
        QStringList errors;
        for (const Op& op : ops) {
            if (!op.ended) open.push_back(&op);
            else ++tally[op.kind + QLatin1Char(' ') + op.result.section(QLatin1Char(' '), 0, 0)];
            if (op.result.startsWith(QLatin1String("error"))) errors << op.kind + QLatin1Char(' ') + op.result;
        }
        QVERIFY(open.size() <= (kill ? 1u : 0u));
        qInfo() << tally;

        // The archive as it is.
        db::Connection& check = db.check();
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 隶属部门 not in (select id from 隶属部门)")).toInt(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from (select quellmark_fold(农户编号) from 农户详细资料 "
                                          "group by 1 having count(*) > 1) t"))
                     .toInt(),
                 0);
        std::map<qint64, Row> now;
        {
            db::Statement st(check, QStringLiteral("select rowid, 姓名, 隶属部门 from 农户详细资料"));
            while (st.next()) now[st.int64(0)] = {st.text(1), st.int64(2)};
        }

        // Every farmer's acknowledged writes, and the departments deleted.
        struct History {
            std::optional<Row> start;        // the fixture's row or the acknowledged add
            std::vector<const Op*> edits;    // acknowledged edits and moves
            std::vector<const Op*> deletes;  // acknowledged deletes
            std::vector<const Op*> maybe;    // the open operation, on this farmer
        };
        std::map<qint64, History> farmers;
        for (const auto& [rowid, row] : fixture) farmers[rowid].start = row;
        std::set<qint64> departmentsGone, departmentsMaybeGone;
        std::vector<const Op*> openAdds;
        for (const Op& op : ops) {
            if (!op.ended) {
                if (op.kind == QLatin1String("deldept")) departmentsMaybeGone.insert(op.department);
                else if (op.kind == QLatin1String("add")) openAdds.push_back(&op);
                else if (op.rowid) farmers[op.rowid].maybe.push_back(&op);
                continue;
            }
            if (!op.acknowledged()) continue;
            if (op.kind == QLatin1String("add")) farmers[op.rowid].start = Row{op.written, op.department};
            else if (op.kind == QLatin1String("edit") || op.kind == QLatin1String("move")) farmers[op.rowid].edits.push_back(&op);
            else if (op.kind == QLatin1String("delete")) farmers[op.rowid].deletes.push_back(&op);
            else if (op.kind == QLatin1String("deldept")) departmentsGone.insert(op.department);
        }

        int overwrites = 0, lost = 0, phantoms = 0;
        auto describe = [](const Op* op) { return QStringLiteral("%1 #%2 %3 %4").arg(op->worker).arg(op->n).arg(op->kind, op->number); };
        for (const auto& [rowid, h] : farmers) {
            if (!h.start) {
                // Written, yet never added by an acknowledged add: the open add of the killed program.
                QVERIFY2(h.edits.empty() && h.deletes.empty(), qPrintable(QStringLiteral("row %1 written but never added").arg(rowid)));
                continue;
            }
            // One chain: from the start, each write read what the one before wrote.
            QHash<QString, const Op*> byRead;
            for (const Op* op : h.edits) {
                if (byRead.contains(op->read)) {
                    ++overwrites;
                    qWarning() << "silent overwrite:" << describe(byRead[op->read]) << "and" << describe(op) << "both read" << op->read;
                }
                byRead.insert(op->read, op);
            }
            Row end = *h.start;
            for (;;) {
                if (const Op* next = byRead.value(end.token)) {
                    end = {next->written, next->department};
                    byRead.remove(next->read);
                    continue;
                }
                // Through the open operation of the killed program, when an acknowledged write read what it wrote.
                const auto through = std::find_if(h.maybe.begin(), h.maybe.end(),
                                                  [&](const Op* m) { return m->read == end.token && byRead.contains(m->written); });
                if (through == h.maybe.end()) break;
                end = {(*through)->written, (*through)->department};
            }
            // An edit that read a state no acknowledged write left: only the open one of the killed program can have left it.
            for (const Op* op : std::as_const(byRead)) {
                const bool afterOpen = std::any_of(h.maybe.begin(), h.maybe.end(), [&](const Op* m) { return m->written == op->read; });
                if (!afterOpen) {
                    ++overwrites;
                    qWarning() << "an acknowledged save that read a state never acknowledged:" << describe(op) << op->read;
                }
            }
            for (const Op* op : h.deletes) {
                // A delete may also have read what the killed program's open
                // edit wrote after the last acknowledged state.
                const bool afterOpen = std::any_of(h.maybe.begin(), h.maybe.end(),
                                                   [&](const Op* m) { return m->read == end.token && m->written == op->read; });
                if (op->read != end.token && !afterOpen) {
                    ++overwrites;
                    qWarning() << "a delete of a row changed since it was read:" << describe(op) << op->read << "last" << end.token;
                }
            }
            const auto there = now.find(rowid);
            // What the open operation of the killed program may have done.
            std::vector<Row> alsoFine;
            bool maybeDeleted = false;
            for (const Op* m : h.maybe) {
                if (m->kind == QLatin1String("delete")) maybeDeleted = true;
                else if (m->read == end.token) alsoFine.push_back({m->written, m->department});
            }
            if (!h.deletes.empty()) {
                if (there != now.end()) {
                    ++lost;
                    qWarning() << "row" << rowid << "deleted by" << describe(h.deletes.front()) << "is still there";
                }
                continue;
            }
            if (there != now.end()) {
                const Row& r = there->second;
                const bool fine = (r.token == end.token && r.department == end.department) ||
                                  std::any_of(alsoFine.begin(), alsoFine.end(),
                                              [&](const Row& a) { return a.token == r.token && a.department == r.department; });
                if (!fine) {
                    ++lost;
                    qWarning() << "row" << rowid << "holds" << r.token << r.department << "instead of" << end.token << end.department;
                }
                continue;
            }
            // Gone without a delete of it: its department went (or may have).
            bool explained = maybeDeleted || departmentsGone.count(end.department) || departmentsMaybeGone.count(end.department);
            for (const Row& a : alsoFine)
                explained = explained || departmentsGone.count(a.department) || departmentsMaybeGone.count(a.department);
            if (!explained) {
                ++lost;
                qWarning() << "row" << rowid << "is gone, last acknowledged" << end.token << "in department" << end.department;
            }
        }
        for (const auto& [rowid, r] : now) {
            const auto h = farmers.find(rowid);
            if (h != farmers.end() && h->second.start) continue;
            const bool openAdd = std::any_of(openAdds.begin(), openAdds.end(), [&](const Op* a) { return a->written == r.token; });
            if (!openAdd) {
                ++phantoms;
                qWarning() << "row" << rowid << r.token << "was never added";
            }
        }
        // The third program's list, reloaded, shows every farmer there is now.
        list.open(listed, db.check(), true, QStringLiteral("农户编号"));
        std::set<QString> shown, stored;
        for (listed.MoveFirst(); !listed.eof(); listed.MoveNext()) shown.insert(listed.value(QStringLiteral("农户编号")).toString());
        for (const QString& n : db.column(QStringLiteral("select 农户编号 from 农户详细资料"))) stored.insert(n);
        QCOMPARE(int(shown.size()), int(now.size()));
        QVERIFY(shown == stored);

        QCOMPARE(overwrites, 0);
        QCOMPARE(lost, 0);
        QCOMPARE(phantoms, 0);
        errors.removeDuplicates();
        QCOMPARE(errors, QStringList());
        // The run was what it means to be: some of every kind got through,
        // and some edits were refused as stale.
        for (const char* k : {"edit Saved", "move Saved", "add Saved", "delete Removed", "deldept done", "adddept done",
                              "edit ChangedMeanwhile", "add DuplicateNumber"})
            QVERIFY2(tally.value(QLatin1String(k)) > 0, k);
    }
};

QUELLMARK_TEST_MAIN(TestStress)
#include "test_stress.moc"
