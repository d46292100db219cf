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

// An X server of the test's own on a display it finds free, with a window manager.
class Desktop
{
public:
    ~Desktop()
    {
        for (QProcess *process : {&m_windowManager, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished();
            }
        }
    }

    // False with the reason in `error` when the display or its manager is not up.
    bool start(QString *error)
    {
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000)) {
            *error = QStringLiteral("Xvfb did not start");
            return false;
        }
        QByteArray number;
        ZEBTestSupport::waitUntil([&] {
            number += m_server.readAllStandardOutput();
            return number.contains('\n') || m_server.state() == QProcess::NotRunning;
        }, 30000);
        if (!number.contains('\n')) {
            *error = QStringLiteral("Xvfb named no display");
            return false;
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(10000)) {
            *error = QStringLiteral("openbox did not start (apt-get install openbox)");
            return false;
        }
        // The manager is in charge once it names its check window on the root.
        const bool managed = ZEBTestSupport::waitUntil([&] {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            probe.waitForFinished(5000);
            return probe.readAllStandardOutput().contains("window id");
        }, 30000);
        if (!managed) {
            *error = QStringLiteral("openbox did not take charge of the display");
            return false;
        }
        return true;
    }

    QString display() const { return m_display; }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
};

// Runs one of the child cases above in a process of its own on a desktop of its own.
void runOnADesktop(const char *childCase)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb): the app's windows need a real X server here";
    for (const char *program : {"openbox", "xmessage", "xprop"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            << program << " is missing (scripts/install-deps installs it)";
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    Desktop desktop;
    QString error;
    ASSERT_TRUE(desktop.start(&error)) << error.toStdString();

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), desktop.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    app.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=AppDesktopFocusChild.") + QString::fromLatin1(childCase),
               QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(app.waitForStarted(10000));
    QByteArray output;
    const bool ended = ZEBTestSupport::waitUntil([&] {
        output += app.readAll();
        return app.state() == QProcess::NotRunning;
    }, 90000);
    output += app.readAll();
    if (!ended) {
        app.kill();
        app.waitForFinished();
    }
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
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
