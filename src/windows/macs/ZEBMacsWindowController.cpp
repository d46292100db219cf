/*
 * Runs the window that lists the registered devices. setupMacs() takes them from the cloud
 * controller and sorts them into m_macs, from which the row list then draws its rows, so m_macs is
 * refilled before a reload. Cloud updates either rebuild the list or refill the rows in place.
 * Menu and rename actions run some time after the row was drawn, so they hold the device weakly
 * and check that it still exists. While a name is being typed, a reload waits in m_reloadPending.
 * Closing the window destroys it after a short delay, unless it is shown again.
 */
#include "windows/macs/ZEBMacsWindowController.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"
#include "sync/ZEBCloudController.h"
#include "windows/ZEBUIProxy.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/help/ZEBHelpPopup.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/lists/ZEBRequestMenuItem.h"
#include "windows/lists/ZEBSortMenu.h"
#include "windows/lists/ZEBWindowZoom.h"
#include "windows/macs/ZEBClickToEditTextField.h"
#include "windows/macs/ZEBMacDetailCell.h"
#include "windows/menus/ZEBMainMenu.h"
#include "windows/menus/ZEBMenuItem.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <algorithm>

namespace {

// The pointer turns null by itself when the window is destroyed, so a deleted window is never
// handed out.
QPointer<ZEBMacsWindowController> g_shared;
// When set, this runs in place of the reset and quit that follow the deletion of this Mac.
std::function<void()> g_resetHandler;
const QString kMacCell = QStringLiteral("macCell");

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Picks the text key for the kind of device. Macs are decided first, whatever their type number.
// The others go by range: 399 takes below400, 450 takes tablet, 500 takes player, and 600 or more
// takes phone.
QString keyForType(const ZEBRegisteredDevice &device, const char *mac, const char *below400, const char *tablet,
                   const char *player, const char *phone)
{
    if (device.isMacDevice())
        return QString::fromLatin1(mac);
    const quint64 type = quint64(device.type());
    if (type < 400)
        return QString::fromLatin1(below400);
    if (type < 500)
        return QString::fromLatin1(tablet);
    if (type < 600)
        return QString::fromLatin1(player);
    return QString::fromLatin1(phone);
}

// A sort key of a name: runs of digits as (value length, value), other
// characters one by one, so that "Mac 2" comes before "Mac 10".
struct NameKey {
    // The flag is true for a run of digits. Such a run is stored without leading zeros, which lets
    // its length stand for its magnitude.
    std::vector<std::pair<bool, QString>> parts;
};

// Splits a name from left to right: "Mac 010" becomes M, a, c, a space and the digit run "10". An
// empty name has no parts and so sorts before any name with characters.
NameKey nameKey(const QString &name)
{
    NameKey key;
    int i = 0;
    while (i < name.size()) {
        if (name[i].isDigit()) {
            int j = i;
            while (j < name.size() && name[j].isDigit())
                ++j;
            QString digits = name.mid(i, j - i);
            int zeros = 0;
            // The last digit stays even when it is a zero, so "000" becomes "0" and not an empty
            // run.
            while (zeros < digits.size() - 1 && digits[zeros] == QLatin1Char('0'))
                ++zeros;
            key.parts.emplace_back(true, digits.mid(zeros));
            i = j;
        } else {
            key.parts.emplace_back(false, QString(name[i]));
            ++i;
        }
    }
    return key;
}

// Returns -1, 0 or 1; the first differing part decides. When one key is the beginning of the
// other, the shorter comes first, as "Mac" before "Mac 2". Names that differ just in leading
// zeros, such as "Mac 2" and "Mac 02", compare as equal.
int compareKeys(const NameKey &a, const NameKey &b)
{
    const size_t n = std::min(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < n; ++i) {
        const auto &x = a.parts[i];
        const auto &y = b.parts[i];
        if (x.first && y.first) {
            // Without leading zeros the longer number is the larger: "2" has length 1 and "10" has
            // length 2, so 2 comes first. The digits are never turned into an integer, so a long
            // run cannot overflow.
            if (x.second.size() != y.second.size())
                return x.second.size() < y.second.size() ? -1 : 1;
            const int c = x.second.compare(y.second);
            if (c != 0)
                return c < 0 ? -1 : 1;
            continue;
        }
        // Reached when at least one of the two parts is not a number. The comparison is by
        // character code and case-sensitive, so "Z" comes before "a".
        const int c = x.second.compare(y.second);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (a.parts.size() == b.parts.size())
        return 0;
    return a.parts.size() < b.parts.size() ? -1 : 1;
}

// Keeps a press on the alert's Help button from closing the alert.
class HelpButtonFilter : public QObject
{
public:
    // The button is also the parent, so the filter is freed together with it.
    HelpButtonFilter(QAbstractButton *button, std::function<void(QAbstractButton *)> action)
        : QObject(button), m_action(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button)
            return false;
        // A button emits its click when the mouse button or the Space key is released. Swallowing
        // that release means no click is emitted, so the message box has nothing to close on. The
        // press still passes through.
        if (event->type() == QEvent::MouseButtonRelease
            || (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space)) {
            // The button does not get to see the release, so without this it would stay drawn as
            // pressed.
            button->setDown(false);
            m_action(button);
            return true;
        }
        return false;
    }

private:
    std::function<void(QAbstractButton *)> m_action;
};

} // namespace

