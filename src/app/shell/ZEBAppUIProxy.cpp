/*
 * Presents the app either as a downloads window or as a status item with a popup, and sends
 * requests to whichever is there. The mode is read from m_statusItem: set means menu-bar mode,
 * null means window mode, whatever the stored preference says. sharedProxy() queues setUp(), which
 * makes the first presentation through toggleMenuBarIcon(); later changes of the preference queue
 * the same method. While m_quitting or m_deleting is set, requests to show something return
 * without effect. Popup, menu and status item are held in QPointers, so each reads as null once
 * its object is gone.
 */
#include "app/shell/ZEBAppUIProxy.h"

#include "app/ZEBStatusItem.h"
#include "app/preferences/ZEBPreferencesWindowController.h"
#include "app/shell/ZEBAppDelegate.h"
#include "app/shell/ZEBAppMenus.h"
#include "app/shell/ZEBDownloadsPopup.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "app/shell/ZEBSystemTrayStatusItem.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/downloads/ZEBDownloadsWindowController.h"
#include "windows/macs/ZEBMacsWindowController.h"
#include "windows/menus/ZEBMenuKeys.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>
#include <QtDebug>

namespace {
// Made by sharedProxy() and freed by resetForTesting().
ZEBAppUIProxy *g_proxy = nullptr;
// Empty means the desktop's tray. It outlives resetForTesting(), so a test's factory also serves
// the next proxy.
ZEBAppUIProxy::StatusItemFactory g_statusItemFactory;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Whether `widget` is `ancestor` or one of its windows (its sheets).
bool belongsTo(const QWidget *widget, const QWidget *ancestor)
{
    // Starts with the widget itself, so a window belongs to itself. A sheet is a window of its
    // own, but parentWidget() still leads from it to its owner.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

bool windowsCanBeAnimated()
{
    // Wayland gives clients no say over where their windows go.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
} // namespace

ZEBAppUIProxy *ZEBAppUIProxy::sharedProxy()
{
    if (!g_proxy) {
        // Published before setUp() is queued, so code that runs during the set-up and asks for the
        // proxy gets this one instead of making a second.
        g_proxy = new ZEBAppUIProxy();
        ZEBUIProxy::setSharedProxy(g_proxy);
        ZEBDispatch::main(g_proxy, [] { g_proxy->setUp(); });
    }
    return g_proxy;
}

bool ZEBAppUIProxy::exists()
{
    return g_proxy != nullptr;
}

void ZEBAppUIProxy::resetForTesting()
{
    if (ZEBDownloadsWindowController::exists())
        ZEBDownloadsWindowController::sharedController()->prepareForDealloc();
    if (g_proxy) {
        // Withdrawn before the delete, so that nobody is handed a pointer to a proxy being
        // destroyed.
        ZEBUIProxy::setSharedProxy(nullptr);
        delete g_proxy;
        g_proxy = nullptr;
    }
}

void ZEBAppUIProxy::setStatusItemFactory(StatusItemFactory factory)
{
    g_statusItemFactory = std::move(factory);
}

ZEBAppUIProxy::ZEBAppUIProxy()
{
    connect(&ZEBDefaults::standard(), &ZEBDefaults::valueChanged, this, [this](const QString &key) {
        // Changes before the set-up need no answer, since setUp() reads the setting itself.
        // Afterwards m_toggleQueued merges changes made in one go: off, on, off before the queue
        // runs gives a single toggle, which reads the final value.
        if (key != useMenuBarIconKey || !m_setUp || m_toggleQueued)
            return;
        m_toggleQueued = true;
        ZEBDispatch::main(this, [this] {
            // Cleared before the toggle, so that a change made while it runs queues another.
            m_toggleQueued = false;
            toggleMenuBarIcon();
        });
    });
}

ZEBAppUIProxy::~ZEBAppUIProxy()
{
    // The popup has no parent and must be deleted here. It is disconnected first, so that a closed
    // signal sent on its way out does not reach a proxy that is half destroyed.
    if (m_popup) {
        m_popup->disconnect(this);
        delete m_popup;
    }
    delete m_statusItemMenu;
    delete m_statusItem;
}

ZEBStatusItem *ZEBAppUIProxy::statusItem() const
{
    return m_statusItem;
}

ZEBDownloadsPopup *ZEBAppUIProxy::popup() const
{
    return m_popup;
}

QMenu *ZEBAppUIProxy::statusItemMenu() const
{
    return m_statusItemMenu;
}

void ZEBAppUIProxy::setUp()
{
    if (m_setUp)
        return;
    // Runs while m_setUp is still false: that tells it this is the first presentation, which
    // appears without an animation.
    toggleMenuBarIcon();
    m_setUp = true;
    emit setUpFinished();
}

bool ZEBAppUIProxy::ownWindowIsActive()
{
    // The desktop says who is in front: Qt keeps the application's state
    // from the window manager's focus changes. A minimised window is never
    // the one the user works in, whatever focus it was left with.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    const QWidget *window = QApplication::activeWindow();
    if (!window || !window->isVisible() || window->isMinimized())
        return false;
    // Qt's XEmbed tray icon is a widget of its own making.
    return !window->inherits("QSystemTrayIconSys")
           && window->objectName() != QLatin1String("QSystemTrayIconSys");
}

// The stored choice, not the current mode: with no tray host it can be true while the app lives in
// its window. Code that needs the mode tests m_statusItem.
bool ZEBAppUIProxy::useMenuBarIcon() const
{
    return AppDefaults().boolValue(useMenuBarIconKey);
}

// ---------------------------------------------------------------------------
// Modes

void ZEBAppUIProxy::toggleMenuBarIcon()
{
    if (isQuittingOrDeleting())
        return;
    // Taken before m_setUp turns true below, because the animation depends on whether something
    // was presented earlier.
    const bool wasSetUp = m_setUp;
    if (useMenuBarIcon()) {
        if (m_statusItem)
            return;
        if (createStatusItem()) {
            m_setUp = true;
            // The item may be dropped, or the app may begin to quit, during the delay, so both are
            // checked again when it ends.
            ZEBDispatch::after(popupClickDelay, this, [this, wasSetUp] {
                if (m_statusItem && !isQuittingOrDeleting())
                    animateToMenuBarIcon(true, wasSetUp);
            });
            return;
        }
        qInfo("corvane: the desktop shows no tray icons; Corvane stays in its window");
    }
    // Reached when the window is wanted or when no status item could be made. In the second case
    // m_statusItem is null, so the downloads window opens.
    m_setUp = true;
    if (m_statusItem) {
        // From the status item back into the window.
        animateToMenuBarIcon(false, wasSetUp);
        // Popup and icon go only after the animation has been started, since it takes its starting
        // rectangle from them.
        closePopup();
        dropStatusItem();
        return;
    }
    showDownloadsWindow();
}

bool ZEBAppUIProxy::createStatusItem()
{
    // A factory may return null, which counts as no tray. An item that reports itself unavailable
    // is deleted here; only an accepted one gets the proxy as its parent.
    ZEBStatusItem *item = g_statusItemFactory ? g_statusItemFactory() : new ZEBSystemTrayStatusItem();
    if (!item)
        return false;
    if (!item->isAvailable()) {
        delete item;
        return false;
    }
    item->setParent(this);
    connect(item, &ZEBStatusItem::clicked, this, [this](ZEBStatusItem::Click click) {
        if (isQuittingOrDeleting())
            return;
        // queryKeyboardModifiers() asks the system for the keys held now. keyboardModifiers()
        // knows only what the app's last events said, and a click on the tray need not come with a
        // key event.
        if (click == ZEBStatusItem::Click::Context
            || (QGuiApplication::queryKeyboardModifiers() & ZEBCorvaneCommons::optionKey))
            showStatusItemMenu();
        else
            toggleDownloadsPopover();
    });
    item->show();
    // From here on the other methods see menu-bar mode.
    m_statusItem = item;
    return true;
}

void ZEBAppUIProxy::dropStatusItem()
{
    // The menu's own Quit brings us here while the menu is still inside its
    // click: it goes once that click has returned to the event loop.
    if (m_statusItemMenu) {
        m_statusItemMenu->hide();
        m_statusItemMenu->deleteLater();
        m_statusItemMenu = nullptr;
    }
    if (!m_statusItem)
        return;
    m_statusItem->hide();
    // Deleting the item nulls the QPointer, and that returns the proxy to window mode.
    delete m_statusItem;
}

QRect ZEBAppUIProxy::statusRect() const
{
    // The best known place wins: the open popup, then the icon. Failing both, it is a 24 by 24
    // square centred on the pointer's x at the top of the usable screen: a pointer at x 500 with
    // top 0 gives (488, 0, 24, 24).
    if (m_popup)
        return m_popup->frameGeometry();
    QRect rect = m_statusItem ? m_statusItem->geometry() : QRect();
    if (rect.isValid() && !rect.isEmpty())
        return rect;
    // The host does not say where the icon is: under the pointer, at the top.
    const QPoint cursor = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const int top = screen ? screen->availableGeometry().top() : 0;
    return QRect(cursor.x() - 12, top, 24, 24);
}

void ZEBAppUIProxy::animateToMenuBarIcon(bool toStatusItem, bool wasSetUp)
{
    // Stays null on the first presentation, which leads to an empty picture and an immediate
    // finish. Towards the window, sharedController() may create it; towards the status item only
    // an existing window is used, as making one just to remove it would be pointless.
    QPointer<ZEBDownloadsWindowController> window;
    if (wasSetUp) {
        if (!toStatusItem)
            window = ZEBDownloadsWindowController::sharedController();
        else if (ZEBDownloadsWindowController::exists())
            window = ZEBDownloadsWindowController::sharedController();
    }
    // A hidden window has nothing to fly from, so it is released without a picture.
    if (toStatusItem && window && !window->isVisible()) {
        window->prepareForDealloc();
        window = nullptr;
    }

    const QRect statusFrame = statusRect();
    const QRect windowFrame = window ? window->frameGeometry() : QRect();
    const QRect start = toStatusItem ? windowFrame : statusFrame;
    const QRect end = toStatusItem ? statusFrame : windowFrame;
    // Towards the window the picture is of the window about to show.
    QPixmap picture;
    // The menus go in before the grab, so that the picture shows the same menu bar as the window
    // that replaces it. grab() renders the widget even when it is not on screen.
    if (window) {
        if (!toStatusItem)
            ZEBAppMenus::installIn(window->menuBar());
        picture = window->grab();
    }

    // Picture and rectangles are copies by now, so the window can go before the animation begins.
    if (toStatusItem && window) {
        window->prepareForDealloc();
        window = nullptr;
    }

    // The animation belongs to the flying label, which has no parent and can outlive the proxy, so
    // finish must check that the proxy still exists.
    QPointer<ZEBAppUIProxy> self(this);
    auto finish = [self, toStatusItem, window] {
        if (!self)
            return;
        // The real window appears only at the end of the flight, and not at all if quitting or
        // deleting began meanwhile. The finished signal is sent either way.
        if (!toStatusItem && !self->isQuittingOrDeleting())
            self->showDownloadsWindow();
        emit self->modeAnimationFinished();
    };

    const double duration = wasSetUp ? ZEBCorvaneCommons::animationDurationRespectingModifier(true) : 0;
    // Without a picture, a duration, two usable rectangles or a platform that lets windows be
    // moved, the switch happens at once. finish() then runs inside this call, so
    // modeAnimationFinished is emitted before it returns.
    if (picture.isNull() || duration <= 0 || start.isEmpty() || end.isEmpty() || !windowsCanBeAnimated()) {
        finish();
        return;
    }
    // A bare window that carries the picture. The flags let clicks pass through it and keep it
    // from taking the focus from the window the user is in; scaled contents make the picture
    // shrink or grow with the geometry.
    auto *flier = new QLabel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                          | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    flier->setObjectName(QStringLiteral("modeAnimationWindow"));
    flier->setAttribute(Qt::WA_TranslucentBackground);
    flier->setAttribute(Qt::WA_ShowWithoutActivating);
    flier->setScaledContents(true);
    flier->setPixmap(picture);
    flier->setGeometry(start);
    flier->setWindowOpacity(toStatusItem ? 1.0 : 0.5);
    flier->show();

    auto *group = new QParallelAnimationGroup(flier);
    auto *frame = new QPropertyAnimation(flier, "geometry", group);
    frame->setStartValue(start);
    frame->setEndValue(end);
    // No start value is set, so the animation starts from the opacity the label has now: 1.0 to
    // 0.5 towards the icon, 0.5 to 1.0 towards the window.
    auto *alpha = new QPropertyAnimation(flier, "windowOpacity", group);
    alpha->setEndValue(toStatusItem ? 0.5 : 1.0);
    for (QPropertyAnimation *animation : {frame, alpha}) {
        // The duration is in seconds and Qt wants milliseconds: 0.25 becomes 250.
        animation->setDuration(int(duration * 1000));
        animation->setEasingCurve(QEasingCurve::OutQuad);
    }
    connect(group, &QAbstractAnimation::finished, flier, [flier, finish] {
        // The real window comes up before the picture goes, so there is no gap between them. The
        // label owns the animation group whose signal is being handled, hence deleteLater() and
        // not delete.
        finish();
        flier->close();
        flier->deleteLater();
    });
    group->start();
}

// ---------------------------------------------------------------------------
// The popup and the status item's menu

void ZEBAppUIProxy::toggleDownloadsPopover()
{
    if (isQuittingOrDeleting() || !m_statusItem)
        return;
    if (m_popup) {
        closePopup();
        return;
    }
    openPopup();
}

void ZEBAppUIProxy::openPopup()
{
    auto *popup = new ZEBDownloadsPopup();
    m_popup = popup;
    // Clears m_popup only if it still points to this popup: closePopup() has already let go of it,
    // and a new one may have taken its place.
    connect(popup, &ZEBDownloadsPopup::closed, this, [this, popup] {
        if (m_popup == popup)
            m_popup = nullptr;
    });
    popup->placeAt(m_statusItem ? m_statusItem->geometry() : QRect());
    popup->show();
    popup->raise();
    popup->activateWindow();
    popup->content()->setFocus();
}

void ZEBAppUIProxy::closePopup()
{
    if (ZEBDownloadsPopup *popup = m_popup) {
        // Cleared before close(), so that code running during the close already sees no popup.
        m_popup = nullptr;
        popup->close();
    }
}

void ZEBAppUIProxy::showStatusItemMenu()
{
    if (isQuittingOrDeleting() || !m_statusItem)
        return;
    // The last menu may still be inside a click of its own: it goes once
    // that has returned to the event loop.
    if (QMenu *old = m_statusItemMenu) {
        m_statusItemMenu = nullptr;
        old->hide();
        old->deleteLater();
    }
    auto *menu = new QMenu(text("CorvanePopoverMenu"));
    menu->setObjectName(QStringLiteral("statusItemMenu"));
    // The menu deletes itself when closed, and the QPointer then reads null, so statusItemMenu()
    // returns a menu only while one exists.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *about = menu->addAction(text("PopoverMenuAbout"), this, [] { ZEBLibraryIntegration::showAbout(); });
    about->setObjectName(QStringLiteral("statusItemAboutItem"));
    QAction *preferences = menu->addAction(text("PopoverMenuPreferences"), this, [this] { showPreferences(); });
    preferences->setObjectName(QStringLiteral("statusItemPreferencesItem"));
    preferences->setShortcut(ZEBMenuKeys::preferences());
    menu->addSeparator();
    QAction *devices = menu->addAction(text("PopoverMenuDevicesWindow"), this, [this] { showMacsWindow(); });
    devices->setObjectName(QStringLiteral("statusItemDevicesItem"));
    devices->setShortcut(ZEBMenuKeys::devicesWindow());
    menu->addSeparator();
    QAction *quit = menu->addAction(text("PopoverMenuQuit"), this, [] {
        // Quitting goes through the delegate when there is one; otherwise the event loop is ended
        // directly.
        if (ZEBAppDelegate *delegate = ZEBAppDelegate::shared())
            delegate->requestTermination();
        else
            QCoreApplication::quit();
    });
    quit->setObjectName(QStringLiteral("statusItemQuitItem"));
    quit->setShortcut(ZEBMenuKeys::quit());
    m_statusItemMenu = menu;

    const QRect item = m_statusItem->geometry();
    // Opens below the icon, or at the pointer when the host gives no geometry. popup() returns at
    // once, unlike exec(), so the menu is still open when this method ends.
    menu->popup(item.isValid() && !item.isEmpty() ? item.bottomLeft() : QCursor::pos());
}

// ---------------------------------------------------------------------------
// Requests

void ZEBAppUIProxy::showDownloadsWindow()
{
    // Does not ask whether the app is quitting or deleting; its callers do so before they get
    // here.
    ZEBDownloadsWindowController *window = ZEBDownloadsWindowController::sharedController();
    ZEBAppMenus::installIn(window->menuBar());
    // show() leaves a minimised window minimised, and the desktop gives no
    // focus to a window it keeps unmapped: it comes back as it was before,
    // maximised or not.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void ZEBAppUIProxy::showDownloadsWindowOrPopover()
{
    if (isQuittingOrDeleting())
        return;
    if (!m_statusItem) {
        showDownloadsWindow();
        return;
    }
    if (m_popup)
        return;
    // By the time the click comes another request may have opened the popup:
    // the click would close it again.
    ZEBDispatch::after(popupClickDelay, this, [this] {
        // Mode and quit state may also have changed during the delay, so all three conditions are
        // tested again.
        if (!isQuittingOrDeleting() && m_statusItem && !m_popup)
            openPopup();
    });
}

void ZEBAppUIProxy::showAddDownloadSheet()
{
    showAddDownloadSheet(true);
}

// In menu-bar mode the add sheet needs an open popup. The first call opens one and comes back
// after addSheetRetryDelay, when the m_popup branch hands the request to its content. The second
// call passes false, so there is at most one retry.
void ZEBAppUIProxy::showAddDownloadSheet(bool mayRetry)
{
    if (isQuittingOrDeleting())
        return;
    if (!m_statusItem) {
        showDownloadsWindow();
        ZEBDownloadsWindowController::sharedController()->showAddDownloadSheet();
        return;
    }
    if (m_popup) {
        m_popup->content()->addDownload();
        return;
    }
    openPopup();
    if (mayRetry)
        ZEBDispatch::after(addSheetRetryDelay, this, [this] { showAddDownloadSheet(false); });
}

void ZEBAppUIProxy::changeSelectionTo(int section)
{
    if (isQuittingOrDeleting())
        return;
    // With the popup closed there is no list to switch, so the section is stored in the defaults.
    // Only 0 to 2 are stored: -1 means keep the shown list and names none.
    if (m_statusItem) {
        if (m_popup)
            m_popup->content()->changeSelectionTo(section);
        else if (section >= 0 && section <= 2)
            AppDefaults().setInteger(mainTableViewSelectionKey, section);
        return;
    }
    if (section >= -1 && section <= 2)
        ZEBDownloadsWindowController::sharedController()->changeSelectionTo(section);
}

bool ZEBAppUIProxy::shakeTableViewIconAtIndex(int index)
{
    if (isQuittingOrDeleting())
        return false;
    if (m_statusItem)
        return m_popup ? m_popup->content()->shakeTableViewIconAtIndex(index) : false;
    // exists() is asked first because sharedController() would create the window. A shake never
    // opens anything; false tells the caller that nothing was there to shake.
    if (!ZEBDownloadsWindowController::exists() || !ZEBDownloadsWindowController::sharedController()->isVisible())
        return false;
    return ZEBDownloadsWindowController::sharedController()->shakeTableViewIconAtIndex(index);
}

void ZEBAppUIProxy::showMacsWindow()
{
    if (isQuittingOrDeleting())
        return;
    ZEBMacsWindowController *window = ZEBMacsWindowController::sharedController();
    // Its Edit menu undoes renames.
    ZEBAppMenus::installIn(window->menuBar());
    window->show();
    window->raise();
    window->activateWindow();
}

void ZEBAppUIProxy::showAboutWindow()
{
    if (!isQuittingOrDeleting())
        ZEBLibraryIntegration::showAbout();
}

void ZEBAppUIProxy::showPreferences()
{
    if (!isQuittingOrDeleting())
        ZEBPreferencesWindowController::sharedController()->showWindow();
}

// ---------------------------------------------------------------------------
// Quitting and deleting

void ZEBAppUIProxy::prepareForTermination()
{
    // Set before anything closes, so that a request set off by a closing window is already
    // refused.
    m_quitting = true;
    dropStatusItem();
    closePopup();
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows)
        if (widget->isVisible())
            widget->close();
}

void ZEBAppUIProxy::hideWindowsForDeletion(QWidget *keep)
{
    dropStatusItem();
    closePopup();
    const auto windows = QApplication::topLevelWidgets();
    // Windows are hidden, not closed. The kept window stays together with the sheets that
    // belongsTo() traces back to it; a null keep spares nothing.
    for (QWidget *widget : windows)
        if (widget->isVisible() && !(keep && belongsTo(widget, keep)))
            widget->hide();
}

void ZEBAppUIProxy::temporarilyHideUIForMacDeletion()
{
    // Set first, so that nothing hidden below is brought back by a request. isInstantiated() is
    // asked afterwards to avoid creating a devices window only to keep it.
    m_deleting = true;
    // The devices window carries the deletion's sheets.
    hideWindowsForDeletion(ZEBMacsWindowController::isInstantiated() ? ZEBMacsWindowController::sharedController()
                                                                     : nullptr);
}

void ZEBAppUIProxy::temporarilyHideUIForTotalDeletion()
{
    // Unlike the deletion of a device, this takes away named windows instead of going through all
    // top-level ones: the devices window is closed, the downloads window only hidden, and other
    // windows stay as they are.
    m_deleting = true;
    if (ZEBMacsWindowController::isInstantiated())
        ZEBMacsWindowController::sharedController()->close();
    dropStatusItem();
    closePopup();
    if (ZEBDownloadsWindowController::exists())
        ZEBDownloadsWindowController::sharedController()->hide();
}

void ZEBAppUIProxy::resetTemporaryUIHidingAfterFailedDeletion()
{
    // Does nothing, and sends no signal, when no deletion was under way.
    if (!m_deleting)
        return;
    // Cleared before the signal, so that its receivers can make requests that are carried out
    // again.
    m_deleting = false;
    // Closed windows stay closed; the status item comes back without a picture.
    if (useMenuBarIcon() && !m_statusItem)
        createStatusItem();
    emit restoredAfterFailedDeletion();
}
