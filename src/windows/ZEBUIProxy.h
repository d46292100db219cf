#pragma once

// The app's presence (the status item and its popover in menu-bar mode, the
// downloads window in Dock mode) as the windows reach it. The app shell
// installs the one proxy of the process.
class ZEBUIProxy
{
public:
    virtual ~ZEBUIProxy() = default;

    // The installed proxy, or nullptr before the shell made one.
    static ZEBUIProxy *sharedProxy();
    // The caller keeps ownership; nullptr uninstalls.
    static void setSharedProxy(ZEBUIProxy *proxy);

    // Menu-bar mode: the standard default "useMenuBarIcon".
    virtual bool useMenuBarIcon() const = 0;
    // Opens the add-download sheet on whichever host is shown (or opens one).
    virtual void showAddDownloadSheet() = 0;
    // Shakes that sidebar icon of the shown content; false when none is shown.
    virtual bool shakeTableViewIconAtIndex(int index) = 0;
    virtual void showMacsWindow() = 0;
    virtual void showAboutWindow() = 0;
    virtual void showPreferences() = 0;
    virtual void temporarilyHideUIForMacDeletion() = 0;
    virtual void resetTemporaryUIHidingAfterFailedDeletion() = 0;
};
