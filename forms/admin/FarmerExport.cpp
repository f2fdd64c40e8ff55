/*
 * Exports the rows of one database view to a spreadsheet or CSV file. exportColumns() settles the
 * chosen names against the view, and run() reads the rows department by department, turns them
 * into cells with readCell() and hands them to a sheet writer, while an observer follows the
 * progress and can stop it. typedValue() converts stored values to the declared type of their
 * field for the cells that readCell() does not read directly. The first three columns of the view
 * lead every list that exportColumns() returns.
 */
#include "forms/admin/FarmerExport.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include "core/db/DbError.h"

namespace farmer_export {

namespace {

const QString kView = QStringLiteral("v农户详细资料");

// Column i of the statement's current row as the cell typedValue() and
// Cell::fromVariant() make of it. Text, numbers and nulls, nearly every cell,
// are read straight from the engine (text as UTF-8); the other kinds take the
// general way.
void readCell(const db::Statement& rows, const db::FieldInfo& field, int i, xls::Cell& cell) {
    sqlite3_stmt* st = rows.handle();
    const int storage = sqlite3_column_type(st, i);
    // Field types whose stored value can go into the cell as it is. The others, such as dates and
    // booleans, need typedValue() to interpret what is stored.
    const bool plain = field.isText() || field.type == db::FieldType::Integer || field.type == db::FieldType::Number ||
                       field.type == db::FieldType::Binary;
    if (storage == SQLITE_NULL) {
        // run() reuses its cells from row to row, so the text or number of an earlier row may
        // remain; kind alone tells that the cell is empty.
        cell.kind = xls::Cell::Empty;
        return;
    }
    if (plain && storage == SQLITE_TEXT) {
        cell.kind = xls::Cell::Text;
        // Copied at once, because the engine's pointer is valid only until the statement moves on.
        cell.text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
        return;
    }
    // A number stored in a text field is left to typedValue().
    if (plain && !field.isText() && (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT)) {
        cell.kind = xls::Cell::Number;
        cell.number = storage == SQLITE_INTEGER ? double(sqlite3_column_int64(st, i)) : sqlite3_column_double(st, i);
        return;
    }
    cell = xls::Cell::fromVariant(typedValue(field, rows.value(i)));
}

}  // namespace

QStringList viewColumns(db::Connection& conn) {
    // The false condition yields the column names without any rows.
    db::Statement st(conn, QStringLiteral("select * from ") + kView + QStringLiteral(" where 0"));
    QStringList names;
    for (int i = 0; i < st.columnCount(); ++i) names << st.columnName(i);
    return names;
}

QStringList fixedColumns(db::Connection& conn) { return viewColumns(conn).mid(0, 3); }

// Quotes a column name only where needed: 姓名 stays as it is, 面积(亩) becomes [面积(亩)], and a]b
// becomes "a]b" with any double quote inside it doubled.
QString sqlName(const QString& column) {
    const int open = column.indexOf(QLatin1Char('('));
    const bool parenthesised = open >= 0 && column.indexOf(QLatin1Char(')'), open + 1) > open;
    static const QRegularExpression plain(QStringLiteral("^[\\p{L}\\p{N}_]+$"));
    if (!parenthesised && plain.match(column).hasMatch()) return column;
    if (!column.contains(QLatin1Char(']'))) return QLatin1Char('[') + column + QLatin1Char(']');
    // A name with a closing bracket cannot go between brackets.
    return QLatin1Char('"') + QString(column).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString selectList(const QStringList& columns) {
    QStringList names;
    names.reserve(columns.size());
    for (const QString& c : columns) names << sqlName(c);
    return names.join(QLatin1Char(','));
}

QString exportQuery(const QStringList& columns) {
    // One statement in the same order that run() reaches group by group.
    return QStringLiteral("select %1 from %2 order by 隶属部门, 农户编号").arg(selectList(columns), kView);
}

// Looks at the last suffix, in any letter case; anything unknown, or no suffix at all, means Xls,
// which agrees with withDefaultSuffix().
xls::Format formatForPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx")) return xls::Format::Xlsx;
    if (suffix == QLatin1String("csv")) return xls::Format::Csv;
    return xls::Format::Xls;
}

QString withDefaultSuffix(const QString& path) {
    const QFileInfo fi(path);
    // "farmers" becomes "farmers.xls", while "farmers.2" counts as having a suffix and stays. A
    // directory, or a path without a file name, is returned unchanged.
    if (fi.isDir() || !fi.suffix().isEmpty() || fi.fileName().isEmpty()) return path;
    return path + QStringLiteral(".xls");
}

// Null stays null for every type, and date text that cannot be parsed is returned as stored, so no
// value is lost.
QVariant typedValue(const db::FieldInfo& field, const QVariant& raw) {
    if (raw.isNull()) return QVariant();
    switch (field.type) {
    case db::FieldType::Text:
    case db::FieldType::Memo: return raw.typeId() == QMetaType::QString ? raw : QVariant(raw.toString());
    case db::FieldType::Boolean:
        if (raw.typeId() == QMetaType::QString) {
            const QString s = raw.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
        }
        // Any nonzero number is true, -1 included; text that is neither a number nor true/false
        // reads as 0 and so is false.
        return raw.toLongLong() != 0;
    case db::FieldType::Date: {
        if (raw.typeId() != QMetaType::QString) return raw;
        const QString s = raw.toString();
        // The first ten characters are enough for a date, so "2021-05-06 00:00:00" gives
        // 2021-05-06.
        const QDate d = QDate::fromString(s.left(10), Qt::ISODate);
        return d.isValid() ? QVariant(d) : raw;
    }
    case db::FieldType::DateTime: {
        if (raw.typeId() != QMetaType::QString) return raw;
        const QString s = raw.toString();
        // Tried in turn: date and time with a space between, the ISO form, then a date alone,
        // taken as midnight.
        QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (!dt.isValid()) dt = QDateTime::fromString(s, Qt::ISODate);
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(s, Qt::ISODate);
            if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
        }
        return dt.isValid() ? QVariant(dt) : raw;
    }
    default: return raw;
    }
}

