/*
 * Turns downloads into sorted rows for the table and turns incoming links into new requests. Drops
 * on the table, drags handed to the controller and paste all end in the cloud controller's
 * addDownloadAtURL; the new request is not inserted into the rows here, but shows once an update
 * lists it. In the other direction, dragging a row out and placing it in a folder are both limited
 * to downloads that pass isPlainRequest.
 */
#include "windows/lists/ZEBUnassignedDownloadsViewController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "sync/ZEBCloudController.h"
#include "windows/lists/ZEBSortMenu.h"

#include <QDropEvent>
#include <QMimeData>
#include <QStyle>
#include <QToolButton>

using namespace ZEBDownloadListLogic;

ZEBUnassignedDownloadTableCellView::ZEBUnassignedDownloadTableCellView(QWidget *parent)
    : ZEBBaseDownloadTableCellView(parent)
{
    // A virtual call made while the base class is being constructed cannot reach this class's
    // override, so the button is styled from here.
    styleFirstButton();
}

void ZEBUnassignedDownloadTableCellView::styleFirstButton()
{
    // The style's own arrow stands in when the icon theme has no such icon.
    firstButton()->setIcon(QIcon::fromTheme(QStringLiteral("go-down"), style()->standardIcon(QStyle::SP_ArrowDown)));
}

void ZEBUnassignedDownloadTableCellView::claim()
{
    // A new menu is built for each click, so it reflects the download the cell represents now;
    // cells are reused for other rows.
    QMenu *menu = ZEBBaseDownloadsViewController::assignableMacsMenuForDownload(representedDownload(), true, true, this);
    // The deletion waits for the event loop, because a menu hides before the chosen action is
    // triggered and must still exist then.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // Opens 7 pixels below the button: with a button 20 high, the menu's top is at y 27 in the
    // button's coordinates. popup() returns at once, which is why the menu is deleted through a
    // signal.
    menu->popup(firstButton()->mapToGlobal(QPoint(0, firstButton()->height() + 7)));
}

ZEBUnassignedDownloadsViewController::ZEBUnassignedDownloadsViewController(
    const std::vector<std::shared_ptr<ZEBDownload>> &downloads, QWidget *parent)
    : ZEBBaseDownloadsViewController(parent)
{
    setEmptyImage(QStringLiteral("insert-link"));
    // The rows are set before the reload, which asks for the number of rows and their widgets.
    m_rows = sortedByCreationDate(rowsFromDownloads(downloads));
    tableView()->reloadData();
    updateViewAnimating(false);
    tableView()->dragDataForRow = [this](int row) { return mimeDataForRow(row); };
    // The row is ignored, so a link means the same wherever in the table it lands. The sidebar
    // icon shakes only after the link was taken.
    tableView()->acceptDrop = [this](const QDropEvent *event, int) {
        if (!acceptDrop(event->mimeData()))
            return false;
        shakeSidebarIcon(2, 0.125);
        return true;
    };
}

void ZEBUnassignedDownloadsViewController::updateDownloads(const std::vector<std::shared_ptr<ZEBDownload>> &downloads)
{
    // Sorted exactly as in the constructor, so an update moves rows only when the downloads
    // themselves changed.
    setRowsAnimated(sortedByCreationDate(rowsFromDownloads(downloads)));
}

void ZEBUnassignedDownloadsViewController::updateDownloadsFromLists(const std::vector<std::shared_ptr<ZEBLocalDownload>> &,
                                                                    const ZEBDownloadsByMac &,
                                                                    const std::vector<std::shared_ptr<ZEBDownload>> &unassigned)
{
    updateDownloads(unassigned);
}

void ZEBUnassignedDownloadsViewController::updateStatusString()
{
    // Only an empty list with a status field gets its own text; the base class handles the rest.
    if (!m_rows.empty() || !statusField()) {
        ZEBBaseDownloadsViewController::updateStatusString();
        return;
    }
    statusField()->setText(ZEBLocalizedText::text(QStringLiteral("StatusStringNoUnassignedDownloads")));
    statusField()->setToolTip(QString());
}

