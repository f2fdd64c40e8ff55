// Many programs on one server at once: CLIENTS processes of this program
// (each a worker with a connection of its own) do what a loan officer does
// at the main window, as the program's core does it: a keystroke's search of
// the list (姓名 Like one or two characters, the list opened and its first
// page read), a farmer opened for the editor, and a save (an edit of a farmer
// of its own, an edit of one of a few farmers every worker shares, a new
// farmer). Each worker is bounded by a count of actions and a time.
//
//   load_bench CONNINFO [--clients N] [--actions A] [--seconds S] [--pause MS]
//
// Between two actions a worker waits as a person does between keystrokes
// and clicks: a random time up to twice MS (default 100; 0: none, every
// worker as fast as it can, more than twenty people could ask).
// First one worker alone, then N at once, on the same archive. Printed: the
// keystroke search's median and 95th percentile in each phase and their
// ratio (target: at most 2 ×), the errors (target: none), and the saves
// checked against the server afterwards (target: none lost, none twice): a
// worker's own farmer holds its last acknowledged save, a shared farmer one
// of the saves acknowledged for it (never a refused one), a new farmer is
// there once. Exit status 0 when every target is met.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Recordset.h"
#include "core/list/FarmerList.h"
#include "core/schema/Columns.h"
#include "core/stores/FarmerStore.h"

namespace {

const QStringList kKeys = {QStringLiteral("张"), QStringLiteral("王"), QStringLiteral("李"), QStringLiteral("刘"),
                           QStringLiteral("陈"), QStringLiteral("杨"), QStringLiteral("赵"), QStringLiteral("黄")};
const QStringList kSecond = {QStringLiteral("明"), QStringLiteral("华"), QStringLiteral("建"),
                             QStringLiteral("国"), QStringLiteral("丽"), QStringLiteral("红")};
constexpr int kShared = 12;  // farmers every worker may edit

// Every farmer number, in rowid order (the same list for every worker).
QStringList farmerNumbers(db::Connection& conn) {
    QStringList numbers;
    db::Statement st(conn, QStringLiteral("select 农户编号 from 农户详细资料 where 农户编号 not like 'LOAD-%' order by rowid"));
    while (st.next()) numbers << st.text(0);
    return numbers;
}

// One worker: prints "search MS", "saved KIND NUMBER TOKEN", "refused KIND
// NUMBER TOKEN WHY" and "error WHAT" lines.
int worker(const QString& conninfo, int index, int clients, int actions, int seconds, int pause) {
    QTextStream out(stdout);
    db::Connection conn;
    conn.Open(db::connectionStringForServer(conninfo));
    const QStringList numbers = farmerNumbers(conn);
    if (numbers.size() < kShared + clients) {
        out << "error too few farmers\n";
        return 1;
    }
    QStringList own;
    for (int i = kShared + index; i < numbers.size() && own.size() < 200; i += clients) own << numbers[i];
    qint64 department = 0;
    {
        db::Statement st(conn, QStringLiteral("select min(id) from 隶属部门"));
        if (st.next()) department = st.int64(0);
    }
    list::FarmerList list;
    list.readViewColumns(conn);
    stores::FarmerStore farmers(conn);
    QRandomGenerator rng(quint32(20270104 + index));
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < actions && clock.elapsed() < seconds * 1000LL; ++n) {
        if (pause > 0) QThread::msleep(rng.bounded(2 * pause + 1));
        const QString token = QStringLiteral("L%1-%2-%3").arg(clients).arg(index).arg(n);
        QString kind, number;
        try {
            // A keystroke: the list searched and its first page read.
            {
                QString typed = kKeys[rng.bounded(int(kKeys.size()))];
                if (rng.bounded(2) == 0) typed += kSecond[rng.bounded(int(kSecond.size()))];
                list::Filter f;
                f.kind = list::Filter::Kind::Search;
                f.column = QStringLiteral("姓名");
                f.comparison = QStringLiteral("Like ");
                f.value = typed;
                list.setFilter(f);
                QElapsedTimer t;
                t.start();
                db::Recordset rs;
                list.open(rs, conn, false, QStringLiteral("农户编号"));
                for (int row = 0; row < 30 && !rs.eof(); ++row, rs.MoveNext()) rs.value(0);
                out << "search " << double(t.nsecsElapsed()) / 1e6 << "\n";
            }
            // The editor: a farmer opened, now and then saved.
            const int pick = rng.bounded(10);
            kind = pick < 5 ? QStringLiteral("own") : pick < 7 ? QStringLiteral("shared") : pick < 8 ? QStringLiteral("add") : QString();
            if (kind.isEmpty()) {
                stores::FarmerImage image;
                farmers.load(numbers[rng.bounded(int(numbers.size()))], &image);
                continue;
            }
            stores::FarmerImage image;
            const bool adding = kind == QLatin1String("add");
            number = adding                         ? QStringLiteral("LOAD-%1-%2-%3").arg(clients).arg(index).arg(n)
                     : kind == QLatin1String("own") ? own[rng.bounded(int(own.size()))]
                                                    : numbers[rng.bounded(kShared)];
            qint64 at = department;
            if (!adding) {
                if (!farmers.load(number, &image)) {
                    out << "error " << number << " not found\n";
                    continue;
                }
                db::Statement st(conn, QStringLiteral("select 隶属部门 from 农户详细资料 where rowid = ?"), {image.rowid});
                if (st.next()) at = st.int64(0);
            }
            const auto result = farmers.save(number, adding ? QString() : number, adding, at,
                                             {{schema::farmer::other, stores::FarmerValue::Text, token}}, adding ? nullptr : &image);
            if (result == stores::FarmerStore::SaveResult::Saved) out << "saved " << kind << " " << number << " " << token << "\n";
            else out << "refused " << kind << " " << number << " " << token << " " << int(result) << "\n";
        } catch (const db::DbError& e) {
            out << "error " << e.description().simplified() << "\n";
        }
        out.flush();
    }
    return 0;
}