// Makes the window on first use, and makes a new one after a close has run its course. The window
// is not shown here.
ZEBMacsWindowController *ZEBMacsWindowController::sharedController()
{
    if (!g_shared)
        g_shared = new ZEBMacsWindowController;
    return g_shared;
}

bool ZEBMacsWindowController::isInstantiated()
{
    return !g_shared.isNull();
}

void ZEBMacsWindowController::setResetHandlerForTesting(std::function<void()> handler)
{
    g_resetHandler = std::move(handler);
}

int ZEBMacsWindowController::numericCompare(const QString &a, const QString &b)
{
    return compareKeys(nameKey(a), nameKey(b));
}

// Works from its arguments alone and keeps no state. The local device goes in first and is skipped
// when the same pointer turns up among the registered ones, so it gets one row. Null pointers are
// dropped, so a missing local device is allowed.
std::vector<std::shared_ptr<ZEBRegisteredDevice>>
ZEBMacsWindowController::sortedMacs(const std::shared_ptr<ZEBRegisteredDevice> &localDevice,
                                    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &registeredDevices,
                                    int sorting)
{
    struct Entry {
        std::shared_ptr<ZEBRegisteredDevice> device;
        int rank;
        NameKey name;
        qint64 created;
        qint64 modified;
    };
    std::vector<Entry> entries;
    auto add = [&](const std::shared_ptr<ZEBRegisteredDevice> &device) {
        if (!device)
            return;
        // The rank outweighs the chosen order: 0 is the local device, 1 a device that is not iOS,
        // 2 an iOS device. An iOS device named "A" therefore still comes after a Mac named "Z".
        Entry entry{device, device == localDevice ? 0 : (device->isiOSDevice() ? 2 : 1), {},
                    device->creationDate().toMSecsSinceEpoch(), device->modificationDate().toMSecsSinceEpoch()};
        // Only order 1 reads the name key, so the other orders are spared the work of splitting
        // names.
        if (sorting == 1)
            entry.name = nameKey(device->name());
        entries.push_back(std::move(entry));
    };
    add(localDevice);
    for (const auto &device : registeredDevices) {
        if (device != localDevice)
            add(device);
    }
    // Precomputed keys and a stable sort: equal entries keep their given order.
    std::stable_sort(entries.begin(), entries.end(), [sorting](const Entry &a, const Entry &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        switch (sorting) {
        case 0:
            // Newest first; the default case below uses the same date with the oldest first.
            return a.created > b.created;
        case 1:
            return compareKeys(a.name, b.name) < 0;
        case 2:
            // No pair is put in order here, so the stable sort leaves the devices of each rank in
            // the order they were given.
            return false;
        case 3:
            return a.modified < b.modified;
        default:
            return a.created < b.created;
        }
    });
    std::vector<std::shared_ptr<ZEBRegisteredDevice>> sorted;
    sorted.reserve(entries.size());
    for (Entry &entry : entries)
        sorted.push_back(std::move(entry.device));
    return sorted;
}

// Decides what a drag would do on a device, from facts gathered by dropActionFor(). It changes
// nothing, so it can be asked for any row at any time during a drag.
Qt::DropAction ZEBMacsWindowController::dropActionForDevice(const ZEBDownloadListLogic::DragFacts &drag,
                                                            const ZEBRegisteredDevice *device, bool isThisMac,
                                                            bool modalShown, bool optionOnly)
{
    // A row outside the list arrives as a null device and is refused here, which acceptDrop()
    // relies on before it indexes m_macs.
    if (modalShown || !device || device->isiOSDevice() || !drag.hasLink)
        return Qt::IgnoreAction;
    // A download that already belongs to this device is refused. The test for an empty ID keeps an
    // unassigned download from matching a device whose own record ID is empty.
    if (!drag.assignedMacID.isEmpty() && drag.assignedMacID == device->recordID())
        return Qt::IgnoreAction;
    // This Mac takes a drag that stands for a download record, but not a bare link.
    if (isThisMac && drag.recordID.isEmpty())
        return Qt::IgnoreAction;
    // A move reassigns the existing download, while Option held alone asks for a copy.
    // acceptDrop() makes the same distinction again, so the two must be changed together.
    if (drag.isUnassignedDownload())
        return optionOnly ? Qt::CopyAction : Qt::MoveAction;
    return Qt::CopyAction;
}

