#include "core/import/SheetReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <freexl.h>
#include <unzip.h>

#include "core/import/XlsMerges.h"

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
    else if (n == QLatin1String("gb18030") || n == QLatin1String("gbk") || n == QLatin1String("gb2312")) *out = Encoding::Gb18030;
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
[[noreturn]] void tooWide(int row) { throw ReadError(QStringLiteral("第 %1 行超过 %2 列,无法导入。").arg(row).arg(kMaxColumns)); }
[[noreturn]] void tooManyRows() { throw ReadError(QStringLiteral("文件超过 %1 行,无法导入。").arg(kMaxRows)); }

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

bool serialParts(double serial, bool date1904, QDate* date, int* ms);

// The merged ranges of a sheet: the value of a range's first cell is handed
// out in every cell of the range, in the rows of it that hold anything. The
// filling of a row never reaches past the widest row seen so far, and ranges
// that overlap are refused, so a row costs at most its width.
class MergeFill {
public:
    struct Range {
        int top = 0, bottom = 0;  // sheet row numbers (from 1)
        int left = 0, right = 0;  // columns (from 0)
    };
    void add(Range r) {
        if (r.top < 1 || r.bottom < r.top || r.left < 0 || r.right < r.left || r.left >= kMaxColumns) return;
        if (r.top == r.bottom && r.left == r.right) return;
        if (int(ranges_.size()) >= kMaxMergedRanges)
            throw ReadError(QStringLiteral("工作表中的合并单元格超过 %1 处,无法导入。").arg(kMaxMergedRanges));
        r.right = std::min(r.right, kMaxColumns - 1);
        ranges_.push_back(r);
    }
    void ready() {
        std::stable_sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.top < b.top; });
    }
    bool empty() const { return ranges_.empty(); }

    // Fills the row `row` (which holds something) from the ranges over it.
    void apply(int row, std::vector<xls::Cell>* cells) {
        if (ranges_.empty()) return;
        while (next_ < ranges_.size() && ranges_[next_].top <= row) active_.push_back({ranges_[next_++], {}, false});
        active_.erase(std::remove_if(active_.begin(), active_.end(), [row](const Active& a) { return a.range.bottom < row; }),
                      active_.end());
        widest_ = std::max(widest_, int(cells->size()));
        if (int(filled_.size()) < widest_) filled_.resize(size_t(widest_), 0);
        for (Active& a : active_) {
            const Range& r = a.range;
            if (!a.seen) {
                a.seen = true;
                if (row == r.top && size_t(r.left) < cells->size()) a.value = (*cells)[size_t(r.left)];
            }
            const int right = std::min(r.right, widest_ - 1);
            for (int c = r.left; c <= right; ++c) {
                if (filled_[size_t(c)] == row)
                    throw ReadError(QStringLiteral("工作表中的合并单元格互相重叠(第 %1 行),文件已损坏。").arg(row));
                filled_[size_t(c)] = row;
            }
            if (a.value.kind == xls::Cell::Empty || right < r.left) continue;
            if (int(cells->size()) <= right) cells->resize(size_t(right) + 1);
            for (int c = r.left; c <= right; ++c) {
                xls::Cell& cell = (*cells)[size_t(c)];
                if (cell.kind == xls::Cell::Empty) cell = a.value;
            }
        }
    }

private:
    struct Active {
        Range range;
        xls::Cell value;
        bool seen = false;
    };
    std::vector<Range> ranges_;
    size_t next_ = 0;
    std::vector<Active> active_;
    std::vector<int> filled_;  // the row that last filled each column
    int widest_ = 0;
};

// ---------------------------------------------------------------- CSV

// Whether the bytes are UTF-8 text; a sequence cut by the end of an
// incomplete sample does not count against it.
// Where the bytes stop being UTF-8 text, -1 when they never do; a sequence
// cut by the end of an incomplete sample does not count against it.
qsizetype firstInvalidUtf8(const QByteArray& b, bool complete) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    const qsizetype n = b.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int more;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) more = 1;
        else if (c >= 0xE0 && c <= 0xEF) more = 2;
        else if (c >= 0xF0 && c <= 0xF4) more = 3;
        else return i;
        const qsizetype last = std::min<qsizetype>(n - 1, i + more);
        for (qsizetype k = i + 1; k <= last; ++k)
            if ((p[k] & 0xC0) != 0x80) return i;
        if (i + more >= n) return complete ? i : -1;
        i += more + 1;
    }
    return -1;
}

// Whether valid UTF-8 bytes hold characters beyond ASCII: a few of them
// before the first invalid byte say the file is UTF-8 (GB18030 text reads
// as UTF-8 only by rare chance, and never for long).
bool hasUtf8Sequences(const QByteArray& b) {
    int sequences = 0;
    for (const char c : b)
        if ((static_cast<unsigned char>(c) & 0xC0) == 0xC0 && ++sequences >= 4) return true;
    return false;
}

