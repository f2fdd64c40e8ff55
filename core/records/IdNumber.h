#pragma once
// The 18-character resident identity number (GB 11643): six digits of the
// place, eight of the birth date (YYYYMMDD), three of the sequence and a check
// character (0-9 or X) computed from the first seventeen.
#include <QDate>
#include <QString>

namespace records {

struct IdNumberCheck {
    enum Verdict {
        NotEighteen,  // not 17 digits and a check character: not checked
        Valid,
        BadCheckDigit,  // the last character is not the one the first 17 give
        BadBirthDate,   // characters 7-14 are not a real date, or a date after today
    };
    Verdict verdict = NotEighteen;
    QDate birthDate;  // set when the embedded date is a real date
    QChar expected;   // the check character the first 17 digits give (when 18 long)
};

// Checks a number as typed (surrounding spaces ignored, a lower-case x
// accepted). `today` bounds the birth date (a date after it is wrong).
IdNumberCheck checkIdNumber(const QString& typed, const QDate& today = QDate::currentDate());

// The check character (0-9 or X) of 17 digits; a null QChar when `first17`
// is not 17 ASCII digits.
QChar idCheckCharacter(QStringView first17);

// A short Chinese description of what is wrong ("" for Valid and NotEighteen).
QString idNumberProblem(const IdNumberCheck& check);

}  // namespace records