ZEBMacsWindowController::ZEBMacsWindowController()
    : QMainWindow(nullptr),
      m_tableView(new ZEBRowListView)
{
    setObjectName(QStringLiteral("ZEBMacsWindowController"));
    setWindowTitle(text("MacsWindowTitle"));
    setMinimumSize(360, 160);
    resize(440, 360);
    setCentralWidget(m_tableView);
    ZEBMainMenu::shared().installIn(menuBar());
    // The app adds its lists here too; one "Window" menu per window.
    QMenu *windowMenu = menuBar()->addMenu(text("MainMenuWindow"));
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    QAction *zoomAction = windowMenu->addAction(text("MainMenuZoom"), this, [this] { zoom(); });
    zoomAction->setObjectName(QStringLiteral("zoomMenuItem"));

    m_sorting = int(ZEBCorvaneCommons::userDefaults().integer(sortingKey));
    // m_macs is still empty when the list gets its data source; the reload at the end of the
    // constructor brings in the rows.
    m_tableView->setDataSource(this);
    m_tableView->validateDrop = [this](const QDropEvent *event, int row) {
        return validateDrop(event->mimeData(), event->source() != nullptr, row);
    };
    m_tableView->acceptDrop = [this](const QDropEvent *event, int row) {
        return acceptDrop(event->mimeData(), event->source() != nullptr, row);
    };
    // Tells whether at least one row would take the drag. It asks dropActionFor() and not
    // validateDrop(), because the latter would move the highlight with each row tried.
    m_tableView->mayTakeDrag = [this](const QDropEvent *event) {
        for (int row = 0; row < int(m_macs.size()); ++row) {
            if (dropActionFor(event->mimeData(), event->source() != nullptr, row) != Qt::IgnoreAction)
                return true;
        }
        return false;
    };
    // A scroll area gets its drag events through the viewport, so both widgets are watched;
    // eventFilter() uses this to clear the highlight.
    m_tableView->installEventFilter(this);
    m_tableView->viewport()->installEventFilter(this);
    connect(m_tableView, &ZEBRowListView::contextMenuRequested, this,
            [this](int row, const QPoint &globalPos, bool fromControlClick) {
                if (!fromControlClick) {
                    popUpContextMenuForRow(row, globalPos);
                    return;
                }
                // The row may be gone when the delay ends. contextMenuForRow() checks the range at
                // that point and returns an empty menu, which is then not shown.
                ZEBDispatch::after(0.05, this, [this, row, globalPos] { popUpContextMenuForRow(row, globalPos); });
            });

    // An empty value means no frame has been saved, and the size set above stays.
    const QByteArray frame = ZEBDefaults::standard().data(frameKey);
    if (!frame.isEmpty())
        restoreGeometry(frame);

    if (ZEBCloudController *cloud = ZEBCloudController::sharedController()) {
        cloud->addCloudObserver(this);
        // Records the registration, so that closeEvent() and the destructor remove the observer
        // once between them.
        m_observing = true;
    }
    setupMacs();
    m_tableView->reloadData();
}

ZEBMacsWindowController::~ZEBMacsWindowController()
{
    if (m_observing) {
        if (ZEBCloudController *cloud = ZEBCloudController::sharedController())
            cloud->removeCloudObserver(this);
    }
    // The list is a child widget and is destroyed by the base class, after this class's members
    // are gone. Detaching it first keeps it from asking for rows in between.
    m_tableView->setDataSource(nullptr);
    qCDebug(lcTrace) << "ZEBMacsWindowController deallocated";
}

// Replaces m_macs without touching the widgets, so a caller has to follow with reloadData().
// Without a cloud controller the list becomes empty.
void ZEBMacsWindowController::setupMacs()
{
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (!cloud) {
        m_macs.clear();
        return;
    }
    m_macs = sortedMacs(cloud->localDevice(), cloud->registeredDevices(), m_sorting);
}

// Rows that have no view at the moment have no cell either and are passed over.
bool ZEBMacsWindowController::anyRowEditing() const
{
    for (int row = 0; row < m_tableView->numberOfRows(); ++row) {
        if (ZEBMacDetailCell *cell = cellForRow(row); cell && cell->macNameField()->isEditing())
            return true;
    }
    return false;
}

void ZEBMacsWindowController::reloadData()
{
    // Never pull a row out from under a name being typed; reload when it ends.
    if (anyRowEditing()) {
        // m_macs may already hold the new order here while the rows on screen still show the old
        // one. The commit block set in viewForRow() catches up on the reload.
        m_reloadPending = true;
        return;
    }
    m_reloadPending = false;
    m_tableView->reloadData();
}

void ZEBMacsWindowController::setSorting(int sorting)
{
    if (sorting == m_sorting)
        return;
    m_sorting = sorting;
    // Storing the order makes the next window start with it, since the constructor reads the same
    // key.
    ZEBCorvaneCommons::userDefaults().setInteger(sortingKey, sorting);
    setupMacs();
    reloadData();
}

void ZEBMacsWindowController::fillSortMenu()
{
    QPointer<ZEBMacsWindowController> self(this);
    ZEBSortMenu::fill(this, QStringLiteral("MainMenuSortMacsByMenuItemTitle"), sortingKey, true,
                      {QStringLiteral("MainMenuSortMacsByDateRegisteredMenuItemTitle"),
                       QStringLiteral("MainMenuSortMacsByTitleMenuItemTitle")},
                      [self] {
                          if (!self)
                              return;
                          // The handler is not told the new order; it reads it back from the
                          // defaults. The choice must therefore be stored under sortingKey before
                          // the handler runs.
                          self->m_sorting = int(ZEBCorvaneCommons::userDefaults().integer(sortingKey));
                          self->setupMacs();
                          self->reloadData();
                      });
}

