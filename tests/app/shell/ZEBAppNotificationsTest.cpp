/*
 * Drives the app delegate's answers to desktop notifications from end to end: a request goes
 * through the notification center to a test server, the server answers it as a user would, and the
 * tests look at the list selection, windows, popup, edit menu and request states that follow. The
 * base fixture launches a delegate against fake controllers and pretends the user is in another
 * application, while the derived one runs with a status item and leaves that decision to the app.
 * The center, the defaults and the window controllers are shared objects, so fixtures set them up
 * before launch and tests wait for list swaps to end before going on.
 */
#include "app/shell/ZEBAppMenus.h"
#include "app/shell/ZEBDownloadsPopup.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/rules/ZEBUserNotificationPoster.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/notifications/ZEBNotificationRequest.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/macs/ZEBMacsWindowController.h"

#include "ZEBAppShellHarness.h"
#include "ZEBTestNotificationServer.h"
#include "ZEBTestStatusItem.h"

#include <QAction>
#include <QMenu>
#include <QApplication>
#include <QMenuBar>
#include <QWindow>

namespace {

// The delegate answering the desktop's notifications, shown by a
// notification server on a bus of the test's own.
class AppNotificationsTest : public AppShellTest
{
protected:
    void SetUp() override
    {
        // Checked first because everything below depends on it: without a registered server no
        // notification is ever shown, and each later wait would run out instead of naming the
        // cause.
        ASSERT_TRUE(server.isRegistered());
        setUpLikeTheProgram();
        ZEBDefaults::standard().setBool(ZEBUserNotificationPoster::showFinishedNotificationKey, true);
        ZEBDefaults::standard().setBool(ZEBUserNotificationPoster::showFailedNotificationKey, true);
        clock.install();
        auto hooks = harness.hooks();
        hooks.desktopNotifications = true;
        delegate = std::make_unique<ZEBAppDelegate>(hooks);
        delegate->applicationWillFinishLaunching();
        delegate->finishDidLaunch(false);
        // The launch goes on after finishDidLaunch returns, so wait for the recorded welcome step
        // before touching the controller.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        harness.controller->setAutoComplete(true);
        if (userInAnotherApplication) {
            // Offscreen windows keep the focus: the user is said to be in
            // another application, so local notifications show as well.
            ZEBUserNotificationPoster::setApplicationHooks([] { return false; }, [] {});
            // Passes false for the second argument whatever window has the focus, so the outcome
            // depends on the request's userInfo alone.
            ZEBNotificationCenter::current().setPresentationFilter([](const ZEBNotificationRequest &request) {
                return ZEBAppDelegate::shouldPresentNotification(request.userInfo, false);
            });
        }

        // Both requests start as failed, one on this Mac and one on "mac-2". A retry is then
        // visible as a change to waiting, and an answer that must not touch them can be checked by
        // their still being failed.
        local = std::make_shared<ZEBLocalDownload>();
        local->setRecordID(QStringLiteral("local-1"));
        local->setFilename(QStringLiteral("report.pdf"));
        local->setDownloadState(ZEBDownloadStateFailed);
        harness.controller->thisMac = {local};
        remote = std::make_shared<ZEBDownload>();
        remote->setRecordID(QStringLiteral("remote-1"));
        remote->setFilename(QStringLiteral("movie.mkv"));
        remote->setDownloadState(ZEBDownloadStateFailed);
        harness.controller->otherMacs = {{QStringLiteral("mac-2"), {remote}}};
        ZEBUserNotificationPoster::_setupNotificationCategories();
    }
    void TearDown() override
    {
        // The hooks are set through a static function and would outlive this fixture, so empty
        // ones replace the lambdas from SetUp.
        ZEBUserNotificationPoster::setApplicationHooks({}, {});
        // Let requests in flight settle before the removal below; one delivered afterwards would
        // be left over for the next test. The result is ignored, so a timeout here does not fail
        // the test.
        ZEBTestSupport::waitUntil([] { return ZEBNotificationCenter::current().pendingRequestCount() == 0; }, 3000);
        ZEBNotificationCenter::current().removeAllDeliveredNotifications();
        AppShellTest::TearDown();
    }

