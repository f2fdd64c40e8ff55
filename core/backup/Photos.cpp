#include "core/backup/Photos.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "core/backup/BackupCopy.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/schema/Columns.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace backup {

namespace {

const QStringList kPictureSuffixes = {QStringLiteral("bmp"),  QStringLiteral("ico"), QStringLiteral("jpg"),
                                      QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("png")};

// Folders of the system itself: a picture is never written back into them.
const QStringList kSystemFolders = {QStringLiteral("/bin"),  QStringLiteral("/boot"),  QStringLiteral("/dev"),   QStringLiteral("/etc"),
                                    QStringLiteral("/lib"),  QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/libx32"),
                                    QStringLiteral("/proc"), QStringLiteral("/run"),   QStringLiteral("/sbin"),  QStringLiteral("/sys"),
                                    QStringLiteral("/usr"),  QStringLiteral("/var")};

bool isPicture(const QString& path) { return kPictureSuffixes.contains(QFileInfo(path).suffix().toLower()); }

// lstat looks at the link itself, so a link whose target is gone counts too. QFileInfo::exists
// follows links and calls such a path free, which is why callers ask both before they take a name.
bool isSymLink(const QString& path) {
#ifndef Q_OS_WIN
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#else
    return QFileInfo(path).isSymLink();
#endif
}

// A plain file (not a link, not a folder) at path.
bool isPlainFile(const QString& path) { return !isSymLink(path) && QFileInfo(path).isFile(); }

bool sameStamp(const QFileInfo& a, const QFileInfo& b) { return a.size() == b.size() && a.lastModified() == b.lastModified(); }

// Reads in steps of 1 MiB so that a large picture is not held in memory whole. A file that cannot
// be opened counts as different; two empty files are the same.
bool sameBytes(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20)) return false;
    }
    return true;
}

// A kept picture inside folder, reached without leaving it; empty otherwise.
QString keptFile(const QString& folder, const QString& name) {
    // storedPhotoName gives an empty name for a path it cannot map; joined to the folder, that
    // would name the folder itself.
    if (name.isEmpty()) return {};
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString file = folder + QLatin1Char('/') + name;
    if (root.isEmpty() || !isPlainFile(file)) return {};
    // Resolving the whole path also uncovers a link among the folders in between, which
    // isPlainFile does not see. The slash added to root keeps a neighbour such as "x.photos2" from
    // passing as inside "x.photos".
    const QString real = QFileInfo(file).canonicalFilePath();
    return real.startsWith(root + QLatin1Char('/')) ? real : QString();
}

// The copy keeps the picture's time, so that it counts as unchanged next time.
void copyPicture(const QString& from, const QString& to) {
    safeCopy(from, to, false, false);
    // ReadWrite because the time can be set only on an open file, and WriteOnly would empty it. If
    // the open fails the copy stays, but with its own time, so the next backup copies the picture
    // again.
    QFile copy(to);
    if (copy.open(QIODevice::ReadWrite)) copy.setFileTime(QFileInfo(from).lastModified(), QFileDevice::FileModificationTime);
}

// Expects a canonical path, since a link could hide the real place. "/usr" and "/usr/share" match;
// "/users" does not, because of the added slash.
bool underSystemFolder(const QString& canonicalFolder) {
    for (const QString& system : kSystemFolders)
        if (canonicalFolder == system || canonicalFolder.startsWith(system + QLatin1Char('/'))) return true;
    return false;
}

// Whether a restore may write the picture back at the very path it names:
// a picture file, in a folder that exists and is reached without a link,
// inside the program's folder or one that the archive's other pictures
// already use on this computer (a picture of it is there) and that belongs
// to the user who restores. Anywhere else the archive could name any
// folder the user may write to.
bool mayWriteAt(const QString& path, const QString& programFolder, const QSet<QString>& foldersInUse) {
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path) return false;
    const QFileInfo info(path);
    if (!isPicture(path)) return false;
    const QString folder = info.absolutePath();
    const QFileInfo dir(folder);
    if (!dir.isDir()) return false;
    // Reached through a link, the folder would be another place than the path says.
    const QString real = dir.canonicalFilePath();
    if (real != QDir::cleanPath(folder)) return false;
    if (underSystemFolder(real)) return false;
    const QString program = QFileInfo(programFolder).canonicalFilePath();
    if (!program.isEmpty() && (real == program || real.startsWith(program + QLatin1Char('/')))) return true;
#ifndef Q_OS_WIN
    struct stat st;
    if (::lstat(QFile::encodeName(real).constData(), &st) != 0 || st.st_uid != ::geteuid()) return false;
#endif
    return foldersInUse.contains(real);
}