class CsvSource final : public SheetSource {
public:
    CsvSource(const QString& path, Encoding encoding) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly)) throw ReadError(QStringLiteral("无法打开文件“%1”:%2").arg(path, file_.errorString()));
        size_ = file_.size();
        QByteArray head = file_.read(4 << 20);
        const QString name = QFileInfo(path).fileName();
        qsizetype skip = 0;
        if (head.startsWith("\xEF\xBB\xBF")) {
            skip = 3;
            if (encoding == Encoding::Auto) encoding = Encoding::Utf8;
        } else if (head.startsWith("\x84\x31\x95\x33")) {
            // GB18030's own byte-order mark.
            skip = 4;
            if (encoding == Encoding::Auto) encoding = Encoding::Gb18030;
        } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
            throw ReadError(QStringLiteral("文件“%1”是 UTF-16(Unicode)编码的文本,无法导入:请在电子表格中另存为"
                                           "“CSV UTF-8(逗号分隔)”后再导入。")
                                .arg(name));
        }
        if (head.contains('\0')) throw ReadError(QStringLiteral("文件“%1”不是文本文件(CSV),无法导入。").arg(name));
        if (encoding == Encoding::Auto) {
            const qsizetype bad = firstInvalidUtf8(head.mid(skip), file_.atEnd());
            if (bad < 0) {
                encoding = Encoding::Utf8;
            } else if (hasUtf8Sequences(head.mid(skip, bad))) {
                // UTF-8 text up to a place that is not: a damaged line, not another encoding.
                const int line = int(head.mid(skip, bad).count('\n')) + 1;
                throw ReadError(QStringLiteral("文件“%1”是 UTF-8 编码,但第 %2 行有不是 UTF-8 编码的文字(文件可能已损坏"
                                               "或由两种编码拼成),无法导入:请改正该行,或改选编码后再导入。")
                                    .arg(name)
                                    .arg(line));
            } else {
                encoding = Encoding::Gb18030;
            }
        }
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
            // The line end of the last line opens no line of its own.
            if (!any && atEnd_) return false;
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
        if (decoder_.hasError()) {
            const QString after = row_ > 0 ? QStringLiteral("第 %1 行之后").arg(row_) : QStringLiteral("开头");
            throw ReadError(
                encoding_ == Encoding::Utf8
                    ? QStringLiteral("文件%1有不是 UTF-8 编码的文字,无法导入:请改正该处,或改选 GB18030 编码后再导入。").arg(after)
                    : QStringLiteral("文件%1有不是 GB18030 编码的文字,无法导入:请改正该处,或改选 UTF-8 编码后再导入。").arg(after));
        }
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
            if (file_.error() != QFileDevice::NoError) throw ReadError(QStringLiteral("读取文件失败:%1").arg(file_.errorString()));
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
                    if (c < 0) throw ReadError(QStringLiteral("文件在第 %1 行的引号中结束,文件不完整或不是 CSV 文件。").arg(row));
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

[[noreturn]] void badXlsx(const QString& what) { throw ReadError(QStringLiteral("文件不是完整的 Excel 2007 工作簿(*.xlsx):%1").arg(what)); }

// One part of the zip as it is inflated, within limits: its declared size,
// and the sizes a real part inflates to from its compressed size.
class ZipPart {
public:
    ZipPart(unzFile zip, const QString& name, qint64 limit) : zip_(zip), name_(name), limit_(limit) {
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
        start_ = qint64(unzGetCurrentFileZStreamPos64(zip_));
    }
    ~ZipPart() {
        if (open_) unzCloseCurrentFile(zip_);
    }
    ZipPart(const ZipPart&) = delete;
    ZipPart& operator=(const ZipPart&) = delete;

    // Up to n bytes more; 0 at the end.
    int read(char* buf, int n) {
        const int got = unzReadCurrentFile(zip_, buf, unsigned(n));
        if (got < 0) badXlsx(QStringLiteral("%1 已损坏").arg(name_));
        read_ += got;
        if (read_ > limit_) tooBig();
        // Against what was really read of the compressed data, whatever
        // sizes the headers give (a zip64 entry may give none).
        const qint64 consumed = qint64(unzGetCurrentFileZStreamPos64(zip_)) - start_;
        if (read_ > kMaxInflateRatio * std::max<qint64>(consumed, 0) + kInflateAllowance) bomb();
        return got;
    }
    const QString& name() const { return name_; }
    int permille() const {
        if (declared_ <= 0) return 0;
        return int(std::min<qint64>(1000, 1000 * read_ / declared_));
    }
    [[noreturn]] void overlong() const { throw ReadError(QStringLiteral("工作簿中的 %1 含有过长的内容,无法导入。").arg(name_)); }

    // The longest run of data without markup that a part may hold: more than
    // any cell can be. Refused before it piles up.
    static constexpr qint64 kMaxRunWithoutMarkup = qint64(16) << 20;

private:
    // More than a sheet ever inflates to from its compressed size: a zip
    // bomb, refused before it is read when the sizes say so; read() holds
    // the same bound against the bytes as they come.
    qint64 bombLimit() const { return kMaxInflateRatio * compressed_ + kInflateAllowance; }
    [[noreturn]] void bomb() { throw ReadError(QStringLiteral("工作簿中的 %1 解压后异常庞大(可能是恶意文件),无法导入。").arg(name_)); }
    [[noreturn]] void tooBig() {
        throw ReadError(QStringLiteral("工作簿中的 %1 解压后超过 %2 MB,无法导入。").arg(name_).arg(limit_ >> 20));
    }

