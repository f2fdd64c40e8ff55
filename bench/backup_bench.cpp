// The automatic backup of the 100,000-farmer database, as the program makes
// it at exit (read lock, copy to a temporary file, flushed, opened as a
// database, renamed, the pictures, the rotation), against a plain copy of
// the same file in the same run: read and written in 1 MB blocks, once
// without and once with the flush to disk that makes a copy a backup.
//
//   backup_bench [--benchmark_repetitions=N] ...
//
// The database is bench::benchFolder()'s; the backups go to a temporary
// program folder with a copy of it. Each automatic backup follows a small
// write (outside the timing), so that the archive has changed since the last
// one. Target: automatic backup ≤ 1.5 × the plain copy with the flush.
//
// The older automatic backups are kept compressed: the compression of the
// archive (written, flushed, read back and compared) against the same plain
// copy with the flush, and the whole check of a restore (verify) of the
// compressed backup against that of the plain one; the sizes are printed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>

#include "bench/BenchSupport.h"
#include "core/backup/BackupSeries.h"
#include "core/backup/Compressed.h"
#include "core/db/Connection.h"

namespace {

QString g_live;
QString g_folder;

void plainCopy(const QString& from, const QString& to, bool flush) {
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("copy: open failed");
    while (true) {
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty()) break;
        if (out.write(block) != block.size()) throw std::runtime_error("copy: write failed");
    }
    out.flush();
    if (flush) ::fsync(out.handle());
}

void BM_PlainCopy(benchmark::State& state) {
    const bool flush = state.range(0) != 0;
    const QString target = g_folder + QStringLiteral("/plain.copy");
    for (auto _ : state) plainCopy(g_live, target, flush);
    QFile::remove(target);
    state.SetBytesProcessed(int64_t(state.iterations()) * QFileInfo(g_live).size());
}
BENCHMARK(BM_PlainCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_AutoBackup(benchmark::State& state) {
    db::Connection writer;
    writer.Open(db::connectionStringForFile(g_live));
    QDateTime when(QDate(2026, 1, 1), QTime(9, 0));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writer.execute(QStringLiteral("update 公司信息 set 电话 = ?"), {QString::number(++n)});
        when = when.addSecs(3600);
        state.ResumeTiming();
        const backup::BackupOutcome done = backup::autoBackup(g_live, backup::autoFolderOf(g_folder), when);
        if (done.file.isEmpty()) {
            state.SkipWithError("no backup was made");
            break;
        }
        // Each backup goes once it is timed: the series would keep a day of
        // them, 24 copies of the archive (about 70 GB at a million farmers).
        state.PauseTiming();
        QFile::remove(done.file);
        state.ResumeTiming();
    }
    writer.Close();
    state.SetBytesProcessed(int64_t(state.iterations()) * QFileInfo(g_live).size());
}
BENCHMARK(BM_AutoBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_Compress(benchmark::State& state) {
    const QString target = g_folder + QStringLiteral("/bench.bak.zst");
    for (auto _ : state) {
        backup::compressBackup(g_live, target, -1);
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * QFileInfo(g_live).size());
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// verify of a backup: plain (0) or compressed (1).
void BM_Verify(benchmark::State& state) {
    const QString plain = g_folder + QStringLiteral("/verify.bak");
    const QString packed = plain + QStringLiteral(".zst");
    if (!QFileInfo::exists(plain)) plainCopy(g_live, plain, true);
    if (!QFileInfo::exists(packed)) backup::compressBackup(plain, packed, -1);
    const QString file = state.range(0) ? packed : plain;
    for (auto _ : state) {
        const backup::BackupFacts facts = backup::examineBackup(file, true);
        if (!facts.ok) {
            static std::string why;
            why = facts.problem.toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.counters["file_MB"] = double(QFileInfo(file).size()) / (1 << 20);
}
BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/backup_bench-XXXXXX"));
    g_folder = temp.path();
    g_live = g_folder + QStringLiteral("/Data.mdb");
    if (!QFile::copy(bench::benchFolder() + QStringLiteral("/Data.mdb"), g_live)) return 1;
    QDir().mkpath(g_folder + QStringLiteral("/bak"));
    std::printf("database: %.1f MB\n", double(QFileInfo(g_live).size()) / (1 << 20));

    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::vector<bench::Target> targets = {
        {"automatic backup vs plain copy with flush", "BM_AutoBackup", "BM_PlainCopy/1", 1.5},
        {"automatic backup vs plain copy without flush (for information)", "BM_AutoBackup", "BM_PlainCopy/0", 1.5},
        {"compression vs plain copy with flush (for information, no target)", "BM_Compress", "BM_PlainCopy/1", 10.0},
        {"verify compressed vs verify plain", "BM_Verify/1", "BM_Verify/0", 1.5},
    };
    const int missed = bench::printRatios(reporter, {targets[0], targets[3]});
    bench::printRatios(reporter, {targets[1], targets[2]});
    benchmark::Shutdown();
    return missed == 0 ? 0 : 1;
}
