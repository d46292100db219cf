/*
 * Runs the downloads view, a sidebar of three rows beside one list and a bar of buttons, either in
 * a window or in a popover. A sidebar choice is stored in the defaults and goes to
 * changeSelection, which makes a fresh list for the row and fades out the former one; a flag
 * shared by all instances blocks further switches meanwhile. The cloud controller, observed until
 * leaveCloudController, feeds new downloads to the shown list and its last error to the error
 * button. Dropped links end in the add sheet or, on some sidebar rows, go straight to the cloud
 * controller.
 */
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"

#include "libraries/base/ZEBMakerLinks.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBHostCategory.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "model/rules/ZEBHostDeviceIcons.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "platform/program/ZEBProgram.h"
#include "sync/ZEBCloudController.h"
#include "windows/ZEBUIProxy.h"
#include "windows/downloads/ZEBDragToButton.h"
#include "windows/downloads/ZEBSelectionTableView.h"
#include "windows/lists/ZEBLocalDownloadsViewController.h"
#include "windows/lists/ZEBRemoteDownloadsViewController.h"
#include "windows/lists/ZEBUnassignedDownloadsViewController.h"
#include "windows/lists/ZEBWindowHooks.h"
#include "windows/menus/ZEBMainMenu.h"
#include "windows/menus/ZEBMenuItem.h"
#include "windows/menus/ZEBMenuKeys.h"

#include "windows/lists/ZEBDragAnswer.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ZEBDownloadListLogic;

namespace {

// Shared by all instances of the content: a fade in one also blocks switching and adding in the
// others. The instance that set it also has m_swapping set, and only that one may clear it.
bool g_swapInProgress = false;
// One gear menu serves every content; the QPointer turns null by itself should the menu be deleted
// elsewhere.
QPointer<QMenu> g_gearMenu;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

QIcon theme(const char *name)
{
    return QIcon::fromTheme(QString::fromLatin1(name));
}

QIcon tintedDeviceIcon(const QImage &image, const QPalette &palette)
{
    return QIcon(QPixmap::fromImage(ZEBCorvaneCommonsWidgets::tintedTemplateImage(
        image, palette.color(QPalette::Highlight), QStringLiteral("sidebar-mac"))));
}

// Qt has no Caps Lock flag: "no modifiers, or only Caps Lock" is no Shift,
// Control, Alt or Meta (the keypad flag of Enter does not count).
bool hasNoModifiers(Qt::KeyboardModifiers modifiers)
{
    return !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

bool ZEBDownloadsWindowContentViewController::swapInProgress()
{
    return g_swapInProgress;
}

ZEBDownloadsWindowContentViewController::ZEBDownloadsWindowContentViewController(bool useInWindow, QWidget *parent)
    : QWidget(parent),
      m_inWindow(useInWindow),
      m_cloud(ZEBCloudController::sharedController()),
      m_sidebar(new ZEBSelectionTableView),
      m_container(new QWidget),
      m_statusField(new QLabel),
      m_addButton(new ZEBDragToButton),
      m_errorButton(new QToolButton),
      m_gearButton(new QToolButton)
{
    // The content itself must be able to hold the keyboard focus, or keyPressEvent would see
    // neither Return nor the modifier keys.
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_sidebar->setFixedWidth(sidebarWidth);
    layout->addWidget(m_sidebar);
    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(m_container, 1);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 2, 8, 2);
    bar->addWidget(m_errorButton);
    bar->addWidget(m_statusField, 1);
    bar->addWidget(m_gearButton);
    bar->addWidget(m_addButton);
    right->addLayout(bar);
    layout->addLayout(right, 1);
    // The constructor installs the layout in m_container, which then owns it. changeSelection
    // casts it back to QVBoxLayout without a check, so the type must stay the same in both places.
    new QVBoxLayout(m_container);
    m_container->layout()->setContentsMargins(0, 0, 0, 0);

    QFont status = font();
    status.setPointSizeF(10);
    status.setStyleHint(QFont::Monospace);
    m_statusField->setFont(status);
    m_statusField->setAlignment(Qt::AlignCenter);
    m_addButton->setIcon(theme("list-add"));
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setAutoRaise(true);
    connect(m_addButton, &QToolButton::clicked, this, &ZEBDownloadsWindowContentViewController::addDownload);
    m_errorButton->setObjectName(QStringLiteral("errorButton"));
    m_errorButton->setAutoRaise(true);
    m_errorButton->setFixedSize(16, 16);
    m_errorButton->setIconSize(QSize(14, 14));
    connect(m_errorButton, &QToolButton::clicked, this, &ZEBDownloadsWindowContentViewController::showError);
    m_gearButton->setIcon(theme("preferences-system"));
    m_gearButton->setAutoRaise(true);
    m_gearButton->setVisible(!m_inWindow);
    m_gearButton->setEnabled(!m_inWindow);
    connect(m_gearButton, &QToolButton::clicked, this, [this] {
        // popup returns at once, unlike exec, so the click handler ends while the menu is still
        // open.
        popoverAdvancedMenu()->popup(m_gearButton->mapToGlobal(QPoint(0, m_gearButton->height() + 6)));
    });
    if (!m_inWindow) {
        ZEBMainMenu::shared().addShortcutsTo(this);
        addPopoverShortcuts();
    }
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    // The key works while the focus is in the content or in one of its children, so a list with
    // the focus does not cut it off.
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, &ZEBDownloadsWindowContentViewController::paste);

