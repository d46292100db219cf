/*
 * Drives the app shell through launch, reopen, resync, quit, notifications and menus, and checks
 * the outcome in recorded steps, recorded exit codes and visible windows. The fixture cases build
 * a delegate from the harness's hooks, usually through launch(), which also installs the virtual
 * clock, so a case moves time with clock.advance() instead of sleeping. Exits land in a vector
 * rather than ending the process, so a case can go on after a quit and count how often it
 * happened. Work queued by the app runs only while a case waits or drains the main queue, which is
 * why checks for "nothing happened" come after a drain. Singletons and defaults outlive a case, so
 * several cases put back what they changed.
 */
#include "app/onboarding/ZEBSplashScreenViewController.h"
#include "app/shell/ZEBAppDelegate.h"
#include "app/shell/ZEBAppMenus.h"
#include "app/shell/ZEBAppUIProxy.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "app/shell/ZEBSingleInstance.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/updatecheck/UpdateCheck.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/power/ZEBIdleInhibitor.h"
#include "platform/strings/ZEBStrings.h"
#include "platform/system/ZEBSleepPreventer.h"
#include "platform/undo/ZEBUndoManager.h"
#include "platform/workspace/ZEBWorkspace.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/downloads/ZEBDownloadsWindowController.h"
#include "windows/macs/ZEBMacsWindowController.h"
#include "windows/menus/ZEBMenuKeys.h"
#include "windows/menus/ZEBMainMenu.h"
#include "windows/downloads/ZEBSelectionTableView.h"

#include "ZEBAppShellHarness.h"
#include "ZEBOpenedPages.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QApplication>
#include <QAbstractButton>
#include <QFile>
#include <QDir>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTcpServer>

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <optional>

#include <csignal>
#include <map>

namespace {

// Every action a key can reach in a window: its menu bar's, all the way down,
// and the window's own; by key, with the titles of the actions that take it.
std::map<QString, QStringList> shortcutsOf(QWidget *window, QMenuBar *bar)
{
    // An action can be reached twice, for instance through a menu and again as an action of a
    // widget. Without this list it would be noted twice under its key and look like a clash
    // between two commands; it also ends the walk if menus lead back to each other.
    QList<QAction *> seen;
    std::map<QString, QStringList> byKey;
    // A std::function rather than a plain lambda, because the walk calls itself for submenus and
    // needs a name it can capture.
    std::function<void(const QList<QAction *> &)> walk = [&](const QList<QAction *> &actions) {
        for (QAction *action : actions) {
            if (seen.contains(action))
                continue;
            seen << action;
            // An action with two shortcuts is noted under both keys, one without shortcuts under
            // none. Keys are compared in their text form, so equal sequences meet in the same
            // entry.
            for (const QKeySequence &key : action->shortcuts())
                byKey[key.toString()] << action->text();
            if (action->menu())
                walk(action->menu()->actions());
        }
    };
    walk(bar->actions());
    walk(window->actions());
    // Menus are left out here since the walk reaches them through the actions that open them. The
    // window() test drops children that are windows of their own, such as dialogs: their shortcuts
    // belong to another window and may reuse a key.
    for (QWidget *child : window->findChildren<QWidget *>())
        if (!qobject_cast<QMenu *>(child) && child->window() == window)
            walk(child->actions());
    return byKey;
}

// Keeps duplicates and order, so that a caller can use count() to find a menu that was installed
// twice.
QStringList topLevelTitles(QMenuBar *bar)
{
    QStringList titles;
    for (QAction *action : bar->actions())
        titles << action->text();
    return titles;
}

} // namespace


