#pragma once
// The rules every window follows when text goes into or comes out of the
// database: typed text is trimmed of spaces at both ends, cut to the column's
// declared size where the window says so, and a null read counts as "".
#include <QString>
#include <QVariant>

namespace textrules {

// Removes ASCII spaces at both ends (tabs, line breaks and full-width spaces stay).
QString trimSpaces(const QString& s);
// At most `size` UTF-16 units; a character outside the basic plane is never split.
QString cutToSize(const QString& s, int size);
// Trimmed, cut, and trimmed again (a cut can end on a space); null when
// nothing is left.
QVariant storedText(const QString& typed, int size);
// A database value as text: null gives "".
QString textOf(const QVariant& v);
// ASCII letters made lower case, as the engine's NOCASE compares text (other
// characters unchanged): names equal under NOCASE fold to the same text.
QString foldNoCase(const QString& s);

}  // namespace textrules
