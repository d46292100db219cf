/*
 * Checks for updates against a local feed server and follows both the answer to the caller and the
 * state left in UpdateManager. A check compares the running version with the public feed entries,
 * and a non-empty result is reused for an hour counted from the last attempt. A failed reply gives
 * no list, records its error and leaves the earlier feed untouched. Time comes from a clock that
 * the cases advance by hand, so the hour and the one-second retries need no real waiting. Since
 * that state is static, cases that loop over several feeds have to reset it or move past the hour.
 */
#include "ZEBUpdatesTestFixture.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"

#include "ZEBTestSupport.h"

#include <QJsonDocument>

namespace {

// Keeps the order of the list, so comparisons also check that the feed's order is preserved.
QStringList versionsOf(const AvailableVersions &list)
{
    QStringList out;
    for (const auto &v : list)
        out.append(v.version);
    return out;
}

} // namespace

using UpdateFeed = ZEBUpdatesTest;

TEST_F(UpdateFeed, AsksTheAppsPathWithItsHeaderAndKeepsEveryEntry)
{
    // An entry is text joined by double commas: version, build, release date and public flag. The
    // last one has a fifth part, "extra", which must be ignored and not make the entry invalid.
    serveFeed({vers(QStringLiteral("2.3"), QStringLiteral("230")), vers(QStringLiteral("2.2.1"), QStringLiteral("221"), false),
               QStringLiteral("2.2,,220,,700000000.25,,1,,extra")});
    const auto answer = check();
    ASSERT_TRUE(answer.answered);
    ASSERT_TRUE(answer.newer);
    // 2.2.1 is newer than the running version too, but it is not public and so is missing from the
    // answer. The full feed list below still holds it.
    EXPECT_EQ(versionsOf(*answer.newer), (QStringList{QStringLiteral("2.3"), QStringLiteral("2.2")}));
    EXPECT_EQ(answer.size, 5242880u);

    const auto requests = server.requests(feedPath());
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, "GET");
    EXPECT_EQ(requests.first().header("X-APPREQUEST"), "CRVNMC");
    EXPECT_FALSE(requests.first().hasHeader("Cookie"));
    EXPECT_EQ(UpdateManager::feedURL(), server.url(QStringLiteral("/feed/CRVNMC")));

    ASSERT_EQ(UpdateManager::feedVersions().size(), 3);
    EXPECT_EQ(UpdateManager::feedVersions().at(1), (AvailableVersion{QStringLiteral("2.2.1"), QStringLiteral("221"), 800000000.5, false}));
    EXPECT_EQ(UpdateManager::feedVersions().at(2).releaseDate, 700000000.25);
    EXPECT_EQ(versionsOf(UpdateManager::availableVersions()), (QStringList{QStringLiteral("2.3"), QStringLiteral("2.2")}));
    EXPECT_FALSE(UpdateManager::isFetchingFeed());
}

TEST_F(UpdateFeed, ComparesVersionsAsNumbersWithPatchOnlyForThreeParts)
{
    const struct {
        const char *running;
        const char *entry;
        bool newer;
    } cases[] = {
        {"2.1", "2.1.0", false}, {"2.1", "2.1.1", true},     {"2.10", "2.9.9", false}, {"3.0.1.5", "3.0.1", true},
        {"2.1.7.3", "2.1", false}, {"2.9", "2.10", true},    {"2.1", "3.0", true},     {"2.1.2", "2.1.1", false},
    };
    for (const auto &c : cases) {
        // Without the reset, a non-empty answer from one round would be reused in the next and the
        // new feed would not be read.
        UpdateManager::resetForTesting();
        serveFeed({vers(QString::fromLatin1(c.entry))});
        const auto answer = check(QString::fromLatin1(c.running));
        ASSERT_TRUE(answer.newer) << c.running << " vs " << c.entry;
        EXPECT_EQ(answer.newer->size(), c.newer ? 1 : 0) << c.running << " vs " << c.entry;
    }
}