    unzFile zip_;
    QString name_;
    qint64 limit_;
    qint64 read_ = 0;
    qint64 start_ = 0;
    qint64 compressed_ = 0;
    qint64 declared_ = 0;
    bool open_ = false;
};

// A small part (workbook, relationships, shared strings, styles) read through
// QXmlStreamReader as it is inflated.
class ZipXml {
public:
    ZipXml(unzFile zip, const QString& name, qint64 limit) : part_(zip, name, limit) {}

    QXmlStreamReader::TokenType next() {
        for (;;) {
            const auto t = xml_.readNext();
            if (t != QXmlStreamReader::Invalid) return t;
            if (xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError || ended_)
                badXlsx(QStringLiteral("%1 不是正确的 XML(%2)").arg(part_.name(), xml_.errorString()));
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
            case QXmlStreamReader::EndDocument: badXlsx(QStringLiteral("%1 不完整").arg(part_.name()));
            default: break;
            }
        }
        return s;
    }

private:
    void feed() {
        char buf[1 << 16];
        const int n = part_.read(buf, sizeof buf);
        if (n == 0) {
            ended_ = true;
            xml_.addData(QByteArray());
            return;
        }
        // The XML reader keeps a text whole until its end: a long run without markup is refused.
        for (const char *p = buf, *end = buf + n; p < end;) {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
            runWithoutMarkup_ += (lt ? lt : end) - p;
            if (runWithoutMarkup_ > ZipPart::kMaxRunWithoutMarkup) part_.overlong();
            if (!lt) break;
            runWithoutMarkup_ = 0;
            p = lt + 1;
        }
        xml_.addData(QByteArray(buf, n));
    }

    ZipPart part_;
    qint64 runWithoutMarkup_ = 0;
    bool ended_ = false;
    QXmlStreamReader xml_;
};

// The worksheet, by far the largest part, read by a scanner of its own over
// the inflated UTF-8: elements with their attributes, character data with the
// five entities and character references, CDATA, comments and processing
// instructions; element names without their namespace prefix. End tags must
// match their start tags; a document type declaration is refused. Every token
// must fit within kMaxRunWithoutMarkup.
class SheetXml {
public:
    enum Token { Start, End, Text, Eof };

    SheetXml(unzFile zip, const QString& name, qint64 limit) : part_(zip, name, limit) { buf_.resize(kChunk * 2); }

    Token next() {
        if (pendingEnd_) {
            pendingEnd_ = false;
            popName();
            return End;
        }
        for (;;) {
            if (pos_ == end_ && !fill(1)) {
                if (!open_.empty() || !rootSeen_) malformed("文件提前结束");
                return Eof;
            }
            if (buf_[pos_] != '<') {
                scanText();
                if (open_.empty()) {
                    for (char c : text_)
                        if (!isSpace(c)) malformed("根元素之外有文字");
                    continue;
                }
                return Text;
            }
            if (!fill(2)) malformed("文件提前结束");
            const char c = buf_[pos_ + 1];
            if (c == '?') {
                skipPast("?>");
                continue;
            }
            if (c == '!') {
                if (!fill(9)) malformed("文件提前结束");
                if (std::memcmp(&buf_[pos_], "<!--", 4) == 0) {
                    skipPast("-->");
                    continue;
                }
                if (std::memcmp(&buf_[pos_], "<![CDATA[", 9) == 0) {
                    if (open_.empty()) malformed("根元素之外有文字");
                    scanCdata();
                    return Text;
                }
                malformed("不接受文档类型声明");
            }
            if (c == '/') return endTag();
            return startTag();
        }
    }

    // The current element's local name (after Start or End).
    std::string_view name() const { return name_; }
    // An attribute of the current start tag by its local name, entities resolved; empty when absent.
    std::string_view attribute(std::string_view local) {
        for (const auto& a : attrs_) {
            if (a.local != local) continue;
            if (a.raw.find('&') == std::string_view::npos) return a.raw;
            decodeInto(a.raw, attrValue_);
            return attrValue_;
        }
        return {};
    }
    // Character data of the current element up to its end (elements within
    // are skipped with theirs), at most maxBytes bytes of UTF-8.
    void text(std::string& out, size_t maxBytes, int row, int column) {
        out.clear();
        for (int depth = 1; depth > 0;) {
            switch (next()) {
            case Text:
                if (depth == 1) {
                    out += text_;
                    if (out.size() > maxBytes) tooLong(row, column);
                }
                break;
            case Start: ++depth; break;
            case End: --depth; break;
            case Eof: badXlsx(QStringLiteral("%1 不完整").arg(part_.name()));
            }
        }
    }
    void skipElement() {
        for (int depth = 1; depth > 0;) {
            switch (next()) {
            case Start: ++depth; break;
            case End: --depth; break;
            case Eof: badXlsx(QStringLiteral("%1 不完整").arg(part_.name()));
            case Text: break;
            }
        }
    }
    int permille() const { return part_.permille(); }

private:
    struct Attr {
        std::string_view local, raw;
    };
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kMaxDepth = 256;

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameEnd(char c) { return isSpace(c) || c == '/' || c == '>' || c == '='; }

