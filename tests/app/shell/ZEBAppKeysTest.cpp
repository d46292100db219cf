// The keys the menus show are the keys that work: in the tray popup (whose
// gear menu shows them), in the downloads window and in the devices window,
// pressed as a user presses them while that window is the active one.
#include "app/preferences/ZEBPreferencesWindowController.h"
#include "app/shell/ZEBDownloadsPopup.h"
#include "model/ZEBCorvaneCommons.h"
#include "platform/undo/ZEBUndoManager.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/macs/ZEBMacsWindowController.h"
#include "windows/menus/ZEBMenuKeys.h"

#include "ZEBAppShellHarness.h"
#include "ZEBTestStatusItem.h"

#include <QAction>
#include <QSignalSpy>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

class AppKeysTest : public AppShellTest
{
protected:
    void TearDown() override
    {
        if (ZEBPreferencesWindowController::isInstantiated())
            ZEBPreferencesWindowController::sharedController()->close();
        if (ZEBMacsWindowController::isInstantiated())
            ZEBMacsWindowController::sharedController()->close();
        ZEBCorvaneCommons::mainWindowUndoManager()->removeAllActions();
        AppShellTest::TearDown();
    }

    void launchInMode(bool menuBarMode)
    {
        setUpLikeTheProgram();
        ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, menuBarMode);
        ZEBAppUIProxy::setStatusItemFactory([] {
            auto *item = new ZEBTestStatusItem(true);
            item->rect = QRect(900, 0, 24, 24);
            return item;
        });
        launch();
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        proxy = ZEBAppUIProxy::sharedProxy();
    }

    // Opens the popup as a click on the icon does and waits until it has the keyboard.
    ZEBDownloadsPopup *openPopup()
    {
        if (!proxy->popup())
            static_cast<ZEBTestStatusItem *>(proxy->statusItem())->click();
        ZEBDownloadsPopup *popup = proxy->popup();
        if (!popup || !QTest::qWaitForWindowActive(popup))
            return nullptr;
        return popup;
    }

    // The key as the keyboard sends it to whatever has the focus in `window`.
    static void press(QWidget *window, int key, Qt::KeyboardModifiers modifiers)
    {
        QWidget *focus = QApplication::focusWidget();
        if (!focus || focus->window() != window)
            focus = window;
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    }

    static bool preferencesShown()
    {
        return ZEBPreferencesWindowController::isInstantiated()
            && ZEBPreferencesWindowController::sharedController()->isVisible();
    }
    static bool devicesShown()
    {
        return ZEBMacsWindowController::isInstantiated() && ZEBMacsWindowController::sharedController()->isVisible();
    }

    static QStringList entriesOf(const QMenu *menu)
    {
        QStringList entries;
        for (QAction *action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("-") : action->shortcut().toString());
        return entries;
    }

    ZEBAppUIProxy *proxy = nullptr;
};

const QStringList kGearKeys = {QString(), QStringLiteral("Ctrl+,"), QStringLiteral("-"), QStringLiteral("Ctrl+Shift+2"),
                               QStringLiteral("-"), QStringLiteral("Ctrl+Q")};

} // namespace

