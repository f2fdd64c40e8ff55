// The summary a manager reports upward: the whole company by 下级部门 with
// every measure (summary::run, as 统计分析 and `quellmark-db report` make it:
// the departments and the company read, one grouped query over the
// amounts as typed, the groups folded into the company's children) against
// the raw grouped sum() and count() over a copy of the same rows with the
// amounts already as numbers (bench/summary_data.sh makes both), in the
// same engine and the same run. Only the queries are timed, not the
// process's start nor the connection's opening.
//
//   summary_bench ARCHIVE NUMBERS [--check] [benchmark arguments]
//
// ARCHIVE is the archive (a file, or a server's conninfo), NUMBERS the
// database of the table 金额 (a file, or a conninfo on the same server).
// Before any timing the two queries' totals are compared: the households,
// and per measure the cells read and their sum to the cent; a difference
// ends the program with status 1 (--check: only that, nothing timed).
#include <QCoreApplication>
#include <cmath>
#include <cstdio>
#include <sqlite3.h>

#include "bench/BenchSupport.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/report/Summary.h"
#include "core/schema/ArchiveCopy.h"

namespace {

// The baseline: what the summary sums, over numbers, grouped by the
// department's id (the engine's grouping; the fold into the company's
// children is the program's own, a few thousand groups).
const char* const kRawSql =
    "select 隶属部门, count(*), sum(家庭人口), count(家庭人口), sum([承包土地(亩)]), count([承包土地(亩)]), "
    "sum(核定借款额度), count(核定借款额度), sum([欠信用社贷(万元)]), count([欠信用社贷(万元)]), "
    "sum([民间借贷(万元)]), count([民间借贷(万元)]), sum([收入(元)1]), count([收入(元)1]), "
    "sum([收入(元)2]), count([收入(元)2]) from 金额 group by 隶属部门";
const char* const kRawSqlServer =
    "select 隶属部门, count(*), sum(家庭人口), count(家庭人口), sum(\"承包土地(亩)\"), count(\"承包土地(亩)\"), "
    "sum(核定借款额度), count(核定借款额度), sum(\"欠信用社贷(万元)\"), count(\"欠信用社贷(万元)\"), "
    "sum(\"民间借贷(万元)\"), count(\"民间借贷(万元)\"), sum(\"收入(元)1\"), count(\"收入(元)1\"), "
    "sum(\"收入(元)2\"), count(\"收入(元)2\") from 金额 group by 隶属部门";

db::Connection* g_conn = nullptr;
sqlite3* g_raw = nullptr;
PGconn* g_pg = nullptr;
bool g_server = false;

const summary::Request kRequest{0, summary::By::ChildDepartment, summary::By::None};

struct Totals {
    qint64 households = 0;
    double sum[summary::kMeasures]{};
    qint64 counted[summary::kMeasures]{};
    qint64 groups = 0;
};

Totals programTotals() {
    const summary::Table t = summary::run(*g_conn, kRequest);
    Totals out;
    out.households = t.total.households;
    for (int m = 0; m < summary::kMeasures; ++m) {
        out.sum[m] = t.total.sum[size_t(m)];
        out.counted[m] = t.total.counted[size_t(m)];
    }
    out.groups = t.rowLabels.size();
    return out;
}

// The baseline's groups added up (column 1 the households, then per measure
// its sum and its count).
Totals rawTotals() {
    Totals out;
    auto add = [&](int column, double value) {
        if (column == 1) out.households += qint64(value);
        else if (column % 2 == 0) out.sum[column / 2 - 1] += value;
        else out.counted[column / 2 - 1] += qint64(value);
    };
    if (g_server) {
        const bench::RawLibpq& pq = bench::rawLibpq();
        PGresult* res = pq.exec(g_pg, kRawSqlServer);
        if (pq.resultStatus(res) != PGRES_TUPLES_OK) throw std::runtime_error(pq.resultErrorMessage(res));
        for (int r = 0; r < pq.ntuples(res); ++r) {
            ++out.groups;
            for (int c = 1; c < pq.nfields(res); ++c)
                if (!pq.getisnull(res, r, c)) add(c, std::strtod(pq.getvalue(res, r, c), nullptr));
        }
        pq.clear(res);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(g_raw, kRawSql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(g_raw));
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++out.groups;
        for (int c = 1; c < sqlite3_column_count(st); ++c)
            if (sqlite3_column_type(st, c) != SQLITE_NULL) add(c, sqlite3_column_double(st, c));
    }
    sqlite3_finalize(st);
    return out;
}

// The two queries summed the same rows: the same households, and per
// measure the same cells read and the same sum to the cent. Prints each
// figure; false on any difference.
bool sameTotals() {
    const Totals p = programTotals(), r = rawTotals();
    bool same = p.households == r.households && p.households > 0;
    std::printf("%-22s %20s %20s\n", "", "summary", "numbers");
    std::printf("%-22s %20lld %20lld%s\n", "households", qlonglong(p.households), qlonglong(r.households),
                p.households == r.households ? "" : "  DIFFERENT");
    for (int m = 0; m < summary::kMeasures; ++m) {
        const QByteArray name = summary::measureCaption(summary::measureColumns()[size_t(m)]).toUtf8();
        // Sums of amounts given to the fen at most: equal to the cent when
        // they differ by less than half of one.
        const bool sum = std::fabs(p.sum[m] - r.sum[m]) < 0.005, counted = p.counted[m] == r.counted[m];
        same = same && sum && counted;
        std::printf("%-22s %20.2f %20.2f%s\n", (name + " sum").constData(), p.sum[m], r.sum[m], sum ? "" : "  DIFFERENT");
        std::printf("%-22s %20lld %20lld%s\n", (name + " read").constData(), qlonglong(p.counted[m]), qlonglong(r.counted[m]),
                    counted ? "" : "  DIFFERENT");
    }
    std::printf("groups: %lld of the summary (the company's children), %lld of the baseline (departments)\n", qlonglong(p.groups),
                qlonglong(r.groups));
    return same;
}

void BM_Summary_Program(benchmark::State& state) {
    qint64 households = 0;
    for (auto _ : state) {
        const summary::Table t = summary::run(*g_conn, kRequest);
        households = t.total.households;
        benchmark::DoNotOptimize(households);
    }
    state.counters["households"] = double(households);
}

void BM_Summary_Raw(benchmark::State& state) {
    long rows = 0;
    for (auto _ : state) rows = g_server ? bench::rawReadServer(g_pg, kRawSqlServer).rows : bench::rawRead(g_raw, kRawSql).rows;
    state.counters["groups"] = double(rows);
}

}  // namespace

