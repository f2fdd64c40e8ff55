#pragma once
// The one report of a run-time error that a handler catches:
// "错误：" + number + line break + description, title "运行错误",
// exclamation icon. The command stops; the window stays open.
#include <QString>

#include "core/db/DbError.h"
#include <exception>
#include <functional>

class QWidget;

namespace ui {

void ReportRunError(int number, const QString& description, QWidget* parent = nullptr);
// Reports the exception in flight (call from a catch block).
void ReportCurrentException(QWidget* parent = nullptr);
// The number and description of the exception in flight (the data layer's
// rule, db::describeCurrentException).
using db::describeCurrentException;

// Runs a command; a failure is reported as above and the command stops there.
// Returns false when it failed.
bool guarded(const std::function<void()>& command, QWidget* parent = nullptr);

}  // namespace ui
