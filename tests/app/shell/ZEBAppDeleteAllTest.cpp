/*
 * Follows the deletion of all data from the question through to the end of the process. The main
 * fixture starts the app delegate over an on-disk record store filled with five records, and puts
 * settings and transfer files beside it. An exit handler notes the status, so a test can look at
 * what is left afterwards. The first tests let the deletion run, or refuse it; the outcomes
 * fixture instead holds the deletion's callback in pending, and the test calls it with the result
 * it wants to examine.
 */
#include "app/preferences/ZEBPreferencesWindowController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/reset/ZEBAppReset.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/cloud/ZEBCloudRecord.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/strings/ZEBStrings.h"
#include "platform/transfer/ZEBTransferSession.h"

#include "ZEBAlertDriver.h"
#include "ZEBAppShellHarness.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// A missing file and an empty one both give empty bytes, so a comparison before and after does not
// tell them apart.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sheet is found among the top-level widgets because a dialog is a window even when it has a
// parent. A hidden sheet counts as none.
QDialog *loadingSheet()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("deleteAllDataLoadingSheet") && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    return nullptr;
}

// The question as the user meets it.
QMessageBox *deleteAllQuestion()
{
    return ZEBTestSupport::waitForAlert(text("HelpMenuDeleteiCloudWarningTitle"));
}

// The app over a real record store holding the user's data, with its settings
// and the transfers' working files on disk; the process's end is caught.
class AppDeleteAllTest : public AppShellTest
{
protected:
    enum Entry { HelpMenu, Preferences };