    // changeSelection ignores requests during a fade; if the sidebar still let the row change, it
    // would point at one list while another is shown.
    m_sidebar->shouldSelectRow = [](int) { return !g_swapInProgress; };
    m_sidebar->validateDrop = [this](const QDropEvent *event, int row) { return sidebarValidateDrop(event, row); };
    m_sidebar->acceptDrop = [this](const QDropEvent *event, int row) {
        // Qt gives a drag a source object only when it began in this application, so a null source
        // means that it came from outside.
        return acceptDropOnSidebarRow(event->mimeData(), event->source() != nullptr, row);
    };
    m_sidebar->springLoads = [this](const QDropEvent *event, int row) {
        const bool fromThisApp = event->source() != nullptr;
        return sidebarSpringLoads(row, m_sidebar->selectedRow(),
                                  ZEBBaseDownloadsViewController::dragFacts(event->mimeData(), fromThisApp),
                                  m_cloud && !m_cloud->registeredDevices().empty());
    };
    connect(m_sidebar, &ZEBSelectionTableView::selectionDidChange, this,
            &ZEBDownloadsWindowContentViewController::sidebarSelectionDidChange);

    if (m_cloud) {
        m_cloud->addCloudObserver(this);
        // Remembered so that leaveCloudController removes the observer once, however often it is
        // called.
        m_observing = true;
        connect(m_cloud, &ZEBCloudController::lastEncounteredErrorChanged, this,
                &ZEBDownloadsWindowContentViewController::updateErrorButton);
    }
    updateErrorButton();
    loadSelection();
}

ZEBDownloadsWindowContentViewController::~ZEBDownloadsWindowContentViewController()
{
    // The cloud controller keeps plain pointers to its observers.
    leaveCloudController();
    // A popover closed in the middle of a cross-fade must not lock every other content.
    if (m_swapping)
        g_swapInProgress = false;
    qCDebug(lcTrace).noquote() << "*!!*" << metaObject()->className() << "dealloc'ed";
}

void ZEBDownloadsWindowContentViewController::leaveCloudController()
{
    // Runs from prepareForDealloc and again from the destructor, so it must bear being repeated.
    // Both ties have to go: the observer entry and the signal connection for the last error.
    if (m_cloud) {
        if (m_observing)
            m_cloud->removeCloudObserver(this);
        disconnect(m_cloud, nullptr, this, nullptr);
    }
    m_observing = false;
}

void ZEBDownloadsWindowContentViewController::prepareForDealloc()
{
    // The gear menu's own Quit closes the popover while the menu is still
    // inside its click: it goes once that click has returned to the loop.
    if (QMenu *menu = g_gearMenu) {
        // The shared pointer is cleared before the deferred deletion, so that popoverAdvancedMenu
        // builds a new menu instead of handing out one that is about to go.
        g_gearMenu = nullptr;
        menu->hide();
        menu->deleteLater();
    }
    leaveCloudController();
}

