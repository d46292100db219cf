/*
 * Drives the downloads app through its tray icon and checks what it shows, mostly against a
 * launched app with a fake status item and a test clock. A stored setting chooses menu-bar or Dock
 * mode; the proxy answers with an icon or a downloads window, and clicks on the icon lead to the
 * popup or the menu. Quitting runs through the delegate, which asks its question while a download
 * is running. Defaults, proxy and status item factory are app-wide, so settings and factory must
 * be in place before the launch, and table tests tear the app down between rows. The last two
 * tests launch nothing and check popup placement and panel colour directly.
 */
#include "app/shell/ZEBDownloadsPopup.h"
#include "app/shell/ZEBSystemTrayStatusItem.h"
#include "libraries/base/ZEBArtwork.h"
#include "libraries/about/aboutscreen/AboutWindowController.h"
#include "model/ZEBCorvaneCommons.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/downloads/ZEBSelectionTableView.h"
#include "windows/macs/ZEBInstalledWindowHooks.h"
#include "windows/macs/ZEBMacsWindowController.h"

#include "ZEBAppShellHarness.h"
#include "ZEBMouseClicks.h"
#include "ZEBTestStatusItem.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Fixture for a launched app whose status item is the fake one. Tests act through item() and read
// the outcome from proxy, so neither may be used before launchWithTray() has filled proxy in.
class AppTrayTest : public AppShellTest
{
protected:
    // Launches with a tray host (or none) and the stored mode.
    void launchWithTray(bool menuBarMode, bool trayAvailable = true)
    {
        // The order matters: the stored mode and the factory are set after the common set-up and
        // before launch(), so that the starting app already finds both.
        setUpLikeTheProgram();
        ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, menuBarMode);
        // The fake item reports a fixed place at the top of the screen, x 900 to 923 and y 0 to
        // 23, so that the popup's position can be checked in numbers. With trayAvailable false it
        // plays a desktop without a tray host.
        ZEBAppUIProxy::setStatusItemFactory([this, trayAvailable] {
            auto *item = new ZEBTestStatusItem(trayAvailable);
            item->rect = QRect(900, 0, 24, 24);
            items.push_back(item);
            return item;
        });
        launch();
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        proxy = ZEBAppUIProxy::sharedProxy();
    }

    // The cast holds because the installed factory makes nothing but ZEBTestStatusItem. The result
    // is null while the proxy has no icon, as in Dock mode, so check statusItem() first where that
    // is possible.
    ZEBTestStatusItem *item() const { return static_cast<ZEBTestStatusItem *>(proxy->statusItem()); }
    // Null while no popup is open. Fetch it again after each click, since closing the popup takes
    // its content out of reach.
    ZEBDownloadsWindowContentViewController *popupContent() const
    {
        return proxy->popup() ? proxy->popup()->content() : nullptr;
    }
    // Switches the stored mode and waits for the switch to end.
    void switchTo(bool menuBarMode)
    {
        bool finished = false;
        // Connected before the setting is written, so that the end of the switch cannot be missed.
        auto connection = QObject::connect(proxy, &ZEBAppUIProxy::modeAnimationFinished, [&] { finished = true; });
        ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, menuBarMode);
        // The change is taken on the next turn; the status item's picture 0.125 s later.
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [&] { return finished; }));
        // The lambda writes to a local of this call, so the connection is ended here; a later
        // switch would otherwise still call it.
        QObject::disconnect(connection);
    }

    std::vector<QPointer<ZEBTestStatusItem>> items;
    ZEBAppUIProxy *proxy = nullptr;
};

} // namespace

