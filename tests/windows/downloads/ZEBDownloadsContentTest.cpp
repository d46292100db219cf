/*
 * Checks how the content of the downloads window answers a stored selection, keys, drags, cloud
 * updates and errors. A test seeds the defaults or the test cloud, builds the content, sends it
 * events or calls it directly, and reads back both the widgets and what the test doubles recorded.
 * The fixture installs the shared pieces around each test: a virtual clock, recording hooks, a
 * cloud controller and a UI proxy. Fades, shakes and delayed menus move on when a test advances
 * the clock, so the state before and after a delay can be checked exactly. Two tests replace the
 * recording hooks with the installed ones to work with the real sheet and popup.
 */
#include "ZEBOpenedPages.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"
#include "ZEBTestUIProxy.h"

#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/base/interface/ZEBViewAnimationOverlay.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/downloads/ZEBDownloadsWindowController.h"
#include "windows/downloads/ZEBSelectionTableView.h"
#include "windows/help/ZEBHelpPopup.h"
#include "windows/lists/ZEBLocalDownloadsViewController.h"
#include "windows/lists/ZEBRemoteDownloadsViewController.h"
#include "windows/lists/ZEBUnassignedDownloadsViewController.h"
#include "windows/lists/ZEBWindowHooks.h"
#include "windows/macs/ZEBInstalledWindowHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Records what the content asks of its surroundings instead of showing it. The sheet is a plain
// QDialog that stays hidden here; a test ends it with done(code), which drives the content's own
// handling of the end of a sheet.
class FakeHooks : public ZEBWindowHooks
{
public:
    QDialog *makeAddDownloadSheet(QWidget *window) override
    {
        ++sheets;
        // The window is the parent and so owns the dialog; the fixture must not delete it.
        last = new QDialog(window);
        return last;
    }
    void setAddDownloadSheetURLString(QDialog *, const QString &urlString) override { filled << urlString; }
    // Only the titles are kept. The two callbacks are dropped, so nothing behind the help's
    // buttons can run through these hooks.
    void showHelp(const QString &title, const QString &, QWidget *, int, bool, const QString &linkTitle,
                  std::function<void()>, std::function<void()>) override
    {
        helps << title + QStringLiteral("|") + linkTitle;
    }
    int sheets = 0;
    // A QPointer, because the dialog dies with its window: it then reads as null instead of
    // dangling.
    QPointer<QDialog> last;
    QStringList filled;
    QStringList helps;
};

// The cloud, proxy and hooks are members, so they outlive the content, which is a local of the
// test body and already destroyed when TearDown runs.
class DownloadsContent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock goes in first, so that whatever is scheduled from here on runs on virtual
        // time.
        clock.install();
        ZEBWindowHooks::install(&hooks);
        // Downloads whose Mac record ID is THIS belong to this computer in the tests below.
        cloud.local = std::make_shared<ZEBRegisteredDevice>();
        cloud.local->setRecordID(QStringLiteral("THIS"));
        // Both values live in defaults shared by the tests, so one left behind would change the
        // next test. Without a stored selection the content starts on row 0, which many tests rely
        // on; a stored -1 is different and shows no list.
        ZEBDefaults::standard().removeObject(ZEBDownloadsWindowContentViewController::selectionKey);
        ZEBCorvaneCommons::userDefaults().removeObject(QStringLiteral("overrideAddURL"));
    }
    void TearDown() override
    {
        // File icons are drawn off the main thread; none may outlive the application.
        ZEBCorvaneCommons::utilitySerialQueue().waitForIdle();
        // Let a running cross-fade end so the next test starts without one.
        clock.advance(1);
        // The hooks were installed by address and die with the fixture, so the pointer has to be
        // withdrawn before that.
        ZEBWindowHooks::install(nullptr);
        clock.uninstall();
    }
    // Builds the content as the window uses it (true); tests that need the popover's form
    // construct it themselves with false. The stored selection is read while it is built, so it
    // has to be set before this call.
    std::unique_ptr<ZEBDownloadsWindowContentViewController> makeContent()
    {
        auto content = std::make_unique<ZEBDownloadsWindowContentViewController>(true);
        content->resize(700, 400);
        return content;
    }

    ZEBVirtualClock clock;
    ZEBTestCloudController cloud;
    ZEBTestUIProxy proxy;
    FakeHooks hooks;
};

} // namespace

