/*
 * Loads release notes from a local test server and checks which answers come from the network,
 * from the cache or from a fallback to another version. An answer has three forms that the cases
 * keep apart: a list of notes, an empty list, and no list at all with the cause in
 * lastVersionInfoError(). Notes that were read stay in a store shared by later loads, so request
 * counts on the server show whether a load used it. A load without public notes may consult the
 * feed and try its newest public version.
 */
#include "ZEBUpdatesTestFixture.h"

#include "ZEBTestSupport.h"

#include <QJsonDocument>

namespace {

// Adds the build, as in "3.1/310", because one reply can hold several notes for the same version.
QStringList versionsOf(const QList<UpdateInfo> &notes)
{
    QStringList out;
    for (const auto &n : notes)
        out.append(n.version + u'/' + n.build);
    return out;
}

} // namespace

using ReleaseNotesLoader = ZEBUpdatesTest;

TEST_F(ReleaseNotesLoader, AskesOncePerPublicNoteAndThenAnswersFromTheCacheAtOnce)
{
    serveNotes("2.1", QJsonArray{noteJSON("2.1", "210")});
    const auto first = load("2.1");
    ASSERT_TRUE(first.notes);
    EXPECT_EQ(versionsOf(*first.notes), QStringList{"2.1/210"});
    const auto requests = server.requests(notesPath("2.1"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().header("X-APPREQUEST"), "CRVNMC");

    // The flag is checked directly after the call without waiting, so a completion that arrives
    // later would fail the case.
    bool answered = false;
    UpdateManager::loadVersionInfo("2.1", std::nullopt, false, [&](std::optional<QList<UpdateInfo>> notes) {
        answered = true;
        ASSERT_TRUE(notes);
        EXPECT_EQ(notes->size(), 1);
    });
    EXPECT_TRUE(answered) << "a cached public note answers synchronously";
    EXPECT_EQ(server.requestCount(notesPath("2.1")), 1);
}

// The private note is kept in _versionInfo() but hidden from versionInfo(). It therefore does not
// count as a cached answer, and the second load makes a second request.
TEST_F(ReleaseNotesLoader, ANonPublicNoteIsAskedForAgain)
{
    serveNotes("2.1", QJsonArray{noteJSON("2.1", "210", 0)});
    serveFeed({});
    const auto first = load("2.1", true);
    ASSERT_TRUE(first.notes);
    EXPECT_TRUE(first.notes->isEmpty());
    EXPECT_TRUE(UpdateManager::_versionInfo().contains("2.1"));
    EXPECT_FALSE(UpdateManager::versionInfo().contains("2.1"));
    load("2.1", true);
    EXPECT_EQ(server.requestCount(notesPath("2.1")), 2);
}

// The answer is a list and may repeat a version, while the store holds one note per version.
// Builds 310 and 312 are both returned, but just 312 remains stored under "3.1". The private
// "3.1b" is stored without being returned.
TEST_F(ReleaseNotesLoader, RepliesKeepTheServersOrderAndOnlyPublicNotes)
{
    serveNotes("3.1", QJsonArray{noteJSON("3.1", "310"), noteJSON("3.1b", "311", 0), noteJSON("3.1", "312")});
    const auto answer = load("3.1");
    ASSERT_TRUE(answer.notes);
    EXPECT_EQ(versionsOf(*answer.notes), (QStringList{"3.1/310", "3.1/312"}));
    EXPECT_EQ(UpdateManager::_versionInfo().value("3.1").build, "312") << "the later note replaces the earlier";
    EXPECT_TRUE(UpdateManager::_versionInfo().contains("3.1b"));
}

TEST_F(ReleaseNotesLoader, WithoutPublicNotesFallsBackOnceToTheNewestPublicVersion)
{
    serveNotes("2.1", QJsonArray{});
    // 2.4 is newer but not public, so the fallback has to choose 2.3.
    serveFeed({vers("2.4", "240", false), vers("2.3", "230")});
    serveNotes("2.3", QJsonArray{noteJSON("2.3", "230")});
    const auto answer = load("2.1");
    ASSERT_TRUE(answer.notes);
    EXPECT_EQ(versionsOf(*answer.notes), QStringList{"2.3/230"});
    EXPECT_EQ(server.requestCount(feedPath()), 1);

    // An empty array again for the fallback's own request: absent.
    UpdateManager::resetForTesting();
    serveNotes("2.3", QJsonArray{});
    const auto again = load("2.1");
    EXPECT_TRUE(again.answered);
    EXPECT_FALSE(again.notes);
    // The reset clears the manager but neither the server's routes nor its counts. Two requests
    // for 2.3 are thus one from each load, which shows that a fallback without notes does not
    // start another one.
    EXPECT_EQ(server.requestCount(notesPath("2.3")), 2);
    EXPECT_EQ(server.requestCount(notesPath("2.1")), 2);
}

// Here the fallback finds no version to ask for, and the answer is an empty list. That differs
// from the case above, where a version was asked for and had no notes, which gives no list.
TEST_F(ReleaseNotesLoader, AFeedWithoutPublicVersionsEndsTheFallbackWithAnEmptyList)
{
    serveNotes("2.1", QJsonArray{noteJSON("2.1", "210", 0)});
    serveFeed({vers("2.4", "240", false)});
    const auto answer = load("2.1");
    ASSERT_TRUE(answer.notes);
    EXPECT_TRUE(answer.notes->isEmpty());
}

TEST_F(ReleaseNotesLoader, AnHtmlPageFallsBackOrAnswersAnEmptyList)
{
    server.route(notesPath("2.1"), ZEBTestHttpResponse::withStatus(404, "<html><body>Not found</body></html>"));
    serveFeed({vers("2.3", "230")});
    serveNotes("2.3", QJsonArray{noteJSON("2.3", "230")});
    const auto answer = load("2.1");
    ASSERT_TRUE(answer.notes);
    EXPECT_EQ(versionsOf(*answer.notes), QStringList{"2.3/230"});

    // With true as the second argument the same page leads to an empty list instead of the
    // fallback, and the parse error stays readable.
    const auto recall = load("2.1", true);
    ASSERT_TRUE(recall.notes);
    EXPECT_TRUE(recall.notes->isEmpty());
    EXPECT_EQ(UpdateManager::lastVersionInfoError().code(), UpdateManager::notJSON);
}

// Notes are taken in reply order until one fails. 3.2 and 3.1 come before the bad note and stay
// stored, the bad one ends the reading, and 2.9 behind it is not stored. The caller still gets no
// list, as the reply as a whole has failed.
TEST_F(ReleaseNotesLoader, ABadNoteSpoilsTheReplyButKeepsTheNotesBeforeIt)
{
    QJsonObject bad = noteJSON("3.0", "300");
    bad.insert("internalInfoVersion", 3);
    serveNotes("3.2", QJsonArray{noteJSON("3.2", "320"), noteJSON("3.1", "310"), bad, noteJSON("2.9", "290")});
    const auto answer = load("3.2");
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.notes);
    EXPECT_EQ(UpdateManager::lastVersionInfoError().code(), UpdateManager::badNote);
    EXPECT_EQ(UpdateManager::lastVersionInfoError().userInfo().value("DecodeErr").toInt(),
              int(UpdateInfo::DecodeErr::unknownInfoInternalVersion));
    // keys() returns the versions sorted, not in the order of the reply.
    EXPECT_EQ(UpdateManager::_versionInfo().keys(), (QStringList{"3.1", "3.2"}));

    bool answered = false;
    // 3.1 was not requested by itself; it came with the reply for 3.2 and is usable all the same.
    UpdateManager::loadVersionInfo("3.1", std::nullopt, false, [&](auto notes) { answered = notes && notes->size() == 1; });
    EXPECT_TRUE(answered) << "answered from the cache";
}

