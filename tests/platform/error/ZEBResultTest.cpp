/*
 * Checks that a result holds either a value or a failure with a code and a text, and that which of
 * the two it is depends on how the object was made, not on what the value looks like. A list, an
 * empty string, a zero and the void form are tried.
 */
#include "platform/error/ZEBResult.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

enum class Why { Missing, Refused };

TEST(ZEBResult, CarriesTheValueOrTheReasonNeverBoth)
{
    const ZEBResult<QStringList, Why> found(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(bool(found));
    EXPECT_EQ(found.value(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(found.reason().isEmpty());

    const auto refused = ZEBResult<QStringList, Why>::failure(Why::Refused, QStringLiteral("The list is locked."));
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(bool(refused));
    EXPECT_EQ(refused.code(), Why::Refused);
    EXPECT_EQ(refused.reason(), QStringLiteral("The list is locked."));
}

TEST(ZEBResult, ACallWithNothingToCarryAndOneWayToFail)
{
    // With void there is no value to pass, so default construction stands for success.
    const ZEBResult<void> done;
    EXPECT_TRUE(done.ok());

    const auto failed = ZEBResult<void>::failure(QStringLiteral("The disk is full."));
    EXPECT_FALSE(failed.ok());
    // No code was passed to failure() and no code type was named, so the code reads as the default
    // one.
    EXPECT_EQ(failed.code(), ZEBFailed::Failed);
    EXPECT_EQ(failed.reason(), QStringLiteral("The disk is full."));
}

TEST(ZEBResult, AnEmptyValueIsStillASuccess)
{
    // A value that is empty or zero is not taken for a failure.
    EXPECT_TRUE((ZEBResult<QString, Why>(QString())).ok());
    EXPECT_TRUE((ZEBResult<int, Why>(0)).ok());
}

} // namespace