struct Phase {
    std::vector<double> searches;
    int errors = 0, saved = 0, refused = 0;
    QStringList errorTexts;
    // number → tokens acknowledged, in the order each worker acknowledged them
    QHash<QString, QStringList> ownSaved, sharedSaved;
    QSet<QString> sharedRefused;
    QStringList added;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

QString load() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

Phase runPhase(const QString& self, const QString& conninfo, int clients, int actions, int seconds, int pause) {
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < clients; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(self, {QStringLiteral("--worker"), QString::number(i), QString::number(clients), QString::number(actions),
                        QString::number(seconds), QString::number(pause), conninfo});
        workers.push_back(std::move(p));
    }
    Phase phase;
    for (auto& p : workers) {
        if (!p->waitForFinished((seconds + 120) * 1000) || p->exitCode() != 0) {
            ++phase.errors;
            phase.errorTexts << QStringLiteral("a worker did not finish");
            p->kill();
            p->waitForFinished();
        }
        for (const QByteArray& raw : p->readAllStandardOutput().split('\n')) {
            const QStringList w = QString::fromUtf8(raw).split(QLatin1Char(' '));
            if (w[0] == QLatin1String("search") && w.size() == 2) phase.searches.push_back(w[1].toDouble());
            else if (w[0] == QLatin1String("saved") && w.size() == 4) {
                ++phase.saved;
                if (w[1] == QLatin1String("own")) phase.ownSaved[w[2]] << w[3];
                else if (w[1] == QLatin1String("shared")) phase.sharedSaved[w[2]] << w[3];
                else phase.added << w[2];
            } else if (w[0] == QLatin1String("refused") && w.size() >= 4) {
                ++phase.refused;
                phase.sharedRefused.insert(w[3]);
                if (w[1] != QLatin1String("shared")) {  // only shared farmers meet another worker's save
                    ++phase.errors;
                    phase.errorTexts << QString::fromUtf8(raw);
                }
            } else if (w[0] == QLatin1String("error")) {
                ++phase.errors;
                phase.errorTexts << QString::fromUtf8(raw);
            }
        }
    }
    return phase;
}

