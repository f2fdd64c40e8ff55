/*
 * Maps the names export and import to their run functions and passes on the exit status, turning
 * -2 for wrong arguments into the same -1 as an unknown name. A second function supplies the usage
 * lines of both.
 */
#include "tools/commands.h"

int runExport(const QStringList& args);  // export.cpp
int runImport(const QStringList& args);  // import_command.cpp

int runOtherCommand(const QString& command, const QStringList& args) {
    if (command == QLatin1String("export")) {
        const int rc = runExport(args);
        return rc == -2 ? -1 : rc;  // bad arguments: the usage text
    }
    if (command == QLatin1String("import")) {
        const int rc = runImport(args);
        return rc == -2 ? -1 : rc;
    }
    return -1;
}

QString toolUsageExtra() {
    return QStringLiteral("  quellmark-db export [--columns 列1,列2,...] 数据库文件 输出文件.xls|.xlsx|.csv\n"
                          "  quellmark-db import [--update|--skip] [--encoding utf-8|gb18030] [--create-departments[=上层部门]] 数据库文件 文件.xls|.xlsx|.csv\n");
}