// The result follows the view's order, not the order of choice: with view columns A to F and "f",
// "D", "f" chosen, it is A, B, C, D, F. Names match in any letter case, and those the view lacks
// are added to unknown if the caller passed a list.
QStringList exportColumns(db::Connection& conn, const QStringList& chosen, QStringList* unknown) {
    const QStringList all = viewColumns(conn);
    QStringList columns = all.mid(0, 3);
    std::vector<bool> wanted(size_t(all.size()), false);
    for (const QString& name : chosen) {
        const int i = int(std::find_if(all.begin(), all.end(),
                                       [&](const QString& c) { return c.compare(name, Qt::CaseInsensitive) == 0; }) -
                          all.begin());
        if (i >= all.size()) {
            if (unknown) *unknown << name;
        } else {
            wanted[size_t(i)] = true;
        }
    }
    // Starts at 3 because the fixed columns are already in, chosen or not.
    for (int i = 3; i < all.size(); ++i)
        if (wanted[size_t(i)]) columns << all[i];
    return columns;
}

// Returns Saved only once the file is finished, NoRecords when there is nothing to export and
// Stopped when the observer says so; errors leave as exceptions.
Outcome run(db::Connection& conn, const QStringList& columns, xls::Format format, const QString& target,
            Observer& observer) {
    observer.creating();
    // The departments in the order of the export, each with its number of
    // farmers (farmers without a department first, as the order puts nulls).
    // Reading the farmers one department at a time through the index gives the
    // rows in the order of 隶属部门 then 农户编号 without the engine sorting
    // every whole row of the view; names are compared as the view compares
    // them, so departments whose names differ only in letter case are one group.
    struct Group {
        QVariant name;
        qint64 farmers;
    };
    std::vector<Group> groups;
    qint64 total = 0;
    {
        db::Statement byDepartment(conn, QStringLiteral("select 隶属部门, count(*) from %1 group by 隶属部门 order by 隶属部门").arg(kView));
        while (byDepartment.next()) {
            groups.push_back({byDepartment.value(0), byDepartment.int64(1)});
            total += groups.back().farmers;
        }
    }
    const QString select = selectList(columns);
    // Prepared once and bound anew for each department.
    db::Statement named(conn, QStringLiteral("select %1 from %2 where 隶属部门 = ? order by 农户编号").arg(select, kView));
    std::unique_ptr<db::Statement> unnamed;
    // "= ?" never matches a null, so farmers without a department need their own statement. Nulls
    // sort first, so looking at the first group is enough.
    if (!groups.empty() && groups.front().name.isNull())
        unnamed = std::make_unique<db::Statement>(
            conn, QStringLiteral("select %1 from %2 where 隶属部门 is null order by 农户编号").arg(select, kView));
    if (total == 0) return Outcome::NoRecords;
    // A file format too small for the records is refused before anything is created.
    if (total + 1 > qint64(xls::maxRowsFor(format))) throw xls::WriteError(xls::tooManyRowsMessage(format));

    std::unique_ptr<xls::SheetWriter> writer = xls::open(format, target);
    // Drops the unfinished output on every way out before keep is set, whether a return or an
    // exception. It refers to writer and is declared after it, so it is destroyed while the writer
    // still exists.
    struct Abandon {
        std::unique_ptr<xls::SheetWriter>& w;
        bool keep = false;
        ~Abandon() {
            if (!keep && w) w->abandon();
        }
    } guard{writer};

    const int n = named.columnCount();
    std::vector<db::FieldInfo> fields;
    fields.reserve(size_t(n));
    std::vector<xls::Cell> cells(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Both statements select the same columns, so the descriptions taken from this one serve
        // the rows of either.
        fields.push_back(db::describeColumn(named.columnName(i), named.declaredType(i)));
        cells[size_t(i)] = xls::Cell::ofText(named.columnName(i));
    }
    int all = int(total);
    observer.writingHeader(all);
    writer->writeRow(cells);

    int done = 0;
    QElapsedTimer sinceYield;
    sinceYield.start();
    for (const Group& group : groups) {
        db::Statement* rows = &named;
        if (group.name.isNull())
            rows = unnamed.get();
        else
            named.bind({group.name});
        while (rows->next()) {
            for (int i = 0; i < n; ++i) readCell(*rows, fields[size_t(i)], i, cells[size_t(i)]);
            writer->writeRow(cells);
            ++done;
            if (done > all) all = done;  // rows added since the count
            // The first row is reported at once, later ones at most every kYieldMs. The timer
            // restarts after the call, so the time the observer takes does not count.
            if (done == 1 || sinceYield.elapsed() >= kYieldMs) {
                if (!observer.batchWritten(done, all)) return Outcome::Stopped;
                sinceYield.restart();
            }
        }
    }
    // The header is already written by now; the guard abandons that output.
    if (done == 0) return Outcome::NoRecords;  // removed since the count
    observer.saving();
    writer->finish();
    // Set only after finish(), so that a failure while saving still abandons the output.
    guard.keep = true;
    return Outcome::Saved;
}

}  // namespace farmer_export