// Menu-bar mode needs both the setting and a tray host. In the third row the setting is true but
// there is no host, so the app falls back to the downloads window and leaves the setting true,
// ready for a run that has a tray.
TEST_F(AppTrayTest, LaunchInEachMode)
{
    struct Row
    {
        const char *name;
        bool menuBarMode;
        bool trayAvailable;
        bool statusItem;
        bool window;
    };
    const std::vector<Row> rows = {
        {"Dock mode", false, true, false, true},
        {"menu-bar mode", true, true, true, false},
        {"menu-bar mode without a tray host", true, false, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        launchWithTray(row.menuBarMode, row.trayAvailable);
        EXPECT_EQ(proxy->statusItem() != nullptr, row.statusItem);
        if (row.statusItem)
            EXPECT_TRUE(item()->shown);
        EXPECT_EQ(downloadsWindowShown(), row.window);
        EXPECT_EQ(proxy->popup(), nullptr);
        // The stored choice stays whatever this run could show.
        EXPECT_EQ(proxy->useMenuBarIcon(), row.menuBarMode);
        // Each row needs a newly started app, so the fixture is taken down by hand and the harness
        // replaced. GoogleTest calls TearDown() once more after the body, so it has to bear being
        // called again.
        TearDown();
        harness = Harness();
        items.clear();
    }
}

// Goes from Dock mode to menu-bar mode and back in one run. The way back starts with the popup
// open, to show that the switch removes the popup along with the icon and brings the window back.
TEST_F(AppTrayTest, TheModeFollowsTheSettingLive)
{
    launchWithTray(false);
    ASSERT_TRUE(downloadsWindowShown());

    switchTo(true);
    ASSERT_NE(proxy->statusItem(), nullptr);
    EXPECT_TRUE(item()->shown);
    EXPECT_FALSE(downloadsWindowShown());
    EXPECT_EQ(proxy->popup(), nullptr);

    // A QPointer turns null when its object is destroyed, so the check after the switch proves
    // that the old item is really gone and not merely dropped by the proxy.
    QPointer<ZEBTestStatusItem> first = item();
    item()->click();
    ASSERT_NE(proxy->popup(), nullptr);
    switchTo(false);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(proxy->statusItem(), nullptr);
    EXPECT_EQ(proxy->popup(), nullptr);
    EXPECT_TRUE(downloadsWindowShown());
}

TEST_F(AppTrayTest, ClicksToggleThePopupAndTheSecondaryClickShowsTheFourEntryMenu)
{
    launchWithTray(true);
    item()->click();
    ZEBDownloadsPopup *popup = proxy->popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(popupContent()->isUsedInOrdinaryWindow());
    // The popup opens under the icon.
    EXPECT_EQ(popup->geometry().top(), item()->rect.bottom() + 1);

    // Rendered, it shows the three lists of the sidebar.
    const QImage picture = popup->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    ZEBSelectionTableView *sidebar = popupContent()->selectionTableView();
    QStringList titles;
    for (int row = 0; row < ZEBSelectionTableView::rowCount; ++row) {
        ASSERT_NE(sidebar->cellAtRow(row), nullptr);
        EXPECT_TRUE(sidebar->cellAtRow(row)->isVisible());
        titles << sidebar->cellAtRow(row)->title();
    }
    EXPECT_EQ(titles.size(), 3);
    EXPECT_FALSE(titles.contains(QString()));

    item()->click();
    EXPECT_EQ(proxy->popup(), nullptr);

    item()->click(ZEBStatusItem::Click::Context);
    EXPECT_EQ(proxy->popup(), nullptr);
    QMenu *menu = proxy->statusItemMenu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    // Each entry becomes text, a bar and the shortcut, so one list comparison covers order,
    // wording and keys. An entry without a shortcut ends in a bare bar, as "About Corvane|" does,
    // and a separator becomes "-".
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text() + QLatin1Char('|')
                                                                      + action->shortcut().toString());
    EXPECT_EQ(entries, (QStringList{QStringLiteral("About Corvane|"), QStringLiteral("Preferences…|Ctrl+,"),
                                    QStringLiteral("-"), QStringLiteral("Devices|Ctrl+Shift+2"), QStringLiteral("-"),
                                    QStringLiteral("Quit Corvane|Ctrl+Q")}));
    // Shown once: the next plain click opens the popup.
    menu->close();
    item()->click();
    EXPECT_NE(proxy->popup(), nullptr);
}

