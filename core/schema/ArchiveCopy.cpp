#include "core/schema/ArchiveCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/db/BulkInsert.h"
#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/filesync.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/Columns.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/FarmerPhotos.h"
#include "core/schema/History.h"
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

QString selectAll(const db::Connection& conn, const QString& table, const QStringList& columns) {
    QStringList quoted{QStringLiteral("rowid as [@rowid]")};
    for (const QString& c : columns) quoted << db::quoteIdentifier(c);
    return QStringLiteral("select %1 from %2").arg(quoted.join(QStringLiteral(", ")), db::quoteIdentifier(table)) +
           conn.dialect().orderBy({{QStringLiteral("rowid")}});
}

// One value as the checksum reads it: the same on both engines for the same
// stored value.
void appendValue(QByteArray& out, const QVariant& v) {
    if (v.isNull() || !v.isValid()) {
        out.append("\x01N", 2);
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
    out += QByteArray::number(text.size()) + ':' + text;
}

// The current row of a statement as the checksum reads it; text as the
// engine holds it (the UTF-8 of the QString above).
void appendRow(QByteArray& out, const db::Statement& row) {
    QByteArrayView text;
    for (int i = 0; i < row.columnCount(); ++i) {
        if (row.textBytes(i, text)) {
            out += QByteArray::number(text.size() + 1);
            out += ":T";
            out += text;
        } else {
            appendValue(out, row.value(i));
        }
    }
}

QString sumLine(const QString& table, qint64 rows, const QCryptographicHash& hash) {
    return QStringLiteral("%1:%2 行,校验和 %3").arg(table).arg(rows).arg(QString::fromLatin1(hash.result().toHex()));
}

// The checksums of the rows being copied, hashed on a thread of their own
// while the copy writes: tableChecksums' lines, table by table.
class SumThread {
public:
    SumThread() : m_thread([this] { work(); }) {}
    ~SumThread() { lines(); }
    SumThread(const SumThread&) = delete;
    SumThread& operator=(const SumThread&) = delete;

    void add(const db::Statement& row) {
        appendRow(m_pending, row);
        ++m_rows;
        if (m_pending.size() >= kChunk) push({});
    }
    void endTable(const QString& table) { push(table); }
    // Every table's line, once the rows given are hashed.
    QStringList lines() {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_ready.notify_one();
            m_thread.join();
        }
        return m_lines;
    }

private:
    static constexpr qsizetype kChunk = 256 * 1024;
    struct Item {
        QByteArray bytes;
        qint64 rows = 0;
        QString endsTable;
    };

    void push(const QString& endsTable) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back({std::move(m_pending), m_rows, endsTable});
        }
        m_pending = QByteArray();
        m_rows = 0;
        m_ready.notify_one();
    }
    void work() {
        auto hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
        qint64 rows = 0;
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty()) return;
                item = std::move(m_queue.front());
                m_queue.pop_front();
            }
            hash->addData(item.bytes);
            rows += item.rows;
            if (!item.endsTable.isEmpty()) {
                m_lines << sumLine(item.endsTable, rows, *hash);
                hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
                rows = 0;
            }
        }
    }

    QByteArray m_pending;  // the rows not yet handed over
    qint64 m_rows = 0;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Item> m_queue;
    bool m_done = false;
    QStringList m_lines;
    std::thread m_thread;  // last: started once the rest is there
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
    static const QStringList names = objectsOfVersion(2);
    return names;
}

bool isHistoryTable(const QString& table) { return table == history::table || table == history::chainTable; }

// The history's triggers: a copy writes the rows as they are, without an
// entry for each (the history itself is copied, or kept).
void setHistoryAside(db::Connection& target, bool aside) {
    if (target.engine() == db::Engine::PostgreSQL) {
        if (fileVersion(target) < kServerHistoryVersion) return;
        for (const QString& table : archiveTables()) {
            if (isHistoryTable(table)) continue;
            target.execute(QStringLiteral("alter table %1 %2 trigger quellmark_history")
                               .arg(db::quoteIdentifier(table), aside ? QStringLiteral("disable") : QStringLiteral("enable")));
        }
        return;
    }
    for (const QString& name : historyObjects()) {
        const QString sql = programObjectSql(name);
        if (!sql.startsWith(QLatin1String("CREATE TRIGGER"))) continue;
        if (aside) target.execute(QStringLiteral("drop trigger if exists %1").arg(db::quoteIdentifier(name)));
        else target.execute(sql);
    }
}

