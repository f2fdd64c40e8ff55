/*
 * Finds a worksheet's merged ranges by walking the raw records of the workbook file. Compound
 * treats the mapped file as a container: its constructor loads the FAT, the directory and the mini
 * FAT, and stream() then follows sector chains to put a named stream together. xlsMergedRanges()
 * takes the workbook stream from it, looks up where the wanted sheet begins and collects the
 * ranges from there. Sector numbers, chains and record lengths are checked before use, and a bad
 * one ends in damaged(), which throws.
 */
#include "core/import/XlsMerges.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

#include "core/import/SheetReader.h"

namespace sheetin {

namespace {

[[noreturn]] void damaged(const QString& file) {
    throw ReadError(QStringLiteral("文件“%1”不是完整的 Excel 97-2003 工作簿(*.xls),无法导入(合并单元格无法读取)。").arg(file));
}

quint16 u16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }
quint32 u32(const uchar* p) { return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24); }

constexpr quint32 kEndOfChain = 0xFFFFFFFE;

// A compound file read from its mapping: sectors, the FAT, the directory.
class Compound {
public:
    Compound(const uchar* data, qint64 size, const QString& file) : d_(data), size_(size), file_(file) {
        if (size_ < 512 || std::memcmp(d_, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0) damaged(file_);
        const int shift = u16(d_ + 0x1E);
        if (shift != 9 && shift != 12) damaged(file_);
        sector_ = 1 << shift;
        const int miniShift = u16(d_ + 0x20);
        if (miniShift != 6) damaged(file_);
        miniCutoff_ = u32(d_ + 0x38);
        // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
        std::vector<quint32> fatSectors;
        const quint32 fatCount = u32(d_ + 0x2C);
        // A FAT that would be larger than the file is refused here, before its sector list is
        // built.
        if (qint64(fatCount) * sector_ > size_ + sector_) damaged(file_);
        for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(u32(d_ + 0x4C + 4 * i));
        quint32 difat = u32(d_ + 0x44);
        for (quint32 guard = 0; fatSectors.size() < fatCount; ++guard) {
            if (guard > fatCount) damaged(file_);
            const uchar* s = sector(difat);
            // The last number in a DIFAT sector is that of the next DIFAT sector, which leaves 127
            // FAT sectors in one of 512 bytes.
            const int perSector = sector_ / 4 - 1;
            for (int i = 0; i < perSector && fatSectors.size() < fatCount; ++i) fatSectors.push_back(u32(s + 4 * i));
            difat = u32(s + 4 * perSector);
        }
        for (quint32 fs : fatSectors) {
            const uchar* s = sector(fs);
            for (int i = 0; i < sector_ / 4; ++i) fat_.push_back(u32(s + 4 * i));
        }
        // Chains can be followed only now that fat_ is complete. No length is known for the
        // directory, hence -1: its chain is read to the end mark.
        directory_ = chain(u32(d_ + 0x30), fat_, -1);
        const quint32 miniFatStart = u32(d_ + 0x3C);
        if (miniFatStart != kEndOfChain) {
            const std::vector<uchar> mf = chain(miniFatStart, fat_, -1);
            for (size_t i = 0; i + 4 <= mf.size(); i += 4) miniFat_.push_back(u32(mf.data() + i));
        }
    }

    // The named stream of the root storage; empty when there is none.
    std::vector<uchar> stream(const char16_t* name) {
        const size_t nameLength = std::char_traits<char16_t>::length(name);
        std::vector<uchar> ministream;
        bool haveMini = false;
        // The directory is a table of 128-byte entries; type 5 is the root and type 2 a stream.
        // The scan takes them in order and does not follow the links between entries.
        for (size_t e = 0; e + 128 <= directory_.size(); e += 128) {
            const uchar* entry = directory_.data() + e;
            const int type = entry[66];
            const quint32 start = u32(entry + 116);
            const qint64 length = u32(entry + 120);
            if (type == 5 && !haveMini) {  // the root: its stream holds the small streams
                ministream = chain(start, fat_, length);
                haveMini = true;
            }
            if (type != 2) continue;
            // The name's length is in bytes and counts the closing zero, so Workbook has 18.
            const int bytes = u16(entry + 64);
            if (bytes != int(2 * (nameLength + 1))) continue;
            bool same = true;
            for (size_t i = 0; i < nameLength && same; ++i) same = u16(entry + 2 * i) == name[i];
            if (!same) continue;
            // Streams shorter than the cutoff lie in 64-byte pieces inside the root's stream and
            // are chained by the mini FAT, so the same start number means a different place in the
            // two cases.
            if (length >= miniCutoff_) return chain(start, fat_, length);
            if (!haveMini) {
                const uchar* root = directory_.data();
                ministream = chain(u32(root + 116), fat_, u32(root + 120));
                haveMini = true;
            }
            return miniChain(start, ministream, length);
        }
        return {};
    }

private:
    const uchar* sector(quint32 n) const {
        // The header takes the place of one sector, so with 512-byte sectors, sector 3 begins at
        // byte 2048. Numbers from 0xFFFFFFFA up are marks, not sectors.
        const qint64 at = qint64(n + 1) * sector_;
        if (n >= 0xFFFFFFFA || at + sector_ > size_) damaged(file_);
        return d_ + at;
    }
    // The sectors of a chain, in order, cut to `length` when it is >= 0.
    std::vector<uchar> chain(quint32 start, const std::vector<quint32>& fat, qint64 length) const {
        std::vector<uchar> out;
        for (quint32 s = start, guard = 0; s != kEndOfChain; s = fat[s]) {
            // Following more links than the FAT has entries means that the chain runs in a circle;
            // the count ends it.
            if (s >= fat.size() || ++guard > fat.size()) damaged(file_);
            const uchar* p = sector(s);
            out.insert(out.end(), p, p + sector_);
            if (length >= 0 && qint64(out.size()) >= length) break;
        }
        if (length >= 0) {
            if (qint64(out.size()) < length) damaged(file_);
            out.resize(size_t(length));
        }
        return out;
    }
    std::vector<uchar> miniChain(quint32 start, const std::vector<uchar>& ministream, qint64 length) const {
        std::vector<uchar> out;
        for (quint32 s = start, guard = 0; s != kEndOfChain && qint64(out.size()) < length; s = miniFat_[s]) {
            // The guards of chain() again, plus a check that the 64 bytes lie within the root's
            // stream.
            if (s >= miniFat_.size() || ++guard > miniFat_.size() || (size_t(s) + 1) * 64 > ministream.size()) damaged(file_);
            out.insert(out.end(), ministream.begin() + qsizetype(s) * 64, ministream.begin() + qsizetype(s + 1) * 64);
        }
        if (qint64(out.size()) < length) damaged(file_);
        out.resize(size_t(length));
        return out;
    }

    // The mapped bytes are not owned: the mapping must outlive this object.
    const uchar* d_;
    qint64 size_;
    QString file_;
    int sector_ = 512;
    quint32 miniCutoff_ = 4096;
    std::vector<quint32> fat_, miniFat_;
    std::vector<uchar> directory_;
};

}  // namespace

