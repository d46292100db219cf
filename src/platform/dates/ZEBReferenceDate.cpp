/*
 * Converts between QDateTime and seconds from the 2001 reference date; both directions go through
 * milliseconds since 1970, shifted by one shared offset.
 */
#include "platform/dates/ZEBReferenceDate.h"

#include <cmath>

namespace {
constexpr qint64 kReferenceMSecs = Q_INT64_C(978307200000); // 2001-01-01 since 1970-01-01
constexpr qint64 kDistantFutureSeconds = Q_INT64_C(63113904000);
constexpr qint64 kDistantPastSeconds = -Q_INT64_C(63114076800);
// About 3 million years either way: far beyond every marker, well inside
// what a millisecond count in 64 bits and QDateTime can hold.
constexpr double kMaxSeconds = 1e14;
} // namespace

namespace ZEBReferenceDate {

QDateTime referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs, Qt::UTC);
}

double secondsSinceReferenceDate(const QDateTime &date)
{
    if (!date.isValid())
        return std::nan("");
    // Subtracting as integers first keeps the milliseconds exact: 978307201500 gives 1500, then
    // 1.5.
    return double(date.toMSecsSinceEpoch() - kReferenceMSecs) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // The range is checked before rounding because llround has no defined result for NaN or values
    // too large for 64 bits.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds)
        return {};
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs + qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QDateTime distantFuture()
{
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs + kDistantFutureSeconds * 1000, Qt::UTC);
}

QDateTime distantPast()
{
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs + kDistantPastSeconds * 1000, Qt::UTC);
}

bool isDistantFuture(const QDateTime &date)
{
    // Comparing instants lets a date held in another time zone match too.
    return date.isValid() && date.toMSecsSinceEpoch() == distantFuture().toMSecsSinceEpoch();
}

} // namespace ZEBReferenceDate