TEST_F(AppTrayTest, TheMenuOpensAboutAndDevicesAndQuitsThroughTheQuitQuestion)
{
    harness.addRunningDownload();
    launchWithTray(true);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));
    item()->click(ZEBStatusItem::Click::Context);
    QMenu *menu = proxy->statusItemMenu();
    ASSERT_NE(menu, nullptr);
    // The actions are found by object name, so these lookups do not depend on the wording or the
    // order of the menu, which the test above checks.
    menu->findChild<QAction *>(QStringLiteral("statusItemAboutItem"))->trigger();
    ASSERT_NE(AboutWindowController::sharedController(), nullptr);
    EXPECT_TRUE(AboutWindowController::sharedController()->isVisible());
    AboutWindowController::sharedController()->close();

    menu->findChild<QAction *>(QStringLiteral("statusItemDevicesItem"))->trigger();
    // isInstantiated() is asked first, and the short circuit keeps the check from calling
    // sharedController() when no Devices window was ever made.
    EXPECT_TRUE(ZEBMacsWindowController::isInstantiated() && ZEBMacsWindowController::sharedController()->isVisible());

    menu->findChild<QAction *>(QStringLiteral("statusItemQuitItem"))->trigger();
    ASSERT_TRUE(answerQuitQuestion(quitAnywayText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return delegate->isTerminationPending(); }));
    // The icon goes at once; clicks on a leftover icon change nothing.
    EXPECT_EQ(proxy->statusItem(), nullptr);
    EXPECT_FALSE(ZEBMacsWindowController::sharedController()->isVisible());
}

TEST_F(AppTrayTest, TheQuitQuestionIsNeverHiddenBehindTheOpenPopup)
{
    harness.addRunningDownload();
    launchWithTray(true);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));
    item()->click();
    // A QPointer, because the popup may be either hidden or destroyed when the question comes up.
    // The check further down accepts both and never touches a freed popup.
    QPointer<ZEBDownloadsPopup> popup = proxy->popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    delegate->requestTermination();
    ASSERT_TRUE(ZEBTestSupport::waitUntil(quitQuestionShown));
    EXPECT_FALSE(popup && popup->isVisible());
    ASSERT_TRUE(ZEBTestSupport::answerQuestion(dontQuitText()));
    // Answering the question does not end the quit attempt at once. The test waits until the
    // delegate has left its quitting state before it clicks the icon again.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
    // Cancelled, the icon opens the popup again at the next click.
    EXPECT_EQ(proxy->popup(), nullptr);
    item()->click();
    EXPECT_NE(proxy->popup(), nullptr);
}

// Chosen with the mouse, Quit runs inside the menu's own click handling; the
// menu must outlive that handling, which goes on using it after the action.
TEST_F(AppTrayTest, QuitClickedInTheTrayMenuLetsTheMenuFinishItsClick)
{
    harness.addRunningDownload();
    launchWithTray(true);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));
    item()->click(ZEBStatusItem::Click::Context);
    QPointer<QMenu> menu = proxy->statusItemMenu();
    ASSERT_NE(menu, nullptr);
    // The menu must be on screen before the entry's rectangle is read, because the click is aimed
    // at the middle of that rectangle.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return menu->isVisible(); }));
    QAction *quit = menu->findChild<QAction *>(QStringLiteral("statusItemQuitItem"));
    const QPoint at = menu->actionGeometry(quit).center();
    const QPoint global = menu->mapToGlobal(at);
    // QMenu runs an entry on the release, but only if it saw the press too, so both events are
    // sent.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &press);
    bool clickOver = false;
    bool destroyedInClick = false;
    // The flag records whether the menu died before clickOver was set, that is while sendEvent()
    // was still handling the release. sendEvent() returns only after the handling, whereas a
    // deleteLater() made inside it waits for the event loop, so a deferred deletion passes and a
    // direct one fails.
    QObject::connect(menu, &QObject::destroyed, [&] { destroyedInClick = !clickOver; });
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &release);
    clickOver = true;
    EXPECT_FALSE(destroyedInClick);
    // Nothing is asked inside the click.
    EXPECT_FALSE(quitQuestionShown());

    ASSERT_TRUE(answerQuitQuestion(quitAnywayText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return delegate->isTerminationPending(); }));
    EXPECT_EQ(proxy->statusItem(), nullptr);
    EXPECT_EQ(proxy->statusItemMenu(), nullptr);
    // Gone once its click is over.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return menu.isNull(); }));
}

