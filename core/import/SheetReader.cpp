#include "core/import/SheetReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <freexl.h>
#include <unzip.h>

namespace sheetin {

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
    else if (n == QLatin1String("gb18030") || n == QLatin1String("gbk") || n == QLatin1String("gb2312"))
        *out = Encoding::Gb18030;
    else if (n == QLatin1String("auto")) *out = Encoding::Auto;
    else return false;
    return true;
}

namespace {

QString cellRef(int row, int column) {
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26) letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row);
}

[[noreturn]] void tooLong(int row, int column) {
    throw ReadError(QStringLiteral("单元格 %1 的内容超过 %2 个字符,无法导入。").arg(cellRef(row, column)).arg(kMaxCellText));
}
[[noreturn]] void tooWide(int row) {
    throw ReadError(QStringLiteral("第 %1 行超过 %2 列,无法导入。").arg(row).arg(kMaxColumns));
}
[[noreturn]] void tooManyRows() {
    throw ReadError(QStringLiteral("文件超过 %1 行,无法导入。").arg(kMaxRows));
}

// Characters XML cannot carry are written as _xHHHH_ (and a literal "_x" as _x005F_x).
QString decodeEscapes(const QString& s) {
    if (!s.contains(QLatin1String("_x"))) return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('_') && i + 6 < s.size() && s[i + 1] == QLatin1Char('x') && s[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            const ushort u = QStringView(s).mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(u);
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

xls::Cell textCell(const QString& s) { return s.isEmpty() ? xls::Cell::empty() : xls::Cell::ofText(s); }

// ---------------------------------------------------------------- CSV

// Whether the bytes are UTF-8 text; a sequence cut by the end of an
// incomplete sample does not count against it.
bool validUtf8(const QByteArray& b, bool complete) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    const qsizetype n = b.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int more;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) more = 1;
        else if (c >= 0xE0 && c <= 0xEF) more = 2;
        else if (c >= 0xF0 && c <= 0xF4) more = 3;
        else return false;
        const qsizetype last = std::min<qsizetype>(n - 1, i + more);
        for (qsizetype k = i + 1; k <= last; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        if (i + more >= n) return !complete;
        i += more + 1;
    }
    return true;
}

class CsvSource final : public SheetSource {
public:
    CsvSource(const QString& path, Encoding encoding) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly))
            throw ReadError(QStringLiteral("无法打开文件“%1”:%2").arg(path, file_.errorString()));
        size_ = file_.size();
        QByteArray head = file_.read(4 << 20);
        qsizetype skip = 0;
        if (head.startsWith("\xEF\xBB\xBF")) {
            skip = 3;
            if (encoding == Encoding::Auto) encoding = Encoding::Utf8;
        }
        if (head.contains('\0'))
            throw ReadError(QStringLiteral("文件“%1”不是文本文件(CSV),无法导入。").arg(QFileInfo(path).fileName()));
        if (encoding == Encoding::Auto)
            encoding = validUtf8(head.mid(skip), file_.atEnd()) ? Encoding::Utf8 : Encoding::Gb18030;
        encoding_ = encoding;
        decoder_ = QStringDecoder(encoding == Encoding::Utf8 ? "UTF-8" : "GB18030");
        if (!decoder_.isValid()) throw ReadError(QStringLiteral("本程序无法读取 GB18030 编码的文件。"));
        consumed_ = head.size();
        decode(head.mid(skip));
    }

    Encoding encoding() const override { return encoding_; }
    int permille() const override { return size_ ? int(1000 * (consumed_ - (buffer_.size() - pos_)) / size_) : 1000; }

    bool next(std::vector<xls::Cell>* cells, int* rowNumber) override {
        for (;;) {
            if (atEnd_) return false;
            cells->clear();
            const bool any = readRecord(cells);
            ++row_;
            if (row_ > kMaxRows) tooManyRows();
            if (any) {
                *rowNumber = row_;
                return true;
            }
        }
    }