TEST_F(ReleaseNotesLoader, WrongTypedJsonAndTransportFailures)
{
    server.route(notesPath("2.1"), [](const ZEBTestHttpRequest &) {
        ZEBTestHttpResponse r;
        r.body = "[1, 2]";
        return r;
    });
    // The body is valid JSON, but its elements are numbers where note objects are needed, hence a
    // wrong shape and not a parse error.
    EXPECT_FALSE(load("2.1", true).notes->size());
    EXPECT_EQ(UpdateManager::lastVersionInfoError().code(), UpdateManager::wrongShape);

    const quint16 port = server.port();
    server.stop();
    Q_UNUSED(port);
    // Asks for a version that has not been loaded, so the stopped server has to be contacted and
    // the failure shows.
    const auto answer = load("2.2");
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.notes);
    EXPECT_EQ(UpdateManager::lastVersionInfoError().code(), UpdateManager::transportFailure);
}

TEST_F(ReleaseNotesLoader, TheRangeFormAsksWithTheCallingVersionAndAnswersFromTheCacheWhenComplete)
{
    serveFeed({vers("3.2", "320"), vers("3.1", "310"), vers("3.0", "300")});
    // The feed has to be read first, because the cache can be judged complete only against its
    // list of versions.
    ASSERT_TRUE(check().newer);
    serveNotes("3.1", QJsonArray{noteJSON("3.1", "310")});
    ASSERT_TRUE(load("3.1").notes);

    // Not every version before the calling one is cached: asked as a range.
    server.route("/feed/CRVNMC/3.1/3.0/", [&](const ZEBTestHttpRequest &) {
        ZEBTestHttpResponse r;
        r.body = QJsonDocument(QJsonArray{noteJSON("3.2", "320"), noteJSON("3.1", "310")}).toJson();
        return r;
    });
    const auto range = load("3.1", false, QString("3.0"));
    ASSERT_TRUE(range.notes);
    EXPECT_EQ(versionsOf(*range.notes), (QStringList{"3.2/320", "3.1/310"}));
    EXPECT_EQ(server.requestCount("/feed/CRVNMC/3.1/3.0/"), 1);

    // Now complete: the cache answers at once, in feed order up to the calling version.
    std::optional<QList<UpdateInfo>> cached;
    UpdateManager::loadVersionInfo("3.1", QString("3.0"), false, [&](auto notes) { cached = notes; });
    ASSERT_TRUE(cached);
    EXPECT_EQ(versionsOf(*cached), (QStringList{"3.2/320", "3.1/310"}));

    // A calling version equal to the newest entry needs nothing else.
    cached.reset();
    // No entry precedes 3.2 in the feed, so there is nothing to show and nothing to request.
    UpdateManager::loadVersionInfo("3.1", QString("3.2"), false, [&](auto notes) { cached = notes; });
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->isEmpty());
}

TEST_F(ReleaseNotesLoader, VersionsThatWouldLeaveTheEndpointAreNotAsked)
{
    const auto answer = load("..");
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.notes);
    EXPECT_EQ(UpdateManager::lastVersionInfoError().code(), UpdateManager::badVersion);
    // The slash is sent as %2F, so "2.1/.." is one harmlessly named path component and is
    // requested, unlike the bare ".." above.
    serveNotes("2.1%2F..", QJsonArray{noteJSON("x")});
    load("2.1/..");
    EXPECT_EQ(server.requestCount(notesPath("2.1%2F..")), 1) << "a slash stays inside its component";
}
