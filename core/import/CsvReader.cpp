#include "core/import/SheetParts.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>

namespace sheetin::detail {

namespace {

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

}  // namespace

std::unique_ptr<SheetSource> makeCsvSource(const QString& path, Encoding encoding) { return std::make_unique<CsvSource>(path, encoding); }

}  // namespace sheetin::detail
