/*
 * Exercises the operations of ZEBDownload (update, cancel, retry, delete) against a recording
 * cloud controller, a virtual clock and a shared undo manager. A test calls an operation, looks at
 * the state left while the upload is still pending, then finishes the recorded call by its index
 * and looks again. Uploads are held until complete() is called, unless a test switches on
 * automatic completion. The undo manager, the extension flag, the shared controller and the
 * installed notification centre outlive a single test, so they are reset around their use.
 */
#include "ZEBTestCloudController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDeliveredNotifications.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/undo/ZEBUndoManager.h"

#include <gtest/gtest.h>

namespace {

// Counts handler runs as well as keeping the last outcome, so a handler that is called twice, or
// not at all, shows up. The handler captures this object's address, so the Result has to outlive
// any call that may still be completed.
struct Result {
    int calls = 0;
    bool success = false;
    ZEBError error;
    ZEBDownload::CompletionHandler handler()
    {
        return [this](bool ok, const ZEBError &e) {
            ++calls;
            success = ok;
            error = e;
        };
    }
};

// Gives each test a synced, assigned download, so that an upload seen later comes from the change
// the test makes and not from leftover state.
class DownloadOperations : public ::testing::Test
{
protected:
    // Also called by hand for every row in UpdateTable, so it has to stay repeatable: it builds a
    // new download instead of patching the old one.
    void SetUp() override
    {
        clock.install();
        // The undo manager is shared between tests; an action left by an earlier one would change
        // the action names and canUndo() results checked here.
        ZEBCorvaneCommons::mainWindowUndoManager()->removeAllActions();
        download = std::make_shared<ZEBDownload>();
        download->setRecordID(QStringLiteral("REQ-1"));
        download->setUrl(QUrl(QStringLiteral("https://example.org/file.zip")));
        download->setFilename(QStringLiteral("file.zip"));
        download->setFilesize(1000);
        download->setMacRecordID(QStringLiteral("MAC-A"));
        download->setDownloadState(ZEBDownloadStateSynced);
        download->setChangesSynced(true);
        // One minute before the clock's time, so the stored date can be told apart from both a
        // fresh stamp and the distant-future marker.
        download->setModificationDate(clock.now().addSecs(-60));
    }

    ZEBVirtualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)};
    ZEBTestCloudController cloud;
    std::shared_ptr<ZEBDownload> download;
};

} // namespace

TEST_F(DownloadOperations, UpdateTable)
{
    // One call to updateFilename and whether it should reach the cloud. A null or empty string, a
    // size of -1 and ZEBDownloadStateNone each mean "keep the current value".
    struct Case {
        const char *name;
        QString filename;
        qint64 size;
        ZEBDownloadState state;
        QString mac;
        bool uploads;
    };
    // Rows that repeat the current values count as no change. A size of 0 is a real value, unlike
    // -1, so replacing 1000 with 0 uploads.
    const Case cases[] = {
        {"all keep values", QString(), -1, ZEBDownloadStateNone, QString(), false},
        {"empty name keeps", QStringLiteral(""), -1, ZEBDownloadStateNone, QStringLiteral(""), false},
        {"same values", QStringLiteral("file.zip"), 1000, ZEBDownloadStateSynced, QStringLiteral("MAC-A"), false},
        {"new name", QStringLiteral("other.zip"), -1, ZEBDownloadStateNone, QString(), true},
        {"new size", QString(), 0, ZEBDownloadStateNone, QString(), true},
        {"new state", QString(), -1, ZEBDownloadStateWaitingInQueue, QString(), true},
        {"new Mac", QString(), -1, ZEBDownloadStateNone, QStringLiteral("MAC-B"), true},
    };
    for (const Case &c : cases) {
        SetUp();
        // The controller is shared by all rows; clearing its calls makes index 0 below refer to
        // this row's upload.
        cloud.calls.clear();
        // Holding the completion makes the state between the request and its answer visible.
        cloud.setManualCompletion();
        const QDateTime before = download->modificationDate();
        const QDateTime assignedBefore = download->dateAssigned();
        Result result;
        download->updateFilename(c.filename, c.size, c.state, c.mac, result.handler());
        // With nothing to send, the handler reports success before updateFilename returns, and
        // neither date is touched.
        if (!c.uploads) {
            EXPECT_EQ(result.calls, 1) << c.name;
            EXPECT_TRUE(result.success) << c.name;
            EXPECT_TRUE(cloud.calls.empty()) << c.name;
            EXPECT_EQ(download->modificationDate(), before) << c.name;
            EXPECT_EQ(download->dateAssigned(), assignedBefore) << c.name;
            continue;
        }
        // While the upload is pending the handler has not run, and the distant-future date marks
        // the local change as newer than any real date.
        EXPECT_EQ(result.calls, 0) << c.name;
        EXPECT_FALSE(download->changesSynced()) << c.name;
        EXPECT_EQ(download->modificationDate(), ZEBBaseSyncObject::distantFuture()) << c.name;
        // An ASSERT, because complete(0) below needs this recorded call to exist.
        ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("updateDownloads")}) << c.name;
        // The controller marks the record saved; the remembered date comes back.
        download->setChangesSynced(true);
        cloud.complete(0, true);
        EXPECT_EQ(result.calls, 1) << c.name;
        // The restored date is the old one, not the time of the update: the marker is replaced by
        // what was remembered before the upload.
        EXPECT_EQ(download->modificationDate(), before) << c.name;
    }
}

