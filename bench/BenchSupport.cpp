/*
 * Gives the benchmark programs a database to work on, raw readers to measure against, and a scored
 * report. benchFolder finds or makes the file that rawOpen opens and rawRead steps through;
 * rawOpenServer and rawReadServer do the same on a server, through function pointers that rawLibpq
 * loads once. Both readers feed what they read into a sum or an optimisation barrier, so the
 * compiler cannot drop the work being timed. MedianReporter collects times under shortened names
 * during the run, and printRatios looks them up there, so it has to be called afterwards with the
 * same reporter.
 */
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "core/schema/DatabaseCreator.h"

namespace bench {

// The two sizes matter only when the database is made. An existing Data.mdb is returned whatever
// it holds, so asking for 1,000 farmers after a run with 100,000 still gives the large one.
QString benchFolder(int farmers, int departments) {
    const QString given = qEnvironmentVariable("QUELLMARK_BENCH_DIR");
    if (!given.isEmpty()) {
        // A folder given from outside is never filled here: without a database in it the run stops
        // instead of measuring something else.
        if (!QFile::exists(given + QStringLiteral("/Data.mdb")))
            throw std::runtime_error("QUELLMARK_BENCH_DIR has no Data.mdb: " + given.toStdString());
        return given;
    }
    // Otherwise the cache beside the benchmark programs, made on first use.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data");
    const QString path = folder + QStringLiteral("/Data.mdb");
    if (!QFile::exists(path)) {
        QDir().mkpath(folder);
        std::fprintf(stderr, "making a database of %d farmers in %d departments in %s ...\n", farmers, departments,
                     folder.toLocal8Bit().constData());
        schema::CreateOptions o;
        o.adminName = QStringLiteral("admin");
        o.adminPassword = QStringLiteral("bench");
        o.demo = true;
        o.farmers = farmers;
        o.departments = departments;
        schema::createDatabase(path, o);
    }
    return folder;
}

sqlite3* rawOpen(const QString& path) {
    sqlite3* db = nullptr;
    // Read-only and without the create flag, so a missing file is an error and not a new, empty
    // database.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path.toStdString());
    return db;
}

RawResult rawRead(sqlite3* db, const char* sql, const std::vector<std::string>& params) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db) + " in " + sql);
    // SQLite numbers parameters from 1 and the vector from 0, hence i + 1. SQLITE_TRANSIENT makes
    // SQLite take its own copy of each text.
    for (size_t i = 0; i < params.size(); ++i) sqlite3_bind_text(st, int(i + 1), params[i].data(), int(params[i].size()), SQLITE_TRANSIENT);
    RawResult r;
    long long sum = 0;
    // Declared outside the loop because its last value is needed after it: SQLITE_DONE means all
    // rows were read, anything else that stepping failed midway.
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: sum += sqlite3_column_int64(st, c); break;
            case SQLITE_FLOAT: sum += (long long)sqlite3_column_double(st, c); break;
            case SQLITE_TEXT: {
                const unsigned char* t = sqlite3_column_text(st, c);
                benchmark::DoNotOptimize(t);
                // Asked for after sqlite3_column_text, so it is the length of the UTF-8 form just
                // fetched. Integers and reals go into sum and add no bytes.
                r.bytes += sqlite3_column_bytes(st, c);
                break;
            }
            case SQLITE_BLOB: {
                const void* b = sqlite3_column_blob(st, c);
                benchmark::DoNotOptimize(b);
                r.bytes += sqlite3_column_bytes(st, c);
                break;
            }
            default: break;
            }
        }
        ++r.rows;
    }
    // Finalized before the check so that the statement is released on the error path too; the
    // connection still holds the message of the failed step.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db));
    benchmark::DoNotOptimize(sum);
    return r;
}

// The static is filled on the first call, and later calls return the same table. If loading
// throws, it stays uninitialised and the next call tries again.
const RawLibpq& rawLibpq() {
    static const RawLibpq pq = [] {
        // RTLD_LOCAL keeps the library's symbols out of the global scope, apart from the program's
        // functions of the same names. The handle is not closed, since the pointers must stay
        // valid until the process ends.
        void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(std::string("libpq.so.5: ") + dlerror());
        // The target type is deduced from the field passed in, so each cast follows the
        // declaration in libpq-fe.h. A missing symbol throws at once and leaves no null pointer to
        // be called later.
        auto find = [library](auto& pointer, const char* name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(library, name));
            if (!pointer) throw std::runtime_error(std::string("libpq.so.5 without ") + name);
        };
        RawLibpq f{};
        find(f.connectdb, "PQconnectdb");
        find(f.status, "PQstatus");
        find(f.errorMessage, "PQerrorMessage");
        find(f.exec, "PQexec");
        find(f.execParams, "PQexecParams");
        find(f.resultStatus, "PQresultStatus");
        find(f.resultErrorMessage, "PQresultErrorMessage");
        find(f.ntuples, "PQntuples");
        find(f.nfields, "PQnfields");
        find(f.getisnull, "PQgetisnull");
        find(f.getvalue, "PQgetvalue");
        find(f.getlength, "PQgetlength");
        find(f.clear, "PQclear");
        find(f.finish, "PQfinish");
        return f;
    }();
    return pq;
}