QMenu *ZEBDownloadsWindowContentViewController::popoverAdvancedMenu()
{
    if (g_gearMenu)
        return g_gearMenu;
    // The menu gets no parent, so no widget deletes it along with itself; it lives on until
    // prepareForDealloc drops it. Its items are its children and go with it.
    auto *menu = new QMenu(text("CorvanePopoverMenu"));
    // Turns a proxy method into an item's action. The proxy is looked up at the click and not
    // while the menu is built, so a proxy that is missing at that moment makes the item do
    // nothing.
    auto proxyCall = [](void (ZEBUIProxy::*call)()) {
        return [call](ZEBMenuItem *) {
            if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
                (proxy->*call)();
        };
    };
    menu->addAction(ZEBMenuItem::itemWithTitle(text("PopoverMenuAbout"), proxyCall(&ZEBUIProxy::showAboutWindow), {}, menu));
    menu->addAction(ZEBMenuItem::itemWithTitle(text("PopoverMenuPreferences"), proxyCall(&ZEBUIProxy::showPreferences),
                                               ZEBMenuKeys::preferences(), menu));
    menu->addSeparator();
    menu->addAction(ZEBMenuItem::itemWithTitle(text("PopoverMenuDevicesWindow"), proxyCall(&ZEBUIProxy::showMacsWindow),
                                               ZEBMenuKeys::devicesWindow(), menu));
    menu->addSeparator();
    // The quit closes the popover and this menu: it starts once the menu's
    // click is over.
    menu->addAction(ZEBMenuItem::itemWithTitle(
        text("PopoverMenuQuit"),
        [](ZEBMenuItem *) { QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection); },
        ZEBMenuKeys::quit(), menu));
    g_gearMenu = menu;
    return menu;
}

void ZEBDownloadsWindowContentViewController::addPopoverShortcuts()
{
    // The gear menu shows its keys, but its items only hear them while the
    // menu is open; the popover has no menu bar to carry them otherwise. The
    // keys belong to the popover's window alone, so they never meet the
    // same keys of the windows' app menus.
    const auto add = [this](const char *name, const QKeySequence &keys, std::function<void()> run) {
        auto *action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, std::move(run));
        // A QAction hears its shortcut only through a widget it was added to; being its child is
        // not enough.
        addAction(action);
    };
    add("popoverPreferencesShortcut", ZEBMenuKeys::preferences(), [] {
        if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
            proxy->showPreferences();
    });
    add("popoverDevicesWindowShortcut", ZEBMenuKeys::devicesWindow(), [] {
        if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
            proxy->showMacsWindow();
    });
    // The quit closes this popover; the key's handling ends before it does.
    add("popoverQuitShortcut", ZEBMenuKeys::quit(),
        [] { QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection); });
}

void ZEBDownloadsWindowContentViewController::loadSelection()
{
    // No row has the number -1, so the next changeSelection cannot take its row for the one shown
    // before.
    m_previousSelection = -1;
    reloadSidebarRows();
    // The range is tested on the 64-bit value, before the cast to int; otherwise a huge stored
    // number could be cut down to one that looks like a valid row.
    const qint64 stored = ZEBDefaults::standard().integer(selectionKey);
    // -1 (or anything else outside the rows) means: keep what is selected.
    if (stored >= 0 && stored <= 2)
        m_sidebar->selectRow(int(stored));
    // The rows are filled in again because their highlight, and the icon of the other Macs, depend
    // on the row that is now selected.
    reloadSidebarRows();
    m_previousSelection = -1;
    changeSelection(false);
}

void ZEBDownloadsWindowContentViewController::reloadSidebarRows()
{
    // Each row is rebuilt from nothing, and a row without a cell is skipped. The look depends on
    // two things, the selection and whether unassigned downloads exist, so this has to run after a
    // change of either one.
    const int selected = m_sidebar->selectedRow();
    if (auto *cell = m_sidebar->cellAtRow(ThisMac)) {
        cell->prepareForReuse();
        cell->setIcon(tintedDeviceIcon(ZEBHostCategory::templateMacIconForType(ZEBHostCategory::macModel()), palette()));
        cell->setTitle(text("SelectionTableViewThisMac"));
        cell->setSelected(selected == ThisMac);
    }
    if (auto *cell = m_sidebar->cellAtRow(OtherMacs)) {
        cell->prepareForReuse();
        cell->setIcon(theme(selected == OtherMacs ? "network-server" : "network-workgroup"));
        cell->setTitle(text("SelectionTableViewOtherMacs"));
        cell->setSelected(selected == OtherMacs);
    }
    if (auto *cell = m_sidebar->cellAtRow(Unassigned)) {
        const bool empty = !m_cloud || m_cloud->unassignedDownloads().empty();
        cell->prepareForReuse();
        cell->setIcon(theme(empty ? "mail-folder-inbox" : "mail-unread"));
        cell->setTitle(text("SelectionTableViewUnassigned"));
        cell->setSelected(selected == Unassigned);
    }
}

