/*
 * Sorts the exception being handled by rethrowing it into typed handlers; DbError and bad_alloc
 * come before std::exception, their base, which would otherwise take them.
 */
#include "core/db/DbError.h"

#include <new>

namespace db {

void describeCurrentException(int& number, QString& description) {
    try {
        // With no exception being handled, this calls std::terminate.
        throw;
    } catch (const DbError& e) {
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

}  // namespace db
