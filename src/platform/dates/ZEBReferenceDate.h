#pragma once

#include <QDateTime>

// Time stamps counted in seconds from the reference date 2001-01-01 00:00 UTC,
// and the far-off marker dates stored in records and caches. Every date comes
// back in UTC with millisecond precision.
namespace ZEBReferenceDate {

QDateTime referenceDate();
// NaN for an invalid date.
double secondsSinceReferenceDate(const QDateTime &date);
// Rounded to the millisecond; invalid for NaN, infinities and values beyond
// a few million years.
QDateTime dateFromReferenceSeconds(double seconds);

// 4001-01-01 00:00 UTC, 63113904000 s after the reference date.
QDateTime distantFuture();
// 63114076800 s before the reference date (0001-01-01 in the Julian calendar).
QDateTime distantPast();
bool isDistantFuture(const QDateTime &date);

} // namespace ZEBReferenceDate
