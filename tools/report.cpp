// quellmark-db report [--by COLUMN] [--columns-by COLUMN] [--department NAME] DATABASE [OUT.xlsx|OUT.xls|OUT.csv]
//
// The summary window's figures without the window: the farmers of the
// company (or of one department and everything under it) counted and their
// amounts summed by a grouping, optionally crossed with a second one; into
// a workbook, or as a table on standard output.
#include <QDate>
#include <QTextStream>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/export/FarmerExport.h"
#include "core/report/SummarySheet.h"
#include "core/report/Summary.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/ArchiveCopy.h"
#include "core/stores/DepartmentStore.h"
#include "core/xls/xls.h"
#include "tools/commands.h"

// Arguments are read in full before the database is opened, so a mistyped option costs no
// connection. Returns 0 on success, 1 when the database, department or output fails, 2 for an
// unknown grouping, and -2 when the arguments do not fit the usage.
int runReport(const QStringList& args) {
    QTextStream out(stdout), err(stderr);
    summary::Request request;
    QString departmentName;
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes both spellings, "--by X" and "--by=X". The first moves i past the value, so the
        // loop does not read X again as a path. An option that ends the line without a value
        // matches neither form and falls through to the "--" branch, which returns -2.
        auto value = [&](const char* option, QString* into) {
            const QString o = QLatin1String(option);
            if (a == o && i + 1 < args.size()) {
                *into = args[++i];
                return true;
            }
            if (a.startsWith(o + QLatin1Char('='))) {
                *into = a.mid(o.size() + 1);
                return true;
            }
            return false;
        };
        QString v;
        if (value("--by", &v) || value("--columns-by", &v)) {
            const summary::By by = summary::byName(v);
            // By::None stands for an unknown name here, so it cannot be asked for by name; the
            // message lists the names that can.
            if (by == summary::By::None) {
                QStringList names;
                for (const auto& g : summary::groupings()) names << g.second;
                err << "错误:不能按“" << v << "”分组,可以按:" << names.join(QStringLiteral("、")) << "\n";
                return 2;
            }
            (a.startsWith(QLatin1String("--by")) ? request.rows : request.columns) = by;
        } else if (value("--department", &v)) {
            departmentName = v.trimmed();
        } else if (a.startsWith(QLatin1String("--"))) {
            return -2;
        } else {
            paths << a;
        }
    }
    // Paths may stand before, between or after the options; only their order counts, database
    // first and then output.
    if (paths.isEmpty() || paths.size() > 2) return -2;
    const QString database = paths[0];
    try {
        db::Connection conn;
        if (schema::namesServer(database)) {
            conn.Open(db::connectionStringForServer(database));
            schema::checkStructure(conn, QStringLiteral("服务器上的数据库"), database);
        } else {
            if (!databaseFileExists(database)) return 1;
            conn.Open(db::connectionStringForFile(database));
            schema::checkStructure(conn, QStringLiteral("数据库文件"), database);
        }
        // Left out or blank, the name leaves request.department untouched, and no department is
        // looked up.
        if (!departmentName.isEmpty()) {
            for (const stores::Department& d : stores::readDepartments(conn))
                if (stores::sameName(d.name, departmentName)) request.department = d.id;
            // 0 serves as the mark for no match, so this relies on the field starting at 0 and on
            // no department having that id.
            if (request.department == 0) {
                err << "错误:没有这个部门:" << departmentName << "\n";
                return 1;
            }
        }
        const summary::Table table = summary::run(conn, request);
        const summary_sheet::Title title = summary_sheet::titleOf(table, request, QDate::currentDate());
        if (paths.size() == 2) {
            summary_sheet::write(table, title, farmer_export::formatForPath(paths[1]), paths[1]);
            // Reached only if write() did not throw.
            out << "已写入统计表(" << table.rowLabels.size() << " 组,共 " << table.total.households << " 户):" << paths[1] << "\n";
        } else {
            for (const auto& row : summary_sheet::rows(table, title)) {
                QStringList cells;
                for (const xls::Cell& c : row) cells << summary_sheet::shownText(c);
                // One line per row, cells parted by tabs.
                out << cells.join(QLatin1Char('\t')) << "\n";
            }
        }
        qint64 unreadable = 0;
        // Adds up amounts, not households: 2 unreadable in one measure and 1 in another give 3.
        // The note goes to stderr, apart from a table on stdout, and the result is still 0.
        for (int m = 0; m < summary::kMeasures; ++m) unreadable += table.total.unreadable[size_t(m)];
        if (unreadable > 0) err << "注意:有 " << unreadable << " 个金额读不出,没有计入合计(在统计分析窗口中列出)。\n";
        return 0;
    } catch (const xls::WriteError& e) {
        err << "错误:" << e.description() << "\n";
    } catch (const db::DbError& e) {
        err << "错误:" << e.description() << "\n";
    }
    // Both handlers end here, after their message.
    return 1;
}
