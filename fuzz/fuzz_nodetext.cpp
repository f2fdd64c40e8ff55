// Department node texts ("name(count)") given arbitrary text: the main
// window's tree (cutNodeName, over the organisation windows' splitNodeText)
// and the organisation windows cut a node's text back to the department's
// name; both must read every text alike, and what they read must put the
// text together again.
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "forms/main/frmInfo.h"
#include "forms/organisation/OrgCommon.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& text) {
    fprintf(stderr, "%s: \"%s\"\n", what, text.toUtf8().constData());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const org::NodeText parts = org::splitNodeText(text);
    bool ok = false;
    const QString name = frmInfo::cutNodeName(text, &ok);
    if (ok != parts.matched) fail("tree and organisation windows disagree on a count", text);
    if (!parts.matched) {
        if (!parts.name.isEmpty() || !parts.count.isEmpty() || !name.isEmpty()) fail("a name from a text without a count", text);
        // No "(" at least one character before the closing ")".
        if (text.size() >= 3 && text.endsWith(QLatin1Char(')')) && text.left(text.size() - 2).contains(QLatin1Char('(')))
            fail("a count was missed", text);
        return 0;
    }
    if (name != parts.name) fail("tree and organisation windows read different names", text);
    if (parts.name + QLatin1Char('(') + parts.count + QLatin1Char(')') != text) fail("name and count do not make the text", text);
    if (parts.count.isEmpty()) fail("an empty count", text);
    // The shortest tail: no "(" inside the count but at its very end.
    if (parts.count.chopped(1).contains(QLatin1Char('('))) fail("not the shortest tail", text);
    // The name of a node that shows a number reads back from its text.
    const QString rebuilt = parts.name + QStringLiteral("(12)");
    const org::NodeText again = org::splitNodeText(rebuilt);
    if (!again.matched || again.name != parts.name || again.count != QStringLiteral("12"))
        fail("a rebuilt node text reads differently", text);
    return 0;
}
