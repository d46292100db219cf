/*
 * Keeps the rows of a download list, shows them in a table or swaps in an empty view, and builds
 * the context menu for a download. Rows enter through the two setters, which store them in m_rows
 * before the table is told, because cells, heights and the status line are read from m_rows by
 * index. Menus are built afresh at each opening from facts gathered at that moment, and their
 * handlers hold the download itself, not its row, so a list that changes meanwhile does no harm. A
 * Control-click parks its download in a slot shared by the whole program until the menu closes.
 */
#include "windows/lists/ZEBBaseDownloadsViewController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "model/rules/ZEBHostDeviceIcons.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBFileNameSanitizer.h"
#include "platform/program/ZEBProgram.h"
#include "platform/workspace/ZEBProcessLauncher.h"
#include "sync/ZEBCloudController.h"
#include "windows/ZEBUIProxy.h"
#include "windows/lists/ZEBBaseDownloadTableCellView.h"
#include "windows/lists/ZEBContentDropTarget.h"
#include "windows/lists/ZEBDraggableVisualEffectView.h"
#include "windows/lists/ZEBFade.h"
#include "windows/lists/ZEBWindowHooks.h"
#include "windows/menus/ZEBMenuItem.h"
#include "platform/links/ZEBLinkSchemes.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

using namespace ZEBDownloadListLogic;

namespace {

// The download a Control-click chose, held while its menu is on the way or open. The static is one
// slot for the whole program, not one per list, and callers write to it through the returned
// reference. It holds a strong pointer, so whoever fills it must see that it is reset;
// openContextMenuForRow does so on both of its ways out.
std::shared_ptr<ZEBDownload> &pendingDownload()
{
    static std::shared_ptr<ZEBDownload> pending;
    return pending;
}

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

ZEBMenuItem *item(const char *key, ZEBMenuItem::ActionHandler handler, QObject *parent)
{
    return ZEBMenuItem::itemWithTitle(text(key), std::move(handler), {}, parent);
}

// Gives null for a status outside the four cases, and the caller then leaves the entry without a
// tooltip instead of looking up a missing key.
const char *statusTooltipKey(ZEBDeviceStatus status)
{
    switch (status) {
    case ZEBDeviceStatusAvailable:
        return "MacStatusAvailableTooltip";
    case ZEBDeviceStatusUnknown:
        return "MacStatusUnknownTooltip";
    case ZEBDeviceStatusUnavailable:
        return "MacStatusUnavailableTooltip";
    case ZEBDeviceStatusNoStatus:
        return "MacStatusNoStatusTooltip";
    default:
        return nullptr;
    }
}

// The menus below pass 0 when this Mac was chosen, 1 for another Mac and 2 for saving for later.
// Without a shared proxy nothing happens.
void shake(int index)
{
    if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
        proxy->shakeTableViewIconAtIndex(index);
}

} // namespace

QString ZEBBaseDownloadsViewController::downloadRecordIDPasteboardType()
{
    return QStringLiteral("at.halvorn.Corvane.DownloadRecordIDPasteboardType");
}

QString ZEBBaseDownloadsViewController::downloadAssignedMacRecordIDPasteboardType()
{
    return QStringLiteral("at.halvorn.Corvane.DownloadAssignedMacRecordIDPasteboardType");
}

// Sums up a drag for the rules that judge it. Null data gives facts with only fromThisApp filled
// in. A private type that the drag does not carry reads as an empty string, so an empty recordID
// means that no row of this program is being dragged.
DragFacts ZEBBaseDownloadsViewController::dragFacts(const QMimeData *mimeData, bool fromThisApp)
{
    DragFacts facts;
    facts.fromThisApp = fromThisApp;
    if (!mimeData)
        return facts;
    // Another program can offer the private types too; only a drag that
    // started here may move a record by its name.
    if (fromThisApp) {
        facts.recordID = QString::fromUtf8(mimeData->data(downloadRecordIDPasteboardType()));
        facts.assignedMacID = QString::fromUtf8(mimeData->data(downloadAssignedMacRecordIDPasteboardType()));
    }
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    facts.hasLink = !link.isEmpty() && !link.toString().isEmpty();
    // A drag counts as at least one item: plain text with a link in it has no URL list and gives
    // 1, three files give 3.
    facts.itemCount = std::max<int>(1, int(mimeData->urls().size()));
    return facts;
}

