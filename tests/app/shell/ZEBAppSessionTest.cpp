#include "app/shell/ZEBDownloadsPopup.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "platform/undo/ZEBUndoManager.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/macs/ZEBInstalledWindowHooks.h"

#include "ZEBAppShellHarness.h"
#include "ZEBFileDialogDriver.h"
#include "ZEBMouseClicks.h"
#include "ZEBOpenedPages.h"
#include "ZEBRecordingLauncher.h"
#include "ZEBTestStatusItem.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

// A long session as a user has it: every entry of every row's menu in the
// three lists, chosen with the mouse, while pushes replace the rows under the
// menus and panels, the window closes and comes back, and the app moves to
// the tray and back. It proves nothing about any one entry (their own tests
// do); it is here so that memory checkers (the ASan run of this program,
// valgrind by hand: bench/session-under-valgrind) see every row action's
// lifetimes in one process.

namespace {

const QDateTime kBase = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

QString t(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// The real windows of the app, except the site login (a web view of its own,
// tested with it): it answers a while later, after the rows it was asked for
// may have been replaced.
class SessionHooks : public ZEBInstalledWindowHooks
{
public:
    void showLoginWindowForURL(const QUrl &url, std::function<void(bool)> completion) override
    {
        logins << url;
        pending.push_back(std::move(completion));
    }
    void answerLogins()
    {
        auto answers = std::move(pending);
        pending.clear();
        for (auto &answer : answers)
            if (answer)
                answer(true);
    }
    QList<QUrl> logins;
    std::vector<std::function<void(bool)>> pending;
};

class AppSessionTest : public AppShellTest
{
protected:
    void SetUp() override { ZEBWindowHooks::install(&hooks); }
    void TearDown() override
    {
        closeStrayWindows();
        if (proxy)
            settle();
        AppShellTest::TearDown();
        // What the session closed goes now, not in a later test, and the
        // list it chose last is not the next launch's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ZEBDefaults::standard().removeObject(ZEBDownloadsWindowContentViewController::selectionKey);
        EXPECT_FALSE(ZEBDownloadsWindowContentViewController::swapInProgress());
        ZEBWindowHooks::install(nullptr);
        ZEBCorvaneCommons::setAlertSoundHandler({});
        ZEBCorvaneCommons::setModifierSourceForTesting({});
    }

    void launchInDock()
    {
        setUpLikeTheProgram();
        ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, false);
        ZEBAppUIProxy::setStatusItemFactory([] {
            auto *item = new ZEBTestStatusItem(true);
            item->rect = QRect(900, 0, 24, 24);
            return item;
        });
        launch();
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        proxy = ZEBAppUIProxy::sharedProxy();
        cloud = harness.controller;
        ASSERT_NE(cloud, nullptr);
        cloud->setAutoComplete(true);
        cloud->local->setRecordID(QStringLiteral("THIS"));
        cloud->local->setName(QStringLiteral("This One"));
        auto other = std::make_shared<ZEBRegisteredDevice>();
        other->setRecordID(QStringLiteral("OTHER"));
        other->setName(QStringLiteral("Other One"));
        other->setStatus(ZEBDeviceStatusAvailable);
        cloud->devices = {cloud->local, other};
        ZEBCorvaneCommons::setAlertSoundHandler([this] { ++beeps; });
    }

    // A push: every list anew, as the controller hands out fresh objects
    // after a merge; the same records keep their names.
    void push()
    {
        ++pushes;
        const QString folder = files.path();
        auto local = [&](const QString &id, int state, const QString &name, int minutes) {
            auto d = std::make_shared<ZEBLocalDownload>();
            d->setRecordID(id);
            d->setMacRecordID(QStringLiteral("THIS"));
            d->setUrl(QUrl(QStringLiteral("https://example.org/") + name));
            d->setFilename(name);
            d->setDownloadState(ZEBDownloadState(state));
            d->setDateAssigned(kBase.addSecs(minutes * 60));
            d->setTotalBytes(5);
            d->setBytesLoaded(state == ZEBDownloadStateFinished ? 5 : 2);
            if (state == ZEBDownloadStateFinished)
                d->setLocalFileURL(QUrl::fromLocalFile(folder + QLatin1Char('/') + name));
            return d;
        };
        auto request = [&](const QString &id, const QString &mac, const QString &name, int minutes) {
            auto d = std::make_shared<ZEBDownload>();
            d->setRecordID(id);
            d->setMacRecordID(mac);
            d->setUrl(QUrl(QStringLiteral("https://example.org/") + name));
            d->setFilename(name);
            d->setDownloadState(mac.isEmpty() ? ZEBDownloadStateUnsynced : ZEBDownloadStateWaitingInQueue);
            d->setDateAssigned(kBase.addSecs(minutes * 60));
            d->setCreationDate(kBase.addSecs(minutes * 60));
            return d;
        };
        cloud->thisMac = {local(QStringLiteral("L-done"), ZEBDownloadStateFinished, QStringLiteral("done.txt"), 1),
                          local(QStringLiteral("L-failed"), ZEBDownloadStateFailed, QStringLiteral("failed.zip"), 2),
                          local(QStringLiteral("L-waiting"), ZEBDownloadStateWaitingInQueue, QStringLiteral("waiting.iso"), 3)};
        cloud->otherMacs.clear();
        cloud->otherMacs[QStringLiteral("OTHER")] = {request(QStringLiteral("R-there"), QStringLiteral("OTHER"),
                                                             QStringLiteral("there.zip"), 4)};
        cloud->unassigned = {request(QStringLiteral("U-saved"), QString(), QStringLiteral("saved.pdf"), 5),
                             request(QStringLiteral("U-later"), QString(), QStringLiteral("later.mp4"), 6)};
        cloud->publishDownloads();
    }

    ZEBDownloadsWindowContentViewController *content() const
    {
        if (proxy->statusItem())
            return proxy->popup() ? proxy->popup()->content() : nullptr;
        return ZEBDownloadsWindowController::exists() ? ZEBDownloadsWindowController::sharedController()->cvctr()
                                                      : nullptr;
    }

    // Lets fades, shakes and row animations end.
    void settle()
    {
        ZEBTestSupport::drainMainQueue();
        clock.advance(1.0);
        ZEBTestSupport::drainMainQueue();
        ZEBTestSupport::waitUntil([] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }, 2000);
    }

