/*
 * Runs the update check in a chain of daily ticks and on request. Both paths end in
 * showNoticeIfNeeded(), which filters the answer and opens the notice or calls the presenter a
 * test has set. The started flag, the pending tick and that presenter live in one shared State.
 */
#include "libraries/updates/updatecheck/UpdateCheck.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/updatecheck/UpdateNoticeWindowController.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"

const QString defaults_AutoCheckForUpdates = QStringLiteral("zeb_autoCheckForUpdates");
const QString defaults_UpdaterLastIgnoredVersion = QStringLiteral("zeb_updaterLastIgnoredVersion");

namespace {

// In seconds: 24 * 60 * 60.
constexpr double kDay = 86400;

struct State {
    bool started = false;
    // Ends the tick chain of a test's run; the app never stops it.
    ZEBDispatchToken nextTick;
    UpdateCheck::NoticePresenter presenter;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

void UpdateCheck::startPeriodicUpdateCheck()
{
    if (state().started)
        return;
    state().started = true;
    periodicCheck();
}

void UpdateCheck::periodicCheck()
{
    // The next tick first, on the uptime clock, whatever the setting says.
    state().nextTick = ZEBDispatch::after(kDay, [] { periodicCheck(); });
    // Read at each tick, so a change of the setting takes effect at the next one without a
    // restart.
    if (!AppDefaults().boolValue(defaults_AutoCheckForUpdates))
        return;
    UpdateManager::checkForUpdates(NSApplication::appVersionMain(), [](auto versions, auto size) {
        showNoticeIfNeeded(versions, size, false);
    });
}

void UpdateCheck::checkForUpdates(bool forceShow)
{
    UpdateManager::checkForUpdates(NSApplication::appVersionMain(), [forceShow](auto versions, auto size) {
        showNoticeIfNeeded(versions, size, forceShow);
    });
}

void UpdateCheck::showNoticeIfNeeded(const std::optional<AvailableVersions> &versions,
                                     const std::optional<quint64> &fileSize, bool forceShow)
{
    // Applies to forced checks too: without a version and a size there is nothing to present.
    if (!versions || versions->isEmpty() || !fileSize)
        return;
    if (!forceShow) {
        // Only the first version counts. With 5.2 ignored, the notice stays away while 5.2 heads
        // the list and returns once 5.3 does.
        const ZEBDefaults &defaults = AppDefaults();
        if (defaults.contains(defaults_UpdaterLastIgnoredVersion)
            && defaults.string(defaults_UpdaterLastIgnoredVersion) == versions->first().version)
            return;
    }
    if (state().presenter)
        state().presenter(*versions, *fileSize);
    else
        UpdateNoticeWindowController::show(*versions, *fileSize);
}

void UpdateCheck::setNoticePresenterForTesting(NoticePresenter presenter)
{
    state().presenter = std::move(presenter);
}

bool UpdateCheck::isStarted()
{
    return state().started;
}

void UpdateCheck::resetForTesting()
{
    // Cancelled first, because the fresh State no longer holds the token of the pending tick.
    state().nextTick.cancel();
    state() = State();
}
