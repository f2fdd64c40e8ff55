// The import of 100,000 farmers × every column from .xlsx into an empty
// database (read, checked, written in one transaction) against the .xlsx
// export of the same rows in the same run (query, typed values, the .xlsx
// writer, file renamed over the target). Target: import ≤ 2 × export. The
// safety backup the import makes first (bak/auto) is timed on its own and
// left out of the import's time; so is, once, the same backup of the source
// archive (what an import into a full archive copies first).
//
//   [QUELLMARK_BENCH_DIR=<folder with Data.mdb>] import_bench [repetitions]
//
// Without QUELLMARK_BENCH_DIR a database of 100,000 demo farmers is made in a
// temporary folder first. Prints the median of each side and the ratio.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/backup/BackupSeries.h"
#include "core/db/Connection.h"
#include "core/export/FarmerExport.h"
#include "core/import/FarmerImport.h"
#include "core/schema/DatabaseCreator.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/import_bench-XXXXXX"));
    QString source = qEnvironmentVariable("QUELLMARK_BENCH_DIR");
    if (!source.isEmpty()) {
        source += QStringLiteral("/Data.mdb");
    } else {
        source = temp.filePath(QStringLiteral("source.mdb"));
        schema::CreateOptions o;
        o.demo = true;
        o.farmers = 100000;
        o.departments = 1000;
        schema::createDatabase(source, o);
    }
    db::Connection from;
    from.Open(db::connectionStringForFile(source));
    QStringList columns;
    for (const QString& c : farmer_export::viewColumns(from))
        if (c != QStringLiteral("职务")) columns << c;
    const QString book = temp.filePath(QStringLiteral("farmers.xlsx"));

    std::vector<double> exports, imports, backups;
    int rows = 0;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer t;
        t.start();
        farmer_export::run(from, columns, xls::Format::Xlsx, book);
        exports.push_back(t.nsecsElapsed() / 1e6);

        const QString target = temp.filePath(QStringLiteral("target%1.mdb").arg(r));
        schema::createDatabase(target, schema::CreateOptions{});
        db::Connection to;
        to.Open(db::connectionStringForFile(target));
        farmer_import::Options o;
        o.createDepartments = true;
        o.backupFolder = temp.filePath(QStringLiteral("program%1").arg(r));
        t.restart();
        const farmer_import::Report report = farmer_import::run(to, book, o);
        imports.push_back(t.nsecsElapsed() / 1e6 - double(report.backupMs));
        backups.push_back(double(report.backupMs));
        rows = report.added;
        if (report.refused) fprintf(stderr, "refused rows: %d\n", report.refused);
        to.Close();
        QFile::remove(target);
    }
    // The safety backup of the full archive, as an import into it makes it.
    from.Close();
    QElapsedTimer full;
    full.start();
    const QString copy = backup::backupBeforeChange(source, false, temp.filePath(QStringLiteral("full")), QDateTime::currentDateTime());
    const double fullMs = full.nsecsElapsed() / 1e6;
    QFile::remove(copy);
    const double e = median(exports), i = median(imports);
    printf("rows %d x %lld columns, medians of %d\n", rows, (long long)columns.size(), repetitions);
    printf("%-40s %10.0f ms\n", ".xlsx export (baseline)", e);
    printf("%-40s %10.0f ms\n", ".xlsx import into an empty database", i);
    printf("%-40s %10.0f ms\n", "its safety backup (not in the import)", median(backups));
    printf("%-40s %10.0f ms\n", "safety backup of the full archive", fullMs);
    printf("%-40s %10.2f   target <= 2  %s\n", "ratio import / export", i / e, i / e <= 2 ? "met" : "MISSED");
    return 0;
}