int ZEBMacsWindowController::numberOfRows() const
{
    return int(m_macs.size());
}

int ZEBMacsWindowController::heightOfRow(int row) const
{
    Q_UNUSED(row)
    return rowHeight;
}

// Fills a recycled row view, or a new one when none is available. The row must be within m_macs;
// it is not checked here.
QWidget *ZEBMacsWindowController::viewForRow(ZEBRowListView *list, int row)
{
    auto *rowView = qobject_cast<ZEBMacsRowView *>(list->dequeueReusableView(kMacCell));
    if (!rowView) {
        rowView = new ZEBMacsRowView;
        // The identifier is what lets dequeueReusableView() find this view again under the same
        // name.
        ZEBRowListView::setReuseIdentifier(rowView, kMacCell);
    }
    ZEBMacDetailCell *cell = rowView->cell();
    const std::shared_ptr<ZEBRegisteredDevice> device = m_macs[size_t(row)];
    // The reset is needed even when the recycled cell last showed this very device: setupWithMac()
    // returns early for a device it already has, and the callbacks of the old row would remain.
    cell->prepareForReuse();
    cell->setupWithMac(device);
    std::weak_ptr<ZEBRegisteredDevice> weakDevice = device;
    QPointer<ZEBMacsWindowController> self(this);
    // The block belongs to the cell, so the plain cell pointer in it cannot outlive its target.
    // The device is held weakly, and its row is looked up at the click because m_macs may have
    // been sorted again since the cell was filled.
    cell->advancedBlock = [self, weakDevice, cell] {
        const auto mac = weakDevice.lock();
        if (!self || !mac)
            return;
        const auto it = std::find(self->m_macs.begin(), self->m_macs.end(), mac);
        if (it == self->m_macs.end())
            return;
        QToolButton *button = cell->advancedButton();
        self->popUpContextMenuForRow(int(it - self->m_macs.begin()),
                                     button->mapToGlobal(QPoint(0, button->height() + 8)));
    };
    // Wraps the rename callback that setupWithMac() has just set, so this has to come after that
    // call; the other way round, the wrapper would be overwritten.
    std::function<void()> commit = cell->macNameField()->commitBlock;
    cell->macNameField()->commitBlock = [commit, self] {
        if (commit)
            commit();
        // The reload is dispatched rather than called directly, because the block runs from within
        // the name field of a row that the reload may replace. The flag is tested again there, as
        // another reload may have happened in the meantime.
        if (self && self->m_reloadPending)
            ZEBDispatch::main(self, [self] {
                if (self && self->m_reloadPending)
                    self->reloadData();
            });
    };
    // Carries the highlight over to a view that is made or recycled during a drag.
    rowView->setDropTarget(row == m_dropTargetRow);
    return rowView;
}

ZEBMacsRowView *ZEBMacsWindowController::rowViewForRow(int row) const
{
    return qobject_cast<ZEBMacsRowView *>(m_tableView->viewAtRow(row));
}

// Returns null when the row has no view, so callers must test the result.
ZEBMacDetailCell *ZEBMacsWindowController::cellForRow(int row) const
{
    ZEBMacsRowView *rowView = rowViewForRow(row);
    return rowView ? rowView->cell() : nullptr;
}

