/*
 * Turns a caught exception into one message box. guarded() runs a command, catches whatever it
 * throws and passes it through ReportCurrentException() to ReportRunError(), so callers get a
 * plain true or false and no exception passes up into Qt's event handling.
 */
#include "forms/common/ErrorReport.h"

#include <new>

#include "core/db/DbError.h"
#include "forms/common/Services.h"

namespace ui {

void ReportRunError(int number, const QString& description, QWidget* parent) {
    MsgBox(QStringLiteral("错误：") + QString::number(number) + QStringLiteral("\n") + description, Buttons::OK, Icon::Exclamation,
           QStringLiteral("运行错误"), parent);
}

void ReportCurrentException(QWidget* parent) {
    int number;
    QString description;
    describeCurrentException(number, description);
    ReportRunError(number, description, parent);
}

bool guarded(const std::function<void()>& command, QWidget* parent) {
    try {
        command();
        return true;
    } catch (...) {
        ReportCurrentException(parent);
        return false;
    }
}

}  // namespace ui