    // Store, records and working files are in place before the delegate launches, so the app meets
    // them as data from an earlier run. The settings are written only after the launch has reached
    // its welcome step.
    void SetUp() override
    {
        ASSERT_TRUE(storeFolder.isValid());
        ZEBCloudStoreConfiguration configuration;
        configuration.sqlitePath = storeFolder.filePath(QStringLiteral("CloudStore.sqlite"));
        store = std::make_unique<ZEBCloudStore>(configuration);
        QList<ZEBCloudRecord> records;
        records << ZEBCloudRecord(ZEBCloudController::macRecordType, QStringLiteral("MAC-OTHER"));
        // Three downloads, with the one device and the one cookie, make the five records the tests
        // check for before they delete anything.
        for (int i = 0; i < 3; ++i) {
            ZEBCloudRecord download(ZEBCloudController::downloadRecordType, QStringLiteral("DL-%1").arg(i));
            download.setObject(QStringLiteral("url"), QStringLiteral("https://example.org/%1.zip").arg(i));
            records << download;
        }
        records << ZEBCloudRecord(ZEBCloudController::cookieRecordType, QStringLiteral("COOKIE-1"));
        bool saved = false;
        store->modifyRecords(records, {}, {}, [&](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &error) {
            EXPECT_TRUE(error.isNull()) << error.description().toStdString();
            saved = true;
        });
        // The save reports through a callback that refers to a local flag, so SetUp has to stay
        // here until it has run.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return saved; }));

        const QDir transfers(ZEBTransferSession::defaultPartialFolder());
        ASSERT_TRUE(QDir().mkpath(transfers.path()));
        // Two names have the form of the transfers' own files and README does not, so a deletion
        // that empties the whole folder shows up as a failure.
        for (const char *name : {"0f8fad5b-d9cb-469f-a165-70867728950e.part", "7c9e6679-7425-40de-944b-e07fc1f90ae7.part",
                                 "README"}) {
            QFile file(transfers.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("bytes");
        }

        // In place before the app starts, so that no reset can end the test program itself.
        ZEBAppReset::setExitHandlerForTesting([this](int status) { exits.push_back(status); });
        setUpLikeTheProgram();
        clock.install();
        auto hooks = harness.hooks();
        // Read while the hooks are put together, so it must be set before this SetUp runs. The
        // replacement hook records the step and keeps the callback; otherwise the harness's own
        // hook stays.
        if (holdDeletion) {
            hooks.deleteAllData = [this](std::function<void(bool, const ZEBError &)> done) {
                harness.steps << QStringLiteral("deleteAllData");
                pending = std::move(done);
            };
        }
        hooks.makeCloudController = [this] {
            ZEBCloudController::Configuration controllerConfiguration;
            // The controller is given a plain pointer and the fixture keeps ownership, so the
            // store has to live as long as the controller uses it.
            controllerConfiguration.database = store.get();
            harness.controller = new ZEBTestCloudController(controllerConfiguration);
            harness.controller->local = std::make_shared<ZEBRegisteredDevice>();
            return harness.controller;
        };
        delegate = std::make_unique<ZEBAppDelegate>(hooks);
        delegate->applicationWillFinishLaunching();
        delegate->finishDidLaunch(false);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        // The user's own settings in both files.
        ZEBDefaults::standard().setInteger(QStringLiteral("allowedSimultaneousDownloads"), 3);
        ZEBCorvaneCommons::userDefaults().setString(QStringLiteral("overrideAddURL"), QStringLiteral("https://x.org/a"));
        // Brings both settings files up to date on disk, since the refusal test compares their
        // bytes and a late write would look like a change.
        ZEBDefaults::standard().synchronizeWithin(5000);
        ZEBCorvaneCommons::userDefaults().synchronizeWithin(5000);
    }

    void TearDown() override
    {
        // The question and the deletion's sheet sit on the preferences window.
        if (ZEBPreferencesWindowController::isInstantiated())
            delete ZEBPreferencesWindowController::sharedController();
        AppShellTest::TearDown();
        // Cleared last: it refers to this fixture, yet has to catch an exit that happens while the
        // base takes the app down.
        ZEBAppReset::setExitHandlerForTesting({});
    }

    // Asks the question the way the user does from the entry.
    void ask(Entry entry)
    {
        if (entry == HelpMenu) {
            QMenuBar *bar = ZEBDownloadsWindowController::sharedController()->menuBar();
            auto *item = bar->findChild<QAction *>(QStringLiteral("deleteAllDataMenuItem"));
            ASSERT_NE(item, nullptr);
            item->trigger();
            return;
        }
        ZEBPreferencesWindowController *preferences = ZEBPreferencesWindowController::sharedController();
        preferences->showWindow();
        preferences->itemWithTag(ZEBPreferencesWindowController::ICloud)->trigger();
        // Lets timed work from the change of pane run before the button is looked for, since only
        // a visible button is accepted.
        clock.advance(1);
        QPushButton *button = nullptr;
        for (QPushButton *candidate : preferences->findChildren<QPushButton *>())
            if (candidate->isVisible() && candidate->text() == ZEBStrings::localized(QStringLiteral("PreferencesICloudDeleteData"), QStringLiteral("Preferences")))
                button = candidate;
        ASSERT_NE(button, nullptr);
        button->click();
    }

    // Queries the three record types one after the other and waits for each, because the callbacks
    // write into local variables. The names are sorted at the end, so two results can be compared
    // directly whatever order the store returns.
    QStringList storedRecords() const
    {
        QStringList names;
        for (const QString &type : {ZEBCloudController::macRecordType, ZEBCloudController::downloadRecordType,
                                    ZEBCloudController::cookieRecordType}) {
            bool done = false;
            store->performQuery(
                type, 1000, [&](const ZEBCloudRecord &record) { names << record.recordName(); },
                [&](const ZEBCloudQueryCursor &, const ZEBError &error) {
                    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
                    done = true;
                });
            EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }));
        }
        names.sort();
        return names;
    }

    QStringList workingFiles() const
    {
        return QDir(ZEBTransferSession::defaultPartialFolder()).entryList(QDir::Files, QDir::Name);
    }

    // Removes everything through the question's Delete button.
    void deleteThrough(Entry entry)
    {
        using namespace ZEBTestSupport;
        // Makes sure there is something to delete; otherwise the empty store checked below would
        // prove nothing.
        ASSERT_EQ(storedRecords().size(), 5);
        ask(entry);
        ASSERT_TRUE(pressAlertButton(deleteAllQuestion(), text("TableViewRowActionDelete")));
        // The store works on its own thread; the deletion's steps keep its pace.
        ASSERT_TRUE(waitUntilInRealTime(clock, [&] { return !exits.empty(); })) << harness.steps.join(QLatin1Char(' ')).toStdString();
        // One exit, with status 0: a second exit would fail the comparison just as an error status
        // would.
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_TRUE(storedRecords().isEmpty());
        EXPECT_FALSE(ZEBDefaults::standard().isStored(QStringLiteral("allowedSimultaneousDownloads")));
        EXPECT_FALSE(ZEBCorvaneCommons::userDefaults().isStored(QStringLiteral("overrideAddURL")));
        // Only the files the transfers made go.
        EXPECT_EQ(workingFiles(), QStringList{QStringLiteral("README")});
    }

    QTemporaryDir storeFolder;
    std::unique_ptr<ZEBCloudStore> store;
    // Statuses passed to the reset's exit handler. They are kept apart from harness.exits, which
    // the tests check separately.
    std::vector<int> exits;
    // The deletion's outcome in the test's hands.
    bool holdDeletion = false;
    // Empty until the deletion has started, which makes it a check that the app got that far.
    std::function<void(bool, const ZEBError &)> pending;
};