void setTriggersAside(db::Connection& target, bool aside) {
    setHistoryAside(target, aside);
    for (const QString& name : departmentTriggers()) {
        if (target.engine() == db::Engine::PostgreSQL)
            target.execute(QStringLiteral("alter table 农户详细资料 %1 trigger %2")
                               .arg(aside ? QStringLiteral("disable") : QStringLiteral("enable"), db::quoteIdentifier(name)));
        else if (aside) target.execute(QStringLiteral("drop trigger %1").arg(db::quoteIdentifier(name)));
        else target.execute(programObjectSql(name));
    }
}

// Copies every table's rows; the source's checksums (as tableChecksums
// computes them) are made from the same reading. madeHere: the target's
// tables were made in the caller's transaction (a new archive), so a server
// writes their rows frozen.
qint64 copyRows(db::Connection& source, db::Connection& target, bool madeHere, QStringList& sums,
                const std::function<void(int done, int total)>& progress, const QStringList& tables, textindex::Builder* texts = nullptr) {
    SumThread summing;
    qint64 rows = 0;
    int done = 0;
    for (const QString& table : tables) {
        if (progress) progress(done++, int(tables.size()));
        const QStringList columns = columnsOf(source, table);
        const bool ownKey = hasOwnKey(columns);
        db::BulkInsert insert(target, table, ownKey ? columns : QStringList{QStringLiteral("rowid")} + columns, madeHere);
        db::Statement read(source, selectAll(source, table, columns));
        read.streamRows();
        // The farmers' long texts go to the text index's builder as they
        // pass (its threads index them meanwhile): the index column and the
        // place of the text in the row read (after its rowid).
        std::vector<std::pair<int, int>> textAt;
        if (texts && table == farmer::table)
            for (int c = 0; c < int(textindex::columns().size()); ++c)
                if (const int at = int(columns.indexOf(textindex::columns()[c])); at >= 0) textAt.emplace_back(c, at + 1);
        while (read.next()) {
            // A table with a key of its own has it twice: as rowid and as id.
            insert.addFrom(read, ownKey ? 1 : 0);
            for (const auto& [column, at] : textAt)
                if (!read.isNull(at)) texts->add(column, read.int64(0), read.text(at).toStdU16String());
            summing.add(read);
            ++rows;
        }
        insert.finish();
        summing.endTable(table);
        // A server numbers new rows on from the highest key copied. A
        // sequence is not rolled back with the transaction, so it only ever
        // moves forward: a copy that fails never leaves it below the keys
        // the table still holds.
        if (target.engine() == db::Engine::PostgreSQL) {
            QString key = QStringLiteral("rowid");
            for (const QString& c : columns)
                if (c.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0) key = c;
            target.execute(QStringLiteral("select setval(s, greatest((select coalesce(max(%1), 0) + 1 from %2), nextval(s)), false) "
                                          "from (select pg_get_serial_sequence(?, ?) as s) q")
                               .arg(db::quoteIdentifier(key), db::quoteIdentifier(table)),
                           {QLatin1Char('"') + table + QLatin1Char('"'), key});
        }
    }
    if (progress) progress(int(tables.size()), int(tables.size()));
    sums = summing.lines();
    return rows;
}

// The indexes of the farmers' table on a new server archive, dropped before
// its rows go in; returns what makes them again after the rows (in the same
// transaction): one sorted pass each instead of an entry per row.
QStringList dropServerFarmerIndexes(db::Connection& target) {
    QStringList names, made;
    {
        db::Statement st(target,
                         QStringLiteral("select indexrelid::regclass::text, pg_get_indexdef(indexrelid) from pg_index "
                                        "where indrelid = to_regclass(?) and not indisprimary"),
                         {QStringLiteral("农户详细资料")});
        while (st.next()) {
            names << st.text(0);
            made << st.text(1);
        }
    }
    for (const QString& name : names) target.executeScript(QStringLiteral("drop index ") + name);
    return made;
}

void requireSame(const QStringList& source, const QStringList& copy) {
    for (int i = 0; i < std::max(source.size(), copy.size()); ++i)
        if (source.value(i) != copy.value(i))
            throw db::DbError(SQLITE_CORRUPT, QStringLiteral("复制的档案与原来的不一致:%1(原来:%2)").arg(copy.value(i), source.value(i)));
}

// The file's bytes on the disk (a file filled without syncs, before its rename).
bool syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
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

