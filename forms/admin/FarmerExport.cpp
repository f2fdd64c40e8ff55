#include "forms/admin/FarmerExport.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/db/DbError.h"

namespace farmer_export {

namespace {

const QString kView = QStringLiteral("v农户详细资料");

}  // namespace

QStringList viewColumns(db::Connection& conn) {
    db::Statement st(conn, QStringLiteral("select * from ") + kView + QStringLiteral(" where 0"));
    QStringList names;
    for (int i = 0; i < st.columnCount(); ++i) names << st.columnName(i);
    return names;
}

QStringList fixedColumns(db::Connection& conn) { return viewColumns(conn).mid(0, 3); }

QString sqlName(const QString& column) {
    const int open = column.indexOf(QLatin1Char('('));
    const bool parenthesised = open >= 0 && column.indexOf(QLatin1Char(')'), open + 1) > open;
    static const QRegularExpression plain(QStringLiteral("^[\\p{L}\\p{N}_]+$"));
    if (!parenthesised && plain.match(column).hasMatch()) return column;
    if (!column.contains(QLatin1Char(']'))) return QLatin1Char('[') + column + QLatin1Char(']');
    // A name with a closing bracket cannot go between brackets.
    return QLatin1Char('"') + QString(column).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString exportQuery(const QStringList& columns) {
    QStringList names;
    names.reserve(columns.size());
    for (const QString& c : columns) names << sqlName(c);
    return QStringLiteral("select %1 from %2 order by 隶属部门, 农户编号").arg(names.join(QLatin1Char(',')), kView);
}

xls::Format formatForPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx")) return xls::Format::Xlsx;
    if (suffix == QLatin1String("csv")) return xls::Format::Csv;
    return xls::Format::Xls;
}

QString withDefaultSuffix(const QString& path) {
    const QFileInfo fi(path);
    if (fi.isDir() || !fi.suffix().isEmpty() || fi.fileName().isEmpty()) return path;
    return path + QStringLiteral(".xls");
}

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
        return raw.toLongLong() != 0;
    case db::FieldType::Date: {
        if (raw.typeId() != QMetaType::QString) return raw;
        const QString s = raw.toString();
        const QDate d = QDate::fromString(s.left(10), Qt::ISODate);
        return d.isValid() ? QVariant(d) : raw;
    }
    case db::FieldType::DateTime: {
        if (raw.typeId() != QMetaType::QString) return raw;
        const QString s = raw.toString();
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
    for (int i = 3; i < all.size(); ++i)
        if (wanted[size_t(i)]) columns << all[i];
    return columns;
}

Outcome run(db::Connection& conn, const QStringList& columns, xls::Format format, const QString& target,
            Observer& observer) {
    observer.creating();
    // The number of records first: the progress needs it, and a file format too
    // small for them is refused before anything is created.
    qint64 total = 0;
    {
        db::Statement count(conn, QStringLiteral("select count(*) from ") + kView);
        if (count.next()) total = count.int64(0);
    }
    db::Statement rows(conn, exportQuery(columns));
    if (total == 0) return Outcome::NoRecords;
    if (total + 1 > qint64(xls::maxRowsFor(format))) throw xls::WriteError(xls::tooManyRowsMessage(format));

    std::unique_ptr<xls::SheetWriter> writer = xls::open(format, target);
    struct Abandon {
        std::unique_ptr<xls::SheetWriter>& w;
        bool keep = false;
        ~Abandon() {
            if (!keep && w) w->abandon();
        }
    } guard{writer};

    const int n = rows.columnCount();
    std::vector<db::FieldInfo> fields;
    fields.reserve(size_t(n));
    std::vector<xls::Cell> cells(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        fields.push_back(db::describeColumn(rows.columnName(i), rows.declaredType(i)));
        cells[size_t(i)] = xls::Cell::ofText(rows.columnName(i));
    }
    int all = int(total);
    observer.writingHeader(all);
    writer->writeRow(cells);

    int done = 0;
    QElapsedTimer sinceYield;
    sinceYield.start();
    while (rows.next()) {
        for (int i = 0; i < n; ++i) cells[size_t(i)] = xls::Cell::fromVariant(typedValue(fields[size_t(i)], rows.value(i)));
        writer->writeRow(cells);
        ++done;
        if (done > all) all = done;  // rows added since the count
        if (done == 1 || sinceYield.elapsed() >= kYieldMs) {
            if (!observer.batchWritten(done, all)) return Outcome::Stopped;
            sinceYield.restart();
        }
    }
    if (done == 0) return Outcome::NoRecords;  // removed since the count
    observer.saving();
    writer->finish();
    guard.keep = true;
    return Outcome::Saved;
}

}  // namespace farmer_export