private:
    void decode(const QByteArray& bytes) {
        buffer_ = buffer_.mid(pos_) + decoder_(bytes);
        pos_ = 0;
        if (decoder_.hasError())
            throw ReadError(encoding_ == Encoding::Utf8
                                ? QStringLiteral("文件中有不是 UTF-8 编码的文字,请改选 GB18030 编码后再导入。")
                                : QStringLiteral("文件中有不是 GB18030 编码的文字,请改选 UTF-8 编码后再导入。"));
    }
    // The next character, or -1 at the end of the file.
    int get() {
        while (pos_ >= buffer_.size())
            if (!refill()) return -1;
        return buffer_.at(pos_++).unicode();
    }
    bool refill() {
        if (file_.atEnd()) return false;
        const QByteArray chunk = file_.read(1 << 20);
        if (chunk.isEmpty()) {
            if (file_.error() != QFileDevice::NoError)
                throw ReadError(QStringLiteral("读取文件失败:%1").arg(file_.errorString()));
            return false;
        }
        if (chunk.contains('\0')) throw ReadError(QStringLiteral("文件不是文本文件(CSV),无法导入。"));
        consumed_ += chunk.size();
        decode(chunk);
        return true;
    }
    void unget() { --pos_; }

    // Reads one record into cells; true when any field holds text. Sets atEnd_
    // when the file ends.
    bool readRecord(std::vector<xls::Cell>* cells) {
        QString field;
        bool any = false;
        const int row = row_ + 1;
        auto endField = [&] {
            if (int(cells->size()) >= kMaxColumns) tooWide(row);
            if (!field.isEmpty()) any = true;
            // Our own export's guard against formulas comes off again.
            cells->push_back(textCell(xls::csvUnguarded(field)));
            field.clear();
        };
        int c = get();
        if (c < 0) {
            atEnd_ = true;
            return false;
        }
        for (;;) {
            if (c == '"' && field.isEmpty()) {
                // A quoted field: up to the closing quote, "" is one quote.
                for (;;) {
                    c = get();
                    if (c < 0)
                        throw ReadError(QStringLiteral("文件在第 %1 行的引号中结束,文件不完整或不是 CSV 文件。").arg(row));
                    if (c == '"') {
                        c = get();
                        if (c != '"') break;
                    }
                    field += QChar(char16_t(c));
                    if (field.size() > kMaxCellText) tooLong(row, int(cells->size()));
                }
                // Text after the closing quote belongs to the field (as spreadsheets read it).
            }
            if (c < 0) {
                endField();
                atEnd_ = true;
                return any;
            }
            if (c == ',') {
                endField();
            } else if (c == '\r' || c == '\n') {
                if (c == '\r') {
                    const int d = get();
                    if (d >= 0 && d != '\n') unget();
                }
                endField();
                return any;
            } else {
                field += QChar(char16_t(c));
                if (field.size() > kMaxCellText) tooLong(row, int(cells->size()));
            }
            c = get();
        }
    }

    QFile file_;
    qint64 size_ = 0;
    qint64 consumed_ = 0;
    Encoding encoding_ = Encoding::Utf8;
    QStringDecoder decoder_;
    QString buffer_;
    qsizetype pos_ = 0;
    int row_ = 0;
    bool atEnd_ = false;
};

// ---------------------------------------------------------------- XLSX

[[noreturn]] void badXlsx(const QString& what) {
    throw ReadError(QStringLiteral("文件不是完整的 Excel 2007 工作簿(*.xlsx):%1").arg(what));
}

// One part of the zip, read through QXmlStreamReader as it is inflated.
class ZipXml {
public:
    ZipXml(unzFile zip, const QString& name, qint64 limit) : zip_(zip), name_(name), limit_(limit) {
        if (unzLocateFile(zip_, name.toUtf8().constData(), 1) != UNZ_OK) badXlsx(QStringLiteral("缺少 %1").arg(name));
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            badXlsx(QStringLiteral("无法读取 %1").arg(name));
        if (qint64(info.uncompressed_size) > limit_) tooBig();
        compressed_ = qint64(info.compressed_size);
        declared_ = qint64(info.uncompressed_size);
        if (declared_ > bombLimit()) bomb();
        if (unzOpenCurrentFile(zip_) != UNZ_OK) badXlsx(QStringLiteral("无法读取 %1").arg(name));
        open_ = true;
    }
    ~ZipXml() {
        if (open_) unzCloseCurrentFile(zip_);
    }

