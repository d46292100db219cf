/*
 * Shows this Mac's own downloads as a sorted list and lets them be dragged out, opened, revealed
 * or placed in a folder. New lists arrive through updateDownloadsFromLists, are sorted by the
 * stored order and replace the rows. Links dropped from within the program become downloads for
 * the local device, whether they land on the table or on the empty view. Rows hold base-class
 * pointers, so methods that need a file or a folder cast to ZEBLocalDownload first and give up
 * when that fails.
 */
#include "windows/lists/ZEBLocalDownloadsViewController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownloadProgress.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "sync/ZEBCloudController.h"
#include "windows/lists/ZEBBaseDownloadTableCellView.h"
#include "windows/lists/ZEBSortMenu.h"

#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QToolButton>

using namespace ZEBDownloadListLogic;

ZEBLocalDownloadsViewController::ZEBLocalDownloadsViewController(
    const std::vector<std::shared_ptr<ZEBLocalDownload>> &downloads, QWidget *parent)
    : ZEBBaseDownloadsViewController(parent)
{
    setEmptyImage(QStringLiteral("folder-download"));
    // The first rows are loaded directly and without animation; later lists go through
    // setRowsAnimated.
    m_rows = sortedDownloads(downloads);
    tableView()->reloadData();
    updateViewAnimating(false);
    connect(tableView(), &ZEBRowListView::rowDoubleClicked, this, &ZEBLocalDownloadsViewController::downloadDoubleClicked);
    tableView()->dragDataForRow = [this](int row) { return mimeDataForRow(row); };
    tableView()->acceptDrop = [this](const QDropEvent *event, int) {
        return acceptDrop(event->mimeData(), event->source() != nullptr);
    };
    // Copied before the member is replaced, so that the new rule can narrow the base rule and
    // still call it.
    auto baseValidate = tableView()->validateDrop;
    tableView()->validateDrop = [baseValidate](const QDropEvent *event, int row) {
        // Links from other programs are added through the sidebar, not here.
        if (!event->source())
            return Qt::IgnoreAction;
        return baseValidate(event, row);
    };
}

Rows ZEBLocalDownloadsViewController::sortedDownloads(const std::vector<std::shared_ptr<ZEBLocalDownload>> &downloads) const
{
    // The order is read from the defaults on each call, so a changed setting takes effect the next
    // time a list is sorted.
    return ZEBDownloadListLogic::sortedDownloads(rowsFromDownloads(downloads),
                                                 ZEBCorvaneCommons::userDefaults().integer(sortingKey));
}

void ZEBLocalDownloadsViewController::updateDownloads(const std::vector<std::shared_ptr<ZEBLocalDownload>> &downloads)
{
    setRowsAnimated(sortedDownloads(downloads));
}

void ZEBLocalDownloadsViewController::updateDownloadsFromLists(const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                                               const ZEBDownloadsByMac &, const std::vector<std::shared_ptr<ZEBDownload>> &)
{
    updateDownloads(thisMac);
}

void ZEBLocalDownloadsViewController::updateViewSortingMenu()
{
    // Only a controller in the active window fills the menu; the callback given below asks for the
    // lists again so that a newly chosen order is applied.
    if (!window() || !window()->isActiveWindow())
        return;
    ZEBSortMenu::fill(this, QStringLiteral("MainMenuSortLocalDownloadsByMenuItemTitle"), sortingKey, true,
                      {QStringLiteral("MainMenuSortDownloadsByDateAddedMenuItemTitle"),
                       QStringLiteral("MainMenuSortDownloadsByStateMenuItemTitle")},
                      [this] { updateDownloadsFromCloudController(); });
}

void ZEBLocalDownloadsViewController::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    // Option must be held alone: with Shift down as well the masked value differs from optionKey,
    // and the buttons keep or regain their reveal look.
    const bool option = (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                        == ZEBCorvaneCommons::optionKey;
    for (int row = 0; row < int(m_rows.size()); ++row) {
        auto *cell = qobject_cast<ZEBBaseDownloadTableCellView *>(tableView()->viewAtRow(row));
        const auto &d = m_rows[size_t(row)].download;
        // A row may have no cell of this kind, and only rows whose download is finished with a
        // file have their second button changed here.
        if (!cell || !d || !ZEBDownloadStateRules::isFinishedWithFile(d->downloadState()))
            continue;
        QToolButton *button = cell->secondButton();
        if (option) {
            // The button's present icon is the fallback when the theme lacks the named one.
            button->setIcon(QIcon::fromTheme(QStringLiteral("view-preview"), button->icon()));
            button->setToolTip(ZEBLocalizedText::text(QStringLiteral("QuickLookTooltip")));
            // Half the height as radius rounds the ends fully: 12px for a button 24 high. The
            // other branch clears the sheet again.
            button->setStyleSheet(QStringLiteral("QToolButton { border-radius: %1px; }").arg(button->height() / 2));
        } else {
            button->setIcon(QIcon::fromTheme(QStringLiteral("system-search"), button->icon()));
            button->setToolTip(ZEBLocalizedText::text(QStringLiteral("TableViewRowActionRevealDownload")));
            button->setStyleSheet(QString());
        }
    }
}

