#pragma once
// A whole archive copied between a database file and a PostgreSQL server,
// either way, in one transaction on the target, and checked before it
// counts as done: the same row count and the same checksum of every table
// on both sides (computed here, the same way for both engines).
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>
#include <functional>

namespace db {
class Connection;
}

namespace schema {

// An argument that names a server: a libpq URI (postgresql://, postgres://)
// or key=value words (it holds "="). Anything else is a file path.
bool namesServer(const QString& argument);

// "<table>:<rows> 行,校验和 <sha-256>" for every table of the archive, in
// schema.sql's order: rows in rowid order, every column's value.
QStringList tableChecksums(db::Connection& conn);
// The same for the tables named.
QStringList tableChecksums(db::Connection& conn, const QStringList& tables);

struct CopyOutcome {
    QStringList tables;  // tableChecksums of the copy, equal to the source's
    qint64 rows = 0;
    // The farmers' photos of a server copied (into a server: from the
    // pictures the file's paths name; into a file: as picture files), and
    // the paths whose picture could not be read (left without a photo).
    int photos = 0;
    QStringList unreadablePhotos;
    // Into a server: every account's name and one-time password (its role's),
    // the list role and its password; to be shown once.
    std::vector<std::pair<QString, QString>> accountPasswords;
    QString listRole;
    QString listPassword;
};

// Where the photos of a server go when its archive is written into a file
// (photos::writePhotoFiles). Beside: picture files in `folder` (empty:
// "<file>.photos"), each farmer's 照片路径 their full path, so that the file
// is an archive whose photos show. Backup: the way a backup keeps the
// pictures its paths name (core/backup/Photos): 照片路径 "/农户照片/<name>"
// and the picture in `folder`/农户照片/<name>, which a restore puts back.
struct PhotoFiles {
    enum Layout { Beside, Backup } layout = Beside;
    QString folder;
};

// The picture file a farmer's 照片路径 names, for loadIntoServer: the path
// itself (a file archive's own pictures), or a backup's kept copy of it.
using PhotoSource = std::function<QString(const QString& path)>;

// How a server target is taken by loadIntoServer: an empty database gets the
// archive's structure first; one that holds an archive of this program (its
// version and tables) has every table emptied and loaded again.
enum class ServerTarget { Empty, Replace };

// Every table of the archive on the server locked against writes for the
// rest of the caller's transaction (exclusive mode: other connections go on
// reading what was committed; a write waits until the transaction ends). The
// statement itself waits for the transactions that are writing now.
void lockArchiveTables(db::Connection& server);

// The archive `source` holds (read inside a transaction of the caller's)
// loaded into the server `target` inside the caller's transaction, then the
// row count and checksum of every table compared with the source's. The
// caller commits; whatever throws leaves the rollback to it. `progress`, when
// given, is called before each table (done, total).
// The farmers' photos come with it: from a server source its photos, from a
// file the pictures photoSource gives for their 照片路径 (none without it);
// counted and compared as the rows are.
CopyOutcome loadIntoServer(db::Connection& source, db::Connection& target, ServerTarget how,
                           const std::function<void(int done, int total)>& progress = {}, const PhotoSource& photoSource = {});

// The archive `source` holds (read inside a transaction of the caller's)
// written into the new file `to` the way copyArchive writes one: a temporary
// file beside it, checked, synced, renamed into place; nothing left on a failure.
// A server's photos are written as `photoFiles` says.
CopyOutcome writeArchiveFile(db::Connection& source, const QString& to, const std::function<void(int done, int total)>& progress = {},
                             const PhotoFiles& photoFiles = {});

// Copies the archive `from` into `to`. A file target must not exist: it is
// written to a temporary file beside it, checked, synced and renamed into
// place. A server target must be an empty database: the schema and the rows
// go in in one transaction, checked before the commit. A failed copy leaves
// nothing behind. Throws db::DbError.
// `progress`, when given, is called before each table (done, total).
// The farmers' photos go with the rows: a file's pictures (those its paths
// name) into the server's table, a server's photos into picture files
// (photoFiles).
CopyOutcome copyArchive(const QString& from, const QString& to, const std::function<void(int done, int total)>& progress = {},
                        const PhotoFiles& photoFiles = {});

}  // namespace schema
