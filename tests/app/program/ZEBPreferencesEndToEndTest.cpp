#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QFile>
#include <QLocalServer>

#include <csignal>

#include <gtest/gtest.h>

namespace {

// Whether the running process ignores the signal, as /proc tells.
bool ignoresSignal(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

// Presses the keys in the window once it is the active one.
bool pressKeys(const ZEBTestProbeClient &probe, const QString &window, const QString &keys)
{
    return ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("key %1 %2").arg(window, keys)) == QLatin1String("ok"); }, 30000);
}

} // namespace

// The welcome pages and the preferences as a user meets them in the running
// program, and Ctrl+Q quitting from whichever window is in front.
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
    // A write past a file-size limit fails that write; it does not end the app.
    EXPECT_TRUE(ignoresSignal(program.processId(), SIGXFSZ));
    // Preferences has no menu bar of its own: its Ctrl+Q quits all the same.
    ASSERT_TRUE(pressKeys(probe, QStringLiteral("ZEBPreferencesWindowController"), QStringLiteral("Ctrl+Q")))
        << probe.ask(QStringLiteral("windows")).toStdString();
    EXPECT_EQ(program.waitForExit(60000), 0) << program.output().toStdString();

    // The pages show once: the next launch in the same home goes straight to the downloads.
    QLocalServer::removeServer(probe.socketPath());
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
        << program.output().toStdString();
    EXPECT_FALSE(probe.showsWindow(QStringLiteral("ZEBSplashScreenViewController")));
    ASSERT_TRUE(pressKeys(probe, QStringLiteral("ZEBDownloadsWindowController"), QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(program.waitForExit(60000), 0) << program.output().toStdString();
}