void ZEBDownloadsWindowContentViewController::sidebarSelectionDidChange()
{
    reloadSidebarRows();
    // Without a selection the negative row is stored as it is, and loadSelection later reads it as
    // no choice.
    ZEBDefaults::standard().setInteger(selectionKey, m_sidebar->selectedRow());
    changeSelection(false);
}

// Selects a section from code. A number outside 0 to 2 leaves the selected row alone, but its list
// is still made anew, because changeSelection(false) does not compare it with the previous row.
// Only a real row is stored here, so a stored choice survives an empty selection.
void ZEBDownloadsWindowContentViewController::changeSelectionTo(int section)
{
    if (g_swapInProgress)
        return;
    if (section >= 0 && section <= 2)
        m_sidebar->selectRow(section);
    reloadSidebarRows();
    if (m_sidebar->selectedRow() >= 0)
        ZEBDefaults::standard().setInteger(selectionKey, m_sidebar->selectedRow());
    changeSelection(false);
}

// Makes a new list at each call, filled with what the cloud controller holds now, or empty without
// one. The list has no parent yet, so the caller must place it or delete it. Rows other than the
// first two cases give the unassigned list.
ZEBBaseDownloadsViewController *ZEBDownloadsWindowContentViewController::makeListForRow(int row) const
{
    ZEBCloudController *cloud = m_cloud;
    switch (row) {
    case ThisMac:
        return new ZEBLocalDownloadsViewController(cloud ? cloud->downloadsOnThisMac()
                                                         : std::vector<std::shared_ptr<ZEBLocalDownload>>{});
    case OtherMacs:
        return new ZEBRemoteDownloadsViewController(cloud ? cloud->downloadsOnOtherMacs() : ZEBDownloadsByMac{});
    default:
        return new ZEBUnassignedDownloadsViewController(cloud ? cloud->unassignedDownloads()
                                                              : std::vector<std::shared_ptr<ZEBDownload>>{});
    }
}

// Tells whether the shown list is of the kind that the row calls for. The cloud callbacks ask this
// first, because the sidebar can already stand on another row than the list, and then the list
// must not be updated. Without a current list the casts give null and the answer is false.
bool ZEBDownloadsWindowContentViewController::listMatchesRow(int row) const
{
    switch (row) {
    case ThisMac:
        return qobject_cast<ZEBLocalDownloadsViewController *>(m_current) != nullptr;
    case OtherMacs:
        return qobject_cast<ZEBRemoteDownloadsViewController *>(m_current) != nullptr;
    case Unassigned:
        return qobject_cast<ZEBUnassignedDownloadsViewController *>(m_current) != nullptr;
    default:
        return false;
    }
}

// Puts a fresh list for the selected row in place: the first one directly, a later one by fading
// out its predecessor. Only with fromUser true does choosing the same row again do nothing; with
// false the row's list is rebuilt. A running fade or a missing selection stops both.
void ZEBDownloadsWindowContentViewController::changeSelection(bool fromUser)
{
    const int selected = m_sidebar->selectedRow();
    if ((fromUser && selected == m_previousSelection) || g_swapInProgress || selected < 0)
        return;
    ZEBBaseDownloadsViewController *list = makeListForRow(selected);
    // The list needs the shared status field before it is asked to update its text there.
    list->setStatusField(m_statusField);
    list->updateStatusString();
    // Kept as a guarded pointer, since the list must outlive this call until the fade ends and
    // could be deleted before that. From the next line on, updates and keys go to the new list.
    QPointer<ZEBBaseDownloadsViewController> old = m_current;
    m_current = list;
    auto *containerLayout = static_cast<QVBoxLayout *>(m_container->layout());
    if (old) {
        g_swapInProgress = true;
        m_swapping = true;
        m_sidebar->setEnabled(false);
        // The new list lies under the old one, which fades out.
        containerLayout->removeWidget(old);
        // Both lists are placed by hand over the same rectangle, because the box layout would put
        // one below the other instead of on top.
        list->setParent(m_container);
        list->setGeometry(m_container->rect());
        list->show();
        old->setParent(m_container);
        old->setGeometry(m_container->rect());
        old->raise();
        old->show();
        const double seconds = ZEBCorvaneCommons::shortAnimationDurationRespectingModifier(true);
        // The effect and the animation belong to the old list, so they need no cleanup of their
        // own and go when it goes.
        auto *effect = new QGraphicsOpacityEffect(old);
        old->setGraphicsEffect(effect);
        auto *fade = new QPropertyAnimation(effect, "opacity", old);
        // The duration is in seconds and Qt wants milliseconds: 0.25 becomes 250.
        fade->setDuration(int(seconds * 1000));
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setEasingCurve(QEasingCurve::OutCubic);
        fade->start();
        QPointer<ZEBBaseDownloadsViewController> added = list;
        // A timer of the same length as the fade ends the switch. The old list is retired before
        // the new one enters the layout, and the sidebar and the shared flag are released last, so
        // no second switch can start halfway. The new list is checked too, as it may have been
        // deleted in the meantime.
        ZEBDispatch::after(seconds, this, [this, old, added, containerLayout] {
            retireList(old);
            if (added)
                containerLayout->addWidget(added);
            m_sidebar->setEnabled(true);
            g_swapInProgress = false;
            m_swapping = false;
        });
    } else {
        containerLayout->addWidget(list);
    }
    // Takes the keyboard back from the sidebar or the former list, so that Return and the modifier
    // keys reach keyPressEvent again.
    setFocus();
    m_previousSelection = selected;
    list->updateViewSortingMenu();
}

