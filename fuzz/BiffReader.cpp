/*
 * Turns the bytes of an .xls file into a map from (row, column) to cell, or throws at the first
 * thing it does not accept. workbookStream follows the compound file's sector tables to the
 * Workbook stream; readXls cuts that stream into records and then walks them in order. The order
 * matters: a text cell holds an index into the shared strings, so their table has to be read
 * before the cell.
 */
#include "fuzz/BiffReader.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace biffcheck {

namespace {

[[noreturn]] void bad(const char* what) { throw std::runtime_error(what); }

quint16 u16(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 2 > b.size()) bad("read past the end");
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}
quint32 u32(const QByteArray& b, qsizetype at) { return quint32(u16(b, at)) | (quint32(u16(b, at + 2)) << 16); }

constexpr quint32 kEnd = 0xFFFFFFFE;

QByteArray workbookStream(const QByteArray& f) {
    if (f.size() < 512 || f.left(8) != QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) bad("not a compound file");
    // A sector shift of 9 gives 2^9 = 512 bytes, the size the sector arithmetic below is built on.
    if (u16(f, 0x1E) != 9) bad("sector size");
    auto sector = [&](quint32 n) -> qsizetype {
        const qsizetype at = (qsizetype(n) + 1) * 512;
        if (at + 512 > f.size()) bad("sector out of range");
        return at;
    };
    // DIFAT: 109 entries in the header, then chained DIFAT sectors.
    std::vector<quint32> fatSectors;
    const quint32 fatCount = u32(f, 0x2C);
    for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(u32(f, 0x4C + i * 4));
    quint32 difat = u32(f, 0x44);
    // Runs when the header's 109 entries are not enough: with 110 FAT sectors, one entry comes
    // from the first DIFAT sector. The last four bytes of such a sector link to the next one, and
    // guard bounds the walk.
    for (quint32 guard = 0; fatSectors.size() < fatCount; ++guard) {
        if (difat == kEnd || guard > 100000) bad("DIFAT chain too short");
        const qsizetype at = sector(difat);
        for (int i = 0; i < 127 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(u32(f, at + i * 4));
        difat = u32(f, at + 127 * 4);
    }
    std::vector<quint32> fat;
    // The FAT sectors are joined in list order, so that fat[n] is the sector that follows n:
    // sector 130 is entry 2 of the second FAT sector.
    for (quint32 s : fatSectors) {
        const qsizetype at = sector(s);
        for (int i = 0; i < 128; ++i) fat.push_back(u32(f, at + i * 4));
    }
    auto chain = [&](quint32 start, quint64 size) {
        QByteArray out;
        quint32 s = start;
        std::vector<bool> seen(fat.size(), false);
        while (s != kEnd && quint64(out.size()) < size) {
            // A sector met twice means a loop. The range test comes first, as seen[s] needs a
            // valid index.
            if (s >= fat.size() || seen[s]) bad("broken chain");
            seen[s] = true;
            out.append(f.constData() + sector(s), 512);
            s = fat[s];
        }
        if (quint64(out.size()) < size) bad("chain shorter than the stream");
        return out.left(qsizetype(size));
    };
    // Read the directory chain fully (its size is not recorded in v3 headers).
    QByteArray entries;
    {
        quint32 s = u32(f, 0x30);
        std::vector<bool> seen(fat.size(), false);
        while (s != kEnd) {
            if (s >= fat.size() || seen[s]) bad("broken directory chain");
            seen[s] = true;
            entries.append(f.constData() + sector(s), 512);
            s = fat[s];
        }
    }
    for (qsizetype at = 0; at + 128 <= entries.size(); at += 128) {
        const int nameBytes = u16(entries, at + 0x40);
        // The length counts the closing null: Workbook is 9 units, 18 bytes, and is read as 8
        // characters. The limits keep the read inside the 64-byte name field and skip entries of
        // length 0.
        if (nameBytes < 2 || nameBytes > 64) continue;
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(entries.constData() + at), nameBytes / 2 - 1);
        if (name == QLatin1String("Workbook") && quint8(entries[at + 0x42]) == 2) {
            const quint32 size = u32(entries, at + 0x78);
            if (size < 4096) bad("small streams are not expected");
            return chain(u32(entries, at + 0x74), size);
        }
    }
    bad("no Workbook stream");
}

struct Record {
    quint16 type;
    QByteArray data;
};

