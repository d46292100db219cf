#include "ZEBTestLockHolder.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSettings>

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

namespace {

QString standardSettings(Program &program)
{
    return program.home() + QStringLiteral("/config/Corvane/Corvane.conf");
}

// Opens the Preferences on their Downloads pane, as the user does.
void openDownloadsPane(const ZEBTestProbeClient &probe)
{
    ASSERT_TRUE(probe.click(QStringLiteral("preferencesMenuItem")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.showsWindow(QStringLiteral("ZEBPreferencesWindowController")); }, 30000))
        << probe.ask(QStringLiteral("windows")).toStdString();
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] {
            probe.ask(QStringLiteral("click Downloads"));
            return probe.ask(QStringLiteral("value allowedSimultaneousDownloads")) != QLatin1String("none");
        },
        30000));
}

// Sets simultaneous downloads to 7 and unticks "lower priority".
void changeTheDownloadsPane(const ZEBTestProbeClient &probe)
{
    EXPECT_EQ(probe.ask(QStringLiteral("spin allowedSimultaneousDownloads 7")), QStringLiteral("ok"));
    ASSERT_EQ(probe.ask(QStringLiteral("value lowerPriorityDownloads")), QStringLiteral("on"));
    ASSERT_TRUE(probe.click(QStringLiteral("lowerPriorityDownloads")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("value lowerPriorityDownloads")) == QLatin1String("off"); }, 30000));
}

bool fileHasTheChange(const QString &path)
{
    QSettings file(path, QSettings::IniFormat);
    return file.value(QStringLiteral("allowedSimultaneousDownloads")).toInt() == 7
        && file.value(QStringLiteral("lowerPriorityDownloads")).toString() == QLatin1String("false");
}

} // namespace

// Another program holds the app's settings while the user changes the
// Preferences, and still holds them when the app quits: the change is kept
// beside the settings, in effect at the next start, and written into them
// once the holder has gone.
TEST(EndToEnd, APreferencesChangeBehindAHeldLockIsInEffectAfterAQuitAReleaseAndARestart)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    using Kind = ZEBTestLockHolder::Kind;
    const struct {
        const char *name;
        Kind kind;
        bool groupToo; // the app group's settings are held as well
    } cases[] = {
        {"Corvane.conf.flock", Kind::CompanionExclusive, false},
        {"Corvane.conf.flock and Group.conf.flock", Kind::CompanionExclusive, true},
        {"QSettings' own lock of Corvane.conf, held", Kind::SettingsLockHeld, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        program.setStandardDefault(QStringLiteral("hasShownSplashScreen"), true);
        const QString settings = standardSettings(program);
        ZEBTestLockHolder holder(c.kind, settings);
        ASSERT_TRUE(holder.start());
        ZEBTestLockHolder groupHolder(Kind::CompanionExclusive,
                                      program.home() + QStringLiteral("/config/" CORVANE_GROUP_FOLDER "/Group.conf"));
        if (c.groupToo)
            ASSERT_TRUE(groupHolder.start());
        const ZEBTestProbeClient probe = program.probe();
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
            << program.output().toStdString();
        openDownloadsPane(probe);
        changeTheDownloadsPane(probe);
        // Nothing is shown: the change is kept, not lost.
        EXPECT_FALSE(probe.ask(QStringLiteral("windows")).contains(QLatin1String("QMessageBox")))
            << probe.ask(QStringLiteral("windows")).toStdString();
        EXPECT_EQ(program.terminate(30000), 0) << program.output().toStdString();
        EXPECT_FALSE(fileHasTheChange(settings));
        EXPECT_FALSE(program.output().contains(QLatin1String("nor kept"))) << program.output().toStdString();
        ASSERT_TRUE(holder.end());
        ASSERT_TRUE(groupHolder.end());

        QLocalServer::removeServer(probe.socketPath());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
            << program.output().toStdString();
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return fileHasTheChange(settings); }, 30000));
        openDownloadsPane(probe);
        EXPECT_EQ(probe.ask(QStringLiteral("value allowedSimultaneousDownloads")), QStringLiteral("7"));
        EXPECT_EQ(probe.ask(QStringLiteral("value lowerPriorityDownloads")), QStringLiteral("off"));
        const QDir folder = QFileInfo(settings).dir();
        EXPECT_TRUE(folder.entryList({QStringLiteral("Corvane.conf.unwritten-*")}, QDir::Files).isEmpty());
        EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    }
}

// A folder where the settings' lock goes: it is moved aside (never
// removed), the user is told where it went, and the Preferences are saved.
TEST(EndToEnd, AFolderInTheSettingsLocksPlaceIsMovedAsideAndNamedAndThePreferencesAreSaved)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    Program program;
    program.setStandardDefault(QStringLiteral("hasShownSplashScreen"), true);
    const QString settings = standardSettings(program);
    const QString lock = settings + QStringLiteral(".flock");
    ASSERT_TRUE(QDir().mkpath(lock + QStringLiteral("/inside")));
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("windows")).contains(QLatin1String("settingsFileSetAsideAlert")); }, 90000))
        << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();
    const QDir folder = QFileInfo(settings).dir();
    const QStringList aside = folder.entryList({QStringLiteral("Corvane.conf.flock.set-aside-*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo(folder.filePath(aside.first()) + QStringLiteral("/inside")).isDir()) << "moved whole";
    EXPECT_TRUE(probe.ask(QStringLiteral("text qt_msgbox_informativelabel")).contains(aside.first()))
        << probe.ask(QStringLiteral("text qt_msgbox_informativelabel")).toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("OK")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return !probe.ask(QStringLiteral("windows")).contains(QLatin1String("settingsFileSetAsideAlert")); }, 30000));

    openDownloadsPane(probe);
    changeTheDownloadsPane(probe);
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return fileHasTheChange(settings); }, 30000));
    EXPECT_TRUE(QFileInfo(lock).isFile());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
