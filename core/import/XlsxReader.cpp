/*
 * Reads an Excel 2007 workbook straight from its zip, part by part. ZipPart inflates one part and
 * holds it to the size limits; ZipXml feeds the small parts to Qt's XML reader, while SheetXml
 * scans the large worksheet itself. XlsxSource joins them: its constructor reads the sheet list,
 * the shared strings, the styles and, unless told to wait, the merged ranges, and leaves the sheet
 * open for next(), which goes on to the next row that holds a value. The parts share one zip
 * handle with one current entry, so a part is closed before another is opened.
 */
#include "core/import/SheetParts.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unzip.h>

namespace sheetin::detail {

namespace {

// ---------------------------------------------------------------- XLSX

[[noreturn]] void badXlsx(const QString& what) { throw ReadError(QStringLiteral("文件不是完整的 Excel 2007 工作簿(*.xlsx):%1").arg(what)); }

// One part of the zip as it is inflated, within limits: its declared size,
// and the sizes a real part inflates to from its compressed size.
class ZipPart {
public:
    // The sizes named in the zip's directory are checked before the part is opened, so a part that
    // is openly too big costs no inflating. The name must match in case.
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
        // The position right after opening is the zero point from which read() measures the
        // compressed bytes used.
        start_ = qint64(unzGetCurrentFileZStreamPos64(zip_));
    }
    ~ZipPart() {
        if (open_) unzCloseCurrentFile(zip_);
    }
    // A copy would close the zip's current entry a second time.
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
        // With 1 MiB of compressed data read, up to 464 MiB may have come out: 400 times as much
        // plus the allowance of 64 MiB. The allowance lets a small but very regular part through.
        if (read_ > kMaxInflateRatio * std::max<qint64>(consumed, 0) + kInflateAllowance) bomb();
        return got;
    }
    const QString& name() const { return name_; }
    int permille() const {
        // Without a declared size there is nothing to measure against, so progress stays at 0.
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

    // Pulls tokens and feeds data on demand. The XML reader reports a premature end whenever its
    // input is used up, and that is no error until the part itself has ended; after feed(),
    // readNext() takes up where it stopped.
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
        // The start tag has been read before the call, so depth begins at 1 and the loop consumes
        // the matching end tag as well. Text inside nested elements is passed over.
        for (int depth = 1; depth > 0;) {
            switch (next()) {
            case QXmlStreamReader::Characters:
                if (depth == 1) {
                    s += xml_.text();
                    // Checked as the pieces arrive, so an overlong text is refused before it is
                    // whole.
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
            // The count carries over from one block to the next and starts again at each opening
            // bracket, so a run spread over many blocks is caught too.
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

    // Start leaves its result in name_ and attrs_, End in name_, and Text in text_. Comments and
    // processing instructions are stepped over in the loop and never reach the caller.
    Token next() {
        // An element closed in its own tag is handed out as Start and then End, so callers can
        // count depth in the same way for both forms.
        if (pendingEnd_) {
            pendingEnd_ = false;
            popName();
            return End;
        }
        for (;;) {
            // The part may end only after the root element was seen and closed; otherwise the file
            // was cut short.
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
                // Nine bytes are needed to tell the opening of a CDATA section from other markup
                // of this kind.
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
        // A value without an ampersand is a view into the buffer and holds until the next token;
        // one with entities is decoded into attrValue_, which the next such call overwrites. Use
        // the result before asking for more.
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
        // Text can come in several tokens, for instance around a CDATA section, so the pieces are
        // joined. The limit is a coarse one in bytes; inlineText() and valueText() count the
        // characters later.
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
        // Reads on to the end tag that matches the start tag just returned. This works for a
        // self-closing element too, whose End is still pending.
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
        // Unread bytes are moved to the front of the buffer before more are read, so pos_ changes
        // and pointers into the buffer go stale; offsets counted from pos_ stay right.
        while (end_ - pos_ < need) {
            if (ended_) return false;
            if (pos_ > 0) {
                std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
                end_ -= pos_;
                pos_ = 0;
            }
            // The buffer starts at 512 KiB and doubles while a token does not fit. At 32 MiB
            // further growth is refused, which bounds the memory that a single token can take.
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
                // Bytes already searched are not searched again after the refill.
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
        // The run up to the next tag is taken whole, so an entity is not cut in two by the end of
        // the buffer.
        size_t at = find('<', 0);
        if (at == std::string_view::npos) at = end_ - pos_;
        decodeInto(std::string_view(buf_.data() + pos_, at), text_);
        pos_ += at;
    }

    void scanCdata() {
        for (size_t from = 9;;) {
            const size_t at = find(']', from);
            if (at == std::string_view::npos || !fill(at + 3)) malformed("文件提前结束");
            // Brackets inside the content are allowed: at ]]]> the first try fails and the next
            // one, a byte further on, succeeds.
            if (std::memcmp(buf_.data() + pos_ + at, "]]>", 3) == 0) {
                text_.clear();
                // CDATA content is literal: line ends are unified, but an ampersand stays an
                // ampersand.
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
            // fill() may move the data, so the byte is reached through pos_ + i afresh each time
            // and not through a pointer.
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
        // tagEnd() has loaded the whole tag and nothing below reads more, so pointers into the
        // buffer hold to the end of this method.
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
        // The name is copied, prefix included, because the end tag must match it long after the
        // buffer has moved on.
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
            // Attributes are kept by local name, so r:id and id look alike; attribute() takes the
            // first match.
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
        // Two bytes skip the opening bracket and the slash. Blanks before the closing bracket are
        // allowed, and the full name with its prefix is compared.
        std::string_view qname(buf_.data() + pos_ + 2, end - 2);
        while (!qname.empty() && isSpace(qname.back())) qname.remove_suffix(1);
        if (open_.empty() || qname != open_.back()) malformed("结束标记与开始标记不符");
        pos_ += end + 1;
        popName();
        return End;
    }

    void popName() {
        // name_ is a view into closed_ after this, so the name can still be read although its
        // entry in open_ is gone; it holds until the next element is closed.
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
            // The longest character numbers, as in &#x10FFFF; or &#1114111; put the semicolon 9
            // places after the ampersand. The bound of 12 refuses a stray ampersand whose
            // semicolon is far off.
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
                // The number must run right up to the semicolon and be a possible character: 0,
                // the surrogates and numbers above 0x10FFFF are refused.
                if (r.ec != std::errc() || r.ptr != ent.data() + ent.size() || first == r.ptr || code == 0 || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF))
                    malformed("字符引用不正确");
                // A referenced character is appended as it is, so &#13; stays a CR while a raw CR
                // in the text becomes LF.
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
            // 0x4E2D splits into 4, 0x38 and 0x2D and becomes the bytes E4 B8 AD.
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

// Looking up a name moves the handle's current entry. That does not disturb the callers: they ask
// while no part is open, and ZipPart looks up its own name again.
bool hasEntry(unzFile zip, const QString& name) { return unzLocateFile(zip, name.toUtf8().constData(), 1) == UNZ_OK; }

// "A1" -> column 0; -1 when the reference has no letters.
int columnOfRef(std::string_view ref) {
    // The letters are digits of base 26 that run from 1 to 26: AB is 1 * 26 + 2 = 28, so column
    // 27, and XFD is column 16383, the last one allowed.
    qint64 col = 0;
    int letters = 0;
    for (char c : ref) {
        if (c >= 'A' && c <= 'Z') col = col * 26 + (c - 'A' + 1);
        else if (c >= 'a' && c <= 'z') col = col * 26 + (c - 'a' + 1);
        else break;
        // A fifth letter is past every allowed column. The answer is too large on purpose, so that
        // callers find it out of range, and col cannot overflow.
        if (++letters > 4) return kMaxColumns + 1;
    }
    return letters ? int(col - 1) : -1;
}

QString resolveTarget(const QString& target) {
    // A target with a leading slash counts from the root of the zip, others from xl:
    // worksheets/sheet2.xml becomes xl/worksheets/sheet2.xml.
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

// A source goes through its sheet once, forwards. It owns the zip handle, which must outlive
// sheet_, because that still closes its entry when it is destroyed.
class XlsxSource final : public SheetSource {
public:
    // With `sheet` < 0 only the workbook's list of sheets is read.
    XlsxSource(const QString& path, int sheet, bool mergesAfterRows = false) : mergesAfterRows_(mergesAfterRows) {
        zip_ = unzOpen64(QFile::encodeName(path).constData());
        if (!zip_) badXlsx(QStringLiteral("文件已损坏或不完整"));
        try {
            // The order matters. The workbook names the sheet's path and the date system; strings
            // and styles must be there before the first cell is converted; and the merges take a
            // pass of their own over the same part, so the sheet is opened last and stays open.
            readWorkbook(sheet);
            if (sheet < 0) return;
            if (hasEntry(zip_, QStringLiteral("xl/sharedStrings.xml"))) readSharedStrings();
            if (hasEntry(zip_, QStringLiteral("xl/styles.xml"))) readStyles();
            if (!mergesAfterRows_) readMerges();
            sheet_ = std::make_unique<SheetXml>(zip_, sheetPath_, kMaxSheetXml);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the zip is closed here, after
            // the sheet part that is read from it.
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
    bool unappliedMerges() const override { return unapplied_; }
    const QStringList& sheetNames() const { return names_; }

    bool next(std::vector<xls::Cell>* cells, int* rowNumber) override {
        if (done_ || !sheet_) return false;
        for (;;) {
            const auto t = sheet_->next();
            // Eof means a complete document here, since SheetXml refuses one that was cut short; a
            // sheet without sheetData ends this way.
            if (t == SheetXml::Eof || (t == SheetXml::End && sheet_->name() == "sheetData")) {
                // From now on next() keeps returning false. What follows the rows is read only in
                // the mode that postponed the merges, and one mergeCell is enough to set
                // unapplied_.
                done_ = true;
                // Merged ranges left for later: named after the rows.
                if (mergesAfterRows_ && t != SheetXml::Eof)
                    for (auto rest = sheet_->next(); rest != SheetXml::Eof; rest = sheet_->next())
                        if (rest == SheetXml::Start && sheet_->name() == "mergeCell") unapplied_ = true;
                return false;
            }
            if (t != SheetXml::Start || sheet_->name() != "row") continue;
            const std::string_view r = sheet_->attribute("r");
            // A row without a number follows the one before it. A number too large for int becomes
            // INT_MAX and is reported as too many rows; text that is no number becomes 0 and fails
            // the order check below.
            int number = row_ + 1;
            if (!r.empty()) {
                number = 0;
                const auto res = std::from_chars(r.data(), r.data() + r.size(), number);
                if (res.ec == std::errc::result_out_of_range) number = INT_MAX;
                else if (res.ec != std::errc() || res.ptr != r.data() + r.size()) number = 0;
            }
            if (number > kMaxRows) tooManyRows();
            // Row numbers must rise strictly, because MergeFill takes up and drops ranges as the
            // rows advance and cannot go back.
            if (number <= row_) badXlsx(QStringLiteral("行号“%1”不合顺序").arg(QString::fromUtf8(r.data(), qsizetype(r.size()))));
            row_ = number;
            cells->clear();
            // A row without any value is passed over, though row_ has already moved on to it.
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

    // A missing or unknown type is read as a number.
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
        // The column after the last cell, for cells without a usable reference of their own: after
        // C5 a bare cell is taken as D5.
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
                    // Four bytes for each allowed character are enough in UTF-8, so no text within
                    // the limit is refused here.
                    sheet_->text(value_, 4 * size_t(kMaxCellText), row_, col);
                    haveValue = true;
                } else if (sheet_->name() == "is") {
                    richValue = inlineText(row_, col);
                    // Cleared so that the value left by an earlier cell is not taken for this
                    // one's when the type is not inlineStr.
                    value_.clear();
                    haveValue = true;
                } else {
                    sheet_->skipElement();  // a formula and the like
                }
            }
            // A cell that has formatting alone does not widen the row.
            if (!haveValue) continue;
            const xls::Cell cell = type == Type::Inline ? textCell(richValue) : toCell(type, style, col);
            if (cell.kind == xls::Cell::Empty) continue;
            // Cells may leave gaps, which become default cells; a later value for the same column
            // replaces the earlier one.
            if (size_t(col) >= cells->size()) cells->resize(size_t(col) + 1);
            (*cells)[size_t(col)] = cell;
            *any = true;
        }
    }

    // An inline string's <t>, or the <t> of each run; phonetic runs left out.
    QString inlineText(int row, int col) {
        QString s;
        // Runs and other wrappers only raise the depth, so the t elements inside them are found
        // and joined in order; the limit applies to the joined text.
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
            // The whole value must be an index into strings_: with 10 strings, 0 to 9 pass, while
            // 10, -1 or 3x is refused rather than read as empty.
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
            // Midnight is taken to mean that no time was given, so 2024-03-05T00:00:00 becomes a
            // plain date.
            if (dt.isValid()) return dt.time() == QTime(0, 0) ? xls::Cell::ofDate(dt.date()) : xls::Cell::ofDateTime(dt);
            const QDate d = QDate::fromString(text.trimmed(), Qt::ISODate);
            return d.isValid() ? xls::Cell::ofDate(d) : textCell(text);
        }
        case Type::Number: break;
        }
        if (v.empty()) return {};
        std::string_view digits = v;
        // from_chars() takes no plus sign, so +5 is passed on as 5; +-5 keeps its plus and is
        // refused.
        if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
        double number = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // On a range error from_chars() leaves number as it was, so Qt converts the text once more
        // instead.
        if (r.ec == std::errc::result_out_of_range) number = QString::fromUtf8(digits.data(), qsizetype(digits.size())).toDouble();
        else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
            badXlsx(QStringLiteral("单元格 %1 的数值“%2”无法识别").arg(cellRef(row_, col), valueText().left(40)));
        // A numeric cell becomes a date through its style: 45000.5 with a date style is 2023-03-15
        // 12:00 in the 1900 system. When the serial names no day there, such as 0.5 or 60, the
        // number itself is kept.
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
                    // This only reads past the phonetic text. The result is dropped, and the large
                    // limit keeps it from being measured as cell text.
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
            // The scope ends before the relationships are looked up, which closes the workbook
            // part and frees the handle's one current entry.
            ZipXml wb(zip_, QStringLiteral("xl/workbook.xml"), kMaxPartXml);
            for (auto t = wb.next(); t != QXmlStreamReader::EndDocument; t = wb.next()) {
                if (t != QXmlStreamReader::StartElement) continue;
                const auto a = wb.xml().attributes();
                if (wb.xml().name() == QLatin1String("workbookPr")) {
                    const QStringView v = a.value(QLatin1String("date1904"));
                    date1904_ = v == QLatin1String("1") || v == QLatin1String("true");
                } else if (wb.xml().name() == QLatin1String("sheet") && names_.size() < kMaxSheets) {
                    QString id;
                    // The relationship id normally carries a prefix, as in r:id, so it is sought
                    // by its local name.
                    for (const auto& attr : a)
                        if (attr.name() == QLatin1String("id")) id = attr.value().toString();
                    // names_ and ids grow together, so one index serves both.
                    names_ << a.value(QLatin1String("name")).toString().left(kMaxCellText);
                    ids << id;
                }
            }
        }
        if (wanted < 0) return;
        // A workbook that lists no sheets is treated as having one without a name, to be found
        // under the usual path.
        if (names_.isEmpty()) {
            names_ << QString();
            ids << QString();
        }
        if (wanted >= names_.size())
            throw ReadError(QStringLiteral("工作簿中没有第 %1 个工作表(只有 %2 个)。").arg(wanted + 1).arg(names_.size()));
        sheetName_ = names_.at(wanted);
        sheetId = ids.at(wanted);
        // This path stays in force when the sheet has no id or the relationships do not name it:
        // sheet number 2, counted from 0, is looked for in sheet3.xml.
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
        // The pass has a ZipPart of its own, which closes when the method ends, so the constructor
        // can open the sheet again from its start.
        ZipPart part(zip_, sheetPath_, kMaxSheetXml);
        std::string buf;
        std::vector<char> chunk(1 << 20);
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        for (;;) {
            const int n = part.read(chunk.data(), int(chunk.size()));
            const bool ended = n == 0;
            buf.append(chunk.data(), size_t(n));
            // pos is how far the buffer has been dealt with; keep is where the piece to carry over
            // into the next round begins.
            size_t pos = 0, keep = std::string::npos;
            for (;;) {
                const size_t at = buf.find("mergeCell", pos);
                if (at == std::string::npos) break;
                if (at + 9 >= buf.size()) {
                    // The character after the name has not arrived yet. One byte in front is kept
                    // as well, because the test of the preceding character needs it again.
                    keep = at - (at > 0 ? 1 : 0);  // what follows is still to come
                    break;
                }
                // A match needs a bracket or a prefix's colon before it and a blank after it,
                // which leaves out the enclosing mergeCells element and end tags.
                if (at == 0 || (buf[at - 1] != '<' && buf[at - 1] != ':') || !space(buf[at + 9])) {
                    pos = at + 1;
                    continue;
                }
                const size_t close = buf.find('>', at);
                if (close == std::string::npos) {
                    // A tag still open after 4096 bytes is refused, so the buffer cannot grow
                    // without end.
                    if (buf.size() - at > 4096) badXlsx(QStringLiteral("%1 的合并单元格不正确").arg(sheetPath_));
                    keep = at - 1;
                    break;
                }
                addMerge(std::string_view(buf).substr(at, close - at));
                pos = close + 1;
            }
            if (ended) break;
            // The last 16 bytes may hold the beginning of a name split between two blocks.
            // Starting no earlier than pos keeps a finished tag from being added twice, which
            // apply() would report as an overlap.
            if (keep == std::string::npos) keep = std::max(pos, buf.size() > 16 ? buf.size() - 16 : 0);
            buf.erase(0, std::min(keep, buf.size()));
        }
        merges_.ready();
    }
    void addMerge(std::string_view tag) {
        size_t r = tag.find("ref=");
        // The attribute's name must follow a blank; a longer name that merely ends in ref is
        // passed over.
        while (r != std::string_view::npos && r > 0 && tag[r - 1] != ' ' && tag[r - 1] != '\t' && tag[r - 1] != '\n' && tag[r - 1] != '\r')
            r = tag.find("ref=", r + 1);
        if (r == std::string_view::npos || r + 5 >= tag.size()) return;
        const char quote = tag[r + 4];
        const size_t end = tag.find(quote, r + 5);
        if (end == std::string_view::npos) return;
        const std::string_view ref = tag.substr(r + 5, end - r - 5);
        const size_t colon = ref.find(':');
        if (colon == std::string_view::npos) return;
        // Splits a corner such as B3 into row 3 and column 1; letters and then digits must make up
        // the whole text. A1:B3 thus gives rows 1 to 3 and columns 0 to 1.
        auto corner = [](std::string_view c, int* row, int* col) {
            *col = columnOfRef(c);
            size_t i = 0;
            while (i < c.size() && ((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= 'a' && c[i] <= 'z'))) ++i;
            *row = 0;
            const auto res = std::from_chars(c.data() + i, c.data() + c.size(), *row);
            return *col >= 0 && res.ec == std::errc() && res.ptr == c.data() + c.size();
        };
        MergeFill::Range range;
        // A reference that cannot be read is left out without an error. Columns past the limit are
        // settled by add(), which drops the range or cuts it.
        if (!corner(ref.substr(0, colon), &range.top, &range.left) || !corner(ref.substr(colon + 1), &range.bottom, &range.right)) return;
        if (range.top > kMaxRows || range.bottom > kMaxRows) return;
        merges_.add(range);
    }

    void readSharedStrings() {
        ZipXml part(zip_, QStringLiteral("xl/sharedStrings.xml"), kMaxPartXml);
        for (auto t = part.next(); t != QXmlStreamReader::EndDocument; t = part.next()) {
            // Empty strings are stored too, since cells refer to the strings by position.
            if (t == QXmlStreamReader::StartElement && part.xml().name() == QLatin1String("si")) strings_.push_back(richText(part, 0, 0));
        }
    }

    void readStyles() {
        ZipXml part(zip_, QStringLiteral("xl/styles.xml"), kMaxPartXml);
        QHash<int, QString> codes;
        // cellStyleXfs holds xf elements as well, but a cell's s attribute counts those within
        // cellXfs, so the others must not enter dateStyles_.
        bool inCellXfs = false;
        for (auto t = part.next(); t != QXmlStreamReader::EndDocument; t = part.next()) {
            const QStringView name = part.xml().name();
            if (t == QXmlStreamReader::EndElement && name == QLatin1String("cellXfs")) inCellXfs = false;
            if (t != QXmlStreamReader::StartElement) continue;
            const auto a = part.xml().attributes();
            if (name == QLatin1String("numFmt")) {
                // The format codes stand before cellXfs in the part, so they are known by the time
                // the xf elements ask for them.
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
    // The number of the last row begun, even if it held nothing; 0 before the first.
    int row_ = 0;
    bool done_ = false;
    bool mergesAfterRows_ = false;
    bool unapplied_ = false;
};

}  // namespace

std::unique_ptr<SheetSource> makeXlsxSource(const QString& path, int sheet, bool mergesAfterRows) {
    return std::make_unique<XlsxSource>(path, sheet, mergesAfterRows);
}
QStringList xlsxSheetNames(const QString& path) { return XlsxSource(path, -1).sheetNames(); }

}  // namespace sheetin::detail