// Whole numbers and plain digit strings, with or without a plus sign, are read as the size. Other
// text, booleans, fractions and a missing value count as 0. A negative size is the one form here
// that refuses the whole reply.
TEST_F(UpdateFeed, ReadsTheFileSizeInItsAcceptedForms)
{
    const struct {
        QJsonValue value;
        std::optional<quint64> size; // nullopt: the reply is refused
    } cases[] = {
        {QJsonValue(5242880), 5242880u},
        {QJsonValue(QStringLiteral("5242880")), 5242880u},
        {QJsonValue(QStringLiteral("+5242880")), 5242880u},
        {QJsonValue(QStringLiteral("5 MB")), 0u},
        {QJsonValue(QString()), 0u},
        {QJsonValue(QJsonValue::Undefined), 0u},
        {QJsonValue(true), 0u},
        {QJsonValue(1.5), 0u},
        {QJsonValue(-1), std::nullopt},
        {QJsonValue(QStringLiteral("-7")), std::nullopt},
    };
    for (const auto &c : cases) {
        UpdateManager::resetForTesting();
        serveFeed({vers(QStringLiteral("3.0"))}, c.value);
        const auto answer = check();
        const QByteArray shown = QJsonDocument(QJsonObject{{"v", c.value}}).toJson(QJsonDocument::Compact);
        ASSERT_TRUE(answer.answered) << shown.constData();
        // Compares optionals, so a size of 0 and an absent size are different results.
        EXPECT_EQ(answer.size, c.size) << shown.constData();
        if (!c.size) {
            EXPECT_EQ(UpdateManager::lastFeedError().code(), UpdateManager::badFileSize);
            EXPECT_TRUE(UpdateManager::feedVersions().isEmpty()) << "a refused reply changes nothing";
        }
    }
}

// The flag has to be exactly "1"; "yes" and "true" do not count. Entries with another flag are
// still valid and stay in the feed list, which therefore holds all four.
TEST_F(UpdateFeed, OnlyTheDigitOneMakesAnEntryPublic)
{
    serveFeed({QStringLiteral("3.0,,1,,1,,0"), QStringLiteral("2.9,,1,,1,,yes"), QStringLiteral("2.8,,1,,1,,true"),
               QStringLiteral("2.7,,1,,1,,1")});
    const auto answer = check();
    ASSERT_TRUE(answer.newer);
    EXPECT_EQ(versionsOf(*answer.newer), QStringList{QStringLiteral("2.7")});
    EXPECT_EQ(UpdateManager::feedVersions().size(), 4);
}

TEST_F(UpdateFeed, ReusesANonEmptyAnswerForAnHourFromTheStartOfTheLastAttempt)
{
    serveFeed({vers(QStringLiteral("3.0"))});
    ASSERT_TRUE(check().newer);
    // Taken from the start of the attempt, in seconds since the reference date. The advance below
    // subtracts the time already passed, so the clock lands 3600.5 seconds after that start and
    // just beyond the hour.
    const double started = UpdateManager::lastFeedRequestTime();

    // Within the hour the cache answers at once, whatever version is asked.
    bool answered = false;
    UpdateManager::checkForUpdates(QStringLiteral("9.9"), [&](std::optional<AvailableVersions> newer, std::optional<quint64>) {
        answered = true;
        ASSERT_TRUE(newer);
        // A fresh comparison with 9.9 would find nothing newer. The one entry shows that the
        // stored answer is returned as it is.
        EXPECT_EQ(newer->size(), 1);
    });
    EXPECT_TRUE(answered) << "a cached answer is synchronous";
    EXPECT_EQ(server.requestCount(feedPath()), 1);

    // After the hour a failing endpoint is asked, fails, and the old list stays.
    clock.advance(3600.5 - (ZEBReferenceDate::secondsSinceReferenceDate(clock.now()) - started));
    server.route(feedPath(), ZEBTestHttpResponse::html("<html>down</html>"));
    const auto failed = check();
    EXPECT_FALSE(failed.newer);
    EXPECT_FALSE(failed.size);
    EXPECT_EQ(server.requestCount(feedPath()), 2);
    // The failed caller got no list, yet the earlier result remains available here.
    ASSERT_TRUE(UpdateManager::lastKnownAvailableUpdates());
    EXPECT_EQ(UpdateManager::lastKnownAvailableUpdates()->size(), 1);

    // That failed attempt restarted the hour: the old list answers again.
    answered = false;
    // A new request would fail again and give no list, so a present value together with the
    // unchanged count proves that the cache answered.
    UpdateManager::checkForUpdates(QStringLiteral("2.1"), [&](auto newer, auto) { answered = newer.has_value(); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(server.requestCount(feedPath()), 2);
}

// An empty list is a valid result and is remembered, but it does not hold back the next check, so
// two checks within the hour make two requests.
TEST_F(UpdateFeed, AnEmptyAnswerIsNotReused)
{
    serveFeed({});
    const auto first = check();
    ASSERT_TRUE(first.newer);
    EXPECT_TRUE(first.newer->isEmpty());
    EXPECT_EQ(first.size, 5242880u);
    ASSERT_TRUE(UpdateManager::lastKnownAvailableUpdates());
    EXPECT_TRUE(UpdateManager::lastKnownAvailableUpdates()->isEmpty());
    check();
    EXPECT_EQ(server.requestCount(feedPath()), 2);
}

// The gate holds back the server's reply for as long as the case needs. The second check must
// neither send its own request nor get lost; it looks again each second until the first is done.
TEST_F(UpdateFeed, ASecondCheckWhileOneIsInFlightWaitsInOneSecondSteps)
{
    ZEBRequestGate gate;
    gate.close();
    const QByteArray body = feedJSON({vers(QStringLiteral("3.0"))});
    server.route(feedPath(), [&gate, body](const ZEBTestHttpRequest &) {
        gate.waitWhileClosed();
        ZEBTestHttpResponse response;
        response.body = body;
        return response;
    });
    int firstAnswers = 0, secondAnswers = 0;
    UpdateManager::checkForUpdates(QStringLiteral("2.1"), [&](auto, auto) { ++firstAnswers; });
    // The second check may start only when the first request has reached the server, otherwise it
    // might not find one in flight.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return gate.waiting() == 1; }));
    EXPECT_TRUE(UpdateManager::isFetchingFeed());
    UpdateManager::checkForUpdates(QStringLiteral("2.1"), [&](std::optional<AvailableVersions> newer, auto) {
        ++secondAnswers;
        EXPECT_TRUE(newer && newer->size() == 1);
    });
    for (int i = 0; i < 3; ++i) {
        // One timer is pending in each round: the waiting check sets a new one when it fires, and
        // they do not pile up.
        EXPECT_EQ(clock.pendingCount(), 1);
        EXPECT_NEAR(clock.secondsUntilNext(), 1.0, 1e-9);
        clock.advance(1.0);
    }
    EXPECT_EQ(secondAnswers, 0);
    gate.open();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return firstAnswers == 1; }));
    // The first reply does not wake the waiting check; that happens at its next one-second step.
    EXPECT_EQ(secondAnswers, 0);
    clock.advance(1.0);
    EXPECT_EQ(secondAnswers, 1) << "answered from the cache one second later";
    EXPECT_EQ(server.requestCount(feedPath()), 1);
}