// Reads one string of the SST at `rec`/`pos`, following CONTINUE records.
QString readSstString(const std::vector<Record>& recs, size_t& rec, qsizetype& pos) {
    auto need = [&]() {
        // A string that starts exactly where a record ended begins at byte 0 of the next CONTINUE,
        // with no extra flags byte, unlike a break inside the characters.
        if (pos >= recs[rec].data.size()) {
            ++rec;
            if (rec >= recs.size() || recs[rec].type != 0x003C) bad("SST ran out");
            pos = 0;
        }
    };
    need();
    const QByteArray* d = &recs[rec].data;
    if (pos + 3 > d->size()) bad("string header split");
    const int count = u16(*d, pos);
    quint8 flags = quint8((*d)[pos + 2]);
    pos += 3;
    int runs = 0;
    quint32 ext = 0;
    if (flags & 0x08) {
        runs = u16(*d, pos);
        pos += 2;
    }
    if (flags & 0x04) {
        ext = u32(*d, pos);
        pos += 4;
    }
    QString out;
    while (out.size() < count) {
        // Tested before each character, so a break may fall between two characters but not inside
        // a two-byte one, where u16 throws. The new flags can change the width: a string may start
        // wide and go on narrow.
        if (pos >= recs[rec].data.size()) {
            ++rec;
            if (rec >= recs.size() || recs[rec].type != 0x003C) bad("string ran out");
            pos = 0;
            flags = quint8(recs[rec].data[0]);  // a fresh flags byte at each CONTINUE
            pos = 1;
        }
        d = &recs[rec].data;
        if (flags & 0x01) {
            out.append(QChar(u16(*d, pos)));
            pos += 2;
        } else {
            out.append(QChar(quint8((*d)[pos])));
            pos += 1;
        }
    }
    // Skip formatting runs and extended data (may also continue).
    qsizetype skip = qsizetype(runs) * 4 + ext;
    while (skip > 0) {
        // With 2 runs, 8 bytes are to be skipped; if 3 are left in this record, the other 5 are
        // taken from the start of the next.
        const qsizetype left = recs[rec].data.size() - pos;
        if (left >= skip) {
            pos += skip;
            break;
        }
        skip -= left;
        ++rec;
        if (rec >= recs.size()) bad("trailing data ran out");
        pos = 0;
    }
    return out;
}

double rkValue(quint32 rk) {
    double v;
    if (rk & 0x02) {
        // Bit 1 marks an integer in the upper 30 bits, and the signed shift keeps its sign; bit 0
        // asks for a division by 100. So 0x193 gives 403 >> 2 = 100, then 1.0.
        v = double(qint32(rk) >> 2);
    } else {
        quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        // Otherwise the 30 bits are the top of a double whose lower bits are zero: 0x3FF00000
        // becomes 1.0.
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 0x01) ? v / 100 : v;
}

}  // namespace

Sheet readXls(const QByteArray& file) {
    const QByteArray wb = workbookStream(file);
    std::vector<Record> recs;
    for (qsizetype at = 0; at + 4 <= wb.size();) {
        const quint16 type = u16(wb, at), len = u16(wb, at + 2);
        if (len > 8224) bad("record too long");
        if (at + 4 + len > wb.size()) bad("record past the stream");
        recs.push_back({type, wb.mid(at + 4, len)});
        at += 4 + len;
    }
    std::vector<QString> sst;
    Sheet sheet;
    int bofs = 0;
    for (size_t r = 0; r < recs.size(); ++r) {
        const Record& rec = recs[r];
        switch (rec.type) {
        case 0x0809: ++bofs; break;
        case 0x00FC: {  // SST
            const quint32 unique = u32(rec.data, 4);
            size_t cur = r;
            qsizetype pos = 8;
            for (quint32 i = 0; i < unique; ++i) sst.push_back(readSstString(recs, cur, pos));
            // Moves past the CONTINUE records the strings used up; the loop's ++r then takes the
            // record after them.
            r = cur;
            break;
        }
        case 0x00FD: {  // LABELSST
            const quint32 index = u32(rec.data, 6);
            if (index >= sst.size()) bad("string index out of range");
            // The cell records begin alike: row at 0, column at 2, format index at 4, the value
            // from 6. A second record for the same cell replaces the first.
            sheet[{u16(rec.data, 0), u16(rec.data, 2)}] = {ReadCell::Text, sst[index], 0, false, u16(rec.data, 4)};
            break;
        }
        case 0x0203: {  // NUMBER
            double v;
            if (rec.data.size() < 14) bad("short NUMBER");
            const quint64 bits = quint64(u32(rec.data, 6)) | (quint64(u32(rec.data, 10)) << 32);
            std::memcpy(&v, &bits, 8);
            sheet[{u16(rec.data, 0), u16(rec.data, 2)}] = {ReadCell::Number, {}, v, false, u16(rec.data, 4)};
            break;
        }
        case 0x027E:  // RK
            sheet[{u16(rec.data, 0), u16(rec.data, 2)}] = {ReadCell::Number, {}, rkValue(u32(rec.data, 6)), false, u16(rec.data, 4)};
            break;
        case 0x0205:  // BOOLERR
            if (rec.data.size() < 8 || rec.data[7] != 0) bad("not a boolean");
            sheet[{u16(rec.data, 0), u16(rec.data, 2)}] = {ReadCell::Bool, {}, 0, rec.data[6] != 0, u16(rec.data, 4)};
            break;
        default: break;
        }
    }
    // The map's keys carry no sheet, so the cells of a second sheet would mix with those of the
    // first.
    if (bofs != 2) bad("expected a globals and one sheet BOF");
    return sheet;
}

}  // namespace biffcheck
