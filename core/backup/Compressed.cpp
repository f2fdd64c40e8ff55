/*
 * Turns a plain backup file into a checked, compressed container and back again, streaming in 1
 * MiB reads so that memory use does not grow with the archive. Reading goes in two passes:
 * readLayout verifies the container and yields a Layout, which unpack needs to know where the
 * frame ends and what size and sum to expect. compressBackup writes header, frame and trailer to a
 * temporary file, sends it through those same two passes, and only then gives it the target name.
 * No state is shared between calls; failures leave as exceptions, after the file being written is
 * removed.
 */
#include "core/backup/Compressed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <cstring>
#include <functional>
#include <memory>
#include <sodium.h>
#include <zstd.h>

#include "core/backup/BackupCopy.h"
#include "core/db/DbError.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace backup {

namespace {

// Both magics lie in the range that zstd decoders skip, which is why the ordinary tool passes over
// header and trailer. Changing either one, or a payload size, makes existing files unreadable
// here.
constexpr quint32 kHeaderMagic = 0x184D2A5E;  // zstd skippable frames: 0x184D2A50..5F
constexpr quint32 kTrailerMagic = 0x184D2A5F;
constexpr int kSum = 32;
constexpr int kHeaderPayload = 32;  // "QMBAKZ01", size, farmers, 8 bytes reserved
// The tag, then two sums: at 8 + 64 = 72 bytes of payload, the archive's sum starts at trailer
// offset 16 and the file's own at 48.
constexpr int kTrailerPayload = 8 + 2 * kSum;
// The 8 bytes before each payload are the frame's magic and payload length, 4 each. That gives a
// 40-byte header and an 80-byte trailer, and the zstd frame lies exactly between them.
constexpr int kHeaderBytes = 8 + kHeaderPayload;
constexpr int kTrailerBytes = 8 + kTrailerPayload;
constexpr qint64 kChunk = 1 << 20;
constexpr int kLevel = 3;
// The most memory an unpacking may take for its window (zstd's own default
// limit): a frame that asks for more is refused.
constexpr int kWindowLogMax = 27;

const QByteArray kHeaderTag("QMBAKZ01");
const QByteArray kTrailerTag("QMBAKEND");

// Only builds the error; the caller has to throw it.
db::DbError damaged(const QString& file, const QString& why) {
    return db::DbError(ErrNotProgramDatabase, QStringLiteral("压缩的备份已损坏(%1),不能使用:%2").arg(why, QDir::toNativeSeparators(file)));
}

// Lowest byte first, whatever the machine's own order: kHeaderMagic in 4 bytes is written 5E 2A 4D
// 18.
void putLe(QByteArray& out, quint64 v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xff));
}

// The inverse of putLe. The cast to quint8 matters: where char is signed, a byte of 0x80 or more
// would otherwise be sign-extended and overwrite the higher bits.
quint64 getLe(const char* p, int bytes) {
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(p[i]);
    return v;
}

// A running BLAKE2b sum without a key. result() finishes the state, so it is called once, after
// the last add().
class Sum {
public:
    Sum() {
        // A repeated sodium_init returns 1, which is no failure; only a negative value is.
        if (sodium_init() < 0) throw db::DbError(1, QStringLiteral("不能初始化 libsodium"));
        crypto_generichash_init(&m_state, nullptr, 0, kSum);
    }
    void add(const char* data, size_t size) { crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char*>(data), size); }
    QByteArray result() {
        QByteArray out(kSum, '\0');
        crypto_generichash_final(&m_state, reinterpret_cast<unsigned char*>(out.data()), kSum);
        return out;
    }

private:
    crypto_generichash_state m_state;
};

struct Layout {
    qint64 fileSize = 0;
    CompressedFacts facts;
    // The sum the trailer states for the unpacked bytes. readLayout only carries it along; unpack
    // does the comparing.
    QByteArray archiveSum;
};

