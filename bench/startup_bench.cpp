// Start-up: from the spawn of the process to the login form's first paint
// and to the form painted ready for input (login_probe: the program's own
// start-up), against a minimal Qt Widgets program painting one label of
// Chinese text in the program's font (minimal_window). All run offscreen with
// the same environment, alternately in the same run. Target: first paint at
// most 1.3 × the minimal program; "ready" comes after the form's 50 ms timer
// (connect, list the accounts) and is shown as what it adds.
//
//   startup_bench [--benchmark_repetitions=N]   (QUELLMARK_BENCH_DIR: the database folder)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/ShownProbe.h"

extern char** environ;

namespace {

std::string g_folder;
std::string g_binDir;
std::vector<std::string> g_env;

// Seconds from spawn to the time the child reports; -1 on failure.
double timeToShown(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : g_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const long long start = bench::monotonicNs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::FILE* f = fdopen(out[0], "r");
    long long shown = 0;
    const bool ok = std::fscanf(f, "%lld", &shown) == 1;
    std::fclose(f);
    int status = 0;
    waitpid(pid, &status, 0);
    return ok ? double(shown - start) / 1e9 : -1;
}

void run(benchmark::State& state, const std::string& program, const std::vector<std::string>& args) {
    for (auto _ : state) {
        const double s = timeToShown(program, args);
        if (s < 0) {
            state.SkipWithError(("no window reported by " + program).c_str());
            return;
        }
        state.SetIterationTime(s);
    }
}

void BM_Startup_LoginForm(benchmark::State& state) { run(state, g_binDir + "/login_probe", {g_folder}); }
void BM_Startup_LoginFirstPaint(benchmark::State& state) { run(state, g_binDir + "/login_probe", {"--first", g_folder}); }
void BM_Startup_MinimalQt(benchmark::State& state) { run(state, g_binDir + "/minimal_window", {}); }

}  // namespace

BENCHMARK(BM_Startup_LoginForm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_LoginFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_MinimalQt)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Unless told otherwise: 12 repetitions of 5 starts each, the programs'
    // repetitions in random order, so that a busy moment of the machine
    // falls on all of them alike (the arguments given come later and win).
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=12"),
                            const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    QCoreApplication app(argc, argv);
    g_binDir = QCoreApplication::applicationDirPath().toStdString();
    g_folder = bench::benchFolder().toStdString();
    // The children: offscreen, settings and the instance lock in folders of
    // their own; the runtime folder (the lock) on a memory file system where
    // there is one, as a desktop session's /run/user/<uid> is, so that the
    // lock file's sync costs what it costs there.
    static QTemporaryDir home;
    static QTemporaryDir runtime(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/startup_bench-XXXXXX")
                                                                           : home.path() + QStringLiteral("/run-XXXXXX"));
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
        g_env.push_back(v);
    }
    g_env.push_back("QT_QPA_PLATFORM=offscreen");
    g_env.push_back("XDG_RUNTIME_DIR=" + runtime.path().toStdString());
    g_env.push_back("XDG_CONFIG_HOME=" + (home.path() + QStringLiteral("/config")).toStdString());

    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int missed = bench::printRatios(
        reporter, {{"7 start-up to login form's first paint", "BM_Startup_LoginFirstPaint", "BM_Startup_MinimalQt", 1.3}});
    const auto ready = reporter.realMs.find("BM_Startup_LoginForm"), first = reporter.realMs.find("BM_Startup_LoginFirstPaint");
    if (ready != reporter.realMs.end() && first != reporter.realMs.end())
        std::printf("7 login form ready for input: %.2f ms, %.2f ms after its first paint (the 50 ms timer, connect, accounts)\n",
                    ready->second, ready->second - first->second);
    benchmark::Shutdown();
    return missed == 0 ? 0 : 1;
}
