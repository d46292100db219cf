/*
 * Lists the download requests of the other Macs as one flat array, m_rows, in which group rows
 * stand for Macs and the rest for requests. New data is flattened and sorted by
 * normalizedArrayForDownloadDictionary, then handed to the base class, which animates the change.
 * The list view calls back through hooks set in the constructor, and the row numbers it passes are
 * indexes into m_rows. A group row's cell follows its Mac's name and status through signals and
 * offers a menu for adding downloads. Menu actions, drops and folder placement reach the shared
 * cloud controller or the add sheet, checking first that these exist.
 */
#include "windows/lists/ZEBRemoteDownloadsViewController.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "model/rules/ZEBHostDeviceIcons.h"
#include "platform/defaults/ZEBDefaults.h"
#include "sync/ZEBCloudController.h"
#include "windows/ZEBUIProxy.h"
#include "windows/lists/ZEBBaseDownloadTableCellView.h"
#include "windows/lists/ZEBRequestMenuItem.h"
#include "windows/lists/ZEBSortMenu.h"
#include "windows/menus/ZEBMenuItem.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QToolButton>

#include <algorithm>

using namespace ZEBDownloadListLogic;

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Compares the two folders as strings, so the same folder spelled differently, say with a trailing
// slash, still counts as an explicit destination.
QUrl destinationFor(const QUrl &folder)
{
    // The default folder is no explicit destination.
    return folder.toString() == ZEBCorvaneCommons::downloadFolderURL().toString() ? QUrl() : folder;
}

} // namespace

// ---- Group row -------------------------------------------------------------

ZEBRemoteDownloadGroupTableCellView::ZEBRemoteDownloadGroupTableCellView(QWidget *parent)
    : QWidget(parent),
      m_macIconView(new QLabel(this)),
      m_statusIconView(new QLabel(this)),
      m_macNameField(new QLabel(this)),
      m_addButton(new QToolButton(this))
{
    setFixedHeight(25);
    m_macIconView->setScaledContents(true);
    m_statusIconView->setScaledContents(true);
    QFont small = font();
    small.setPointSizeF(11);
    small.setBold(true);
    m_macNameField->setFont(small);
    // QLabel guesses the text format by default; a Mac name containing markup has to appear
    // literally.
    m_macNameField->setTextFormat(Qt::PlainText);
    m_addButton->setAutoRaise(true);
    m_addButton->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    // Shown when the icon theme has no "list-add", since a tool button without an icon falls back
    // to its text.
    m_addButton->setText(QStringLiteral("+"));
    connect(m_addButton, &QToolButton::clicked, this, &ZEBRemoteDownloadGroupTableCellView::addPressed);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
}

ZEBRemoteDownloadGroupTableCellView::~ZEBRemoteDownloadGroupTableCellView()
{
    // Disconnects while the members still exist. QObject would drop the connections too, but only
    // after m_mac is gone, and the name handler reads m_mac.
    prepareForReuse();
}

void ZEBRemoteDownloadGroupTableCellView::prepareForReuse()
{
    // Connections go before m_mac: the name handler dereferences m_mac without a null check, so a
    // signal arriving after the reset would crash.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_mac.reset();
}

// Adds connections without dropping earlier ones, so prepareForReuse must run first on a cell that
// already showed a Mac; otherwise the former Mac would keep updating it. A null Mac leaves the
// labels as they are.
void ZEBRemoteDownloadGroupTableCellView::setupWithMac(const std::shared_ptr<ZEBRegisteredDevice> &mac)
{
    m_mac = mac;
    if (!mac)
        return;
    m_macIconView->setPixmap(QPixmap::fromImage(ZEBHostCategory::deviceIconForType(mac->type(), 55, false)));
    m_macNameField->setText(mac->name());
    m_connections << connect(mac.get(), &ZEBRegisteredDevice::nameChanged, this,
                             [this] { m_macNameField->setText(m_mac->name()); });
    m_connections << connect(mac.get(), &ZEBRegisteredDevice::statusChanged, this,
                             &ZEBRemoteDownloadGroupTableCellView::updateUIDueToMacStatusChange);
    // The signal reports later changes only, so the present status has to be shown by hand once.
    updateUIDueToMacStatusChange();
}

