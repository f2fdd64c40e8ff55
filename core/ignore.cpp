/*
 * Finds out what the exception now being handled says and logs it beside the caller's reason.
 */
#include "core/ignore.h"

#include "core/db/DbError.h"

#include <exception>

Q_LOGGING_CATEGORY(lcIgnored, "quellmark.ignored")

void ignoreError(const char* why) {
    QString description;
    try {
        const std::exception_ptr current = std::current_exception();
        // Outside a catch block the pointer is null, and rethrowing a null pointer is undefined
        // behaviour, hence the test.
        if (current) std::rethrow_exception(current);
        description = QStringLiteral("no error being handled");
    } catch (const db::DbError& e) {
        description = QStringLiteral("%1 (%2)").arg(e.description()).arg(e.number());
    } catch (const std::exception& e) {
        description = QString::fromLocal8Bit(e.what());
    } catch (...) {
        description = QStringLiteral("an error of an unknown type");
    }
    qCWarning(lcIgnored, "ignored: %s: %s", why, qUtf8Printable(description));
}
