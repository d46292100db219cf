#include "app/shell/ZEBAppUIProxy.h"

#include "app/shell/ZEBAppMenus.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "windows/downloads/ZEBDownloadsWindowController.h"
#include "windows/macs/ZEBMacsWindowController.h"

#include <QApplication>
#include <QMenuBar>
#include <QWidget>
#include <QtDebug>

namespace {
ZEBAppUIProxy *g_proxy = nullptr;

void missingWindow(const char *what)
{
    // These windows belong to parts of the app this build does not have yet:
    // say so instead of pretending that something opened.
    qWarning("corvane: the %s is not available in this build", what);
    QApplication::beep();
}
} // namespace

ZEBAppUIProxy *ZEBAppUIProxy::sharedProxy()
{
    if (!g_proxy) {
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
        ZEBUIProxy::setSharedProxy(nullptr);
        delete g_proxy;
        g_proxy = nullptr;
    }
}

ZEBAppUIProxy::ZEBAppUIProxy() = default;
ZEBAppUIProxy::~ZEBAppUIProxy() = default;

void ZEBAppUIProxy::setUp()
{
    if (m_setUp)
        return;
    m_setUp = true;
    if (!m_quitting && !m_deleting)
        showDownloadsWindowOrPopover();
    emit setUpFinished();
}

bool ZEBAppUIProxy::useMenuBarIcon() const
{
    return AppDefaults().boolValue(useMenuBarIconKey);
}

void ZEBAppUIProxy::showDownloadsWindowOrPopover()
{
    if (isQuittingOrDeleting())
        return;
    ZEBDownloadsWindowController *window = ZEBDownloadsWindowController::sharedController();
    ZEBAppMenus::installIn(window->menuBar());
    window->show();
    window->raise();
    window->activateWindow();
}

void ZEBAppUIProxy::showAddDownloadSheet()
{
    if (isQuittingOrDeleting())
        return;
    showDownloadsWindowOrPopover();
    ZEBDownloadsWindowController::sharedController()->showAddDownloadSheet();
}

void ZEBAppUIProxy::changeSelectionTo(int section)
{
    if (isQuittingOrDeleting())
        return;
    if (section >= 0 && section <= 2)
        AppDefaults().setInteger(mainTableViewSelectionKey, section);
    if (section >= 0 && ZEBDownloadsWindowController::exists())
        ZEBDownloadsWindowController::sharedController()->changeSelectionTo(section);
}

bool ZEBAppUIProxy::shakeTableViewIconAtIndex(int index)
{
    if (isQuittingOrDeleting() || !ZEBDownloadsWindowController::exists())
        return false;
    return ZEBDownloadsWindowController::sharedController()->shakeTableViewIconAtIndex(index);
}

void ZEBAppUIProxy::showMacsWindow()
{
    if (isQuittingOrDeleting())
        return;
    ZEBMacsWindowController *window = ZEBMacsWindowController::sharedController();
    window->show();
    window->raise();
    window->activateWindow();
}

void ZEBAppUIProxy::showAboutWindow()
{
    if (!isQuittingOrDeleting())
        missingWindow("About window");
}

void ZEBAppUIProxy::showPreferences()
{
    if (!isQuittingOrDeleting())
        missingWindow("preferences window");
}

void ZEBAppUIProxy::prepareForTermination()
{
    m_quitting = true;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows)
        if (widget->isVisible())
            widget->close();
}

void ZEBAppUIProxy::temporarilyHideUIForMacDeletion()
{
    m_deleting = true;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows)
        if (widget->isVisible())
            widget->hide();
}

void ZEBAppUIProxy::resetTemporaryUIHidingAfterFailedDeletion()
{
    if (!m_deleting)
        return;
    m_deleting = false;
    emit restoredAfterFailedDeletion();
}
