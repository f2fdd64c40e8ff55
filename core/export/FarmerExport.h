#pragma once
// The farmer export shared by the export window and `quellmark-db export`:
// every farmer of v农户详细资料 with the view's three fixed columns and the
// chosen further ones, ordered by 隶属部门 then 农户编号, streamed row by row
// into one worksheet (.xls, .xlsx or .csv). No widgets here.
//
// The rows are read with forward-only statements, one department at a time,
// on the caller's thread, and handed in small batches to a second thread that
// writes them as they come, so memory does not grow with the number of
// farmers. The workbook goes to a temporary file beside the target and
// replaces the target only when complete: a stopped or failed export leaves
// the target as it was.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/xls/xls.h"

namespace farmer_export {

// The view's column names in its own order, as the database reports them.
QStringList viewColumns(db::Connection& conn);

// 农户编号, 隶属部门, 姓名: the view's first three columns, always exported.
QStringList fixedColumns();
// The export window's list: opens `rs` on every column of the view without
// its rows (the window holds it while it is open) and gives the names of the
// columns after the three fixed ones, in the view's order.
QStringList openOptionalColumns(db::Recordset& rs, db::Connection& conn);

// The columns as a select list, each quoted by db::quoteIdentifier. Callers
// pass only names taken from viewColumns().
QString selectList(const QStringList& columns);
// "select <columns> from v农户详细资料 order by 隶属部门, 农户编号": the rows
// of the export in their order (run() reads the same rows department by
// department).
QString exportQuery(const db::Dialect& dialect, const QStringList& columns);

// The format for a chosen file name: .xlsx and .csv by their extension,
// everything else .xls.
xls::Format formatForPath(const QString& path);
// A name without any extension gets ".xls" (or the given format's).
QString withDefaultSuffix(const QString& path);
QString withDefaultSuffix(const QString& path, xls::Format format);
// The farmers an export of every farmer writes.
qint64 farmerCount(db::Connection& conn);
// The workbook that takes `farmers` rows under a header: .xls while they
// fit one, .xlsx beyond (when built in).
xls::Format defaultFormatFor(qint64 farmers);

// What the export reports on its way; every hook runs on the caller's thread.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void creating() {}                    // before the workbook is created and the query runs
    virtual void writingHeader(int /*total*/) {}  // records found: total
    // Called after the first record and then about every kYieldMs while rows are
    // written: `done` records of `total` are in. Return false to stop (the
    // workbook is abandoned).
    virtual bool batchWritten(int /*done*/, int /*total*/) { return true; }
    virtual void saving() {}
    virtual void saved(int /*rows*/) {}  // the file is in place with that many farmers
};

enum class Outcome { Saved, NoRecords, Stopped };

// The columns of quantities (家庭人口, 承包土地(亩), 民间借贷(万元),
// 欠信用社贷(万元), 收入(元)1, 收入(元)2, 年龄, 配偶年龄): a text of them
// that is a plain number, written as that number would be shown (7, 13.5,
// not 007 nor 13.50), goes into a workbook as a number, so that a
// spreadsheet sums it; anything else stays text exactly as stored.
bool isQuantityColumn(const QString& name);
// The identifiers (农户编号, 合同编号, 身份证号, 机构号): always text.
bool isIdentifierColumn(const QString& name);
// A plain number as isQuantityColumn() describes it: its value, or false.
bool plainNumber(const QString& text, double* value);

struct Choices {
    // For CSV: identifiers written as ="…" (xls::openCsvForSpreadsheet), so
    // that a spreadsheet opening the file keeps them as text; the import
    // reads both forms back to the same values.
    bool csvForSpreadsheet = false;
    // 导出当前列表: these farmers (rowids of 农户详细资料, as the main list
    // holds them) in this order, instead of every farmer by department.
    std::optional<std::vector<qint64>> rows;
};

constexpr int kYieldMs = 25;

// Writes the workbook. Throws xls::WriteError (cannot write, too many rows for
// the format: checked before anything is written) and db::DbError (the query);
// the target is then left as it was.
Outcome run(db::Connection& conn, const QStringList& columns, xls::Format format, const QString& target, Observer& observer,
            const Choices& choices = {});
inline Outcome run(db::Connection& conn, const QStringList& columns, xls::Format format, const QString& target) {
    Observer none;
    return run(conn, columns, format, target, none);
}

// The columns to export for a set of chosen names: the three fixed columns,
// then the chosen ones in the view's order. A chosen name that is not a column
// of the view (compared as the database compares names, ignoring case) is put
// into `unknown`; names of fixed columns are already included.
QStringList exportColumns(db::Connection& conn, const QStringList& chosen, QStringList* unknown = nullptr);

}  // namespace farmer_export