void ZEBDownloadsWindowContentViewController::retireList(ZEBBaseDownloadsViewController *list)
{
    if (!list)
        return;
    ZEBRowListView *rows = list->tableView();
    if (!rows->isDragging()) {
        // With no drag running nothing is still executing inside the list, so it can go at once.
        delete list;
        return;
    }
    // A drag held over the sidebar springs it to another list while the
    // drag, started in this one, still runs its own event loop inside it: the
    // list goes once that drag has returned. Hidden, it takes no drop meanwhile.
    list->hide();
    // deleteLater waits for the event loop, so the list is not destroyed inside its own signal.
    connect(rows, &ZEBRowListView::dragEnded, list, &QObject::deleteLater);
}

bool ZEBDownloadsWindowContentViewController::shakeTableViewIconAtIndex(int index)
{
    ZEBMacSelectionTableCellView *cell = m_sidebar->cellAtRow(index);
    if (!cell)
        return false;
    cell->shake();
    return true;
}

// Opens the add sheet, of which a content has at most one. While it is open, a further call only
// hands over a URL waiting under overrideAddURL, if there is one. For a new sheet that URL is left
// in the defaults untouched. During a fade nothing happens.
void ZEBDownloadsWindowContentViewController::addDownload()
{
    if (g_swapInProgress)
        return;
    ZEBWindowHooks &hooks = ZEBWindowHooks::installed();
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    if (m_addCtr) {
        const QString stored = group.string(QStringLiteral("overrideAddURL"));
        if (!stored.isEmpty()) {
            // Removed from the defaults once handed over, so that a later call does not deliver
            // the same URL twice.
            hooks.setAddDownloadSheetURLString(m_addCtr, stored);
            group.removeObject(QStringLiteral("overrideAddURL"));
        }
        return;
    }
    QDialog *sheet = hooks.makeAddDownloadSheet(window());
    if (!sheet) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    // From here until the sheet's finished signal, m_addCtr sends further links to this sheet
    // instead of opening another.
    m_addCtr = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    QPointer<ZEBDownloadsWindowContentViewController> self(this);
    connect(sheet, &QDialog::finished, this, [self, sheet](int result) {
        // The sheet is hidden now but deleted only from the event loop, because it is still in the
        // middle of sending this signal.
        sheet->hide();
        sheet->deleteLater();
        if (!self)
            return;
        // Cleared before the result is looked at, so that the next call can open a new sheet even
        // when no row is to be shaken.
        self->m_addCtr = nullptr;
        const std::vector<int> rows = rowsToShakeForSheetResult(result);
        if (rows.empty())
            return;
        ZEBDispatch::after(0.25, self, [self, rows] {
            for (int row : rows)
                self->shakeTableViewIconAtIndex(row);
        });
    });
    // open returns at once, unlike exec; the result arrives through the finished handler above,
    // which therefore has to be connected first.
    sheet->open();
}

// Gives a link to the add sheet. An open sheet gets it directly; otherwise it is left under
// overrideAddURL, and this has to happen before addDownload, which opens the sheet.
void ZEBDownloadsWindowContentViewController::addURLString(const QString &urlString)
{
    if (m_addCtr) {
        ZEBWindowHooks::installed().setAddDownloadSheetURLString(m_addCtr, urlString);
        return;
    }
    ZEBCorvaneCommons::userDefaults().setString(QStringLiteral("overrideAddURL"), urlString);
    addDownload();
}