void ZEBRemoteDownloadGroupTableCellView::updateUIDueToMacStatusChange()
{
    if (!m_mac)
        return;
    const char *icon = nullptr;
    const char *key = nullptr;
    switch (m_mac->status()) {
    case ZEBDeviceStatusAvailable:
        icon = "user-available", key = "MacStatusAvailableTooltip";
        break;
    case ZEBDeviceStatusUnknown:
        icon = "user-away", key = "MacStatusUnknownTooltip";
        break;
    case ZEBDeviceStatusUnavailable:
        icon = "user-offline", key = "MacStatusUnavailableTooltip";
        break;
    case ZEBDeviceStatusNoStatus:
        icon = "user-invisible", key = "MacStatusNoStatusTooltip";
        break;
    default:
        return; // the last look stays
    }
    m_statusIconView->setPixmap(QIcon::fromTheme(QString::fromLatin1(icon)).pixmap(10, 10));
    m_statusIconView->setToolTip(text(key));
}

// The caller shows the menu and disposes of it; until then it is a child of the cell. Without a
// Mac or a cloud controller it comes back empty.
QMenu *ZEBRemoteDownloadGroupTableCellView::addMenu()
{
    auto *menu = new QMenu(this);
    // The actions capture this copy, not the cell, so they still reach the right Mac if the cell
    // is reused for another one while the menu is open.
    const std::shared_ptr<ZEBRegisteredDevice> M = m_mac;
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (!M || !cloud)
        return menu;

    auto *fromUnassigned = new QMenu(text("MacsWindowAddDownloadFromUnassigned"), menu);
    fromUnassigned->setObjectName(QStringLiteral("ZEBCorvaneUnassignedDownloadsMenu"));
    std::vector<std::shared_ptr<ZEBDownload>> unassigned = cloud->unassignedDownloads();
    // Newest first; requests with equal dates keep the order the cloud controller gave them. The
    // sort works on a local copy.
    std::stable_sort(unassigned.begin(), unassigned.end(),
                     [](const auto &a, const auto &b) { return a->creationDate() > b->creationDate(); });
    for (const auto &request : unassigned) {
        auto assign = [request, M](ZEBMenuItem *) {
            request->updateFilename(QString(), -1, ZEBDownloadStateNone, M->recordID(), {});
            // Looked up again because the action runs later, when the pointer fetched for building
            // the menu may no longer hold.
            ZEBCloudController *cloud = ZEBCloudController::sharedController();
            const bool isThisMac = cloud && cloud->localDevice() && cloud->localDevice()->recordID() == M->recordID();
            if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
                proxy->shakeTableViewIconAtIndex(isThisMac ? 0 : 1);
        };
        fromUnassigned->addAction(ZEBRequestMenuItem::make(*request, assign, fromUnassigned));
    }
    fromUnassigned->menuAction()->setEnabled(!unassigned.empty());
    menu->addMenu(fromUnassigned);

    // Read now to decide whether the entry is enabled and what its tool tip says. The handler
    // reads the clipboard again when chosen, since its content may have changed, and does nothing
    // if the link has gone.
    const QUrl clipboardLink = ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard();
    auto *fromClipboard = ZEBMenuItem::itemWithTitle(text("MacsWindowAddDownloadFromClipboardToMacItem"), nullptr, {}, menu);
    if (!clipboardLink.isEmpty()) {
        fromClipboard->setToolTip(ZEBShownText::readOnlyLink(clipboardLink));
        fromClipboard->setActionHandler([M](ZEBMenuItem *) {
            const QUrl link = ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard();
            ZEBCloudController *cloud = ZEBCloudController::sharedController();
            if (!link.isEmpty() && cloud)
                cloud->addDownloadAtURL(link, {M}, QUrl(), QString(), {});
        });
    } else {
        fromClipboard->setEnabled(false);
        fromClipboard->setToolTip(text("MacsWindowNoURLOnClipboard"));
    }
    menu->addAction(fromClipboard);

    menu->addAction(ZEBMenuItem::itemWithTitle(text("MacsWindowAddCustomDownloadToMacItem"), [M](ZEBMenuItem *) {
        // Stored before the sheet is requested, so that the preselected Mac is in place by the
        // time it opens.
        ZEBCorvaneCommons::userDefaults().setObject(QStringLiteral("overrideSelectedMacIDs"), QStringList{M->recordID()});
        if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
            proxy->showAddDownloadSheet();
    }, {}, menu));
    // QMenu hides its actions' tool tips by default; without this neither the clipboard link nor
    // the reason for the disabled entry could be seen.
    menu->setToolTipsVisible(true);
    return menu;
}

