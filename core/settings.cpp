/*
 * Reads and saves text settings through QSettings; both functions open the same store and add the
 * same key prefix, so they must change together.
 */
#include "core/settings.h"

#include <QSettings>

namespace settings {

QString get(const QString& key, const QString& defaultValue) {
    QSettings s(QStringLiteral("Quellmark"), QStringLiteral("Quellmark"));
    return s.value(QStringLiteral("Settings/") + key, defaultValue).toString();
}

void save(const QString& key, const QString& value) {
    QSettings s(QStringLiteral("Quellmark"), QStringLiteral("Quellmark"));
    s.setValue(QStringLiteral("Settings/") + key, value);
}

}  // namespace settings