ZEBBaseDownloadsViewController::ZEBBaseDownloadsViewController(QWidget *parent)
    : QWidget(parent),
      m_tableView(new ZEBRowListView),
      m_emptyView(new ZEBDraggableVisualEffectView),
      m_emptyImageView(new QLabel(m_emptyView))
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The table goes in first, and QStackedLayout makes the first widget added the current one, so
    // the list starts on the table even though it has no rows yet; the first setter call switches
    // to the empty view if needed. Adding both to the layout also gives them this widget as
    // parent.
    m_stack->addWidget(m_tableView);
    m_stack->addWidget(m_emptyView);
    auto *emptyLayout = new QVBoxLayout(m_emptyView);
    emptyLayout->addStretch();
    emptyLayout->addWidget(m_emptyImageView, 0, Qt::AlignCenter);
    emptyLayout->addStretch();
    // A disabled label draws its pixmap greyed, which gives the muted look of the empty state.
    m_emptyImageView->setEnabled(false);
    static_cast<ZEBDraggableVisualEffectView *>(m_emptyView)->setDropProxy(this);
    setAcceptDrops(true);
    m_tableView->setDataSource(this);
    connect(m_tableView, &ZEBRowListView::contextMenuRequested, this,
            &ZEBBaseDownloadsViewController::openContextMenuForRow);
    // A drag that began in this table is refused at once, so rows cannot be dropped back onto
    // their own list. Anything else goes to the nearest ancestor that is a ZEBContentDropTarget,
    // looked up at each event because the list may sit under another parent by then. With no such
    // ancestor the drop is refused.
    m_tableView->validateDrop = [this](const QDropEvent *event, int row) -> Qt::DropAction {
        Q_UNUSED(row)
        if (event->source() == m_tableView)
            return Qt::IgnoreAction;
        // The rows answer as the content around the list does; the list's own
        // rule is for its empty state.
        for (QWidget *host = parentWidget(); host; host = host->parentWidget()) {
            if (auto *content = dynamic_cast<const ZEBContentDropTarget *>(host))
                return content->draggingEntered(event->mimeData(), event->source() != nullptr,
                                                m_tableView->mapToGlobal(event->position().toPoint()));
        }
        return Qt::IgnoreAction;
    };
}

ZEBBaseDownloadsViewController::~ZEBBaseDownloadsViewController()
{
    qCDebug(lcTrace).noquote() << "*!!* dealloc'ed" << metaObject()->className();
}

// Without a shared cloud controller the rows stay as they are; the list is not emptied.
void ZEBBaseDownloadsViewController::updateDownloadsFromCloudController()
{
    if (ZEBCloudController *cloud = ZEBCloudController::sharedController())
        updateDownloadsFromLists(cloud->downloadsOnThisMac(), cloud->downloadsOnOtherMacs(), cloud->unassignedDownloads());
}

// An index outside the rows counts as not a group row, so callers may pass -1. It also means that
// heightOfRow answers 57 for such an index, not an error.
bool ZEBBaseDownloadsViewController::isGroupRow(int row) const
{
    return row >= 0 && row < int(m_rows.size()) && m_rows[size_t(row)].isGroup();
}

int ZEBBaseDownloadsViewController::heightOfRow(int row) const
{
    return isGroupRow(row) ? 25 : ZEBBaseDownloadTableCellView::rowHeight;
}

bool ZEBBaseDownloadsViewController::modalWindowShown() const
{
    return QApplication::activeModalWidget() != nullptr;
}

void ZEBBaseDownloadsViewController::setEmptyImage(const QString &themeName)
{
    // A theme without this icon gives a null pixmap, and the label then shows nothing.
    m_emptyImageView->setPixmap(QIcon::fromTheme(themeName).pixmap(64, 64));
}

// A delay of zero or less shakes within this call; a positive one returns first and shakes later.
void ZEBBaseDownloadsViewController::shakeSidebarIcon(int index, double delaySeconds)
{
    if (delaySeconds <= 0)
        shake(index);
    else
        ZEBDispatch::after(delaySeconds, this, [index] { shake(index); });
}

// The rows are replaced before the reload, since the table asks this object for its cells and
// downloadCellForRow reads them from m_rows.
void ZEBBaseDownloadsViewController::setRowsWithoutAnimation(Rows rows)
{
    m_rows = std::move(rows);
    m_tableView->reloadData();
    updateViewAnimating(false);
}

// The difference has to be taken while m_rows still holds the old rows. The new rows are then
// stored before the table hears of any change, because an inserted row may ask for its cell at
// once and would otherwise get the download of the old list at that index.
void ZEBBaseDownloadsViewController::setRowsAnimated(Rows rows)
{
    const Operations ops = diff(m_rows, rows);
    m_rows = std::move(rows);
    m_tableView->beginUpdates();
    m_tableView->removeRows(ops.removals);
    m_tableView->insertRows(ops.insertions);
    for (const auto &[from, to] : ops.moves)
        m_tableView->moveRow(from, to);
    m_tableView->endUpdates();
    updateViewAnimating(true);
}

