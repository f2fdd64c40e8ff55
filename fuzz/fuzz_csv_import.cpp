// The CSV reader of the import, given arbitrary bytes in each encoding: it
// either hands out rows within the limits or refuses the file with a
// description; it never crashes, hangs or lets a longer cell through.
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "core/import/SheetReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.csv"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    for (auto e : {sheetin::Encoding::Auto, sheetin::Encoding::Utf8, sheetin::Encoding::Gb18030}) {
        try {
            auto src = sheetin::openCsv(path, e);
            if (src->encoding() == sheetin::Encoding::Auto) abort();
            std::vector<xls::Cell> cells;
            int row = 0, last = 0;
            while (src->next(&cells, &row)) {
                if (row <= last || cells.size() > size_t(sheetin::kMaxColumns)) abort();
                last = row;
                for (const auto& c : cells)
                    if (c.text.size() > sheetin::kMaxCellText) abort();
            }
        } catch (const sheetin::ReadError& err) {
            if (err.description().isEmpty()) abort();
        }
    }
    return 0;
}
