// Start-up: from the spawn of the process to the login form painted ready for
// input (login_probe: the program's own start-up), against a minimal Qt
// Widgets program painting one empty window (minimal_window). Both run
// offscreen with the same environment, alternately in the same run.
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

BENCHMARK(BM_Startup_LoginForm)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_LoginFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_MinimalQt)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    g_binDir = QCoreApplication::applicationDirPath().toStdString();
    g_folder = bench::benchFolder().toStdString();
    // Both children: offscreen, settings and the instance lock in a folder of their own.
    static QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
        g_env.push_back(v);
    }
    g_env.push_back("QT_QPA_PLATFORM=offscreen");
    g_env.push_back("XDG_RUNTIME_DIR=" + (home.path() + QStringLiteral("/run")).toStdString());
    g_env.push_back("XDG_CONFIG_HOME=" + (home.path() + QStringLiteral("/config")).toStdString());

    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int missed = bench::printRatios(reporter, {{"7 start-up to login form ready", "BM_Startup_LoginForm", "BM_Startup_MinimalQt", 1.5},
                                                     {"7 start-up to login form's first paint", "BM_Startup_LoginFirstPaint",
                                                      "BM_Startup_MinimalQt", 1.5}});
    benchmark::Shutdown();
    return missed == 0 ? 0 : 1;
}
