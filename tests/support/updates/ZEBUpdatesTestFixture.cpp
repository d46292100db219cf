/*
 * Gives update tests a fresh host whose feed and release notes come from a loopback server.
 * SetUp() clears global state, configures the app identity, starts the server and points the feed
 * at it; TearDown() undoes this. A test routes its answers with serveFeed() and serveNotes(), then
 * calls check() or load(), which start the request and wait for its completion. ZEBRequestGate can
 * hold a request on a server thread meanwhile.
 */
#include "ZEBUpdatesTestFixture.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/updates/releasenotes/UpdateInfo.h"
#include "platform/defaults/ZEBDefaults.h"

#include "CorvaneBuildConfig.h"
#include "ZEBTestSupport.h"

#include <QJsonDocument>

void ZEBRequestGate::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

// Notifies after the lock is released, so woken threads need not block on it again at once.
void ZEBRequestGate::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
    }
    m_cv.notify_all();
}

void ZEBRequestGate::waitWhileClosed()
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // The condition guards against spurious wakeups, and a gate closed again before a thread wakes
    // keeps holding it. With the gate open, wait() returns without releasing the lock, so
    // waiting() never sees a thread that just passes through.
    m_cv.wait(lock, [this] { return !m_closed; });
    --m_waiting;
}

int ZEBRequestGate::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void ZEBUpdatesTest::SetUp()
{
    // Cleared here as well as in TearDown(), so a test does not depend on what ran before it in
    // the process.
    ZEBLibrary::resetForTesting();
    ZEBDefaults::resetForTesting();
    UpdateManager::resetForTesting();
    UpdateInfo::setUserLanguagesForTesting(QStringList{QStringLiteral("en-US")});
    // The resource bundles come from the build tree's app bundle.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR)));
    NSApplication::resetIdentityForTesting();
    NSApplication::setAppName(QStringLiteral("Corvane"));
    NSApplication::setAppVersionMain(QStringLiteral("2.1"));
    NSApplication::setAppVersionSecondary(QStringLiteral("210"));
    // "CRVNMC" is also part of feedPath() and notesPath(); the three must change together, or
    // requests miss their routes.
    ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QStringLiteral("zebcrvnmac"), QStringLiteral("CRVNMC"),
                                             QStringLiteral("TEAMID.at.halvorn.Corvane.test"),
                                             QUrl(QStringLiteral("https://example.org/")), std::nullopt, std::nullopt,
                                             std::nullopt, QVariantMap{{QStringLiteral("zeb_autoCheckForUpdates"), true}},
                                             {});
    // On failure this returns from SetUp() and the test body is skipped. The server has to run
    // before its URL goes into the defaults.
    ASSERT_TRUE(server.start());
    AppDefaults().setString(UpdateManager::defaults_UpdateFeedBaseURL, server.url(QStringLiteral("/feed")).toString());
    clock.install();
    UpdateHandOff::install(&handOff);
}

void ZEBUpdatesTest::TearDown()
{
    // handOff is a member, so it is uninstalled before the fixture goes away.
    UpdateHandOff::install(nullptr);
    server.stop();
    // Let replies of stopped requests finish before the state is forgotten.
    ZEBTestSupport::drainMainQueue();
    // Only after the drain, so the late replies still run with the virtual clock installed.
    clock.uninstall();
    UpdateManager::resetForTesting();
    UpdateInfo::setUserLanguagesForTesting(std::nullopt);
    ZEBBundle::setMainBundleForTesting(std::nullopt);
    NSApplication::resetIdentityForTesting();
    ZEBLibrary::resetForTesting();
    ZEBDefaults::resetForTesting();
}

QByteArray ZEBUpdatesTest::feedJSON(const QStringList &versEntries, const QJsonValue &latestFS)
{
    QJsonObject object{{QStringLiteral("vers"), QJsonArray::fromStringList(versEntries)}};
    // Pass QJsonValue::Undefined to leave the member out; a plain QJsonValue() is null and is
    // written as null.
    if (!latestFS.isUndefined())
        object.insert(QStringLiteral("latestFS"), latestFS);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString ZEBUpdatesTest::vers(const QString &version, const QString &build, bool isPublic)
{
    // vers("2.2", "220") gives "2.2,,220,,800000000.5,,1".
    return QStringLiteral("%1,,%2,,800000000.5,,%3").arg(version, build, isPublic ? QStringLiteral("1") : QStringLiteral("0"));
}

void ZEBUpdatesTest::serveFeed(const QStringList &versEntries, const QJsonValue &latestFS)
{
    ZEBTestHttpResponse response;
    response.body = feedJSON(versEntries, latestFS);
    response.contentType = "application/json";
    server.route(feedPath(), response);
}

void ZEBUpdatesTest::serveNotes(const QString &version, const QJsonArray &notes)
{
    ZEBTestHttpResponse response;
    response.body = QJsonDocument(notes).toJson(QJsonDocument::Compact);
    response.contentType = "application/json";
    // The route ends in a slash: version "2.2" is served at "/feed/CRVNMC/2.2/".
    server.route(notesPath(version), response);
}

// isPublic and automatic go into the JSON as numbers, not booleans. A test can still add or remove
// members of the returned object before serving it.
QJsonObject ZEBUpdatesTest::noteJSON(const QString &version, const QString &build, int isPublic, int automatic)
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), build},
        {QStringLiteral("releaseDate"), 800000000.0},
        {QStringLiteral("isPublic"), isPublic},
        {QStringLiteral("automaticallyShowInApp"), automatic},
        {QStringLiteral("internalInfoVersion"), 2},
        {QStringLiteral("headlineStrings"),
         QJsonObject{{QStringLiteral("text"), QJsonObject{{QStringLiteral("en"), QStringLiteral("Headline %1").arg(version)}}}}},
    };
}

QJsonObject ZEBUpdatesTest::changeJSON(const QString &text, const QString &build)
{
    return QJsonObject{
        {QStringLiteral("build"), build},
        {QStringLiteral("changeText"), QJsonObject{{QStringLiteral("en"), text}}},
        {QStringLiteral("emphasized"), false},
    };
}

bool ZEBUpdatesTest::waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    return ZEBTestSupport::waitUntilInRealTime(clock, pred, timeoutMs);
}

ZEBUpdatesTest::FeedAnswer ZEBUpdatesTest::check(const QString &running)
{
    // Shared with the completion, which may still arrive after the wait timed out and this method
    // returned; a reference to a local would dangle by then.
    auto answer = std::make_shared<FeedAnswer>();
    UpdateManager::checkForUpdates(running, [answer](std::optional<AvailableVersions> newer, std::optional<quint64> size) {
        EXPECT_FALSE(answer->answered) << "completion called twice";
        answer->answered = true;
        answer->newer = newer;
        answer->size = size;
    });
    waitFor([answer] { return answer->answered; });
    // After a timeout answered is still false, which tells "no reply" apart from a reply without a
    // newer version.
    return *answer;
}

ZEBUpdatesTest::NotesAnswer ZEBUpdatesTest::load(const QString &version, bool isInternalRecall,
                                                 std::optional<QString> callingVersion)
{
    auto answer = std::make_shared<NotesAnswer>();
    // The order differs from load(): callingVersion comes before isInternalRecall here.
    UpdateManager::loadVersionInfo(version, callingVersion, isInternalRecall,
                                   [answer](std::optional<QList<UpdateInfo>> notes) {
        EXPECT_FALSE(answer->answered) << "completion called twice";
        answer->answered = true;
        answer->notes = notes;
    });
    waitFor([answer] { return answer->answered; });
    return *answer;
}