    QXmlStreamReader::TokenType next() {
        for (;;) {
            const auto t = xml_.readNext();
            if (t != QXmlStreamReader::Invalid) return t;
            if (xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError || ended_)
                badXlsx(QStringLiteral("%1 不是正确的 XML(%2)").arg(name_, xml_.errorString()));
            feed();
        }
    }
    QXmlStreamReader& xml() { return xml_; }
    // Text of the current element's character data up to its end, at most `max` characters.
    QString text(int max, int row, int column) {
        QString s;
        for (int depth = 1; depth > 0;) {
            switch (next()) {
            case QXmlStreamReader::Characters:
                if (depth == 1) {
                    s += xml_.text();
                    if (s.size() > max) tooLong(row, column);
                }
                break;
            case QXmlStreamReader::StartElement: ++depth; break;
            case QXmlStreamReader::EndElement: --depth; break;
            case QXmlStreamReader::EndDocument: badXlsx(QStringLiteral("%1 不完整").arg(name_));
            default: break;
            }
        }
        return s;
    }
    int permille() const {
        if (declared_ <= 0) return 0;
        return int(std::min<qint64>(1000, 1000 * read_ / declared_));
    }

private:
    // More than a sheet ever inflates to from its compressed size (real sheets
    // inflate some 5 to 50 times): a zip bomb, refused before it is read out.
    // minizip never inflates past the declared size, so a forged size makes a
    // short (damaged) part; the check as data comes is a second line.
    qint64 bombLimit() const { return kMaxRatio * compressed_ + (qint64(64) << 20); }
    [[noreturn]] void bomb() {
        throw ReadError(QStringLiteral("工作簿中的 %1 解压后异常庞大(可能是恶意文件),无法导入。").arg(name_));
    }
    [[noreturn]] void tooBig() {
        throw ReadError(QStringLiteral("工作簿中的 %1 解压后超过 %2 MB,无法导入。").arg(name_).arg(limit_ >> 20));
    }
    void feed() {
        char buf[1 << 16];
        const int n = unzReadCurrentFile(zip_, buf, sizeof buf);
        if (n < 0) badXlsx(QStringLiteral("%1 已损坏").arg(name_));
        if (n == 0) {
            ended_ = true;
            xml_.addData(QByteArray());
            return;
        }
        read_ += n;
        if (read_ > limit_) tooBig();
        if (read_ > bombLimit()) bomb();
        // The XML reader keeps a text whole until its end: a run of data without
        // markup longer than any cell can be is refused before it piles up.
        for (const char *p = buf, *end = buf + n; p < end;) {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
            runWithoutMarkup_ += (lt ? lt : end) - p;
            if (runWithoutMarkup_ > kMaxRunWithoutMarkup)
                throw ReadError(QStringLiteral("工作簿中的 %1 含有过长的内容,无法导入。").arg(name_));
            if (!lt) break;
            runWithoutMarkup_ = 0;
            p = lt + 1;
        }
        xml_.addData(QByteArray(buf, n));
    }

    unzFile zip_;
    QString name_;
    qint64 limit_;
    static constexpr qint64 kMaxRunWithoutMarkup = qint64(16) << 20;
    static constexpr qint64 kMaxRatio = 400;
    qint64 read_ = 0;
    qint64 runWithoutMarkup_ = 0;
    qint64 compressed_ = 0;
    qint64 declared_ = 0;
    bool open_ = false;
    bool ended_ = false;
    QXmlStreamReader xml_;
};

bool hasEntry(unzFile zip, const QString& name) { return unzLocateFile(zip, name.toUtf8().constData(), 1) == UNZ_OK; }