// Saves that the server does not hold as acknowledged, and new farmers there twice.
void checkSaves(db::Connection& conn, const Phase& phase, int& lost, int& twice) {
    auto other = [&](const QString& number) {
        db::Statement st(conn, QStringLiteral("select 其他 from 农户详细资料 where 农户编号 = ?"), {number});
        return st.next() ? st.text(0) : QStringLiteral("<none>");
    };
    for (auto it = phase.ownSaved.begin(); it != phase.ownSaved.end(); ++it)
        if (other(it.key()) != it.value().back()) ++lost;
    for (auto it = phase.sharedSaved.begin(); it != phase.sharedSaved.end(); ++it) {
        const QString now = other(it.key());
        if (!it.value().contains(now) || phase.sharedRefused.contains(now)) ++lost;
    }
    for (const QString& number : phase.added) {
        db::Statement st(conn, QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = ?"), {number});
        const qint64 n = st.next() ? st.int64(0) : 0;
        if (n == 0) ++lost;
        if (n > 1) ++twice;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 7 && args[0] == QLatin1String("--worker"))
        return worker(args[6], args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
    int clients = 20, actions = 150, seconds = 90, pause = 100;
    QString conninfo;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--clients") && i + 1 < args.size()) clients = args[++i].toInt();
        else if (args[i] == QLatin1String("--actions") && i + 1 < args.size()) actions = args[++i].toInt();
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size()) seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--pause") && i + 1 < args.size()) pause = args[++i].toInt();
        else conninfo = args[i];
    }
    if (conninfo.isEmpty() || clients < 1 || actions < 1 || seconds < 1 || pause < 0) {
        std::fprintf(stderr, "usage: load_bench CONNINFO [--clients N] [--actions A] [--seconds S] [--pause MS]\n");
        return 2;
    }
    QTextStream out(stdout);
    const QString self = QCoreApplication::applicationFilePath();
    try {
        db::Connection conn;
        conn.Open(db::connectionStringForServer(conninfo));
        conn.execute(QStringLiteral("delete from 农户详细资料 where 农户编号 like 'LOAD-%'"));
        out << "load before: " << load() << "\n" << Qt::flush;
        // Each phase's saves are checked before the next phase writes.
        int lost = 0, twice = 0;
        const Phase one = runPhase(self, conninfo, 1, actions, seconds, pause);
        checkSaves(conn, one, lost, twice);
        out << "load after one client: " << load() << "\n" << Qt::flush;
        const Phase many = runPhase(self, conninfo, clients, actions, seconds, pause);
        checkSaves(conn, many, lost, twice);
        out << "load after " << clients << " clients: " << load() << "\n";
        const double p95one = percentile(one.searches, 0.95), p95many = percentile(many.searches, 0.95);
        const double ratio = p95one > 0 ? p95many / p95one : 0;
        out << QStringLiteral("one client:  %1 keystroke searches, median %2 ms, p95 %3 ms; %4 saves, %5 refused, %6 errors\n")
                   .arg(one.searches.size())
                   .arg(percentile(one.searches, 0.5), 0, 'f', 1)
                   .arg(p95one, 0, 'f', 1)
                   .arg(one.saved)
                   .arg(one.refused)
                   .arg(one.errors);
        out << QStringLiteral(
                   "%1 clients: %2 keystroke searches, median %3 ms, p95 %4 ms; %5 saves, %6 refused (a shared farmer "
                   "saved by another meanwhile), %7 errors\n")
                   .arg(clients)
                   .arg(many.searches.size())
                   .arg(percentile(many.searches, 0.5), 0, 'f', 1)
                   .arg(p95many, 0, 'f', 1)
                   .arg(many.saved)
                   .arg(many.refused)
                   .arg(many.errors);
        for (const QString& e : one.errorTexts + many.errorTexts.mid(0, 10)) out << "  " << e << "\n";
        const int errors = one.errors + many.errors;
        out << QStringLiteral("| keystroke search p95, %1 clients vs one | %2 / %3 = %4 | ≤ 2 | %5 |\n")
                   .arg(clients)
                   .arg(p95many, 0, 'f', 1)
                   .arg(p95one, 0, 'f', 1)
                   .arg(ratio, 0, 'f', 2)
                   .arg(ratio <= 2 ? QStringLiteral("met") : QStringLiteral("MISSED"));
        out << QStringLiteral("| errors | %1 | 0 | %2 |\n").arg(errors).arg(errors == 0 ? QStringLiteral("met") : QStringLiteral("MISSED"));
        out << QStringLiteral("| saves lost / twice | %1 / %2 | 0 / 0 | %3 |\n")
                   .arg(lost)
                   .arg(twice)
                   .arg(lost == 0 && twice == 0 ? QStringLiteral("met") : QStringLiteral("MISSED"));
        conn.execute(QStringLiteral("delete from 农户详细资料 where 农户编号 like 'LOAD-%'"));
        return ratio <= 2 && errors == 0 && lost == 0 && twice == 0 ? 0 : 1;
    } catch (const db::DbError& e) {
        out << "load_bench: " << e.description() << "\n";
        return 1;
    }
}
