#include "core/schema/ArchiveCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/db/BulkInsert.h"
#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/ignore.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/SchemaVersion.h"

namespace schema {

namespace {

// The archive's tables in schema.sql's order (the view, the engine's own
// tables and the file's text index left out).
QStringList archiveTables() {
    static const QStringList tables = [] {
        QStringList names;
        // schema.sql names its tables in "CREATE TABLE <name> (" lines.
        static const QRegularExpression create(QStringLiteral("^CREATE TABLE (?:\\[([^\\]]+)\\]|(\\S+))"));
        for (const QString& line : schemaSql().split(QLatin1Char('\n'))) {
            const auto m = create.match(line);
            if (!m.hasMatch()) continue;
            const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
            if (!textindex::isIndexObject(name)) names << name;
        }
        return names;
    }();
    return tables;
}

// The columns of a table as the program reads them (rowid left out).
QStringList columnsOf(db::Connection& conn, const QString& table) {
    db::Statement st(conn, QStringLiteral("select * from %1 limit 0").arg(db::quoteIdentifier(table)));
    QStringList columns;
    for (int i = 0; i < st.columnCount(); ++i) columns << st.columnName(i);
    return columns;
}

QString selectAll(const QString& table, const QStringList& columns) {
    QStringList quoted{QStringLiteral("rowid as [@rowid]")};
    for (const QString& c : columns) quoted << db::quoteIdentifier(c);
    return QStringLiteral("select %1 from %2 order by rowid").arg(quoted.join(QStringLiteral(", ")), db::quoteIdentifier(table));
}

// One value as the checksum reads it: the same on both engines for the same
// stored value.
void addValue(QCryptographicHash& hash, const QVariant& v) {
    if (v.isNull() || !v.isValid()) {
        hash.addData(QByteArrayView("\x01N", 2));
        return;
    }
    QByteArray text;
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int: text = "I" + QByteArray::number(v.toLongLong()); break;
    case QMetaType::Double: text = "R" + QByteArray::number(v.toDouble(), 'g', 17); break;
    case QMetaType::QByteArray: text = "B" + v.toByteArray().toHex(); break;
    default: text = "T" + v.toString().toUtf8();
    }
    hash.addData(QByteArray::number(text.size()) + ':' + text);
}

// The checksum of one table, its rows added as they are read.
class TableSum {
public:
    void add(const db::Statement& row) {
        for (int i = 0; i < row.columnCount(); ++i) addValue(m_hash, row.value(i));
        ++m_rows;
    }
    QString line(const QString& table) const {
        return QStringLiteral("%1: %2 rows, %3").arg(table).arg(m_rows).arg(QString::fromLatin1(m_hash.result().toHex()));
    }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_rows = 0;
};

db::Connection& open(db::Connection& conn, const QString& argument) {
    conn.Open(namesServer(argument) ? db::connectionStringForServer(argument) : db::connectionStringForFile(argument));
    return conn;
}

// A table with an integer key of its own (id, ID): its rowid is that key.
bool hasOwnKey(const QStringList& columns) { return columns.contains(QStringLiteral("id"), Qt::CaseInsensitive); }

// The triggers that refuse a farmer of a department that is not there: an
// archive keeps the farmers whose department went before the triggers came,
// so the copy sets them aside while it writes (inside its transaction).
const QStringList& departmentTriggers() {
    static const QStringList names = [] {
        QStringList triggers;
        for (const QString& name : objectsAfter(1))
            if (!textindex::isIndexObject(name)) triggers << name;
        return triggers;
    }();
    return names;
}

void setTriggersAside(db::Connection& target, bool aside) {
    for (const QString& name : departmentTriggers()) {
        if (target.engine() == db::Engine::PostgreSQL)
            target.execute(QStringLiteral("alter table 农户详细资料 %1 trigger %2").arg(aside ? QStringLiteral("disable") : QStringLiteral("enable"),
                                                                                    db::quoteIdentifier(name)));
        else if (aside)
            target.execute(QStringLiteral("drop trigger %1").arg(db::quoteIdentifier(name)));
        else
            target.execute(programObjectSql(name));
    }
}

// Copies every table's rows; the source's checksums (as tableChecksums
// computes them) are made from the same reading.
qint64 copyRows(db::Connection& source, db::Connection& target, QStringList& sums) {
    setTriggersAside(target, true);
    qint64 rows = 0;
    for (const QString& table : archiveTables()) {
        const QStringList columns = columnsOf(source, table);
        const bool ownKey = hasOwnKey(columns);
        db::BulkInsert insert(target, table, ownKey ? columns : QStringList{QStringLiteral("rowid")} + columns);
        db::Statement read(source, selectAll(table, columns));
        TableSum sum;
        while (read.next()) {
            db::Params values;
            for (int i = ownKey ? 1 : 0; i < read.columnCount(); ++i) values.push_back(read.value(i));
            insert.add(values);
            sum.add(read);
            ++rows;
        }
        insert.finish();
        sums << sum.line(table);
        // A server numbers new rows on from the highest key copied.
        if (target.engine() == db::Engine::PostgreSQL) {
            QString key = QStringLiteral("rowid");
            for (const QString& c : columns)
                if (c.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0) key = c;
            target.execute(QStringLiteral("select setval(pg_get_serial_sequence(?, ?), coalesce(max(%1), 0) + 1, false) from %2")
                               .arg(db::quoteIdentifier(key), db::quoteIdentifier(table)),
                           {QLatin1Char('"') + table + QLatin1Char('"'), key});
        }
    }
    setTriggersAside(target, false);
    return rows;
}

void requireSame(const QStringList& source, const QStringList& copy) {
    for (int i = 0; i < std::max(source.size(), copy.size()); ++i)
        if (source.value(i) != copy.value(i))
            throw db::DbError(SQLITE_CORRUPT, QStringLiteral("复制的档案与原来的不一致:%1(原来:%2)").arg(copy.value(i), source.value(i)));
}

bool syncPath(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool namesServer(const QString& argument) {
    return argument.startsWith(QLatin1String("postgresql://")) || argument.startsWith(QLatin1String("postgres://")) ||
           argument.contains(QLatin1Char('='));
}

QStringList tableChecksums(db::Connection& conn) {
    QStringList out;
    for (const QString& table : archiveTables()) {
        TableSum sum;
        db::Statement st(conn, selectAll(table, columnsOf(conn, table)));
        while (st.next()) sum.add(st);
        out << sum.line(table);
    }
    return out;
}

CopyOutcome copyArchive(const QString& from, const QString& to) {
    db::Connection source;
    open(source, from);
    if (fileVersion(source) != kCurrentVersion)
        throw db::DbError(kErrVersion, QStringLiteral("源档案的版本(%1)不是本程序的版本(%2),请先升级。").arg(fileVersion(source)).arg(kCurrentVersion));
    checkStructure(source, QStringLiteral("源档案"), source.path());
    // What is copied is what the source holds at one moment.
    db::Transaction reading(source);
    CopyOutcome outcome;
    QStringList sums;

    if (namesServer(to)) {
        db::Connection target;
        open(target, to);
        db::Transaction writing(target);
        const QStringList present = tableNames(target);
        if (!present.isEmpty())
            throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("目标数据库中已经有表(%1),不会复制到其中。").arg(present.mid(0, 5).join(QStringLiteral(", "))));
        target.executeScript(serverSchemaSql());
        for (const QString& table : archiveTables()) target.execute(QStringLiteral("delete from %1").arg(db::quoteIdentifier(table)));
        outcome.rows = copyRows(source, target, sums);
        outcome.tables = tableChecksums(target);
        requireSame(sums, outcome.tables);
        writing.commit();
        // The planner's figures for the rows just written (the server's own
        // autovacuum would gather them only later).
        try {
            target.execute(QStringLiteral("analyze"));
        } catch (const db::DbError&) {
            ignoreError("the server gathers the statistics itself later; the copy is complete");
        }
        return outcome;
    }

    const QFileInfo target(to);
    if (target.exists()) throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("文件已存在,不会覆盖:%1").arg(to));
    const QString temp = to + QStringLiteral(".copying");
    QFile::remove(temp);
    createDatabase(temp, {});
    try {
        db::Connection file;
        open(file, temp);
        {
            db::Transaction writing(file);
            for (const QString& table : archiveTables()) file.execute(QStringLiteral("delete from %1").arg(db::quoteIdentifier(table)));
            outcome.rows = copyRows(source, file, sums);
            textindex::rebuild(file);
            outcome.tables = tableChecksums(file);
            requireSame(sums, outcome.tables);
            writing.commit();
        }
        file.Close();
        if (!syncPath(temp, O_RDONLY)) throw db::DbError(SQLITE_IOERR, QStringLiteral("不能把复制的档案写到磁盘:%1").arg(temp));
    } catch (...) {
        QFile::remove(temp);
        QFile::remove(temp + QStringLiteral("-journal"));
        throw;
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(temp);
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("不能把复制的档案改名为:%1").arg(to));
    }
    syncPath(target.absolutePath(), O_RDONLY | O_DIRECTORY);
    return outcome;
}

}  // namespace schema
