/*
 * Passes the host's release-notes requests on to UpdateManager and the two windows, keeping no
 * state of its own. performUpdate() works from the last known list instead of asking for a new
 * check.
 */
#include "libraries/updates/updatecheck/ReleaseNotesHostAnswers.h"

#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowController.h"
#include "libraries/updates/updatecheck/UpdateNoticeWindowController.h"

#include <QApplication>

namespace ReleaseNotesHostAnswers {

void checkForUpdates(std::function<void(bool)> completion)
{
    UpdateManager::checkForUpdates(NSApplication::appVersionMain(),
                                   [completion](std::optional<AvailableVersions> newer, std::optional<quint64>) {
        // A missing list and an empty one both report false.
        if (completion)
            completion(newer && !newer->isEmpty());
    });
}

void showReleaseNotes(std::function<void(bool)> completion)
{
    // False shows the notes even when they are not flagged for automatic display.
    WhatsNewWindowController::show(false, std::move(completion));
}

void performUpdate()
{
    const auto updates = UpdateManager::lastKnownAvailableUpdates();
    if (updates && !updates->isEmpty())
        UpdateNoticeWindowController::show(*updates, UpdateManager::lastKnownFileSize());
    else
        QApplication::beep();
}

} // namespace ReleaseNotesHostAnswers
