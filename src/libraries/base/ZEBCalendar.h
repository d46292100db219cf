#pragma once

#include <QDateTime>

namespace Calendar {

// The start of the local day of (date + 86,400 s), minus one millisecond: the
// last instant of date's day on ordinary days. Across a daylight-saving change
// the added 24 hours can land two days on (a time late on the day before a
// 23-hour day), and the result follows that rule.
QDateTime endOfDay(const QDateTime &date);

} // namespace Calendar