TEST_F(DownloadsContent, StoredSelectionPicksTheFirstList)
{
    // A null listClass stands for a stored value that must select nothing.
    struct Case {
        qint64 stored;
        const char *listClass;
    };
    // Rows run from 0 to 2. The values -1 and 3 lie just outside on either side and must give
    // neither a list nor a selected row, rather than fall back to row 0.
    const Case cases[] = {{-1, nullptr},
                          {3, nullptr},
                          {0, "ZEBLocalDownloadsViewController"},
                          {1, "ZEBRemoteDownloadsViewController"},
                          {2, "ZEBUnassignedDownloadsViewController"}};
    for (const Case &c : cases) {
        ZEBDefaults::standard().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, c.stored);
        auto content = makeContent();
        SCOPED_TRACE(c.stored);
        if (!c.listClass) {
            EXPECT_EQ(content->currentViewController(), nullptr);
            EXPECT_EQ(content->selectionTableView()->selectedRow(), -1);
        } else {
            ASSERT_NE(content->currentViewController(), nullptr);
            // The class name is compared exactly, so a subclass or the shared base class would not
            // pass.
            EXPECT_STREQ(content->currentViewController()->metaObject()->className(), c.listClass);
            EXPECT_EQ(content->previousSelection(), c.stored);
        }
    }
}

// One cross-fade runs at a time, and requests that arrive during it are dropped, not queued: after
// the fade the row is still 1 and no sheet has opened.
TEST_F(DownloadsContent, CrossFadeLocksTheSidebarAndTheSheet)
{
    auto content = makeContent();
    ASSERT_TRUE(qobject_cast<ZEBLocalDownloadsViewController *>(content->currentViewController()));
    content->changeSelectionTo(1);
    // The flag is static and so covers every content in the process, not just this one.
    EXPECT_TRUE(ZEBDownloadsWindowContentViewController::swapInProgress());
    EXPECT_FALSE(content->selectionTableView()->isEnabled());
    content->changeSelectionTo(2);
    content->addDownload();
    EXPECT_EQ(content->selectionTableView()->selectedRow(), 1);
    EXPECT_EQ(hooks.sheets, 0);
    // An advance of 0.18 is enough to finish the fade, which unlocks the sidebar.
    clock.advance(0.18);
    EXPECT_FALSE(ZEBDownloadsWindowContentViewController::swapInProgress());
    EXPECT_TRUE(content->selectionTableView()->isEnabled());
    EXPECT_TRUE(qobject_cast<ZEBRemoteDownloadsViewController *>(content->currentViewController()));
    EXPECT_EQ(ZEBDefaults::standard().integer(ZEBDownloadsWindowContentViewController::selectionKey), 1);

    // -1 keeps the row and builds its list anew.
    QPointer<ZEBBaseDownloadsViewController> before = content->currentViewController();
    content->changeSelectionTo(-1);
    clock.advance(0.18);
    EXPECT_EQ(content->selectionTableView()->selectedRow(), 1);
    // The old list is deleted by now and before.data() is null, so this line proves that there is
    // a new list and the next one that the old is gone.
    EXPECT_NE(content->currentViewController(), before.data());
    EXPECT_TRUE(before.isNull());
}