QRect ZEBDownloadsWindowContentViewController::rectForWindowSheets() const
{
    const QWidget *top = window();
    // The height of zero makes this a line to hang sheets from and not an area. In a window 800
    // wide it is 41 below the top and 800 long; in the popover it lies at the very top.
    return QRect(0, m_inWindow ? 41 : 0, top ? top->width() : width(), 0);
}

QSize ZEBDownloadsWindowContentViewController::viewSizeForWindowZoom() const
{
    const QSizeF list = m_current ? m_current->viewSizeForWindowZoom() : QSizeF();
    // Fractions are rounded up so that the list is not cut off: a list 500.2 wide counts as 501,
    // and the sidebar's width comes on top.
    return QSize(int(std::ceil(list.width())) + m_sidebar->width(), int(std::ceil(list.height())));
}

void ZEBDownloadsWindowContentViewController::windowDidResignKey()
{
    if (m_current)
        m_current->windowDidResignKey();
}

void ZEBDownloadsWindowContentViewController::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    if (m_current)
        m_current->flagsChanged(modifiers);
}

void ZEBDownloadsWindowContentViewController::paste()
{
    // The list has the first say. Only when it does not handle pasting is the clipboard tested for
    // a URL, and then the sheet is opened without passing that URL along.
    if (m_current && m_current->respondsToPaste()) {
        m_current->paste();
        return;
    }
    if (!ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard().isEmpty())
        addDownload();
    else
        ZEBCorvaneCommons::playAlertSound();
}

void ZEBDownloadsWindowContentViewController::updateErrorButton()
{
    // Everything is reset first, so each early return below leaves the button hidden and disabled
    // and the tag at NoError, with nothing left over from a former error.
    m_errorButton->setEnabled(false);
    m_errorButton->setVisible(false);
    m_errorButton->setIcon(QIcon());
    m_errorButton->setToolTip(QString());
    m_errorTag = NoError;
    if (!m_cloud)
        return;
    const int tag = errorClassForError(m_cloud->lastEncounteredError());
    if (tag == NoError)
        return;
    m_errorTag = tag;
    // Every class other than the network and the general one gets the strong error icon.
    const char *icon = tag == NetworkError ? "network-offline"
                       : tag == OtherError ? "dialog-warning"
                                           : "dialog-error";
    m_errorButton->setIcon(theme(icon));
    m_errorButton->setToolTip(ZEBLocalizedText::text(errorTooltipKey(tag)));
    m_errorButton->setVisible(true);
    m_errorButton->setEnabled(true);
}

void ZEBDownloadsWindowContentViewController::showError()
{
    if (m_errorTag == NoError)
        return;
    // The help follows the class found by the last updateErrorButton, so it fits the icon the user
    // clicked, and the error itself is not read again. When there is no link title, the link stays
    // an empty function.
    const ErrorHelp help = errorHelpForClass(m_errorTag);
    std::function<void()> link;
    QString linkTitle;
    if (m_errorTag == NoAccountError) {
        // The account lives in this app's own sync settings.
        linkTitle = ZEBLocalizedText::text(help.linkTitleKey);
        link = [] {
            if (ZEBUIProxy *proxy = ZEBUIProxy::sharedProxy())
                proxy->showPreferences();
        };
    } else if (!help.linkTitleKey.isEmpty()) {
        const QUrl page = m_errorTag == ServiceError ? recordStoreStatusPageURL() : recordStoreFullHelpURL();
        linkTitle = ZEBLocalizedText::text(help.linkTitleKey);
        // The page is captured by value, since the link is followed after this method has
        // returned.
        link = [page] { ZEBLinkSchemes::openWebLink(page); };
    }
    ZEBWindowHooks::installed().showHelp(ZEBLocalizedText::text(help.titleKey), ZEBLocalizedText::text(help.textKey),
                                         m_errorButton, 2, true, linkTitle, link, nullptr);
}

void ZEBDownloadsWindowContentViewController::cloudControllerUpdatedMacs(
    ZEBCloudController *, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &, const ZEBError &)
{
    // The list is only told to fetch its data anew; the devices passed in are not used. During a
    // fade m_current is already the new list, so the one fading out is no longer updated.
    if (m_current && listMatchesRow(m_sidebar->selectedRow()))
        m_current->updateDownloadsFromCloudController();
}