void ZEBUnassignedDownloadsViewController::updateViewSortingMenu()
{
    // The main menu is shared by the whole app, so a list in an inactive window must not overwrite
    // the entries of the active one.
    if (!window() || !window()->isActiveWindow())
        return;
    // The order is fixed; the disabled item only shows what is stored.
    ZEBSortMenu::fill(this, QStringLiteral("MainMenuSortUnassignedDownloadsByMenuItemTitle"), sortingKey, false,
                      {QStringLiteral("MainMenuSortLocalDownloadsByDateAddedMenuItemTitle"),
                       QStringLiteral("MainMenuSortLocalDownloadsByStateMenuItemTitle")},
                      nullptr);
}

// Returns true once the link has been handed over, which does not tell whether the request was
// created. Without a link or a cloud controller nothing happens and the result is false.
bool ZEBUnassignedDownloadsViewController::acceptDrop(const QMimeData *mimeData)
{
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (link.isEmpty() || !cloud)
        return false;
    cloud->addDownloadAtURL(link, {}, QUrl(), QString(), {});
    return true;
}

// Gives the same result and the same shake as a drop on the table, also for drags that began in
// this app.
bool ZEBUnassignedDownloadsViewController::performDragOperation(const QMimeData *mimeData, bool fromThisApp)
{
    Q_UNUSED(fromThisApp)
    if (!acceptDrop(mimeData))
        return false;
    shakeSidebarIcon(2, 0.125);
    return true;
}

void ZEBUnassignedDownloadsViewController::paste()
{
    // Unlike a drop, paste is refused while a modal window is shown, and each refusal is made
    // audible.
    if (modalWindowShown()) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    const QUrl link = ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard();
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (link.isEmpty() || !cloud) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    cloud->addDownloadAtURL(link, {}, QUrl(), QString(), {});
}

QMimeData *ZEBUnassignedDownloadsViewController::mimeDataForRow(int row) const
{
    // The range check has to come before the index is used. A nullptr result refuses the drag.
    if (modalWindowShown() || row < 0 || row >= int(m_rows.size()) || !isPlainRequest(m_rows[size_t(row)].download.get()))
        return nullptr;
    return mimeDataForDownload(m_rows[size_t(row)].download, false);
}

QStringList ZEBUnassignedDownloadsViewController::placeDownloadInFolder(const std::shared_ptr<ZEBDownload> &download,
                                                                        const QUrl &folder)
{
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    // The local device is checked here because its record ID is needed below. An empty list tells
    // the caller that nothing was placed.
    if (folder.toString().isEmpty() || !isPlainRequest(download.get()) || !cloud || !cloud->localDevice())
        return {};
    // The default folder is stored as an empty location, not as its path. The strings must match
    // exactly, so a trailing slash makes a difference.
    const bool isDefault = folder.toString() == ZEBCorvaneCommons::downloadFolderURL().toString();
    download->setDesiredLocationForDownload(isDefault ? QUrl() : folder);
    download->updateFilename(QString(), -1, ZEBDownloadStateNone, cloud->localDevice()->recordID(), {});
    shakeSidebarIcon(0, 0);
    return {promisedFileName(*download)};
}

QWidget *ZEBUnassignedDownloadsViewController::viewForRow(ZEBRowListView *list, int row)
{
    // The identifier keeps these cells in a pool of their own; the function makes a new cell when
    // one is needed.
    return downloadCellForRow(list, row, QStringLiteral("unassigned"), [] { return new ZEBUnassignedDownloadTableCellView; });
}

bool ZEBUnassignedDownloadsViewController::placesDownload(const std::shared_ptr<ZEBDownload> &download) const
{
    return isPlainRequest(download.get());
}
