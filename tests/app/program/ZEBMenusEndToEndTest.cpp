/*
 * Chooses menu entries in the running program by paths such as "Window/Devices" and then looks for
 * the effect elsewhere: in the program's output, a window's geometry, a field's text or the
 * address it opened. An "ok" from the probe tells only that the entry was chosen, so the effect is
 * waited for separately. Each test has its own Program and waits for the downloads window before
 * it uses a menu. Environment, defaults and feed routes are set before start(), and terminate()
 * must give 0 at the end.
 */
#include "ZEBTestHttpServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include "libraries/base/ZEBMakerLinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// The running program's own menu bars, walked as a user opens them: each entry
// must be there, be enabled and do its work.

namespace {

// The request names the window first, since more than one has a menu bar, and the path last: "menu
// ZEBMacsWindowController Window/Zoom". Asking is choosing: a call on an enabled entry sets it
// off, and one that cannot be chosen answers "disabled".
QString menu(const ZEBTestProbeClient &probe, const QString &window, const QString &path)
{
    return probe.ask(QStringLiteral("menu %1 %2").arg(window, path));
}

ZEBTestHttpResponse json(const QJsonDocument &document)
{
    ZEBTestHttpResponse response;
    response.body = document.toJson(QJsonDocument::Compact);
    response.contentType = "application/json";
    return response;
}

// texts("Welcome") gives {"text": {"en": "Welcome"}}. The headline takes this form; a change's
// changeText holds the language map directly, without the "text" level.
QJsonObject texts(const QString &english)
{
    return QJsonObject{{QStringLiteral("text"), QJsonObject{{QStringLiteral("en"), english}}}};
}

} // namespace

