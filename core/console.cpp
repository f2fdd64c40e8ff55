#include "core/console.h"

#include <QByteArray>
#include <QStringDecoder>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <langinfo.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace console {

namespace {

// The encoding of the locale (LC_CTYPE from the environment), as iconv names
// it; empty when it is UTF-8, or plain ASCII of the C locale, for which
// nothing is converted (the text goes out as UTF-8 as always).
QString codeset() {
    // Only the character type: numbers and messages keep their C forms.
    std::setlocale(LC_CTYPE, "");
    const QString name = QString::fromLatin1(nl_langinfo(CODESET)).toUpper();
    if (name == QLatin1String("UTF-8") || name == QLatin1String("UTF8") || name == QLatin1String("ANSI_X3.4-1968") ||
        name == QLatin1String("ASCII") || name.isEmpty())
        return {};
    return name;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One descriptor's conversion: the program writes UTF-8 into a pipe that
// stands where the descriptor was; the thread converts and writes to the
// descriptor's old target.
struct Converter {
    int fd = -1;      // 1 or 2
    int target = -1;  // where fd pointed before
    int pipeRead = -1;
    std::thread thread;

    void run(iconv_t cd) {
        std::vector<char> in;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeRead, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            in.insert(in.end(), buffer, buffer + n);
            convert(cd, in, false);
        }
        convert(cd, in, true);
        ::close(pipeRead);
        iconv_close(cd);
    }

    // Converts what is whole in `in`; an incomplete character at its end
    // waits for the next read (or, at the end, goes out as it is).
    void convert(iconv_t cd, std::vector<char>& in, bool last) {
        char* src = in.data();
        size_t left = in.size();
        while (left > 0) {
            char out[8192];
            char* dst = out;
            size_t room = sizeof out;
            const size_t r = iconv(cd, &src, &left, &dst, &room);
            writeAll(target, out, size_t(dst - out));
            if (r != size_t(-1)) continue;
            if (errno == E2BIG) continue;
            if (errno == EINVAL && !last) break;  // a character cut by the pipe: wait for the rest
            // Not UTF-8, or nothing in the locale's encoding stands for it:
            // the byte goes out as it is.
            writeAll(target, src, 1);
            ++src;
            --left;
        }
        in.erase(in.begin(), in.begin() + (in.size() - left));
    }
};

Converter g_converters[2];

void finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (Converter& c : g_converters) {
        if (c.target < 0) continue;
        // Putting the old target back closes the pipe's last writer: the
        // thread reads to the end, converts the rest and stops.
        ::dup2(c.target, c.fd);
        if (c.thread.joinable()) c.thread.join();
        ::close(c.target);
        c.target = -1;
    }
}

}  // namespace

void followLocaleEncoding() {
    const QString encoding = codeset();
    if (encoding.isEmpty()) return;
    const QByteArray name = encoding.toLatin1();
    bool started = false;
    for (int i = 0; i < 2; ++i) {
        Converter& c = g_converters[i];
        c.fd = i + 1;
        iconv_t cd = iconv_open(name.constData(), "UTF-8");
        if (cd == iconv_t(-1)) return;  // an encoding iconv does not know: UTF-8 as always
        int p[2];
        if (::pipe(p) != 0) {
            iconv_close(cd);
            return;
        }
        std::fflush(i == 0 ? stdout : stderr);
        c.target = ::dup(c.fd);
        if (c.target < 0 || ::dup2(p[1], c.fd) < 0) {
            ::close(p[0]);
            ::close(p[1]);
            if (c.target >= 0) ::close(c.target);
            c.target = -1;
            iconv_close(cd);
            return;
        }
        ::close(p[1]);
        c.pipeRead = p[0];
        c.thread = std::thread([&c, cd] { c.run(cd); });
        if (!started) std::atexit(finish);
        started = true;
    }
}

bool isTerminal(int fd) {
    if (fd == 1 || fd == 2) {
        const Converter& c = g_converters[fd - 1];
        if (c.target >= 0) return ::isatty(c.target) == 1;
    }
    return ::isatty(fd) == 1;
}

QStringList arguments(int argc, char** argv) {
    const QString encoding = codeset();
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (encoding.isEmpty()) {
            out << QString::fromUtf8(bytes);
            continue;
        }
        QStringDecoder decode(encoding.toLatin1().constData());
        const QString text = decode.isValid() ? decode(bytes) : QString::fromUtf8(bytes);
        out << (decode.isValid() && !decode.hasError() ? text : QString::fromUtf8(bytes));
    }
    return out;
}

}  // namespace console