// Builds a new menu on each call, owned by the window until someone deletes it. A row outside the
// list gives an empty menu, not null. Macs get the entries for adding downloads, with the
// clipboard and custom ones left out for this Mac; rename and delete are there for every device.
QMenu *ZEBMacsWindowController::contextMenuForRow(int row)
{
    auto *menu = new QMenu(this);
    if (row < 0 || row >= int(m_macs.size()))
        return menu;
    const std::shared_ptr<ZEBRegisteredDevice> device = m_macs[size_t(row)];
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    const bool isThisMac = cloud && cloud->localDevice() == device;
    std::weak_ptr<ZEBRegisteredDevice> weakDevice = device;
    const auto noop = [](bool, const ZEBError &) {};

    if (device->isMacDevice()) {
        std::vector<std::shared_ptr<ZEBDownload>> unassigned = cloud ? cloud->unassignedDownloads()
                                                                     : std::vector<std::shared_ptr<ZEBDownload>>{};
        // Newest first. The vector is a local one, so sorting it leaves the order in the cloud
        // controller alone.
        std::stable_sort(unassigned.begin(), unassigned.end(), [](const auto &a, const auto &b) {
            return a->creationDate() > b->creationDate();
        });
        auto *fromUnassigned = ZEBMenuItem::itemWithTitle(text("MacsWindowAddDownloadFromUnassigned"), nullptr, {}, menu);
        // With nothing to assign, the entry stays visible but disabled and gets no submenu.
        fromUnassigned->setEnabled(!unassigned.empty());
        if (!unassigned.empty()) {
            auto *submenu = new QMenu(text("ZEBCorvaneUnassignedDownloadsMenu"), menu);
            submenu->setToolTipsVisible(true);
            for (const auto &download : unassigned) {
                std::weak_ptr<ZEBDownload> weakDownload = download;
                // The download or the device can disappear while the menu is open, so both are
                // held weakly and the choice does nothing if either is gone.
                auto assign = [weakDownload, weakDevice, isThisMac, noop](ZEBMenuItem *) {
                    const auto request = weakDownload.lock();
                    const auto mac = weakDevice.lock();
                    if (!request || !mac)
                        return;
                    request->updateFilename(QString(), -1, ZEBDownloadState(0), mac->recordID(), noop);
                    if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
                        proxy->shakeTableViewIconAtIndex(isThisMac ? 0 : 1);
                };
                submenu->addAction(ZEBRequestMenuItem::make(*download, assign, submenu));
            }
            fromUnassigned->setMenu(submenu);
        }
        menu->addAction(fromUnassigned);

        if (!isThisMac) {
            // This reading decides just the tooltip and whether the entry is enabled; the link
            // that gets added is read again when the entry is chosen.
            const QUrl onClipboard = ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard();
            auto *clipboard = ZEBMenuItem::itemWithTitle(text("MacsWindowAddDownloadFromClipboardToMacItem"), nullptr, {}, menu);
            if (!onClipboard.isEmpty()) {
                clipboard->setToolTip(ZEBShownText::readOnlyLink(onClipboard));
                clipboard->setActionHandler([weakDevice, noop](ZEBMenuItem *) {
                    // The clipboard may have changed since the menu opened.
                    const QUrl link = ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard();
                    const auto mac = weakDevice.lock();
                    ZEBCloudController *controller = ZEBCloudController::sharedController();
                    if (link.isEmpty() || !mac || !controller)
                        return;
                    controller->addDownloadAtURL(link, {mac}, QUrl(), QString(), noop);
                });
            } else {
                clipboard->setEnabled(false);
                clipboard->setToolTip(text("MacsWindowNoURLOnClipboard"));
            }
            menu->addAction(clipboard);

            menu->addAction(ZEBMenuItem::itemWithTitle(text("MacsWindowAddCustomDownloadToMacItem"),
                                                       [weakDevice](ZEBMenuItem *) {
                                                           const auto mac = weakDevice.lock();
                                                           if (!mac)
                                                               return;
                                                           // showAddDownloadSheet() takes no device, so the
                                                           // choice is passed through the defaults and has to
                                                           // be stored before the sheet is asked for.
                                                           ZEBCorvaneCommons::userDefaults().setObject(
                                                               ZEBAddDownloadWindowController::overrideSelectedMacIDsKey,
                                                               QStringList{mac->recordID()});
                                                           if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
                                                               proxy->showAddDownloadSheet();
                                                       },
                                                       {}, menu));
            menu->addSeparator();
        }
    }
    // Qt menus do not show the tooltips of their actions unless this is turned on.
    menu->setToolTipsVisible(true);

    QPointer<ZEBMacsWindowController> self(this);
    const QString renameKey = keyForType(*device, "MacsWindowMenuRenameItem", "MacsWindowMenuRenameiOSDevice",
                                         "MacsWindowMenuRenameiPadItem", "MacsWindowMenuRenameiPodTouchItem",
                                         "MacsWindowMenuRenameiPhoneItem");
    menu->addAction(ZEBMenuItem::itemWithTitle(ZEBLocalizedText::text(renameKey), [self, weakDevice](ZEBMenuItem *) {
        const auto mac = weakDevice.lock();
        if (!self || !mac)
            return;
        // The row number from when the menu was built may be out of date, so the device is
        // searched for again; if it has left the list, nothing is renamed.
        const auto it = std::find(self->m_macs.begin(), self->m_macs.end(), mac);
        if (it != self->m_macs.end())
            self->renameRow(int(it - self->m_macs.begin()));
    }, {}, menu));
    const QString deleteKey = keyForType(*device, "MacsWindowMenuDeleteMacItem", "MacsWindowMenuDeleteiOSDevice",
                                         "MacsWindowMenuDeleteiPadItem", "MacsWindowMenuDeleteiPodTouchItem",
                                         "MacsWindowMenuDeleteiPhoneItem");
    menu->addAction(ZEBMenuItem::itemWithTitle(ZEBLocalizedText::text(deleteKey), [self, weakDevice](ZEBMenuItem *) {
        const auto mac = weakDevice.lock();
        if (self && mac)
            self->deleteMac(mac);
    }, {}, menu));
    return menu;
}

