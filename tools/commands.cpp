#include "tools/commands.h"

int runExport(const QStringList& args);  // export.cpp

int runOtherCommand(const QString& command, const QStringList& args) {
    if (command == QLatin1String("export")) {
        const int rc = runExport(args);
        return rc == -2 ? -1 : rc;  // bad arguments: the usage text
    }
    return -1;
}

QString toolUsageExtra() {
    return QStringLiteral("  quellmark-db export [--columns 列1,列2,...] 数据库文件 输出文件.xls|.xlsx|.csv\n");
}