// The caller's value for the update check is false on purpose: initializeWithDefaults has to
// override it, which the read through boolValue shows further down. The other values must arrive
// with the type they were given.
TEST(LibraryIntegration, RegistersTwentyTypedDefaultsAndForcesTheUpdateCheck)
{
    QVariantMap defaults = ZEBLibraryIntegration::programDefaults();
    EXPECT_EQ(defaults.size(), 19);
    defaults.insert(QStringLiteral("zeb_autoCheckForUpdates"), false);
    ZEBLibraryIntegration::initializeWithDefaults(defaults, std::nullopt);

    const QVariantMap registered = ZEBDefaults::standard().registeredDefaults();
    // Goes through a fresh set of program defaults, not the local map, so the key inserted above
    // is not held to the false that was passed in. Types are compared besides presence because a
    // QVariant converts silently: a number stored as text would still read as a number.
    for (const auto &[key, value] : ZEBLibraryIntegration::programDefaults().asKeyValueRange()) {
        ASSERT_TRUE(registered.contains(key)) << key.toStdString();
        EXPECT_EQ(registered.value(key).typeId(), value.typeId()) << key.toStdString();
    }
    EXPECT_TRUE(ZEBDefaults::standard().boolValue(QStringLiteral("zeb_autoCheckForUpdates")));
    EXPECT_FALSE(ZEBDefaults::standard().boolValue(QStringLiteral("useMenuBarIcon")));
    EXPECT_EQ(ZEBDefaults::standard().integer(QStringLiteral("allowedSimultaneousDownloads")), 2);
    // The value 2 read above would be the same for an int; only the type id shows that the default
    // was registered as a 64-bit integer.
    EXPECT_EQ(registered.value(QStringLiteral("allowedSimultaneousDownloads")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(registered.value(QStringLiteral("useMenuBarIcon")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(ZEBDefaults::standard().boolValue(QStringLiteral("openHTMLURLsInDefaultBrowser")));
}

TEST_F(AppShellTest, LaunchRunsItsStepsInOrderOnceAndShowsTheDownloadsWindow)
{
    launch();
    // launch() has already called this once. The exact comparison of the steps below fails if the
    // second call repeats even one of them.
    delegate->finishDidLaunch(false);
    const QStringList expected = {
        QStringLiteral("services"),         QStringLiteral("removeOverrideAddURLFlag"),
        QStringLiteral("setupAppForPreferences"), QStringLiteral("notificationDelegate"),
        QStringLiteral("cloudController"),  QStringLiteral("removeDeliveredNotifications"),
        QStringLiteral("registerForPushes"), QStringLiteral("clearBadge"),
        QStringLiteral("startInitialSync"), QStringLiteral("setupDownloads"),
        QStringLiteral("addCloudObserver"), QStringLiteral("proxy"),
    };
    // Compared before the event loop gets a turn, so steps that are only queued, like "welcome",
    // are not in the list yet. Adding, dropping or moving a launch step means changing the
    // expected list as well.
    EXPECT_EQ(harness.steps, expected);
    EXPECT_EQ(ZEBCloudController::sharedController(), harness.controller);
    EXPECT_EQ(ZEBUIProxy::sharedProxy(), ZEBAppUIProxy::sharedProxy());

    // The welcome step comes after the proxy's own set-up, which shows the window.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    EXPECT_TRUE(ZEBAppUIProxy::sharedProxy()->isSetUp());
    EXPECT_TRUE(downloadsWindowShown());
    // The onboarding pages show once and are then marked as shown.
    EXPECT_TRUE(ZEBDefaults::standard().boolValue(ZEBAppDelegate::hasShownSplashScreenKey));
    ASSERT_TRUE(ZEBSplashScreenViewController::isInstantiated());
    EXPECT_TRUE(ZEBSplashScreenViewController::shared()->isVisible());
    delete ZEBSplashScreenViewController::shared();
    // Closing the last window may end the app only if both Qt's setting and the delegate agree, so
    // it is enough that one of them says no.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed() && delegate->applicationShouldTerminateAfterLastWindowClosed());
}

// A file where the app's data folder belongs (or a folder of another user):
// the app runs on and tells the user, once and in words, what is wrong and
// where; the file stays as it was.
TEST_F(AppShellTest, ABlockedDataFolderIsToldToTheUserAndTheAppRunsOn)
{
    // Needs XDG_DATA_HOME to point at a directory the tests own, because the group folder in it is
    // deleted with its contents. That folder may be left from an earlier case, and a file cannot
    // take its name while it exists.
    const QString group = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/" CORVANE_GROUP_ID);
    QDir(group).removeRecursively();
    QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME"));
    {
        // The inner scope closes the file before the launch, so its four bytes are on disk when
        // the app meets it and when they are read back at the end.
        QFile blocker(group);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("mine");
    }
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    QMessageBox *alert = nullptr;
    // The alert comes up while the event loop runs, not inside launch(), so the visible top-level
    // windows are searched on every try. The cast can leave the pointer null for a widget that is
    // no message box, and the wait then goes on.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QLatin1String("dataFolderAlert"))
                alert = qobject_cast<QMessageBox *>(top);
        return alert != nullptr;
    }));
    EXPECT_TRUE(alert->informativeText().contains(group)) << alert->informativeText().toStdString();
    QAbstractButton *ok = nullptr;
    // Button texts may carry a mnemonic mark: "&OK" becomes "OK" before the comparison.
    for (QAbstractButton *button : alert->buttons())
        if (button->text().remove(u'&') == QLatin1String("OK"))
            ok = button;
    ASSERT_NE(ok, nullptr);
    ok->click();
    // Searches by name again instead of asking the alert pointer, which would dangle if closing
    // the box also deleted it.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QLatin1String("dataFolderAlert"))
                return false;
        return true;
    }));
    EXPECT_TRUE(harness.exits.empty());
    EXPECT_TRUE(downloadsWindowShown());
    // The content is compared, not just the file's existence: an app that replaced the file with
    // one of its own would otherwise go unnoticed.
    QFile blocker(group);
    ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocker.readAll(), QByteArray("mine"));
}