void ZEBMacsWindowController::popUpContextMenuForRow(int row, const QPoint &globalPos)
{
    QMenu *menu = contextMenuForRow(row);
    // Happens for a row that no longer exists. The menu has the window as its parent, so without
    // the delete it would stay in memory as long as the window.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // Each popup builds a fresh menu, so this one is dropped as soon as it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// Starts the editing of a name in two delayed steps: first the window is brought to the front,
// then the name field is clicked. Both steps go by the device and not by the row number, which may
// change while they wait.
void ZEBMacsWindowController::renameRow(int row)
{
    if (row < 0 || row >= int(m_macs.size()))
        return;
    std::weak_ptr<ZEBRegisteredDevice> weakDevice = m_macs[size_t(row)];
    QPointer<ZEBMacsWindowController> self(this);
    ZEBDispatch::after(0.05, this, [self, weakDevice] {
        if (!self)
            return;
        self->show();
        self->raise();
        self->activateWindow();
        ZEBDispatch::after(0.05, self, [self, weakDevice] {
            const auto mac = weakDevice.lock();
            if (!self || !mac)
                return;
            const auto it = std::find(self->m_macs.begin(), self->m_macs.end(), mac);
            if (it == self->m_macs.end())
                return;
            // There is no cell when the row has no view, and then the rename is silently dropped.
            ZEBMacDetailCell *cell = self->cellForRow(int(it - self->m_macs.begin()));
            if (!cell)
                return;
            // A click on the name, as the user would make it.
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(0, 0), cell->macNameField()->mapToGlobal(QPointF(0, 0)),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(cell->macNameField(), &press);
        });
    });
}

// Asks for confirmation and then deletes. The question is answered later, through the callback, so
// this returns before anything has been deleted.
void ZEBMacsWindowController::deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device)
{
    if (!device)
        return;
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    const std::shared_ptr<ZEBRegisteredDevice> local = cloud ? cloud->localDevice() : nullptr;
    // This decides more than the wording: it also selects deleteThisMac() after the confirmation.
    // Without a cloud controller no device counts as this Mac.
    const bool isThisMac = local && device->isEqualToDevice(local.get());
    const char *titleKey = isThisMac ? "MacsWindowDeleteThisMacWarningTitle"
                           : device->isMacDevice() ? "MacsWindowDeleteRemoteMacWarningTitle"
                                                   : "MacsWindowDeleteRemoteiOSDeviceWarningTitle";
    const char *messageKey = isThisMac ? "MacsWindowDeleteThisMacWarningMessage"
                             : device->isMacDevice() ? "MacsWindowDeleteRemoteMacWarningMessage"
                                                     : "MacsWindowDeleteRemoteiOSDeviceWarningMessage";
    auto *alert = new QMessageBox(this);
    alert->setIcon(QMessageBox::Critical);
    alert->setText(text(titleKey));
    alert->setInformativeText(ZEBLocalizedText::format(QString::fromLatin1(messageKey), {device->name()}));
    QPushButton *remove = alert->addButton(text(device->isMacDevice() ? "MacsWindowMenuDeleteMacItem"
                                                                      : "MacsWindowMenuDeleteiOSDeviceItem"),
                                           QMessageBox::DestructiveRole);
    QPushButton *cancel = alert->addButton(text("Cancel"), QMessageBox::RejectRole);
    QPushButton *help = alert->addButton(QMessageBox::Help);
    // The help appears next to the button while the alert stays open, because the filter takes the
    // release before the message box can act on it.
    help->installEventFilter(new HelpButtonFilter(help, [](QAbstractButton *button) {
        ZEBHelpPopup::showHelp(text("DeleteMacHelpTitle"), text("DeleteMacHelpExplanation"), button, 1, true, false,
                               QString(), nullptr, nullptr);
    }));
    // Return and Escape keep the device.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);

    QPointer<ZEBMacsWindowController> self(this);
    // Any answer other than the remove button leaves the device alone. The device is held strongly
    // here, so it still exists when the answer comes.
    ZEBCorvaneCommonsWidgets::presentAlert(alert, [self, device, isThisMac, remove](QAbstractButton *clicked) {
        if (clicked != remove || !self)
            return;
        if (!isThisMac) {
            device->deleteWithCompletionHandler([](bool, const ZEBError &) {});
            return;
        }
        self->deleteThisMac(device);
    });
}