// A name in the program's photos folder for a picture: its own name, with
// "-2", "-3" ... where another picture has it. Returns the name of a file of
// the same bytes when one is already there.
QString placeInProgramFolder(const QString& kept, const QString& programPhotos, const QString& fileName, bool& present) {
    const QFileInfo name(fileName);
    const QString stem = name.completeBaseName(), suffix = name.suffix();
    QString target = programPhotos + QLatin1Char('/') + fileName;
    for (int n = 2;; ++n) {
        if (!QFileInfo::exists(target) && !isSymLink(target)) break;
        if (isPlainFile(target) && sameBytes(kept, target)) {
            present = true;
            return target;
        }
        target = programPhotos + QLatin1Char('/') + stem + QStringLiteral("-%1").arg(n) +
                 (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    present = false;
    return target;
}

// Removes what `names` does not name from a photo folder, and the folders
// left empty. Walked without following links: a link inside is removed
// itself, never entered, so nothing outside the folder is touched.
void removeUnnamedIn(const QString& dir, const QString& relative, const QSet<QString>& names) {
    for (const QString& entry : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir + QLatin1Char('/') + entry;
        const QString name = relative.isEmpty() ? entry : relative + QLatin1Char('/') + entry;
        if (!isSymLink(path) && QFileInfo(path).isDir()) {
            removeUnnamedIn(path, name, names);
            QDir().rmdir(path);  // only when left empty
        } else if (!names.contains(name) || isSymLink(path)) {
            QFile::remove(path);
        }
    }
}

void removeUnnamed(const QString& folder, const QSet<QString>& names) {
    if (isSymLink(folder)) throw linkError(folder);
    removeUnnamedIn(folder, QString(), names);
}

// The folder a picture of `name` goes to inside a photo folder, made where
// missing, every part of it reached without a link.
void makePhotoFolderFor(const QString& folder, const QString& target) {
    const QString dir = QFileInfo(target).absolutePath();
    refuseLinks(folder, dir);
    if (!QDir().mkpath(dir)) throw fileError(ErrPathFileAccess, dir, QStringLiteral("不能建立照片文件夹"));
    refuseLinks(folder, dir);
}

#ifndef Q_OS_WIN
mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}
#endif

// A restored picture is a new file of this user: 0666 less the umask, as
// any program makes its files.
void followUmask(const QString& path) {
#ifndef Q_OS_WIN
    ::chmod(QFile::encodeName(path).constData(), 0666 & ~currentUmask());
#else
    Q_UNUSED(path);
#endif
}

}  // namespace

QString photoFolderOf(const QString& backupFile) {
    // A compressed backup keeps the pictures of the plain one it was made from.
    const QString plain = backupFile.endsWith(QLatin1String(".bak.zst")) ? backupFile.chopped(4) : backupFile;
    return plain + QStringLiteral(".photos");
}

QString programPhotoFolder(const QString& programFolder) { return QDir::cleanPath(programFolder) + QStringLiteral("/photos"); }

QString storedPhotoName(const QString& path) {
    QString p = path.trimmed();
#ifdef Q_OS_WIN
    p = QDir::fromNativeSeparators(p);
#endif
    QString rest;
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):[/\\\\]"));
    if (p.startsWith(QLatin1String("//")) || p.startsWith(QLatin1String("\\\\"))) {
        rest = QStringLiteral("UNC/") + p.mid(2);
    } else if (const QRegularExpressionMatch m = drive.match(p); m.hasMatch()) {
        rest = m.captured(1).toUpper() + QLatin1Char('/') + p.mid(3);
    } else if (p.startsWith(QLatin1Char('/'))) {
        rest = p.mid(1);
    } else {
        return {};
    }
    // A path written on Windows keeps its parts apart here as well.
    if (rest.startsWith(QLatin1String("UNC/")) || (rest.size() > 1 && rest.at(1) == QLatin1Char('/')))
        rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = rest.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
    return parts.join(QLatin1Char('/'));
}

QStringList photoPathsOf(db::Connection& conn) {
    QStringList out;
    QSet<QString> seen;
    auto read = [&](const QString& table, const QString& column) {
        const QString col = db::quoteIdentifier(column);
        db::Statement st(
            conn,
            QStringLiteral("select distinct %1 from %2 where %1 is not null and trim(%1) <> ''").arg(col, db::quoteIdentifier(table)));
        while (st.next()) {
            const QString path = st.text(0).trimmed();
            if (!seen.contains(path)) {
                seen.insert(path);
                out << path;
            }
        }
    };
    read(schema::farmer::table, schema::farmer::photo);
    read(schema::company::table, schema::company::trademark);
    return out;
}

QStringList photoPathsOf(const QString& archiveFile) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(archiveFile));
    const QStringList out = photoPathsOf(conn);
    conn.Close();
    return out;
}

