#pragma once

#include "app/ZEBUIProxy.h"

#include <QObject>

// The app's presence: the downloads window (Dock mode). Every request to show
// something goes through here so that nothing opens while the app quits or
// deletes its data. Without a tray host the app always runs in Dock mode;
// the stored "useMenuBarIcon" is left as the user chose it.
class ZEBAppUIProxy : public QObject, public ZEBUIProxy
{
    Q_OBJECT
public:
    static inline const QString useMenuBarIconKey = QStringLiteral("useMenuBarIcon");
    static inline const QString mainTableViewSelectionKey = QStringLiteral("mainTableViewSelection");

    // The one proxy, made (and installed as ZEBUIProxy::sharedProxy) on first
    // use; its presence is set up on the next turn of the main loop.
    static ZEBAppUIProxy *sharedProxy();
    static bool exists();
    // Drops the proxy (tests).
    static void resetForTesting();

    bool useMenuBarIcon() const override;
    void showAddDownloadSheet() override;
    bool shakeTableViewIconAtIndex(int index) override;
    void showMacsWindow() override;
    void showAboutWindow() override;
    void showPreferences() override;
    void temporarilyHideUIForMacDeletion() override;
    void resetTemporaryUIHidingAfterFailedDeletion() override;

    // -1 keeps the shown list; 0 this Mac, 1 other Macs, 2 unassigned.
    void changeSelectionTo(int section);
    void showDownloadsWindowOrPopover();
    // Closes the windows before the app ends; requests are dropped from now on.
    void prepareForTermination();
    bool isQuittingOrDeleting() const { return m_quitting || m_deleting; }
    bool isSetUp() const { return m_setUp; }

signals:
    void setUpFinished();
    // The interface came back after a deletion failed.
    void restoredAfterFailedDeletion();

private:
    ZEBAppUIProxy();
    ~ZEBAppUIProxy() override;
    void setUp();

    bool m_setUp = false;
    bool m_quitting = false;
    bool m_deleting = false;
};