// The header and the trailer, and the file's own sum over every byte before
// the trailer: a file that fails here is never unpacked.
Layout readLayout(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) throw fileError(ErrPermissionDenied, file, in.errorString());
    Layout l;
    l.fileSize = in.size();
    // The least is 40 + 80 + 9 = 129 bytes. This also keeps the frame length computed below, and
    // again in unpack, above zero.
    if (l.fileSize < kHeaderBytes + kTrailerBytes + 9) throw damaged(file, QStringLiteral("文件太短"));
    const QByteArray head = in.read(kHeaderBytes);
    if (head.size() != kHeaderBytes || getLe(head.constData(), 4) != kHeaderMagic || getLe(head.constData() + 4, 4) != kHeaderPayload ||
        head.mid(8, 8) != kHeaderTag)
        throw damaged(file, QStringLiteral("不是本程序的压缩备份"));
    const quint64 size = getLe(head.constData() + 16, 8);
    // Compared while still unsigned: a value with the top bit set would turn negative in qint64
    // and slip under the limit.
    if (size > quint64(kMaxArchiveBytes)) throw damaged(file, QStringLiteral("声称的大小 %1 字节超出限度").arg(size));
    l.facts.archiveSize = qint64(size);
    // An unknown count of -1 is stored as eight FF bytes and comes back as -1 through this cast;
    // lower values are brought up to -1.
    l.facts.farmers = qint64(getLe(head.constData() + 24, 8));
    if (l.facts.farmers < -1) l.facts.farmers = -1;

    Sum sum;
    sum.add(head.constData(), size_t(head.size()));
    // The bytes of the zstd frame alone: a file of 1000 bytes leaves 880.
    qint64 left = l.fileSize - kTrailerBytes - kHeaderBytes;
    while (left > 0) {
        const QByteArray chunk = in.read(std::min(left, kChunk));
        if (chunk.isEmpty()) throw damaged(file, QStringLiteral("读不完整"));
        sum.add(chunk.constData(), size_t(chunk.size()));
        left -= chunk.size();
    }
    const QByteArray tail = in.read(kTrailerBytes);
    if (tail.size() != kTrailerBytes || getLe(tail.constData(), 4) != kTrailerMagic || getLe(tail.constData() + 4, 4) != kTrailerPayload ||
        tail.mid(8, 8) != kTrailerTag)
        throw damaged(file, QStringLiteral("缺少结尾"));
    // The sum covers header and frame but not the trailer, which could not contain a sum of
    // itself.
    if (tail.mid(16 + kSum, kSum) != sum.result()) throw damaged(file, QStringLiteral("校验和不符"));
    l.archiveSum = tail.mid(16, kSum);
    return l;
}

// Unpacks the one frame of a checked file, handing out the archive's bytes;
// never more than the header claims, and the archive's sum compared at the end.
void unpack(const QString& file, const Layout& l, const std::function<void(const char*, size_t)>& out) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(kHeaderBytes)) throw fileError(ErrPermissionDenied, file, in.errorString());
    // peek leaves the position at the frame's start, so the loop below still reads these bytes.
    const QByteArray frameStart = in.peek(18);  // the longest frame header
    const unsigned long long claimed = ZSTD_getFrameContentSize(frameStart.constData(), size_t(frameStart.size()));
    // The size stands in the header and in the frame, and both must agree before any output is
    // produced. A frame that does not state its size is refused, so compressBackup has to write
    // it.
    if (claimed == ZSTD_CONTENTSIZE_ERROR || claimed == ZSTD_CONTENTSIZE_UNKNOWN || claimed != quint64(l.facts.archiveSize))
        throw damaged(file, QStringLiteral("数据帧的大小与文件头不符"));
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!d || ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kWindowLogMax)))
        throw db::DbError(1, QStringLiteral("不能建立解压缩"));
    QByteArray buffer(int(ZSTD_DStreamOutSize()), '\0');
    Sum sum;
    qint64 written = 0;
    qint64 left = l.fileSize - kTrailerBytes - kHeaderBytes;
    // The last answer of ZSTD_decompressStream: 0 once a frame is complete and fully handed out.
    // It starts at 1 so that a frame not yet begun doesn't count as finished.
    size_t last = 1;
    while (left > 0) {
        const QByteArray chunk = in.read(std::min(left, kChunk));
        if (chunk.isEmpty()) throw damaged(file, QStringLiteral("读不完整"));
        left -= chunk.size();
        ZSTD_inBuffer input{chunk.constData(), size_t(chunk.size()), 0};
        // Until the chunk is taken, and while the output comes out full (more may be held back).
        bool full = false;
        while (input.pos < input.size || (full && last != 0)) {
            // Input left after the frame ended. Without this stop the decoder would begin a second
            // frame.
            if (last == 0) throw damaged(file, QStringLiteral("数据帧后面还有数据"));
            ZSTD_outBuffer output{buffer.data(), size_t(buffer.size()), 0};
            last = ZSTD_decompressStream(d.get(), &output, &input);
            full = output.pos == output.size;
            if (ZSTD_isError(last)) throw damaged(file, QString::fromLatin1(ZSTD_getErrorName(last)));
            written += qint64(output.pos);
            // Checked before the bytes are passed on, so `out` never receives more than the
            // claimed size.
            if (written > l.facts.archiveSize) throw damaged(file, QStringLiteral("解压后比声称的大"));
            sum.add(buffer.constData(), output.pos);
            out(buffer.constData(), output.pos);
        }
    }
    if (last != 0) throw damaged(file, QStringLiteral("数据帧不完整"));
    if (written != l.facts.archiveSize) throw damaged(file, QStringLiteral("解压后的大小不符"));
    // This comes after the last call of `out`: the receiver has to discard what it got when unpack
    // throws.
    if (sum.result() != l.archiveSum) throw damaged(file, QStringLiteral("解压后的校验和不符"));
}

