#pragma once
// Per-user settings under the application title, section "Settings".
#include <QString>

namespace settings {
QString get(const QString& key, const QString& defaultValue = {});
void save(const QString& key, const QString& value);
}  // namespace settings
