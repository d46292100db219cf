#include "app/onboarding/ZEBSplashScreenViewController.h"
#include "app/shell/ZEBSingleInstance.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/rules/ZEBUserNotificationPoster.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/notifications/ZEBNotificationRequest.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"

#include "ZEBAppShellHarness.h"
#include "ZEBTestDesktop.h"
#include "ZEBTestNotificationServer.h"
#include "ZEBTestPrivateBus.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

// Whether the user is in one of the app's windows is the desktop's to say:
// these cases run the app's real windows on an X server of their own, with a
// window manager, and another program whose window takes the focus.

namespace {

constexpr char kChildVariable[] = "ZEB_DESKTOP_FOCUS_CHILD";

// A download of this computer that finished, or failed after 750,000 bytes
// of unknown size; each one new, so that none replaces another's notification.
std::shared_ptr<ZEBLocalDownload> outcome(ZEBDownloadState state, int n)
{
    const bool failed = state == ZEBDownloadStateFailed;
    auto download = std::make_shared<ZEBLocalDownload>();
    download->setRecordID(QStringLiteral("%1-%2").arg(QLatin1String(failed ? "failed" : "finished")).arg(n));
    download->setFilename(download->recordID() + QStringLiteral(".bin"));
    download->setFilesize(failed ? -1 : 2000000);
    download->setBytesLoaded(failed ? 750000 : 0);
    download->setDownloadState(state);
    return download;
}

class AppDesktopFocusChild : public AppShellTest
{
protected:
    // Posts a finished and a failed download and gives the bodies the
    // desktop showed of them; a notification that always shows (one from
    // another device) marks the end of the wait.
    QStringList shownOfFinishedAndFailed()
    {
        const int n = ++count;
        const auto finished = outcome(ZEBDownloadStateFinished, n);
        const auto failed = outcome(ZEBDownloadStateFailed, n);
        ZEBUserNotificationPoster::postDownloadFinishedNotificationForDownload(finished, false);
        ZEBUserNotificationPoster::postDownloadFailedNotificationForDownload(failed, false);
        ZEBNotificationRequest marker;
        marker.identifier = QStringLiteral("marker-%1").arg(n);
        marker.title = marker.identifier;
        marker.userInfo = {{QStringLiteral("ck"), QVariantMap{}}};
        ZEBNotificationCenter::current().addNotificationRequest(marker);
        QStringList bodies;
        const bool marked = ZEBTestSupport::waitUntil([&] {
            bodies.clear();
            bool markerShown = false;
            for (const auto &[id, shown] : server->shown()) {
                markerShown = markerShown || shown.summary == marker.title;
                if (shown.body.contains(finished->filename()) || shown.body.contains(failed->filename()))
                    bodies << shown.body;
            }
            return markerShown;
        });
        EXPECT_TRUE(marked);
        bodies.sort();
        return bodies;
    }

    static bool inFront(QWidget *window)
    {
        return QGuiApplication::applicationState() == Qt::ApplicationActive && QApplication::activeWindow() == window;
    }
    static bool userElsewhere()
    {
        return QGuiApplication::applicationState() != Qt::ApplicationActive;
    }

    std::unique_ptr<ZEBTestNotificationServer> server;
    int count = 0;
};

} // namespace

// The app in a process of its own on the X server the test below starts.
TEST_F(AppDesktopFocusChild, DISABLED_Runs)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "only run by the desktop focus test";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    server = std::make_unique<ZEBTestNotificationServer>();
    ASSERT_TRUE(server->isRegistered());
    setUpLikeTheProgram();
    ZEBDefaults::standard().setBool(ZEBUserNotificationPoster::showFinishedNotificationKey, true);
    ZEBDefaults::standard().setBool(ZEBUserNotificationPoster::showFailedNotificationKey, true);
    ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, false);
    auto hooks = harness.hooks();
    hooks.desktopNotifications = true;
    delegate = std::make_unique<ZEBAppDelegate>(hooks);
    delegate->applicationWillFinishLaunching();
    delegate->finishDidLaunch(false);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([] { return downloadsWindowShown(); }));
    if (ZEBSplashScreenViewController::isInstantiated())
        ZEBSplashScreenViewController::shared()->close();
    ZEBDownloadsWindowController *window = ZEBDownloadsWindowController::sharedController();

    // The downloads window in front: the user sees the list already.
    window->activateWindow();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return inFront(window); }));
    EXPECT_EQ(shownOfFinishedAndFailed(), QStringList{});

    // Another program's window takes the focus.
    QProcess other;
    other.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-center"), QStringLiteral("Another program")});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(ZEBTestSupport::waitUntil(&AppDesktopFocusChild::userElsewhere))
        << "the window manager gave the focus to the other program";
    EXPECT_EQ(shownOfFinishedAndFailed(),
              (QStringList{QStringLiteral("failed-2.bin (750 KB)"), QStringLiteral("finished-2.bin (2.0 MB)")}));
    other.terminate();
    other.waitForFinished();

    // Back in the window, then every window of the app minimised.
    window->activateWindow();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return inFront(window); }));
    EXPECT_EQ(shownOfFinishedAndFailed(), QStringList{});
    window->showMinimized();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return window->isMinimized() && userElsewhere(); }));
    EXPECT_EQ(shownOfFinishedAndFailed().size(), 2);

    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return inFront(window); }));
    EXPECT_EQ(shownOfFinishedAndFailed(), QStringList{});
    std::fflush(stdout);
}