// Every way to quit from the tray, with a download really running, chosen as
// a user does from the running event loop: the gear menu's Quit (which goes
// through the application's own quit), the tray menu's Quit and the popup's
// key. The choice runs inside the menu's click or the key's handling, so the
// question must come after it and every menu must outlive its click.
// "Quit Anyway" ends the app; "Don't Quit" keeps it, and the tray icon then
// opens the popup and its menu again. The gear menu with "Quit Anyway" runs
// ten times: its heap fault showed only now and then. One case per way and
// answer, so that bench/session-under-valgrind can pick them.
namespace {

enum class QuitWay { GearMenu, TrayMenu, PopupKey };
// One way to quit with one answer. The name also becomes the last part of the test's name, so it
// must be unique and made of letters, digits or underscores; runs says how often the whole launch
// and quit is repeated.
struct QuitRow
{
    const char *name;
    QuitWay way;
    bool quitAnyway;
    int runs;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of QuitRow. Without
// it a failure would show the row as raw bytes.
void PrintTo(const QuitRow &row, std::ostream *out)
{
    *out << row.name;
}

class AppTrayQuitTest : public AppTrayTest, public ::testing::WithParamInterface<QuitRow>
{
};

} // namespace

TEST_P(AppTrayQuitTest, WithADownloadRunning)
{
    const QuitRow &row = GetParam();
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    for (int run = 1; run <= row.runs; ++run) {
        SCOPED_TRACE(row.name);
        SCOPED_TRACE(run);
        setUpLikeTheProgram();
        ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, true);
        ZEBAppUIProxy::setStatusItemFactory([this] {
            auto *item = new ZEBTestStatusItem(true);
            item->rect = QRect(900, 0, 24, 24);
            items.push_back(item);
            return item;
        });
        harness.cloudAnswers = true;
        harness.addRunningDownload();
        ZEBAppDelegate::Hooks hooks = harness.hooks();
        // Replaced before the delegate is built from these hooks. It records the status for the
        // checks and also ends the loop started by exec() below, so a real quit is what makes
        // exec() return 0.
        hooks.exit = [this](int status) {
            harness.exits.push_back(status);
            QCoreApplication::exit(status);
        };
        delegate = std::make_unique<ZEBAppDelegate>(hooks);
        delegate->attach(app);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        proxy = ZEBAppUIProxy::sharedProxy();
        ASSERT_NE(item(), nullptr);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));

        QPointer<ZEBDownloadsPopup> popup;
        QPointer<QMenu> menu;
        QAction *quit = nullptr;
        if (row.way == QuitWay::TrayMenu) {
            item()->click(ZEBStatusItem::Click::Context);
            menu = proxy->statusItemMenu();
            ASSERT_NE(menu, nullptr);
            quit = menu->findChild<QAction *>(QStringLiteral("statusItemQuitItem"));
        } else {
            item()->click();
            popup = proxy->popup();
            ASSERT_NE(popup, nullptr);
            if (row.way == QuitWay::GearMenu) {
                ASSERT_TRUE(ZEBTestSupport::clickWidget(popupContent()->popoverAdvancedButton()));
                menu = ZEBDownloadsWindowContentViewController::popoverAdvancedMenu();
                // Quit is taken as the last entry of the gear menu. The shortcut check stops the
                // test if another entry ever takes that place.
                quit = menu->actions().last();
                ASSERT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
            }
        }
        if (menu)
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return menu->isVisible(); }));

        // The choice comes from the running event loop, as a user's does;
        // so does the answer.
        bool chosen = false;
        // Both flags start at the failing value, so a choice that never ran cannot pass the checks
        // after the loop.
        bool freedInChoice = true;
        bool askedInChoice = true;
        // Zero timers run only once exec() is turning, so the choice is made from inside the loop.
        // The lambdas use locals of this run by reference, which holds because exec() returns
        // within the same scope.
        QTimer::singleShot(0, app, [&] {
            if (row.way == QuitWay::PopupKey) {
                chosen = popup && QTest::qWaitForWindowActive(popup);
                if (chosen) {
                    QWidget *focus = QApplication::focusWidget();
                    // The key goes to the focused widget if that sits in the popup, as real typing
                    // would, and otherwise to the popup itself.
                    QTest::keyClick(focus && focus->window() == popup ? focus : popup.data(), Qt::Key_Q,
                                    Qt::ControlModifier);
                }
                // No menu takes part in this way of quitting, so there is none that could be freed
                // too early.
                freedInChoice = false;
            } else {
                chosen = ZEBTestSupport::chooseInMenu(menu, quit, &freedInChoice);
            }
            // Read straight after the choice returns, before the loop turns again. A question
            // already up at this point was opened inside the click or key handling.
            askedInChoice = quitQuestionShown();
            // A second zero timer puts the answer into a later turn, after the handling of the
            // choice has ended. The exit codes tell the failures apart: 98 for a question that
            // could not be answered, 97 for a popup or menu that did not come back, 99 for the
            // guard timer. A kept app reports 1, since 0 belongs to a real quit.
            QTimer::singleShot(0, app, [&] {
                if (!answerQuitQuestion(row.quitAnyway ? quitAnywayText() : dontQuitText())) {
                    QCoreApplication::exit(98);
                    return;
                }
                // Nothing more to do here: the app's own quit ends the loop through the exit hook.
                if (row.quitAnyway)
                    return;
                // Kept: the icon opens the popup again, and its menu.
                ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }, kQuitWaitMs);
                item()->click();
                const bool popupBack = proxy->popup() && proxy->popup()->isVisible();
                // The icon toggles, so this second click closes the popup again before the menu is
                // asked for.
                item()->click();
                item()->click(ZEBStatusItem::Click::Context);
                QPointer<QMenu> again = proxy->statusItemMenu();
                const bool menuBack =
                    again && ZEBTestSupport::waitUntil([&] { return again && again->isVisible(); }, kQuitWaitMs);
                if (again)
                    again->hide();
                QCoreApplication::exit(popupBack && menuBack ? 1 : 97);
            });
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, app, [] { QCoreApplication::exit(99); });
        // Stops the loop with 99 if neither a quit nor the checks above end it, so a hang becomes
        // a failed test.
        guard.start(3 * kQuitWaitMs);
        const int status = QApplication::exec();
        guard.stop();

        EXPECT_TRUE(chosen);
        EXPECT_FALSE(freedInChoice);
        EXPECT_FALSE(askedInChoice);
        if (row.quitAnyway) {
            EXPECT_EQ(status, 0);
            // Exactly one entry: the exit hook ran once, with status 0.
            EXPECT_EQ(harness.exits, std::vector<int>{0});
            // Cancelled and offline, unless the machine was too slow for the
            // quit's fallback (under valgrind), which ends the app all the same.
            if (harness.controller->operations().contains(QStringLiteral("setThisMacOffline")))
                EXPECT_EQ(harness.running->downloadState(), ZEBDownloadStateCancelled);
            EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return menu.isNull() && popup.isNull(); }));
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(harness.exits.empty());
            EXPECT_TRUE(harness.running->downloadStateIsDownloading());
        }

        TearDown();
        harness = Harness();
        items.clear();
    }
}

