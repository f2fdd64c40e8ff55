// The text rules every window applies to what is typed, given arbitrary text
// and sizes: trimming removes ASCII spaces at both ends only, a cut keeps the
// start of the text within the size and never splits a character outside the
// basic plane, and the stored form is null exactly when nothing is left.
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "core/textrules.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& text, int size) {
    fprintf(stderr, "%s (size %d): \"%s\"\n", what, size, text.toUtf8().constData());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int columnSize = data[0] % 40;  // the first byte is the column's size
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QString trimmed = textrules::trimSpaces(text);
    if (trimmed.startsWith(QLatin1Char(' ')) || trimmed.endsWith(QLatin1Char(' '))) fail("spaces left at an end", text, columnSize);
    if (!text.contains(trimmed)) fail("trimming changed the inside", text, columnSize);
    for (qsizetype i = 0, lead = text.indexOf(trimmed); i < text.size(); ++i)
        if ((i < lead || i >= lead + trimmed.size()) && text[i] != QLatin1Char(' ')) fail("trimmed more than spaces", text, columnSize);

    const QString cut = textrules::cutToSize(text, columnSize);
    if (cut.size() > columnSize && text.size() > columnSize) fail("longer than its size", text, columnSize);
    if (!text.startsWith(cut)) fail("not the start of the text", text, columnSize);
    if (text.size() <= columnSize && cut != text) fail("cut although it fits", text, columnSize);
    if (cut.size() < text.size()) {
        if (!cut.isEmpty() && cut.back().isHighSurrogate()) fail("a pair split", text, columnSize);
        if (cut.size() < columnSize - 1) fail("cut too short", text, columnSize);
    }

    const QVariant stored = textrules::storedText(text, columnSize);
    const QString expected = textrules::trimSpaces(textrules::cutToSize(trimmed, columnSize));
    if (stored.isNull() != expected.isEmpty() || (!stored.isNull() && stored.toString() != expected)) fail("stored form", text, columnSize);
    if (textrules::textOf(stored) != expected) fail("read back", text, columnSize);
    return 0;
}