void ZEBRemoteDownloadGroupTableCellView::addPressed()
{
    QMenu *menu = addMenu();
    // popup() returns at once, so the menu cannot be deleted at the end of this method. It hides
    // before the chosen action is triggered, which is why deletion is deferred.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(m_addButton->mapToGlobal(QPoint(0, m_addButton->height() + 8)));
}

// Name and icons share one line, with the right-hand parts placed from the right edge. At 300 by
// 25 pixels the Mac icon sits at y = 4, the name runs from 37 to 252, the status icon starts at
// 256 and the button at 272. In a very narrow cell the name's width stops at 0 instead of going
// negative.
void ZEBRemoteDownloadGroupTableCellView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int H = height();
    m_macIconView->setGeometry(12, (H - 17) / 2, 17, 17);
    m_macNameField->setGeometry(37, 0, std::max(0, width() - 37 - 48), H);
    m_statusIconView->setGeometry(width() - 44, (H - 10) / 2, 10, 10);
    m_addButton->setGeometry(width() - 28, (H - 20) / 2, 20, 20);
}

// ---- List ------------------------------------------------------------------

ZEBRemoteDownloadsViewController::ZEBRemoteDownloadsViewController(const ZEBDownloadsByMac &downloads, QWidget *parent)
    : ZEBBaseDownloadsViewController(parent)
{
    setEmptyImage(QStringLiteral("folder-download"));
    // The first rows are set directly and loaded in one go, as there is no earlier state to
    // animate from.
    m_rows = normalizedArrayForDownloadDictionary(downloads);
    tableView()->reloadData();
    updateViewAnimating(false);
    tableView()->dragDataForRow = [this](int row) { return mimeDataForRow(row); };
    tableView()->validateDrop = [this](const QDropEvent *event, int row) {
        // Qt gives a drag a source widget only if it began in this application, so a null source
        // means the drag comes from outside.
        return validateDrop(event->mimeData(), event->source() != nullptr, row);
    };
    tableView()->acceptDrop = [this](const QDropEvent *event, int row) {
        return acceptDrop(event->mimeData(), event->source() != nullptr, row);
    };
    // Asked when a drag enters: it is enough that some group would take it. Which row may receive
    // it is decided by validateDrop as the pointer moves.
    tableView()->mayTakeDrag = [this](const QDropEvent *event) {
        return someGroupAcceptsDrag(m_rows, dragFacts(event->mimeData(), event->source() != nullptr));
    };
}

// Both sort orders are read from the defaults on each call, so a changed setting takes effect with
// the next update. Without a cloud controller the device list is empty.
Rows ZEBRemoteDownloadsViewController::normalizedArrayForDownloadDictionary(const ZEBDownloadsByMac &downloads) const
{
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    ZEBDefaults &defaults = ZEBCorvaneCommons::userDefaults();
    return flattenedRowsForDownloadsByMac(downloads, cloud ? cloud->registeredDevices()
                                                           : std::vector<std::shared_ptr<ZEBRegisteredDevice>>{},
                                          defaults.integer(QStringLiteral("macsSorting")), defaults.integer(sortingKey));
}

void ZEBRemoteDownloadsViewController::updateDownloads(const ZEBDownloadsByMac &downloads)
{
    setRowsAnimated(normalizedArrayForDownloadDictionary(downloads));
}

void ZEBRemoteDownloadsViewController::updateDownloadsFromLists(const std::vector<std::shared_ptr<ZEBLocalDownload>> &,
                                                                const ZEBDownloadsByMac &otherMacs,
                                                                const std::vector<std::shared_ptr<ZEBDownload>> &)
{
    updateDownloads(otherMacs);
}

void ZEBRemoteDownloadsViewController::updateViewSortingMenu()
{
    // Just the list in the active window may fill the sort menu; one in a background window would
    // replace the entries of the list in use.
    if (!window() || !window()->isActiveWindow())
        return;
    ZEBSortMenu::fill(this, QStringLiteral("MainMenuSortRemoteDownloadsByMenuItemTitle"), sortingKey, true,
                      {QStringLiteral("MainMenuSortDownloadsByDateAddedMenuItemTitle"),
                       QStringLiteral("MainMenuSortDownloadsByStateMenuItemTitle")},
                      [this] { updateDownloadsFromCloudController(); });
}