// Does by hand what launch() does, except for the delegate's two launch calls, so the "services"
// step can only come about without the case asking the delegate for it.
TEST_F(AppShellTest, TheLaunchContinuationStartsTheUpdateCheckAndTheSecondHalfOnce)
{
    setUpLikeTheProgram();
    clock.install();
    // The update check is process-wide. Resetting it first makes isStarted() speak for this case
    // alone, and the reset at the end keeps a started check from reaching later cases.
    UpdateCheck::resetForTesting();
    delegate = std::make_unique<ZEBAppDelegate>(harness.hooks());
    // Called twice in a row: the step count of exactly 1 below shows that the second call does not
    // launch again.
    ZEBLibraryIntegration::finishLaunchSetup();
    ZEBLibraryIntegration::finishLaunchSetup();
    EXPECT_TRUE(UpdateCheck::isStarted());
    EXPECT_EQ(harness.steps.count(QStringLiteral("services")), 1);
    UpdateCheck::resetForTesting();
}

TEST_F(AppShellTest, ReopenShowsNothingInTheFirstFiveSecondsThenTheWindowWithTheSameListBuiltAnew)
{
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ZEBDownloadsWindowController *window = ZEBDownloadsWindowController::sharedController();
    window->changeSelectionTo(2);
    clock.advance(1); // the lists' cross-fade ends
    ASSERT_FALSE(ZEBDownloadsWindowContentViewController::swapInProgress());
    window->hide();
    // A QPointer turns null when the old list is deleted. A raw pointer could equal the address of
    // the new list if the memory were reused, and the "built anew" check at the end would then
    // fail by chance.
    const QPointer<ZEBBaseDownloadsViewController> shown = window->cvctr()->currentViewController();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(window->cvctr()->selectionTableView()->selectedRow(), 2);

    // One second has gone into the cross-fade above, so 1 + 3.9 = 4.9 s, just inside the five
    // seconds. The next step of 0.2 s makes it 5.1 s, just outside.
    clock.advance(3.9); // 4.9 s after the launch
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_FALSE(downloadsWindowShown());

    clock.advance(0.2);
    // The return value is false in both the refused and the accepted reopen, so only the window's
    // visibility tells them apart.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(downloadsWindowShown());
    EXPECT_EQ(AppDefaults().integer(ZEBAppUIProxy::mainTableViewSelectionKey), 2);
    EXPECT_EQ(window->cvctr()->selectionTableView()->selectedRow(), 2);
    EXPECT_NE(window->cvctr()->currentViewController(), shown.data());

    // With true passed for "windows are visible" the delegate hands the reopen back by returning
    // true, although the five seconds are long over.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
}

TEST_F(AppShellTest, ActivationStartsTheInitialSyncOnlyForANeverSyncedMacWhileIdle)
{
    launch();
    // The launch has recorded a "startInitialSync" of its own. Without the clear, the exact
    // comparison below would see the whole launch list.
    harness.steps.clear();
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(harness.steps, QStringList{QStringLiteral("startInitialSync")});

    harness.steps.clear();
    // With a sync date set and nothing syncing, the date alone has to hold the initial sync back.
    harness.controller->local->setDateSynced(QDateTime::currentDateTimeUtc());
    delegate->applicationDidBecomeActive();
    EXPECT_TRUE(harness.steps.isEmpty());

    // A null date makes the device "never synced" again, so in this round only the running sync
    // can be the reason that nothing starts.
    harness.controller->local->setDateSynced(QDateTime());
    harness.controller->setIsSyncing(true);
    delegate->applicationDidBecomeActive();
    EXPECT_TRUE(harness.steps.isEmpty());
    harness.controller->setIsSyncing(false);
}

TEST_F(AppShellTest, ResyncRunsEveryThirtySecondsAndGoesOnPastAFailingStep)
{
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    harness.steps.clear();
    // Ends just short of the interval; the 0.2 s that follow bring the sum to 30.1 s, so the first
    // resync must fall between the two checks.
    clock.advance(29.9);
    EXPECT_FALSE(harness.steps.contains(QStringLiteral("resync")));
    // The double has no record store: the Mac sync fails, the download step still runs.
    clock.advance(0.2);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("resyncDownloads")); }));
    // Only the first three steps are compared, since the wait may let later ones in.
    // "resyncDownloads" coming third shows that the failing step before it did not break the
    // chain.
    EXPECT_EQ(harness.steps.mid(0, 3), (QStringList{QStringLiteral("resync"), QStringLiteral("resyncMacs"),
                                                     QStringLiteral("resyncDownloads")}));
    // The refresh mark has to be cleared even though a step failed on the way; one left set would
    // outlast this resync.
    EXPECT_FALSE(harness.controller->isRefreshSync());

    harness.steps.clear();
    // 29.9 + 0.2 + 30 = 60.1 s in all, past the second interval, so this shows that the timer goes
    // on after a round with a failure.
    clock.advance(30);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("resyncDownloads")); }));
}

