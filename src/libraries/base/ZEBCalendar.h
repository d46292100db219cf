#pragma once

#include <QDateTime>

namespace Calendar {

// The last instant of date's local day: the start of the next local day,
// minus one millisecond. Days of 23 or 25 hours, and days whose midnight a
// clock change skips (they start at 01:00), end where they really end.
QDateTime endOfDay(const QDateTime &date);

} // namespace Calendar
