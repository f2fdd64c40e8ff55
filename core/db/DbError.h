#pragma once
// Every failed database operation throws a DbError: a number and a description
// that the windows show in their messages.
#include <QString>
#include <stdexcept>

namespace db {

class DbError : public std::runtime_error {
public:
    DbError(int number, const QString& description)
            : std::runtime_error(description.toStdString()), m_number(number), m_description(description) {}
    int number() const { return m_number; }
    const QString& description() const { return m_description; }

private:
    int m_number;
    QString m_description;
};

// Numbers of the errors the data layer raises itself (the engine's own
// errors carry SQLite's extended result code).
enum ErrorNumber {
    ErrNoCurrentRecord = 3021,  // moved past either end, or the row was deleted
    ErrFieldNotFound = 3265,    // no field of that name or position
    ErrReadOnly = 3251,         // the recordset cannot be written
    ErrFieldTooSmall = 3163,    // text longer than the column's declared size
    ErrNotOpen = 3704,          // operation on a closed object
    ErrBadConnectionString = 3706,
    ErrInvalidUseOfNull = 94,
    ErrServerPasswordRefused = 3029,  // the server refused the password of the role signed in as
    // SQL text the program's reader cannot place (core/db/SqlText.h)
    ErrUnreadableSql = -2147217900,
};

// The number and description of the exception in flight (call from a catch
// block), as the windows word them: a DbError's own, 7 "内存不足", 5 and the
// text of any other exception, 5 "未知错误".
void describeCurrentException(int& number, QString& description);

}  // namespace db