// The flag is still set while the completion runs, so a check started inside it takes the waiting
// path. The feed is empty on purpose: a non-empty result could answer the inner check from the
// cache, and the second request would not happen.
TEST_F(UpdateFeed, TheFlagIsClearedOnlyAfterTheCompletionReturned)
{
    serveFeed({});
    bool fetchingInside = false;
    bool innerAnswered = false;
    bool outerAnswered = false;
    UpdateManager::checkForUpdates(QStringLiteral("2.1"), [&](auto, auto) {
        outerAnswered = true;
        fetchingInside = UpdateManager::isFetchingFeed();
        UpdateManager::checkForUpdates(QStringLiteral("2.1"), [&](auto, auto) { innerAnswered = true; });
    });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return outerAnswered; }));
    EXPECT_TRUE(fetchingInside);
    EXPECT_FALSE(UpdateManager::isFetchingFeed());
    EXPECT_EQ(clock.pendingCount(), 1) << "the inner check waits a second";
    EXPECT_NEAR(clock.secondsUntilNext(), 1.0, 1e-9);
    clock.advance(1.0);
    // Advancing the clock only starts the inner request. Its reply comes over a real connection
    // and has to be awaited.
    ASSERT_TRUE(waitFor([&] { return innerAnswered; }));
    EXPECT_EQ(server.requestCount(feedPath()), 2);
}

// The body decides and not the status code, so a readable feed sent with a 404 still counts.
TEST_F(UpdateFeed, AnErrorStatusWithAValidBodyIsRead)
{
    ZEBTestHttpResponse response = ZEBTestHttpResponse::withStatus(404, feedJSON({vers(QStringLiteral("3.0"))}));
    server.route(feedPath(), response);
    const auto answer = check();
    ASSERT_TRUE(answer.newer);
    EXPECT_EQ(answer.newer->size(), 1);
}