    [[noreturn]] void malformed(const char* why) const {
        badXlsx(QStringLiteral("%1 不是正确的 XML(%2)").arg(part_.name(), QString::fromUtf8(why)));
    }

    // At least `need` bytes from pos_ in the buffer; false at the end of the part.
    bool fill(size_t need) {
        while (end_ - pos_ < need) {
            if (ended_) return false;
            if (pos_ > 0) {
                std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
                end_ -= pos_;
                pos_ = 0;
            }
            if (buf_.size() - end_ < kChunk) {
                if (buf_.size() > size_t(ZipPart::kMaxRunWithoutMarkup) + 2 * kChunk) part_.overlong();
                buf_.resize(buf_.size() * 2);
            }
            const int n = part_.read(buf_.data() + end_, int(std::min(buf_.size() - end_, size_t(1) << 30)));
            if (n == 0) ended_ = true;
            end_ += size_t(n);
        }
        return true;
    }

    // The offset from pos_ of `c` at or after `from`, reading on as needed; npos at the end.
    size_t find(char c, size_t from) {
        for (;;) {
            if (pos_ + from < end_) {
                const void* hit = std::memchr(buf_.data() + pos_ + from, c, end_ - pos_ - from);
                if (hit) return size_t(static_cast<const char*>(hit) - buf_.data()) - pos_;
                from = end_ - pos_;
            }
            if (from > size_t(ZipPart::kMaxRunWithoutMarkup)) part_.overlong();
            if (!fill(from + 1)) return std::string_view::npos;
        }
    }

    void skipPast(const char* terminator) {
        const size_t n = std::strlen(terminator);
        for (size_t from = 2;;) {
            const size_t at = find(terminator[0], from);
            if (at == std::string_view::npos || !fill(at + n)) malformed("文件提前结束");
            if (std::memcmp(buf_.data() + pos_ + at, terminator, n) == 0) {
                pos_ += at + n;
                return;
            }
            from = at + 1;
        }
    }

    void scanText() {
        size_t at = find('<', 0);
        if (at == std::string_view::npos) at = end_ - pos_;
        decodeInto(std::string_view(buf_.data() + pos_, at), text_);
        pos_ += at;
    }

    void scanCdata() {
        for (size_t from = 9;;) {
            const size_t at = find(']', from);
            if (at == std::string_view::npos || !fill(at + 3)) malformed("文件提前结束");
            if (std::memcmp(buf_.data() + pos_ + at, "]]>", 3) == 0) {
                text_.clear();
                appendLiteral(text_, buf_.data() + pos_ + 9, at - 9);
                pos_ += at + 3;
                return;
            }
            from = at + 1;
        }
    }

    // The offset of the '>' that ends the tag at pos_ (quotes respected).
    size_t tagEnd() {
        char quote = 0;
        for (size_t i = 1;; ++i) {
            if (pos_ + i >= end_) {
                if (i > size_t(ZipPart::kMaxRunWithoutMarkup)) part_.overlong();
                if (!fill(i + 1)) malformed("文件提前结束");
            }
            const char c = buf_[pos_ + i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i;
            } else if (c == '<') {
                malformed("标记中有“<”");
            }
        }
    }

    static std::string_view localName(std::string_view qname) {
        const size_t colon = qname.find(':');
        return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    }

    Token startTag() {
        const size_t end = tagEnd();
        const char* p = buf_.data() + pos_ + 1;
        const char* stop = buf_.data() + pos_ + end;
        const bool empty = stop[-1] == '/';
        if (empty) --stop;
        const char* q = p;
        while (q < stop && !isNameEnd(*q)) ++q;
        if (q == p) malformed("元素没有名称");
        if (open_.empty() && rootSeen_) malformed("有多个根元素");
        if (open_.size() >= kMaxDepth) malformed("元素嵌套过深");
        rootSeen_ = true;
        open_.emplace_back(p, size_t(q - p));
        name_ = localName(open_.back());
        attrs_.clear();
        while (q < stop) {
            if (isSpace(*q)) {
                ++q;
                continue;
            }
            const char* a = q;
            while (q < stop && !isNameEnd(*q)) ++q;
            if (q == a) malformed("属性没有名称");
            const std::string_view attrName(a, size_t(q - a));
            while (q < stop && isSpace(*q)) ++q;
            if (q == stop || *q != '=') malformed("属性没有值");
            ++q;
            while (q < stop && isSpace(*q)) ++q;
            if (q == stop || (*q != '"' && *q != '\'')) malformed("属性值没有引号");
            const char quote = *q++;
            const char* v = q;
            while (q < stop && *q != quote) ++q;
            if (q == stop) malformed("属性值没有结束");
            attrs_.push_back({localName(attrName), std::string_view(v, size_t(q - v))});
            ++q;
            if (q < stop && !isSpace(*q)) malformed("属性之间没有空白");
        }
        // The views point into the buffer, which stays as it is until the next token.
        pos_ += end + 1;
        pendingEnd_ = empty;
        return Start;
    }