TEST_F(AppShellTest, QuitTable)
{
    harness.addRunningDownload();
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    // The quit question is about running downloads, so a quit requested before the first bytes
    // have arrived could pass without one. The long limit applies because this download is real.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));

    // The menu's action only queues the quit: nothing is asked inside it.
    delegate->quitMenuItem()->trigger();
    // Checked right after trigger(), with no turn of the event loop between, which is what shows
    // that the menu action merely queues the quit.
    EXPECT_FALSE(quitQuestionShown());
    // The user keeps the app.
    ASSERT_TRUE(answerQuitQuestion(dontQuitText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
    EXPECT_TRUE(harness.exits.empty());
    EXPECT_TRUE(downloadsWindowShown());
    EXPECT_TRUE(harness.running->downloadStateIsDownloading());

    // Quit anyway: the windows close, the process ends on the engine's reply, once.
    delegate->requestTermination();
    ASSERT_TRUE(answerQuitQuestion(quitAnywayText()));
    // The exit does not follow the button at once: the delegate first stays pending until it gets
    // a reply, and the checks below look at the app in that state.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return delegate->isTerminationPending(); }));
    EXPECT_TRUE(delegate->isQuitting());
    EXPECT_FALSE(downloadsWindowShown());
    // A second request while the first waits does not ask again.
    delegate->requestTermination();
    // Gives a second question the chance to appear; without the drain the next check would pass
    // simply because nothing had run yet.
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(quitQuestionShown());
    delegate->replyToApplicationShouldTerminate(true);
    delegate->replyToApplicationShouldTerminate(true);
    // Two replies were given, but the whole vector is compared, so a second exit fails the case
    // even if its status is 0 as well.
    EXPECT_EQ(harness.exits, std::vector<int>{0});
}

// A kept quit takes up the user's "keep awake" hold again, under the same
// localised reason as at launch.
TEST_F(AppShellTest, ACancelledQuitKeepsTheMachineAwakeUnderTheLocalisedReason)
{
    // Notes the reason of each hold and passes the call on, so that the fake's own count of held
    // inhibitors stays right.
    struct Recording : ZEBFakeIdleInhibitor {
        quint32 acquire(const QString &reason) override
        {
            reasons << reason;
            return ZEBFakeIdleInhibitor::acquire(reason);
        }
        QStringList reasons;
    } inhibitor;
    ZEBIdleInhibitor::setShared(&inhibitor);
    // Set before the launch, so that the app takes its first hold while starting and the cancelled
    // quit has something to restore.
    ZEBDefaults::standard().setBool(QStringLiteral("preventIdleSleepWhenRunning"), true);
    harness.addRunningDownload();
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    const QString reason = ZEBStrings::localized(QStringLiteral("PreventIdleSystemSleepReason"), QStringLiteral("Preferences"));
    // If the lookup gave back the key itself, the comparison with the recorded reason could
    // succeed without a localised text being involved.
    ASSERT_NE(reason, QStringLiteral("PreventIdleSystemSleepReason"));

    delegate->quitMenuItem()->trigger();
    ASSERT_TRUE(answerQuitQuestion(dontQuitText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
    EXPECT_TRUE(ZEBSleepPreventer::sharedPreventer().isIdleSleepPreventionActive());
    // Exactly one hold: 0 would mean the cancelled quit left the machine free to sleep, 2 that a
    // new hold was stacked on the old one.
    EXPECT_EQ(inhibitor.heldCount(), 1);
    ASSERT_FALSE(inhibitor.reasons.isEmpty());
    // The last reason is the one that counts, since the launch may have recorded an earlier one.
    EXPECT_EQ(inhibitor.reasons.last(), reason);

    // The order matters: the hold is given back while the fake is still installed, and the fake is
    // taken out before this function returns, because it lives on the stack.
    ZEBSleepPreventer::sharedPreventer().endIdleSleepPrevention();
    ZEBIdleInhibitor::setShared(nullptr);
    ZEBDefaults::standard().removeObject(QStringLiteral("preventIdleSleepWhenRunning"));
}

TEST_F(AppShellTest, AQuitPutOffByAFailedDeletionIsCancelled)
{
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
    proxy->temporarilyHideUIForMacDeletion();
    // Disabled by hand so that the check at the end shows the cancellation enabling it again;
    // otherwise it might have been enabled throughout.
    delegate->quitMenuItem()->setEnabled(false);

    // An empty optional never equals TerminateLater, so the check below also fails if the callback
    // was not called before applicationShouldTerminate returned.
    std::optional<ZEBAppDelegate::TerminateReply> reply;
    delegate->applicationShouldTerminate([&](ZEBAppDelegate::TerminateReply given) { reply = given; });
    EXPECT_EQ(reply, ZEBAppDelegate::TerminateLater);
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(quitQuestionShown());
    // Requests to show something are dropped meanwhile.
    proxy->showDownloadsWindowOrPopover();
    EXPECT_FALSE(downloadsWindowShown());

    // The failed deletion is what settles the postponed quit. The pending state, the quitting
    // state and the menu item must go back together, or the app would run on without a way to
    // quit.
    proxy->resetTemporaryUIHidingAfterFailedDeletion();
    EXPECT_FALSE(delegate->isTerminationPending());
    EXPECT_FALSE(delegate->isQuitting());
    EXPECT_TRUE(delegate->quitMenuItem()->isEnabled());
    EXPECT_TRUE(harness.exits.empty());
}

// SIGTERM comes from the session or the system, which will not wait for an
// answer: the app asks nothing and ends once the engine has kept its resume
// data. SIGINT is a quit request like the menu's.
TEST_F(AppShellTest, SigtermEndsTheAppWithoutAskingSigintAsks)
{
    // launch() is not used here: the delegate is attached to the real QApplication, and the launch
    // steps then have to come from the event loop. The virtual clock is not installed, so timers
    // run in real time.
    setUpLikeTheProgram();
    harness.addRunningDownload();
    delegate = std::make_unique<ZEBAppDelegate>(harness.hooks());
    delegate->attach(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));

    // raise() delivers the signal to this very process. Under the default handling it would kill
    // the test program, so the app's own handler must be in place by now; waiting for the
    // "welcome" step first sees to the order.
    std::raise(SIGINT);
    ASSERT_TRUE(answerQuitQuestion(dontQuitText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));

    std::raise(SIGTERM);
    // Counts calls of the harness's hook, which takes the place of the engine's shutdown and keeps
    // the completion for later. That holds the app in the state between signal and exit, where the
    // next checks look at it.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.systemTerminations == 1; }));
    EXPECT_FALSE(quitQuestionShown());
    EXPECT_TRUE(harness.exits.empty());
    // Further requests meanwhile change nothing.
    delegate->requestTermination();
    delegate->terminateForSystem();
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(quitQuestionShown());
    EXPECT_EQ(harness.systemTerminations, 1);
    // Plays the engine reporting that it has finished. One exit must follow, although three
    // requests to end were made after the question was refused.
    harness.systemTerminationDone();
    EXPECT_EQ(harness.exits, std::vector<int>{0});
}

// A quit request while the "downloads are still running" question is open
// folds into it instead of stacking a second question; SIGTERM meanwhile ends
// the app whatever the question's answer.
TEST_F(AppShellTest, QuitRequestsWhileAskingFoldIntoTheQuestion)
{
    setUpLikeTheProgram();
    harness.addRunningDownload();
    delegate = std::make_unique<ZEBAppDelegate>(harness.hooks());
    delegate->attach(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));

    delegate->requestTermination();
    ASSERT_TRUE(ZEBTestSupport::waitUntil(quitQuestionShown));
    // Kept to compare by identity: a question that was closed and asked again would look the same
    // but be another object.
    QMessageBox *question = ZEBTestSupport::openQuestion();
    delegate->requestTermination();
    // Qt's own quit is a second way in besides the delegate's request, and it has to fold into the
    // same question.
    QCoreApplication::quit();
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(ZEBTestSupport::openQuestion(), question);
    // openQuestion() returns a single box, so a second one behind it could go unseen. Counting the
    // visible message boxes rules that out.
    int questions = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        questions += qobject_cast<QMessageBox *>(window) && window->isVisible() ? 1 : 0;
    EXPECT_EQ(questions, 1);
    ASSERT_TRUE(ZEBTestSupport::answerQuestion(dontQuitText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
    EXPECT_FALSE(delegate->isTerminationPending());
    // One answer has to settle the folded requests too. A request that had merely been queued
    // would raise its question during this drain.
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(quitQuestionShown());

    // SIGTERM while asking: the app ends, and a late "Quit Anyway" on the
    // question changes nothing more.
    delegate->requestTermination();
    ASSERT_TRUE(ZEBTestSupport::waitUntil(quitQuestionShown));
    delegate->terminateForSystem();
    EXPECT_EQ(harness.systemTerminations, 1);
    EXPECT_TRUE(harness.exits.empty());
    // The exit comes from the engine's completion while the question may still be open, so it does
    // not depend on the user's answer.
    harness.systemTerminationDone();
    EXPECT_EQ(harness.exits, std::vector<int>{0});
    // The question may be gone or still open at this point, and both are accepted. If it is open,
    // pressing its button must not add a second exit.
    if (quitQuestionShown())
        ASSERT_TRUE(ZEBTestSupport::answerQuestion(quitAnywayText()));
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(harness.exits, std::vector<int>{0});
}

// Another program (the Updater) asks over the app's channel, with the call
// the Updater makes from its installation thread, and stops waiting after its
// time. A question raised for it alone goes then, and no later answer quits
// for an update that will not come; a question the user asked for too stays.
TEST_F(AppShellTest, AQuitQuestionForAnotherProgramGoesWhenItStopsWaiting)
{
    harness.addRunningDownload();
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));
    ZEBSingleInstance instance;
    // The election comes before the delegate starts to listen, because the requests below travel
    // over the channel that the elected instance holds.
    ASSERT_TRUE(instance.elect());
    delegate->takeQuitRequestsFrom(&instance);
    ZEBRunningApplication self;
    // The request is addressed to this process's own id, so the test program plays both sides: a
    // thread asks and the main thread answers.
    self.processIdentifier = QCoreApplication::applicationPid();

    struct Row
    {
        const char *name;
        bool userQuitsToo;
        QString press; // empty: nobody answers before the program gives up
        ZEBWorkspace::QuitAnswer heard;
    };
    // The three rows separate who asked from who answered. Given up with nobody else asking, the
    // question goes by itself; given up after the user also chose Quit, it stays; refused in time,
    // the asker hears Refused instead of NoAnswer.
    const Row rows[] = {
        {"gives up", false, QString(), ZEBWorkspace::QuitAnswer::NoAnswer},
        {"gives up after the user chose Quit too", true, QString(), ZEBWorkspace::QuitAnswer::NoAnswer},
        {"Don't Quit", false, dontQuitText(), ZEBWorkspace::QuitAnswer::Refused},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Written by the asking thread and polled by the main one, hence atomic. -1 means that no
        // answer has come yet.
        std::atomic<int> heard{-1};
        // requestQuit blocks until it has an answer or its time is up, so it needs a thread of its
        // own; the main thread must keep running the event loop to show the question. Rows without
        // a press give up after 1.5 s, the others allow 30 s for the button to be found and
        // pressed.
        std::thread asker([&] { heard = int(ZEBWorkspace::requestQuit(self, row.press.isEmpty() ? 1.5 : 30)); });
        // The result is kept and asserted only after join(). An ASSERT returns from the function
        // at once, and destroying a thread that has not been joined ends the whole program.
        const bool asked = ZEBTestSupport::waitUntil(quitQuestionShown);
        if (asked && row.userQuitsToo)
            delegate->quitMenuItem()->trigger();
        if (asked && !row.press.isEmpty())
            EXPECT_TRUE(ZEBTestSupport::answerQuestion(row.press));
        // Waits with the event loop running. Going straight to join() would block the main thread,
        // and the app could then neither answer the asker nor notice that it had stopped waiting.
        ZEBTestSupport::waitUntil([&] { return heard != -1; }, 30000);
        asker.join();
        ASSERT_TRUE(asked);
        EXPECT_EQ(heard, int(row.heard));
        // The program's connection is gone on this side too.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return instance.findChildren<QLocalSocket *>().isEmpty(); }));
        ZEBTestSupport::drainMainQueue();
        if (row.userQuitsToo) {
            // The user's own quit still waits for the user.
            ASSERT_TRUE(quitQuestionShown());
            ASSERT_TRUE(ZEBTestSupport::answerQuestion(dontQuitText()));
        }
        EXPECT_TRUE(ZEBTestSupport::waitUntil([] { return !quitQuestionShown(); }));
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
        EXPECT_FALSE(delegate->isTerminationPending());
        EXPECT_TRUE(harness.exits.empty());
        // Besides showing that nothing was lost, this is what the next row relies on: without a
        // running download it would get no question.
        EXPECT_TRUE(harness.running->downloadStateIsDownloading());
    }
    // The user's quit afterwards asks afresh.
    delegate->requestTermination();
    ASSERT_TRUE(answerQuitQuestion(dontQuitText()));
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }));
}

