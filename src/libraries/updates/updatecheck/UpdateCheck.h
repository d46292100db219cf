#pragma once

#include "libraries/updates/releasenotes/AvailableVersion.h"

#include <QString>

#include <functional>
#include <optional>

// Keys of the update machinery's settings.
extern const QString defaults_AutoCheckForUpdates;          // Bool, standard defaults
extern const QString defaults_UpdaterLastIgnoredVersion;    // text, standard defaults
extern const QString groupdefaults_UpdaterWasStartedByApp;  // text, app-group defaults

// Asks the feed at launch and then once a day whether a newer version
// exists, and shows the update notice unless the user ignored that version.
// Static members only; main thread.
class UpdateCheck
{
public:
    // Starts the daily check (the first check runs during the call); later
    // calls do nothing. The chain of daily ticks lasts for the process.
    static void startPeriodicUpdateCheck();
    // One check now; forceShow skips the ignored-version test.
    static void checkForUpdates(bool forceShow);
    static void showNoticeIfNeeded(const std::optional<AvailableVersions> &versions,
                                   const std::optional<quint64> &fileSize, bool forceShow);

    // Tests put their own notice in place (nullptr: the update notice).
    using NoticePresenter = std::function<void(const AvailableVersions &versions, quint64 fileSize)>;
    static void setNoticePresenterForTesting(NoticePresenter presenter);
    static bool isStarted();
    static void resetForTesting();

private:
    static void periodicCheck();
    UpdateCheck() = delete;
};