    Token endTag() {
        const size_t end = tagEnd();
        std::string_view qname(buf_.data() + pos_ + 2, end - 2);
        while (!qname.empty() && isSpace(qname.back())) qname.remove_suffix(1);
        if (open_.empty() || qname != open_.back()) malformed("结束标记与开始标记不符");
        pos_ += end + 1;
        popName();
        return End;
    }

    void popName() {
        closed_ = std::move(open_.back());
        open_.pop_back();
        name_ = localName(closed_);
    }

    // Literal text with its line ends as XML reads them: CR LF and a lone CR as LF.
    static void appendLiteral(std::string& out, const char* p, size_t n) {
        const char* end = p + n;
        for (;;) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
            if (!cr) {
                out.append(p, size_t(end - p));
                return;
            }
            out.append(p, size_t(cr - p));
            out += '\n';
            p = cr + 1;
            if (p < end && *p == '\n') ++p;
        }
    }

    // Character data with entities and character references resolved.
    void decodeInto(std::string_view raw, std::string& out) const {
        out.clear();
        size_t i = 0;
        while (i < raw.size()) {
            const size_t amp = raw.find('&', i);
            if (amp == std::string_view::npos) {
                appendLiteral(out, raw.data() + i, raw.size() - i);
                return;
            }
            appendLiteral(out, raw.data() + i, amp - i);
            const size_t semi = raw.find(';', amp);
            if (semi == std::string_view::npos || semi - amp > 12) malformed("实体引用没有结束");
            const std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
            if (ent == "lt") out += '<';
            else if (ent == "gt") out += '>';
            else if (ent == "amp") out += '&';
            else if (ent == "quot") out += '"';
            else if (ent == "apos") out += '\'';
            else if (ent.size() >= 2 && ent[0] == '#') {
                const bool hex = ent[1] == 'x';
                unsigned long code = 0;
                const char* first = ent.data() + (hex ? 2 : 1);
                const auto r = std::from_chars(first, ent.data() + ent.size(), code, hex ? 16 : 10);
                if (r.ec != std::errc() || r.ptr != ent.data() + ent.size() || first == r.ptr || code == 0 || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF))
                    malformed("字符引用不正确");
                appendUtf8(out, char32_t(code));
            } else {
                malformed("未知的实体引用");
            }
            i = semi + 1;
        }
    }

    static void appendUtf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

public:
    // The character data of the last Text token.
    const std::string& lastText() const { return text_; }

private:
    ZipPart part_;
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
    bool ended_ = false;
    bool rootSeen_ = false;
    bool pendingEnd_ = false;
    std::vector<std::string> open_;
    std::string closed_;
    std::string_view name_;
    std::vector<Attr> attrs_;
    std::string attrValue_;
    std::string text_;
};

bool hasEntry(unzFile zip, const QString& name) { return unzLocateFile(zip, name.toUtf8().constData(), 1) == UNZ_OK; }