TEST_F(AppShellTest, NotificationAnswersSelectTheListOfTheirKind)
{
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
    const QString click = QStringLiteral("default");
    // Builds the nested form in which a push from another device arrives; the lambda after it
    // builds the flat form of a notification made on this computer. The same type number in the
    // two forms leads to different lists: type 1 selects list 0 when local and list 1 when pushed.
    auto push = [](int type, const QString &record) {
        return QVariantMap{{QStringLiteral("ck"),
                            QVariantMap{{QStringLiteral("qry"),
                                         QVariantMap{{QStringLiteral("af"), QVariantMap{{QStringLiteral("type"), type},
                                                                                        {QStringLiteral("rID"), record}}}}}}}};
    };
    auto local = [](int type, const QString &record) {
        return QVariantMap{{QStringLiteral("notificationType"), type}, {QStringLiteral("referenceID"), record}};
    };
    struct Row
    {
        const char *name;
        QVariantMap userInfo;
        qint64 selection; // -1: unchanged
    };
    const std::vector<Row> rows = {
        {"local finished", local(1, QStringLiteral("r1")), 0},
        {"local failed", local(2, QStringLiteral("r1")), 0},
        {"push finished elsewhere", push(1, QStringLiteral("r1")), 1},
        {"push failed elsewhere", push(3, QStringLiteral("r1")), 1},
        {"push of type 0", push(0, QStringLiteral("r1")), -1},
        {"no record name", local(1, QString()), -1},
    };
    for (const Row &row : rows) {
        // Waits on both sides of the change, so that each row starts with list 2 fully shown and
        // no cross-fade left over from the row before.
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
        ZEBDownloadsWindowController::sharedController()->changeSelectionTo(2);
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
        delegate->didReceiveNotificationResponse(QStringLiteral("n"), click, row.userInfo);
        // A selection of -1 stands for "nothing changed", so the expected value is then the 2 set
        // above: "push of type 0" expects 2, "push failed elsewhere" expects 1. No row names 2 as
        // its target, so a row that did nothing cannot pass as one that selected.
        EXPECT_EQ(AppDefaults().integer(ZEBAppUIProxy::mainTableViewSelectionKey), row.selection < 0 ? 2 : row.selection)
            << row.name;
    }
    // A local notification is not shown over the active app; one from another device is.
    EXPECT_FALSE(ZEBAppDelegate::shouldPresentNotification(local(1, QStringLiteral("r")), true));
    EXPECT_TRUE(ZEBAppDelegate::shouldPresentNotification(local(1, QStringLiteral("r")), false));
    EXPECT_TRUE(ZEBAppDelegate::shouldPresentNotification(push(1, QStringLiteral("r")), true));
    EXPECT_TRUE(proxy->isSetUp());
}

