#include "tools/commands.h"

int runOtherCommand(const QString&, const QStringList&) { return -1; }
QString toolUsageExtra() { return {}; }