// Chooses between table and empty view from m_rows alone. The status line is refreshed before the
// early return, so a count going from 3 to 2 is shown although the page stays the same.
void ZEBBaseDownloadsViewController::updateViewAnimating(bool animated)
{
    updateStatusString();
    QWidget *wanted = m_rows.empty() ? m_emptyView : static_cast<QWidget *>(m_tableView);
    if (m_stack->currentWidget() == wanted)
        return;
    QWidget *leaving = wanted == m_emptyView ? static_cast<QWidget *>(m_tableView) : m_emptyView;
    // The end of an earlier fade may still be waiting. If the list empties and fills again within
    // the fade time, that older call would make the empty view current and hide the table that is
    // wanted now, so it has to go before either branch runs.
    m_emptySwitch.cancel();
    if (!animated || !ZEBFade::canAnimate(this)) {
        ZEBFade::finish(m_emptyView);
        ZEBFade::finish(m_tableView);
        m_stack->setStackingMode(QStackedLayout::StackOne);
        m_stack->setCurrentWidget(wanted);
        leaving->hide();
    } else {
        // Both lie on top of each other while the wanted one fades in and the
        // other out; a switch back half-way fades from where they are.
        m_stack->setStackingMode(QStackedLayout::StackAll);
        m_stack->setCurrentWidget(wanted);
        ZEBFade::start(wanted, 0.0, 1.0, ZEBFade::kDefaultSeconds);
        ZEBFade::start(leaving, 1.0, 0.0, ZEBFade::kDefaultSeconds);
        m_emptySwitch = ZEBDispatch::after(ZEBFade::kDefaultSeconds, this, [this, wanted, leaving] {
            ZEBFade::finish(wanted);
            ZEBFade::finish(leaving);
            m_stack->setStackingMode(QStackedLayout::StackOne);
            m_stack->setCurrentWidget(wanted);
            leaving->hide(); // leaving StackAll does not hide the others by itself
        });
    }
    updateStatusString();
}

// Does nothing until a status field has been set. A list without rows shows the bare text and
// loses its tooltip; one that has rows but a count of 0 still takes the formatted text, with the 0
// in it.
void ZEBBaseDownloadsViewController::updateStatusString()
{
    if (!m_statusField)
        return;
    const StatusLine line = statusLineForRows(m_rows);
    if (line.count == 0 && m_rows.empty()) {
        m_statusField->setText(ZEBLocalizedText::text(line.key));
        m_statusField->setToolTip(QString());
        return;
    }
    m_statusField->setText(ZEBLocalizedText::format(line.key, {ZEBCorvaneCommons::stringFromCount(line.count)}));
}

std::shared_ptr<ZEBDownload> ZEBBaseDownloadsViewController::pendingContextMenuDownload()
{
    return pendingDownload();
}

// The parked download wins over the table's clicked row, because a Control-click on a cell's
// button names its row itself and the table may still remember an older click. Null is a possible
// result, and contextMenuForDownload turns it into an empty menu.
std::shared_ptr<ZEBDownload> ZEBBaseDownloadsViewController::rightClickedDownload() const
{
    if (pendingDownload())
        return pendingDownload();
    const int row = m_tableView->clickedRow();
    if (row >= 0 && row < int(m_rows.size()))
        return m_rows[size_t(row)].download;
    return nullptr;
}

// Builds one height per row, so heights[i] belongs to m_rows[i], and hands the sizing rule a way
// to measure text in the application font at the size it asks for.
QSizeF ZEBBaseDownloadsViewController::viewSizeForWindowZoom() const
{
    std::vector<double> heights;
    heights.reserve(m_rows.size());
    for (int i = 0; i < int(m_rows.size()); ++i)
        heights.push_back(heightOfRow(i));
    const QFont base = QApplication::font();
    // The namespace has to be written out: inside this method the bare name finds the method
    // itself and hides the free function.
    return ZEBDownloadListLogic::viewSizeForWindowZoom(m_rows, heights, [base](const QString &s, double size) {
        QFont f = base;
        f.setPointSizeF(size);
        return QFontMetricsF(f).horizontalAdvance(s);
    });
}

// Ends the hover look on all rows, as no leave event needs to come when the window merely loses
// focus. Rows whose view is missing or of another type fail the cast and are passed over.
void ZEBBaseDownloadsViewController::windowDidResignKey()
{
    for (int row = 0; row < m_tableView->numberOfRows(); ++row) {
        if (auto *cell = qobject_cast<ZEBBaseDownloadTableCellView *>(m_tableView->viewAtRow(row)))
            cell->mouseExited();
    }
}

// Offers a copy whatever the drag holds. Nothing is taken at this level, as performDragOperation
// answers false.
Qt::DropAction ZEBBaseDownloadsViewController::draggingEntered(const QMimeData *mimeData, bool fromThisApp)
{
    Q_UNUSED(mimeData) Q_UNUSED(fromThisApp)
    return Qt::CopyAction;
}

bool ZEBBaseDownloadsViewController::performDragOperation(const QMimeData *mimeData, bool fromThisApp)
{
    Q_UNUSED(mimeData) Q_UNUSED(fromThisApp)
    return false;
}