TEST_F(AppShellTest, TheDownloadsWindowCarriesTheAppMenusWithTheirShortcuts)
{
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    QMenuBar *bar = ZEBDownloadsWindowController::sharedController()->menuBar();
    auto *app = bar->findChild<QMenu *>(QStringLiteral("appMenu"));
    auto *edit = bar->findChild<QMenu *>(QStringLiteral("editMenu"));
    ASSERT_NE(app, nullptr);
    ASSERT_NE(edit, nullptr);
    // value() yields a null pointer when the bar has too few entries, so a missing menu fails the
    // check instead of crashing the program.
    EXPECT_EQ(bar->actions().value(0), app->menuAction());
    EXPECT_EQ(bar->actions().value(1), edit->menuAction());
    // The menu holds the delegate's own action, not a copy. Disabling that one object therefore
    // also disables the entry the user sees.
    EXPECT_TRUE(app->actions().contains(delegate->quitMenuItem()));
    EXPECT_EQ(delegate->quitMenuItem()->shortcut(), ZEBMenuKeys::quit());
    auto *undo = edit->findChild<QAction *>(QStringLiteral("undoMenuItem"));
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->shortcut(), QKeySequence(QKeySequence::Undo));

    // Undo and Redo follow the main window's undo manager.
    ZEBUndoManager *manager = ZEBCorvaneCommons::mainWindowUndoManager();
    ASSERT_NE(manager, nullptr);
    int value = 0;
    // The entries point into this case's stack: they go with it, before a
    // later case's Undo can replay them.
    const auto forget = qScopeGuard([&] { manager->removeAllActionsWithTarget(&value); });
    // The two functions register each other, so undoing one leaves the other for Redo. setTo1 is
    // empty until it is assigned below and is captured by reference, so setTo0 must not run before
    // then or it would register an empty function.
    std::function<void()> setTo1;
    std::function<void()> setTo0 = [&] {
        value = 0;
        manager->registerUndo(&value, setTo1);
    };
    setTo1 = [&] {
        value = 1;
        manager->registerUndo(&value, setTo0);
    };
    setTo1();
    manager->setActionName(QStringLiteral("Retry"));
    // The signal is sent by hand in place of opening the menu, to have the entries brought up to
    // date. This matters for the next lines because trigger() does nothing on a disabled action.
    emit edit->aboutToShow();
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_EQ(value, 0);
    auto *redo = edit->findChild<QAction *>(QStringLiteral("redoMenuItem"));
    // The undo has changed both stacks, so the entries need another update before Redo can be
    // used. The value goes from 1 to 0 with the undo and back to 1 with the redo.
    emit edit->aboutToShow();
    EXPECT_TRUE(redo->isEnabled());
    redo->trigger();
    EXPECT_EQ(value, 1);
    // The Window menu reaches the lists and the devices window.
    auto *window = bar->findChild<QMenu *>(QStringLiteral("windowMenu"));
    ASSERT_NE(window, nullptr);
    auto *devices = window->findChild<QAction *>(QStringLiteral("showMacsWindowMenuItem"));
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2));
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
    window->findChild<QAction *>(QStringLiteral("showRemoteDownloadsMenuItem"))->trigger();
    EXPECT_EQ(AppDefaults().integer(ZEBAppUIProxy::mainTableViewSelectionKey), 1);
    devices->trigger();
    EXPECT_TRUE(ZEBMacsWindowController::isInstantiated() && ZEBMacsWindowController::sharedController()->isVisible());
    // Installing twice adds nothing.
    const qsizetype count = bar->actions().size();
    // The launch has already put the menus into this bar, so this is the second installation.
    ZEBAppMenus::installIn(bar);
    EXPECT_EQ(bar->actions().size(), count);
}