    // What an entry left open (a preview, a panel, an alert) is closed as a
    // user would before going on.
    void closeStrayWindows()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || shownBefore.contains(widget))
                continue;
            if (auto *dialog = qobject_cast<QDialog *>(widget))
                dialog->reject();
            else if (qobject_cast<QMenu *>(widget))
                widget->close();
            else if (widget->objectName() == QLatin1String("ZEBHelpViewController") || widget->inherits("ZEBQuickLookPanel")
                     || widget->windowTitle().contains(QLatin1String("Preview")))
                widget->close();
        }
        ZEBTestSupport::drainMainQueue();
    }

    QMenu *openRowMenu(ZEBBaseDownloadsViewController *list, int row)
    {
        QWidget *viewport = list->tableView()->viewport();
        const QPoint inRow = list->tableView()->rectOfRow(row).center();
        QPointer<QMenu> before = list->lastContextMenu();
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inRow, viewport->mapToGlobal(inRow));
        QCoreApplication::sendEvent(viewport, &rightClick);
        QMenu *menu = list->lastContextMenu();
        if (!menu || menu == before)
            return nullptr;
        ZEBTestSupport::waitUntil([&] { return menu->isVisible(); }, 2000);
        return menu->isVisible() ? menu : nullptr;
    }

    // The row of the nth download (group rows do not count), -1 when there are fewer.
    int downloadRow(ZEBBaseDownloadsViewController *list, int nth) const
    {
        for (int row = 0; row < list->numberOfRows(); ++row)
            if (!list->isGroupRow(row) && nth-- == 0)
                return row;
        return -1;
    }

    // Chooses the entry with the mouse; a submenu opens and its first live
    // entry is taken. The folder panel is answered after a push replaced
    // the rows.
    void choose(QMenu *menu, QAction *action)
    {
        QPointer<QMenu> guard(menu);
        if (QPointer<QMenu> sub = action->menu()) {
            // Resting the pointer on the entry opens its submenu.
            const QPoint at = menu->actionGeometry(action).center();
            QMouseEvent hover(QEvent::MouseMove, at, at, menu->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(menu, &hover);
            // Offscreen, a menu opened near another one's place may close
            // as the pointer moves; the entry is then left for the next row.
            if (!ZEBTestSupport::waitUntil([&] { return !sub || sub->isVisible(); }, 1000) || !sub) {
                chosen.removeLast();
                if (guard)
                    guard->close();
                return;
            }
            for (QAction *entry : sub->actions()) {
                if (entry->isSeparator() || !entry->isEnabled())
                    continue;
                bool freed = false;
                ZEBTestSupport::chooseInMenu(sub, entry, &freed);
                EXPECT_FALSE(freed) << entry->text().toStdString();
                return;
            }
            sub->close();
            if (guard)
                guard->close();
            return;
        }
        const bool movesToFolder = action->text() == t("MoveToFolderMenuItemTitle")
                                   || action->text() == t("DownloadToFolderMenuItemTitle");
        QTimer user;
        if (movesToFolder) {
            QObject::connect(&user, &QTimer::timeout, [&] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    auto *panel = qobject_cast<QFileDialog *>(widget);
                    if (!panel || !panel->isVisible())
                        continue;
                    user.stop();
                    QPointer<QFileDialog> shown(panel);
                    push();
                    if (shown && ZEBTestSupport::chooseInFileDialog(shown, files.path()))
                        ++foldersChosen;
                    return;
                }
            });
            user.start(5);
        }
        bool freed = false;
        ZEBTestSupport::chooseInMenu(menu, action, &freed);
        EXPECT_FALSE(freed) << action->text().toStdString();
        if (movesToFolder) {
            EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !user.isActive(); }, 5000));
        }
    }

    // Undo and Redo from the window's Edit menu, chosen with the mouse.
    void undoAndRedoFromTheEditMenu()
    {
        if (proxy->statusItem() || !ZEBDownloadsWindowController::exists())
            return;
        QMenuBar *bar = ZEBDownloadsWindowController::sharedController()->menuBar();
        QMenu *edit = bar->findChild<QMenu *>(QStringLiteral("editMenu"));
        ASSERT_NE(edit, nullptr);
        for (const char *name : {"undoMenuItem", "redoMenuItem"}) {
            edit->popup(QPoint(10, 10));
            ZEBTestSupport::waitUntil([&] { return edit->isVisible(); }, 2000);
            QAction *entry = edit->findChild<QAction *>(QString::fromLatin1(name));
            ASSERT_NE(entry, nullptr);
            if (entry->isEnabled()) {
                ++undoSteps;
                ZEBTestSupport::chooseInMenu(edit, entry);
            } else {
                edit->close();
            }
            settle();
        }
    }

    // Every entry of every row's menu, one after the other, with a push
    // after each and the window's Undo and Redo every other entry.
    void everyEntryOfTheList(int section)
    {
        proxy->changeSelectionTo(section);
        settle();
        for (int nth = 0; nth < 4; ++nth)
            everyEntryOfTheRow(section, nth);
    }

    void everyEntryOfTheRow(int section, int nth)
    {
        for (int index = 0; index < 16; ++index) {
            // The popover closes when the app loses the user's attention;
            // the icon brings it back.
            if (proxy->statusItem() && !proxy->popup()) {
                static_cast<ZEBTestStatusItem *>(proxy->statusItem())->click();
                proxy->changeSelectionTo(section);
                settle();
            }
            ZEBDownloadsWindowContentViewController *shown = content();
            ASSERT_NE(shown, nullptr);
            ZEBBaseDownloadsViewController *list = shown->currentViewController();
            ASSERT_NE(list, nullptr);
            int row = downloadRow(list, nth);
            if (row < 0) {
                // A push brings back what the entries removed.
                push();
                settle();
                row = downloadRow(list, nth);
                if (row < 0)
                    return;
            }
            QMenu *menu = openRowMenu(list, row);
            ASSERT_NE(menu, nullptr) << "section " << section << " entry " << index;
            const QList<QAction *> actions = menu->actions();
            if (index >= actions.size()) {
                menu->close();
                break;
            }
            QAction *action = actions[index];
            if (action->isSeparator() || !action->isEnabled()) {
                menu->close();
                continue;
            }
            chosen << action->text();
            shownBefore.clear();
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget != menu)
                    shownBefore << widget;
            choose(menu, action);
            settle();
            hooks.answerLogins();
            closeStrayWindows();
            push();
            if (index % 2)
                undoAndRedoFromTheEditMenu();
            settle();
        }
    }

    SessionHooks hooks;
    RecordingLauncher launcher;
    ZEBOpenedPages pages;
    QTemporaryDir files;
    ZEBAppUIProxy *proxy = nullptr;
    ZEBTestCloudController *cloud = nullptr;
    QStringList chosen;
    QList<QPointer<QWidget>> shownBefore;
    int pushes = 0;
    int beeps = 0;
    int foldersChosen = 0;
    int undoSteps = 0;
};

} // namespace