    // Shows a notification and answers it on the server as the user would.
    void answer(const QString &category, const QVariantMap &userInfo, const QString &action)
    {
        ZEBNotificationRequest request;
        // The counter makes each title unique (n1, n2 and so on), and the title is what links the
        // request to the ID the server gave it.
        request.identifier = QStringLiteral("n%1").arg(++count);
        request.title = request.identifier;
        request.categoryIdentifier = category;
        request.userInfo = userInfo;
        ZEBNotificationCenter::current().addNotificationRequest(request);
        uint id = 0;
        // The server picks its own ID, so look it up by title. Zero stands for "not shown yet",
        // which works because notification servers never hand out 0.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
            for (const auto &[serverID, shown] : server.shown())
                if (shown.summary == request.title)
                    id = serverID;
            return id != 0;
        }));
        // Cleared after the notification is shown and before it is answered, so the steps a test
        // reads afterwards come from the answer and not from the launch or an earlier answer.
        harness.steps.clear();
        // The delegate hears the answer before this later connection does.
        bool arrived = false;
        ZEBNotificationCenter &center = ZEBNotificationCenter::current();
        // An action arrives as actionInvoked and a dismissal as notificationClosed; either one
        // ends the wait.
        auto invoked = QObject::connect(&center, &ZEBNotificationCenter::actionInvoked, [&] { arrived = true; });
        auto closed = QObject::connect(&center, &ZEBNotificationCenter::notificationClosed, [&] { arrived = true; });
        if (action.isEmpty())
            server.dismiss(id);
        else
            server.invokeAction(id, action);
        // EXPECT and not ASSERT: an ASSERT would return on failure and skip the disconnects,
        // leaving lambdas that refer to the dead local variable.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return arrived; }));
        QObject::disconnect(invoked);
        QObject::disconnect(closed);
    }

    static QVariantMap localInfo(int type, const QString &record)
    {
        return {{QStringLiteral("notificationType"), type}, {QStringLiteral("referenceID"), record}};
    }
    // Nests the same two values the way a push carries them: pushInfo(3, "remote-1") gives ck,
    // qry, af, and in that a type of 3 and an rID of "remote-1". Local notifications keep theirs
    // flat at the top level.
    static QVariantMap pushInfo(int type, const QString &record)
    {
        return {{QStringLiteral("ck"),
                 QVariantMap{{QStringLiteral("qry"),
                              QVariantMap{{QStringLiteral("af"), QVariantMap{{QStringLiteral("type"), type},
                                                                             {QStringLiteral("rID"), record}}}}}}}};
    }
    // Puts the selection on 2, which no click in the table leads to, so a move to 0 or 1 shows
    // that a click worked and a remaining 2 shows that nothing happened. It waits before the
    // change so as not to start during a swap, and after it so that the answer does not either.
    void selectUnassigned()
    {
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(
            clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
        ZEBDownloadsWindowController::sharedController()->changeSelectionTo(2);
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(
            clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
    }
    // Reads the selection from the stored defaults, not from the window.
    qint64 selection() const { return AppDefaults().integer(ZEBAppUIProxy::mainTableViewSelectionKey); }

    // Read once, in SetUp, so a derived fixture has to change it before calling the base version.
    bool userInAnotherApplication = true;
    ZEBTestNotificationServer server;
    std::shared_ptr<ZEBLocalDownload> local;
    std::shared_ptr<ZEBDownload> remote;
    // Shared by answer() and the derived fixture's helper, so their identifiers do not repeat
    // within a test.
    int count = 0;
};

// In menu-bar mode, with the app's own decision whether the user is in one of
// its windows.
class AppActiveStateTest : public AppNotificationsTest
{
protected:
    void SetUp() override
    {
        // All of this comes before the base SetUp, which reads the flag and then creates and
        // launches the delegate.
        userInAnotherApplication = false;
        ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, true);
        ZEBAppUIProxy::setStatusItemFactory([] { return new ZEBTestStatusItem(true); });
        AppNotificationsTest::SetUp();
    }
    // Posts "finished" for the request and says whether the desktop showed it;
    // a later notification that always shows marks the end of the wait.
    bool finishedNotificationShows()
    {
        const int before = server.notifyCount();
        // A request of its own each time: one for the same request would
        // replace the last, which waits for the server's answer to that one.
        auto finished = std::make_shared<ZEBLocalDownload>();
        finished->setRecordID(QStringLiteral("finished-%1").arg(++count));
        finished->setFilename(QStringLiteral("report-%1.pdf").arg(count));
        finished->setDownloadState(ZEBDownloadStateFinished);
        ZEBUserNotificationPoster::postDownloadFinishedNotificationForDownload(finished, false);
        ZEBNotificationRequest marker;
        marker.identifier = QStringLiteral("marker-%1").arg(count);
        marker.title = marker.identifier;
        marker.userInfo = pushInfo(1, QStringLiteral("remote-1"));
        ZEBNotificationCenter::current().addNotificationRequest(marker);
        // Both flags keep their value from one poll to the next, so a notification that has since
        // left the server's list still counts as shown.
        bool markerShown = false;
        bool finishedShown = false;
        ZEBTestSupport::waitUntil([&] {
            // The loop has no early exit: the pass that finds the marker also looks at every other
            // entry, so the finished notification is found whatever the order of the list.
            for (const auto &[id, shown] : server.shown()) {
                markerShown = markerShown || shown.summary == marker.title;
                finishedShown = finishedShown || shown.body.contains(finished->filename());
            }
            return markerShown;
        });
        EXPECT_TRUE(markerShown);
        // Checks the result against the server's own count. With 3 calls before, a shown
        // notification makes 5 with the marker, and a withheld one makes 4.
        EXPECT_EQ(server.notifyCount(), before + (finishedShown ? 2 : 1));
        return finishedShown;
    }
};