void ZEBLocalDownloadsViewController::downloadDoubleClicked(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(m_rows[size_t(row)].download);
    // Only the plain finished state opens a file; a download in any other state ignores the double
    // click.
    if (!local || local->downloadState() != ZEBDownloadStateFinished)
        return;
    const QUrl file = local->localFileURL();
    if (!file.isEmpty())
        QDesktopServices::openUrl(file);
}

Qt::DropAction ZEBLocalDownloadsViewController::draggingEntered(const QMimeData *mimeData, bool fromThisApp)
{
    // The same limit as the table's validateDrop, applied to drags that arrive over the empty
    // view.
    if (!fromThisApp)
        return Qt::IgnoreAction;
    return ZEBBaseDownloadsViewController::draggingEntered(mimeData, fromThisApp);
}

bool ZEBLocalDownloadsViewController::performDragOperation(const QMimeData *mimeData, bool fromThisApp)
{
    // The sidebar icon shakes before the drop is tried, whatever acceptDrop then returns.
    shakeSidebarIcon(0, 0.125);
    return acceptDrop(mimeData, fromThisApp);
}

bool ZEBLocalDownloadsViewController::acceptDrop(const QMimeData *mimeData, bool fromThisApp)
{
    // Checked here too, since both the table's handler and performDragOperation end in this
    // method.
    if (!fromThisApp)
        return false;
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (link.isEmpty() || !cloud)
        return false;
    // The local device is the only one the new download is assigned to.
    cloud->addDownloadAtURL(link, {cloud->localDevice()}, QUrl(), QString(), {});
    return true;
}

QMimeData *ZEBLocalDownloadsViewController::mimeDataForRow(int row) const
{
    if (modalWindowShown() || row < 0 || row >= int(m_rows.size()) || m_rows[size_t(row)].isGroup())
        return nullptr;
    auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(m_rows[size_t(row)].download);
    if (!local || local->url().isEmpty())
        return nullptr;
    QMimeData *data = mimeDataForDownload(local, true);
    if (local->downloadState() == ZEBDownloadStateFinished) {
        const QUrl file = local->localFileURL();
        // A finished download also offers its file. setUrls replaces any URL list already in the
        // data, so targets that read URLs get the file.
        if (!file.isEmpty())
            data->setUrls({file});
    }
    return data;
}

QStringList ZEBLocalDownloadsViewController::placeDownloadInFolder(const std::shared_ptr<ZEBDownload> &download,
                                                                   const QUrl &folder)
{
    auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(download);
    if (folder.isEmpty() || !local || local->url().isEmpty())
        return {};
    // The folder that holds the placeholder is compared in absolute form: a placeholder /a/b/x.zip
    // matches the target /a/b, and nothing is moved or reported.
    const QString target = QDir(folder.toLocalFile()).absolutePath();
    if (ZEBDownloadProgress *progress = local->downloadProgress()) {
        const QUrl placeholder = progress->fileURL();
        // The placeholder is there already.
        if (placeholder.isLocalFile() && QFileInfo(placeholder.toLocalFile()).absolutePath() == target)
            return {};
    }
    // Read before the clearing call below, which forgets it; the default case needs it back.
    const QUrl previousFolder = local->desiredLocationForDownload();
    // Removes the placeholder only while it is still empty, and forgets the folder.
    local->clearProgressAndFakeFileForDownloadWithAdditionalWork(nullptr);
    const QUrl targetURL = QUrl::fromLocalFile(target);
    switch (local->downloadState()) {
    case ZEBDownloadStateCancelled:
    case ZEBDownloadStateFailed:
    case ZEBDownloadStateUnsynced:
    case ZEBDownloadStateSynced:
        // Stopped downloads are started again, with the new folder set before the retry.
        local->setDesiredLocationForDownload(targetURL);
        local->retryWithCompletionHandler({});
        break;
    case ZEBDownloadStateDownloading:
    case ZEBDownloadStateWaitingInQueue:
        // A running or queued download is not restarted; it only gets the new folder.
        local->setDesiredLocationForDownload(targetURL);
        break;
    default:
        // In the remaining states the earlier folder is put back, so the clearing above does not
        // lose it.
        local->setDesiredLocationForDownload(previousFolder);
        break;
    }
    // Comes after the switch because the placeholder was cleared above and the folder is settled
    // only now.
    local->createProgressAndFakeFileForDownload();
    return {promisedFileName(*local)};
}

QWidget *ZEBLocalDownloadsViewController::viewForRow(ZEBRowListView *list, int row)
{
    return downloadCellForRow(list, row, QStringLiteral("download"), [] { return new ZEBBaseDownloadTableCellView; });
}

bool ZEBLocalDownloadsViewController::placesDownload(const std::shared_ptr<ZEBDownload> &download) const
{
    auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(download);
    // Finished downloads are excluded: they have a file to hand out, which mimeDataForRow adds to
    // the drag as a URL.
    return local && !local->url().isEmpty() && local->downloadState() != ZEBDownloadStateFinished;
}