// Deletes the device this app runs on. The UI is hidden first and a sheet blocks the window until
// the result arrives; success ends in the reset of the app, and each of the other outcomes has to
// bring the UI back.
void ZEBMacsWindowController::deleteThisMac(const std::shared_ptr<ZEBRegisteredDevice> &device)
{
    if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
        proxy->temporarilyHideUIForMacDeletion();
    // The sheet is tracked weakly, because it may be gone by the time the deletion reports back.
    QPointer<QDialog> sheet = ZEBCorvaneCommonsWidgets::loadingSheetWindowWithTitle(text("MacsDeletingThisMacTitle"),
                                                                                    QString(), this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    QPointer<ZEBMacsWindowController> self(this);
    device->deleteWithCompletionHandler([self, sheet](bool success, const ZEBError &error) {
        if (sheet) {
            sheet->done(1);
            sheet->deleteLater();
        }
        // The error is looked at before the success flag, so a result that carries both counts as
        // a failure and does not reset the app.
        if (!error.isNull()) {
            if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
                proxy->resetTemporaryUIHidingAfterFailedDeletion();
            // The UI is restored before this test since it must come back even when the window is
            // gone; only the alert needs the window as its parent.
            if (!self)
                return;
            QString description = ZEBShownText::text(error.message());
            if (description.isEmpty())
                description = text("MacDeleteiCloudWarningUnknownError");
            auto *alert = new QMessageBox(self);
            alert->setIcon(QMessageBox::Critical);
            alert->setText(text("MacDeleteiCloudWarningNotAllDeletedTitle"));
            alert->setInformativeText(
                ZEBLocalizedText::format(QStringLiteral("MacDeleteiCloudWarningNotAllDeletedMsg"), {description})
                + QStringLiteral(" (%1)").arg(error.code()));
            alert->addButton(text("OK"), QMessageBox::AcceptRole);
            ZEBCorvaneCommonsWidgets::presentAlert(alert, {});
            return;
        }
        if (success) {
            if (g_resetHandler)
                g_resetHandler();
            else
                ZEBCorvaneCommons::resetAppAndQuit();
            return;
        }
        // Neither success nor an error: the UI comes back, and a sound is the only sign of the
        // failure.
        if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
            proxy->resetTemporaryUIHidingAfterFailedDeletion();
        ZEBCorvaneCommons::playAlertSound();
    });
}

// Computes the size that fits all rows, keeping the top left corner. As a side effect it sets
// m_shouldZoom, false when the window already has that size. With no devices the width falls back
// to the minimum of 360, and the height is at least 160.
QRect ZEBMacsWindowController::standardFrame()
{
    m_shouldZoom = true;
    // All height that is not the list's viewport, such as the menu bar, has to be added to the
    // height of the rows.
    const int chrome = height() - m_tableView->viewport()->height();
    int newHeight = int(m_macs.size()) * (rowHeight + 2) + chrome;
    int newWidth = 4;
    for (int row = 0; row < int(m_macs.size()); ++row) {
        if (QWidget *view = m_tableView->viewAtRow(row, true))
            newWidth = std::max(newWidth, view->sizeHint().width() + 4);
    }
    newWidth = std::max(newWidth, minimumWidth());
    newHeight = std::max(newHeight, minimumHeight());
    if (newWidth == width() && newHeight == height())
        m_shouldZoom = false;
    return QRect(geometry().topLeft(), QSize(newWidth, newHeight));
}

bool ZEBMacsWindowController::zoom()
{
    // Must come before the test below, because this call is what sets m_shouldZoom.
    const QRect frame = standardFrame();
    // At the standard frame with no frame of the user's to go back to, a
    // Zoom has nothing to do.
    if (!m_shouldZoom && ZEBWindowZoom::userFrame(this).isEmpty())
        return false;
    return ZEBWindowZoom::zoom(this, frame);
}

// Keeps at most one row highlighted: the old row is cleared before the new one is marked. A value
// of -1 stands for no row. viewForRow() reads the same field for rows it fills during the drag.
void ZEBMacsWindowController::setDropTargetRow(int row)
{
    if (row == m_dropTargetRow)
        return;
    if (ZEBMacsRowView *old = rowViewForRow(m_dropTargetRow))
        old->setDropTarget(false);
    m_dropTargetRow = row;
    if (ZEBMacsRowView *now = rowViewForRow(row))
        now->setDropTarget(true);
}

// Runs as the drag moves and has the highlight follow the answer, so a row that refuses the drag
// is never marked. Use dropActionFor() where the highlight should stay.
Qt::DropAction ZEBMacsWindowController::validateDrop(const QMimeData *mimeData, bool fromThisApp, int row)
{
    const Qt::DropAction action = dropActionFor(mimeData, fromThisApp, row);
    setDropTargetRow(action == Qt::IgnoreAction ? -1 : row);
    return action;
}

Qt::DropAction ZEBMacsWindowController::dropActionFor(const QMimeData *mimeData, bool fromThisApp, int row) const
{
    const bool modal = QApplication::activeModalWidget() != nullptr;
    // A row outside the list becomes a null device, which dropActionForDevice() refuses.
    const ZEBRegisteredDevice *device = row >= 0 && row < int(m_macs.size()) ? m_macs[size_t(row)].get() : nullptr;
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    const bool isThisMac = device && cloud && cloud->localDevice().get() == device;
    return dropActionForDevice(ZEBBaseDownloadsViewController::dragFacts(mimeData, fromThisApp), device, isThisMac,
                               modal, ZEBCorvaneCommons::onlyOptionPressed());
}

// Carries out a drop and returns whether something was started. The results of the cloud calls are
// ignored, so true does not mean that they succeeded.
bool ZEBMacsWindowController::acceptDrop(const QMimeData *mimeData, bool fromThisApp, int row)
{
    setDropTargetRow(-1);
    // The drop is judged again, since the modifier keys or the list may have changed since the
    // last move. The call also marks the row, which is why the highlight is cleared after it on
    // both paths.
    if (validateDrop(mimeData, fromThisApp, row) == Qt::IgnoreAction) {
        setDropTargetRow(-1);
        return false;
    }
    setDropTargetRow(-1);
    // The index is within range: a row outside m_macs has been turned away by the check above.
    const std::shared_ptr<ZEBRegisteredDevice> device = m_macs[size_t(row)];
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    if (!cloud)
        return false;
    const auto noop = [](bool, const ZEBError &) {};
    const ZEBDownloadListLogic::DragFacts drag = ZEBBaseDownloadsViewController::dragFacts(mimeData, fromThisApp);
    // This is the move case: the existing download is given to the device and no new one is made.
    // With Option alone held, the code goes on to add the link as a new download.
    if (drag.isUnassignedDownload() && !ZEBCorvaneCommons::onlyOptionPressed()) {
        std::shared_ptr<ZEBDownload> found;
        // The drag carries just a record ID, so the download object is searched for among the
        // other Macs' lists and then the unassigned ones. The first match is kept.
        for (const auto &[mac, requests] : cloud->downloadsOnOtherMacs()) {
            Q_UNUSED(mac)
            for (const auto &request : requests) {
                if (!found && request && request->recordID() == drag.recordID)
                    found = request;
            }
        }
        for (const auto &request : cloud->unassignedDownloads()) {
            if (!found && request && request->recordID() == drag.recordID)
                found = request;
        }
        // The download may have vanished during the drag; the drop then fails instead of adding
        // the link as a copy.
        if (!found)
            return false;
        found->updateFilename(QString(), -1, ZEBDownloadState(0), device->recordID(), noop);
        return true;
    }
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    if (link.isEmpty())
        return false;
    cloud->addDownloadAtURL(link, {device}, QUrl(), QString(), noop);
    return true;
}

// The arguments are ignored, as setupMacs() fetches the devices from the shared controller itself.
void ZEBMacsWindowController::cloudControllerUpdatedMacs(ZEBCloudController *controller,
                                                         const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                                         const ZEBError &error)
{
    Q_UNUSED(controller) Q_UNUSED(macs) Q_UNUSED(error)
    setupMacs();
    reloadData();
}

// No row is added, removed or moved here, so this can run while a name is being typed; the cell
// leaves a field alone that is being edited.
void ZEBMacsWindowController::cloudControllerHasDownloadsForThisMac(
    ZEBCloudController *controller, const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
    const ZEBDownloadsByMac &otherMacs, const std::vector<std::shared_ptr<ZEBDownload>> &unassigned,
    const ZEBError &error)
{
    Q_UNUSED(controller) Q_UNUSED(thisMac) Q_UNUSED(otherMacs) Q_UNUSED(unassigned) Q_UNUSED(error)
    // Only the counts changed: refill the rows in place.
    for (int row = 0; row < m_tableView->numberOfRows(); ++row) {
        if (ZEBMacDetailCell *cell = cellForRow(row))
            cell->statusOrDownloadsOrDateChanged();
    }
}

bool ZEBMacsWindowController::event(QEvent *event)
{
    // Each activation fills the Sort menu again, with a handler that refers to this window.
    if (event->type() == QEvent::WindowActivate)
        fillSortMenu();
    return QMainWindow::event(event);
}

// Stores the geometry in the form that restoreGeometry() in the constructor takes back.
void ZEBMacsWindowController::saveFrame()
{
    ZEBDefaults::standard().setData(frameKey, saveGeometry());
}

void ZEBMacsWindowController::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // Positions and sizes set while the window is hidden, as during construction, do not overwrite
    // the saved frame.
    if (isVisible())
        saveFrame();
}