void ZEBDownloadsWindowContentViewController::cloudControllerHasDownloadsForThisMac(
    ZEBCloudController *, const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
    const ZEBDownloadsByMac &otherMacs, const std::vector<std::shared_ptr<ZEBDownload>> &unassigned, const ZEBError &)
{
    // Comes first and without a condition, because the icon of the unassigned row depends on the
    // new downloads whichever list is shown.
    reloadSidebarRows();
    if (m_current && listMatchesRow(m_sidebar->selectedRow()))
        m_current->updateDownloadsFromLists(thisMac, otherMacs, unassigned);
}

void ZEBDownloadsWindowContentViewController::keyPressEvent(QKeyEvent *event)
{
    // Both Return and the keypad's Enter open the sheet, and the event ends here. With a modifier
    // held, the key goes on to the base class instead.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && hasNoModifiers(event->modifiers())) {
        addDownload();
        return;
    }
    // The list is told about modifier keys, but the event is still passed on, so others can react
    // to it as well.
    if (event->key() == Qt::Key_Alt || event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control
        || event->key() == Qt::Key_Meta)
        flagsChanged(event->modifiers());
    QWidget::keyPressEvent(event);
}

void ZEBDownloadsWindowContentViewController::keyReleaseEvent(QKeyEvent *event)
{
    // Releases matter as much as presses: without them the list would go on acting as if the key
    // were still held.
    if (event->key() == Qt::Key_Alt || event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control
        || event->key() == Qt::Key_Meta)
        flagsChanged(event->modifiers());
    QWidget::keyReleaseEvent(event);
}

bool ZEBDownloadsWindowContentViewController::event(QEvent *event)
{
    // Both window events are only watched here; they still go to QWidget::event, which must see
    // them for its own work.
    if (event->type() == QEvent::WindowActivate && m_current)
        m_current->updateViewSortingMenu();
    if (event->type() == QEvent::WindowDeactivate)
        windowDidResignKey();
    return QWidget::event(event);
}

void ZEBDownloadsWindowContentViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the popover pulls itself to the front and takes the keyboard; a window's content leaves
    // that to its window.
    if (!m_inWindow) {
        window()->raise();
        window()->activateWindow();
        setFocus();
    }
}

Qt::DropAction ZEBDownloadsWindowContentViewController::draggingEntered(const QMimeData *mimeData, bool fromThisApp,
                                                                        const QPoint &globalPos) const
{
    const QPoint local = mapFromGlobal(globalPos);
    // The button's geometry is given in its parent's coordinates, so the point is first mapped
    // into that widget; the sidebar is a direct child and can be compared with the local point.
    const bool overTarget = m_addButton->geometry().contains(m_addButton->parentWidget()->mapFrom(this, local))
                            || m_sidebar->geometry().contains(local);
    const DragFacts facts = ZEBBaseDownloadsViewController::dragFacts(mimeData, fromThisApp);
    return contentAcceptsDrag(facts, QApplication::activeModalWidget(), overTarget) ? Qt::CopyAction : Qt::IgnoreAction;
}

bool ZEBDownloadsWindowContentViewController::performDragOperation(const QMimeData *mimeData, bool fromThisApp)
{
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    // Tested before anything is changed, so a drag without a link leaves the defaults and the
    // window as they were.
    if (link.isEmpty())
        return false;
    const DragFacts facts = ZEBBaseDownloadsViewController::dragFacts(mimeData, fromThisApp);
    // The record's ID has to be in the defaults before addURLString opens the sheet. A drag that
    // is not an unassigned download leaves the key alone.
    if (facts.isUnassignedDownload())
        ZEBDefaults::standard().setString(removeUnassignedIDKey, facts.recordID);
    window()->raise();
    window()->activateWindow();
    // Full encoding keeps escapes such as %20 in place, so the text can be read back as the same
    // URL.
    addURLString(link.toString(QUrl::FullyEncoded));
    return true;
}

void ZEBDownloadsWindowContentViewController::dragEnterEvent(QDragEnterEvent *event)
{
    const DragFacts facts = ZEBBaseDownloadsViewController::dragFacts(event->mimeData(), event->source() != nullptr);
    // The target is taken as hit, wherever the pointer came in. Qt sends no move or drop to a
    // widget that refused the enter, so refusing at the edge would shut out the whole drag; the
    // exact place is judged on each move.
    ZEBAnswerDragEnter(event, contentAcceptsDrag(facts, QApplication::activeModalWidget(), true));
}

