#include "core/records/EditorChecks.h"

#include <QRegularExpression>

#include "core/textrules.h"

namespace records {

// The patterns end in \z: "$" would also let a line break at the end through.
QDate readDate(const QString& typed) {
    static const QRegularExpression separated(QStringLiteral("^(\\d{4})([-/.])(\\d{1,2})\\2(\\d{1,2})\\z"));
    static const QRegularExpression chinese(QStringLiteral("^(\\d{4})年(\\d{1,2})月(\\d{1,2})日?\\z"));
    const QString t = textrules::trimSpaces(typed);
    if (t.isEmpty()) return {};
    if (const auto m = separated.match(t); m.hasMatch()) return QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (const auto m = chinese.match(t); m.hasMatch()) return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return {};
}

QVariant storedDate(const QString& typed) {
    const QDate d = readDate(typed);
    return d.isValid() ? QVariant(d.toString(Qt::ISODate)) : QVariant();
}

bool readsAsNumber(const QString& typed) {
    // One way to match each text: no backtracking on long runs of digits.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)\\z"));
    return number.match(textrules::trimSpaces(typed)).hasMatch();
}

}  // namespace records