// flush only hands Qt's buffer to the system; fsync then waits for the disk.
bool syncToDisk(QFile& file) {
    if (!file.flush()) return false;
#ifdef Q_OS_WIN
    return true;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

}  // namespace

bool isCompressedBackup(const QString& path) { return path.endsWith(QLatin1String(".bak.zst")); }

QString plainNameOf(const QString& path) { return isCompressedBackup(path) ? path.chopped(4) : path; }

// Goes through plainNameOf first, so a name that is already compressed does not get a second
// ".zst".
QString compressedNameOf(const QString& plainPath) { return plainNameOf(plainPath) + QStringLiteral(".zst"); }

CompressedFacts checkCompressedFile(const QString& file) { return readLayout(file).facts; }

CompressedFacts uncompressBackup(const QString& file, const QString& target) {
    const Layout l = readLayout(file);
    const QString folder = QFileInfo(target).absolutePath();
    const QStorageInfo disk(folder);
    // A negative figure means the free space is unknown; the unpacking is then tried anyway.
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < l.facts.archiveSize)
        throw fileError(ErrPathFileAccess, folder, QStringLiteral("空间不够解压备份:要 %1 字节").arg(l.facts.archiveSize));
    if (isSymbolicLink(target)) throw linkError(target);
    QFile out(target);
    // NewOnly refuses an existing file. The open stands before the try, so the cleanup below can't
    // delete a file that this call did not create.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw fileError(ErrPathFileAccess, target, out.errorString());
    try {
        unpack(file, l, [&](const char* data, size_t size) {
            if (out.write(data, qint64(size)) != qint64(size)) throw fileError(ErrPathFileAccess, target, out.errorString());
        });
        if (!out.flush()) throw fileError(ErrPathFileAccess, target, out.errorString());
        out.close();
    } catch (...) {
        out.close();
        QFile::remove(target);
        throw;
    }
    return l.facts;
}