BENCHMARK(BM_Summary_Program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Summary_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    bool checkOnly = false;
    std::vector<char*> rest{argv[0]};
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") checkOnly = true;
        else if (a.rfind("--", 0) == 0) rest.push_back(argv[i]);
        else paths << QString::fromLocal8Bit(argv[i]);
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: summary_bench ARCHIVE NUMBERS [--check] [benchmark arguments]\n");
        return 2;
    }
    int benchArgc = int(rest.size());
    benchmark::Initialize(&benchArgc, rest.data());
    QCoreApplication app(argc, argv);
    try {
        g_server = schema::namesServer(paths[0]);
        db::Connection conn;
        conn.Open(g_server ? db::connectionStringForServer(paths[0]) : db::connectionStringForFile(paths[0]));
        g_conn = &conn;
        if (g_server) g_pg = bench::rawOpenServer(paths[1]);
        else g_raw = bench::rawOpen(paths[1]);

        std::printf("== the totals of both queries (%s)\n", g_server ? "server" : "file");
        if (!sameTotals()) {
            std::printf("the summary and the baseline did not sum the same rows\n");
            return 1;
        }
        std::printf("the same rows: met\n");
        if (checkOnly) return 0;

        bench::MedianReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const std::vector<bench::Target> targets = {
            {"summary by 下级部门, every measure, vs grouped sum() over numbers", "BM_Summary_Program", "BM_Summary_Raw", 1.5},
        };
        return bench::printRatios(reporter, targets) == 0 ? 0 : 1;
    } catch (const db::DbError& e) {
        std::fprintf(stderr, "summary_bench: %s\n", e.description().toUtf8().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "summary_bench: %s\n", e.what());
    }
    return 1;
}
