#pragma once
// Whether a database file is an archive of this program, checked before the
// program trusts it: at start-up, before a restore replaces the live file
// and before quellmark-db exports from a file.
//
// The structure check reads nothing but sqlite_master: every table (with its
// columns, declared types and collations), index and view must be the one
// that schema.sql creates, with the same definition, and the file may hold
// nothing else (no trigger, view, index or table of its own; the engine's
// sqlite_sequence and sqlite_stat* tables excepted). Nothing of the file
// runs before that check has passed. Failures throw db::DbError with
// ErrNotProgramDatabase and a Chinese description naming what differs.
#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

namespace schema {

// Unrecognised database format, as the old engine numbered it.
constexpr int ErrNotProgramDatabase = 3343;

// What differs between the file's structure and the program's, one text per
// difference ("缺少表 公司信息", "多出触发器 t", "视图 v农户详细资料 的定义不同"),
// in the order of schema.sql, then what the file has in addition. Empty when
// the structure is the program's.
// A file of an older schema version (PRAGMA user_version) may lack what
// later versions added (schema::objectsAfter); the second form names those
// objects itself.
QStringList structureDifferences(db::Connection& conn);
QStringList structureDifferences(db::Connection& conn, const QStringList& notYet);

// The CREATE statement of one object of the program's schema, as schema.sql
// writes it (and so as sqlite_master keeps it); empty for an unknown name.
QString programObjectSql(const QString& name);

// Throws unless structureDifferences() is empty. `fileKind` names the file
// in the message ("数据库文件", "备份文件").
void checkStructure(db::Connection& conn, const QString& fileKind, const QString& path);

// Throws unless the file's schema version (PRAGMA user_version) is one this
// program knows: from 0 (the first releases) to kCurrentVersion.
void checkVersion(db::Connection& conn, const QString& fileKind, const QString& shownPath);

// The whole check of a file that is to become the live database: the file's
// shape (Connection::checkDatabaseFile), a rollback journal (a file in WAL
// mode may have part of its contents in a -wal file beside it), the
// version, the structure, the engine's integrity check (every page, every
// index against its table), no AUTOINCREMENT key at the top of its range,
// and at least one account that can log in (a 用户名 that is not blank and
// a password that some typed text matches, within the hash's cost bounds). Every statement on the file runs under a time
// limit. Opens the file itself (read-write: the caller's own copy).
void checkArchiveFile(const QString& path, const QString& fileKind, const QString& shownPath);

}  // namespace schema