// The generator uses the row's name as the suffix, which gives names such as
// EveryTrayEntry/AppTrayQuitTest.WithADownloadRunning/TrayMenuDontQuit, so a filter can pick a
// single case.
INSTANTIATE_TEST_SUITE_P(
    EveryTrayEntry, AppTrayQuitTest,
    ::testing::Values(QuitRow{"GearMenuQuitAnyway", QuitWay::GearMenu, true, 10},
                      QuitRow{"GearMenuDontQuit", QuitWay::GearMenu, false, 1},
                      QuitRow{"TrayMenuQuitAnyway", QuitWay::TrayMenu, true, 1},
                      QuitRow{"TrayMenuDontQuit", QuitWay::TrayMenu, false, 1},
                      QuitRow{"PopupKeyQuitAnyway", QuitWay::PopupKey, true, 1},
                      QuitRow{"PopupKeyDontQuit", QuitWay::PopupKey, false, 1}),
    [](const ::testing::TestParamInfo<QuitRow> &info) { return std::string(info.param.name); });

// A valid section is stored even when nothing is on screen to show it: section 1 with the popup
// closed stores 1 and shows no content. Sections -1 and 3 lie outside the three rows and leave
// both the stored and the shown selection at 2.
TEST_F(AppTrayTest, ChangeSelectionTable)
{
    struct Row
    {
        const char *mode; // "popup open", "popup closed", "dock"
        int section;
        qint64 stored;   // mainTableViewSelection afterwards (starts at 2)
        int shownRow;    // the selected sidebar row of the shown content, -1 none
    };
    const std::vector<Row> rows = {
        {"popup closed", -1, 2, -1}, {"popup closed", 0, 0, -1}, {"popup closed", 1, 1, -1},
        {"popup closed", 2, 2, -1},  {"popup closed", 3, 2, -1}, {"popup open", -1, 2, 2},
        {"popup open", 0, 0, 0},     {"popup open", 1, 1, 1},    {"popup open", 2, 2, 2},
        {"popup open", 3, 2, 2},     {"dock", -1, 2, 2},         {"dock", 0, 0, 0},
        {"dock", 1, 1, 1},           {"dock", 2, 2, 2},          {"dock", 3, 2, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.section));
        const bool dock = QString::fromLatin1(row.mode) == QLatin1String("dock");
        setUpLikeTheProgram();
        // The start value is written before the launch, so that the content opens on row 2 and a
        // change to 0 or 1 can be seen.
        AppDefaults().setInteger(ZEBAppUIProxy::mainTableViewSelectionKey, 2);
        launchWithTray(!dock);
        if (QString::fromLatin1(row.mode) == QLatin1String("popup open"))
            item()->click();
        // A list still fading in takes no other selection.
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
        proxy->changeSelectionTo(row.section);
        EXPECT_EQ(AppDefaults().integer(ZEBAppUIProxy::mainTableViewSelectionKey), row.stored);
        // The same list lives in the downloads window in Dock mode and in the popup otherwise. The
        // popup's content is null while it is closed, which the rows mark with -1.
        ZEBDownloadsWindowContentViewController *shown =
            dock ? ZEBDownloadsWindowController::sharedController()->cvctr() : popupContent();
        if (row.shownRow < 0)
            EXPECT_EQ(shown, nullptr);
        else
            ASSERT_NE(shown, nullptr);
        if (shown)
            EXPECT_EQ(shown->selectionTableView()->selectedRow(), row.shownRow);
        TearDown();
        harness = Harness();
        items.clear();
    }
}