// "A1" -> column 0; -1 when the reference has no letters.
int columnOfRef(QStringView ref) {
    qint64 col = 0;
    int letters = 0;
    for (QChar ch : ref) {
        const char16_t c = ch.unicode();
        if (c >= u'A' && c <= u'Z') col = col * 26 + (c - u'A' + 1);
        else if (c >= u'a' && c <= u'z') col = col * 26 + (c - u'a' + 1);
        else break;
        if (++letters > 4) return kMaxColumns + 1;
    }
    return letters ? int(col - 1) : -1;
}

QString resolveTarget(const QString& target) {
    if (target.startsWith(QLatin1Char('/'))) return target.mid(1);
    QStringList parts = QStringLiteral("xl").split(QLatin1Char('/'));
    for (const QString& p : target.split(QLatin1Char('/'))) {
        if (p == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
        } else if (p != QLatin1String(".") && !p.isEmpty()) {
            parts << p;
        }
    }
    return parts.join(QLatin1Char('/'));
}

class XlsxSource final : public SheetSource {
public:
    explicit XlsxSource(const QString& path) {
        zip_ = unzOpen64(QFile::encodeName(path).constData());
        if (!zip_) badXlsx(QStringLiteral("文件已损坏或不完整"));
        try {
            readWorkbook();
            if (hasEntry(zip_, QStringLiteral("xl/sharedStrings.xml"))) readSharedStrings();
            if (hasEntry(zip_, QStringLiteral("xl/styles.xml"))) readStyles();
            sheet_ = std::make_unique<ZipXml>(zip_, sheetPath_, kMaxSheetXml);
        } catch (...) {
            sheet_.reset();
            unzClose(zip_);
            throw;
        }
    }
    ~XlsxSource() override {
        sheet_.reset();
        unzClose(zip_);
    }

    int permille() const override { return sheet_ ? sheet_->permille() : 0; }

    bool next(std::vector<xls::Cell>* cells, int* rowNumber) override {
        if (done_) return false;
        QXmlStreamReader& xml = sheet_->xml();
        for (;;) {
            const auto t = sheet_->next();
            if (t == QXmlStreamReader::EndDocument) {
                done_ = true;
                return false;
            }
            if (t == QXmlStreamReader::EndElement && xml.name() == QLatin1String("sheetData")) {
                done_ = true;
                return false;
            }
            if (t != QXmlStreamReader::StartElement || xml.name() != QLatin1String("row")) continue;
            const QStringView r = xml.attributes().value(QLatin1String("r"));
            const int number = r.isEmpty() ? row_ + 1 : r.toInt();
            if (number > kMaxRows) tooManyRows();
            if (number <= row_) badXlsx(QStringLiteral("行号“%1”不合顺序").arg(r.toString()));
            row_ = number;
            cells->clear();
            bool any = false;
            readRow(cells, &any);
            if (any) {
                *rowNumber = row_;
                return true;
            }
        }
    }

private:
    void readRow(std::vector<xls::Cell>* cells, bool* any) {
        QXmlStreamReader& xml = sheet_->xml();
        int nextColumn = 0;
        for (;;) {
            const auto t = sheet_->next();
            if (t == QXmlStreamReader::EndElement && xml.name() == QLatin1String("row")) return;
            if (t == QXmlStreamReader::EndDocument) badXlsx(QStringLiteral("工作表不完整"));
            if (t != QXmlStreamReader::StartElement) continue;
            if (xml.name() != QLatin1String("c")) {
                sheet_->text(INT_MAX / 4, row_, nextColumn);  // skip what is not a cell
                continue;
            }
            const QXmlStreamAttributes a = xml.attributes();
            const QStringView ref = a.value(QLatin1String("r"));
            int col = ref.isEmpty() ? nextColumn : columnOfRef(ref);
            if (col < 0) col = nextColumn;
            if (col >= kMaxColumns) tooWide(row_);
            nextColumn = col + 1;
            const QString type = a.value(QLatin1String("t")).toString();
            const int style = a.value(QLatin1String("s")).toInt();
            QString value;
            bool haveValue = false;
            for (;;) {
                const auto u = sheet_->next();
                if (u == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) break;
                if (u == QXmlStreamReader::EndDocument) badXlsx(QStringLiteral("工作表不完整"));
                if (u != QXmlStreamReader::StartElement) continue;
                if (xml.name() == QLatin1String("v")) {
                    value = sheet_->text(kMaxCellText, row_, col);
                    haveValue = true;
                } else if (xml.name() == QLatin1String("is")) {
                    value = richText(*sheet_, row_, col);
                    haveValue = true;
                } else {
                    sheet_->text(INT_MAX / 4, row_, col);  // a formula and the like
                }
            }
            if (!haveValue) continue;
            const xls::Cell cell = toCell(type, style, value, col);
            if (cell.kind == xls::Cell::Empty) continue;
            if (size_t(col) >= cells->size()) cells->resize(size_t(col) + 1);
            (*cells)[size_t(col)] = cell;
            *any = true;
        }
    }

