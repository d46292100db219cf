/*
 * Drives the daily update check with the fixture's feed server and a clock moved by hand, and
 * collects the notices it would show. SetUp puts in a presenter that appends to shown and sizes;
 * the tests then start the periodic check or call a single one and compare notices, feed requests
 * and pending ticks.
 */
#include "ZEBUpdatesTestFixture.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/updates/updatecheck/UpdateCheck.h"
#include "platform/defaults/ZEBDefaults.h"

namespace {

class DailyCheck : public ZEBUpdatesTest
{
protected:
    void SetUp() override
    {
        ZEBUpdatesTest::SetUp();
        UpdateCheck::resetForTesting();
        UpdateCheck::setNoticePresenterForTesting([this](const AvailableVersions &versions, quint64 size) {
            shown.append(versions);
            sizes.append(size);
        });
    }
    void TearDown() override
    {
        UpdateCheck::resetForTesting();
        ZEBUpdatesTest::TearDown();
    }
    QList<AvailableVersions> shown;
    QList<quint64> sizes;
};

} // namespace

TEST_F(DailyCheck, StartsOnceWithOneRequestAndOneChainOfDailyTicks)
{
    serveFeed({vers("3.0", "300"), vers("2.2", "220")});
    UpdateCheck::startPeriodicUpdateCheck();
    // A second start must add neither a request nor a tick: both counts below stay at 1.
    UpdateCheck::startPeriodicUpdateCheck();
    ASSERT_TRUE(waitFor([&] { return shown.size() == 1; }));
    EXPECT_EQ(server.requestCount(feedPath()), 1);
    EXPECT_EQ(shown.first().size(), 2);
    EXPECT_EQ(sizes.first(), 5242880u);
    EXPECT_EQ(clock.pendingCount(), 1);
    EXPECT_NEAR(clock.secondsUntilNext(), 86400, 1);

    // A day later the next tick asks again (the hour-old answer has expired).
    clock.advance(clock.secondsUntilNext());
    ASSERT_TRUE(waitFor([&] { return shown.size() == 2; }));
    EXPECT_EQ(server.requestCount(feedPath()), 2);
    EXPECT_EQ(clock.pendingCount(), 1) << "still one chain";
}

TEST_F(DailyCheck, WithTheSettingOffNothingIsAskedUntilATickFindsItOn)
{
    AppDefaults().setBool(defaults_AutoCheckForUpdates, false);
    serveFeed({vers("3.0", "300")});
    UpdateCheck::startPeriodicUpdateCheck();
    EXPECT_EQ(clock.pendingCount(), 1) << "the tick is scheduled whatever the setting";
    clock.advance(86400);
    EXPECT_EQ(server.requestCount(feedPath()), 0);
    AppDefaults().setBool(defaults_AutoCheckForUpdates, true);
    EXPECT_EQ(server.requestCount(feedPath()), 0) << "turning it on waits for the next tick";
    // The tick that found the setting off still scheduled the next one, so a second day brings the
    // first request.
    clock.advance(86400);
    ASSERT_TRUE(waitFor([&] { return shown.size() == 1; }));
}

TEST_F(DailyCheck, TheIgnoredVersionSilencesOnlyTheNewest)
{
    // The ignored version silences only when it is the newest in the feed: 3.0 hides a feed of 3.0
    // but not one that also has 3.1, and forceShow overrides it. An empty value silences nothing.
    const struct {
        QStringList feed;
        const char *ignored;
        bool forceShow;
        bool expectShown;
    } cases[] = {
        {{vers("3.0")}, "3.0", false, false},
        {{vers("3.1"), vers("3.0")}, "3.0", false, true},
        {{vers("3.0")}, "3.0", true, true},
        {{vers("3.0")}, "", false, true},
        {{}, "", false, false},
    };
    for (const auto &c : cases) {
        // Drops the answer of the row before; if that were reused, the request count would not
        // rise and the wait below would fail.
        UpdateManager::resetForTesting();
        shown.clear();
        AppDefaults().setString(defaults_UpdaterLastIgnoredVersion, QString::fromLatin1(c.ignored));
        serveFeed(c.feed);
        const int before = server.requestCount(feedPath());
        UpdateCheck::checkForUpdates(c.forceShow);
        // Rows that expect no notice have nothing to wait for, so the end of the fetch is awaited
        // instead: one more request, and none under way.
        ASSERT_TRUE(waitFor([&] { return server.requestCount(feedPath()) == before + 1 && !UpdateManager::isFetchingFeed(); }));
        EXPECT_EQ(!shown.isEmpty(), c.expectShown) << c.feed.join(' ').toStdString() << " ignored " << c.ignored;
    }
    // A failed check shows nothing.
    shown.clear();
    // Missing versions and a missing size are tried apart, both with the last argument true.
    UpdateCheck::showNoticeIfNeeded(std::nullopt, std::nullopt, true);
    UpdateCheck::showNoticeIfNeeded(AvailableVersions{{"3.0", "1", 0, true}}, std::nullopt, true);
    EXPECT_TRUE(shown.isEmpty());
}
