#pragma once
// The checks the farmer editor runs on its date and number boxes when the
// focus leaves them, as plain functions of the typed text (QtCore only).
#include <QDate>
#include <QString>
#include <QVariant>

namespace records {

// The date a typed text reads as: 2008-3-7, 2008-03-07, 2008/3/7, 2008.3.7,
// 2008年3月7日 or 2008年3月7 (a four-digit year, one separator used twice,
// surrounding spaces ignored). Days that do not exist (2008-2-30) and every
// other text give an invalid QDate.
QDate readDate(const QString& typed);

// The value a date box stores: the date as YYYY-MM-DD, so that stored dates
// sort and compare as dates; null when the text does not read as a date.
QVariant storedDate(const QString& typed);

// True when a typed text reads as a plain decimal number: an optional sign,
// digits with at most one decimal point (12, -1, 2.5, .5, 3.), surrounding
// spaces ignored. Exponents, thousands separators and letters do not count.
bool readsAsNumber(const QString& typed);

}  // namespace records
