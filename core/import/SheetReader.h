#pragma once
// Readers of one worksheet of a workbook the user brings in: Excel
// 97-2003 (.xls, through libfreexl), Excel 2007 (.xlsx: a zip of XML parts,
// the sheet streamed, never held whole) and CSV (RFC 4180; UTF-8 with or
// without a byte-order mark, or GB18030, detected or chosen).
//
// Each reader hands out rows one at a time, with the sheet's row number. The
// value of a merged range (.xlsx mergeCells, .xls MERGEDCELLS) is handed out
// in every cell of the range, in the rows of it that hold anything.
// A file that is damaged, truncated, not what its name says, or beyond the
// limits below is refused with a ReadError whose description is Chinese and
// fit to show as it is; nothing crashes or waits without end.
#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/xls/xls.h"

namespace sheetin {

struct ReadError : std::runtime_error {
    explicit ReadError(const QString& description);
    QString description() const { return QString::fromUtf8(what()); }
};

// Limits that hold for every format.
constexpr int kMaxColumns = 16384;   // Excel 2007's column count
constexpr int kMaxRows = 1048576;    // and its row count
constexpr int kMaxCellText = 32767;  // Excel's longest cell text
// Uncompressed sheet part of an .xlsx: a million farmers with every column
// come to some 3.3 GB, longer texts to more.
constexpr qint64 kMaxSheetXml = qint64(16) << 30;
constexpr qint64 kMaxPartXml = qint64(256) << 20;  // shared strings, styles, workbook
// A part that inflates to more than this many times the compressed bytes
// read for it so far (plus a first allowance) is a zip bomb. Real sheets
// inflate some 5 to 50 times.
constexpr qint64 kMaxInflateRatio = 400;
constexpr qint64 kInflateAllowance = qint64(64) << 20;
constexpr int kMaxMergedRanges = 1 << 20;
constexpr int kMaxSheets = 256;  // sheets looked at for their names

enum class Encoding { Auto, Utf8, Gb18030 };
QString encodingName(Encoding e);  // "自动", "UTF-8", "GB18030"
// "utf-8"/"utf8", "gb18030"/"gbk"/"gb2312", "auto" (any case); false for others.
bool encodingFromName(const QString& name, Encoding* out);

enum class FileKind { Xls, Xlsx, Csv, Unknown };
// By the file's first bytes (a compound file, a zip), then by its extension.
FileKind kindOf(const QString& path);

class SheetSource {
public:
    virtual ~SheetSource();
    // The next row that holds anything, with its 1-based sheet row number;
    // false at the end. Trailing empty cells may be left out.
    virtual bool next(std::vector<xls::Cell>* cells, int* rowNumber) = 0;
    // How far through the file reading is, 0..1000 (for a progress bar).
    virtual int permille() const = 0;
    // For CSV: the encoding in use (Auto never); otherwise Auto.
    virtual Encoding encoding() const { return Encoding::Auto; }
    // The worksheet's name; empty for CSV.
    virtual QString sheetName() const { return {}; }
    // Read with its merged ranges left for later (mergesAfterRows below):
    // true once the end of the sheet was reached and it names some (the rows
    // were then handed out without their values).
    virtual bool unappliedMerges() const { return false; }
};

// The names of a workbook's worksheets in its order (at most kMaxSheets);
// one empty name for a CSV file.
QStringList sheetNames(const QString& path);

// Opens the file's worksheet number `sheet` (from 0). `encoding` is used
// for CSV only. mergesAfterRows: an .xlsx names its merged ranges after its
// rows, and finding them first costs a pass over the whole sheet; with it
// the rows are handed out without them, and unappliedMerges() says at the
// end whether there were any (a caller then reads the sheet again without it).
std::unique_ptr<SheetSource> openSheet(const QString& path, Encoding encoding = Encoding::Auto, int sheet = 0,
                                       bool mergesAfterRows = false);

std::unique_ptr<SheetSource> openCsv(const QString& path, Encoding encoding = Encoding::Auto);
std::unique_ptr<SheetSource> openXlsx(const QString& path, int sheet = 0, bool mergesAfterRows = false);
std::unique_ptr<SheetSource> openXls(const QString& path, int sheet = 0);

// The date of an Excel serial day number (the fraction is the time of day);
// the 1900 system counts 1900-02-29, which never was: 60 gives no date.
QDateTime dateFromSerial(double serial, bool date1904 = false);

// Whether an .xlsx number format shows a date or time: built-in formats 14-22
// and 45-47, and format codes with y, m, d, h or s outside quotes, brackets
// and escapes.
bool isDateFormat(int numFmtId, const QString& formatCode = {});

}  // namespace sheetin