TEST_F(AppShellTest, EveryShortcutOfAWindowRunsOneCommandAndEachWindowHasOneWindowMenu)
{
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    ZEBDownloadsWindowController *downloads = ZEBDownloadsWindowController::sharedController();
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
    // The shown list has put its sort entries (Ctrl+Alt+1, 2) into the View menu.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([] { return ZEBMainMenu::shared().sortMenu()->actions().size() == 2; }));

    auto *window = downloads->menuBar()->findChild<QMenu *>(QStringLiteral("windowMenu"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(topLevelTitles(downloads->menuBar()).count(window->title()), 1);
    EXPECT_NE(window->findChild<QAction *>(QStringLiteral("zoomMenuItem")), nullptr);
    // The menu names the lists as the sidebar does.
    QStringList listTitles;
    for (const char *name : {"showLocalDownloadsMenuItem", "showRemoteDownloadsMenuItem", "showUnassignedDownloadsMenuItem"})
        listTitles << window->findChild<QAction *>(QString::fromLatin1(name))->text();
    EXPECT_EQ(listTitles, (QStringList{"This Computer", "Other Computers", "Saved Links"}));
    // Two actions on one key make the shortcut ambiguous in Qt, and pressing it then runs neither.
    // The message lists the titles that share the key.
    for (const auto &[key, titles] : shortcutsOf(downloads, downloads->menuBar()))
        EXPECT_EQ(titles.size(), 1) << "downloads window, " << key.toStdString() << ": " << titles.join(QStringLiteral(", ")).toStdString();

    // The devices window, opened from that menu, has the same menus: its Zoom
    // and the Edit menu that undoes renames.
    window->findChild<QAction *>(QStringLiteral("showMacsWindowMenuItem"))->trigger();
    ZEBMacsWindowController *macs = ZEBMacsWindowController::sharedController();
    ASSERT_TRUE(macs->isVisible());
    // Filled by hand so that the sort entries' shortcuts are present when the keys are collected;
    // missing entries could hide a clash.
    macs->fillSortMenu();
    QMenuBar *bar = macs->menuBar();
    auto *macsWindow = bar->findChild<QMenu *>(QStringLiteral("windowMenu"));
    ASSERT_NE(macsWindow, nullptr);
    EXPECT_EQ(topLevelTitles(bar).count(macsWindow->title()), 1);
    ASSERT_NE(bar->findChild<QMenu *>(QStringLiteral("editMenu")), nullptr);
    for (const auto &[key, titles] : shortcutsOf(macs, bar))
        EXPECT_EQ(titles.size(), 1) << "devices window, " << key.toStdString() << ": " << titles.join(QStringLiteral(", ")).toStdString();

    auto device = std::make_shared<ZEBRegisteredDevice>();
    device->setRecordID(QStringLiteral("mac-1"));
    device->setName(QStringLiteral("Before"));
    // setName above only supplies the starting name; the change made by updateName is the one the
    // Edit menu has to take back.
    device->updateName(QStringLiteral("After"), {});
    QMenu *edit = bar->findChild<QMenu *>(QStringLiteral("editMenu"));
    emit edit->aboutToShow();
    QAction *undo = edit->findChild<QAction *>(QStringLiteral("undoMenuItem"));
    ASSERT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_EQ(device->name(), QStringLiteral("Before"));

    // Zoom fits the window to its rows.
    macs->resize(900, 900);
    const QSize before = macs->size();
    macsWindow->findChild<QAction *>(QStringLiteral("zoomMenuItem"))->trigger();
    EXPECT_NE(macs->size(), before);
}

TEST_F(AppShellTest, TheAppMenuSyncsNowAndShowsThePrivacyPolicy)
{
    launch();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
    // The sync begun by the launch has to be over, so that the "resync" found after the clear
    // stems from the menu entry. The periodic one cannot interfere, as the virtual clock stands
    // still here.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !harness.controller->isSyncing(); }));
    QMenuBar *bar = ZEBDownloadsWindowController::sharedController()->menuBar();
    auto *app = bar->findChild<QMenu *>(QStringLiteral("appMenu"));
    ASSERT_NE(app, nullptr);
    harness.steps.clear();
    app->findChild<QAction *>(QStringLiteral("resyncMenuItem"))->trigger();
    EXPECT_TRUE(harness.steps.contains(QStringLiteral("resync")));

    // Made before the entries are triggered, because it collects the pages opened while it exists.
    // The list grows through the case, so the last comparison holds both pages in the order they
    // were chosen.
    ZEBOpenedPages opened;
    app->findChild<QAction *>(QStringLiteral("privacyPolicyMenuItem"))->trigger();
    EXPECT_EQ(opened.pages, QList<QUrl>{halvornPrivacyPolicyURL()});

    // The companion apps' page, chosen with the mouse in the open menu.
    QAction *companionApps = app->findChild<QAction *>(QStringLiteral("showiOSAppMenuItem"));
    ASSERT_NE(companionApps, nullptr);
    // popup() returns at once, whereas exec() would block until the menu closed and the click
    // below would never be sent.
    app->popup(QPoint(0, 0));
    ASSERT_TRUE(app->isVisible());
    // Clicks at the entry's place in the open menu instead of calling trigger(), so it also shows
    // that the entry can be hit with the mouse and that choosing it closes the menu.
    QTest::mouseClick(app, Qt::LeftButton, {}, app->actionGeometry(companionApps).center());
    EXPECT_FALSE(app->isVisible());
    EXPECT_EQ(opened.pages, (QList<QUrl>{halvornPrivacyPolicyURL(), halvornCompanionAppsPageURL()}));
}
