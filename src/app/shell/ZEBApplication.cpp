/*
 * Gives the process its name, version and icon, registers itself as the library's host
 * application, and answers that host's calls by passing them on. Updates and release notes go to
 * ReleaseNotesHostAnswers, tips to the library integration and the preferences window, and opened
 * URLs to the app delegate.
 */
#include "app/shell/ZEBApplication.h"

#include "app/preferences/ZEBPreferencesWindowController.h"
#include "app/shell/ZEBAppDelegate.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "libraries/base/ZEBArtwork.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/updates/updatecheck/ReleaseNotesHostAnswers.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "windows/ZEBUIProxy.h"

#include "CorvaneBuildConfig.h"

ZEBApplication::ZEBApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Corvane"));
    setApplicationVersion(QStringLiteral(CORVANE_VERSION_STRING));
    setDesktopFileName(QStringLiteral(CORVANE_IDENTIFIER_PREFIX));
    setWindowIcon(ZEBArtwork::appIcon());
    ZEBArtwork::useFallbackIconTheme();
    // Comes last, so that the library meets a host whose name, version and icon are already set.
    ZEBLibrary::setHostApplication(this);
}

void ZEBApplication::checkForUpdates(std::function<void(bool)> completion)
{
    ReleaseNotesHostAnswers::checkForUpdates(std::move(completion));
}

void ZEBApplication::showReleaseNotes(std::function<void(bool)> completion)
{
    ReleaseNotesHostAnswers::showReleaseNotes(std::move(completion));
}

void ZEBApplication::performUpdate()
{
    ReleaseNotesHostAnswers::performUpdate();
}

bool ZEBApplication::canGiveTips()
{
    return ZEBLibraryIntegration::canGiveTips();
}

void ZEBApplication::openGiveTipUI()
{
    ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy();
    if (!proxy)
        return;
    proxy->showPreferences();
    // The proxy refuses to show preferences while the app quits or deletes, and sharedController()
    // would then create a window nobody asked for.
    if (!ZEBPreferencesWindowController::isInstantiated())
        return;
    // The window may be gone when the delay ends, so it is held weakly.
    QPointer<ZEBPreferencesWindowController> weak(ZEBPreferencesWindowController::sharedController());
    // The window settles first, so that the switch to the tip pane animates.
    ZEBDispatch::after(0.25, [weak] {
        if (weak)
            weak->changePreferencePane(weak->itemWithIdentifier(ZEBPreferencesWindowController::tipItemIdentifier));
    });
}

double ZEBApplication::desiredWidth()
{
    return ZEBPreferencesWindowController::contentWidth;
}

void ZEBApplication::openURLs(const QList<QUrl> &urls)
{
    // Without a delegate the URLs are dropped.
    if (ZEBAppDelegate *delegate = ZEBAppDelegate::shared())
        delegate->openURLs(urls);
}