// "A1" -> column 0; -1 when the reference has no letters.
int columnOfRef(std::string_view ref) {
    qint64 col = 0;
    int letters = 0;
    for (char c : ref) {
        if (c >= 'A' && c <= 'Z') col = col * 26 + (c - 'A' + 1);
        else if (c >= 'a' && c <= 'z') col = col * 26 + (c - 'a' + 1);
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
    // With `sheet` < 0 only the workbook's list of sheets is read.
    XlsxSource(const QString& path, int sheet) {
        zip_ = unzOpen64(QFile::encodeName(path).constData());
        if (!zip_) badXlsx(QStringLiteral("文件已损坏或不完整"));
        try {
            readWorkbook(sheet);
            if (sheet < 0) return;
            if (hasEntry(zip_, QStringLiteral("xl/sharedStrings.xml"))) readSharedStrings();
            if (hasEntry(zip_, QStringLiteral("xl/styles.xml"))) readStyles();
            readMerges();
            sheet_ = std::make_unique<SheetXml>(zip_, sheetPath_, kMaxSheetXml);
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
    QString sheetName() const override { return sheetName_; }
    const QStringList& sheetNames() const { return names_; }

    bool next(std::vector<xls::Cell>* cells, int* rowNumber) override {
        if (done_ || !sheet_) return false;
        for (;;) {
            const auto t = sheet_->next();
            if (t == SheetXml::Eof || (t == SheetXml::End && sheet_->name() == "sheetData")) {
                done_ = true;
                return false;
            }
            if (t != SheetXml::Start || sheet_->name() != "row") continue;
            const std::string_view r = sheet_->attribute("r");
            int number = row_ + 1;
            if (!r.empty()) {
                number = 0;
                const auto res = std::from_chars(r.data(), r.data() + r.size(), number);
                if (res.ec == std::errc::result_out_of_range) number = INT_MAX;
                else if (res.ec != std::errc() || res.ptr != r.data() + r.size()) number = 0;
            }
            if (number > kMaxRows) tooManyRows();
            if (number <= row_) badXlsx(QStringLiteral("行号“%1”不合顺序").arg(QString::fromUtf8(r.data(), qsizetype(r.size()))));
            row_ = number;
            cells->clear();
            bool any = false;
            readRow(cells, &any);
            if (any) {
                merges_.apply(row_, cells);
                *rowNumber = row_;
                return true;
            }
        }
    }

private:
    enum class Type { Number, Shared, Str, Inline, Error, Bool, Iso };

    static Type typeOf(std::string_view t) {
        if (t.empty() || t == "n") return Type::Number;
        if (t == "s") return Type::Shared;
        if (t == "str") return Type::Str;
        if (t == "inlineStr") return Type::Inline;
        if (t == "e") return Type::Error;
        if (t == "b") return Type::Bool;
        if (t == "d") return Type::Iso;
        return Type::Number;
    }

    void readRow(std::vector<xls::Cell>* cells, bool* any) {
        int nextColumn = 0;
        for (;;) {
            const auto t = sheet_->next();
            if (t == SheetXml::End && sheet_->name() == "row") return;
            if (t == SheetXml::Eof) badXlsx(QStringLiteral("工作表不完整"));
            if (t != SheetXml::Start) continue;
            if (sheet_->name() != "c") {
                sheet_->skipElement();  // what is not a cell
                continue;
            }
            const std::string_view ref = sheet_->attribute("r");
            int col = ref.empty() ? nextColumn : columnOfRef(ref);
            if (col < 0) col = nextColumn;
            if (col >= kMaxColumns) tooWide(row_);
            nextColumn = col + 1;
            const Type type = typeOf(sheet_->attribute("t"));
            int style = 0;
            const std::string_view s = sheet_->attribute("s");
            if (!s.empty() && std::from_chars(s.data(), s.data() + s.size(), style).ec != std::errc()) style = 0;
            bool haveValue = false;
            QString richValue;
            for (;;) {
                const auto u = sheet_->next();
                if (u == SheetXml::End && sheet_->name() == "c") break;
                if (u == SheetXml::Eof) badXlsx(QStringLiteral("工作表不完整"));
                if (u != SheetXml::Start) continue;
                if (sheet_->name() == "v") {
                    sheet_->text(value_, 4 * size_t(kMaxCellText), row_, col);
                    haveValue = true;
                } else if (sheet_->name() == "is") {
                    richValue = inlineText(row_, col);
                    value_.clear();
                    haveValue = true;
                } else {
                    sheet_->skipElement();  // a formula and the like
                }
            }
            if (!haveValue) continue;
            const xls::Cell cell = type == Type::Inline ? textCell(richValue) : toCell(type, style, col);
            if (cell.kind == xls::Cell::Empty) continue;
            if (size_t(col) >= cells->size()) cells->resize(size_t(col) + 1);
            (*cells)[size_t(col)] = cell;
            *any = true;
        }
    }

    // An inline string's <t>, or the <t> of each run; phonetic runs left out.
    QString inlineText(int row, int col) {
        QString s;
        for (int depth = 1; depth > 0;) {
            switch (sheet_->next()) {
            case SheetXml::Start:
                if (sheet_->name() == "t") {
                    sheet_->text(run_, 4 * size_t(kMaxCellText), row, col);
                    const QString t = QString::fromUtf8(run_.data(), qsizetype(run_.size()));
                    s += run_.find("_x") == std::string::npos ? t : decodeEscapes(t);
                    if (s.size() > kMaxCellText) tooLong(row, col);
                } else if (sheet_->name() == "rPh") {
                    sheet_->skipElement();
                } else {
                    ++depth;
                }
                break;
            case SheetXml::End: --depth; break;
            case SheetXml::Eof: badXlsx(QStringLiteral("内容不完整"));
            case SheetXml::Text: break;
            }
        }
        return s;
    }

    // value_ without spaces at its ends.
    std::string_view trimmedValue() const {
        std::string_view v = value_;
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!v.empty() && space(v.front())) v.remove_prefix(1);
        while (!v.empty() && space(v.back())) v.remove_suffix(1);
        return v;
    }

    QString valueText() const {
        QString s = QString::fromUtf8(value_.data(), qsizetype(value_.size()));
        if (s.size() > kMaxCellText) tooLong(row_, 0);
        return s;
    }

    xls::Cell toCell(Type type, int style, int col) const {
        const std::string_view v = trimmedValue();
        switch (type) {
        case Type::Shared: {
            int i = -1;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), i);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || v.empty() || i < 0 || i >= strings_.size())
                badXlsx(QStringLiteral("单元格 %1 引用了不存在的文字").arg(cellRef(row_, col)));
            return textCell(strings_.at(i));
        }
        case Type::Str: return textCell(decodeEscapes(valueText()));
        case Type::Error: return textCell(valueText());
        case Type::Inline: return {};
        case Type::Bool: return xls::Cell::ofBool(v == "1");
        case Type::Iso: {
            const QString text = valueText();
            const QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (dt.isValid()) return dt.time() == QTime(0, 0) ? xls::Cell::ofDate(dt.date()) : xls::Cell::ofDateTime(dt);
            const QDate d = QDate::fromString(text.trimmed(), Qt::ISODate);
            return d.isValid() ? xls::Cell::ofDate(d) : textCell(text);
        }
        case Type::Number: break;
        }
        if (v.empty()) return {};
        std::string_view digits = v;
        if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
        double number = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (r.ec == std::errc::result_out_of_range) number = QString::fromUtf8(digits.data(), qsizetype(digits.size())).toDouble();
        else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
            badXlsx(QStringLiteral("单元格 %1 的数值“%2”无法识别").arg(cellRef(row_, col), valueText().left(40)));
        if (style >= 0 && style < dateStyles_.size() && dateStyles_.at(style)) {
            // A date alone is made without a QDateTime: local time costs a time-zone lookup.
            QDate d;
            int ms = 0;
            if (serialParts(number, date1904_, &d, &ms))
                return ms == 0 ? xls::Cell::ofDate(d) : xls::Cell::ofDateTime(QDateTime(d, QTime::fromMSecsSinceStartOfDay(ms)));
        }
        return xls::Cell::ofNumber(number);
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

    void readWorkbook(int wanted) {
        QString sheetId;
        QStringList ids;
        {
            ZipXml wb(zip_, QStringLiteral("xl/workbook.xml"), kMaxPartXml);
            for (auto t = wb.next(); t != QXmlStreamReader::EndDocument; t = wb.next()) {
                if (t != QXmlStreamReader::StartElement) continue;
                const auto a = wb.xml().attributes();
                if (wb.xml().name() == QLatin1String("workbookPr")) {
                    const QStringView v = a.value(QLatin1String("date1904"));
                    date1904_ = v == QLatin1String("1") || v == QLatin1String("true");
                } else if (wb.xml().name() == QLatin1String("sheet") && names_.size() < kMaxSheets) {
                    QString id;
                    for (const auto& attr : a)
                        if (attr.name() == QLatin1String("id")) id = attr.value().toString();
                    names_ << a.value(QLatin1String("name")).toString().left(kMaxCellText);
                    ids << id;
                }
            }
        }
        if (wanted < 0) return;
        if (names_.isEmpty()) {
            names_ << QString();
            ids << QString();
        }
        if (wanted >= names_.size())
            throw ReadError(QStringLiteral("工作簿中没有第 %1 个工作表(只有 %2 个)。").arg(wanted + 1).arg(names_.size()));
        sheetName_ = names_.at(wanted);
        sheetId = ids.at(wanted);
        sheetPath_ = wanted == 0 ? QStringLiteral("xl/worksheets/sheet1.xml") : QStringLiteral("xl/worksheets/sheet%1.xml").arg(wanted + 1);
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

    // The sheet's merged ranges, from its <mergeCell ref="A1:B3"/> elements,
    // which come after the rows: a first pass over the inflated sheet finds
    // them with a plain search (the rows are not parsed).
    void readMerges() {
        ZipPart part(zip_, sheetPath_, kMaxSheetXml);
        std::string buf;
        std::vector<char> chunk(1 << 20);
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        for (;;) {
            const int n = part.read(chunk.data(), int(chunk.size()));
            const bool ended = n == 0;
            buf.append(chunk.data(), size_t(n));
            size_t pos = 0, keep = std::string::npos;
            for (;;) {
                const size_t at = buf.find("mergeCell", pos);
                if (at == std::string::npos) break;
                if (at + 9 >= buf.size()) {
                    keep = at - (at > 0 ? 1 : 0);  // what follows is still to come
                    break;
                }
                if (at == 0 || (buf[at - 1] != '<' && buf[at - 1] != ':') || !space(buf[at + 9])) {
                    pos = at + 1;
                    continue;
                }
                const size_t close = buf.find('>', at);
                if (close == std::string::npos) {
                    if (buf.size() - at > 4096) badXlsx(QStringLiteral("%1 的合并单元格不正确").arg(sheetPath_));
                    keep = at - 1;
                    break;
                }
                addMerge(std::string_view(buf).substr(at, close - at));
                pos = close + 1;
            }
            if (ended) break;
            if (keep == std::string::npos) keep = std::max(pos, buf.size() > 16 ? buf.size() - 16 : 0);
            buf.erase(0, std::min(keep, buf.size()));
        }
        merges_.ready();
    }
    void addMerge(std::string_view tag) {
        size_t r = tag.find("ref=");
        while (r != std::string_view::npos && r > 0 && tag[r - 1] != ' ' && tag[r - 1] != '\t' && tag[r - 1] != '\n' && tag[r - 1] != '\r')
            r = tag.find("ref=", r + 1);
        if (r == std::string_view::npos || r + 5 >= tag.size()) return;
        const char quote = tag[r + 4];
        const size_t end = tag.find(quote, r + 5);
        if (end == std::string_view::npos) return;
        const std::string_view ref = tag.substr(r + 5, end - r - 5);
        const size_t colon = ref.find(':');
        if (colon == std::string_view::npos) return;
        auto corner = [](std::string_view c, int* row, int* col) {
            *col = columnOfRef(c);
            size_t i = 0;
            while (i < c.size() && ((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= 'a' && c[i] <= 'z'))) ++i;
            *row = 0;
            const auto res = std::from_chars(c.data() + i, c.data() + c.size(), *row);
            return *col >= 0 && res.ec == std::errc() && res.ptr == c.data() + c.size();
        };
        MergeFill::Range range;
        if (!corner(ref.substr(0, colon), &range.top, &range.left) || !corner(ref.substr(colon + 1), &range.bottom, &range.right)) return;
        if (range.top > kMaxRows || range.bottom > kMaxRows) return;
        merges_.add(range);
    }

    void readSharedStrings() {
        ZipXml part(zip_, QStringLiteral("xl/sharedStrings.xml"), kMaxPartXml);
        for (auto t = part.next(); t != QXmlStreamReader::EndDocument; t = part.next()) {
            if (t == QXmlStreamReader::StartElement && part.xml().name() == QLatin1String("si")) strings_.push_back(richText(part, 0, 0));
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
    std::unique_ptr<SheetXml> sheet_;
    std::string value_, run_;
    QString sheetPath_;
    QString sheetName_;
    QStringList names_;
    MergeFill merges_;
    QStringList strings_;
    QList<bool> dateStyles_;
    bool date1904_ = false;
    int row_ = 0;
    bool done_ = false;
};

// ---------------------------------------------------------------- XLS

class XlsSource final : public SheetSource {
public:
    // With `sheet` < 0 only the workbook's list of sheets is read.
    XlsSource(const QString& path, int sheet) {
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
        if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
            close();
            throw ReadError(QStringLiteral("工作簿“%1”中没有可读的工作表。").arg(file));
        }
        for (unsigned short i = 0; i < sheets && i < kMaxSheets; ++i) {
            const char* name = nullptr;
            names_ << (freexl_get_worksheet_name(handle_, i, &name) == FREEXL_OK && name ? QString::fromUtf8(name).left(kMaxCellText)
                                                                                         : QString());
        }
        if (sheet < 0) return;
        if (sheet >= int(sheets)) {
            close();
            throw ReadError(QStringLiteral("工作簿中没有第 %1 个工作表(只有 %2 个)。").arg(sheet + 1).arg(sheets));
        }
        if (freexl_select_active_worksheet(handle_, (unsigned short)sheet) != FREEXL_OK ||
            freexl_worksheet_dimensions(handle_, &rows_, &columns_) != FREEXL_OK) {
            close();
            throw ReadError(QStringLiteral("工作簿“%1”中的工作表“%2”无法读取。").arg(file, names_.value(sheet)));
        }
        sheetName_ = names_.value(sheet);
        try {
            for (const auto& r : xlsMergedRanges(path, sheet)) merges_.add({r.top, r.bottom, r.left, r.right});
        } catch (...) {
            close();
            throw;
        }
        merges_.ready();
    }
    QString sheetName() const override { return sheetName_; }
    const QStringList& sheetNames() const { return names_; }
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
                    const QDateTime dt =
                        QDateTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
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
                merges_.apply(int(r) + 1, cells);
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
    QStringList names_;
    QString sheetName_;
    MergeFill merges_;
    unsigned int rows_ = 0;
    unsigned short columns_ = 0;
    unsigned int row_ = 0;
};

}  // namespace

namespace {

// The day and the milliseconds into it of an Excel serial; false when it names no day.
bool serialParts(double serial, bool date1904, QDate* date, int* ms) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return false;
    double whole = std::floor(serial);
    qint64 msecs = qint64(std::llround((serial - whole) * 86400000.0));
    if (msecs >= 86400000) {
        whole += 1;
        msecs -= 86400000;
    }
    const qint64 day = qint64(whole);
    if (date1904) *date = QDate(1904, 1, 1).addDays(day);
    else if (day == 60 || day == 0) return false;
    else if (day < 60) *date = QDate(1899, 12, 31).addDays(day);
    else *date = QDate(1899, 12, 30).addDays(day);
    *ms = int(msecs);
    return true;
}

}  // namespace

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