TEST_F(AppKeysTest, TheGearMenuKeysWorkWhileThePopupIsOpen)
{
    launchInMode(true);
    ZEBDownloadsPopup *popup = openPopup();
    ASSERT_NE(popup, nullptr);
    // What the gear menu and the tray menu show.
    EXPECT_EQ(entriesOf(ZEBDownloadsWindowContentViewController::popoverAdvancedMenu()), kGearKeys);
    static_cast<ZEBTestStatusItem *>(proxy->statusItem())->click(ZEBStatusItem::Click::Context);
    ASSERT_NE(proxy->statusItemMenu(), nullptr);
    EXPECT_EQ(entriesOf(proxy->statusItemMenu()), kGearKeys);
    proxy->statusItemMenu()->close();

    popup = openPopup();
    ASSERT_NE(popup, nullptr);
    press(popup, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(preferencesShown());
    ZEBPreferencesWindowController::sharedController()->close();

    // The preferences took the keyboard; the popup gets it back once reopened.
    if (proxy->popup())
        proxy->closePopup();
    popup = openPopup();
    ASSERT_NE(popup, nullptr);
    press(popup, Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(devicesShown());
    ZEBMacsWindowController::sharedController()->close();

    if (proxy->popup())
        proxy->closePopup();
    popup = openPopup();
    ASSERT_NE(popup, nullptr);
    // Quit runs the app's quit once the key's handling is over (a test
    // process runs no application loop, which a quit needs, so the key's
    // own action is what is seen here).
    auto *quit = popup->findChild<QAction *>(QStringLiteral("popoverQuitShortcut"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), ZEBMenuKeys::quit());
    QSignalSpy quitting(quit, &QAction::triggered);
    press(popup, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitting.count(), 1);
}

TEST_F(AppKeysTest, TheDownloadsWindowShowsAndTakesTheSameKeys)
{
    harness.addRunningDownload();
    launchInMode(false);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));
    ZEBDownloadsWindowController *window = ZEBDownloadsWindowController::sharedController();
    ASSERT_TRUE(window->isVisible());
    QMenuBar *bar = window->menuBar();
    struct Row
    {
        const char *item;
        const char *keys;
    };
    for (const Row &row : {Row{"preferencesMenuItem", "Ctrl+,"}, Row{"showMacsWindowMenuItem", "Ctrl+Shift+2"},
                           Row{"quitMenuItem", "Ctrl+Q"}}) {
        auto *action = bar->findChild<QAction *>(QString::fromLatin1(row.item));
        if (!action) {
            // The quit entry is the app delegate's one action, shared by every bar.
            for (QMenu *menu : bar->findChildren<QMenu *>())
                for (QAction *candidate : menu->actions())
                    if (candidate->objectName() == QLatin1String(row.item))
                        action = candidate;
        }
        ASSERT_NE(action, nullptr) << row.item;
        EXPECT_EQ(action->shortcut().toString(), QString::fromLatin1(row.keys)) << row.item;
    }

    struct Key
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool (*shown)();
    };
    const Key keys[] = {{"preferences", Qt::Key_Comma, Qt::ControlModifier, &AppKeysTest::preferencesShown},
                        {"devices", Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier, &AppKeysTest::devicesShown}};
    for (const Key &key : keys) {
        SCOPED_TRACE(key.name);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        press(window, key.key, key.modifiers);
        EXPECT_TRUE(key.shown());
    }
    ZEBPreferencesWindowController::sharedController()->close();
    ZEBMacsWindowController::sharedController()->close();

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    press(window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(answerQuitQuestion(dontQuitText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
    EXPECT_TRUE(harness.exits.empty());
}

// Ctrl+Q asks to quit from whichever window is the active one, also from
// those without a menu bar of their own, with no downloads window open.
TEST_F(AppKeysTest, TheQuitKeyWorksInEveryWindow)
{
    harness.addRunningDownload();
    launchInMode(true);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));
    const auto visibleWindowOf = [](const char *className) -> QWidget * {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->inherits(className))
                return widget;
        return nullptr;
    };
    struct Window
    {
        const char *className;
        void (ZEBUIProxy::*show)();
    };
    const Window windows[] = {{"ZEBPreferencesWindowController", &ZEBUIProxy::showPreferences},
                              {"ZEBMacsWindowController", &ZEBUIProxy::showMacsWindow},
                              {"AboutWindowController", &ZEBUIProxy::showAboutWindow}};
    for (const Window &w : windows) {
        SCOPED_TRACE(w.className);
        (proxy->*w.show)();
        QWidget *window = nullptr;
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return (window = visibleWindowOf(w.className)) != nullptr; }));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        press(window, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(answerQuitQuestion(dontQuitText()));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
        window->close();
    }
    EXPECT_TRUE(harness.exits.empty());
}

// A rename made in the devices window is undone and redone with the keys at
// once, in that window and in the downloads window alike, even when the Edit
// menu was opened before there was anything to undo.
TEST_F(AppKeysTest, UndoAndRedoKeysFollowTheUndoStack)
{
    launchInMode(false);
    ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager();
    undo->removeAllActions();
    auto device = std::make_shared<ZEBRegisteredDevice>();
    device->setName(QStringLiteral("Desk"));

    ZEBMacsWindowController *macs = ZEBMacsWindowController::sharedController();
    proxy->showMacsWindow();
    ASSERT_TRUE(devicesShown());
    QMainWindow *windows[] = {macs, ZEBDownloadsWindowController::sharedController()};
    int round = 0;
    for (QMainWindow *window : windows) {
        SCOPED_TRACE(window->metaObject()->className());
        QMenu *edit = window->menuBar()->findChild<QMenu *>(QStringLiteral("editMenu"));
        ASSERT_NE(edit, nullptr);
        QAction *undoItem = edit->findChild<QAction *>(QStringLiteral("undoMenuItem"));
        QAction *redoItem = edit->findChild<QAction *>(QStringLiteral("redoMenuItem"));
        ASSERT_NE(undoItem, nullptr);
        ASSERT_NE(redoItem, nullptr);
        // The user looked into the menu while there was nothing to undo.
        edit->popup(window->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return edit->isVisible(); }));
        edit->close();
        EXPECT_FALSE(undoItem->isEnabled());
        EXPECT_FALSE(redoItem->isEnabled());

        const QString renamed = QStringLiteral("Renamed %1").arg(++round);
        device->updateName(renamed, {});
        EXPECT_TRUE(undoItem->isEnabled());
        EXPECT_EQ(undoItem->text(), undo->undoMenuItemTitle());

        window->show();
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        press(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(device->name(), QStringLiteral("Desk"));
        EXPECT_TRUE(redoItem->isEnabled());
        press(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(device->name(), renamed);
        EXPECT_FALSE(redoItem->isEnabled());

        // Back to the start for the other window.
        press(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(device->name(), QStringLiteral("Desk"));
        undo->removeAllActions();
        EXPECT_FALSE(undoItem->isEnabled());
        EXPECT_FALSE(redoItem->isEnabled());
    }
}