PGconn* rawOpenServer(const QString& conninfo) {
    const RawLibpq& pq = rawLibpq();
    PGconn* conn = pq.connectdb(conninfo.toUtf8().constData());
    if (pq.status(conn) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to " + conninfo.toStdString() + ": " + pq.errorMessage(conn));
    // Makes the server send text as UTF-8, the encoding in which rawRead counts it. The result
    // object has to be cleared even though nothing reads it.
    pq.clear(pq.exec(conn, "set client_encoding = 'UTF8'"));
    return conn;
}

RawResult rawReadServer(PGconn* conn, const char* sql, const std::vector<std::string>& params) {
    const RawLibpq& pq = rawLibpq();
    std::vector<const char*> values;
    // Holds pointers into the caller's strings, not copies; params outlives the call below, which
    // is all they need.
    for (const std::string& p : params) values.push_back(p.c_str());
    PGresult* res = pq.execParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    // A query that finds no rows still passes; a statement that returns no result set, such as an
    // update, ends up here as an error.
    if (pq.resultStatus(res) != PGRES_TUPLES_OK) {
        // Copied first, because the message belongs to res and goes with it.
        const std::string why = pq.resultErrorMessage(res);
        pq.clear(res);
        throw std::runtime_error("query: " + why + " in " + sql);
    }
    RawResult r;
    long long sum = 0;
    const int rows = pq.ntuples(res), columns = pq.nfields(res);
    for (int i = 0; i < rows; ++i) {
        for (int c = 0; c < columns; ++c) {
            if (pq.getisnull(res, i, c)) continue;
            const char* v = pq.getvalue(res, i, c);
            benchmark::DoNotOptimize(v);
            // Valid for an empty value too, since libpq ends each value with a zero byte.
            sum += v[0];
            // Counts the text form of numbers as well: 12345 adds 5 bytes here but none in
            // rawRead, so the byte totals of the two engines differ for the same rows.
            r.bytes += pq.getlength(res, i, c);
        }
        ++r.rows;
    }
    pq.clear(res);
    benchmark::DoNotOptimize(sum);
    return r;
}

std::string serverMarks(const char* sql) {
    std::string out;
    int n = 0;
    for (const char* p = sql; *p; ++p) {
        // Numbers rise from left to right, matching the order of params in rawReadServer: "a = ?
        // and b = ?" becomes "a = $1 and b = $2".
        if (*p == '?') out.append(1, '$').append(std::to_string(++n));
        else out += *p;
    }
    return out;
}

long residentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            // strtol skips the blanks after the colon and stops at the unit, so "VmRSS:   5120 kB"
            // gives 5120.
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb;
}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // A failed benchmark leaves no entry, so printRatios shows its targets as not run.
        if (run.error_occurred) continue;
        std::string name = run.run_name.str();
        // Targets name benchmarks without the timing suffix.
        for (const char* suffix : {"/real_time", "/manual_time"}) {
            const auto at = name.find(suffix);
            if (at != std::string::npos) name.erase(at, std::strlen(suffix));
        }
        if (const auto at = name.find("/iterations:"); at != std::string::npos) {
            // Searching from at + 1 passes the slash that opens this part.
            // "BM_PlainCopy/1/iterations:8/real_time" has already lost its ending, no further
            // slash is found, and "BM_PlainCopy/1" remains.
            const auto end = name.find('/', at + 1);
            name.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        // Mean, deviation and the like share the run name with the median and would overwrite its
        // entry.
        if (aggregate && run.aggregate_name != "median") continue;
        // A single run (no repetitions) is its own median.
        if (!aggregate && run.repetitions > 1) continue;
        // Given per iteration in the benchmark's own unit, so it is brought to ms to make targets
        // comparable: 2,500,000 ns become 2.5.
        const double perIteration = run.GetAdjustedRealTime();
        double ms = perIteration;
        switch (run.time_unit) {
        case benchmark::kNanosecond: ms = perIteration / 1e6; break;
        case benchmark::kMicrosecond: ms = perIteration / 1e3; break;
        case benchmark::kMillisecond: break;
        case benchmark::kSecond: ms = perIteration * 1e3; break;
        }
        realMs[name] = ms;
        for (const auto& [k, c] : run.counters) counters[name][k] = c.value;
    }
}

// A target lacking either time is listed but not counted as missed, so a filtered run can still
// return 0.
int printRatios(const MedianReporter& r, const std::vector<Target>& targets) {
    int missed = 0;
    std::printf("\n%-52s %12s %12s %8s %8s  %s\n", "target", "program ms", "baseline ms", "ratio", "limit", "result");
    for (const Target& t : targets) {
        auto p = r.realMs.find(t.program), b = r.realMs.find(t.baseline);
        if (p == r.realMs.end() || b == r.realMs.end()) {
            std::printf("%-52s %12s %12s %8s %8.3f  not run\n", t.title.c_str(), "-", "-", "-", t.limit);
            continue;
        }
        const double ratio = p->second / b->second;
        // Reaching the limit exactly is enough: 300 ms against 200 ms is 1.5, which meets a limit
        // of 1.5.
        const bool met = ratio <= t.limit;
        if (!met) ++missed;
        std::printf("%-52s %12.2f %12.2f %8.3f %8.3f  %s\n", t.title.c_str(), p->second, b->second, ratio, t.limit, met ? "met" : "MISSED");
    }
    std::fflush(stdout);
    return missed;
}

}  // namespace bench
