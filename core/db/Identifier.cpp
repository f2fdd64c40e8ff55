/*
 * Turns a name into a delimited SQL identifier, choosing brackets unless a closing bracket rules
 * them out.
 */
#include "core/db/Identifier.h"

namespace db {

QString quoteIdentifier(const QString& name) {
    if (!name.contains(QLatin1Char(']'))) return QLatin1Char('[') + name + QLatin1Char(']');
    return QLatin1Char('`') + QString(name).replace(QLatin1Char('`'), QLatin1String("``")) + QLatin1Char('`');
}

}  // namespace db