TEST(RunningAppMenus, TheAppMenuSyncsNowAndOpensThePrivacyPolicy)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    Program program;
    // Each finished fetch of the devices says so.
    program.setEnvironmentValue(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.trace.debug=true"));
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    const QString window = QStringLiteral("ZEBDownloadsWindowController");
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(window); }, 90000))
        << program.output().toStdString();
    // This text in the output marks a finished fetch. It is trace output, which the logging rule
    // above turns on; that rule has to be in the environment before the program starts.
    const QString fetched = QStringLiteral("retrieved all macs");
    // The launch's own fetch is let through first, so that it is not taken for the one asked for
    // below.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return program.output().contains(fetched); }, 90000))
        << program.output().toStdString();

    // A sync already running takes the request in (as it would a second
    // click), so the user's way applies: choose it again until a new fetch
    // of the devices follows.
    const int before = int(program.output().count(fetched));
    // The count must pass the one taken before the first try: with one fetch so far, a second is
    // needed. Each try gives it five seconds, so the ninety seconds leave room for about eighteen.
    // As the starting count stays fixed, a fetch that ends during a later try counts as well.
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] {
            if (menu(probe, window, QStringLiteral("Corvane/Sync Now")) != QLatin1String("ok"))
                return false;
            return ZEBTestSupport::waitUntil([&] { return program.output().count(fetched) > before; }, 5000);
        },
        90000))
        << menu(probe, window, QStringLiteral("Corvane/Sync Now")).toStdString() << program.output().toStdString();

    ASSERT_EQ(menu(probe, window, QStringLiteral("Corvane/Privacy Policy")), QLatin1String("ok"));
    // "opened" answers with the address the program asked to have opened. It is compared with the
    // library's own function, so the test keeps no second copy of the address.
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("opened")) == halvornPrivacyPolicyURL().toString(); }, 30000))
        << probe.ask(QStringLiteral("opened")).toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(RunningAppMenus, TheDevicesWindowZoomsAndItsEditMenuUndoesAndRedoesARename)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    Program program;
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    const QString downloads = QStringLiteral("ZEBDownloadsWindowController");
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(downloads); }, 90000))
        << program.output().toStdString();

    const QString macs = QStringLiteral("ZEBMacsWindowController");
    ASSERT_EQ(menu(probe, downloads, QStringLiteral("Window/Devices")), QLatin1String("ok"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(macs); }, 30000))
        << probe.ask(QStringLiteral("windows")).toStdString();

    // This computer's row comes once it is registered.
    QString name;
    // "none" means that the field is not there yet, and an empty text that it has no name yet. The
    // last answer stays in `name`, which the undo below must bring back exactly.
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] {
            name = probe.ask(QStringLiteral("text macNameField"));
            return !name.isEmpty() && name != QLatin1String("none");
        },
        90000))
        << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();

    const QString size = probe.ask(QStringLiteral("geometry ") + macs);
    ASSERT_EQ(menu(probe, macs, QStringLiteral("Window/Zoom")), QLatin1String("ok"));
    // Any change from the geometry read before the zoom will do, as the zoomed size is not fixed
    // here.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("geometry ") + macs) != size; }, 30000))
        << size.toStdString();

    // Nothing to undo yet: the entry is there but cannot be chosen.
    EXPECT_EQ(menu(probe, macs, QStringLiteral("Edit/undoMenuItem")), QLatin1String("disabled"));
    const QString renamed = QStringLiteral("Attic Box");
    ASSERT_EQ(probe.ask(QStringLiteral("type macNameField ") + renamed), QLatin1String("ok"));
    // Only the start is compared, which leaves room for more text after the typed name.
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("text macNameField")).startsWith(renamed); }, 30000))
        << probe.ask(QStringLiteral("text macNameField")).toStdString();

    // The same entry answered "disabled" before the rename, so "ok" here shows that the rename
    // made it available.
    ASSERT_EQ(menu(probe, macs, QStringLiteral("Edit/undoMenuItem")), QLatin1String("ok"));
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text macNameField")) == name; }, 30000))
        << probe.ask(QStringLiteral("text macNameField")).toStdString() << " / " << name.toStdString();
    // Redo follows only after the old name was waited for; otherwise the check below could pass on
    // the text typed at first, before any undo.
    ASSERT_EQ(menu(probe, macs, QStringLiteral("Edit/redoMenuItem")), QLatin1String("ok"));
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("text macNameField")).startsWith(renamed); }, 30000))
        << probe.ask(QStringLiteral("text macNameField")).toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(RunningAppMenus, ALinkIntoTheAppInWhatsNewReachesTheApp)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    // The running version is the newest; its note has a change that shows
    // something in the app.
    server.route("/feed/CRVNMC",
                 json(QJsonDocument(QJsonObject{{QStringLiteral("vers"), QJsonArray{QStringLiteral("1.0.0,,1,,800000000.5,,1")}},
                                                {QStringLiteral("latestFS"), 5242880}})));
    // The change has the build of its note, "1", and a link of the app's own scheme, which the
    // button at the end of the test passes on.
    const QJsonObject change{{QStringLiteral("build"), QStringLiteral("1")},
                             {QStringLiteral("changeText"),
                              QJsonObject{{QStringLiteral("en"), QStringLiteral("Downloads have a list of their own")}}},
                             {QStringLiteral("emphasized"), false},
                             {QStringLiteral("link"), QStringLiteral("zebcrvnmac://downloads")}};
    const QJsonObject note{
        {QStringLiteral("version"), QStringLiteral("1.0.0")},
        {QStringLiteral("build"), QStringLiteral("1")},
        {QStringLiteral("releaseDate"), 800000000.0},
        {QStringLiteral("isPublic"), 1},
        {QStringLiteral("automaticallyShowInApp"), 0},
        {QStringLiteral("internalInfoVersion"), 2},
        {QStringLiteral("headlineStrings"), texts(QStringLiteral("Welcome"))},
        {QStringLiteral("featureStrings"), QJsonArray{change}},
    };
    // The version in this path is the one in the feed's only entry, so the running 1.0.0 finds its
    // own note.
    server.route("/feed/CRVNMC/1.0.0/", json(QJsonDocument(QJsonArray{note})));

    Program program;
    program.setStandardDefault(QStringLiteral("zeb_updateFeedBaseURL"), server.url(QStringLiteral("/feed")).toString());
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    const QString downloads = QStringLiteral("ZEBDownloadsWindowController");
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(downloads); }, 90000))
        << program.output().toStdString();
    ASSERT_EQ(menu(probe, downloads, QStringLiteral("Corvane/About Corvane")), QLatin1String("ok"));
    // The button's text is awaited before the click, as it offers What's New only once the feed
    // has been read.
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("text updateButton")).contains(QLatin1String("New")); }, 30000))
        << probe.ask(QStringLiteral("text updateButton")).toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("updateButton")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("WhatsNewWindowController")); },
                                          30000))
        << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();

    // The change's button hands its link to the application object, which
    // passes it on as a link opened with the app: one of the app's own
    // scheme goes to the add sheet whole, which says why it cannot be saved.
    ASSERT_FALSE(program.output().contains(QStringLiteral("\u201czebcrvnmac:\u201d")));
    // The message was not in the output just before this click, so its appearance afterwards is
    // due to the button.
    ASSERT_TRUE(probe.click(QStringLiteral("moreButton")));
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return program.output().contains(QStringLiteral("\u201czebcrvnmac:\u201d")); }, 30000))
        << program.output().toStdString();
    EXPECT_TRUE(probe.ask(QStringLiteral("text urlField")).startsWith(QLatin1String("zebcrvnmac:")));
    // Nothing may have been handed to the desktop: a link of the app's own scheme stays inside,
    // unlike the privacy policy, whose address "opened" reports.
    EXPECT_TRUE(probe.ask(QStringLiteral("opened")).isEmpty());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
