/*
 * Checks the conversion between QDateTime and seconds counted from the start of 2001 in UTC, in
 * both directions, along with the fixed markers for the far past and future.
 */
#include "platform/dates/ZEBReferenceDate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ZEBReferenceDate;

TEST(ZEBReferenceDate, MarkersSitWhereRecordsExpectThem)
{
    EXPECT_EQ(referenceDate(), QDateTime::fromString(QStringLiteral("2001-01-01T00:00:00Z"), Qt::ISODate));
    EXPECT_EQ(distantFuture(), QDateTime::fromString(QStringLiteral("4001-01-01T00:00:00Z"), Qt::ISODate));
    // 2000 Gregorian years are 730485 days of 86400 seconds.
    EXPECT_EQ(secondsSinceReferenceDate(distantFuture()), 63113904000.0);
    // Two days (172800 seconds) further from the reference date than the future marker.
    EXPECT_EQ(secondsSinceReferenceDate(distantPast()), -63114076800.0);
    EXPECT_EQ(distantFuture().timeSpec(), Qt::UTC);
    EXPECT_TRUE(isDistantFuture(distantFuture().toLocalTime()));
    EXPECT_FALSE(isDistantFuture(distantFuture().addMSecs(1)));
    EXPECT_FALSE(isDistantFuture(QDateTime()));
}

TEST(ZEBReferenceDate, SecondsRoundTripToTheMillisecond)
{
    for (double seconds : {0.0, 0.001, -0.001, 1.5, 723456789.123, -978307200.0, 63113904000.0, -63114076800.0}) {
        const QDateTime date = dateFromReferenceSeconds(seconds);
        ASSERT_TRUE(date.isValid()) << seconds;
        EXPECT_EQ(date.timeSpec(), Qt::UTC);
        EXPECT_EQ(secondsSinceReferenceDate(date), seconds) << seconds;
    }
    EXPECT_EQ(dateFromReferenceSeconds(-978307200.0).toMSecsSinceEpoch(), 0);
    // 0.4 milliseconds rounds to none.
    EXPECT_EQ(dateFromReferenceSeconds(0.0004), referenceDate());
    const QDateTime local = QDateTime(QDate(2024, 7, 1), QTime(12, 0, 0, 250), Qt::LocalTime);
    // Equality compares instants, so the UTC result matches the local date.
    EXPECT_EQ(dateFromReferenceSeconds(secondsSinceReferenceDate(local)), local);
}

TEST(ZEBReferenceDate, NonsenseGivesInvalidResults)
{
    EXPECT_TRUE(std::isnan(secondsSinceReferenceDate(QDateTime())));
    // -1e15 seconds would still fit a qint64 as milliseconds, so the accepted range is narrower
    // than the type's.
    for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e15})
        EXPECT_FALSE(dateFromReferenceSeconds(seconds).isValid()) << seconds;
}