// Started again while its window is minimised, and again after the window
// was closed, the app brings the window back: normal, in front, with its list.
TEST_F(AppDesktopFocusChild, DISABLED_StartedAgainShowsItsWindow)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "only run by the desktop focus test";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    setUpLikeTheProgram();
    ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, false);
    clock.install();
    delegate = std::make_unique<ZEBAppDelegate>(harness.hooks());
    const QString service = QStringLiteral("reopen-test-%1").arg(QCoreApplication::applicationPid());
    ZEBSingleInstance first(service);
    ASSERT_TRUE(first.elect());
    delegate->takeReopenRequestsFrom(&first);
    auto startAgain = [&service] {
        ZEBSingleInstance later(service);
        QString error;
        return !later.elect(&error) && error.isEmpty() && later.forward({}, QDir::currentPath());
    };
    delegate->applicationWillFinishLaunching();
    delegate->finishDidLaunch(false);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([] { return downloadsWindowShown(); }));
    if (ZEBSplashScreenViewController::isInstantiated())
        ZEBSplashScreenViewController::shared()->close();
    clock.advance(ZEBAppDelegate::reopenGraceSeconds);
    auto showsItsList = [] {
        ZEBDownloadsWindowController *window = ZEBDownloadsWindowController::sharedController();
        ZEBBaseDownloadsViewController *list = window->cvctr()->currentViewController();
        return !window->isMinimized() && inFront(window) && list && list->isVisible();
    };

    ZEBDownloadsWindowController *window = ZEBDownloadsWindowController::sharedController();
    window->activateWindow();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return inFront(window); }));
    window->showMinimized();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return window->isMinimized() && userElsewhere(); }))
        << "the window manager minimised the window";
    ASSERT_TRUE(startAgain());
    EXPECT_TRUE(ZEBTestSupport::waitUntil(showsItsList)) << "minimised " << window->isMinimized();

    window->close();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([] { return !downloadsWindowShown(); }));
    ASSERT_TRUE(startAgain());
    EXPECT_TRUE(ZEBTestSupport::waitUntil(showsItsList));
    std::fflush(stdout);
}

namespace {

// Runs one of the child cases above in a process of its own on a desktop of its own.
void runOnADesktop(const char *childCase)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb): the app's windows need a real X server here";
    for (const char *program : {"openbox", "xmessage", "xprop"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            << program << " is missing (scripts/install-deps installs it)";
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestDesktop desktop;
    QString error;
    ASSERT_TRUE(desktop.start(&error)) << error.toStdString();
    const ZEBTestDesktop::Child child = desktop.runCase(
        QStringLiteral("AppDesktopFocusChild.") + QString::fromLatin1(childCase), QString::fromLatin1(kChildVariable), 90000);
    EXPECT_TRUE(child.passed()) << "ended " << child.ended << ", exit code " << child.exitCode << "\n"
                                << child.output.toStdString();
}

} // namespace

TEST(AppDesktopFocusTest, InWindowModeDownloadsNotifyWhileAnotherProgramOrNoWindowOfTheAppIsInFront)
{
    runOnADesktop("DISABLED_Runs");
}

TEST(AppDesktopFocusTest, StartingTheAppAgainBringsBackItsMinimisedOrClosedWindow)
{
    runOnADesktop("DISABLED_StartedAgainShowsItsWindow");
}