class AppDeleteAllOutcomesTest : public AppDeleteAllTest
{
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which chooses the deletion hook by this flag.
        holdDeletion = true;
        AppDeleteAllTest::SetUp();
    }
};

} // namespace

// Two entries times three ways to refuse make six rounds against the same running app. A refusal
// that left something behind would therefore also disturb the rounds after it.
TEST_F(AppDeleteAllTest, CancelEscapeAndReturnKeepEverything)
{
    using namespace ZEBTestSupport;
    const QStringList records = storedRecords();
    ASSERT_EQ(records.size(), 5);
    const QStringList files = workingFiles();
    for (const Entry entry : {HelpMenu, Preferences}) {
        for (const Refusal refusal : {Refusal::CancelButton, Refusal::Escape, Refusal::Return}) {
            SCOPED_TRACE(std::string(entry == HelpMenu ? "Help menu, " : "Preferences, ") + refusalName(refusal));
            // Both settings files are read anew in each round, so a setting stored during an
            // earlier round is not blamed on this one. Records and working files are compared with
            // the state before the first round.
            const QByteArray standard = contents(ZEBDefaults::standard().filePath());
            const QByteArray group = contents(ZEBCorvaneCommons::userDefaults().filePath());
            ask(entry);
            QMessageBox *question = deleteAllQuestion();
            // Holds for the Help menu as well: the question is shown on the preferences window,
            // whichever entry asked it.
            EXPECT_TRUE(ZEBPreferencesWindowController::isInstantiated());
            ASSERT_NE(alertButton(question, text("TableViewRowActionDelete")), nullptr);
            ASSERT_TRUE(refuseAlert(question, refusal, text("Cancel")));
            // Whatever a deletion would start has had its chance to run.
            clock.advance(1);
            // Together with the second on the clock this gives queued work its turn, so that the
            // checks below do not pass merely because a deletion had yet to begin.
            drainMainQueue();
            EXPECT_EQ(loadingSheet(), nullptr);
            EXPECT_FALSE(harness.steps.contains(QStringLiteral("hideForTotalDeletion")));
            EXPECT_FALSE(ZEBAppUIProxy::sharedProxy()->isQuittingOrDeleting());
            EXPECT_TRUE(delegate->quitMenuItem()->isEnabled());
            EXPECT_TRUE(exits.empty());
            EXPECT_TRUE(harness.exits.empty());
            EXPECT_EQ(storedRecords(), records);
            EXPECT_EQ(contents(ZEBDefaults::standard().filePath()), standard);
            EXPECT_EQ(contents(ZEBCorvaneCommons::userDefaults().filePath()), group);
            EXPECT_EQ(workingFiles(), files);
        }
    }
}