    // The text of an <si> or <is>: its <t>, or the <t> of each run; phonetic runs left out.
    static QString richText(ZipXml& part, int row, int col) {
        QXmlStreamReader& xml = part.xml();
        QString s;
        for (int depth = 1; depth > 0;) {
            switch (part.next()) {
            case QXmlStreamReader::StartElement:
                if (xml.name() == QLatin1String("t")) {
                    s += decodeEscapes(part.text(kMaxCellText, row, col));
                    if (s.size() > kMaxCellText) tooLong(row, col);
                } else if (xml.name() == QLatin1String("rPh")) {
                    part.text(INT_MAX / 4, row, col);
                } else {
                    ++depth;
                }
                break;
            case QXmlStreamReader::EndElement: --depth; break;
            case QXmlStreamReader::EndDocument: badXlsx(QStringLiteral("内容不完整"));
            default: break;
            }
        }
        return s;
    }

    xls::Cell toCell(const QString& type, int style, const QString& value, int col) const {
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int i = value.trimmed().toInt(&ok);
            if (!ok || i < 0 || i >= strings_.size()) badXlsx(QStringLiteral("单元格 %1 引用了不存在的文字").arg(cellRef(row_, col)));
            return textCell(strings_.at(i));
        }
        if (type == QLatin1String("str")) return textCell(decodeEscapes(value));
        if (type == QLatin1String("inlineStr") || type == QLatin1String("e")) return textCell(value);
        if (type == QLatin1String("b")) return xls::Cell::ofBool(value.trimmed() == QLatin1String("1"));
        if (type == QLatin1String("d")) {
            const QDateTime dt = QDateTime::fromString(value.trimmed(), Qt::ISODate);
            if (dt.isValid()) return dt.time() == QTime(0, 0) ? xls::Cell::ofDate(dt.date()) : xls::Cell::ofDateTime(dt);
            const QDate d = QDate::fromString(value.trimmed(), Qt::ISODate);
            return d.isValid() ? xls::Cell::ofDate(d) : textCell(value);
        }
        if (value.trimmed().isEmpty()) return {};
        bool ok = false;
        const double v = value.trimmed().toDouble(&ok);
        if (!ok) badXlsx(QStringLiteral("单元格 %1 的数值“%2”无法识别").arg(cellRef(row_, col), value.left(40)));
        if (style >= 0 && style < dateStyles_.size() && dateStyles_.at(style)) {
            const QDateTime dt = dateFromSerial(v, date1904_);
            if (dt.isValid()) return dt.time() == QTime(0, 0) ? xls::Cell::ofDate(dt.date()) : xls::Cell::ofDateTime(dt);
        }
        return xls::Cell::ofNumber(v);
    }

    void readWorkbook() {
        QString sheetId;
        {
            ZipXml wb(zip_, QStringLiteral("xl/workbook.xml"), kMaxPartXml);
            for (auto t = wb.next(); t != QXmlStreamReader::EndDocument; t = wb.next()) {
                if (t != QXmlStreamReader::StartElement) continue;
                const auto a = wb.xml().attributes();
                if (wb.xml().name() == QLatin1String("workbookPr")) {
                    const QStringView v = a.value(QLatin1String("date1904"));
                    date1904_ = v == QLatin1String("1") || v == QLatin1String("true");
                } else if (wb.xml().name() == QLatin1String("sheet") && sheetId.isEmpty()) {
                    for (const auto& attr : a)
                        if (attr.name() == QLatin1String("id")) sheetId = attr.value().toString();
                }
            }
        }
        sheetPath_ = QStringLiteral("xl/worksheets/sheet1.xml");
        if (sheetId.isEmpty() || !hasEntry(zip_, QStringLiteral("xl/_rels/workbook.xml.rels"))) return;
        ZipXml rels(zip_, QStringLiteral("xl/_rels/workbook.xml.rels"), kMaxPartXml);
        for (auto t = rels.next(); t != QXmlStreamReader::EndDocument; t = rels.next()) {
            if (t != QXmlStreamReader::StartElement || rels.xml().name() != QLatin1String("Relationship")) continue;
            const auto a = rels.xml().attributes();
            if (a.value(QLatin1String("Id")) == sheetId) {
                sheetPath_ = resolveTarget(a.value(QLatin1String("Target")).toString());
                return;
            }
        }
    }

    void readSharedStrings() {
        ZipXml part(zip_, QStringLiteral("xl/sharedStrings.xml"), kMaxPartXml);
        for (auto t = part.next(); t != QXmlStreamReader::EndDocument; t = part.next()) {
            if (t == QXmlStreamReader::StartElement && part.xml().name() == QLatin1String("si"))
                strings_.push_back(richText(part, 0, 0));
        }
    }

    void readStyles() {
        ZipXml part(zip_, QStringLiteral("xl/styles.xml"), kMaxPartXml);
        QHash<int, QString> codes;
        bool inCellXfs = false;
        for (auto t = part.next(); t != QXmlStreamReader::EndDocument; t = part.next()) {
            const QStringView name = part.xml().name();
            if (t == QXmlStreamReader::EndElement && name == QLatin1String("cellXfs")) inCellXfs = false;
            if (t != QXmlStreamReader::StartElement) continue;
            const auto a = part.xml().attributes();
            if (name == QLatin1String("numFmt")) {
                codes.insert(a.value(QLatin1String("numFmtId")).toInt(), a.value(QLatin1String("formatCode")).toString());
            } else if (name == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (name == QLatin1String("xf") && inCellXfs) {
                if (dateStyles_.size() >= 65536) badXlsx(QStringLiteral("styles.xml 的格式过多"));
                const int id = a.value(QLatin1String("numFmtId")).toInt();
                dateStyles_.push_back(isDateFormat(id, codes.value(id)));
            }
        }
    }

    unzFile zip_ = nullptr;
    std::unique_ptr<ZipXml> sheet_;
    QString sheetPath_;
    QStringList strings_;
    QList<bool> dateStyles_;
    bool date1904_ = false;
    int row_ = 0;
    bool done_ = false;
};