// With the popup closed the request first opens it and puts the sheet off to a retry timed by the
// test clock. With the popup open the link is taken at once, which shows in the stored link being
// empty right after the call.
TEST_F(AppTrayTest, TheAddSheetOpensInThePopupRetryingOnceItIsOpen)
{
    ZEBInstalledWindowHooks::install();
    launchWithTray(true);
    ZEBCorvaneCommons::userDefaults().setString(ZEBAppDelegate::overrideAddURLKey,
                                                QStringLiteral("https://example.org/f.bin"));
    proxy->showAddDownloadSheet();
    ASSERT_NE(proxy->popup(), nullptr);
    EXPECT_EQ(popupContent()->addCtr(), nullptr);
    // The retry comes once the popup's list has faded in.
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
    clock.advance(ZEBAppUIProxy::addSheetRetryDelay);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return popupContent()->addCtr() != nullptr; }));
    EXPECT_TRUE(popupContent()->addCtr()->isVisible());
    // The popup stays open under its sheet.
    EXPECT_TRUE(proxy->popup()->isVisible());

    // With the popup open the sheet takes the newer link at once.
    ZEBCorvaneCommons::userDefaults().setString(ZEBAppDelegate::overrideAddURLKey,
                                                QStringLiteral("https://example.org/g.bin"));
    proxy->showAddDownloadSheet();
    EXPECT_TRUE(ZEBCorvaneCommons::userDefaults().string(ZEBAppDelegate::overrideAddURLKey).isEmpty());
}