// Never returns an empty name. It tries the download's own name, then the translated temporary
// name, and at last the literal one. The translated name goes through the sanitizer too, because a
// translation may hold characters that a file name cannot.
QString ZEBBaseDownloadsViewController::promisedFileName(const ZEBDownload &download)
{
    const QString name = ZEBFileNameSanitizer::sanitizedFileName(download.filename());
    if (!name.isEmpty())
        return name;
    const QString fallback = ZEBFileNameSanitizer::sanitizedFileName(text("NSProgressCorvaneDownloadTempFilename"));
    return fallback.isEmpty() ? QStringLiteral("download") : fallback;
}

// Returns a new object that the caller owns, usually by handing it to a drag. The download must
// not be null. The two private types written here are the ones dragFacts reads back, both as
// UTF-8, so a change of encoding has to be made in both places.
QMimeData *ZEBBaseDownloadsViewController::mimeDataForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                               bool withAssignedMac) const
{
    auto *data = new QMimeData;
    const QString link = download->url().toString(QUrl::FullyEncoded);
    data->setText(link);
    // Mozilla's link type is UTF-16.
    data->setData(QStringLiteral("text/x-moz-url"),
                  QByteArray(reinterpret_cast<const char *>(link.utf16()), link.size() * 2));
    data->setData(downloadRecordIDPasteboardType(), download->recordID().toUtf8());
    if (withAssignedMac && !download->macRecordID().isEmpty())
        data->setData(downloadAssignedMacRecordIDPasteboardType(), download->macRecordID().toUtf8());
    return data;
}

// Gives a ready cell for a row, reused if the table has one under this identifier. The row must be
// a valid index and must have a download, as setupObservers stops the program without one.
QWidget *ZEBBaseDownloadsViewController::downloadCellForRow(ZEBRowListView *list, int row, const QString &identifier,
                                                            const std::function<ZEBBaseDownloadTableCellView *()> &make)
{
    auto *cell = qobject_cast<ZEBBaseDownloadTableCellView *>(list->dequeueReusableView(identifier));
    if (!cell) {
        cell = make();
        ZEBRowListView::setReuseIdentifier(cell, identifier);
        QPointer<ZEBBaseDownloadTableCellView> weakCell(cell);
        // Connected only when the cell is made. Doing it at each reuse would add up connections
        // and open one menu per connection. The row is looked up at the click, because by then the
        // cell may stand for another row than the one it was made for.
        connect(cell, &ZEBBaseDownloadTableCellView::contextMenuRequested, this, [this, weakCell] {
            if (weakCell)
                openContextMenuForRow(m_tableView->rowForView(weakCell), QCursor::pos(), true);
        });
    }
    // The order matters: the cell first lets go of its former download, then gets the new one, and
    // only then follows it and loads its icon, since both of these work on the represented
    // download.
    cell->prepareForReuse();
    cell->setRepresentedDownload(m_rows[size_t(row)].download);
    cell->setupObservers();
    cell->loadFileIcon();
    QPointer<ZEBBaseDownloadTableCellView> weakCell(cell);
    QPointer<ZEBBaseDownloadsViewController> weakList(this);
    // The block is stored in the cell and the help may close much later, so both cell and list are
    // held weakly; a strong hold on either could outlast the view.
    cell->setThirdButtonActionBlock([weakCell, weakList](const std::shared_ptr<ZEBDownload> &) {
        if (!weakCell)
            return;
        ZEBWindowHooks &hooks = ZEBWindowHooks::installed();
        QLabel *icon = weakCell->addedFromIconView();
        // A second press on the button while its help is open closes the help instead of showing
        // it again.
        if (hooks.isHelpShowingAtView(icon)) {
            hooks.closeHelp();
            return;
        }
        hooks.showHelp(QString(), icon->toolTip(), icon, 1, false, QString(), nullptr, [weakCell, weakList] {
            if (!weakCell || !weakList)
                return;
            // Once the help closes, the hover look is set by where the pointer is now. Still over
            // this cell: nothing changes. Elsewhere: this cell loses the look and the row under
            // the pointer, if it has a download cell, gets it.
            if (weakCell->rect().contains(weakCell->mapFromGlobal(QCursor::pos())))
                return;
            weakCell->mouseExited();
            ZEBRowListView *table = weakList->tableView();
            const int row = table->rowAtPoint(table->viewport()->mapFromGlobal(QCursor::pos()));
            if (auto *other = qobject_cast<ZEBBaseDownloadTableCellView *>(table->viewAtRow(row)))
                other->mouseEntered();
        });
    });
    return cell;
}

