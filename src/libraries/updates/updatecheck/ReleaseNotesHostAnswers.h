#pragma once

#include <functional>

// What the app's application object answers when the About window asks it
// (UIHelper_ReleaseNotes): the host forwards its answers here.
namespace ReleaseNotesHostAnswers {

// True exactly when the feed lists newer versions.
void checkForUpdates(std::function<void(bool)> completion);
// What's New for the running version; true when it was shown.
void showReleaseNotes(std::function<void(bool)> completion);
// The notice for the newer versions the feed last listed; a beep without any.
void performUpdate();

} // namespace ReleaseNotesHostAnswers