void compressBackup(const QString& plain, const QString& target, qint64 farmers) {
    QFile in(plain);
    if (!in.open(QIODevice::ReadOnly)) throw fileError(ErrPermissionDenied, plain, in.errorString());
    const qint64 size = in.size();
    if (size > kMaxArchiveBytes) throw fileError(ErrPathFileAccess, plain, QStringLiteral("文件太大,不压缩"));
    if (isSymbolicLink(target)) throw linkError(target);
    const QString folder = QFileInfo(target).absolutePath();
    const QString prefix = QStringLiteral(".") + QFileInfo(target).fileName() + QStringLiteral(".tmp-");
    // Left by a compression that was cut off: only one program works on a series.
    for (const QString& stale : QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder + QLatin1Char('/') + stale);
    // In the target's own folder, so that the final rename stays within one file system. It
    // carries the prefix cleared above, so the clearing has to come first.
    const QString temp = folder + QLatin1Char('/') + prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw fileError(ErrPathFileAccess, folder, out.errorString());
    try {
#ifndef Q_OS_WIN
        struct stat st;
        // The copy takes over the plain file's permissions, with reading and writing for the owner
        // added: 0440 becomes 0640.
        if (::fstat(in.handle(), &st) == 0) ::fchmod(out.handle(), (st.st_mode & 0777) | S_IRUSR | S_IWUSR);
#endif
        Sum archiveSum, fileSum;
        // Everything before the trailer must go through here, or the file's own sum will not match
        // when it is read back.
        auto put = [&](const char* data, qint64 n) {
            if (out.write(data, n) != n) throw fileError(ErrPathFileAccess, target, out.errorString());
            fileSum.add(data, size_t(n));
        };
        QByteArray head;
        putLe(head, kHeaderMagic, 4);
        putLe(head, kHeaderPayload, 4);
        head += kHeaderTag;
        putLe(head, quint64(size), 8);
        putLe(head, quint64(farmers), 8);
        putLe(head, 0, 8);
        put(head.constData(), head.size());

        std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> c(ZSTD_createCCtx(), ZSTD_freeCCtx);
        // The pledged size is what lets zstd write the content size into the frame, which unpack
        // insists on. It also makes zstd fail when the bytes fed in don't add up to it.
        if (!c || ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, kLevel)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 1)) ||
            ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(c.get(), quint64(size))))
            throw db::DbError(1, QStringLiteral("不能建立压缩"));
        // Two threads where the library has them; one otherwise.
        (void)ZSTD_CCtx_setParameter(c.get(), ZSTD_c_nbWorkers, 2);
        QByteArray buffer(int(ZSTD_CStreamOutSize()), '\0');
        qint64 read = 0;
        bool end = false;
        while (!end) {
            const QByteArray chunk = in.read(kChunk);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError) throw fileError(ErrPathFileAccess, plain, in.errorString());
            read += chunk.size();
            reportProgress(QStringLiteral("压缩"), read, size);
            archiveSum.add(chunk.constData(), size_t(chunk.size()));
            // The end is noticed by an empty read, so one more round follows the last data and
            // closes the frame. An empty plain file goes straight to that round and still gets a
            // valid frame.
            end = chunk.isEmpty();
            ZSTD_inBuffer input{chunk.constData(), size_t(chunk.size()), 0};
            size_t pending = 1;
            // Two conditions in one: while data comes, repeat until the chunk is taken; at the
            // end, until zstd has nothing left to write out.
            while (end ? pending != 0 : input.pos < input.size) {
                ZSTD_outBuffer output{buffer.data(), size_t(buffer.size()), 0};
                pending = ZSTD_compressStream2(c.get(), &output, &input, end ? ZSTD_e_end : ZSTD_e_continue);
                if (ZSTD_isError(pending)) throw fileError(ErrPathFileAccess, plain, QString::fromLatin1(ZSTD_getErrorName(pending)));
                put(buffer.constData(), qint64(output.pos));
            }
        }
        if (read != size) throw fileError(ErrPathFileAccess, plain, QStringLiteral("文件在压缩时改变了大小"));
        QByteArray tail;
        putLe(tail, kTrailerMagic, 4);
        putLe(tail, kTrailerPayload, 4);
        tail += kTrailerTag;
        tail += archiveSum.result();
        tail += fileSum.result();
        // Written directly, not through put: fileSum was already finished to build this trailer.
        if (out.write(tail) != tail.size()) throw fileError(ErrPathFileAccess, target, out.errorString());
        if (!syncToDisk(out)) throw fileError(ErrPathFileAccess, target, out.errorString());
        out.close();
        in.close();
        // What was written is read back before it stands for the backup.
        unpack(temp, readLayout(temp), [](const char*, size_t) {});
        // Until this step the target is untouched. The data was synced before, so the new name
        // does not come to stand for contents still on their way to the disk.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
            throw fileError(ErrPathFileAccess, target, QString::fromLocal8Bit(strerror(errno)));
    } catch (...) {
        out.close();
        QFile::remove(temp);
        throw;
    }
    // Makes the rename itself lasting. It stands outside the try because the temporary name no
    // longer exists by now.
    syncFolder(folder);
}

}  // namespace backup