TEST_F(AppDeleteAllTest, DeleteFromTheHelpMenuRemovesTheDataTheSettingsAndTheWorkingFiles)
{
    deleteThrough(HelpMenu);
}

TEST_F(AppDeleteAllTest, DeleteFromThePreferencesRemovesTheDataTheSettingsAndTheWorkingFiles)
{
    deleteThrough(Preferences);
}

TEST_F(AppDeleteAllOutcomesTest, OutcomesOfTheDeletion)
{
    struct Row
    {
        const char *name;
        bool success;
        ZEBError error;
        QString shownReason; // empty: no error alert
        bool resets;
    };
    // The second row pairs success with an error, and the error wins. The third reports neither,
    // so the app comes back without an alert. The reason shown is the message and the code, as in
    // "the server said no (7)", with "Unknown error" where there is no message. The row that
    // resets must stay last, because the loop ends there.
    const std::vector<Row> rows = {
        {"error with a message", false, ZEBError(ZEBCloudErrorDomain, 7, QStringLiteral("the server said no")),
         QStringLiteral("the server said no (7)"), false},
        {"error without a message", true, ZEBError(ZEBCloudErrorDomain, 4), QStringLiteral("Unknown error (4)"), false},
        {"neither deleted nor an error", false, ZEBError(), QString(), false},
        {"deleted", true, ZEBError(), QString(), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the steps of the launch or the previous row, so the exact comparison below sees
        // this deletion alone.
        harness.steps.clear();
        delegate->deleteAlliCloudData();
        ASSERT_TRUE(ZEBTestSupport::pressAlertButton(deleteAllQuestion(), text("TableViewRowActionDelete")));
        // The interface goes, Quit waits, the synced settings are wiped before the deletion starts.
        EXPECT_EQ(harness.steps, (QStringList{QStringLiteral("hideForTotalDeletion"), QStringLiteral("wipeKeyValueStore"),
                                              QStringLiteral("deleteAllData")}));
        ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
        EXPECT_TRUE(proxy->isQuittingOrDeleting());
        EXPECT_FALSE(downloadsWindowShown());
        EXPECT_FALSE(delegate->quitMenuItem()->isEnabled());
        EXPECT_NE(loadingSheet(), nullptr);
        // A quit asked for meanwhile waits for the outcome.
        std::optional<ZEBAppDelegate::TerminateReply> reply;
        // The first reply comes at once, before the call returns. The variable lives until the end
        // of the round, so a later reply would still have a place to go.
        delegate->applicationShouldTerminate([&](ZEBAppDelegate::TerminateReply given) { reply = given; });
        EXPECT_EQ(reply, ZEBAppDelegate::TerminateLater);
        ASSERT_TRUE(pending);

        // The callback is moved out and the member set to null before the call, since a moved-from
        // function has no defined content. Without that, the next row's check of pending could
        // pass on a leftover.
        auto done = std::move(pending);
        pending = nullptr;
        done(row.success, row.error);
        EXPECT_EQ(loadingSheet(), nullptr);
        // The exits add up over the rows; expecting none until the last row works because no
        // earlier row resets.
        EXPECT_EQ(exits.size(), row.resets ? 1u : 0u);
        if (row.resets) {
            EXPECT_EQ(ZEBTestSupport::shownAlert(), nullptr);
            EXPECT_TRUE(proxy->isQuittingOrDeleting());
            break;
        }
        // Failed or undecided: the interface is back and the waiting quit is cancelled.
        EXPECT_FALSE(proxy->isQuittingOrDeleting());
        EXPECT_TRUE(delegate->quitMenuItem()->isEnabled());
        EXPECT_FALSE(delegate->isTerminationPending());
        EXPECT_TRUE(harness.exits.empty());
        if (row.shownReason.isEmpty()) {
            EXPECT_EQ(ZEBTestSupport::shownAlert(), nullptr);
        } else {
            // A guarded pointer, as the alert may be deleted once it is answered; the wait below
            // accepts either a deleted or a hidden alert.
            QPointer<QMessageBox> failed = ZEBTestSupport::waitForAlert(text("MacDeleteiCloudWarningNotAllDeletedTitle"));
            ASSERT_NE(failed, nullptr);
            EXPECT_TRUE(failed->informativeText().endsWith(row.shownReason)) << failed->informativeText().toStdString();
            ASSERT_TRUE(ZEBTestSupport::pressAlertButton(failed, text("OK")));
            EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !failed || !failed->isVisible(); }));
        }
        // Windows closed for the deletion stay closed.
        EXPECT_FALSE(downloadsWindowShown());
        // Shows the window again for the next row, whose check that the deletion hides it would
        // otherwise pass without anything being hidden.
        ZEBAppUIProxy::sharedProxy()->showDownloadsWindowOrPopover();
    }
}