std::vector<MergedRange> xlsMergedRanges(const QString& path, int sheet) {
    const QString file = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw ReadError(QStringLiteral("无法打开文件“%1”:%2").arg(path, f.errorString()));
    const qint64 size = f.size();
    const uchar* data = f.map(0, size);
    if (!data) damaged(file);
    Compound cf(data, size, file);
    std::vector<uchar> book = cf.stream(u"Workbook");
    if (book.empty()) book = cf.stream(u"Book");
    if (book.empty()) damaged(file);

    // The globals' BOUNDSHEET records give where each sheet's records begin.
    std::vector<quint32> sheets;
    size_t at = 0;
    for (; at + 4 <= book.size();) {
        const quint16 type = u16(&book[at]), length = u16(&book[at + 2]);
        if (at + 4 + length > book.size()) damaged(file);
        if (type == 0x0085 && length >= 4) sheets.push_back(u32(&book[at + 4]));
        at += 4 + length;
        if (type == 0x000A) break;  // EOF of the globals
    }
    // A sheet number without a BOUNDSHEET record gives no ranges rather than an error.
    if (sheet < 0 || size_t(sheet) >= sheets.size()) return {};
    std::vector<MergedRange> out;
    int depth = 0;
    for (at = sheets[size_t(sheet)]; at + 4 <= book.size();) {
        const quint16 type = u16(&book[at]), length = u16(&book[at + 2]);
        if (at + 4 + length > book.size()) damaged(file);
        const uchar* p = &book[at + 4];
        // Depth is 1 inside the sheet, rises to 2 at an embedded chart's BOF and falls back at its
        // EOF; the sheet's own EOF brings it to 0 and ends the walk. Without the count, the
        // chart's EOF would end it too early.
        if (type == 0x0809) ++depth;  // BOF (an embedded chart's too)
        if (type == 0x000A && --depth <= 0) break;
        if (type == 0x00E5 && depth == 1 && length >= 2) {
            const int count = u16(p);
            // Two bytes for the count and eight for each range: 3 ranges need 26 bytes.
            if (2 + 8 * size_t(count) > length) damaged(file);
            for (int i = 0; i < count; ++i) {
                const uchar* r = p + 2 + 8 * i;
                if (out.size() >= size_t(kMaxMergedRanges))
                    throw ReadError(QStringLiteral("工作表中的合并单元格超过 %1 处,无法导入。").arg(kMaxMergedRanges));
                // The record counts rows from 0 and MergedRange from 1, so rows 0 to 2 become 1 to
                // 3; columns stay as they are.
                out.push_back({u16(r) + 1, u16(r + 2) + 1, u16(r + 4), u16(r + 6)});
            }
        }
        at += 4 + length;
    }
    return out;
}

}  // namespace sheetin
