#pragma once
// The compressed form of an older automatic backup: Data.YYYYMMDD-HHMMSS.bak.zst
// beside the plain ones (its pictures stay in the plain name's ".photos"
// folder). The file is a zstd stream that the zstd tool itself unpacks:
//
//   a skippable frame   "QMBAKZ01", the archive's size, its farmer count
//   one zstd frame      the archive (content size and checksum in the frame)
//   a skippable frame   "QMBAKEND", BLAKE2b-256 of the archive's bytes, and
//                       BLAKE2b-256 of every byte of this file before it
//
// Nothing in it is trusted before it is checked: the file's own sum before a
// byte is unpacked, the size it claims against a limit (no archive is made
// bigger than the disk it goes to, nor than kMaxArchiveBytes) while it is
// unpacked, and the archive's sum after. Failures throw db::DbError with a
// Chinese description that names the backup.
#include <QString>
#include <QtGlobal>

namespace backup {

// No archive of this program comes near it (one of 100,000 farmers is
// about 300 MB); a backup that claims more is refused unread.
constexpr qint64 kMaxArchiveBytes = qint64(64) << 30;

// "….bak.zst".
bool isCompressedBackup(const QString& path);
// The plain backup's name of a compressed one ("….bak.zst" → "….bak"); other names as they are.
QString plainNameOf(const QString& path);
// The compressed one's name of a plain backup ("….bak" → "….bak.zst").
QString compressedNameOf(const QString& plainPath);

struct CompressedFacts {
    qint64 archiveSize = 0;  // the archive's bytes when unpacked
    qint64 farmers = -1;     // as counted when it was compressed; -1 unknown
};

// plain → target (a new file, never through a link): written to a
// temporary file beside target, flushed, unpacked again and compared with
// the sums, renamed to target, the folder synced. Throws with target
// untouched on any failure.
void compressBackup(const QString& plain, const QString& target, qint64 farmers);

// The header and the file's own sum (every byte read, nothing unpacked).
CompressedFacts checkCompressedFile(const QString& file);

// The archive unpacked into `target` (a new file; its folder must have the
// room), every sum checked on the way; a failure removes what was written.
CompressedFacts uncompressBackup(const QString& file, const QString& target);

}  // namespace backup