// ---------------------------------------------------------------- XLS

class XlsSource final : public SheetSource {
public:
    explicit XlsSource(const QString& path) {
        const QString file = QFileInfo(path).fileName();
        const int rc = freexl_open(QFile::encodeName(path).constData(), &handle_);
        if (rc != FREEXL_OK) {
            close();
            throw ReadError(QStringLiteral("文件“%1”不是完整的 Excel 97-2003 工作簿(*.xls),无法导入(%2)。").arg(file).arg(rc));
        }
        unsigned int sheets = 0, password = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
            close();
            throw ReadError(QStringLiteral("工作簿“%1”设有密码,请在 Excel 中取消密码后再导入。").arg(file));
        }
        if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0 ||
            freexl_select_active_worksheet(handle_, 0) != FREEXL_OK ||
            freexl_worksheet_dimensions(handle_, &rows_, &columns_) != FREEXL_OK) {
            close();
            throw ReadError(QStringLiteral("工作簿“%1”中没有可读的工作表。").arg(file));
        }
    }
    ~XlsSource() override { close(); }

    int permille() const override { return rows_ ? int(1000.0 * row_ / rows_) : 1000; }

    bool next(std::vector<xls::Cell>* cells, int* rowNumber) override {
        while (row_ < rows_) {
            const unsigned int r = row_++;
            cells->assign(columns_, xls::Cell::empty());
            bool any = false;
            for (unsigned short c = 0; c < columns_; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle_, r, c, &v) != FREEXL_OK) continue;
                xls::Cell& cell = (*cells)[c];
                switch (v.type) {
                case FREEXL_CELL_INT: cell = xls::Cell::ofNumber(v.value.int_value); break;
                case FREEXL_CELL_DOUBLE: cell = xls::Cell::ofNumber(v.value.double_value); break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT: {
                    const QString s = QString::fromUtf8(v.value.text_value);
                    if (s.size() > kMaxCellText) tooLong(int(r) + 1, c);
                    cell = textCell(s);
                    break;
                }
                case FREEXL_CELL_DATE:
                    cell = xls::Cell::ofDate(QDate::fromString(QString::fromLatin1(v.value.text_value), Qt::ISODate));
                    if (!cell.date.isValid()) cell = textCell(QString::fromUtf8(v.value.text_value));
                    break;
                case FREEXL_CELL_DATETIME: {
                    const QDateTime dt = QDateTime::fromString(QString::fromLatin1(v.value.text_value),
                                                               QStringLiteral("yyyy-MM-dd hh:mm:ss"));
                    cell = dt.isValid() ? xls::Cell::ofDateTime(dt) : textCell(QString::fromUtf8(v.value.text_value));
                    break;
                }
                case FREEXL_CELL_TIME: cell = textCell(QString::fromUtf8(v.value.text_value)); break;
                default: break;
                }
                if (cell.kind != xls::Cell::Empty) any = true;
            }
            if (any) {
                while (!cells->empty() && cells->back().kind == xls::Cell::Empty) cells->pop_back();
                *rowNumber = int(r) + 1;
                return true;
            }
        }
        return false;
    }