TEST_F(UpdateFeed, UnreadableRepliesFailWithTheirReasonAndKeepTheState)
{
    serveFeed({vers(QStringLiteral("3.0"))});
    ASSERT_TRUE(check().newer);
    // The list of the good reply serves as the reference that each refused reply below must leave
    // unchanged.
    const AvailableVersions kept = UpdateManager::feedVersions();

    // The codes follow the stage that fails: text that is no JSON, JSON of another structure, an
    // entry with missing parts or an unreadable date, and last the version. A date may not contain
    // a blank, as " 5" shows, and a version needs at least two numeric parts, so "3" is refused.
    const struct {
        const char *name;
        QByteArray body;
        int code;
    } cases[] = {
        {"html", "<!doctype html><html><body>502 Bad Gateway</body></html>", UpdateManager::notJSON},
        {"truncated", "{\"vers\": [\"3.1,,1,,1,,1\"", UpdateManager::notJSON},
        {"empty", "", UpdateManager::notJSON},
        {"array", "[]", UpdateManager::wrongShape},
        {"no vers", "{\"latestFS\": 5}", UpdateManager::wrongShape},
        {"vers not array", "{\"vers\": \"3.1,,1,,1,,1\"}", UpdateManager::wrongShape},
        {"vers holds a number", "{\"vers\": [3.1]}", UpdateManager::wrongShape},
        {"three parts", "{\"vers\": [\"3.1,,1,,1\"]}", UpdateManager::badFeedEntry},
        {"date not a number", "{\"vers\": [\"3.1,,1,,soon,,1\"]}", UpdateManager::badFeedEntry},
        {"date with blank", "{\"vers\": [\"3.1,,1,, 5,,1\"]}", UpdateManager::badFeedEntry},
        {"version not numeric", "{\"vers\": [\"3.x,,1,,1,,1\"]}", UpdateManager::badVersion},
        {"version of one part", "{\"vers\": [\"3,,1,,1,,1\"]}", UpdateManager::badVersion},
    };
    for (const auto &c : cases) {
        // Past the hour, so every case is asked for real.
        clock.advance(3601);
        ZEBTestHttpResponse response;
        response.body = c.body;
        server.route(feedPath(), response);
        const auto answer = check();
        ASSERT_TRUE(answer.answered) << c.name;
        EXPECT_FALSE(answer.newer) << c.name;
        EXPECT_FALSE(answer.size) << c.name;
        // Both domain and code are checked, since a code has a meaning only within its domain.
        EXPECT_EQ(UpdateManager::lastFeedError().domain(), UpdateManager::errorDomain) << c.name;
        EXPECT_EQ(UpdateManager::lastFeedError().code(), c.code) << c.name;
        EXPECT_EQ(UpdateManager::feedVersions(), kept) << c.name;
        EXPECT_FALSE(UpdateManager::isFetchingFeed()) << c.name;
    }
    // An unusable running version is refused the same way.
    clock.advance(3601);
    serveFeed({vers(QStringLiteral("3.0"))});
    // The feed is good this time; the running version "2.x" alone makes the check fail.
    EXPECT_FALSE(check(QStringLiteral("2.x")).newer);
    EXPECT_EQ(UpdateManager::lastFeedError().code(), UpdateManager::badVersion);
}

TEST_F(UpdateFeed, ATransportFailureAnswersAbsent)
{
    // The port is read while the server still runs. The address below then points to a port where
    // nothing listens any more, so the connection itself fails.
    const quint16 port = server.port();
    server.stop();
    AppDefaults().setString(UpdateManager::defaults_UpdateFeedBaseURL, QStringLiteral("http://127.0.0.1:%1/feed").arg(port));
    const auto answer = check();
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.newer);
    EXPECT_EQ(UpdateManager::lastFeedError().code(), UpdateManager::transportFailure);
}

// The scheme and the host both matter: plain http passes for loopback hosts, https passes, and ftp
// is refused even for 127.0.0.1. No case gets an answer, because the allowed addresses should have
// no server behind them either, so the error code alone tells a refusal from a failed connection.
TEST_F(UpdateFeed, OnlyHttpsOrLoopbackEndpointsAreAsked)
{
    const struct {
        const char *base;
        bool allowed;
    } cases[] = {
        {"http://updates.example.org/apps", false},
        {"ftp://127.0.0.1/apps", false},
        {"file:///tmp/feed", false},
        {"not a url", false},
        {"http://localhost:1/feed", true},
        {"http://[::1]:1/feed", true},
        {"https://127.0.0.1:1/apps", true},
    };
    for (const auto &c : cases) {
        UpdateManager::resetForTesting();
        AppDefaults().setString(UpdateManager::defaults_UpdateFeedBaseURL, QString::fromLatin1(c.base));
        const auto answer = check();
        ASSERT_TRUE(answer.answered) << c.base;
        EXPECT_FALSE(answer.newer) << c.base;
        // Comparing the two conditions tests both directions: a forbidden address must give this
        // code, and an allowed one must give a different error.
        EXPECT_EQ(UpdateManager::lastFeedError().code() == UpdateManager::endpointRefused, !c.allowed) << c.base;
    }
}
