// The .xlsx sheet parser of the import, given arbitrary sheet XML inside an
// otherwise sound workbook (a fixed shared-string table and style list):
// rows within the limits, or a refusal with a description; never a crash or
// a hang.
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <zip.h>

#include "core/import/SheetReader.h"

namespace {

void add(zipFile z, const char* name, const void* data, size_t size) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip(z, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1) != ZIP_OK) abort();
    if (size && zipWriteInFileInZip(z, data, unsigned(size)) != ZIP_OK) abort();
    zipCloseFileInZip(z);
}
void add(zipFile z, const char* name, const char* text) { add(z, name, text, strlen(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.xlsx"));
    QFile::remove(path);
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!z) abort();
    add(z, "xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" sheetId=\"1\"/></sheets></workbook>");
    add(z, "xl/sharedStrings.xml", "<sst><si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si></sst>");
    add(z, "xl/styles.xml",
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy/m/d\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>");
    add(z, "xl/worksheets/sheet1.xml", data, size);
    zipClose(z, nullptr);
    try {
        auto src = sheetin::openXlsx(path);
        std::vector<xls::Cell> cells;
        int row = 0, last = 0;
        while (src->next(&cells, &row)) {
            if (row <= last || row > sheetin::kMaxRows || cells.size() > size_t(sheetin::kMaxColumns)) abort();
            last = row;
            for (const auto& c : cells)
                if (c.text.size() > sheetin::kMaxCellText) abort();
        }
    } catch (const sheetin::ReadError& err) {
        if (err.description().isEmpty()) abort();
    }
    return 0;
}