private:
    void close() {
        if (handle_) freexl_close(handle_);
        handle_ = nullptr;
    }
    const void* handle_ = nullptr;
    unsigned int rows_ = 0;
    unsigned short columns_ = 0;
    unsigned int row_ = 0;
};

}  // namespace

QDateTime dateFromSerial(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return {};
    double whole = std::floor(serial);
    qint64 ms = qint64(std::llround((serial - whole) * 86400000.0));
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    const qint64 day = qint64(whole);
    QDate d;
    if (date1904) d = QDate(1904, 1, 1).addDays(day);
    else if (day == 60 || day == 0) return {};
    else if (day < 60) d = QDate(1899, 12, 31).addDays(day);
    else d = QDate(1899, 12, 30).addDays(day);
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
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
        if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return FileKind::Xls;
        if (head.startsWith("PK\x03\x04")) return FileKind::Xlsx;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt")) return FileKind::Csv;
    if (suffix == QLatin1String("xls")) return FileKind::Xls;
    if (suffix == QLatin1String("xlsx")) return FileKind::Xlsx;
    return FileKind::Unknown;
}

std::unique_ptr<SheetSource> openCsv(const QString& path, Encoding encoding) {
    return std::make_unique<CsvSource>(path, encoding);
}
std::unique_ptr<SheetSource> openXlsx(const QString& path) { return std::make_unique<XlsxSource>(path); }
std::unique_ptr<SheetSource> openXls(const QString& path) { return std::make_unique<XlsSource>(path); }

std::unique_ptr<SheetSource> openSheet(const QString& path, Encoding encoding) {
    if (!QFileInfo(path).isFile())
        throw ReadError(QStringLiteral("文件“%1”不存在。").arg(path));
    switch (kindOf(path)) {
    case FileKind::Xls: return openXls(path);
    case FileKind::Xlsx: return openXlsx(path);
    case FileKind::Csv: return openCsv(path, encoding);
    case FileKind::Unknown: break;
    }
    throw ReadError(QStringLiteral("无法导入文件“%1”:只能导入 Excel 工作簿(*.xls、*.xlsx)和 CSV 文件(*.csv)。")
                        .arg(QFileInfo(path).fileName()));
}

}  // namespace sheetin
