/*
 * Connects the app's start to the shared libraries in two steps. initializeWithDefaults hands over
 * the app's identity and default settings and has to run before anything reads a setting.
 * finishLaunchSetup then marks the launch as finished, starts the update check and lets the app
 * delegate complete its own launch, with a process-wide flag keeping this to one run.
 * programDefaults only builds a map; a caller has to pass it in for it to take effect.
 */
#include "app/shell/ZEBLibraryIntegration.h"

#include "app/shell/ZEBAppDelegate.h"
#include "libraries/about/aboutscreen/AboutWindowController.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/updates/updatecheck/UpdateCheck.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include "CorvaneBuildConfig.h"

namespace {
bool g_launchContinuationRan = false;
}

QVariantMap ZEBLibraryIntegration::programDefaults()
{
    // The keys are plain strings repeated where a setting is read, such as
    // preventIdleSleepWhenRunning in ZEBPreferencesWindowController, so a renamed key has to
    // change in both places.
    return {
        {QStringLiteral("isFirstLaunch"), true},
        {QStringLiteral("hasShownSplashScreen"), false},
        {QStringLiteral("wantsFinishedDLRemoteNotifications"), true},
        {QStringLiteral("wantsFinishedDLInBrowserRemoteNotifications"), true},
        {QStringLiteral("wantsFailedDLRemoteNotifications"), true},
        {QStringLiteral("wantsDeviceRemoteNotifications"), false},
        {QStringLiteral("macsSorting"), qint64(0)},
        {QStringLiteral("dlSortingLocal"), qint64(0)},
        {QStringLiteral("dlSortingRemote"), qint64(0)},
        {QStringLiteral("dlSortingUnassigned"), qint64(0)},
        {QStringLiteral("useMenuBarIcon"), false},
        {QStringLiteral("allowedSimultaneousDownloads"), qint64(2)},
        {QStringLiteral("preventIdleSleepWhileDownloading"), false},
        {QStringLiteral("preventIdleSleepWhenRunning"), false},
        {QStringLiteral("localNotificationsShowDownloadFinishedNotification"), true},
        {QStringLiteral("localNotificationsShowDownloadFailedNotification"), true},
        {QStringLiteral("mainWindowVisible"), true},
        {QStringLiteral("lowerPriorityDownloads"), true},
        {QStringLiteral("openHTMLURLsInDefaultBrowser"), true},
    };
}

void ZEBLibraryIntegration::initializeWithDefaults(const std::optional<QVariantMap> &defaults,
                                                   const std::optional<QVariantMap> &groupDefaults)
{
    QVariantMap appDefaults = defaults.value_or(QVariantMap());
    // insert replaces an existing entry, so a caller's false for this key is overwritten; the
    // nineteen program defaults become twenty.
    appDefaults.insert(defaults_AutoCheckForUpdates, true);
    const QVariantMap groupAppDefaults = groupDefaults.value_or(QVariantMap());

    // Has to come before the AppDefaults call below, which registers what is handed over here.
    ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QStringLiteral("zebcrvnmac"),
                                             QStringLiteral("CRVNMC"), QStringLiteral(CORVANE_GROUP_ID),
                                             QUrl(QStringLiteral("https://halvorn.at/corvane/")),
                                             macAppStoreAppURL(QStringLiteral("6471850293")),
                                             QStringLiteral("6471850293"), QStringLiteral("1093"), appDefaults,
                                             groupAppDefaults);
    // The first use of the library's defaults registers the description's
    // defaults, so every setting reads its default before any window opens.
    (void)AppDefaults().contains(QStringLiteral("isFirstLaunch"));
}

void ZEBLibraryIntegration::finishLaunchSetup()
{
    if (g_launchContinuationRan)
        return;
    // Set before the work starts, so a call made from inside the steps below returns at once
    // instead of starting them again.
    g_launchContinuationRan = true;
    // From now on the Updater and the relaunch helper may ask this app to quit.
    ZEBWorkspace::markFinishedLaunching();
    UpdateCheck::startPeriodicUpdateCheck();
    // Without a delegate this step is skipped for good, because the flag is already set and a
    // later call returns early.
    if (ZEBAppDelegate *delegate = ZEBAppDelegate::shared())
        delegate->finishDidLaunch(false);
}

void ZEBLibraryIntegration::handleWhatsNewLink(const QUrl &)
{
}

void ZEBLibraryIntegration::showAbout()
{
    AboutWindowController::show(nullptr);
}

void ZEBLibraryIntegration::resetForTesting()
{
    // Only the flag goes back; the launch mark and a started update check are not undone.
    g_launchContinuationRan = false;
}