// Runs twice for a Control-click. The first pass checks the row, parks its download and calls
// again after 0.05 seconds; the second takes the normal path, where rightClickedDownload finds the
// parked one. Since the download is parked and not the index, rows that shift in between cannot
// bring up the menu of a neighbour.
void ZEBBaseDownloadsViewController::openContextMenuForRow(int row, const QPoint &globalPos, bool fromControlClick)
{
    if (fromControlClick) {
        if (row < 0 || row >= int(m_rows.size()) || isGroupRow(row))
            return;
        pendingDownload() = m_rows[size_t(row)].download;
        ZEBDispatch::after(0.05, this, [this, row, globalPos] { openContextMenuForRow(row, globalPos, false); });
        return;
    }
    QMenu *menu = contextMenuForDownload(rightClickedDownload());
    if (!menu || menu->isEmpty()) {
        // No menu will open, so no hide signal will come to empty the slot. Left filled, it would
        // win over the row of the next right-click.
        pendingDownload().reset();
        delete menu;
        return;
    }
    connect(menu, &QMenu::aboutToHide, this, [menu] {
        pendingDownload().reset();
        // The menu is still at work while it sends this signal, so it is deleted later from the
        // event loop, not here.
        menu->deleteLater();
    });
    menu->popup(globalPos);
}

// Collects the downloads that share the end state of d: finished with finished, or cancelled with
// cancelled, never a mix. For a finished d among two finished rows and one cancelled row the
// result is the two finished ones, d included. A local download is compared with the rows of this
// list, any other with the requests on all other Macs, whether or not this list shows them. d must
// not be null.
std::vector<std::shared_ptr<ZEBDownload>> ZEBBaseDownloadsViewController::likeDownloads(
    const std::shared_ptr<ZEBDownload> &d) const
{
    std::vector<std::shared_ptr<ZEBDownload>> like;
    auto isLike = [&d](const ZEBDownload &other) {
        return (d->downloadStateIsFinished() && other.downloadStateIsFinished())
               || (d->downloadStateIsCancelled() && other.downloadStateIsCancelled());
    };
    if (dynamic_cast<ZEBLocalDownload *>(d.get())) {
        for (const Row &row : m_rows) {
            if (row.download && isLike(*row.download))
                like.push_back(row.download);
        }
    } else if (ZEBCloudController *cloud = ZEBCloudController::sharedController()) {
        for (const auto &[mac, requests] : cloud->downloadsOnOtherMacs()) {
            Q_UNUSED(mac)
            for (const auto &request : requests) {
                if (request && isLike(*request))
                    like.push_back(request);
            }
        }
    }
    return like;
}

// Appends a submenu that belongs to the given menu. The mail entry appears only if xdg-email is
// found as the menu is built; the copy entry is there in any case, so the submenu is never empty.
void ZEBBaseDownloadsViewController::addShareMenu(QMenu *menu, const QString &title, const QUrl &shared, bool isFile)
{
    auto *share = new QMenu(title, menu);
    const QString mailer = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (!mailer.isEmpty()) {
        share->addAction(item("ShareMenuEmail", [mailer, shared, isFile](ZEBMenuItem *) {
            // An argument list, never a shell: the value is the option's argument whatever it holds.
            const QStringList argv = isFile ? QStringList{mailer, QStringLiteral("--attach"), shared.toLocalFile()}
                                            : QStringList{mailer, QStringLiteral("--body"), shared.toString(QUrl::FullyEncoded)};
            if (!ZEBProcessLauncher::shared().startDetached(argv))
                ZEBCorvaneCommons::playAlertSound();
        }, share));
    }
    // A copied file goes on the clipboard both as a URL, which file managers can paste, and as its
    // plain path for text fields. A link goes on as text only.
    share->addAction(item("ShareMenuCopy", [shared, isFile](ZEBMenuItem *) {
        auto *data = new QMimeData;
        if (isFile)
            data->setUrls({shared});
        data->setText(isFile ? shared.toLocalFile() : shared.toString(QUrl::FullyEncoded));
        QGuiApplication::clipboard()->setMimeData(data);
    }, share));
    menu->addMenu(share);
}

