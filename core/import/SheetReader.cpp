/*
 * Chooses the reader for a file and supplies small conversions that the readers use. openSheet()
 * checks that the path is a file, has kindOf() judge it by its first bytes and then its suffix,
 * and hands over to the matching reader; sheetNames() goes the same way to list the worksheets.
 * Date cells rest on two helpers: isDateFormat() tells whether a number format shows a date, and
 * serialParts() splits a serial into a day and milliseconds.
 */
#include "core/import/SheetReader.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "core/import/SheetParts.h"

namespace sheetin {

// The text goes into the base class as UTF-8, which description() decodes again, so Chinese
// messages survive the way through what().
ReadError::ReadError(const QString& description) : std::runtime_error(description.toUtf8().toStdString()) {}

SheetSource::~SheetSource() = default;

QString encodingName(Encoding e) {
    switch (e) {
    case Encoding::Utf8: return QStringLiteral("UTF-8");
    case Encoding::Gb18030: return QStringLiteral("GB18030");
    default: return QStringLiteral("自动");
    }
}

bool encodingFromName(const QString& name, Encoding* out) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("utf-8") || n == QLatin1String("utf8")) *out = Encoding::Utf8;
    else if (n == QLatin1String("gb18030") || n == QLatin1String("gbk") || n == QLatin1String("gb2312")) *out = Encoding::Gb18030;
    else if (n == QLatin1String("auto")) *out = Encoding::Auto;
    else return false;
    return true;
}

namespace detail {

// Both outputs are written only when the result is true; after false they hold whatever the caller
// put there.
bool serialParts(double serial, bool date1904, QDate* date, int* ms) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return false;
    double whole = std::floor(serial);
    qint64 msecs = qint64(std::llround((serial - whole) * 86400000.0));
    // Rounding to whole milliseconds can reach a full day: 1.999999999999 gives 86400000, which is
    // carried over as day 2 at midnight.
    if (msecs >= 86400000) {
        whole += 1;
        msecs -= 86400000;
    }
    // In the 1900 system serials up to 59 count from 1899-12-31 and those from 61 on from
    // 1899-12-30: 59 is 1900-02-28 and 61 is 1900-03-01. Day 0, a bare time, names no date there,
    // while in the 1904 system it is 1904-01-01.
    const qint64 day = qint64(whole);
    if (date1904) *date = QDate(1904, 1, 1).addDays(day);
    else if (day == 60 || day == 0) return false;
    else if (day < 60) *date = QDate(1899, 12, 31).addDays(day);
    else *date = QDate(1899, 12, 30).addDays(day);
    *ms = int(msecs);
    return true;
}

}  // namespace detail

using detail::serialParts;

QDateTime dateFromSerial(double serial, bool date1904) {
    QDate d;
    int ms = 0;
    if (!serialParts(serial, date1904, &d, &ms)) return {};
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(ms));
}

bool isDateFormat(int id, const QString& code) {
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
    if (id < 164 || code.isEmpty()) return false;
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            if (c == QLatin1Char('"')) quoted = false;
            continue;
        }
        // A backslash, underscore or asterisk takes the next character with it, so that one is not
        // read as a date letter. In [Red]0.00 the d is inside brackets and does not count either.
        if (c == QLatin1Char('"')) quoted = true;
        else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) ++i;
        else if (c == QLatin1Char('[')) ++bracket;
        else if (c == QLatin1Char(']')) bracket = std::max(0, bracket - 1);
        else if (bracket == 0) {
            const char16_t l = c.toLower().unicode();
            if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's') return true;
        }
    }
    return false;
}

FileKind kindOf(const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray head = f.read(8);
        // The signature outranks the suffix, so a workbook saved as list.csv still reaches its own
        // reader. A file that cannot be opened is judged by its suffix.
        if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return FileKind::Xls;
        if (head.startsWith("PK\x03\x04")) return FileKind::Xlsx;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt")) return FileKind::Csv;
    if (suffix == QLatin1String("xls")) return FileKind::Xls;
    if (suffix == QLatin1String("xlsx")) return FileKind::Xlsx;
    return FileKind::Unknown;
}

std::unique_ptr<SheetSource> openCsv(const QString& path, Encoding encoding) { return detail::makeCsvSource(path, encoding); }
std::unique_ptr<SheetSource> openXlsx(const QString& path, int sheet, bool mergesAfterRows) {
    // The readers take a negative number to mean the list of sheets alone, so it is raised to 0
    // before they see it.
    return detail::makeXlsxSource(path, std::max(sheet, 0), mergesAfterRows);
}
std::unique_ptr<SheetSource> openXls(const QString& path, int sheet) { return detail::makeXlsSource(path, std::max(sheet, 0)); }

QStringList sheetNames(const QString& path) {
    if (!QFileInfo(path).isFile()) throw ReadError(QStringLiteral("文件“%1”不存在。").arg(path));
    switch (kindOf(path)) {
    case FileKind::Xls: return detail::xlsSheetNames(path);
    case FileKind::Xlsx: return detail::xlsxSheetNames(path);
    default: return {QString()};
    }
}

std::unique_ptr<SheetSource> openSheet(const QString& path, Encoding encoding, int sheet, bool mergesAfterRows) {
    if (!QFileInfo(path).isFile()) throw ReadError(QStringLiteral("文件“%1”不存在。").arg(path));
    switch (kindOf(path)) {
    case FileKind::Xls: return openXls(path, sheet);
    case FileKind::Xlsx: return openXlsx(path, sheet, mergesAfterRows);
    case FileKind::Csv:
        if (sheet > 0) throw ReadError(QStringLiteral("CSV 文件只有一个工作表。"));
        return openCsv(path, encoding);
    case FileKind::Unknown: break;
    }
    throw ReadError(
        QStringLiteral("无法导入文件“%1”:只能导入 Excel 工作簿(*.xls、*.xlsx)和 CSV 文件(*.csv)。").arg(QFileInfo(path).fileName()));
}

}  // namespace sheetin
