// quellmark-db import [--update|--skip] [--clear-empty] [--drop-lost-digits] [--sheet NAME|N]
//                     [--header-row N] [--encoding 编码] [--create-departments[=上层部门]] ARCHIVE FILE
//
// ARCHIVE: a database file, a server's conninfo, or a program folder.
// Brings the farmers of FILE (.xls, .xlsx or .csv) into DATABASE as the
// import window does: a backup in bak/auto beside DATABASE first, then one
// transaction, all rows or none. Prints the report; exits 0 when it wrote
// farmers and refused no row, 3 when it refused rows (and wrote the rest),
// 1 when it wrote nothing, 2 on bad arguments.
#include <QFileInfo>
#include <QTextStream>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/import/FarmerImport.h"
#include "tools/Progress.h"
#include "tools/commands.h"

int runImport(const QStringList& args) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    farmer_import::Options options;
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--update")) {
            options.existing = farmer_import::Existing::Update;
        } else if (a == QLatin1String("--skip")) {
            options.existing = farmer_import::Existing::Skip;
        } else if (a == QLatin1String("--encoding") || a.startsWith(QLatin1String("--encoding="))) {
            QString name;
            if (a.contains(QLatin1Char('='))) name = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            else if (i + 1 < args.size()) name = args[++i];
            if (!sheetin::encodingFromName(name, &options.encoding)) {
                err << "错误:不认识的编码“" << name << "”(可用 utf-8、gb18030、auto)\n";
                return -2;
            }
        } else if (a == QLatin1String("--clear-empty")) {
            options.clearEmpty = true;
        } else if (a == QLatin1String("--drop-lost-digits")) {
            options.dropLostDigits = true;
        } else if (a == QLatin1String("--sheet") || a.startsWith(QLatin1String("--sheet="))) {
            if (a.contains(QLatin1Char('='))) options.sheet = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            else if (i + 1 < args.size()) options.sheet = args[++i];
            if (options.sheet.trimmed().isEmpty()) return -2;
        } else if (a == QLatin1String("--header-row") || a.startsWith(QLatin1String("--header-row="))) {
            QString n;
            if (a.contains(QLatin1Char('='))) n = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            else if (i + 1 < args.size()) n = args[++i];
            bool ok = false;
            options.headerRow = n.toInt(&ok);
            if (!ok || options.headerRow < 1 || options.headerRow > sheetin::kMaxRows) {
                err << "错误:表头行号“" << n << "”不正确(1 到 " << sheetin::kMaxRows << ")\n";
                return -2;
            }
        } else if (a == QLatin1String("--create-departments")) {
            options.createDepartments = true;
        } else if (a.startsWith(QLatin1String("--create-departments="))) {
            options.createDepartments = true;
            options.parentDepartment = a.mid(a.indexOf(QLatin1Char('=')) + 1);
        } else if (a.startsWith(QLatin1String("--"))) {
            return -2;
        } else {
            paths << a;
        }
    }
    if (paths.size() != 2) return -2;
    try {
        const ArchiveArgument archive = archiveArgument(paths[0]);
        if (!archive.ok()) return 1;
        db::Connection conn;
        if (!openArchive(conn, archive)) return 1;
        if (options.clearEmpty && options.existing != farmer_import::Existing::Update) {
            err << "错误:--clear-empty 只能与 --update 一起使用\n";
            return -2;
        }
        // The copy to go back to: in the bak/auto of the file's folder, or of
        // the program folder that names the server (a conninfo alone has none).
        options.backupFolder = archive.server() ? archive.folder : QFileInfo(archive.file).absolutePath();
        Progress progress(QStringLiteral("导入"));
        const farmer_import::Report report = farmer_import::run(conn, paths[1], options, [&](int permille) {
            progress.show(permille / 10, 100, QStringLiteral("%"));
            return true;
        });
        progress.finish();
        out << farmer_import::reportText(report) << Qt::flush;
        if (report.refused > 0) return 3;
        return report.written() > 0 ? 0 : 1;
    } catch (const sheetin::ReadError& e) {
        err << "错误:" << e.description() << "\n";
    } catch (const farmer_import::ImportError& e) {
        err << "错误:" << e.description() << "\n";
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
    } catch (const std::exception& e) {
        err << "错误:" << QString::fromUtf8(e.what()) << "\n";
    }
    return 1;
}
