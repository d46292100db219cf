#pragma once

#include "windows/ZEBUIProxy.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QMenu;
class QPixmap;
class ZEBDownloadsPopup;
class ZEBStatusItem;

// The app's presence: the downloads window (Dock mode) or the status item
// with its downloads popup (menu-bar mode), following "useMenuBarIcon" live.
// Every request to show something goes through here so that nothing opens
// while the app quits or deletes its data. Without a tray host the app runs
// in Dock mode; the stored "useMenuBarIcon" is left as the user chose it.
class ZEBAppUIProxy : public QObject, public ZEBUIProxy
{
    Q_OBJECT
public:
    static inline const QString useMenuBarIconKey = QStringLiteral("useMenuBarIcon");
    static inline const QString mainTableViewSelectionKey = QStringLiteral("mainTableViewSelection");
    // Delays of the popup: the click after a request, the add sheet's retry.
    static constexpr double popupClickDelay = 0.125;
    static constexpr double addSheetRetryDelay = 0.666;

    using StatusItemFactory = std::function<ZEBStatusItem *()>;

    // The one proxy, made (and installed as ZEBUIProxy::sharedProxy) on first
    // use; its presence is set up on the next turn of the main loop.
    static ZEBAppUIProxy *sharedProxy();
    static bool exists();
    // Drops the proxy (tests).
    static void resetForTesting();
    // Makes the status items from now on; null = the desktop's tray.
    static void setStatusItemFactory(StatusItemFactory factory);

    // Whether the user is working in one of the app's own windows. Qt counts
    // the app as active whenever any window of the process has the focus,
    // and the tray host hands it to the tray icon's embedded window after
    // every click on the icon: that one never counts.
    static bool ownWindowIsActive();

    bool useMenuBarIcon() const override;
    void showAddDownloadSheet() override;
    bool shakeTableViewIconAtIndex(int index) override;
    void showMacsWindow() override;
    void showAboutWindow() override;
    void showPreferences() override;
    void temporarilyHideUIForMacDeletion() override;
    void resetTemporaryUIHidingAfterFailedDeletion() override;
    // Deleting all data: everything but the window carrying the deletion's sheets goes.
    void temporarilyHideUIForTotalDeletion();

    // -1 keeps the shown list and builds it anew; 0 this Mac, 1 other Macs, 2 unassigned.
    void changeSelectionTo(int section);
    void showDownloadsWindowOrPopover();
    // Closes the windows before the app ends; requests are dropped from now on.
    void prepareForTermination();
    void closePopup();
    bool isQuittingOrDeleting() const { return m_quitting || m_deleting; }
    bool isSetUp() const { return m_setUp; }

    // Menu-bar mode: the status item, the popup (when open), the menu of the
    // status item's secondary click (while shown).
    ZEBStatusItem *statusItem() const;
    ZEBDownloadsPopup *popup() const;
    QMenu *statusItemMenu() const;
    // A click on the status item: toggles the popup, or with Alt shows the menu.
    void toggleDownloadsPopover();
    void showStatusItemMenu();

signals:
    void setUpFinished();
    // The interface came back after a deletion failed.
    void restoredAfterFailedDeletion();
    // A switch between the window and the status item finished its picture.
    void modeAnimationFinished();

private:
    ZEBAppUIProxy();
    ~ZEBAppUIProxy() override;
    void setUp();
    void toggleMenuBarIcon();
    bool createStatusItem();
    void dropStatusItem();
    void openPopup();
    void showDownloadsWindow();
    void showAddDownloadSheet(bool mayRetry);
    void animateToMenuBarIcon(bool toStatusItem, bool wasSetUp);
    QRect statusRect() const;
    void hideWindowsForDeletion(QWidget *keep);

    bool m_setUp = false;
    bool m_quitting = false;
    bool m_deleting = false;
    bool m_toggleQueued = false;
    QPointer<ZEBStatusItem> m_statusItem;
    QPointer<ZEBDownloadsPopup> m_popup;
    QPointer<QMenu> m_statusItemMenu;
};
