#include "forms/common/ErrorReport.h"

#include <new>

#include "core/db/DbError.h"
#include "forms/common/Services.h"

namespace ui {

void ReportRunError(int number, const QString& description, QWidget* parent) {
    MsgBox(QStringLiteral("错误：") + QString::number(number) + QStringLiteral("\n") + description, Buttons::OK, Icon::Exclamation,
           QStringLiteral("运行错误"), parent);
}

void describeCurrentException(int& number, QString& description) {
    try {
        throw;
    } catch (const db::DbError& e) {
        number = e.number();
        description = e.description();
    } catch (const std::bad_alloc&) {
        number = 7;
        description = QStringLiteral("内存不足");
    } catch (const std::exception& e) {
        number = 5;
        description = QString::fromUtf8(e.what());
    } catch (...) {
        number = 5;
        description = QStringLiteral("未知错误");
    }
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
