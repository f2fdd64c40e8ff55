#pragma once
// The picture files an archive names (农户详细资料.照片路径, 公司信息.商标),
// kept in a folder beside a backup and put back by a restore.
//
// A backup's photo folder holds each picture under its full path made
// relative: /home/shared/photos/a.jpg is <folder>/home/shared/photos/a.jpg,
// C:\照片\a.jpg is <folder>/C/照片/a.jpg, \\server\share\a.jpg is
// <folder>/UNC/server/share/a.jpg. A copy keeps the picture's modification
// time, so that a picture of the same size and time is not copied again.
//
// The paths come from an archive, that is from outside: only picture files
// (bmp, ico, jpg, jpeg, gif, png) are copied either way, and a restore writes
// a picture back only where its path names one that is missing, in a folder
// that exists, is reached without a symbolic link, is not one of the
// system's own, and lies inside the program's folder or is one that the
// archive's other pictures already use on this computer and that belongs to
// the user; otherwise (and where a different file now stands at that path,
// which is never replaced) the picture goes into the program's `photos`
// folder and the archive's path is rewritten to it. Restored pictures are
// made 0666 less the umask.
//
// Nothing is written or removed through a symbolic link: a photo folder, or
// a folder inside it, that is a link is refused with a message naming it;
// a link where a kept picture belongs is removed, never followed.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

namespace backup {

// The folder that keeps the pictures of a backup file: "<file>.photos" (of a
// compressed one "….bak.zst": its plain name's, "….bak.photos").
QString photoFolderOf(const QString& backupFile);
// The program's own picture folder, where a restore puts pictures whose
// folder is gone: <program folder>/photos.
QString programPhotoFolder(const QString& programFolder);

// The name under a photo folder for a picture's full path; empty when the
// path is not a full path or holds an empty, "." or ".." part.
QString storedPhotoName(const QString& path);

// The distinct picture paths an archive file names (farmers' photos and the
// company's trademark), blanks left out.
QStringList photoPathsOf(const QString& archiveFile);
// The same, read through a connection the caller holds open.
QStringList photoPathsOf(db::Connection& conn);

struct PhotoBackup {
    int copied = 0;       // written into the folder
    int unchanged = 0;    // already there, same size and time
    QStringList missing;  // named by the archive, but no picture file is there
};

// Brings `folder` up to the pictures named by `paths`: a picture already
// there with the same size and time stays, one that `earlier` (the folder of
// an earlier backup) has that way is linked from there, the rest are copied
// (temporary file, flushed, renamed). Files in the folder that no path names
// any more are removed. A missing picture is reported, not fatal.
PhotoBackup backupPhotos(const QStringList& paths, const QString& folder, const QString& earlier = {});

struct PhotoRestore {
    int restored = 0;                      // written where the path points
    int present = 0;                       // already there, the same bytes
    QList<QPair<QString, QString>> moved;  // path → new path in the program's photos folder
    QStringList missing;                   // named, but not kept in the backup
};

// Puts the pictures of `paths` back from a backup's photo folder (see the
// header's rules); each file is written the safe way. The caller rewrites
// the `moved` paths in the archive.
PhotoRestore restorePhotos(const QStringList& paths, const QString& folder, const QString& programPhotos);

// Rewrites the moved paths in an archive file, in one transaction.
void rewritePhotoPaths(const QString& archiveFile, const QList<QPair<QString, QString>>& moved);

// Copies a photo folder to another place (the whole tree, files the safe
// way, unchanged ones skipped).
void copyPhotoFolder(const QString& from, const QString& to);

}  // namespace backup