PhotoBackup backupPhotos(const QStringList& paths, const QString& folder, const QString& earlier) {
    PhotoBackup report;
    QSet<QString> names;
    for (const QString& path : paths) {
        // Only pictures: a path naming another kind of file is not copied.
        // (The cheap tests first: in a large archive most paths may name no file here.)
        const QFileInfo source(path);
        const QString name = isPicture(path) && source.isFile() ? storedPhotoName(path) : QString();
        if (name.isEmpty()) {
            report.missing << path;
            continue;
        }
        names.insert(name);
        const QString target = folder + QLatin1Char('/') + name;
        if (isPlainFile(target) && sameStamp(QFileInfo(target), source)) {
            ++report.unchanged;
            continue;
        }
        makePhotoFolderFor(folder, target);
#ifndef Q_OS_WIN
        // The picture as an earlier backup kept it: one more name for the same file.
        if (!earlier.isEmpty() && !QFileInfo::exists(target) && !isSymLink(target)) {
            const QString before = keptFile(earlier, name);
            if (!before.isEmpty() && sameStamp(QFileInfo(before), source) &&
                ::link(QFile::encodeName(before).constData(), QFile::encodeName(target).constData()) == 0) {
                ++report.unchanged;
                continue;
            }
        }
#endif
        if (isSymLink(target)) QFile::remove(target);  // never written through
        copyPicture(path, target);
        ++report.copied;
    }
    if (QFileInfo(folder).isDir()) {
        removeUnnamed(folder, names);
        QDir().rmdir(folder);  // only when left empty: a backup without pictures has none
    }
    return report;
}

PhotoRestore restorePhotos(const QStringList& paths, const QString& folder, const QString& programPhotos) {
    PhotoRestore report;
    // The folders where pictures the archive names are found on this computer now.
    QSet<QString> foldersInUse;
    for (const QString& path : paths)
        if (isPicture(path) && QDir::isAbsolutePath(path) && isPlainFile(path))
            if (const QString real = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath(); !real.isEmpty())
                foldersInUse.insert(real);
    const QString programFolder = QFileInfo(programPhotos).absolutePath();
    for (const QString& path : paths) {
        const QString kept = isPicture(path) ? keptFile(folder, storedPhotoName(path)) : QString();
        if (kept.isEmpty()) {
            report.missing << path;
            continue;
        }
        if (mayWriteAt(path, programFolder, foldersInUse)) {
            if (!QFileInfo::exists(path) && !isSymLink(path)) {
                copyPicture(kept, path);
                followUmask(path);
                ++report.restored;
                continue;
            }
            if (isPlainFile(path) && sameBytes(kept, path)) {
                ++report.present;
                continue;
            }
        }
        // Elsewhere: the program's own folder, under the picture's own name.
        // The program's folder is the program's own; its photos folder must be a folder of it, not a link elsewhere.
        if (isSymLink(programPhotos)) throw linkError(programPhotos);
        if (!QDir().mkpath(programPhotos)) throw fileError(ErrPathFileAccess, programPhotos, QStringLiteral("不能建立照片文件夹"));
        bool present = false;
        const QString target = placeInProgramFolder(kept, programPhotos, QFileInfo(kept).fileName(), present);
        if (!present) {
            copyPicture(kept, target);
            followUmask(target);
            ++report.restored;
        } else {
            ++report.present;
        }
        report.moved.append({path, QDir::toNativeSeparators(target)});
    }
    return report;
}

void rewritePhotoPaths(const QString& archiveFile, const QList<QPair<QString, QString>>& moved) {
    if (moved.isEmpty()) return;
    db::Connection conn;
    conn.Open(db::connectionStringForFile(archiveFile));
    {
        // The inner block destroys the statements and the transaction object before the connection
        // is closed.
        db::Transaction tx(conn);
        auto rewrite = [&](const QString& table, const QString& column) {
            const QString col = db::quoteIdentifier(column);
            // Trimmed because photoPathsOf trimmed the paths it handed out: a row holding "
            // /p/a.jpg" would otherwise keep its old path.
            db::Statement st(conn, QStringLiteral("update %1 set %2 = ? where trim(%2) = ?").arg(db::quoteIdentifier(table), col));
            for (const auto& [from, to] : moved) {
                // The values follow the order of the question marks: the new path first, then the
                // one looked for.
                st.bind({to, from});
                st.next();
            }
        };
        rewrite(schema::farmer::table, schema::farmer::photo);
        rewrite(schema::company::table, schema::company::trademark);
        tx.commit();
    }
    conn.Close();
}

void copyPhotoFolder(const QString& from, const QString& to) {
    if (!QFileInfo(from).isDir()) return;
    QSet<QString> names;
    const QString prefix = from + QLatin1Char('/');
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!isPlainFile(file)) continue;
        const QString name = file.mid(prefix.size());
        names.insert(name);
        const QString target = to + QLatin1Char('/') + name;
        if (isPlainFile(target) && sameStamp(QFileInfo(target), QFileInfo(file))) continue;
        makePhotoFolderFor(to, target);
        if (isSymLink(target)) QFile::remove(target);
        copyPicture(file, target);
    }
    if (QFileInfo(to).isDir()) removeUnnamed(to, names);
}

}  // namespace backup
