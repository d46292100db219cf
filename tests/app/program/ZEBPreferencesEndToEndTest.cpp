#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QLocalServer>

#include <gtest/gtest.h>

// The welcome pages and the preferences as a user meets them in the running program.
TEST(EndToEnd, AFreshHomeShowsTheWelcomePagesOnceAndTheMenuOpensThePreferences)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    Program program;
    // The tip pane asks its provider when shown: a port that refuses.
    program.setStandardDefault(QStringLiteral("zeb_tipProviderBaseURL"), QStringLiteral("http://127.0.0.1:9/tips"));
    program.setStandardDefault(QStringLiteral("zeb_tipCheckoutBaseURL"), QStringLiteral("http://127.0.0.1:9/checkout"));
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.showsWindow(QStringLiteral("ZEBSplashScreenViewController")); }, 90000))
        << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();
    EXPECT_EQ(probe.ask(QStringLiteral("text continueButton")), QStringLiteral("Continue"));
    ASSERT_TRUE(probe.click(QStringLiteral("continueButton")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return !probe.showsWindow(QStringLiteral("ZEBSplashScreenViewController")); }, 30000));

    ASSERT_TRUE(probe.click(QStringLiteral("preferencesMenuItem")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.showsWindow(QStringLiteral("ZEBPreferencesWindowController")); }, 30000))
        << probe.ask(QStringLiteral("windows")).toStdString();
    EXPECT_EQ(probe.ask(QStringLiteral("text launchAtLoginButton")), QStringLiteral("Open Corvane when you log in"));
    ASSERT_TRUE(probe.click(QStringLiteral("Cookies")));
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("text startLoginButton")) == QStringLiteral("Sign In to a Site…"); }, 30000));
    // The tip jar is the last pane; a click during the switch to Cookies is
    // ignored, so it is clicked until the pane shows (it names the app once shown).
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] {
            probe.ask(QStringLiteral("click zebcrvnmc_tbii_demtip"));
            return probe.ask(QStringLiteral("text headerField")) == QStringLiteral("Enjoying Corvane?");
        },
        30000))
        << probe.ask(QStringLiteral("text headerField")).toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();

    // The pages show once: the next launch in the same home goes straight to the downloads.
    QLocalServer::removeServer(probe.socketPath());
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
        << program.output().toStdString();
    EXPECT_FALSE(probe.showsWindow(QStringLiteral("ZEBSplashScreenViewController")));
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