TEST_F(DownloadOperations, PendingChangeAlwaysUploadsAndAssigningStampsTheDate)
{
    // The same keep-everything arguments cause no upload on a synced download, so this flag alone
    // is what triggers the one expected here.
    download->setChangesSynced(false);
    Result result;
    download->updateFilename(QString(), -1, ZEBDownloadStateNone, QString(), result.handler());
    EXPECT_EQ(cloud.operations(), QStringList{QStringLiteral("updateDownloads")});

    // Moves time on, so that the assignment stamp cannot be mistaken for the fixture's starting
    // time.
    clock.advance(5);
    // An empty handler is accepted; the update still runs.
    download->updateFilename(QString(), -1, ZEBDownloadStateNone, QStringLiteral("MAC-B"), {});
    EXPECT_EQ(download->macRecordID(), QStringLiteral("MAC-B"));
    EXPECT_EQ(download->dateAssigned(), clock.now());
    // An empty identifier never unassigns.
    download->updateFilename(QString(), -1, ZEBDownloadStateNone, QString(), {});
    EXPECT_EQ(download->macRecordID(), QStringLiteral("MAC-B"));
}

TEST_F(DownloadOperations, InFlightMarkerRestoreRule)
{
    // Uploads are completed by index below, in the order they were made: a is 0, b is 1, c is 2, d
    // is 3 and e is 4. Adding an update in between shifts the later indexes.
    const QDateTime original = download->modificationDate();
    // First update sets the marker and remembers the real date.
    download->updateFilename(QStringLiteral("a"), -1, ZEBDownloadStateNone, QString(), {});
    // A second update while the marker is set remembers nothing.
    download->updateFilename(QStringLiteral("b"), -1, ZEBDownloadStateNone, QString(), {});
    ASSERT_EQ(cloud.calls.size(), 2u);

    // A failed upload leaves the marker so the local change keeps winning.
    cloud.complete(1, false, ZEBError(QStringLiteral("CKErrorDomain"), 3));
    EXPECT_EQ(download->modificationDate(), ZEBBaseSyncObject::distantFuture());
    // Not synced yet: nothing restored even though a date was remembered.
    cloud.complete(0, true);
    EXPECT_EQ(download->modificationDate(), ZEBBaseSyncObject::distantFuture());

    // Synced, marker still set, a date remembered: restored.
    download->updateFilename(QStringLiteral("c"), -1, ZEBDownloadStateNone, QString(), {});
    // Takes the marker off by hand. Update c ran with the marker still set and so remembered
    // nothing; with a real date back in place, d has one to remember.
    download->setModificationDate(original);
    download->updateFilename(QStringLiteral("d"), -1, ZEBDownloadStateNone, QString(), {});
    // Plays the controller's part. Without this flag the successful completion would leave the
    // marker, as it did for call 0 above.
    download->setChangesSynced(true);
    cloud.complete(3, true);
    EXPECT_EQ(download->modificationDate(), original);

    // The controller already put the saved record's date in place: kept.
    const QDateTime saved = clock.now();
    download->updateFilename(QStringLiteral("e"), -1, ZEBDownloadStateNone, QString(), {});
    download->setChangesSynced(true);
    // Replaces the marker before the completion runs. The completion restores the remembered date
    // only while the marker is still there, so the newer saved date survives.
    download->setModificationDate(saved);
    cloud.complete(4, true);
    EXPECT_EQ(download->modificationDate(), saved);
}