// Gathers the facts about d, lets contextMenuEntries decide which entries appear and in what
// order, and turns each into an action. Without a download the menu comes back empty and
// openContextMenuForRow throws it away. The handlers keep d alive for as long as the menu exists,
// so they work even if a sync has taken the row out of the list.
QMenu *ZEBBaseDownloadsViewController::contextMenuForDownload(const std::shared_ptr<ZEBDownload> &d)
{
    auto *menu = new QMenu(this);
    m_lastMenu = menu;
    if (!d)
        return menu;
    auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(d);
    const bool assigned = !d->macRecordID().isEmpty();
    const QUrl fileURL = local ? local->localFileURL() : QUrl();
    MenuFacts facts;
    facts.assigned = assigned;
    facts.local = local != nullptr;
    facts.hasLocalFile = !fileURL.isEmpty();
    facts.optionHeld = ZEBCorvaneCommons::onlyOptionPressed();
    facts.state = d->downloadState();
    const bool finishedOrCancelled = d->downloadStateIsFinished() || d->downloadStateIsCancelled();
    const std::vector<std::shared_ptr<ZEBDownload>> like = finishedOrCancelled ? likeDownloads(d)
                                                                               : std::vector<std::shared_ptr<ZEBDownload>>{};
    facts.likeCount = int(like.size());
    const std::vector<MenuEntry> entries = contextMenuEntries(facts);
    const bool hasAlternate = std::find(entries.begin(), entries.end(), MenuEntry::DeleteAllAlternate) != entries.end();
    QPointer<ZEBBaseDownloadsViewController> weakSelf(this);

    bool movePlaced = false;
    for (MenuEntry entry : entries) {
        // What dragging the row into a folder does elsewhere (a promised
        // file), offered as a command before the last section: the desktop
        // has no file promises.
        if (!movePlaced && (entry == MenuEntry::Cancel || entry == MenuEntry::LogIn)) {
            movePlaced = true;
            if (placesDownload(d)) {
                const char *titleKey = placeInFolderTitleKey();
                // Held weakly, so that a folder panel left open does not keep a removed download
                // alive. The record ID goes along to find the download again if a sync has put a
                // new object in its place.
                const std::weak_ptr<ZEBDownload> chosen = d;
                const QString recordID = d->recordID();
                menu->addAction(item(titleKey, [weakSelf, chosen, recordID, titleKey](ZEBMenuItem *) {
                    if (weakSelf)
                        weakSelf->askForFolderToPlace(chosen, recordID, text(titleKey));
                }, menu));
                menu->addSeparator();
            }
        }
        switch (entry) {
        case MenuEntry::SendTo: {
            // An assigned download offers this Mac only if it is not already a local one, and its
            // entries carry no header. An unassigned one offers this Mac as well and gets the
            // header that says whether a choice copies or moves.
            QMenu *macs = assigned ? assignableMacsMenuForDownload(d, !local, false, menu)
                                   : assignableMacsMenuForDownload(d, true, true, menu);
            macs->setTitle(text(assigned ? "DownloadTableViewContextualMenuAlsoDownloadOn"
                                         : "DownloadTableViewContextualMenuDownloadOn"));
            menu->addMenu(macs);
            break;
        }
        case MenuEntry::CopyLink:
            menu->addAction(item("DownloadTableViewContextualMenuCopyURL", [d](ZEBMenuItem *) {
                // The link is read at the click and not when the menu was built, as the record may
                // have changed while the menu was open.
                if (d->url().isEmpty()) {
                    ZEBCorvaneCommons::playAlertSound();
                    return;
                }
                QGuiApplication::clipboard()->setText(d->url().toString(QUrl::FullyEncoded));
            }, menu));
            break;
        case MenuEntry::OpenInBrowser:
            menu->addAction(item("DownloadTableViewContextualMenuOpenInBrowser", [d](ZEBMenuItem *) {
                // Links come from other devices' records: only a web link is handed to the desktop.
                if (!ZEBLinkSchemes::openWebLink(d->url()))
                    ZEBCorvaneCommons::playAlertSound();
            }, menu));
            break;
        case MenuEntry::Separator:
            menu->addSeparator();
            break;
        case MenuEntry::OpenWith:
            if (QMenu *openWith = ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(fileURL, menu)) {
                openWith->setTitle(text("DownloadTableViewContextualMenuOpenWith"));
                menu->addMenu(openWith);
            } else {
                // When no menu can be made for the file, a disabled entry keeps the place, so the
                // section looks the same for every file.
                auto *inert = item("DownloadTableViewContextualMenuOpenWith", nullptr, menu);
                inert->setEnabled(false);
                menu->addAction(inert);
            }
            break;
        case MenuEntry::ShareFile:
            addShareMenu(menu, text("DownloadTableViewContextualMenuShareFile"), fileURL, true);
            // addShareMenu has just appended its submenu, so the last action is that one. This
            // line has to follow the call directly.
            menu->actions().last()->setToolTip(text("DownloadTableViewContextualMenuShareFileTooltipToShareURL"));
            break;
        case MenuEntry::ShareLink:
            addShareMenu(menu, text("DownloadTableViewContextualMenuShareURL"), d->url(), false);
            break;
        case MenuEntry::QuickLook:
            menu->addAction(item("QuickLookTooltip", [weakSelf, local](ZEBMenuItem *) {
                // Checked again at the click, because the file can go while the menu is open.
                if (!weakSelf || local->localFileURL().isEmpty()) {
                    ZEBCorvaneCommons::playAlertSound();
                    return;
                }
                // The preview is anchored at the icon of the row that shows this very object. The
                // anchor stays null if the download has left the list or its row has no cell.
                QWidget *anchor = nullptr;
                for (int row = 0; row < int(weakSelf->m_rows.size()); ++row) {
                    if (weakSelf->m_rows[size_t(row)].download == local) {
                        if (auto *cell = qobject_cast<ZEBBaseDownloadTableCellView *>(weakSelf->m_tableView->viewAtRow(row)))
                            anchor = cell->iconView();
                    }
                }
                ZEBWindowHooks::installed().showPreview(local, anchor);
            }, menu));
            break;
        case MenuEntry::Reveal:
            menu->addAction(item("TableViewRowActionRevealDownload", [local](ZEBMenuItem *) {
                if (local->localFileURL().isEmpty())
                    ZEBCorvaneCommons::playAlertSound();
                else
                    local->showFinishedDownloadInFinder();
            }, menu));
            break;
        case MenuEntry::Cancel:
            menu->addAction(item("TableViewRowActionCancelDownload",
                                 [d](ZEBMenuItem *) { d->cancelWithCompletionHandler({}); }, menu));
            break;
        case MenuEntry::LogIn:
            menu->addAction(item(assigned ? "DownloadLoginAndRetryDownload" : "DownloadLoginToSite", [d](ZEBMenuItem *) {
                // The answer comes later, after the menu is gone, so the callback holds d itself.
                // A failed login leaves the download untouched.
                ZEBWindowHooks::installed().showLoginWindowForURL(d->url(), [d](bool success) {
                    if (!success)
                        return;
                    auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(d);
                    // Only the file this download placed goes; another one at its path stays.
                    if (local && !local->macRecordID().isEmpty())
                        local->removeFinishedFile();
                    // Only a download with a Mac goes back to waiting in the queue. An unassigned
                    // link has nowhere to be retried, so for it the login is the whole effect, as
                    // the two titles above say.
                    if (!d->macRecordID().isEmpty())
                        d->updateFilename(QString(), 0, ZEBDownloadStateWaitingInQueue, QString(), {});
                });
            }, menu));
            break;
        case MenuEntry::Delete: {
            // Menus here have no alternates: the item is the form Alt chose
            // when the menu opened, and does what its title says whatever
            // is held at the click.
            const bool showAll = hasAlternate && facts.optionHeld;
            const char *allKey = d->downloadStateIsFinished() ? "DownloadTableViewContextualMenuDeleteAllFinished"
                                                              : "DownloadTableViewContextualMenuDeleteAllCancelled";
            const char *key = showAll ? allKey
                                      : (assigned ? "TableViewRowActionDeleteDownload"
                                                  : "DownloadTableViewContextualMenuDeleteURL");
            // The list was gathered when the menu was built: a download that finishes while the
            // menu is open is not deleted with the others. The loop runs over its own copy, so
            // deletions that change m_rows cannot disturb it.
            menu->addAction(item(key, [d, like, showAll](ZEBMenuItem *) {
                if (showAll) {
                    for (const auto &each : like)
                        each->deleteWithCompletionHandler({});
                } else {
                    d->deleteWithCompletionHandler({});
                }
            }, menu));
            break;
        }
        // Adds no item of its own. Its presence was read into hasAlternate above and decides
        // whether Delete may take its "all" form.
        case MenuEntry::DeleteAllAlternate:
            break;
        }
    }
    return menu;
}