std::unique_ptr<SheetSource> openCsv(const QString& path, Encoding encoding) { return std::make_unique<CsvSource>(path, encoding); }
std::unique_ptr<SheetSource> openXlsx(const QString& path, int sheet) { return std::make_unique<XlsxSource>(path, std::max(sheet, 0)); }
std::unique_ptr<SheetSource> openXls(const QString& path, int sheet) { return std::make_unique<XlsSource>(path, std::max(sheet, 0)); }

QStringList sheetNames(const QString& path) {
    if (!QFileInfo(path).isFile()) throw ReadError(QStringLiteral("文件“%1”不存在。").arg(path));
    switch (kindOf(path)) {
    case FileKind::Xls: return XlsSource(path, -1).sheetNames();
    case FileKind::Xlsx: return XlsxSource(path, -1).sheetNames();
    default: return {QString()};
    }
}

std::unique_ptr<SheetSource> openSheet(const QString& path, Encoding encoding, int sheet) {
    if (!QFileInfo(path).isFile()) throw ReadError(QStringLiteral("文件“%1”不存在。").arg(path));
    switch (kindOf(path)) {
    case FileKind::Xls: return openXls(path, sheet);
    case FileKind::Xlsx: return openXlsx(path, sheet);
    case FileKind::Csv:
        if (sheet > 0) throw ReadError(QStringLiteral("CSV 文件只有一个工作表。"));
        return openCsv(path, encoding);
    case FileKind::Unknown: break;
    }
    throw ReadError(
        QStringLiteral("无法导入文件“%1”:只能导入 Excel 工作簿(*.xls、*.xlsx)和 CSV 文件(*.csv)。").arg(QFileInfo(path).fileName()));
}

}  // namespace sheetin