// Finds an action of the edit menu by object name, or returns null if the menu or action is
// missing. Emitting aboutToShow by hand runs whatever updates the menu on opening, so fetch the
// action again after each change instead of keeping the old state.
QAction *editAction(const char *name)
{
    QMenuBar *bar = ZEBDownloadsWindowController::sharedController()->menuBar();
    QMenu *edit = bar->findChild<QMenu *>(QStringLiteral("editMenu"));
    if (!edit)
        return nullptr;
    emit edit->aboutToShow();
    return edit->findChild<QAction *>(QString::fromLatin1(name));
}

} // namespace

TEST_F(AppNotificationsTest, ClicksSelectTheListOfTheirKindAndDismissingDoesNothing)
{
    const QString finished = ZEBUserNotificationPoster::finishedCategoryIdentifier();
    const QString failed = ZEBUserNotificationPoster::failedCategoryIdentifier();
    const QString click = ZEBNotificationCenter::defaultActionIdentifier;
    struct Row
    {
        const char *name;
        QString category;
        QVariantMap userInfo;
        QString action; // empty: dismissed
        qint64 selection;
    };
    // Local answers are expected to select list 0 and pushed ones list 1. The last three rows
    // expect 2, the value set by selectUnassigned(), because a dismissal, an empty record or a
    // push of type 0 must change nothing.
    const std::vector<Row> rows = {
        {"finished here, clicked", finished, localInfo(1, QStringLiteral("local-1")), click, 0},
        {"failed here, clicked", failed, localInfo(2, QStringLiteral("local-1")), click, 0},
        {"finished elsewhere, clicked", QString(), pushInfo(1, QStringLiteral("remote-1")), click, 1},
        {"request elsewhere, clicked", QString(), pushInfo(2, QStringLiteral("remote-1")), click, 1},
        {"failed elsewhere, clicked", QString(), pushInfo(3, QStringLiteral("remote-1")), click, 1},
        {"failed here, dismissed", failed, localInfo(2, QStringLiteral("local-1")), QString(), 2},
        {"no record, clicked", finished, localInfo(1, QString()), click, 2},
        {"push of type 0, clicked", QString(), pushInfo(0, QStringLiteral("remote-1")), click, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        selectUnassigned();
        answer(row.category, row.userInfo, row.action);
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(
            clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
        EXPECT_EQ(selection(), row.selection);
        // This step is recorded when an answer names an unknown request, so its absence shows that
        // the record was found or not looked for.
        EXPECT_FALSE(harness.steps.contains(QStringLiteral("forceUpdate")));
    }

    // A Mac's status changed elsewhere: the click opens the devices window.
    answer(QString(), pushInfo(100, QStringLiteral("mac-2")), click);
    // isInstantiated() comes first so that sharedController() is not called when there is no
    // devices window yet.
    EXPECT_TRUE(ZEBMacsWindowController::isInstantiated() && ZEBMacsWindowController::sharedController()->isVisible());
}

// A click on a device's status brings the devices window forward, with no
// downloads window or popup opened on top of it; other answers still bring
// the downloads.
TEST_F(AppNotificationsTest, ADeviceStatusClickBringsTheDevicesWindowAloneForward)
{
    const QString click = ZEBNotificationCenter::defaultActionIdentifier;
    // Hidden first, so that a downloads window seen later can only have been brought up by an
    // answer.
    ZEBDownloadsWindowController::sharedController()->hide();
    answer(QString(), pushInfo(100, QStringLiteral("mac-2")), click);
    // Goes just past the click delay, so a popup or window opened late would already be there when
    // the checks run.
    clock.advance(ZEBAppUIProxy::popupClickDelay + 0.1);
    ASSERT_TRUE(ZEBMacsWindowController::isInstantiated());
    ZEBMacsWindowController *devices = ZEBMacsWindowController::sharedController();
    EXPECT_TRUE(devices->isVisible());
    EXPECT_FALSE(downloadsWindowShown());
    EXPECT_EQ(QApplication::activeWindow(), devices);

    answer(ZEBUserNotificationPoster::finishedCategoryIdentifier(), localInfo(1, QStringLiteral("local-1")), click);
    EXPECT_TRUE(downloadsWindowShown());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(
        clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
}

TEST_F(AppActiveStateTest, ADeviceStatusClickOpensNoPopupOverTheDevicesWindow)
{
    // Makes sure menu-bar mode is really on; without a status item the missing popup below would
    // prove nothing.
    ASSERT_NE(ZEBAppUIProxy::sharedProxy()->statusItem(), nullptr);
    answer(QString(), pushInfo(100, QStringLiteral("mac-2")), ZEBNotificationCenter::defaultActionIdentifier);
    clock.advance(ZEBAppUIProxy::popupClickDelay + 0.1);
    ASSERT_TRUE(ZEBMacsWindowController::isInstantiated());
    EXPECT_TRUE(ZEBMacsWindowController::sharedController()->isVisible());
    EXPECT_EQ(ZEBAppUIProxy::sharedProxy()->popup(), nullptr);

    // The counterpart: after the same delay a download's click does open the popup, which shows
    // that the wait above was long enough to catch one.
    answer(QString(), pushInfo(1, QStringLiteral("remote-1")), ZEBNotificationCenter::defaultActionIdentifier);
    clock.advance(ZEBAppUIProxy::popupClickDelay + 0.1);
    EXPECT_NE(ZEBAppUIProxy::sharedProxy()->popup(), nullptr);
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(
        clock, [] { return !ZEBDownloadsWindowContentViewController::swapInProgress(); }));
}

TEST_F(AppNotificationsTest, RetryFromANotificationIsUndoneAndRedoneFromTheEditMenu)
{
    const QString retry = ZEBUserNotificationPoster::retryDownloadActionIdentifier();
    answer(ZEBUserNotificationPoster::failedCategoryIdentifier(), localInfo(2, QStringLiteral("local-1")), retry);
    EXPECT_TRUE(local->downloadStateIsWaitingForDownload());

    QAction *undo = editAction("undoMenuItem");
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(undo->text().contains(QLatin1String("Retry"), Qt::CaseInsensitive)) << undo->text().toStdString();
    undo->trigger();
    // Undoing the retry leaves the request cancelled; it does not go back to the failed state it
    // had before.
    EXPECT_TRUE(local->downloadStateIsCancelled());

    QAction *redo = editAction("redoMenuItem");
    ASSERT_NE(redo, nullptr);
    EXPECT_TRUE(redo->isEnabled());
    redo->trigger();
    EXPECT_TRUE(local->downloadStateIsWaitingForDownload());

    // Another Mac's failed request is retried from its notification too.
    answer(QString(), pushInfo(3, QStringLiteral("remote-1")), retry);
    EXPECT_TRUE(remote->downloadStateIsWaitingForDownload());
}

TEST_F(AppNotificationsTest, AnAnswerForAnUnknownRequestRefreshesTheLists)
{
    // "gone" matches neither request from SetUp, so the retry has nothing to act on: the lists are
    // refreshed, no resync is recorded and both known requests stay failed.
    answer(ZEBUserNotificationPoster::failedCategoryIdentifier(), localInfo(2, QStringLiteral("gone")),
           ZEBUserNotificationPoster::retryDownloadActionIdentifier());
    EXPECT_TRUE(harness.steps.contains(QStringLiteral("forceUpdate")));
    EXPECT_FALSE(harness.steps.contains(QStringLiteral("resync")));
    EXPECT_EQ(local->downloadState(), ZEBDownloadStateFailed);
    EXPECT_EQ(remote->downloadState(), ZEBDownloadStateFailed);
}

// Goes through four focus situations in turn, each starting from what the last one left: welcome
// window active (withheld), no window (shown), a foreign window focused (shown), downloads popup
// active (withheld).
TEST_F(AppActiveStateTest, LocalNotificationsShowUnlessTheUserIsInOneOfOurWindows)
{
    ASSERT_NE(ZEBAppUIProxy::sharedProxy()->statusItem(), nullptr);
    // The welcome pages are one of our windows: the user reads them.
    ASSERT_NE(QApplication::activeWindow(), nullptr);
    EXPECT_FALSE(finishedNotificationShows());
    // Once they are closed, no window of ours is open.
    QApplication::activeWindow()->close();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([] { return QApplication::activeWindow() == nullptr; }));
    EXPECT_TRUE(finishedNotificationShows());

    // The focus sits in a window the app did not open (the tray host gives it
    // to the icon's embedded window after a click): Qt calls the app active.
    QWindow foreign;
    // A bare QWindow belongs to no widget, so it can hold the focus while
    // QApplication::activeWindow() stays null.
    foreign.resize(20, 20);
    foreign.show();
    foreign.requestActivate();
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return QGuiApplication::focusWindow() == &foreign && QApplication::activeWindow() == nullptr; }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    // Confirms that the case is the intended one: Qt reports the application as active, yet the
    // notification must still show, so this state alone cannot decide it.
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    EXPECT_TRUE(finishedNotificationShows());
    // Takes the foreign window out of the way before the popup asks for the focus.
    foreign.hide();

    // The user works in the downloads popup: the list shows it already.
    ZEBAppUIProxy::sharedProxy()->toggleDownloadsPopover();
    ZEBDownloadsPopup *popup = ZEBAppUIProxy::sharedProxy()->popup();
    ASSERT_NE(popup, nullptr);
    popup->activateWindow();
    // Activation is asynchronous, so wait until the popup really is the active window; posting
    // earlier would test the situation before it.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return QApplication::activeWindow() == popup; }));
    EXPECT_FALSE(finishedNotificationShows());
}