void ZEBBaseDownloadsViewController::askForFolderToPlace(const std::weak_ptr<ZEBDownload> &chosen,
                                                         const QString &recordID, const QString &title)
{
    // No modal loop of its own: a sync may replace the row, or a swap the
    // whole list, while the user picks. The panel belongs to the list and
    // goes with it; the answer finds the download again among the rows.
    auto *panel = new QFileDialog(this, title);
    panel->setObjectName(QStringLiteral("placeInFolderPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, [this, chosen, recordID](const QString &folder) {
        // The folder may have been removed between the choice and this call, so it is tested again
        // here.
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            return;
        const std::shared_ptr<ZEBDownload> same = chosen.lock();
        std::shared_ptr<ZEBDownload> current;
        for (const Row &row : m_rows) {
            if (!row.download)
                continue;
            // Matches by object first, then by record ID. If the old object is gone, same is null
            // and cannot match, as rows without a download were passed over above. An empty ID is
            // left out because two downloads without one would otherwise count as the same.
            if (row.download == same || (!recordID.isEmpty() && row.download->recordID() == recordID)) {
                current = row.download;
                break;
            }
        }
        // Gone from the list, or no longer placeable (finished meanwhile): nothing to do.
        if (current && placesDownload(current))
            placeDownloadInFolder(current, QUrl::fromLocalFile(folder));
    });
    panel->open();
}