bool ZEBDownloadsWindowContentViewController::answeredByAPlaceInside(const QPoint &pos) const
{
    // The sidebar, the lists and the add button answer drags over them
    // themselves; Qt hands a drag they refused on to the content, which must
    // not take it then.
    return m_sidebar->geometry().contains(pos) || m_container->geometry().contains(pos)
           || m_addButton->geometry().contains(pos);
}

void ZEBDownloadsWindowContentViewController::dragMoveEvent(QDragMoveEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const Qt::DropAction action = answeredByAPlaceInside(pos)
                                      ? Qt::IgnoreAction
                                      : draggingEntered(event->mimeData(), event->source() != nullptr, mapToGlobal(pos));
    ZEBAnswerDragMove(event, action);
}

void ZEBDownloadsWindowContentViewController::dropEvent(QDropEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const bool fromThisApp = event->source() != nullptr;
    // Repeats the test made on each move, as the drop may come at another point.
    // performDragOperation stands last because it alone has effects and must not run for a refused
    // place; if it fails, the drop is reported as ignored.
    if (!answeredByAPlaceInside(pos)
        && draggingEntered(event->mimeData(), fromThisApp, mapToGlobal(pos)) != Qt::IgnoreAction
        && performDragOperation(event->mimeData(), fromThisApp))
        event->acceptProposedAction();
    else
        event->ignore();
}

Qt::DropAction ZEBDownloadsWindowContentViewController::sidebarValidateDrop(const QDropEvent *event,
                                                                            int rowUnderPointer) const
{
    const bool fromThisApp = event->source() != nullptr;
    const DragFacts facts = ZEBBaseDownloadsViewController::dragFacts(event->mimeData(), fromThisApp);
    // Stays empty while there is no cloud controller or it does not know this device yet, so
    // neither pointer is followed when null.
    const QString localID = m_cloud && m_cloud->localDevice() ? m_cloud->localDevice()->recordID() : QString();
    const bool accepted = sidebarAcceptsDrag(sidebarDropTarget(rowUnderPointer), facts, localID,
                                             m_cloud && !m_cloud->registeredDevices().empty(),
                                             QApplication::activeModalWidget());
    return accepted ? Qt::CopyAction : Qt::IgnoreAction;
}

// Carries out a drop on a row. On this Mac an unassigned download is claimed, and any other link
// is added for this device; on the other Macs the add sheet opens for the choice of a target;
// elsewhere the link is added without a device. A false result means that the drop was refused.
bool ZEBDownloadsWindowContentViewController::acceptDropOnSidebarRow(const QMimeData *mimeData, bool fromThisApp,
                                                                     int targetRow)
{
    const DragFacts facts = ZEBBaseDownloadsViewController::dragFacts(mimeData, fromThisApp);
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    if (!m_cloud)
        return false;
    if (targetRow == ThisMac) {
        if (facts.isUnassignedDownload()) {
            std::shared_ptr<ZEBDownload> claimed;
            // The drag carries only the record's ID, so the download is looked up in the current
            // list. It may have gone since the drag began, and then the drop is refused below.
            for (const auto &d : m_cloud->unassignedDownloads()) {
                if (d && d->recordID() == facts.recordID)
                    claimed = d;
            }
            if (!claimed || !m_cloud->localDevice())
                return false;
            claimed->setDesiredLocationForDownload(QUrl());
            // Handing over this device's record ID is what assigns the download here; the desired
            // location was cleared just before, so no earlier one is carried along.
            claimed->updateFilename(QString(), -1, ZEBDownloadStateNone, m_cloud->localDevice()->recordID(), {});
        } else {
            if (link.isEmpty())
                return false;
            m_cloud->addDownloadAtURL(link, {m_cloud->localDevice()}, QUrl(), QString(), {});
        }
        // The shake starts an eighth of a second later, so this call can first return and let the
        // drop be answered.
        ZEBDispatch::after(0.125, this, [this] { shakeTableViewIconAtIndex(ThisMac); });
        return true;
    }
    if (targetRow == OtherMacs)
        return performDragOperation(mimeData, fromThisApp);
    if (link.isEmpty())
        return false;
    // The empty list of devices is what makes the new download an unassigned one.
    m_cloud->addDownloadAtURL(link, {}, QUrl(), QString(), {});
    ZEBDispatch::after(0.125, this, [this] { shakeTableViewIconAtIndex(Unassigned); });
    return true;
}
