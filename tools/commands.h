#pragma once
// Commands of quellmark-db beyond init, each in a file of its own.
#include <QString>
#include <QStringList>

// Runs the command; -1 when there is no such command.
int runOtherCommand(const QString& command, const QStringList& args);
// Usage lines of those commands.
QString toolUsageExtra();