// A request does not open the popup itself but leaves a click on the icon for popupClickDelay
// later. A plain click toggles, so the delayed one must not act on a popup that is already open;
// two requests are left waiting here to show that neither closes it.
TEST_F(AppTrayTest, ARequestedPopupIsOpenedOnceAndNotClosedByTheDelayedClick)
{
    launchWithTray(true);
    proxy->showDownloadsWindowOrPopover();
    proxy->showDownloadsWindowOrPopover();
    EXPECT_EQ(proxy->popup(), nullptr);
    // The user opens it in the meantime: the delayed clicks leave it open.
    item()->click();
    ZEBDownloadsPopup *popup = proxy->popup();
    ASSERT_NE(popup, nullptr);
    clock.advance(ZEBAppUIProxy::popupClickDelay);
    EXPECT_EQ(proxy->popup(), popup);
    EXPECT_TRUE(popup->isVisible());

    item()->click();
    ASSERT_EQ(proxy->popup(), nullptr);
    proxy->showDownloadsWindowOrPopover();
    clock.advance(ZEBAppUIProxy::popupClickDelay);
    EXPECT_NE(proxy->popup(), nullptr);
    // The reopen of a running app lands in the popup too.
    item()->click();
    clock.advance(ZEBAppDelegate::reopenGraceSeconds);
    // False tells the caller that the reopen has been dealt with. What it leaves behind is the
    // same delayed click, so the popup appears only after the clock has moved on, and no downloads
    // window does.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    clock.advance(ZEBAppUIProxy::popupClickDelay);
    EXPECT_NE(proxy->popup(), nullptr);
    EXPECT_FALSE(downloadsWindowShown());
}

TEST_F(AppTrayTest, RequestsAreDroppedWhileDeletingAndTheIconComesBackAfterAFailure)
{
    launchWithTray(true);
    item()->click();
    // Set to 2 so that the later changeSelectionTo(0) would leave a mark if it were carried out
    // while deleting.
    AppDefaults().setInteger(ZEBAppUIProxy::mainTableViewSelectionKey, 2);
    proxy->temporarilyHideUIForTotalDeletion();
    EXPECT_EQ(proxy->statusItem(), nullptr);
    EXPECT_EQ(proxy->popup(), nullptr);

    proxy->showDownloadsWindowOrPopover();
    proxy->showAddDownloadSheet();
    proxy->changeSelectionTo(0);
    proxy->showMacsWindow();
    // The clock moves on so that a request merely put off, such as a delayed click, gets its
    // chance to show before the checks.
    clock.advance(1);
    EXPECT_EQ(proxy->popup(), nullptr);
    EXPECT_FALSE(downloadsWindowShown());
    EXPECT_FALSE(ZEBMacsWindowController::isInstantiated() && ZEBMacsWindowController::sharedController()->isVisible());
    EXPECT_EQ(AppDefaults().integer(ZEBAppUIProxy::mainTableViewSelectionKey), 2);
    EXPECT_FALSE(proxy->shakeTableViewIconAtIndex(0));

    proxy->resetTemporaryUIHidingAfterFailedDeletion();
    ASSERT_NE(proxy->statusItem(), nullptr);
    EXPECT_TRUE(item()->shown);
    // Closed windows are not reopened.
    EXPECT_EQ(proxy->popup(), nullptr);
    item()->click();
    EXPECT_NE(proxy->popup(), nullptr);
}

// Hiding for the deletion of this Mac is narrower than for the total deletion tested above: the
// downloads window goes, but the Devices window stays. The reset also has to clear the deleting
// state, or later requests would go on being dropped.
TEST_F(AppTrayTest, DeletingThisMacKeepsTheDevicesWindowThatCarriesItsSheets)
{
    launchWithTray(false);
    proxy->showMacsWindow();
    ASSERT_TRUE(ZEBMacsWindowController::sharedController()->isVisible());
    proxy->temporarilyHideUIForMacDeletion();
    EXPECT_TRUE(ZEBMacsWindowController::sharedController()->isVisible());
    EXPECT_FALSE(downloadsWindowShown());
    proxy->resetTemporaryUIHidingAfterFailedDeletion();
    EXPECT_FALSE(proxy->isQuittingOrDeleting());
}

// A shake without shown content returns false and is not kept for later: after the popup opens,
// the count is 1, from the second request alone.
TEST_F(AppTrayTest, ShakesReachOnlyTheShownContent)
{
    launchWithTray(true);
    EXPECT_FALSE(proxy->shakeTableViewIconAtIndex(1));
    item()->click();
    EXPECT_TRUE(proxy->shakeTableViewIconAtIndex(1));
    EXPECT_EQ(popupContent()->selectionTableView()->cellAtRow(1)->shakeCount(), 1);
}

