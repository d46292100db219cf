/*
 * Connects the window-hook interface to the app's own help popup, file preview, add-download sheet
 * and site login. Once install() has registered the object, callers that know just the base class
 * reach those windows through it. The object holds no state: it forwards its calls and moves the
 * callbacks on. A sheet made here goes out as a plain QDialog and comes back to
 * setAddDownloadSheetURLString() to be filled.
 */
#include "windows/macs/ZEBInstalledWindowHooks.h"

#include "model/ZEBLocalDownload.h"
#include "model/gui/ZEBSiteLoginOpener.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/help/ZEBHelpPopup.h"
#include "windows/preview/ZEBQuickLookPreviewer.h"

void ZEBInstalledWindowHooks::install()
{
    // A repeated call installs the same object again instead of making a second one.
    static ZEBInstalledWindowHooks *hooks = new ZEBInstalledWindowHooks;
    ZEBWindowHooks::install(hooks);
}

void ZEBInstalledWindowHooks::showHelp(const QString &title, const QString &text, QWidget *anchor, int edge,
                                       bool showsContactButton, const QString &linkTitle,
                                       std::function<void()> linkAction, std::function<void()> closingHandler)
{
    // The popup wants an explicit flag, so either a title or an action is enough to show the link
    // button. This must be worked out before linkAction is moved away below.
    const bool showsLinkButton = !linkTitle.isEmpty() || linkAction;
    ZEBHelpPopup::showHelp(title, text, anchor, edge, showsContactButton, showsLinkButton, linkTitle,
                           std::move(linkAction), std::move(closingHandler));
}

bool ZEBInstalledWindowHooks::isHelpShowing() const
{
    return ZEBHelpPopup::isShowing();
}

bool ZEBInstalledWindowHooks::isHelpShowingAtView(const QWidget *view) const
{
    return ZEBHelpPopup::isShowingAtView(view);
}

void ZEBInstalledWindowHooks::closeHelp()
{
    ZEBHelpPopup::closePopover();
}

void ZEBInstalledWindowHooks::showPreview(const std::shared_ptr<ZEBLocalDownload> &download, QWidget *anchor)
{
    ZEBQuickLookPreviewer::sharedPreviewer().showPreviewPanelForFinishedLocalDownload(download, anchor);
}

QDialog *ZEBInstalledWindowHooks::makeAddDownloadSheet(QWidget *window)
{
    return ZEBAddDownloadWindowController::addDownloadWindowControllerForSheetOnWindow(window);
}

void ZEBInstalledWindowHooks::setAddDownloadSheetURLString(QDialog *sheet, const QString &urlString)
{
    // A null sheet or a dialog of another class fails the cast and is left untouched.
    if (auto *controller = qobject_cast<ZEBAddDownloadWindowController *>(sheet))
        controller->setURLString(urlString);
}

void ZEBInstalledWindowHooks::showLoginWindowForURL(const QUrl &url, std::function<void(bool success)> completion)
{
    ZEBSiteLoginOpener::showLoginWindowControllerForURL(url, std::move(completion));
}
