// The workbook writer given arbitrary cell values: whatever it is given, the
// file it writes must read back (with an independent reader) with the same
// values, after the documented rules (text cut to 32767 units without
// splitting a pair, a lone surrogate shown as U+FFFD, empty text as an empty
// cell).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/xls/xls.h"
#include "fuzz/BiffReader.h"

namespace {

// Hands out the fuzz data piece by piece. Once the data runs out it yields zeros, so a short input
// still builds a whole sheet.
struct Input {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    uint8_t byte() { return at < n ? p[at++] : 0; }
    quint16 word() { return quint16(byte() | (byte() << 8)); }
    bool done() const { return at >= n; }
};

QString expectedText(QString s) {
    if (s.size() > xls::kMaxCellText) {
        qsizetype cut = xls::kMaxCellText;
        // The cut would fall inside a pair, so the high half goes too: with a pair at units 32766
        // and 32767, counted from 0, 32766 units remain.
        if (s[cut - 1].isHighSurrogate() && s[cut].isLowSurrogate()) --cut;
        s.truncate(cut);
    }
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!s[i].isSurrogate()) continue;
        // Steps over the low half of a proper pair, which would otherwise be taken for a lone one
        // on the next turn.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        else s[i] = QChar(0xFFFD);
    }
    return s;
}

[[noreturn]] void mismatch(int r, int c, const char* what) {
    fprintf(stderr, "cell %d,%d: %s\n", r, c, what);
    abort();
}

}  // namespace

// Builds a small sheet from the input, writes it, reads it back and compares cell by cell. A
// difference aborts the process, which is how the fuzzer learns of a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    Input in{data, size};
    const int rows = 1 + in.byte() % 6;
    const int cols = 1 + in.byte() % 8;
    std::vector<std::vector<xls::Cell>> sheet(static_cast<size_t>(rows), std::vector<xls::Cell>(static_cast<size_t>(cols)));
    for (auto& row : sheet)
        for (auto& cell : row) {
            switch (in.byte() % 5) {
            case 0: break;
            case 1: {
                int len = in.byte();
                // Lengths run from 8000 to 37999, enough to pass both the 8224-byte record limit
                // and the 32767-unit cell limit.
                if (len > 250) len = 8000 + in.word() % 30000;  // across records, past the cell limit
                QString s;
                s.reserve(len);
                const quint16 seed = in.word();
                for (int i = 0; i < len; ++i) {
                    // When the input is used up, the text goes on from the seed, so a few bytes
                    // can still produce a very long string of varied characters.
                    quint16 u = in.done() ? quint16(seed + i * 7919) : in.word();
                    if (u == 0) u = 0x4E2D;
                    s.append(QChar(u));
                }
                cell = xls::Cell::ofText(s);
                break;
            }
            case 2: {
                double v;
                quint64 bits = 0;
                for (int i = 0; i < 8; ++i) bits |= quint64(in.byte()) << (8 * i);
                std::memcpy(&v, &bits, 8);
                // Infinities and NaN are left out, and the cell stays as it was constructed.
                if (std::isfinite(v)) cell = xls::Cell::ofNumber(v);
                break;
            }
            // Starts at 1 March 1900 because Excel's day numbers count a 29 February 1900 that
            // never existed; from here on they agree with the calendar. The largest step, 65535 *
            // 45 days, stays before the year 10000.
            case 3: cell = xls::Cell::ofDate(QDate(1900, 3, 1).addDays(in.word() * 45)); break;
            case 4: cell = xls::Cell::ofBool(in.byte() & 1); break;
            }
        }

    const QString path = dir.path() + QStringLiteral("/fuzz.xls");
    try {
        auto w = xls::openXls(path);
        for (const auto& row : sheet) w->writeRow(row);
        w->finish();
    } catch (const xls::WriteError&) {
        abort();  // nothing above may be refused
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) abort();
    biffcheck::Sheet got;
    try {
        got = biffcheck::readXls(f.readAll());
    } catch (const std::exception& e) {
        fprintf(stderr, "unreadable file: %s\n", e.what());
        abort();
    }
    // Counts the cells that should be in the file. As each of them must also be found, an equal
    // total at the end proves that there are no others, even outside the grid.
    size_t expectedCells = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const xls::Cell& want = sheet[size_t(r)][size_t(c)];
            auto it = got.find({r, c});
            const bool empty = want.kind == xls::Cell::Empty || (want.kind == xls::Cell::Text && want.text.isEmpty());
            if (empty) {
                if (it != got.end()) mismatch(r, c, "empty cell written");
                continue;
            }
            ++expectedCells;
            if (it == got.end()) mismatch(r, c, "cell missing");
            const biffcheck::ReadCell& have = it->second;
            switch (want.kind) {
            case xls::Cell::Text:
                if (have.kind != biffcheck::ReadCell::Text || have.text != expectedText(want.text)) mismatch(r, c, "text differs");
                break;
            case xls::Cell::Number:
                // Compared exactly, so a number the writer packs into a shorter form must come
                // back without any loss.
                if (have.kind != biffcheck::ReadCell::Number || have.number != want.number) mismatch(r, c, "number differs");
                break;
            case xls::Cell::Date:
                // Dates come back as day counts from 30 December 1899, which makes 1 March 1900
                // day 61.
                if (have.kind != biffcheck::ReadCell::Number || have.number != double(QDate(1899, 12, 30).daysTo(want.date)))
                    mismatch(r, c, "date differs");
                break;
            case xls::Cell::Bool:
                if (have.kind != biffcheck::ReadCell::Bool || have.boolean != want.boolean) mismatch(r, c, "bool differs");
                break;
            default: break;
            }
        }
    if (got.size() != expectedCells) mismatch(-1, -1, "extra cells");
    return 0;
}
