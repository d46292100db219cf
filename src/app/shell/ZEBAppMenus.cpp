/*
 * Puts the app, Edit, Window and Help menus on a window's menu bar, reusing a Window menu that the
 * bar already has. The handlers find the proxy, delegate, undo manager or window controller when
 * an entry is triggered, so they hold no pointers to them. Undo and Redo are the exception in
 * state: they follow the main window's undo manager through a signal, whichever window the bar
 * belongs to. The Devices entry runs the same installation for the devices window, so both windows
 * offer the same entries.
 */
#include "app/shell/ZEBAppMenus.h"

#include "app/onboarding/ZEBSplashScreenViewController.h"
#include "app/shell/ZEBAppDelegate.h"
#include "app/shell/ZEBAppUIProxy.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/undo/ZEBUndoManager.h"
#include "windows/ZEBUIProxy.h"
#include "windows/macs/ZEBMacsWindowController.h"
#include "windows/menus/ZEBMenuKeys.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>

namespace ZEBAppMenus {

namespace {
// The English source doubles as lookup key and fallback: translate() returns it unchanged when the
// "ZEBAppMenus" context has no translation. Rewording a literal therefore cuts it off from its
// existing translations.
QString text(const char *source)
{
    return QCoreApplication::translate("ZEBAppMenus", source);
}
} // namespace

void installIn(QMenuBar *menuBar)
{
    // The windows ask for their menus before every show, so a repeat call must change nothing. The
    // app menu becomes a child of the bar below and is found here by its object name; the two
    // names have to stay the same.
    if (!menuBar || menuBar->findChild<QMenu *>(QStringLiteral("appMenu")))
        return;
    // The first action already on the bar, or null on an empty bar. Both inserts below go in front
    // of it, which gives app, Edit, then the window's own menus; with null, insertMenu() appends.
    QAction *before = menuBar->actions().value(0);

    auto *app = new QMenu(QStringLiteral("Corvane"), menuBar);
    app->setObjectName(QStringLiteral("appMenu"));
    QAction *about = app->addAction(text("About Corvane"), [] { ZEBLibraryIntegration::showAbout(); });
    about->setObjectName(QStringLiteral("aboutMenuItem"));
    // Menu roles matter on macOS, where Qt moves entries with the about and preferences roles into
    // the system's application menu.
    about->setMenuRole(QAction::AboutRole);
    app->addSeparator();
    QAction *add = app->addAction(text("Add Download…"), [] {
        if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
            proxy->showAddDownloadSheet();
    });
    add->setObjectName(QStringLiteral("addDownloadMenuItem"));
    add->setShortcut(QKeySequence::New);
    QAction *preferences = app->addAction(text("Preferences…"), [] {
        if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
            proxy->showPreferences();
    });
    preferences->setObjectName(QStringLiteral("preferencesMenuItem"));
    preferences->setShortcut(ZEBMenuKeys::preferences());
    preferences->setMenuRole(QAction::PreferencesRole);
    QAction *welcome = app->addAction(text("Welcome Pages…"), [] { ZEBSplashScreenViewController::showSplash(); });
    welcome->setObjectName(QStringLiteral("showSplashScreenMenuItem"));
    QAction *companionApps = app->addAction(text("Corvane for Phone and Tablet"),
                                            [] { QDesktopServices::openUrl(halvornCompanionAppsPageURL()); });
    companionApps->setObjectName(QStringLiteral("showiOSAppMenuItem"));
    app->addSeparator();
    // Fetches devices and downloads from the record store now rather than at
    // the next turn of the 30-s resync.
    QAction *resync = app->addAction(text("Sync Now"), [] {
        if (ZEBAppDelegate *delegate = ZEBAppDelegate::shared())
            delegate->resync();
    });
    resync->setObjectName(QStringLiteral("resyncMenuItem"));
    QAction *privacy = app->addAction(text("Privacy Policy"), [] { QDesktopServices::openUrl(halvornPrivacyPolicyURL()); });
    privacy->setObjectName(QStringLiteral("privacyPolicyMenuItem"));
    app->addSeparator();
    // The quit action comes from the delegate, and adding an existing action to a menu does not
    // transfer its ownership. Without a delegate at this moment the menu gets no quit entry, and
    // the check at the top keeps a later call from adding one.
    if (ZEBAppDelegate *delegate = ZEBAppDelegate::shared())
        app->addAction(delegate->quitMenuItem());

    auto *edit = new QMenu(text("Edit"), menuBar);
    edit->setObjectName(QStringLiteral("editMenu"));
    QAction *undo = edit->addAction(text("Undo"), [] {
        if (ZEBUndoManager *manager = ZEBCorvaneCommons::mainWindowUndoManager(); manager && manager->canUndo())
            manager->undo();
    });
    undo->setObjectName(QStringLiteral("undoMenuItem"));
    undo->setShortcuts(QKeySequence::Undo);
    QAction *redo = edit->addAction(text("Redo"), [] {
        if (ZEBUndoManager *manager = ZEBCorvaneCommons::mainWindowUndoManager(); manager && manager->canRedo())
            manager->redo();
    });
    redo->setObjectName(QStringLiteral("redoMenuItem"));
    // Every key the desktop knows for it (Ctrl+Shift+Z, and Ctrl+Y where that is usual).
    redo->setShortcuts(QKeySequence::Redo);
    // Titles and states follow the undo manager as it changes, not only when
    // the menu opens: a disabled entry's key does nothing.
    const auto refresh = [undo, redo] {
        // Asked for on each refresh, so a missing manager simply disables both entries and gives
        // them their plain titles.
        ZEBUndoManager *manager = ZEBCorvaneCommons::mainWindowUndoManager();
        undo->setEnabled(manager && manager->canUndo());
        redo->setEnabled(manager && manager->canRedo());
        undo->setText(manager ? manager->undoMenuItemTitle() : text("Undo"));
        redo->setText(manager ? manager->redoMenuItemTitle() : text("Redo"));
    };
    // The signal reports later changes only, so the first state is set by hand.
    refresh();
    // The Edit menu is the connection's context: when it is destroyed the connection ends, and the
    // two captured actions are its children, so the handler cannot run with dangling pointers.
    if (ZEBUndoManager *manager = ZEBCorvaneCommons::mainWindowUndoManager())
        QObject::connect(manager, &ZEBUndoManager::changed, edit, refresh);

    menuBar->insertMenu(before, app);
    menuBar->insertMenu(before, edit);

    // The lists and the devices window, wherever the downloads show, in the
    // window's own Window menu when it has one (its Zoom).
    QMenu *window = menuBar->findChild<QMenu *>(QStringLiteral("windowMenu"));
    // Remembered now because the pointer is set in either case below, and the end of the setup
    // must know whether the menu still needs a place on the bar.
    const bool windowHasMenu = window != nullptr;
    if (windowHasMenu) {
        window->addSeparator();
    } else {
        window = new QMenu(text("Window"), menuBar);
        window->setObjectName(QStringLiteral("windowMenu"));
    }
    QAction *downloads = window->addAction(text("Downloads"), [] {
        // No null check, as this sharedProxy() makes the proxy when there is none.
        ZEBAppUIProxy::sharedProxy()->showDownloadsWindowOrPopover();
    });
    downloads->setObjectName(QStringLiteral("showDownloadsMenuItem"));
    // The lists go by the names the window's sidebar gives them.
    const struct
    {
        const char *titleKey;
        const char *name;
        // Index of the list, counted from 0. It also picks the key: Qt::Key_1 + section gives
        // Ctrl+1 for 0 and Ctrl+3 for 2, so the numbers must stay consecutive.
        int section;
    } lists[] = {{"SelectionTableViewThisMac", "showLocalDownloadsMenuItem", 0},
                 {"SelectionTableViewOtherMacs", "showRemoteDownloadsMenuItem", 1},
                 {"SelectionTableViewUnassigned", "showUnassignedDownloadsMenuItem", 2}};
    for (const auto &list : lists) {
        // Copied for the handler, which runs long after the local table is gone.
        const int section = list.section;
        QAction *item = window->addAction(ZEBLocalizedText::text(QString::fromLatin1(list.titleKey)), [section] {
            // Show first, then select. In menu-bar mode a closed popup opens only after a delay,
            // so the selection that follows at once is stored in the defaults instead of being
            // sent to a popup.
            ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
            proxy->showDownloadsWindowOrPopover();
            proxy->changeSelectionTo(section);
        });
        item->setObjectName(QString::fromLatin1(list.name));
        // Ctrl+Alt+1 and 2 belong to the sort entries of the View menu.
        item->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + section)));
    }
    window->addSeparator();
    // Not through the proxy: the devices window stays reachable while the app quits.
    QAction *devices = window->addAction(text("Devices"), [] {
        ZEBMacsWindowController *macs = ZEBMacsWindowController::sharedController();
        // The devices window's bar needs its menus before it shows. From the second time on this
        // call returns at its first check.
        installIn(macs->menuBar());
        macs->show();
        macs->raise();
        macs->activateWindow();
    });
    devices->setObjectName(QStringLiteral("showMacsWindowMenuItem"));
    devices->setShortcut(ZEBMenuKeys::devicesWindow());
    // A menu that was found already has its place; one made here goes behind the window's own
    // menus and ahead of Help.
    if (!windowHasMenu)
        menuBar->addMenu(window);

    auto *help = new QMenu(text("Help"), menuBar);
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *deleteAll = help->addAction(text("Delete All Corvane Data…"), [] {
        if (ZEBAppDelegate *delegate = ZEBAppDelegate::shared())
            delegate->deleteAlliCloudData();
    });
    deleteAll->setObjectName(QStringLiteral("deleteAllDataMenuItem"));
    menuBar->addMenu(help);
}

} // namespace ZEBAppMenus