Qt::DropAction ZEBRemoteDownloadsViewController::validateDrop(const QMimeData *mimeData, bool fromThisApp, int row) const
{
    // The row under the pointer is first mapped to its group, so the answer depends on the Mac
    // that would receive the link and not on the single request there.
    const int group = groupRowForDrop(m_rows, row);
    return groupAcceptsDrag(m_rows, group, dragFacts(mimeData, fromThisApp)) ? Qt::CopyAction : Qt::IgnoreAction;
}

// Validates again before adding, so it can be called directly. The group must not be negative when
// it is used as an index, and the link is assigned to that group's Mac without an explicit
// destination.
bool ZEBRemoteDownloadsViewController::acceptDrop(const QMimeData *mimeData, bool fromThisApp, int row)
{
    if (validateDrop(mimeData, fromThisApp, row) == Qt::IgnoreAction)
        return false;
    const int group = groupRowForDrop(m_rows, row);
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (group < 0 || link.isEmpty() || !cloud)
        return false;
    cloud->addDownloadAtURL(link, {m_rows[size_t(group)].device}, QUrl(), QString(), {});
    return true;
}

bool ZEBRemoteDownloadsViewController::performDragOperation(const QMimeData *mimeData, bool fromThisApp)
{
    Q_UNUSED(fromThisApp)
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    if (link.isEmpty())
        return false;
    // No Mac is known here, unlike in acceptDrop, so the link is left in the defaults for the add
    // sheet. The fully encoded form lets the string be parsed back into the same URL.
    ZEBCorvaneCommons::userDefaults().setString(QStringLiteral("overrideAddURL"), link.toString(QUrl::FullyEncoded));
    if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
        proxy->showAddDownloadSheet();
    return true;
}

// Returning null tells the list view to start no drag. That covers an open modal window, group
// rows, rows out of range and requests that are not plain; the range is tested before m_rows is
// indexed.
QMimeData *ZEBRemoteDownloadsViewController::mimeDataForRow(int row) const
{
    if (modalWindowShown() || row < 0 || row >= int(m_rows.size()) || m_rows[size_t(row)].isGroup())
        return nullptr;
    const auto &d = m_rows[size_t(row)].download;
    if (!isPlainRequest(d.get()))
        return nullptr;
    return mimeDataForDownload(d, true);
}

// Adds a second download of the same link for this Mac and leaves the original request untouched.
// The result holds the promised file name, or is empty if the folder is empty, the request is not
// plain or there is no cloud controller.
QStringList ZEBRemoteDownloadsViewController::placeDownloadInFolder(const std::shared_ptr<ZEBDownload> &download,
                                                                    const QUrl &folder)
{
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (folder.toString().isEmpty() || !isPlainRequest(download.get()) || !cloud)
        return {};
    cloud->addDownloadAtURL(download->url(), {cloud->localDevice()}, destinationFor(folder), download->fromDeviceID(), {});
    shakeSidebarIcon(0, 0);
    return {promisedFileName(*download)};
}

// The row must be valid, as m_rows is indexed unchecked. Requests and groups use different reuse
// identifiers, so a pooled cell of one kind is not handed out for the other.
QWidget *ZEBRemoteDownloadsViewController::viewForRow(ZEBRowListView *list, int row)
{
    if (!m_rows[size_t(row)].isGroup())
        return downloadCellForRow(list, row, QStringLiteral("otherDownload"),
                                  [] { return new ZEBBaseDownloadTableCellView; });
    auto *cell = qobject_cast<ZEBRemoteDownloadGroupTableCellView *>(list->dequeueReusableView(QStringLiteral("group")));
    if (!cell) {
        cell = new ZEBRemoteDownloadGroupTableCellView;
        ZEBRowListView::setReuseIdentifier(cell, QStringLiteral("group"));
    }
    // A cell from the pool is still connected to the Mac it showed last.
    cell->prepareForReuse();
    cell->setupWithMac(m_rows[size_t(row)].device);
    return cell;
}

// Uses the same test as placeDownloadInFolder, so placing is not offered for a request that method
// would turn down.
bool ZEBRemoteDownloadsViewController::placesDownload(const std::shared_ptr<ZEBDownload> &download) const
{
    return isPlainRequest(download.get());
}