QStringList tableChecksums(db::Connection& conn) { return tableChecksums(conn, archiveTables()); }

QStringList tableChecksums(db::Connection& conn, const QStringList& tables) {
    SumThread summing;
    for (const QString& table : tables) {
        db::Statement st(conn, selectAll(conn, table, columnsOf(conn, table)));
        st.streamRows();
        while (st.next()) summing.add(st);
        summing.endTable(table);
    }
    return summing.lines();
}

void lockArchiveTables(db::Connection& server) {
    QStringList tables;
    for (const QString& table : archiveTables()) tables << db::quoteIdentifier(table);
    server.execute(QStringLiteral("lock table %1 in exclusive mode").arg(tables.join(QStringLiteral(", "))));
}

CopyOutcome loadIntoServer(db::Connection& source, db::Connection& target, ServerTarget how,
                           const std::function<void(int done, int total)>& progress, const PhotoSource& photoSource) {
    if (how == ServerTarget::Empty) {
        const QStringList present = tableNames(target);
        if (!present.isEmpty())
            throw db::DbError(
                SQLITE_CANTOPEN,
                QStringLiteral("目标数据库中已经有表(%1),不会复制到其中。").arg(present.mid(0, 5).join(QStringLiteral(", "))));
        target.executeScript(serverSchemaSql());
    } else {
        // Only an archive of this program is replaced, and only one of this version.
        const int version = fileVersion(target);
        const int current = currentVersion(target);
        if (version > current) throw db::DbError(kErrVersion, newerVersionText(version));
        checkStructure(target, QStringLiteral("服务器上的数据库"), target.path());
        if (version != current)
            throw db::DbError(kErrVersion,
                              QStringLiteral("服务器上档案的版本(%1)不是本程序的版本(%2),请先升级。").arg(version).arg(current));
    }
    // The server holds one farmer to a number (a unique index): a file that
    // has one twice is refused before anything is written, with the list.
    refuseDuplicateNumbers(source, QStringLiteral("档案不能放到服务器上"));
    // A restore keeps the server's history whole: its own entries stay, the
    // backup's are not brought back, and the restore is an entry of it.
    QStringList tables;
    for (const QString& table : archiveTables())
        if (how == ServerTarget::Empty || !isHistoryTable(table)) tables << table;
    setTriggersAside(target, true);
    for (const QString& table : tables) target.execute(QStringLiteral("delete from %1").arg(db::quoteIdentifier(table)));
    // A new archive's farmer indexes are made after its rows. An archive
    // replaced keeps its own: dropping one would stop the other programs'
    // reads until the commit, and they go on reading while it is replaced.
    const bool made = how == ServerTarget::Empty;
    const QStringList indexes = made ? dropServerFarmerIndexes(target) : QStringList{};
    CopyOutcome outcome;
    QStringList sums;
    outcome.rows = copyRows(source, target, made, sums, progress, tables);
    setTriggersAside(target, false);
    for (const QString& index : indexes) target.executeScript(index);
    outcome.tables = tableChecksums(target, tables);
    requireSame(sums, outcome.tables);
    // The photos, once their farmers are there (the photos of the farmers
    // replaced went with them).
    if (source.engine() == db::Engine::PostgreSQL) {
        outcome.photos = photos::copyServerPhotos(source, target);
        requireSame({photos::checksum(source)}, {photos::checksum(target)});
    } else if (photoSource) {
        const photos::Loaded loaded = photos::loadPhotoFiles(source, target, photoSource);
        outcome.photos = loaded.photos;
        outcome.unreadablePhotos = loaded.unreadable;
    }
    return outcome;
}

CopyOutcome copyArchive(const QString& from, const QString& to, const std::function<void(int done, int total)>& progress,
                        const PhotoFiles& photoFiles) {
    db::Connection source;
    open(source, from);
    if (fileVersion(source) != currentVersion(source))
        throw db::DbError(
            kErrVersion,
            QStringLiteral("源档案的版本(%1)不是本程序的版本(%2),请先升级。").arg(fileVersion(source)).arg(currentVersion(source)));
    checkStructure(source, QStringLiteral("源档案"), source.path());
    // What is copied is what the source holds at one moment.
    db::Transaction reading(source);
    if (!namesServer(to)) return writeArchiveFile(source, to, progress, photoFiles);
    db::Connection target;
    open(target, to);
    db::Transaction writing(target);
    // A file's pictures are read where its paths name them.
    CopyOutcome outcome = loadIntoServer(source, target, ServerTarget::Empty, progress, [](const QString& path) { return path; });
    // Compared as copied; then every account becomes a role of the server's
    // own with a one-time password (its hash cannot be one), in the same
    // transaction: part of the copy, like its rows, so the history comes
    // over as the source holds it.
    setTriggersAside(target, true);
    outcome.accountPasswords = accountroles::makeRoles(target);
    setTriggersAside(target, false);
    outcome.listRole = accountroles::listRole(target);
    outcome.listPassword = accountroles::renewListPassword(target);
    writing.commit();
    return outcome;
}