// The deletion in the store worked, but what another program holds on this
// computer could neither be removed nor kept to be removed at the next
// start: the app does not end as if the reset had worked. The window comes
// back, Quit works again, and the user is told what is left and why.
TEST_F(AppDeleteAllOutcomesTest, AResetThatCanNeitherFinishNorBeKeptBringsTheWindowBackAndSaysSo)
{
    // The row file is placed beside the group settings file, so its folder is derived from that
    // file's path.
    const QString folder = QFileInfo(ZEBCorvaneCommons::userDefaults().filePath()).absolutePath();
    const QString rows = folder + QStringLiteral("/Requests.sqlite");
    // The row file, held by a writer; something of the user's where the
    // reset would note what it still has to do.
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(rows).constData(), &holder), SQLITE_OK);
    // The transaction is left open on purpose: it holds SQLite's write lock, so no other
    // connection can write to this database until the rollback at the end.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES(1)",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    const QString marker = ZEBAppReset::unfinishedRowsMarkerPath();
    // A folder at the path where the reset would write its note, so no file can be created there
    // and the remaining work cannot be put off to the next start.
    ASSERT_TRUE(QDir().mkpath(marker));

    delegate->deleteAlliCloudData();
    ASSERT_TRUE(ZEBTestSupport::pressAlertButton(deleteAllQuestion(), text("TableViewRowActionDelete")));
    ASSERT_TRUE(pending);
    auto done = std::move(pending);
    pending = nullptr;
    // The same result as the "deleted" row of the outcomes test, which ends in an exit there; only
    // the held database and the blocked note make the difference.
    done(true, ZEBError());

    EXPECT_TRUE(exits.empty()) << "ended as if the reset had worked";
    QPointer<QMessageBox> alert = ZEBTestSupport::waitForAlert(text("ResetUnfinishedTitle"));
    ASSERT_NE(alert, nullptr);
    // The message has to name the path in the way, so the user can find what blocks the reset.
    EXPECT_TRUE(alert->informativeText().contains(marker)) << alert->informativeText().toStdString();
    EXPECT_FALSE(ZEBAppUIProxy::sharedProxy()->isQuittingOrDeleting());
    EXPECT_TRUE(delegate->quitMenuItem()->isEnabled());
    ASSERT_TRUE(ZEBTestSupport::pressAlertButton(alert, text("OK")));
    EXPECT_TRUE(QFileInfo(marker).isDir()) << "the user's folder stays";

    // Releases the lock and closes the connection before the fixture takes the app down, and then
    // removes the folder, so that neither obstacle carries over into another test.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    QDir(marker).removeRecursively();
}