// The popup is centred on the icon and then pushed inside the screen. For the first row the icon's
// centre is x 1011, and 1011 - 320 gives 691. At the right edge 1901 - 320 is 1581, too far for a
// width of 640, so the left side becomes 1920 - 640 = 1280. For the bottom panel the top is 1050 -
// 420 = 630. Without an icon rectangle x follows the pointer, 500 - 320 = 180, and the top is 0.
TEST(DownloadsPopup, SitsUnderOrOverTheIconOrUnderThePointerWithinTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(640, 420);
    struct Row
    {
        const char *name;
        QRect icon;
        QPoint cursor;
        QRect expected;
    };
    const std::vector<Row> rows = {
        {"top panel", QRect(1000, 0, 24, 24), QPoint(), QRect(QPoint(691, 24), size)},
        {"top panel, right edge", QRect(1890, 0, 24, 24), QPoint(), QRect(QPoint(1280, 24), size)},
        {"bottom panel", QRect(100, 1050, 24, 30), QPoint(), QRect(QPoint(0, 630), size)},
        {"no icon rectangle", QRect(), QPoint(500, 700), QRect(QPoint(180, 0), size)},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ZEBDownloadsPopup::frameFor(row.icon, size, row.cursor, screen), row.expected) << row.name;
}

// The real tray item reads the panel from the corners of its place on screen
// and colours its glyph against it.
TEST(SystemTrayStatusItem, ThePanelIsReadAtTheCornersAndTheGlyphContrastsWithIt)
{
    // Paints a 24 by 24 picture of a tray slot. The glyph covers x 5 to 18 and y 4 to 19, so the
    // corners keep the panel colour, and only the bottom right pixel is then set apart. The
    // painter must end before the image is written to directly and returned.
    auto place = [](QColor panel, QColor glyph, QColor corner) {
        QImage image(24, 24, QImage::Format_RGB32);
        image.fill(panel);
        QPainter painter(&image);
        painter.fillRect(QRect(5, 4, 14, 16), glyph);
        painter.end();
        image.setPixel(23, 23, corner.rgb());
        return image;
    };
    // The last two cases have one odd corner against three that agree, and expect exactly the
    // colour of the three. An average would fail: three corners of 0x20 and one of 0xff give about
    // 88 per channel instead of 32.
    const struct
    {
        QImage image;
        QColor panel;
    } cases[] = {
        {place(QColor(0xee, 0xee, 0xee), Qt::black, QColor(0xee, 0xee, 0xee)), QColor(0xee, 0xee, 0xee)},
        {place(QColor(0x20, 0x20, 0x20), Qt::white, QColor(0x20, 0x20, 0x20)), QColor(0x20, 0x20, 0x20)},
        // A neighbour reaching into one corner does not decide.
        {place(QColor(0x20, 0x20, 0x20), Qt::white, Qt::white), QColor(0x20, 0x20, 0x20)},
        {place(Qt::white, Qt::black, Qt::black), Qt::white},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBSystemTrayStatusItem::panelColorIn(c.image), c.panel) << c.panel.name().toStdString();
    // An empty picture gives an invalid colour, which a caller can tell apart from a real panel
    // colour such as black.
    EXPECT_FALSE(ZEBSystemTrayStatusItem::panelColorIn(QImage()).isValid());

    // Offscreen there is no tray to read: the palette stands in for the panel.
    ZEBArtwork::setResourcesFolderForTesting(QStringLiteral(CORVANE_TEST_RESOURCES));
    ZEBSystemTrayStatusItem item;
    EXPECT_EQ(item.panelColor(), QGuiApplication::palette().color(QPalette::Window));
    QPalette dark = QGuiApplication::palette();
    // The palette belongs to the whole application, so the old one is kept and put back for later
    // tests. The same item is asked after both changes, which shows that it reads the current
    // palette and does not hold on to its first answer.
    const QPalette saved = dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QGuiApplication::setPalette(dark);
    EXPECT_EQ(item.panelColor(), QColor(0x20, 0x20, 0x20)) << "a switch to a dark style is followed";
    QGuiApplication::setPalette(saved);
    EXPECT_EQ(item.panelColor(), saved.color(QPalette::Window));
    ZEBArtwork::setResourcesFolderForTesting(QString());
}
