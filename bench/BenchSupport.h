#pragma once
// What the benchmarks share: the benchmark database (made once per run), the
// raw engine baseline (a query stepped with the sqlite3 C API, or run
// through libpq on a server, every column of every row read), the resident size of the process, and a reporter that
// keeps each benchmark's median and prints the ratios against their targets.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

struct sqlite3;

namespace bench {

// The folder of the large benchmark database (Data.mdb inside). Taken from
// $QUELLMARK_BENCH_DIR when set (bench/run.sh makes it once per run for every
// benchmark program); otherwise the folder bench-data beside the program,
// where it is made with the given size when missing.
QString benchFolder(int farmers = 100000, int departments = 1000);

// A read-only raw engine connection to a database file; closed on exit.
sqlite3* rawOpen(const QString& path);

struct RawResult {
    long rows = 0;
    long long bytes = 0;
};
// Prepares sql, binds the text params, steps every row and reads every
// column by its storage type (text and blob bytes, integers, reals).
RawResult rawRead(sqlite3* db, const char* sql, const std::vector<std::string>& params = {});

// libpq's own functions, as a program linked with the library calls them.
// In this binary the names PQexec, PQgetvalue, ... are the program's
// forwarders (core/db/ServerLibrary, one more call each); the baselines
// call the library's functions themselves, taken from libpq.so.5.
struct RawLibpq {
    decltype(&::PQconnectdb) connectdb;
    decltype(&::PQstatus) status;
    decltype(&::PQerrorMessage) errorMessage;
    decltype(&::PQexec) exec;
    decltype(&::PQexecParams) execParams;
    decltype(&::PQresultStatus) resultStatus;
    decltype(&::PQresultErrorMessage) resultErrorMessage;
    decltype(&::PQntuples) ntuples;
    decltype(&::PQnfields) nfields;
    decltype(&::PQgetisnull) getisnull;
    decltype(&::PQgetvalue) getvalue;
    decltype(&::PQgetlength) getlength;
    decltype(&::PQclear) clear;
    decltype(&::PQfinish) finish;
};
const RawLibpq& rawLibpq();

// The same on a server: a raw libpq connection of its own (conninfo), kept
// until the program ends; the query ("$1" marks) run with its text params, the whole result
// taken at once (PQexecParams, text form) and every column of every row read.
PGconn* rawOpenServer(const QString& conninfo);
RawResult rawReadServer(PGconn* conn, const char* sql, const std::vector<std::string>& params = {});
// "?" marks written as the server's "$1", "$2", ... (the benchmarks' queries
// hold no other question mark).
std::string serverMarks(const char* sql);

// VmRSS of this process in kB (from /proc/self/status); -1 when unknown.
long residentKb();

// One target: program time / baseline time must be at most `limit`.
struct Target {
    std::string title;
    std::string program;  // benchmark names, as registered
    std::string baseline;
    double limit;
};

// Console output as usual; remembers the median (or, without repetitions,
// the mean) real time of every benchmark and its counters.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Plain text (no colours), so that the output can be kept in a file.
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    std::map<std::string, double> realMs;  // benchmark name (without aggregate suffix) → ms
    std::map<std::string, std::map<std::string, double>> counters;
};

// Prints "title: program ms / baseline ms = ratio (target ≤ limit) met|MISSED";
// returns the number of missed targets.
int printRatios(const MedianReporter& r, const std::vector<Target>& targets);

}  // namespace bench
