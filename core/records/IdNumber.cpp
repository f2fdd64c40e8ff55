/*
 * Validates a typed identity number: checkIdNumber() trims it, gets the expected last character
 * from idCheckCharacter(), then judges the birth date and the check character, and
 * idNumberProblem() words the verdict.
 */
#include "core/records/IdNumber.h"

#include "core/textrules.h"

namespace records {

QChar idCheckCharacter(QStringView first17) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char codes[] = "10X98765432";
    if (first17.size() != 17) return {};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const char16_t c = first17[i].unicode();
        if (c < u'0' || c > u'9') return {};
        sum += (c - u'0') * weights[i];
    }
    // A weighted sum of 167 leaves 2 (167 = 15 * 11 + 2) and gives X.
    return QLatin1Char(codes[sum % 11]);
}

IdNumberCheck checkIdNumber(const QString& typed, const QDate& today) {
    IdNumberCheck r;
    const QString t = textrules::trimSpaces(typed);
    if (t.size() != 18) return r;
    r.expected = idCheckCharacter(QStringView(t).left(17));
    if (r.expected.isNull()) return r;
    QChar last = t[17];
    if (last == QLatin1Char('x')) last = QLatin1Char('X');
    // isDigit() also accepts full-width digits, hence the ASCII bound.
    if (!(last.isDigit() && last.unicode() < 0x80) && last != QLatin1Char('X')) return r;
    const QDate birth(t.mid(6, 4).toInt(), t.mid(10, 2).toInt(), t.mid(12, 2).toInt());
    // A real date is kept even when the next line rejects it as before 1800 or after today. The
    // date is judged first, so a number wrong in both reports BadBirthDate.
    if (birth.isValid()) r.birthDate = birth;
    if (!birth.isValid() || birth.year() < 1800 || birth > today) r.verdict = IdNumberCheck::BadBirthDate;
    else if (last != r.expected) r.verdict = IdNumberCheck::BadCheckDigit;
    else r.verdict = IdNumberCheck::Valid;
    return r;
}

QString idNumberProblem(const IdNumberCheck& check) {
    switch (check.verdict) {
    case IdNumberCheck::BadCheckDigit: return QStringLiteral("身份证号校验位不对(应为 %1)").arg(check.expected);
    case IdNumberCheck::BadBirthDate: return QStringLiteral("身份证号中的出生日期不对");
    default: return {};
    }
}

}  // namespace records