// Lists the Macs a download can be sent to. Without a download or a cloud controller the menu
// stays wholly empty, with neither header nor placeholder, so a caller has to expect that.
QMenu *ZEBBaseDownloadsViewController::assignableMacsMenuForDownload(const std::shared_ptr<ZEBDownload> &d,
                                                                     bool includeThisMac, bool showDownloadOnTitle,
                                                                     QWidget *parent)
{
    auto *menu = new QMenu(parent);
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (!d || !cloud)
        return menu;
    const std::shared_ptr<ZEBRegisteredDevice> D = cloud->localDevice();
    const bool assigned = !d->macRecordID().isEmpty();
    const QString indent = showDownloadOnTitle ? QStringLiteral("    ") : QString();
    // Alt as the menu opens decides, as its header says, whether a choice
    // copies the request or moves it.
    const bool copy = assigned || ZEBCorvaneCommons::onlyOptionPressed();
    auto copies = [copy] { return copy; };
    auto deviceIcon = [](const ZEBRegisteredDevice &device) {
        return QIcon(QPixmap::fromImage(ZEBHostCategory::deviceIconForType(device.type(), 24, true)));
    };

    // This Mac is left out if it has no record ID yet or already has the download.
    if (includeThisMac && D && !D->recordID().isEmpty() && d->macRecordID() != D->recordID()) {
        const QString title = ZEBLocalizedText::format(QStringLiteral("MacsWindowThisMacName"),
                                                       {D->name(), text("MacsWindowThisMacNameThisMacAppendix")});
        auto *thisMac = ZEBMenuItem::itemWithTitle(indent + title, [d, D, copies](ZEBMenuItem *) {
            // Asked for again at the click, since the controller seen while building the menu may
            // be gone by then.
            ZEBCloudController *cloud = ZEBCloudController::sharedController();
            if (copies()) {
                if (cloud)
                    cloud->addDownloadAtURL(d->url(), {D}, QUrl(), QString(), {});
            } else {
                // Moving changes the existing record instead of adding one: the Mac's record ID is
                // the value that counts here, passed with an empty name and no state.
                d->updateFilename(QString(), -1, ZEBDownloadStateNone, D->recordID(), {});
            }
            shake(0);
        }, {}, menu);
        thisMac->setIcon(deviceIcon(*D));
        menu->addAction(thisMac);
    }
    for (const auto &M : cloud->registeredDevices()) {
        // Skips iOS devices and the Mac that already has the download, for which the entry would
        // do nothing new.
        if (!M || M->isiOSDevice() || M->recordID() == d->macRecordID())
            continue;
        auto *entry = ZEBMenuItem::itemWithTitle(indent + M->name(), [d, D, M, copies](ZEBMenuItem *) {
            ZEBCloudController *cloud = ZEBCloudController::sharedController();
            if (copies()) {
                if (cloud)
                    cloud->addDownloadAtURL(d->url(), {M}, QUrl(), QString(), {});
            } else {
                // A move to another Mac also notes this one as the sender. It is set before the
                // update, so the new assignment does not go out without it.
                if (D)
                    d->setFromDeviceID(D->recordID());
                d->updateFilename(QString(), -1, ZEBDownloadStateNone, M->recordID(), {});
            }
            shake(1);
        }, {}, menu);
        entry->setIcon(deviceIcon(*M));
        if (const char *key = statusTooltipKey(M->status()))
            entry->setToolTip(text(key));
        menu->addAction(entry);
    }
    // Has to come before the save-for-later entry and the header are added, as either would make
    // the menu count as filled and the placeholder would never show.
    if (menu->isEmpty()) {
        auto *none = new QAction(indent + text("UnassignedView-NoMacsAvailable"), menu);
        none->setEnabled(false);
        menu->addAction(none);
    }
    if (assigned) {
        menu->addSeparator();
        auto *later = ZEBMenuItem::itemWithTitle(text("UnassignedView-SaveForLater"), [d](ZEBMenuItem *) {
            // An empty list of Macs adds the link as an unassigned entry. The download itself
            // stays assigned and goes on as before.
            if (ZEBCloudController *cloud = ZEBCloudController::sharedController())
                cloud->addDownloadAtURL(d->url(), {}, QUrl(), QString(), {});
            shake(2);
        }, {}, menu);
        later->setToolTip(text("UnassignedView-SaveForLaterToolTip"));
        menu->addAction(later);
    }
    if (showDownloadOnTitle) {
        // The header shows the form Option chose when the menu was built.
        auto *header = new QAction(text(copy ? "UnassignedView-CopyDownloadOn" : "UnassignedView-DownloadOn"),
                                   menu);
        header->setEnabled(false);
        // Put in last but placed on top, above whatever the steps before have added. The
        // four-space indent of the entries sets them off from it.
        menu->insertAction(menu->actions().isEmpty() ? nullptr : menu->actions().first(), header);
    }
    // QMenu shows no action tooltips by default; without this the status texts set above would
    // stay unseen.
    menu->setToolTipsVisible(true);
    return menu;
}