CopyOutcome writeArchiveFile(db::Connection& source, const QString& to, const std::function<void(int done, int total)>& progress,
                             const PhotoFiles& photoFiles) {
    CopyOutcome outcome;
    QStringList sums;
    const QFileInfo target(to);
    if (target.exists()) throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("文件已存在,不会覆盖:%1").arg(to));
    // A server's photos as picture files: a folder made here goes again
    // when the copy fails.
    const QString photoFolder = photoFiles.folder.isEmpty() ? target.absoluteFilePath() + QStringLiteral(".photos")
                                                            : QFileInfo(photoFiles.folder).absoluteFilePath();
    const bool photoFolderMade = photos::kept(source) && !QFileInfo::exists(photoFolder);
    const QString temp = to + QStringLiteral(".copying");
    QFile::remove(temp);
    createDatabase(temp, {.bakFolder = false});
    try {
        db::Connection file;
        open(file, temp);
        {
            db::Transaction writing(file);
            setTriggersAside(file, true);
            for (const QString& table : archiveTables()) file.execute(QStringLiteral("delete from %1").arg(db::quoteIdentifier(table)));
            // The file is new, in a place of its own until it is renamed:
            // its text index is made while the rows go in, and put in whole.
            textindex::Builder texts(temp);
            // The farmers' indexes are made after their rows, in one sorted
            // pass each, as schema.sql writes them.
            QStringList made;
            {
                db::Statement st(file,
                                 QStringLiteral("select name, sql from sqlite_master where type = 'index' and tbl_name = ? "
                                                "and sql is not null"),
                                 {farmer::table});
                QStringList names;
                while (st.next()) {
                    names << st.text(0);
                    made << st.text(1);
                }
                for (const QString& name : names) file.execute(QStringLiteral("drop index %1").arg(db::quoteIdentifier(name)));
            }
            outcome.rows = copyRows(source, file, true, sums, progress, archiveTables(), &texts);
            setTriggersAside(file, false);
            for (const QString& sql : made) file.execute(sql);
            outcome.tables = tableChecksums(file);
            requireSame(sums, outcome.tables);
            // The photos as picture files, the farmers' paths naming them
            // (after the compare: the paths are the file's own now), then the
            // text index recorded as following every row.
            const bool backup = photoFiles.layout == PhotoFiles::Backup;
            const QString kept = QStringLiteral("/农户照片/");
            const photos::Written written = photos::writePhotoFiles(
                source, file, target.absolutePath(),
                [&](const QString& name) { return backup ? kept + name : photoFolder + QLatin1Char('/') + name; },
                [&](const QString& path) { return backup ? photoFolder + path : path; });
            if (written.checksum != photos::checksum(source))
                throw db::DbError(SQLITE_CORRUPT, QStringLiteral("复制的照片与原来的不一致:%1").arg(written.checksum));
            outcome.photos = written.photos;
            if (written.photos > 0) outcome.tables = tableChecksums(file);
            texts.finishInto(file);
            writing.commit();
        }
        file.Close();
        if (!syncFile(temp)) throw db::DbError(SQLITE_IOERR, QStringLiteral("不能把复制的档案写到磁盘:%1").arg(temp));
    } catch (...) {
        QFile::remove(temp);
        QFile::remove(temp + QStringLiteral("-journal"));
        if (photoFolderMade && !QFileInfo(photoFolder).isSymLink()) QDir(photoFolder).removeRecursively();
        throw;
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(temp);
        throw db::DbError(SQLITE_CANTOPEN, QStringLiteral("不能把复制的档案改名为:%1").arg(to));
    }
    if (QString reason; !filesync::syncFolder(target.absolutePath(), &reason))
        throw db::DbError(SQLITE_IOERR, QStringLiteral("不能把复制的档案写到磁盘:%1(%2)").arg(to, reason));
    return outcome;
}

}  // namespace schema