TEST_F(AppSessionTest, EveryRowActionOfEveryListWhilePushesArriveAndWindowsComeAndGo)
{
    ASSERT_TRUE(files.isValid());
    for (const char *name : {"done.txt"}) {
        QFile file(files.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    launchInDock();
    push();
    settle();

    // In the window; This Computer once more with Alt held as the menus
    // open (Preview, Delete All).
    for (int section = 0; section < 3; ++section)
        everyEntryOfTheList(section);
    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    everyEntryOfTheList(0);
    ZEBCorvaneCommons::setModifierSourceForTesting({});

    // Closed (Alt+F4 closes it like this) and brought back as a second launch does.
    ZEBDownloadsWindowController::sharedController()->close();
    settle();
    push();
    proxy->showDownloadsWindowOrPopover();
    settle();
    ASSERT_TRUE(downloadsWindowShown());
    everyEntryOfTheList(2);

    // Into the tray: the popover's lists, then back into the window.
    bool finished = false;
    auto connection = QObject::connect(proxy, &ZEBAppUIProxy::modeAnimationFinished, [&] { finished = true; });
    ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, true);
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [&] { return finished; }));
    ASSERT_NE(proxy->statusItem(), nullptr);
    static_cast<ZEBTestStatusItem *>(proxy->statusItem())->click();
    ASSERT_NE(proxy->popup(), nullptr);
    for (int section = 0; section < 3; ++section)
        everyEntryOfTheList(section);
    finished = false;
    ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, false);
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [&] { return finished; }));
    QObject::disconnect(connection);
    ASSERT_TRUE(downloadsWindowShown());
    everyEntryOfTheList(0);

    // The session reached what it set out to reach.
    for (const char *key : {"DownloadTableViewContextualMenuCopyURL", "MoveToFolderMenuItemTitle", "QuickLookTooltip",
                            "TableViewRowActionRevealDownload", "DownloadTableViewContextualMenuDownloadOn",
                            "DownloadLoginToSite", "DownloadTableViewContextualMenuDeleteURL",
                            "TableViewRowActionDeleteDownload"})
        EXPECT_TRUE(chosen.contains(t(key))) << key << "\n" << chosen.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(foldersChosen, 4);
    EXPECT_GT(undoSteps, 0);
    EXPECT_FALSE(hooks.logins.isEmpty());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QLatin1String("https://example.org/")));
    EXPECT_TRUE(cloud->operations().contains(QStringLiteral("removeDownload")));
}
