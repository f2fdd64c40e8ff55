#pragma once
// The farmers' photos an archive on a server keeps itself (table 农户照片,
// schema-server-photos.sql), so that every branch sees the picture another
// branch chose: one picture a farmer, keyed by the farmer's rowid, with its
// format and size. A file archive keeps only 照片路径, the path of a picture
// file on the computer's disk, as it always has.
//
// The limits are the editor's: at most kMaxPhotoBytes, one of the formats
// its file dialog offers (bmp, ico, jpg, gif), told by the picture's own
// first bytes. The server's checks refuse any other row, whoever writes it;
// what is read back is checked again before a byte of the picture is
// fetched, so a stored size never makes the reader take more.
//
// The file form of a server's photos (quellmark-db copy into a file, the
// backups of a server): each photo a picture file "农户<rowid>-<digest>.<format>"
// in a folder, and the farmer's 照片路径 in the file naming it
// (writePhotoFiles); loaded back from the files the paths name
// (loadPhotoFiles).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace db {
class Connection;
}

namespace photos {

// The largest picture kept (the editor reads none larger).
constexpr qint64 kMaxPhotoBytes = 20 * 1024 * 1024;

struct Photo {
    QString format;  // "bmp", "ico", "jpg" or "gif"
    QByteArray bytes;
};

// The format of a picture by its first bytes; empty when it is none of the four.
QString formatOf(const QByteArray& bytes);

// The picture file at path, when it is a regular file of at most
// kMaxPhotoBytes in one of the four formats (no more than that is read);
// nothing otherwise.
std::optional<Photo> readPhotoFile(const QString& path);

// Whether the archive on conn keeps its farmers' photos (a server of
// version 10 or later).
bool kept(db::Connection& conn);

// The photo of the farmer of that rowid; nothing when he has none, or when
// what is stored is outside the limits (then nothing of it is fetched).
std::optional<Photo> load(db::Connection& conn, qint64 farmer);
// Stores (replaces) the farmer's photo, inside the caller's transaction.
void store(db::Connection& conn, qint64 farmer, const Photo& photo);
// Removes the farmer's photo (none is fine), inside the caller's transaction.
void remove(db::Connection& conn, qint64 farmer);

// "农户照片:<n> 张,校验和 <sha-256>" of every photo on the server in rowid
// order (rowid, format and bytes): equal for equal photos on two servers.
QString checksum(db::Connection& conn);

// The file name of a photo in the file form.
QString photoFileName(qint64 farmer, const Photo& photo);

// Writes the photos of the server `source` (read inside the caller's
// transaction) as picture files and points the farmers' 照片路径 in the file
// archive `file` (inside the caller's write transaction) at them:
// pathFor(name) is the path written into 照片路径, fileFor(path) the file
// the picture goes into (made the safe way: a temporary file, flushed,
// renamed; its folder made, never through a symbolic link below root, the
// folder that holds the archive file). Returns the
// number written, and the checksum of what was written (as checksum()).
struct Written {
    int photos = 0;
    QString checksum;
};
Written writePhotoFiles(db::Connection& source, db::Connection& file, const QString& root,
                        const std::function<QString(const QString& name)>& pathFor,
                        const std::function<QString(const QString& path)>& fileFor);

// Loads the photos of the farmers of the file archive `source` into the
// server `target` (inside the caller's transaction): for each farmer whose
// 照片路径 is not blank, the picture file fileFor(path) (empty: none), when
// it is a picture within the limits. The farmers are those of the same rowid
// on the server (the copy keeps the rowids). Returns what was loaded and the
// paths whose picture could not be read.
struct Loaded {
    int photos = 0;
    QStringList unreadable;
};
Loaded loadPhotoFiles(db::Connection& source, db::Connection& target, const std::function<QString(const QString& path)>& fileFor);

// Copies every photo of the server `source` into the server `target`
// (inside the callers' transactions); the number copied.
int copyServerPhotos(db::Connection& source, db::Connection& target);

}  // namespace photos
