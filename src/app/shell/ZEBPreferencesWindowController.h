#pragma once

// The launch-time half of the preferences: the window itself and the
// onboarding pages come with the preferences and onboarding work.
class ZEBPreferencesWindowController
{
public:
    // Checks the download folder and keeps the machine awake when the user asked for it.
    static void setupAppForPreferences();
    // The download folder exists, is a folder and is writable; otherwise it
    // is reset to the default one and the answer is false.
    static bool checkDownloadFolderAccessibility();
    // Shows the onboarding pages; false when this build has none to show.
    static bool showSplash();

private:
    ZEBPreferencesWindowController() = delete;
};