TEST_F(DownloadOperations, StatusTextFollowsTheState)
{
    // Formatted by the same helper as the status text, from the 1000 bytes given in SetUp, so the
    // expectations do not depend on the locale's number format.
    const QString size = ZEBCorvaneCommons::localizedStringFromBytes(1000);
    struct Case {
        ZEBDownloadState state;
        QString expected;
    };
    // With no app name stored, the texts that mention an app fall back to the word "app", which
    // the rows below expect.
    download->setExternalAppUsedToDownload(QString());
    const Case cases[] = {
        {ZEBDownloadStateUnsynced, ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadUnsynced"))},
        {ZEBDownloadStateWaitingInQueue, ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadWaitingInQueue"))},
        {ZEBDownloadStateDownloading, ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadDownloading"), {size})},
        {ZEBDownloadStateFinished, ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFinished"), {size})},
        {ZEBDownloadStateFailedOpeningInExternalApp,
         ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFailedOwningApp"), {QStringLiteral("app")})},
        {ZEBDownloadStateFinishedAndOpenedInRuleApp,
         ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFinishedAndOpenedInRuleDefinedApp"),
                                  {size, QStringLiteral("app")})},
    };
    // One download passes through all the rows, so each text must replace the one from the row
    // before. The uploads stay pending: the text follows the local state, not the cloud's answer.
    for (const Case &c : cases) {
        download->updateFilename(QString(), -1, c.state, QString(), {});
        EXPECT_EQ(download->statusString(), c.expected) << int(c.state);
    }
    // 0, 9 and unknown values keep the old text.
    download->setDownloadState(ZEBDownloadStateFailed);
    // Baseline for the loop: each value in it must leave exactly this text in place.
    const QString failed = download->statusString();
    for (quint64 keep : {quint64(0), quint64(9), quint64(10), quint64(42)}) {
        download->setDownloadState(ZEBDownloadState(keep));
        EXPECT_EQ(download->statusString(), failed) << keep;
    }
    download->setExternalAppUsedToDownload(QStringLiteral("Viewer"));
    download->setDownloadState(ZEBDownloadStateFinishedInOwningApp);
    EXPECT_EQ(download->statusString(),
              ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadFinishedOwningApp"), {QStringLiteral("Viewer")}));

    // Unassigned shows the link; assigning a Mac switches to the state's text.
    auto unassigned = std::make_shared<ZEBDownload>();
    unassigned->setUrl(QUrl(QStringLiteral("https://example.org/x")));
    unassigned->setDownloadState(ZEBDownloadStateSynced);
    EXPECT_EQ(unassigned->statusString(), QStringLiteral("https://example.org/x"));
    // Only the Mac changes here; the state is still Synced, yet the text moves from the link to
    // the state's own wording.
    unassigned->updateFilename(QString(), -1, ZEBDownloadStateNone, QStringLiteral("MAC-A"), {});
    EXPECT_EQ(unassigned->statusString(), ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadSynced")));

    // The link shows as its absolute string: escapes stay as sent, so the text
    // names exactly the link that will be fetched.
    auto encoded = std::make_shared<ZEBDownload>();
    encoded->setUrl(QUrl(QStringLiteral("https://example.org/My%20File.zip?name=%C3%BC")));
    encoded->setDownloadState(ZEBDownloadStateSynced);
    // QUrl's default toString() would show %C3%BC as ü, so this comparison fails if the readable
    // form is used instead of the encoded one.
    EXPECT_EQ(encoded->statusString(), QStringLiteral("https://example.org/My%20File.zip?name=%C3%BC"));
}

TEST_F(DownloadOperations, CancelUndoRedoNames)
{
    // Each request completes at once, so states and handler counts can be checked right after the
    // call.
    cloud.setAutoComplete(true);
    ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager();
    Result result;
    download->cancelWithCompletionHandler(result.handler());
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(undo->undoActionName(), ZEBLocalizedText::text(QStringLiteral("TableViewRowActionCancelDownload")));

    undo->undo(); // runs retry
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateWaitingInQueue);
    // Retry did the work, but the redo entry keeps the name of the step that was undone, so it
    // still reads as a cancel.
    EXPECT_EQ(undo->redoActionName(), ZEBLocalizedText::text(QStringLiteral("TableViewRowActionCancelDownload")));

    undo->redo(); // runs cancel again
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_EQ(undo->undoActionName(), ZEBLocalizedText::text(QStringLiteral("TableViewRowActionCancelDownload")));

    // Called directly rather than through undo, so this time the entry carries the retry name, and
    // undoing it cancels.
    download->retryWithCompletionHandler({});
    EXPECT_EQ(undo->undoActionName(), ZEBLocalizedText::text(QStringLiteral("TableViewRowActionRetryDownload")));
    undo->undo();
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_EQ(undo->redoActionName(), ZEBLocalizedText::text(QStringLiteral("TableViewRowActionRetryDownload")));
}

TEST_F(DownloadOperations, DeleteAndUndoRecreatesTheRequest)
{
    // The local Mac is held apart from the device list. Undoing a delete has to look in both to
    // turn a Mac identifier back into a device.
    cloud.local = std::make_shared<ZEBRegisteredDevice>();
    cloud.local->setRecordID(QStringLiteral("MAC-LOCAL"));
    auto other = std::make_shared<ZEBRegisteredDevice>();
    other->setRecordID(QStringLiteral("MAC-A"));
    cloud.devices = {other};
    // Comes back as the text argument of addDownload, so the recreated request still names the
    // device it came from.
    download->setFromDeviceID(QStringLiteral("PHONE"));

    ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager();
    Result result;
    download->deleteWithCompletionHandler(result.handler());
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("removeDownload")});
    EXPECT_EQ(cloud.calls[0].object, download);
    cloud.complete(0, true);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(undo->undoActionName(), ZEBLocalizedText::text(QStringLiteral("TableViewRowActionDeleteDownload")));

    undo->undo();
    ASSERT_EQ(cloud.calls.size(), 2u);
    EXPECT_EQ(cloud.calls[1].operation, QStringLiteral("addDownload"));
    EXPECT_EQ(cloud.calls[1].url, download->url());
    ASSERT_EQ(cloud.calls[1].macs.size(), 1u);
    // The identifier MAC-A has been resolved to the registered device object itself.
    EXPECT_EQ(cloud.calls[1].macs[0], other);
    EXPECT_EQ(cloud.calls[1].text, QStringLiteral("PHONE"));
    EXPECT_TRUE(cloud.calls[1].localDestination.isEmpty());

    // A Mac that is gone: the request comes back unassigned.
    auto orphan = std::make_shared<ZEBDownload>();
    orphan->setUrl(QUrl(QStringLiteral("https://example.org/o")));
    orphan->setMacRecordID(QStringLiteral("MAC-GONE"));
    // Undo follows without a complete() call in between, so the undo step must be available before
    // the test has confirmed the removal.
    orphan->deleteWithCompletionHandler({});
    undo->undo();
    ASSERT_EQ(cloud.calls.back().operation, QStringLiteral("addDownload"));
    // MAC-GONE matches neither the local Mac nor the list. The request is still added, with an
    // empty list of targets, instead of being dropped.
    EXPECT_TRUE(cloud.calls.back().macs.empty());

    // This Mac as target.
    auto mine = std::make_shared<ZEBDownload>();
    mine->setMacRecordID(QStringLiteral("MAC-LOCAL"));
    mine->deleteWithCompletionHandler({});
    undo->undo();
    ASSERT_EQ(cloud.calls.back().macs.size(), 1u);
    EXPECT_EQ(cloud.calls.back().macs[0], cloud.local);

    // A finished request is restored as it stood when it was deleted, not asked for again.
    auto done = std::make_shared<ZEBDownload>();
    done->setRecordID(QStringLiteral("DONE"));
    done->setUrl(QUrl(QStringLiteral("https://example.org/done.iso")));
    done->setMacRecordID(QStringLiteral("MAC-A"));
    done->setFilename(QStringLiteral("done.iso"));
    done->setFilesize(1234);
    done->setDownloadState(ZEBDownloadStateFinished);
    done->deleteWithCompletionHandler({});
    // Changed after the delete on purpose: if undo used the live object instead of a copy taken at
    // deletion, the file name check below would see this value.
    done->setFilename(QStringLiteral("changed later"));
    undo->undo();
    ASSERT_EQ(cloud.calls.back().operation, QStringLiteral("restoreDownload"));
    auto copy = std::dynamic_pointer_cast<ZEBDownload>(cloud.calls.back().object);
    ASSERT_NE(copy, nullptr);
    // Must be a separate object, otherwise later edits to the deleted download would leak into the
    // restored one.
    EXPECT_NE(copy, done);
    EXPECT_EQ(copy->downloadState(), ZEBDownloadStateFinished);
    EXPECT_EQ(copy->filename(), QStringLiteral("done.iso"));
    EXPECT_EQ(copy->filesize(), 1234);
    EXPECT_EQ(copy->url(), done->url());
    ASSERT_EQ(cloud.calls.back().macs.size(), 1u);
    EXPECT_EQ(cloud.calls.back().macs[0], other);

    // Its Mac gone, it comes back as a new unassigned request.
    done->setMacRecordID(QStringLiteral("MAC-GONE"));
    // The state is still Finished, so the missing Mac alone turns the restore into a plain
    // addDownload.
    done->deleteWithCompletionHandler({});
    undo->undo();
    ASSERT_EQ(cloud.calls.back().operation, QStringLiteral("addDownload"));
    EXPECT_TRUE(cloud.calls.back().macs.empty());
}

TEST_F(DownloadOperations, WithoutUndoManagerOperationsStillRun)
{
    // In an extension the operations have no undo manager to register with. The flag is global, so
    // it is switched back before the checks, the last of which needs the main window's manager
    // again.
    ZEBCorvaneCommons::setRunsInExtension(true);
    cloud.setAutoComplete(true);
    Result result;
    download->cancelWithCompletionHandler(result.handler());
    ZEBCorvaneCommons::setRunsInExtension(false);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateCancelled);
    // SetUp emptied the manager, so an action found here could only have come from the cancel
    // above.
    EXPECT_FALSE(ZEBCorvaneCommons::mainWindowUndoManager()->canUndo());
}

// Identifiers decide when present, ignoring case: "AbC" equals "abc" even with different dates.
// Equal dates do not help when the identifiers differ or only one side has one. With both
// identifiers empty, the dates decide, so t1/t2 differs from t1/t1.
TEST(DownloadEquality, Table)
{
    const QDateTime t1 = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    const QDateTime t2 = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
    const auto make = [](const QString &id, const QDateTime &created, const QDateTime &modified) {
        auto d = std::make_shared<ZEBDownload>();
        d->setRecordID(id);
        d->setCreationDate(created);
        d->setModificationDate(modified);
        return d;
    };
    const auto a = make(QStringLiteral("AbC"), t1, t1);
    EXPECT_TRUE(a->isEqualToDownload(a.get()));
    // The raw pointer comes from a temporary shared_ptr, which lives until the end of the full
    // expression and so outlasts the comparison.
    EXPECT_TRUE(a->isEqualToDownload(make(QStringLiteral("abc"), t2, t2).get()));
    EXPECT_FALSE(a->isEqualToDownload(make(QStringLiteral("abd"), t1, t1).get()));
    EXPECT_FALSE(a->isEqualToDownload(make(QString(), t1, t1).get()));
    EXPECT_TRUE(make(QString(), t1, t2)->isEqualToDownload(make(QString(), t1, t2).get()));
    EXPECT_FALSE(make(QString(), t1, t2)->isEqualToDownload(make(QString(), t1, t1).get()));
    EXPECT_FALSE(a->isEqualToDownload(nullptr));
}

namespace {

// Stands in for the notification centre. Removals are only recorded and do not shrink the shown
// list, so a test sets that list itself for each step.
class FakeDelivered : public ZEBDeliveredNotifications
{
public:
    std::vector<Notification> shown;
    QStringList removed;
    void removeNotifications(const QStringList &identifiers) override { removed << identifiers; }
    void getDeliveredNotifications(std::function<void(const std::vector<Notification> &)> completion) override
    {
        // Answers within the call, so the removed identifiers can be checked as soon as the
        // download operation returns.
        completion(shown);
    }
};

// Builds the nested user info of a cloud push. The record identifier sits at ck/qry/rid; the
// optional second one sits at ck/qry/af/rID. For example, push("NOTE-7", "REQ-1") is a push about
// record NOTE-7 that refers to REQ-1, and either place can match a request.
QVariantMap push(const QString &rid, const QString &afRID = QString())
{
    QVariantMap query{{QStringLiteral("rid"), rid}};
    if (!afRID.isEmpty())
        query.insert(QStringLiteral("af"), QVariantMap{{QStringLiteral("rID"), afRID}});
    return {{QStringLiteral("aps"), QVariantMap()}, {QStringLiteral("ck"), QVariantMap{{QStringLiteral("qry"), query}}}};
}

} // namespace

TEST_F(DownloadOperations, ClearingNotificationsFindsPushesAboutTheRequest)
{
    FakeDelivered center;
    ZEBDeliveredNotifications::install(&center);
    cloud.setAutoComplete(true);
    // A local notification that merely carries the id in its user info is no push.
    center.shown = {{QStringLiteral("local"), {{QStringLiteral("referenceID"), QStringLiteral("REQ-1")}}, false},
                    {QStringLiteral("other-push"), push(QStringLiteral("REQ-2")), false},
                    {QStringLiteral("notification-record"), push(QStringLiteral("NOTE-7"), QStringLiteral("REQ-1")), false},
                    {QStringLiteral("direct-push"), push(QStringLiteral("REQ-1")), true}};
    // Walking the list for REQ-1: "local" has no ck part, "other-push" names REQ-2, and
    // "notification-record" matches through its af field. "direct-push" would match too, but the
    // search has already ended.
    download->cancelWithCompletionHandler({});
    // Its own id first, then the first matching push only.
    EXPECT_EQ(center.removed, (QStringList{QStringLiteral("REQ-1"), QStringLiteral("notification-record")}));

    center.removed.clear();
    // With the earlier match gone, the push whose own rid is REQ-1 is found, which covers the
    // other place an identifier can sit.
    center.shown = {{QStringLiteral("direct-push"), push(QStringLiteral("REQ-1")), true}};
    download->retryWithCompletionHandler({});
    EXPECT_EQ(center.removed, (QStringList{QStringLiteral("REQ-1"), QStringLiteral("direct-push")}));
    // The installed pointer refers to a local object, so it must be cleared before that object
    // goes out of scope.
    ZEBDeliveredNotifications::install(nullptr);
}

TEST_F(DownloadOperations, NoControllerFailsInsteadOfPretendingSuccess)
{
    ZEBCloudController::setSharedController(nullptr);
    Result result;
    // The name has to differ from the current one: an update that changes nothing reports success
    // without needing a controller.
    download->updateFilename(QStringLiteral("new"), -1, ZEBDownloadStateNone, QString(), result.handler());
    // Put back before the checks and the fixture's teardown, so nothing later runs without a
    // controller. The handler must already have run by now, since nothing remains to complete it.
    ZEBCloudController::setSharedController(&cloud);
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.error.isNull());
}

TEST(DownloadDescription, Format)
{
    ZEBDownload download;
    download.setRecordID(QStringLiteral("R"));
    download.setUrl(QUrl(QStringLiteral("https://e.org/f")));
    download.setDownloadState(ZEBDownloadStateFailed);
    // The state is printed as its number, 5 for Failed, so renumbering the enum changes this text.
    EXPECT_EQ(download.description(), QStringLiteral("<ZEBDownload (id: R): URL: https://e.org/f, downloadState: 5>"));
}