// Return and the keypad's Enter ask for the add sheet, while Shift+Return is left alone. The
// content holds at most one sheet, in addCtr(), until that sheet ends.
TEST_F(DownloadsContent, ReturnOpensTheSheetShiftReturnDoesNot)
{
    auto content = makeContent();
    QKeyEvent shiftReturn(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
    QApplication::sendEvent(content.get(), &shiftReturn);
    EXPECT_EQ(hooks.sheets, 0);
    // Qt marks the keypad's Enter with KeypadModifier, so a check for no modifiers at all would
    // miss this key.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    QApplication::sendEvent(content.get(), &enter);
    EXPECT_EQ(hooks.sheets, 1);
    EXPECT_EQ(content->addCtr(), hooks.last.data());

    // A second request with the sheet open only fills in the stored link.
    content->addDownload();
    // The first repeated request has no stored link and changes nothing. The second finds
    // overrideAddURL, passes it to the open sheet and removes it, so that the same link is not
    // filled in twice.
    EXPECT_EQ(hooks.sheets, 1);
    EXPECT_TRUE(hooks.filled.isEmpty());
    ZEBCorvaneCommons::userDefaults().setString(QStringLiteral("overrideAddURL"), QStringLiteral("https://e.x/a"));
    content->addDownload();
    EXPECT_EQ(hooks.filled, QStringList{QStringLiteral("https://e.x/a")});
    EXPECT_FALSE(ZEBCorvaneCommons::userDefaults().isStored(QStringLiteral("overrideAddURL")));
    // Any end of the sheet has to clear addCtr(); otherwise later requests would be taken as meant
    // for a sheet that is already closed.
    hooks.last->done(0);
    EXPECT_EQ(content->addCtr(), nullptr);
}

TEST_F(DownloadsContent, APastedListOfLinksGivesTheFirstAndSaysTheOthersWereLeftOut)
{
    // The sheet the app itself shows.
    ZEBInstalledWindowHooks::install();
    // The test cloud answers requests by itself, so saving needs no separate reply from the test.
    cloud.setAutoComplete(true);
    ZEBDefaults::standard().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, 0);
    auto content = makeContent();
    content->show();
    QApplication::setActiveWindow(content.get());
    content->setFocus();
    QStringList links;
    for (int i = 1; i <= 50; ++i)
        links << QStringLiteral("https://example.org/part-%1.zip").arg(i);
    // One link a line, part-1.zip to part-50.zip, as a copied list would look.
    QGuiApplication::clipboard()->setText(links.join(QLatin1Char('\n')));

    QTest::keyClick(content.get(), Qt::Key_V, Qt::ControlModifier);
    // The cast succeeds only for the real sheet; the plain dialog of FakeHooks would give null
    // here.
    auto *sheet = qobject_cast<ZEBAddDownloadWindowController *>(content->addCtr());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->urlField()->text(), links.first());
    auto *message = sheet->findChild<QLabel *>(QStringLiteral("schemeMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->isHidden());
    // The number in the message is 50, the count of all pasted links, not the 49 that were left
    // out.
    EXPECT_EQ(message->text(),
              ZEBLocalizedText::format(QStringLiteral("AddURLView-OtherLinksLeftOut"), {QStringLiteral("50")}));

    sheet->saveButton()->click();
    // Other operations may be recorded as well, so only the addDownload calls are gathered. There
    // must be exactly one, for part-1.zip.
    QStringList added;
    for (const auto &call : cloud.calls) {
        if (call.operation == QStringLiteral("addDownload"))
            added << call.url.toString(QUrl::FullyEncoded);
    }
    EXPECT_EQ(added, QStringList{links.first()});
    // The clipboard belongs to the application, not to the fixture, so it is emptied for the tests
    // that follow.
    QGuiApplication::clipboard()->clear();
}

// The code a sheet ends with decides which sidebar icons shake: 1001 shakes rows 0 and 1, 1003
// shakes row 2, and 0 or an unknown code shakes none.
TEST_F(DownloadsContent, SheetEndCodesShakeSidebarIcons)
{
    auto content = makeContent();
    content->show();
    auto shakes = [&] {
        std::vector<int> counts;
        for (int row = 0; row < 3; ++row)
            counts.push_back(content->selectionTableView()->cellAtRow(row)->shakeCount());
        return counts;
    };
    // The counts add up over the loop because the content is kept. After 1001 they are 1, 1, 0;
    // 1003 adds only row 2 and gives 1, 1, 1; 1234 leaves them as they are.
    const std::pair<int, std::vector<int>> cases[] = {
        {0, {0, 0, 0}}, {1001, {1, 1, 0}}, {1003, {1, 1, 1}}, {1234, {1, 1, 1}}};
    for (const auto &[code, expected] : cases) {
        // This makes a new dialog only because the previous round ended its own; with a sheet
        // still open, hooks.last would not change.
        content->addDownload();
        ASSERT_TRUE(hooks.last);
        hooks.last->done(code);
        clock.advance(0.3);
        EXPECT_EQ(shakes(), expected) << code;
    }
    EXPECT_NE(ZEBViewAnimationOverlay::running(content->selectionTableView()->cellAtRow(2)->iconView(),
                                               QStringLiteral("shake")),
              nullptr);
    // Rows outside 0 to 2 are refused with false rather than reaching for a cell that does not
    // exist.
    EXPECT_FALSE(content->shakeTableViewIconAtIndex(3));
    EXPECT_FALSE(content->shakeTableViewIconAtIndex(-1));
}

// The content observes the cloud controller from its construction to its destruction: published
// downloads reach the current list, and errors set the tag and visibility of the error button.
TEST_F(DownloadsContent, FollowsTheCloudControllerAndLeavesIt)
{
    auto content = makeContent();
    auto d = std::make_shared<ZEBLocalDownload>();
    d->setRecordID(QStringLiteral("D1"));
    d->setMacRecordID(QStringLiteral("THIS"));
    d->setFilename(QStringLiteral("one.txt"));
    cloud.thisMac = {d};
    // Changing the cloud's lists tells nobody by itself; publishing is what notifies the
    // observers.
    cloud.publishDownloads();
    EXPECT_EQ(content->currentViewController()->downloads().size(), 1u);

    ZEBError quota(QStringLiteral("CKErrorDomain"), 2);
    // The outer error wraps one for the record D1. The tag becomes 4, the same as a bare code 25
    // gives in the help test further down, so the item's error decides and not the wrapper's code
    // 2.
    quota.addItemError(QStringLiteral("D1"), ZEBError(QStringLiteral("CKErrorDomain"), 25));
    cloud.setError(quota);
    EXPECT_EQ(content->errorButtonTag(), 4);
    EXPECT_FALSE(content->errorButton()->isHidden());
    content->showError();
    ASSERT_EQ(hooks.helps.size(), 1);
    // An empty error means no error: the tag returns to 0 and the button hides.
    cloud.setError(ZEBError());
    EXPECT_EQ(content->errorButtonTag(), 0);
    EXPECT_TRUE(content->errorButton()->isHidden());

    // Gone without prepareForDealloc: it still left the controller.
    content.reset();
    EXPECT_TRUE(cloud.cloudObservers().empty());
    // Each kind of notification is sent once more after the content is gone. An observer still
    // registered would be called through a dangling pointer here.
    cloud.publishDownloads();
    cloud.publishMacs();
    cloud.setError(ZEBError(QStringLiteral("CKErrorDomain"), 3));
}

// sharedController() makes the window on demand and returns the same one until prepareForDealloc()
// drops it. The next call must then build a fresh window with content of its own.
TEST_F(DownloadsContent, TheWindowIsMadeAgainAfterItWasDropped)
{
    ZEBDefaults::standard().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, 0);
    ZEBDownloadsWindowController *first = ZEBDownloadsWindowController::sharedController();
    EXPECT_EQ(ZEBDownloadsWindowController::sharedController(), first);
    QPointer<ZEBDownloadsWindowContentViewController> content = first->cvctr();
    first->prepareForDealloc();
    // The shared controller is given up at once, but its widgets are deleted later, which is why
    // the content is checked only after the queue and the deferred deletes have run.
    EXPECT_FALSE(ZEBDownloadsWindowController::exists());
    EXPECT_TRUE(cloud.cloudObservers().empty());
    ZEBTestSupport::drainMainQueue();
    // deleteLater() needs an event loop to act. None runs in the test body, so the deletions are
    // delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(content.isNull());
    ZEBDownloadsWindowController *second = ZEBDownloadsWindowController::sharedController();
    EXPECT_NE(second->cvctr(), nullptr);
    // Exactly one observer: the new content registered and the old one left nothing behind.
    EXPECT_EQ(cloud.cloudObservers().size(), 1u);

    QKeyEvent shiftReturn(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
    // The keys go to the window itself this time, not to its content, and must follow the same
    // rule.
    QApplication::sendEvent(second, &shiftReturn);
    EXPECT_EQ(hooks.sheets, 0);
    QKeyEvent plainReturn(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(second, &plainReturn);
    EXPECT_EQ(hooks.sheets, 1);
    hooks.last->done(0);
    second->prepareForDealloc();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A drop on a sidebar row does what the row stands for: row 0 claims a saved request for this
// computer, row 1 opens the add sheet, and row 2 adds a request without a computer.
TEST_F(DownloadsContent, SidebarDropsClaimOrAddAndShakeLater)
{
    auto content = makeContent();
    auto saved = std::make_shared<ZEBDownload>();
    saved->setRecordID(QStringLiteral("SAVED"));
    saved->setUrl(QUrl(QStringLiteral("https://example.org/saved.zip")));
    // A folder is set so that the claim can be seen to clear it.
    saved->setDesiredLocationForDownload(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    cloud.unassigned = {saved};
    cloud.setAutoComplete(true);

    // The drag carries the link as text and also the request's record ID. The ID is what lets a
    // drop claim the existing request instead of adding a second one for the same link.
    QMimeData unassignedDrag;
    unassignedDrag.setText(saved->url().toString());
    unassignedDrag.setData(ZEBBaseDownloadsViewController::downloadRecordIDPasteboardType(), "SAVED");
    // On This Mac the saved link is claimed: no new request.
    EXPECT_TRUE(content->acceptDropOnSidebarRow(&unassignedDrag, true, 0));
    EXPECT_EQ(saved->macRecordID(), QStringLiteral("THIS"));
    EXPECT_TRUE(saved->desiredLocationForDownload().isEmpty());
    EXPECT_FALSE(cloud.operations().contains(QStringLiteral("addDownload")));
    // The shake waits for a moment after the drop: none yet at once, one after 0.13 on the clock.
    EXPECT_EQ(content->selectionTableView()->cellAtRow(0)->shakeCount(), 0);
    clock.advance(0.13);
    EXPECT_EQ(content->selectionTableView()->cellAtRow(0)->shakeCount(), 1);

    // A claim of a request that is gone fails the drop.
    cloud.unassigned.clear();
    // The drag still names SAVED, but the cloud no longer has it, so there is nothing to claim and
    // the drop reports failure.
    EXPECT_FALSE(content->acceptDropOnSidebarRow(&unassignedDrag, true, 0));

    QMimeData link;
    link.setText(QStringLiteral("https://example.org/new.iso"));
    EXPECT_TRUE(content->acceptDropOnSidebarRow(&link, false, 2));
    ASSERT_EQ(cloud.calls.back().operation, QStringLiteral("addDownload"));
    // No computers in the call means that the request stays unassigned.
    EXPECT_TRUE(cloud.calls.back().macs.empty());
    clock.advance(0.13);
    EXPECT_EQ(content->selectionTableView()->cellAtRow(2)->shakeCount(), 1);

    // Other Macs: the add sheet opens with the link, the request's id kept for it to replace.
    EXPECT_TRUE(content->acceptDropOnSidebarRow(&unassignedDrag, true, 1));
    EXPECT_EQ(hooks.sheets, 1);
    EXPECT_EQ(ZEBDefaults::standard().string(ZEBDownloadsWindowContentViewController::removeUnassignedIDKey),
              QStringLiteral("SAVED"));
    hooks.last->done(0);
}

// The menu opens after a short delay. Until then the clicked download is held in a static pending
// slot, which is emptied again when the menu closes.
TEST_F(DownloadsContent, ControlClickOpensTheRowMenuAMomentLater)
{
    auto d = std::make_shared<ZEBLocalDownload>();
    d->setRecordID(QStringLiteral("D1"));
    d->setMacRecordID(QStringLiteral("THIS"));
    d->setUrl(QUrl(QStringLiteral("https://example.org/a.zip")));
    d->setDownloadState(ZEBDownloadStateDownloading);
    cloud.thisMac = {d};
    auto content = makeContent();
    ZEBBaseDownloadsViewController *list = content->currentViewController();
    ASSERT_NE(list, nullptr);
    list->openContextMenuForRow(0, QPoint(10, 10), true);
    EXPECT_EQ(ZEBBaseDownloadsViewController::pendingContextMenuDownload(), d);
    EXPECT_EQ(list->lastContextMenu(), nullptr);
    clock.advance(0.06);
    ASSERT_NE(list->lastContextMenu(), nullptr);
    // The download is in the downloading state, so the last entry of its menu is the one that
    // cancels it.
    EXPECT_EQ(list->lastContextMenu()->actions().last()->text(),
              ZEBLocalizedText::text(QStringLiteral("TableViewRowActionCancelDownload")));
    list->lastContextMenu()->hide();
    EXPECT_EQ(ZEBBaseDownloadsViewController::pendingContextMenuDownload(), nullptr);
}

// The sidebar's fixed width is added after the list's size is rounded up, and the height gets no
// addition. A list of 500.2 by 300 would give 501 plus sidebarWidth by 300.
TEST_F(DownloadsContent, ZoomSizeAddsTheSidebar)
{
    auto content = makeContent();
    const QSizeF list = content->currentViewController()->viewSizeForWindowZoom();
    EXPECT_EQ(content->viewSizeForWindowZoom(),
              QSize(int(std::ceil(list.width())) + ZEBDownloadsWindowContentViewController::sidebarWidth,
                    int(std::ceil(list.height()))));
}

// The swap lock is shared by all contents, so one destroyed in the middle of its fade has to
// release it. Otherwise the lock would stay set and the remaining window could never change its
// list.
TEST_F(DownloadsContent, APopoverClosedMidFadeFreesTheOthers)
{
    auto window = makeContent();
    auto popover = std::make_unique<ZEBDownloadsWindowContentViewController>(false);
    popover->changeSelectionTo(1);
    ASSERT_TRUE(ZEBDownloadsWindowContentViewController::swapInProgress());
    window->changeSelectionTo(2);
    EXPECT_EQ(window->selectionTableView()->selectedRow(), 0); // the fade of the popover locks it
    popover.reset();
    EXPECT_FALSE(ZEBDownloadsWindowContentViewController::swapInProgress());
    window->changeSelectionTo(2);
    EXPECT_EQ(window->selectionTableView()->selectedRow(), 2);
}

// The gear menu is one static object, made when first asked for and dropped by the popover's
// prepareForDealloc(). Content built for a window hides the gear button.
TEST_F(DownloadsContent, ThePopoverGearMenuIsSharedAndDroppedWithItsContent)
{
    auto popover = std::make_unique<ZEBDownloadsWindowContentViewController>(false);
    EXPECT_FALSE(popover->popoverAdvancedButton()->isHidden());
    auto window = makeContent();
    EXPECT_TRUE(window->popoverAdvancedButton()->isHidden());
    QPointer<QMenu> menu = ZEBDownloadsWindowContentViewController::popoverAdvancedMenu();
    EXPECT_EQ(ZEBDownloadsWindowContentViewController::popoverAdvancedMenu(), menu.data());
    QStringList shortcuts;
    for (QAction *action : menu->actions())
        shortcuts << action->shortcut().toString();
    // Entries without a shortcut give empty strings, so the list also fixes the order of the six
    // actions. The one triggered next, index 3, is the entry with Ctrl+Shift+2.
    EXPECT_EQ(shortcuts, (QStringList{QString(), QStringLiteral("Ctrl+,"), QString(), QStringLiteral("Ctrl+Shift+2"),
                                      QString(), QStringLiteral("Ctrl+Q")}));
    menu->actions()[3]->trigger();
    EXPECT_EQ(proxy.calls, QStringList{QStringLiteral("showMacsWindow")});
    popover->prepareForDealloc();
    // Handed out no more, and gone once the event loop turns (its own Quit
    // may be what closed the popover).
    EXPECT_NE(ZEBDownloadsWindowContentViewController::popoverAdvancedMenu(), menu.data());
    // The old menu had to stay alive up to here: two live objects cannot share an address, which
    // makes the comparison above meaningful.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(cloud.cloudObservers().size(), 1u); // only the window's content is left
}

// Holding a link over row 1 selects that row after springLoadingDelay, so the drag can go on into
// the other computers' list. The other rows do not spring open for it.
TEST_F(DownloadsContent, ALinkHoveringOverOtherMacsOpensIt)
{
    auto content = makeContent();
    content->show();
    ZEBSelectionTableView *sidebar = content->selectionTableView();
    QMimeData link;
    link.setText(QStringLiteral("https://example.org/file.zip"));
    auto hover = [&](int row) {
        // Rows start 8 below the top edge, and the extra 10 lands inside the row: row 1 is hit at
        // y = 18 + rowHeight.
        const QPoint point(40, 8 + row * ZEBSelectionTableView::rowHeight + 10);
        QDragMoveEvent move(point, Qt::CopyAction, &link, Qt::NoButton, Qt::NoModifier);
        // Straight to the widget: the application delivers drag moves only during a real drag.
        static_cast<QObject *>(sidebar)->event(&move);
        return move.isAccepted();
    };
    hover(2);
    clock.advance(1);
    EXPECT_EQ(sidebar->selectedRow(), 0); // hovering Unassigned opens nothing
    EXPECT_FALSE(hover(0));               // a foreign link is refused on This Mac
    EXPECT_TRUE(hover(1));
    // Just past the delay the row is selected, but its list is still fading in; the further 0.2
    // lets that fade end before the list is checked.
    clock.advance(ZEBSelectionTableView::springLoadingDelay + 0.01);
    EXPECT_EQ(sidebar->selectedRow(), 1);
    clock.advance(0.2);
    EXPECT_TRUE(qobject_cast<ZEBRemoteDownloadsViewController *>(content->currentViewController()));
}

TEST_F(DownloadsContent, TheServiceAndFullStoreHelpLeadToTheirPages)
{
    // The popup the app itself shows, not a recording of the request.
    ZEBInstalledWindowHooks::install();
    auto content = makeContent();
    content->show();
    struct Case {
        int code;
        int tag;
        const char *linkTitle;
        QUrl page;
    };
    // Codes 6 and 34 share tag 3 and one page, while 25 has a tag, a link title and a page of its
    // own.
    const Case cases[] = {{6, 3, "Service Status", recordStoreStatusPageURL()},
                          {34, 3, "Service Status", recordStoreStatusPageURL()},
                          {25, 4, "Learn More", recordStoreFullHelpURL()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        cloud.setError(ZEBError(QStringLiteral("CKErrorDomain"), c.code));
        ASSERT_EQ(content->errorButtonTag(), c.tag);
        content->errorButton()->click();
        // Held in a QPointer so that the popup's deletion can be awaited at the end of the round.
        QPointer<_ZEBHelpPopupViewController> popup = ZEBHelpPopup::currentController();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->referenceView(), content->errorButton());
        EXPECT_FALSE(popup->contactButton()->isHidden());
        ASSERT_FALSE(popup->linkButton()->isHidden());
        EXPECT_EQ(popup->linkButton()->text(), QString::fromLatin1(c.linkTitle));
        // A new recorder for each case, so the expected list holds just the page of this one
        // click.
        ZEBOpenedPages opened;
        popup->linkButton()->click();
        EXPECT_EQ(opened.pages, QList<QUrl>{c.page});
        // The popup stays open after its link.
        EXPECT_TRUE(popup && popup->isVisible());
        ZEBHelpPopup::closePopover();
        // Closing does not delete the popup at once. Waiting for it keeps the next round from
        // finding this one in currentController().
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return popup.isNull(); }));
    }
    // A network error has nothing to link to.
    cloud.setError(ZEBError(QStringLiteral("CKErrorDomain"), 3));
    content->errorButton()->click();
    ASSERT_NE(ZEBHelpPopup::currentController(), nullptr);
    EXPECT_TRUE(ZEBHelpPopup::currentController()->linkButton()->isHidden());
    ZEBHelpPopup::closePopover();
    cloud.setError(ZEBError());
}

// The rows of a list answer a drag as the content around them does; only
// its empty state keeps the list's own rule.
TEST_F(DownloadsContent, DragsOverAListsRowsFollowTheContentsRule)
{
    auto saved = std::make_shared<ZEBDownload>();
    saved->setRecordID(QStringLiteral("SAVED"));
    saved->setUrl(QUrl(QStringLiteral("https://example.org/saved.zip")));
    cloud.unassigned = {saved};
    cloud.setAutoComplete(true);
    // Row 2 holds the saved link, so the rows are on show and not the empty view, which has a rule
    // of its own.
    ZEBDefaults::standard().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, 2);
    auto content = makeContent();
    content->show();
    auto *list = qobject_cast<ZEBUnassignedDownloadsViewController *>(content->currentViewController());
    ASSERT_NE(list, nullptr);
    ZEBRowListView *rows = list->tableView();
    ASSERT_TRUE(rows->isVisible());
    // A drag reaches the widget under the pointer: the rows' viewport.
    QWidget *target = rows->viewport();
    const QPoint over(60, 20);

    QMimeData link;
    link.setUrls({QUrl(QStringLiteral("https://example.org/new.iso"))});
    QMimeData twoLinks;
    twoLinks.setUrls({QUrl(QStringLiteral("https://example.org/a.iso")), QUrl(QStringLiteral("https://example.org/b.iso"))});
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/report.pdf"))});
    QMimeData linkText;
    linkText.setText(QStringLiteral("https://example.org/from-text.zip"));
    QMimeData words;
    words.setText(QStringLiteral("just some words"));
    struct Case
    {
        const char *name;
        const QMimeData *data;
        // IgnoreAction means that the drag must be refused.
        Qt::DropAction offered;
    };
    // A copy is offered for a single web link, whether it comes as a URL or as text. Two links, a
    // local file and ordinary words are refused.
    const Case cases[] = {{"a link", &link, Qt::CopyAction},
                          {"two links", &twoLinks, Qt::IgnoreAction},
                          {"a file", &file, Qt::IgnoreAction},
                          {"a link as text", &linkText, Qt::CopyAction},
                          {"plain text", &words, Qt::IgnoreAction}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The content is asked directly first, with a global point; the real events sent to the
        // viewport must then lead to the same answer.
        EXPECT_EQ(content->draggingEntered(c.data, false, target->mapToGlobal(over)), c.offered);
        QDragEnterEvent enter(over, Qt::CopyAction | Qt::MoveAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_EQ(enter.isAccepted(), c.offered != Qt::IgnoreAction);
        // The source allows both copy and move, so the copy checked below is the list's choice and
        // not the only action possible.
        QDragMoveEvent move(over + QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        EXPECT_EQ(move.isAccepted(), c.offered != Qt::IgnoreAction);
        if (move.isAccepted())
            EXPECT_EQ(move.dropAction(), c.offered);
    }

    // What is offered is taken: the link becomes a saved link.
    const size_t before = cloud.calls.size();
    QDropEvent drop(QPointF(over), Qt::CopyAction | Qt::MoveAction, &link, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(cloud.calls.size(), before + 1) << cloud.operations().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(cloud.calls.back().operation, QStringLiteral("addDownload"));
    EXPECT_EQ(cloud.calls.back().url, QUrl(QStringLiteral("https://example.org/new.iso")));
    EXPECT_TRUE(cloud.calls.back().macs.empty());
}

// A place that refuses a link from another program keeps it refused: the
// drag shows no drop there and a release opens nothing, although the content
// around the place takes such links elsewhere.
TEST_F(DownloadsContent, APlaceThatRefusesALinkKeepsItRefused)
{
    auto mine = std::make_shared<ZEBLocalDownload>();
    mine->setRecordID(QStringLiteral("MINE"));
    mine->setMacRecordID(QStringLiteral("THIS"));
    mine->setUrl(QUrl(QStringLiteral("https://example.org/mine.zip")));
    mine->setFilename(QStringLiteral("mine.zip"));
    auto other = std::make_shared<ZEBRegisteredDevice>();
    other->setRecordID(QStringLiteral("OTHER"));
    other->setName(QStringLiteral("Other One"));
    other->setStatus(ZEBDeviceStatusAvailable);
    auto theirs = std::make_shared<ZEBDownload>();
    theirs->setRecordID(QStringLiteral("THEIRS"));
    theirs->setMacRecordID(QStringLiteral("OTHER"));
    theirs->setUrl(QUrl(QStringLiteral("https://example.org/theirs.zip")));
    cloud.devices = {other};
    cloud.setAutoComplete(true);
    QMimeData link;
    link.setUrls({QUrl(QStringLiteral("https://example.org/dropped.iso"))});

    struct Case
    {
        const char *name;
        int section;
        // Applies to this computer's list only; the other computer's request is there in every
        // case.
        bool withRows;
        // The widget under the pointer and the point in it.
        std::function<std::pair<QWidget *, QPoint>(ZEBDownloadsWindowContentViewController *)> place;
    };
    auto rowsOf = [](ZEBDownloadsWindowContentViewController *content) {
        return content->currentViewController()->tableView();
    };
    const Case cases[] = {
        {"a row of this computer's list", 0, true,
         [&](auto *content) { return std::make_pair(rowsOf(content)->viewport(), QPoint(60, 10)); }},
        {"this computer's empty list", 0, false,
         [](auto *content) {
             QWidget *empty = content->currentViewController()->emptyView();
             return std::make_pair(empty, empty->rect().center());
         }},
        {"below the last row of the other computers' list", 1, true,
         [&](auto *content) {
             ZEBRowListView *rows = rowsOf(content);
             const QRect last = rows->rectOfRow(rows->numberOfRows() - 1);
             // 30 below the last row is still inside the viewport's widget but belongs to no
             // computer, so there is nobody to give the link to.
             return std::make_pair(rows->viewport(), QPoint(60, last.bottom() + 30));
         }},
        {"the sidebar's row of this computer", 0, true,
         [](auto *content) {
             return std::make_pair(static_cast<QWidget *>(content->selectionTableView()),
                                   QPoint(40, 8 + ZEBSelectionTableView::rowHeight / 2));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.thisMac = c.withRows ? std::vector<std::shared_ptr<ZEBLocalDownload>>{mine}
                                   : std::vector<std::shared_ptr<ZEBLocalDownload>>{};
        cloud.otherMacs = {{QStringLiteral("OTHER"), {theirs}}};
        ZEBDefaults::standard().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, c.section);
        auto content = makeContent();
        content->show();
        ASSERT_NE(content->currentViewController(), nullptr);
        const auto [target, point] = c.place(content.get());
        ASSERT_TRUE(target->isVisible());
        // Calls made while the content was being built are forgotten, so the final check sees only
        // what the drag caused.
        cloud.calls.clear();

        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &link, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(point + QPoint(2, 1), Qt::CopyAction | Qt::MoveAction, &link, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        // The answers to the move and the drop are what count. In Qt a widget may accept the enter
        // just to keep receiving moves, so the enter is sent without a check of its own.
        EXPECT_FALSE(move.isAccepted());
        // Sent even though the move was refused: sendEvent bypasses the platform's drag handling,
        // so the widget has to turn the drop down by itself.
        QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, &link, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_FALSE(drop.isAccepted());
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);

        // Springing rows and shakes act after a delay, so time passes before the checks that no
        // sheet, stored link, proxy call or cloud request came of the drop.
        clock.advance(1);
        EXPECT_EQ(hooks.sheets, 0);
        EXPECT_TRUE(hooks.filled.isEmpty());
        EXPECT_TRUE(ZEBCorvaneCommons::userDefaults().string(QStringLiteral("overrideAddURL")).isEmpty());
        EXPECT_TRUE(proxy.calls.isEmpty()) << proxy.calls.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(cloud.calls.empty()) << cloud.operations().join(QLatin1Char(',')).toStdString();
    }
}
