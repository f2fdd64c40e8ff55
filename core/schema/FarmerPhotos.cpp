/*
 * Keeps farmers' pictures as rows of a PostgreSQL table and moves them between that table, picture
 * files and another database. Both the checksum and the exports walk the table through
 * forEachPhoto(), which fetches each picture with load(); they therefore see the same pictures in
 * the same order, and the sums of checksum() and writePhotoFiles() can be compared. The way back,
 * from files to the table, goes through readPhotoFile() and store().
 */
#include "core/schema/FarmerPhotos.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <sqlite3.h>
#include <sys/stat.h>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Identifier.h"
#include "core/schema/Columns.h"
#include "core/schema/SchemaVersion.h"
#include "core/textrules.h"

namespace photos {

namespace {

namespace col = schema::farmerphoto;

QString q(const QString& name) { return db::quoteIdentifier(name); }

// The photos' table, with its columns, as the statements here name it.
QString table() { return q(col::table); }

db::DbError fileError(const QString& text, const QString& path) {
    return db::DbError(SQLITE_CANTOPEN, text + QStringLiteral(":") + QDir::toNativeSeparators(path));
}

// Whether path, or a folder between it and root (root itself left out), is
// a symbolic link.
bool reachedThroughLink(const QString& path, const QString& root) {
    const QString top = QFileInfo(root).absoluteFilePath();
    // Climbs one folder at a time until root or the top of the file system; a path outside root is
    // thus checked all the way up.
    for (QString part = QFileInfo(path).absoluteFilePath(); part.size() > 1 && part != top; part = QFileInfo(part).absolutePath()) {
        struct stat st {};
        // lstat looks at the link itself, where stat would follow it. A part that does not exist
        // yet is no link, so folders still to be made pass.
        if (::lstat(QFile::encodeName(part).constData(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

// A picture written the safe way: its folder made, nothing through a link,
// a temporary file flushed and renamed over the name (a link there is
// replaced, not followed).
void writePicture(const QString& path, const QByteArray& bytes, const QString& root) {
    const QString folder = QFileInfo(path).absolutePath();
    // Checked before mkpath, which would otherwise create folders on the far side of a link.
    if (reachedThroughLink(folder, root)) throw fileError(QStringLiteral("照片的文件夹是符号链接,不会写入"), folder);
    if (!QDir().mkpath(folder)) throw fileError(QStringLiteral("不能建立照片的文件夹"), folder);
    QSaveFile out(path);
    // If the open, the write or the commit fails, the temporary file is dropped and a picture
    // already under this name stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw fileError(QStringLiteral("不能写入照片文件"), path);
}

void addToHash(QCryptographicHash& hash, qint64 farmer, const Photo& photo) {
    // Farmer 12 with a jpg of 2048 bytes gives 12:jpg:2048: before the picture. The length fixes
    // where each picture ends, so bytes cannot shift from one to the next unnoticed. The sum also
    // depends on the order of the calls.
    const QByteArray head = QByteArray::number(farmer) + ':' + photo.format.toLatin1() + ':' + QByteArray::number(photo.bytes.size()) + ':';
    hash.addData(head);
    hash.addData(photo.bytes);
}

// With no photos added this is still a full line, with count 0 and the hash of empty input.
QString sumLine(int count, const QCryptographicHash& hash) {
    return QStringLiteral("%1:%2 张,校验和 %3").arg(col::table).arg(count).arg(QString::fromLatin1(hash.result().toHex()));
}

}  // namespace

QString formatOf(const QByteArray& b) {
    if (b.startsWith("BM")) return QStringLiteral("bmp");
    // The length is given because of the zero bytes: a plain literal would end at the first one,
    // and the empty prefix left would match all input.
    if (b.startsWith(QByteArray("\x00\x00\x01\x00", 4))) return QStringLiteral("ico");
    if (b.startsWith("\xff\xd8\xff")) return QStringLiteral("jpg");
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) return QStringLiteral("gif");
    return {};
}

std::optional<Photo> readPhotoFile(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    QFile f(path);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() < 1 || info.size() > kMaxPhotoBytes || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    // Never more than the limit, whatever the file grew to since.
    Photo photo;
    // One byte more than allowed, so that a file that has grown past the limit is noticed and
    // refused instead of being cut.
    photo.bytes = f.read(kMaxPhotoBytes + 1);
    if (photo.bytes.isEmpty() || photo.bytes.size() > kMaxPhotoBytes) return std::nullopt;
    photo.format = formatOf(photo.bytes);
    if (photo.format.isEmpty()) return std::nullopt;
    return photo;
}

// The engine is tested first, so the version is read only on PostgreSQL. The callers here take
// false as a source without photos.
bool kept(db::Connection& conn) { return conn.engine() == db::Engine::PostgreSQL && schema::fileVersion(conn) >= schema::kPhotosVersion; }

std::optional<Photo> load(db::Connection& conn, qint64 farmer) {
    // The size as stored and as the bytes are, first: only a picture within
    // the limits is fetched.
    qint64 size = 0;
    QString format;
    {
        db::Statement st(conn,
                         QStringLiteral("select %1, octet_length(%2) from %3 where %4 = ?")
                             .arg(q(col::format), q(col::picture), table(), q(col::farmer)),
                         {qlonglong(farmer)});
        if (!st.next()) return std::nullopt;
        format = st.text(0);
        size = st.int64(1);
    }
    if (size < 1 || size > kMaxPhotoBytes) return std::nullopt;
    // Asks for the same length again: if the picture was replaced by one of another size since the
    // first query, no row comes back and nothing larger is fetched.
    db::Statement st(
        conn, QStringLiteral("select %1 from %2 where %3 = ? and octet_length(%1) = ?").arg(q(col::picture), table(), q(col::farmer)),
        {qlonglong(farmer), size});
    if (!st.next()) return std::nullopt;
    Photo photo{format, st.value(0).toByteArray()};
    // The stored format must agree with the picture's first bytes; a row that disagrees counts as
    // having no photo.
    if (photo.bytes.size() != size || formatOf(photo.bytes) != format) return std::nullopt;
    return photo;
}

void store(db::Connection& conn, qint64 farmer, const Photo& photo) {
    // Deleting first makes this a replacement, and leaves the farmer with one row.
    remove(conn, farmer);
    conn.execute(QStringLiteral("insert into %1 (%2, %3, %4, %5) values (?, ?, ?, ?)")
                     .arg(table(), q(col::farmer), q(col::format), q(col::size), q(col::picture)),
                 {qlonglong(farmer), photo.format, qlonglong(photo.bytes.size()), photo.bytes});
}

void remove(db::Connection& conn, qint64 farmer) {
    conn.execute(QStringLiteral("delete from %1 where %2 = ?").arg(table(), q(col::farmer)), {qlonglong(farmer)});
}

namespace {

// Every photo within the limits, in the farmers' rowid order, one at a time
// (the keys first, then each picture by itself: never more than one
// picture in memory).
template <typename F>
void forEachPhoto(db::Connection& conn, F&& each) {
    std::vector<qint64> farmers;
    {
        db::Statement st(conn, QStringLiteral("select %1 from %2 order by %1").arg(q(col::farmer), table()));
        while (st.next()) farmers.push_back(st.int64(0));
    }
    // Rows that load() refuses are passed over without a message, so they are in neither the
    // counts nor the sums.
    for (const qint64 farmer : farmers)
        if (const std::optional<Photo> photo = load(conn, farmer)) each(farmer, *photo);
}

}  // namespace

QString checksum(db::Connection& conn) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int count = 0;
    if (kept(conn))
        forEachPhoto(conn, [&](qint64 farmer, const Photo& photo) {
            addToHash(hash, farmer, photo);
            ++count;
        });
    return sumLine(count, hash);
}

QString photoFileName(qint64 farmer, const Photo& photo) {
    // Twelve hex digits stand for the first six bytes of the hash. A changed picture thus gets a
    // new name, while the same one keeps its name from run to run.
    const QByteArray digest = QCryptographicHash::hash(photo.bytes, QCryptographicHash::Sha256).toHex().left(12);
    return QStringLiteral("农户%1-%2.%3").arg(farmer).arg(QString::fromLatin1(digest), photo.format);
}

Written writePhotoFiles(db::Connection& source, db::Connection& file, const QString& root,
                        const std::function<QString(const QString& name)>& pathFor,
                        const std::function<QString(const QString& path)>& fileFor) {
    Written out;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!kept(source)) {
        out.checksum = sumLine(0, hash);
        return out;
    }
    // The farmers' 照片路径 are rewritten once the pictures are on disk.
    std::vector<std::pair<qint64, QString>> paths;
    forEachPhoto(source, [&](qint64 farmer, const Photo& photo) {
        // pathFor gives the path to be stored in the farmer's row, and fileFor turns that into the
        // place on disk.
        const QString path = pathFor(photoFileName(farmer, photo));
        writePicture(fileFor(path), photo.bytes, root);
        addToHash(hash, farmer, photo);
        paths.emplace_back(farmer, path);
        ++out.photos;
    });
    // Reached only if no picture failed: writePicture() throws out of the walk, and then no row
    // points to a file that was not written.
    for (const auto& [farmer, path] : paths)
        file.execute(QStringLiteral("update %1 set %2 = ? where rowid = ?").arg(q(schema::farmer::table), q(schema::farmer::photo)),
                     {path, qlonglong(farmer)});
    out.checksum = sumLine(out.photos, hash);
    return out;
}

Loaded loadPhotoFiles(db::Connection& source, db::Connection& target, const std::function<QString(const QString& path)>& fileFor) {
    Loaded out;
    std::vector<std::pair<qint64, QString>> paths;
    {
        db::Statement st(source, QStringLiteral("select rowid, %1 from %2 where %1 is not null order by rowid")
                                     .arg(q(schema::farmer::photo), q(schema::farmer::table)));
        while (st.next()) {
            // A path of nothing but spaces counts as no photo, so it is not reported as
            // unreadable.
            const QString path = textrules::trimSpaces(st.text(1));
            if (!path.isEmpty()) paths.emplace_back(st.int64(0), path);
        }
    }
    for (const auto& [farmer, path] : paths) {
        const QString where = fileFor(path);
        // An empty answer from fileFor means there is no file to read. The path is then listed as
        // unreadable like a missing, oversized or unknown one, and the loop goes on.
        const std::optional<Photo> photo = where.isEmpty() ? std::nullopt : readPhotoFile(where);
        if (!photo) {
            out.unreadable << path;
            continue;
        }
        store(target, farmer, *photo);
        ++out.photos;
    }
    return out;
}

// Only the source is tested with kept(); the target must already have the photo table. Photos it
// holds for the same farmers are replaced, others stay.
int copyServerPhotos(db::Connection& source, db::Connection& target) {
    int copied = 0;
    if (!kept(source)) return 0;
    forEachPhoto(source, [&](qint64 farmer, const Photo& photo) {
        store(target, farmer, photo);
        ++copied;
    });
    return copied;
}

}  // namespace photos