void ZEBMacsWindowController::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        saveFrame();
}

void ZEBMacsWindowController::closeEvent(QCloseEvent *event)
{
    saveFrame();
    QMainWindow::closeEvent(event);
    QPointer<ZEBMacsWindowController> self(this);
    // The clean-up waits, so a window that is closed and shown again at once survives with its
    // rows and its observer registration intact.
    ZEBDispatch::after(0.25, this, [self] {
        // Shown again meanwhile: keep it.
        if (!self || self->isVisible())
            return;
        // Clearing the pointer now matters because deleteLater() does not delete at once: a call
        // to sharedController() in between must get a new window, not this one.
        if (g_shared == self)
            g_shared = nullptr;
        if (self->m_observing) {
            if (ZEBCloudController *cloud = ZEBCloudController::sharedController())
                cloud->removeCloudObserver(self);
            // Tells the destructor, which runs later, that the observer has already been removed.
            self->m_observing = false;
        }
        // Ends any editing and cuts the cells off from their devices, so that no signal refills a
        // row of a window on its way out.
        for (int row = 0; row < self->m_tableView->numberOfRows(); ++row) {
            if (ZEBMacDetailCell *cell = self->cellForRow(row))
                cell->prepareForReuse();
        }
        self->deleteLater();
    });
}

// Clears the highlight when a drag leaves the list or ends in a drop. The event is only observed
// and still reaches the list, where acceptDrop() judges the row it is given and does not depend on
// the highlight.
bool ZEBMacsWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_tableView || watched == m_tableView->viewport())
        && (event->type() == QEvent::DragLeave || event->type() == QEvent::Drop))
        setDropTargetRow(-1);
    return QMainWindow::eventFilter(watched, event);
}
