// quellmark-db export [--columns 列1,列2,...] [--csv-for-spreadsheet] ARCHIVE OUT.xls
//
// ARCHIVE: a database file, a server's conninfo, or a program folder.
// Writes the same workbook as the export window: every farmer of
// v农户详细资料 with its three fixed columns and the named ones in the view's
// order, ordered by 隶属部门 then 农户编号. OUT.xlsx and OUT.csv choose those
// formats (--csv-for-spreadsheet: identifiers as ="…", kept as text by a
// spreadsheet that opens the file). A failed run leaves OUT as it was.
#include <QTextStream>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/export/FarmerExport.h"
#include "core/xls/xls.h"
#include "tools/Progress.h"
#include "tools/commands.h"

int runExport(const QStringList& args) {
    QTextStream err(stderr);
    QStringList chosen;
    QStringList paths;
    farmer_export::Choices choices;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--csv-for-spreadsheet")) {
            choices.csvForSpreadsheet = true;
        } else if (a == QLatin1String("--columns") && i + 1 < args.size()) {
            for (const QString& c : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts)) chosen << c.trimmed();
        } else if (a.startsWith(QLatin1String("--columns="))) {
            for (const QString& c : a.mid(10).split(QLatin1Char(','), Qt::SkipEmptyParts)) chosen << c.trimmed();
        } else if (a.startsWith(QLatin1String("--"))) {
            return -2;
        } else {
            paths << a;
        }
    }
    if (paths.size() != 2) return -2;
    const QString target = paths[1];
    try {
        const ArchiveArgument archive = archiveArgument(paths[0]);
        if (!archive.ok()) return 1;
        db::Connection conn;
        if (!openArchive(conn, archive)) return 1;
        QStringList unknown;
        const QStringList columns = farmer_export::exportColumns(conn, chosen, &unknown);
        if (!unknown.isEmpty()) {
            err << "错误:v农户详细资料 中没有这些列:" << unknown.join(QStringLiteral(",")) << "\n";
            return 2;
        }
        const xls::Format format = farmer_export::formatForPath(target);
        if (choices.csvForSpreadsheet && format != xls::Format::Csv) {
            err << "错误:--csv-for-spreadsheet 只用于 .csv 文件\n";
            return 2;
        }
        // The records written, on a terminal.
        struct Shown : farmer_export::Observer {
            Progress progress{QStringLiteral("导出")};
            int total = 0;
            void writingHeader(int records) override { total = records; }
            bool batchWritten(int done, int records) override {
                progress.show(done, records, QStringLiteral("户"));
                return true;
            }
        } shown;
        const auto outcome = farmer_export::run(conn, columns, format, target, shown, choices);
        if (outcome != farmer_export::Outcome::NoRecords) shown.progress.show(shown.total, shown.total, QStringLiteral("户"));
        shown.progress.finish();
        if (outcome == farmer_export::Outcome::NoRecords) {
            err << "未找到记录,保存失败!\n";
            return 1;
        }
        return 0;
    } catch (const xls::WriteError& e) {
        err << "错误:" << e.description() << "\n";
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
    } catch (const std::exception& e) {
        err << "错误:" << QString::fromUtf8(e.what()) << "\n";
    }
    return 1;
}
