// What the change history costs, each against its baseline in the same run:
//
//  - the import of 100,000 farmers with --update (every farmer's 状态
//    written back: one column changed each) into the archive with its
//    history, against the same import into a copy whose history triggers
//    are dropped. Target: ≤ 1.3 ×.
//  - the editor's save of one farmer (FarmerStore::save with the row as read),
//    repeated, with and without the history's triggers, on the file and (with
//    QUELLMARK_TEST_PG) on a server archive of the same 100,000 farmers.
//    Target: ≤ 1.2 ×.
//  - `history verify` of 1,000,000 entries against sha256sum over the same
//    bytes (each entry's hash input, written out to a file). Target: ≤ 2 ×.
//
//   history_bench [repetitions] [import,save,verify]   (default: all three)
//
// Prints the medians and the ratios.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/db/Connection.h"
#include "core/db/Transaction.h"
#include "core/export/FarmerExport.h"
#include "core/import/FarmerImport.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/History.h"
#include "core/schema/SchemaVersion.h"
#include "core/stores/FarmerStore.h"

namespace {

// Takes the list by value, so sorting leaves the caller's order alone. With an even count it picks
// the upper of the two middle values: of 4 runs, index 2, the third smallest. The list must not be
// empty; main sees to that by timing at least one repetition.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void line(const char* what, double ms) { printf("%-58s %10.1f ms\n", what, ms); }
// The verdict compares the unrounded ratio, and a ratio equal to the target is met. A ratio of
// 1.304 against 1.3 therefore prints as 1.30 and still MISSED.
void ratio(const char* what, double r, double target) {
    printf("%-58s %10.2f   target <= %.1f  %s\n", what, r, target, r <= target ? "met" : "MISSED");
}

// Drops the history's triggers of a file (what the baseline runs without).
void dropFileHistoryTriggers(const QString& path) {
    db::Connection c;
    c.Open(db::connectionStringForFile(path));
    // Three conditions pick what goes: the object's SQL creates a trigger, its name starts with
    // 修改记录_, and the name lacks 不能. Triggers with 不能 in the name stay in the baseline too.
    for (const QString& name : schema::historyObjects())
        if (schema::programObjectSql(name).startsWith(QLatin1String("CREATE TRIGGER")) && name.startsWith(QStringLiteral("修改记录_")) &&
            !name.contains(QStringLiteral("不能")))
            c.execute(QStringLiteral("drop trigger if exists [%1]").arg(name));
}

void dropServerHistoryTriggers(db::Connection& c) {
    // On the server the trigger has one name on every table that carries it, so the catalog is
    // asked for those tables, limited to the current schema.
    db::Statement st(c, QStringLiteral("select c.relname from pg_trigger t join pg_class c on c.oid = t.tgrelid "
                                       "where t.tgname = 'quellmark_history' and c.relnamespace = "
                                       "(select oid from pg_namespace where nspname = current_schema())"));
    QStringList tables;
    while (st.next()) tables << st.text(0);
    // The drops start only after the names have been read to the end, so the catalog is not
    // changed while the query is still stepping through it.
    for (const QString& t : tables) c.execute(QStringLiteral("drop trigger quellmark_history on \"%1\"").arg(t));
}

// Returns the milliseconds of the import alone: the connection is opened and the options set
// before the clock starts.
double importOnce(const QString& archive, const QString& csv) {
    db::Connection to;
    to.Open(db::connectionStringForFile(archive));
    farmer_import::Options o;
    o.existing = farmer_import::Existing::Update;
    QElapsedTimer t;
    t.start();
    const farmer_import::Report report = farmer_import::run(to, csv, o);
    const double ms = t.nsecsElapsed() / 1e6;
    // With 100,000 farmers in the file, fewer than 99,000 updates means the run timed something
    // other than the intended work. It is reported on stderr, and the time is still returned.
    if (report.updated < 99000) fprintf(stderr, "only %d updated\n", report.updated);
    return ms;
}

// The editor's save: load the farmer, change one column, save with the
// image; `saves` times over different farmers. Milliseconds per save.
double saves(db::Connection& conn, int saves, int round) {
    stores::FarmerStore store(conn);
    QStringList numbers;
    {
        // Spreads the farmers over the table instead of taking neighbours: rowids 1, 398, 795 and
        // so on. With rowids from 1 to 100,000, the 200th is 79,004, so a limit of 200 can be
        // filled.
        db::Statement st(conn, QStringLiteral("select 农户编号, 隶属部门 from 农户详细资料 where rowid % 397 = 1 limit ?"), {saves});
        while (st.next()) numbers << st.text(0);
    }
    // The clock starts after the numbers are collected, but covers the load, the department query
    // and the save of each farmer.
    QElapsedTimer t;
    t.start();
    for (const QString& n : numbers) {
        stores::FarmerImage image;
        if (!store.load(n, &image)) continue;
        qint64 dept = 0;
        {
            db::Statement d(conn, QStringLiteral("select 隶属部门 from 农户详细资料 where 农户编号 = ?"), {n});
            if (d.next()) dept = d.int64(0);
        }
        // The round makes the value differ from the one the round before left: round 0 writes 2万元,
        // round 1 writes 3万元. Repeating a value would leave the column unchanged.
        const std::vector<stores::FarmerValue> values{
            {QStringLiteral("核定借款额度"), stores::FarmerValue::Text, QStringLiteral("%1万元").arg(round + 2)}};
        store.save(n, n, false, dept, values, &image);
    }
    // The lower bound of 1 avoids a division by zero when the query finds no farmer.
    return t.nsecsElapsed() / 1e6 / double(std::max<qsizetype>(1, numbers.size()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    history::setAccount(QStringLiteral("bench"));
    // atoi gives 0 for text that is not a number; raising it to 1 keeps every median supplied with
    // a value.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString parts = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("import,save,verify");
    // The parts are found as substrings, so their order and the separator do not matter, and an
    // unknown word is ignored.
    const bool timeImport = parts.contains(QStringLiteral("import")), timeSave = parts.contains(QStringLiteral("save")),
               timeVerify = parts.contains(QStringLiteral("verify"));
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/history_bench-XXXXXX"));
    const QString source = temp.filePath(QStringLiteral("source.mdb"));
    if (timeImport || timeSave) {
        schema::CreateOptions o;
        o.demo = true;
        o.farmers = 100000;
        o.departments = 1000;
        schema::createDatabase(source, o);
    }
    const QString csv = temp.filePath(QStringLiteral("farmers.csv"));
    if (timeImport || timeSave) {
        db::Connection from;
        from.Open(db::connectionStringForFile(source));
        // Exported before the update below, so the file keeps the original 状态 for the import to
        // write back.
        farmer_export::run(from, farmer_export::viewColumns(from), xls::Format::Csv, csv);
        // The archive as it is now: every farmer's 状态 other than in the file.
        db::Transaction tx(from);
        from.execute(QStringLiteral("update 农户详细资料 set 状态 = '待查'"));
        tx.commit();
    }

    // The import with --update.
    std::vector<double> with, without;
    qint64 grown = 0, baseSize = 0;
    // Also runs when only the saves are asked for, because that part works on the with.mdb and
    // without.mdb that the last round leaves behind.
    for (int r = 0; r < ((timeImport || timeSave) ? repetitions : 0); ++r) {
        const QString a = temp.filePath(QStringLiteral("with.mdb")), b = temp.filePath(QStringLiteral("without.mdb"));
        // QFile::copy does not overwrite an existing file, so the last round's copies have to go
        // first. Each round then starts from the same source.
        QFile::remove(a);
        QFile::remove(b);
        QFile::copy(source, a);
        QFile::copy(source, b);
        dropFileHistoryTriggers(b);
        // Alternate the order so that neither side always runs on a warmer cache.
        const qint64 before = QFileInfo(a).size();
        if (r % 2) {
            without.push_back(importOnce(b, csv));
            with.push_back(importOnce(a, csv));
        } else {
            with.push_back(importOnce(a, csv));
            without.push_back(importOnce(b, csv));
        }
        // Overwritten in each round; the growth printed below is that of the last one.
        grown = QFileInfo(a).size() - before;
        baseSize = before;
    }
    if (timeImport) {
        printf("100,000 farmers, medians of %d\n", repetitions);
        line("import --update, no history (baseline)", median(without));
        line("import --update, with the history", median(with));
        ratio("ratio import with / without", median(with) / median(without), 1.3);
        // The divisor is the 100,000 farmers' entries and one more. A growth of 30,000,000 bytes
        // would print as 30.0 MB and 300 bytes an entry.
        printf("%-58s %10.1f MB (%.0f bytes an entry; the archive %.1f MB)\n", "the archive's growth by the import's 100,001 entries",
               grown / 1e6, double(grown) / 100001.0, baseSize / 1e6);
    }

    // The editor's save on the file.
    if (timeSave) {
        const QString a = temp.filePath(QStringLiteral("with.mdb")), b = temp.filePath(QStringLiteral("without.mdb"));
        db::Connection ca, cb;
        ca.Open(db::connectionStringForFile(a));
        cb.Open(db::connectionStringForFile(b));
        std::vector<double> sa, sb;
        for (int r = 0; r < repetitions; ++r) {
            sb.push_back(saves(cb, 200, r));
            sa.push_back(saves(ca, 200, r));
        }
        line("editor's save on the file, no history (baseline)", median(sb));
        line("editor's save on the file, with the history", median(sa));
        ratio("ratio save with / without (file)", median(sa) / median(sb), 1.2);
    }

    // The editor's save on a server.
    const QString pg = qEnvironmentVariable("QUELLMARK_TEST_PG");
    if (timeSave && !pg.isEmpty()) {
        db::Connection admin;
        admin.Open(db::connectionStringForServer(pg));
        // The process id keeps the database names of two runs on one server apart.
        const QString stem = QStringLiteral("qm_hbench_%1").arg(QCoreApplication::applicationPid());
        QStringList names{stem + QStringLiteral("_a"), stem + QStringLiteral("_b")};
        for (const QString& n : names) {
            admin.execute(QStringLiteral("create database %1").arg(n));
            QString ci = pg;
            // Only the database name is exchanged: "host=h dbname=x user=u" becomes "host=h
            // dbname=qm_hbench_4711_a user=u". QUELLMARK_TEST_PG must therefore name its database
            // as dbname=.
            ci.replace(QRegularExpression(QStringLiteral("dbname=\\S+")), QStringLiteral("dbname=") + n);
            schema::copyArchive(temp.filePath(QStringLiteral("with.mdb")), ci);
        }
        auto conninfo = [&](const QString& n) {
            QString ci = pg;
            return ci.replace(QRegularExpression(QStringLiteral("dbname=\\S+")), QStringLiteral("dbname=") + n);
        };
        db::Connection ca, cb;
        ca.Open(db::connectionStringForServer(conninfo(names[0])));
        cb.Open(db::connectionStringForServer(conninfo(names[1])));
        // Both databases are copied from with.mdb, so they differ only in the triggers dropped
        // here.
        dropServerHistoryTriggers(cb);
        std::vector<double> sa, sb;
        for (int r = 0; r < repetitions; ++r) {
            sb.push_back(saves(cb, 200, r));
            sa.push_back(saves(ca, 200, r));
        }
        // PostgreSQL refuses to drop a database that still has sessions, so both connections close
        // before the drops, which go through admin.
        ca.Close();
        cb.Close();
        line("editor's save on a server, no history (baseline)", median(sb));
        line("editor's save on a server, with the history", median(sa));
        ratio("ratio save with / without (server)", median(sa) / median(sb), 1.2);
        for (const QString& n : names) admin.execute(QStringLiteral("drop database %1").arg(n));
    }

    // history verify of a million entries.
    if (timeVerify) {
        const QString h = temp.filePath(QStringLiteral("history.mdb"));
        schema::createDatabase(h, schema::CreateOptions{});
        db::Connection c;
        c.Open(db::connectionStringForFile(h));
        {
            db::Transaction tx(c);
            // One statement inserts a million rows into Note, numbered by the recursive query; the
            // history entries to verify come from these inserts.
            c.execute(
                QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000) "
                               "insert into Note (Note) select '第' || i || '条:本周的盘点与核对' from n"));
            tx.commit();
        }
        // The same bytes as the hash reads: each entry's previous hash and fields.
        const QString bytes = temp.filePath(QStringLiteral("entries.bin"));
        {
            // The inner block ends the file's life before its size is read and sha256sum opens it,
            // so all buffered bytes are on disk by then.
            QFile out(bytes);
            out.open(QIODevice::WriteOnly);
            db::Statement st(
                c, QStringLiteral("select 序号, 批次, 时间, 用户名, 地址, 种类, 表名, 对象, 内容, 散列 from 修改记录 order by 序号"));
            // The first entry has no predecessor; 64 zero characters stand in for its hash.
            QByteArray previous(64, '0');
            QByteArray buffer;
            while (st.next()) {
                buffer += previous;
                for (int i = 0; i < 9; ++i) {
                    // The separator goes before each of the nine fields, so "ab", "c" and "a",
                    // "bc" give different bytes. A null becomes a zero byte, which keeps it
                    // distinct from empty text.
                    buffer += '\x1f';
                    if (st.isNull(i)) buffer += '\0';
                    else buffer += st.text(i).toUtf8();
                }
                // Column 9 is this entry's own hash, carried into the next row; the query's order
                // by 序号 is what makes that the right one.
                previous = st.text(9).toUtf8();
                // Writes out whenever more than 1 MiB has gathered, so memory stays bounded; the
                // remainder follows after the loop.
                if (buffer.size() > (1 << 20)) {
                    out.write(buffer);
                    buffer.clear();
                }
            }
            out.write(buffer);
        }
        std::vector<double> v, s;
        qint64 entries = 0;
        for (int r = 0; r < repetitions; ++r) {
            QElapsedTimer t;
            t.start();
            const history::Finding f = history::verify(c);
            v.push_back(t.nsecsElapsed() / 1e6);
            entries = f.entries;
            // A history not found whole is reported on stderr, while its time still counts.
            if (f.kind != history::Finding::Whole) fprintf(stderr, "%s\n", qPrintable(f.text));
            t.restart();
            QProcess sum;
            sum.start(QStringLiteral("sha256sum"), {bytes});
            // -1 waits without limit, where the default gives up after 30 seconds. The time
            // includes starting the process.
            sum.waitForFinished(-1);
            s.push_back(t.nsecsElapsed() / 1e6);
        }
        printf("%lld entries, %.1f MB hashed\n", qlonglong(entries), QFileInfo(bytes).size() / 1e6);
        line("sha256sum over the same bytes (baseline)", median(s));
        line("history verify", median(v));
        ratio("ratio verify / sha256sum", median(v) / median(s), 2.0);
    }
    // The status is 0 even when a target is missed; that shows only in the printed lines.
    return 0;
}
