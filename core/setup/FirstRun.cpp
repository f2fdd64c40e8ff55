/*
 * Puts a first archive into a folder in one of three ways: a new database, a connection file for a
 * server, or a restored backup. archiveMissing and checkNewArchive only look and report; the
 * writing functions do not call them, so a caller asks first. A new database is built under a
 * temporary name, and a server is tried before its file is written, so the live name appears last.
 * Failures leave as exceptions.
 */
#include "core/setup/FirstRun.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "core/backup/BackupCopy.h"
#include "core/backup/BackupSeries.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/DatabaseCreator.h"
#include "core/stores/CompanyStore.h"
#include "core/stores/DepartmentStore.h"

namespace firstrun {

namespace {

QString in(const QString& folder, const char* name) { return QDir::cleanPath(folder) + QLatin1Char('/') + QLatin1String(name); }

// Keeps the first of equal names and the order of the lines. The comparison is made after trimming
// and is case-sensitive: " A", "", "A ", "a" gives "A", "a".
QStringList cleanDepartments(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) {
        const QString name = line.trimmed();
        if (!name.isEmpty() && !out.contains(name)) out << name;
    }
    return out;
}

}  // namespace

bool archiveMissing(const QString& folder) {
    return !QFileInfo::exists(in(folder, "Data.mdb")) && !QFileInfo::exists(in(folder, "Data.conn"));
}

// The checks run in order and the first that fails is the one reported. The password is compared
// exactly as typed, while the names are trimmed first.
QString checkNewArchive(const NewArchive& a, const QString& repeated) {
    if (!a.demo && a.company.trimmed().isEmpty()) return QStringLiteral("请输入公司名称!");
    if (a.adminName.trimmed().isEmpty()) return QStringLiteral("请输入管理员的用户名!");
    if (a.adminPassword.isEmpty()) return QStringLiteral("请输入管理员的密码!");
    if (a.adminPassword != repeated) return QStringLiteral("两次输入的密码不一致,请重新输入!");
    return {};
}

void createArchive(const QString& folder, const NewArchive& a) {
    QDir().mkpath(folder);
    schema::CreateOptions options;
    options.adminName = a.adminName.trimmed();
    options.adminPassword = a.adminPassword;
    options.demo = a.demo;
    // standardLists starts as true, so a demo archive has to switch it off here, whatever the
    // caller left in it.
    options.standardLists = a.standardLists && !a.demo;
    const QString company = a.company.trimmed();
    const QStringList departments = cleanDepartments(a.departments);
    // Made whole under a name of its own, then given the company and the
    // departments, and only then renamed to Data.mdb: a failure on the way
    // leaves no archive (and a Data.mdb that appeared meanwhile is never
    // replaced).
    const QString live = in(folder, "Data.mdb");
    const QString fresh = live + QStringLiteral(".new");
    // A file left under this name by an interrupted run would otherwise be in the way of the new
    // one.
    QFile::remove(fresh);
    schema::createDatabase(fresh, options);
    try {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(fresh));
        if (!company.isEmpty()) {
            stores::CompanyStore store(conn);
            // save() writes every column of the company, so a row that is already there is loaded
            // first and only its name is replaced.
            stores::Company c = store.load().value_or(stores::Company{});
            c.info[0] = company;
            store.save(c, nullptr);
        }
        stores::DepartmentStore store(conn);
        for (const QString& name : departments) store.add({name, QString(), 1, QString()});
        conn.Close();
        // QFile::rename refuses an existing target and returns false; that is what protects a
        // Data.mdb made in the meantime. The connection is closed before the file changes its
        // name.
        if (!QFile::rename(fresh, live)) throw backup::fileError(58, live, QStringLiteral("文件已存在,不会覆盖。"));
        backup::syncFolder(folder);
    } catch (...) {
        // conn belongs to the try block, so it is already destroyed when the file is removed.
        QFile::remove(fresh);
        throw;
    }
}

void connectServer(const QString& folder, const QString& conninfo) {
    const QString server = conninfo.trimmed();
    // Data.conn is read back as its first line that is neither blank nor a comment, so text after
    // a line break would be lost.
    if (server.isEmpty() || server.contains(QLatin1Char('\n')))
        throw db::DbError(3704, QStringLiteral("请输入服务器的连接信息,如 host=服务器 dbname=quellmark user=用户。"));
    {
        db::Connection conn;
        conn.Open(db::connectionStringForServer(server));
        schema::checkStructure(conn, QStringLiteral("服务器上的数据库"), server);
        conn.Close();
    }
    QDir().mkpath(folder);
    QSaveFile file(in(folder, "Data.conn"));
    if (!file.open(QIODevice::WriteOnly)) throw backup::fileError(75, in(folder, "Data.conn"), file.errorString());
    // The results of the writes are not tested here: QSaveFile remembers a write error, and
    // commit() then returns false and leaves any earlier Data.conn as it was.
    file.write(
        "# The archive on a PostgreSQL server (libpq connection string); the\n"
        "# password is never written here: libpq reads it from ~/.pgpass.\n");
    file.write(server.toUtf8() + '\n');
    if (!file.commit()) throw backup::fileError(75, in(folder, "Data.conn"), file.errorString());
    backup::syncFolder(folder);
}

qint64 openArchive(const QString& folder, const QString& file) {
    QDir().mkpath(folder);
    const QString bak = backup::bakFolderOf(folder);
    QDir().mkpath(bak);
    backup::restoreBackup(file, in(folder, "Data.mdb"), bak, in(folder, "photos"));
    // The farmers are counted in the restored Data.mdb, not in the file the user chose.
    return backup::examineBackup(in(folder, "Data.mdb"), false).farmers;
}

}  // namespace firstrun
