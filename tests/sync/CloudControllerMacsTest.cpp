/*
 * Plays several computers against one store and checks what each of them then holds and what the
 * records say. The main path is a sync that creates or adopts a computer's own record and lists
 * the others, followed by status changes, renames, new requests and removals that reach the store
 * through debounced or waiting steps. The helpers read and write the store without a controller's
 * cache, to check results or to stand in for another device's change. Tests with two computers
 * usually sync the first, then the second, then the first again, because the first cannot list a
 * computer that has not registered yet. The last two tests do the same with two real processes on
 * one SQLite file.
 */
#include "SyncTestSupport.h"

#include "model/ZEBDownload.h"

#include <QCoreApplication>
#include <QProcess>

using namespace SyncTest;

namespace {

// Reads the record as it is stored, not as a controller remembers it. A timeout marks the test as
// failed and gives an empty record, so callers can go on without a check. The error is passed out
// for tests that must tell a deleted record from other failures.
ZEBCloudRecord fetchDirect(ZEBCloudDatabase &db, const QString &name, ZEBError *error = nullptr)
{
    std::optional<ZEBCloudRecord> result;
    db.fetchRecord(name, [&](const ZEBCloudRecord &record, const ZEBError &e) {
        result = record;
        if (error)
            *error = e;
    });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
    return result.value_or(ZEBCloudRecord());
}

// Saves and deletes in one request, behind the controllers' backs, to act as another device. True
// needs an answer within kWaitMs and no error in it.
bool modifyDirect(ZEBCloudDatabase &db, const QList<ZEBCloudRecord> &save, const QStringList &remove)
{
    std::optional<ZEBError> result;
    db.modifyRecords(save, remove, nullptr,
                     [&](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &error) { result = error; });
    return ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs) && !*result;
}

// Goes through the controller's full fetch, so all batches are included. The separate done flag is
// needed because a failed fetch answers with no value, which result alone could not tell from no
// answer yet. Such a failure is returned as an empty list.
QList<ZEBCloudRecord> allOfType(ZEBCloudController &controller, const QString &type)
{
    std::optional<QList<ZEBCloudRecord>> result;
    bool done = false;
    controller.fetchAllRecordsOfType(type, [&](const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &) {
        result = records;
        done = true;
    });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs));
    return result.value_or(QList<ZEBCloudRecord>());
}

// Reads the status from the text in aD: "st:1;cM:0;ios:0" gives 1. Tests compare it with the
// number another Mac should see, independent of the local device's own idea of its status.
int statusInRecord(ZEBCloudDatabase &db, const QString &name)
{
    const ZEBCloudRecord record = fetchDirect(db, name);
    return int(ZEBCloudController::_additionalMacDataDictFromString(record.object(QStringLiteral("aD")).toString())
                   .value(QStringLiteral("st")));
}

// Uses the controller's own conversion, so the record has the form a real request would have. In
// the tests below state 3 is a request still waiting and state 6 a finished one.
ZEBCloudRecord downloadRecord(const QString &name, const QString &url, const QString &macID, int state, const QString &sender)
{
    ZEBDownload download;
    download.setRecordID(name);
    download.setUrl(QUrl(url));
    download.setMacRecordID(macID);
    download.setDownloadState(ZEBDownloadState(state));
    download.setFromDeviceID(sender);
    return ZEBCloudController::recordFromDownload(download);
}

} // namespace

class CloudControllerMacs : public SyncFixture {};

// Follows one pair of Macs from registration through three status changes to a rename and its
// reset, each step made on one Mac and then checked in the store and on the other.
TEST_P(CloudControllerMacs, TwoMacsRegisterSeeEachOtherAndFollowStatusAndNames)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'));
    Machine &b = machine(QStringLiteral("Beta"), QStringLiteral("SERIAL-B"), address('\x0b'));
    // Alpha's first sync runs before Beta has a record, so only its second one can list Beta. Beta
    // finds Alpha at once.
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());

    const QString nameA = a.expectedRecordName();
    const QString nameB = b.expectedRecordName();
    EXPECT_EQ(a->localDevice()->recordID(), nameA);
    const ZEBCloudRecord recordA = fetchDirect(*a.store, nameA);
    EXPECT_EQ(recordA.object(QStringLiteral("MA")).toString(), a.macAddressDigest());
    EXPECT_EQ(recordA.object(QStringLiteral("sN")).toString(), a.serialDigest());
    EXPECT_EQ(recordA.object(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
    EXPECT_EQ(recordA.object(QStringLiteral("aD")).toString(), QStringLiteral("st:1;cM:0;ios:0"));
    EXPECT_EQ(recordA.object(QStringLiteral("mM")).toLongLong(), qint64(a->localDevice()->type()));
    EXPECT_TRUE(a->localDevice()->dateSynced().isValid());
    ASSERT_EQ(a->registeredDevices().size(), 1u);
    EXPECT_EQ(a->registeredDevices()[0]->recordID(), nameB);
    EXPECT_EQ(a->registeredDevices()[0]->name(), QStringLiteral("Beta"));
    ASSERT_EQ(b->registeredDevices().size(), 1u);
    EXPECT_EQ(b->registeredDevices()[0]->recordID(), nameA);

    // Statuses: offline, sleeping, available reach the other Mac.
    const struct {
        // Each entry wraps one status call so that the loop can pass its own callback, next to the
        // number expected in the record. The order ends with the awake call, so the rename part
        // starts with an available Mac.
        std::function<void(std::function<void()>)> set;
        int status;
    } steps[] = {
        {[&](auto done) { a->setThisMacOfflineWithCompletionHandler(done); }, 3},
        {[&](auto done) { a->_setThisMacSleepingWithCompletionHandler(done); }, 2},
        {[&](auto done) { a->_setThisMacAwakeWithCompletionHandler(done); }, 1},
    };
    for (const auto &step : steps) {
        bool done = false;
        step.set([&] { done = true; });
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs));
        EXPECT_EQ(statusInRecord(*a.store, nameA), step.status);
        EXPECT_TRUE(a->localDevice()->changesSynced());
        // While a save is under way the modification date can hold a marker instead of a date; a
        // finished save must have replaced it.
        EXPECT_FALSE(ZEBBaseSyncObject::isInFlightMarker(a->localDevice()->modificationDate()));
        ASSERT_TRUE(b.syncMacs());
        // Beta learns the status through its own sync, so this checks the whole way: the local
        // change, the record, the other Mac's list.
        EXPECT_EQ(int(b->registeredDevices()[0]->status()), step.status);
    }

    // B renames A (the Macs window on B): one debounced upload; A takes the
    // name and keeps it, since it was named by hand.
    auto alphaOnB = b->registeredDevices()[0];
    alphaOnB->setName(QStringLiteral("Desk"));
    alphaOnB->setNameChangedManually(true);
    // The upload picks devices by this flag; a new name alone would not be sent.
    alphaOnB->setChangesSynced(false);
    Outcome rename;
    b->changeNameOfMac(alphaOnB, QStringLiteral("Desk"), rename.handler());
    // Ends the 2 s in which a further rename would still have taken over the upload.
    m_clock.advance(2);
    ASSERT_TRUE(rename.wait());
    EXPECT_TRUE(rename.success) << rename.error.description().toStdString();
    EXPECT_TRUE(alphaOnB->changesSynced());
    ASSERT_TRUE(a.syncMacs());
    // Lets work that the sync has queued on the main queue run before the name is read.
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(a->localDevice()->name(), QStringLiteral("Desk"));
    EXPECT_TRUE(a->localDevice()->nameChangedManually());
    // The rename came from Beta and carried a part of the keys. The address digest written by
    // Alpha must still be there, or the rename would have damaged Alpha's identity.
    EXPECT_EQ(fetchDirect(*a.store, nameA).object(QStringLiteral("MA")).toString(), a.macAddressDigest())
        << "a save of some keys keeps the others";

    // Reset to the default name from B: A puts its host name back itself.
    alphaOnB->setName(QStringLiteral("Whatever"));
    // With this flag off the name in the record does not count: Alpha takes its host name, not
    // "Whatever".
    alphaOnB->setNameChangedManually(false);
    alphaOnB->setChangesSynced(false);
    Outcome reset;
    b->changeNameOfMac(alphaOnB, QString(), reset.handler());
    m_clock.advance(2);
    ASSERT_TRUE(reset.wait());
    ASSERT_TRUE(a.syncMacs());
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(a->localDevice()->name(), QStringLiteral("Alpha"));
    // Putting the host name back is a change of Alpha's own and goes through the same 2 s delay,
    // so the record is right only after this step and the upload that follows.
    m_clock.advance(2);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a->localDevice()->changesSynced(); }, kWaitMs));
    EXPECT_EQ(fetchDirect(*a.store, nameA).object(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
}

// A host name with characters that read as nothing (a zero-width space, an
// override) is this computer's name as it reads, in the record other computers
// show; it is written once, not again on every sync because the host's name
// still differs from it.
TEST_P(CloudControllerMacs, AHostNameIsStoredAsItReadsAndWrittenOnce)
{
    // The literal holds a zero-width space inside the word and an override and a control character
    // behind it. All three are dropped, which leaves "Gamma".
    Machine &a = machine(QStringLiteral("Gam\u200Bma\u202E\u0007"), QStringLiteral("SERIAL-A"), address('\x0a'), true);
    ASSERT_TRUE(a.syncMacs());
    // The sync may queue work, and that work may start a debounced upload. Draining, moving the
    // clock by 2 s and draining again gives both the time to happen before the checks.
    ZEBTestSupport::drainMainQueue();
    m_clock.advance(2);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(a->localDevice()->name(), QStringLiteral("Gamma"));
    EXPECT_EQ(fetchDirect(*a.store, a.expectedRecordName()).object(QStringLiteral("name")).toString(), QStringLiteral("Gamma"));
    // The count to hold. Each round of the loop gives a repeated upload its full delay, so a name
    // that was still taken as changed would raise it.
    const int writes = a.scripted->modifyCalls;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a.syncMacs());
        ZEBTestSupport::drainMainQueue();
        m_clock.advance(2);
        ZEBTestSupport::drainMainQueue();
    }
    EXPECT_EQ(a.scripted->modifyCalls, writes);
}

// Covers both ways to find an existing record of this Mac: in the query's result, or through the
// conflict that creating it again runs into.
TEST_P(CloudControllerMacs, AStoredRecordOfThisMacIsAdopted)
{
    // An earlier installation left this Mac's record.
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'), true);
    // Follows from serial number and address, so a record stored under it counts as this very
    // Mac's.
    const QString name = a.expectedRecordName();
    ZEBCloudRecord old(QStringLiteral("Mac"), name);
    old.setObject(QStringLiteral("name"), QStringLiteral("Old"));
    ASSERT_TRUE(modifyDirect(*a.store, {old}, {}));
    // Read back for the creation date, which the record built above was not given. The date later
    // shows whether this record was adopted.
    const ZEBCloudRecord stored = fetchDirect(*a.store, name);

    // Seen by the query: merged as this Mac.
    ASSERT_TRUE(a.syncMacs());
    EXPECT_EQ(a->localDevice()->creationDate(), stored.creationDate());
    EXPECT_TRUE(a->localDevice()->dateSynced().isValid());
    // Merging a record that the query returned must not write anything.
    EXPECT_EQ(a.scripted->modifyCalls, 0);

    // Not seen by the query (written by another process of this Mac after
    // it): the creation conflicts, and the record is fetched and adopted.
    // A 2 without item errors counts as such a conflict; a 2 whose first
    // item failed otherwise does not.
    const struct {
        // Error given to the creation in place of the store's own answer; std::nullopt leaves that
        // answer as it is.
        std::optional<ZEBError> injected;
        bool adopted;
        int lastErrorCode;
    } cases[] = {
        {std::nullopt, true, 0}, // the store's own 14
        {ZEBCloudErrors::make(ZEBCloudErrorPartialFailure), true, 0},
        {ZEBCloudErrors::partialFailure({{name, ZEBCloudErrors::make(ZEBCloudErrorInvalidArguments)}}), false,
         ZEBCloudErrorInvalidArguments},
    };
    for (const auto &c : cases) {
        // Same serial number and address, hence the same record name, for a machine that has not
        // synced yet.
        Machine &again = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'), true);
        ASSERT_EQ(again->localDevice()->recordID(), name);
        // Keeps the record out of the query's result although it is stored, so the controller
        // takes it for missing and tries to create it.
        again.scripted->hiddenRecords = {name};
        if (c.injected)
            again.scripted->modifyScript = {*c.injected};
        ASSERT_TRUE(again.syncMacs()); // a failed creation still completes YES
        EXPECT_EQ(again->localDevice()->dateSynced().isValid(), c.adopted);
        EXPECT_EQ(again->lastEncounteredError().code(), c.lastErrorCode);
        // The creation date must be the stored one: a valid dateSynced alone would also fit a
        // newly created record.
        if (c.adopted) {
            EXPECT_EQ(again->localDevice()->creationDate(), stored.creationDate());
        }
    }
}

// The same finding, no record of this Mac in the store, has two meanings. Which one applies
// depends on the refresh flag: make the record again, or reset the app.
TEST_P(CloudControllerMacs, ThisMacRemovedElsewhereResetsTheAppOutsideARefresh)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'));
    ASSERT_TRUE(a.syncMacs());
    const QString name = a->localDevice()->recordID();

    // During the refresh sync after launch, a missing record is made again.
    ASSERT_TRUE(modifyDirect(*a.store, {}, {name}));
    // The flag is still set at this point, so the record comes back with status 1 and the reset
    // callback stays unused.
    ASSERT_TRUE(a.syncMacs());
    EXPECT_EQ(a.resets, 0);
    EXPECT_FALSE(fetchDirect(*a.store, name).isNull());
    EXPECT_EQ(statusInRecord(*a.store, name), 1);

    // Later, the same finding means another device removed this Mac.
    a->setIsRefreshSync(false);
    ASSERT_TRUE(modifyDirect(*a.store, {}, {name}));
    // A reset takes the place of the completion. The queue is drained after the reset so that a
    // late completion would still be counted and fail the check.
    Outcome never;
    a->syncMacsWithCompletionHandler(never.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a.resets == 1; }, kWaitMs));
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(never.calls, 0);
}

// Three failures in turn: a refused fetch, a refused save, and one missing record inside an
// upload. None of them may lose a pending change or stop the rest of the work.
TEST_P(CloudControllerMacs, FailuresAreReportedAndStatusChangesStayPending)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'), false, 0, true);
    Machine &b = machine(QStringLiteral("Beta"), QStringLiteral("SERIAL-B"), address('\x0b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());

    // A fetch refused with a retry hint: NO, the error (with its hint) in
    // lastEncounteredError and to the observers, the list unchanged.
    struct Observer : ZEBCloudObserver {
        ZEBError error;
        size_t count = 0;
        void cloudControllerUpdatedMacs(ZEBCloudController *, const ZEBCloudController::DeviceList &list, const ZEBError &e) override
        {
            error = e;
            count = list.size();
        }
    } observer;
    a->addCloudObserver(&observer);
    // Only has to be more than 0 later; how often the signal comes during one failed sync is not
    // fixed here.
    int signalled = 0;
    QObject::connect(a.controller.get(), &ZEBCloudController::lastEncounteredErrorChanged, [&] { ++signalled; });
    // Hits whichever store operation comes next, which is the fetch of the sync started below. The
    // 30 is the retry hint in seconds that must arrive in lastEncounteredError.
    a.faults->failNextOperation(ZEBCloudErrorServiceUnavailable, 30);
    Outcome sync;
    a->syncMacsWithCompletionHandler(sync.handler());
    ASSERT_TRUE(sync.wait());
    EXPECT_FALSE(sync.success);
    EXPECT_EQ(sync.error.code(), ZEBCloudErrorServiceUnavailable);
    EXPECT_EQ(a->lastEncounteredError().retryAfterSeconds(), 30);
    EXPECT_EQ(observer.error.code(), ZEBCloudErrorServiceUnavailable);
    // Beta is still listed. An empty list sent along with the error would look like a removal of
    // all other Macs.
    EXPECT_EQ(observer.count, 1u);
    EXPECT_GT(signalled, 0);
    EXPECT_FALSE(a->isSyncing());

    // A status save that fails (busy) leaves the change pending; the next
    // device-change upload sends it.
    bool done = false;
    // Has to come before the fault is set. The other way round the fault would hit the fetch of
    // the record, and the failing save would not be tested.
    a->setThisMacOfflineWithCompletionHandler([&] { done = true; });
    // The fetch of this Mac's record is on its way; the save after it fails.
    a.faults->failNextOperation(ZEBCloudErrorZoneBusy, 1);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs));
    EXPECT_EQ(a->lastEncounteredError().code(), ZEBCloudErrorZoneBusy);
    EXPECT_EQ(a->lastEncounteredError().retryAfterSeconds(), 1);
    // The record still says 1 while the device is already offline locally, so the flag is the only
    // sign that something is left to send.
    EXPECT_FALSE(a->localDevice()->changesSynced());
    EXPECT_EQ(statusInRecord(*a.store, a->localDevice()->recordID()), 1);
    Outcome flush;
    // Without a device the call sends whatever is marked as unsynced, here the status that failed
    // before. The record goes from 1 to 3.
    a->changeNameOfMac(nullptr, QString(), flush.handler());
    m_clock.advance(2);
    ASSERT_TRUE(flush.wait());
    EXPECT_TRUE(flush.success);
    EXPECT_TRUE(a->localDevice()->changesSynced());
    EXPECT_EQ(statusInRecord(*a.store, a->localDevice()->recordID()), 3);

    // A renamed device whose record is gone (item error 11 under a 2) leaves
    // the list; the rest of the upload goes on.
    auto betaOnA = a->registeredDevices()[0];
    // Acts as a third device that removes Beta while Alpha still lists it.
    ASSERT_TRUE(modifyDirect(*a.store, {}, {betaOnA->recordID()}));
    betaOnA->setName(QStringLiteral("Gone"));
    betaOnA->setChangesSynced(false);
    a->localDevice()->setName(QStringLiteral("Renamed"));
    a->localDevice()->setChangesSynced(false);
    Outcome partial;
    // One upload for two devices: Beta's save finds no record, Alpha's new name goes through. The
    // call still reports success, because a device that is gone needs no further try.
    a->changeNameOfMac(betaOnA, QString(), partial.handler());
    m_clock.advance(2);
    ASSERT_TRUE(partial.wait());
    EXPECT_TRUE(partial.success);
    EXPECT_TRUE(a->registeredDevices().empty());
    EXPECT_EQ(fetchDirect(*a.store, a->localDevice()->recordID()).object(QStringLiteral("name")).toString(),
              QStringLiteral("Renamed"));
    // The missing record was another Mac's. A reset belongs to this Mac's own record being gone.
    EXPECT_EQ(a.resets, 0);
}

// Sets up one request of each kind, removes Beta, and sorts what is left. Unfinished requests for
// Beta come back as unassigned ones, the finished one goes, and a request for Alpha stays as it
// was.
TEST_P(CloudControllerMacs, RemovingAMacDeletesItsRecordsAndGivesBackUnfinishedRequests)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'));
    Machine &b = machine(QStringLiteral("Beta"), QStringLiteral("SERIAL-B"), address('\x0b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());
    auto beta = a->registeredDevices()[0];
    const QString betaName = beta->recordID();
    const QString alphaName = a->localDevice()->recordID();

    // On B: a waiting request sent from A and a finished one; on A: a request
    // for B that never reached the store.
    ASSERT_TRUE(modifyDirect(*a.store,
                             {downloadRecord(QStringLiteral("W-1"), QStringLiteral("https://example.org/wait.zip"), betaName, 3,
                                             alphaName),
                              downloadRecord(QStringLiteral("F-1"), QStringLiteral("https://example.org/done.zip"), betaName, 6,
                                             alphaName),
                              downloadRecord(QStringLiteral("K-1"), QStringLiteral("https://example.org/keep.zip"), alphaName, 3,
                                             betaName)},
                             {}));
    // Its aD cannot be parsed, so the sender is lost. It must still be given back, with this Mac
    // as the sender, and must not stop the removal.
    ZEBCloudRecord malformed = downloadRecord(QStringLiteral("M-1"), QStringLiteral("https://example.org/odd.bin"), betaName, 3,
                                              QStringLiteral("x"));
    malformed.setObject(QStringLiteral("aD"), QStringLiteral("{not json"));
    ASSERT_TRUE(modifyDirect(*a.store, {malformed}, {}));
    // Known to Alpha's memory alone, so the removal cannot find it in the store and has to take it
    // from the cached list.
    auto pending = std::make_shared<ZEBDownload>();
    pending->setRecordID(QStringLiteral("P-1"));
    pending->setUrl(QUrl(QStringLiteral("https://example.org/pending.iso")));
    pending->setMacRecordID(betaName);
    pending->setFromDeviceID(QStringLiteral("phone"));
    auto others = a->downloadsOnOtherMacs();
    others[betaName].push_back(pending);
    a->setDownloadsOnOtherMacs(others);

    Outcome removal;
    a->deleteMac(beta, removal.handler());
    // The device leaves the list inside the call, before the clock moves, and waits in deletedMacs
    // for the debounced pass.
    EXPECT_TRUE(a->registeredDevices().empty());
    ASSERT_EQ(a->deletedMacs().size(), 1u);
    // Persisted while pending: a relaunch would flush it.
    const auto rows = sharedRows(*a.defaults);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto &row) { return row.list == ZEBCloudController::deletedMacsKey; }));
    m_clock.advance(2);
    // Each given-back request starts its own upload; the first saves both,
    // the second finds the first running and looks again 5 s later.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        // Three requests are expected back: W-1, M-1 and P-1. F-1 was finished. A valid dateSynced
        // on all three, with no step running, means that their upload has ended and not just that
        // they are listed.
        const auto list = a->unassignedDownloads();
        return list.size() == 3 && !a->isSyncing()
            && std::all_of(list.begin(), list.end(), [](const auto &d) { return d->dateSynced().isValid(); });
    }, kWaitMs));
    m_clock.advance(5);
    ASSERT_TRUE(removal.wait());
    EXPECT_TRUE(removal.success) << removal.error.description().toStdString();

    QStringList macs, downloads;
    for (const auto &record : allOfType(*a, QStringLiteral("Mac")))
        macs << record.recordName();
    EXPECT_EQ(macs, QStringList{alphaName});
    QSet<QString> links;
    for (const auto &record : allOfType(*a, QStringLiteral("Download"))) {
        // Nothing in the store may still be assigned to the removed Mac, since no computer would
        // pick it up.
        EXPECT_NE(record.object(QStringLiteral("mID")).toString(), betaName);
        downloads << record.recordName();
        // An empty mID is an unassigned request, which here means one that was given back.
        if (record.object(QStringLiteral("mID")).toString().isEmpty()) {
            links.insert(record.object(QStringLiteral("url")).toString());
            const auto members = ZEBCloudController::_additionalDownloadDataDictionaryFromData(record.object(QStringLiteral("aD")).toString());
            ASSERT_TRUE(members);
            const QString url = record.object(QStringLiteral("url")).toString();
            const QString sender = members->value(QStringLiteral("fID")).toString();
            // The sender is kept where it could be read: "phone" for the pending one, Alpha for
            // the waiting one. For the malformed one it is this Mac as a substitute, which happens
            // to be the same ID.
            EXPECT_EQ(sender, url.contains(QStringLiteral("pending")) ? QStringLiteral("phone")
                              : url.contains(QStringLiteral("odd"))   ? a->localDevice()->recordID()
                                                                      : alphaName)
                << url.toStdString();
        }
    }
    // Beta sent this one but it is meant for Alpha. Requests go by their destination, not by their
    // sender.
    EXPECT_TRUE(downloads.contains(QStringLiteral("K-1")));
    // Compared by link because only the content has to come back, under whatever record name.
    // done.zip must not be among them.
    EXPECT_EQ(links, (QSet<QString>{QStringLiteral("https://example.org/wait.zip"), QStringLiteral("https://example.org/pending.iso"),
                                    QStringLiteral("https://example.org/odd.bin")}));
    EXPECT_EQ(a->unassignedDownloads().size(), 3u);
    EXPECT_FALSE(a->downloadsOnOtherMacs().contains(betaName));
    EXPECT_TRUE(a->deletedMacs().empty());
    ZEBTestSupport::drainMainQueue();
    // The pass started several uploads, yet the caller may be told just once.
    EXPECT_EQ(removal.calls, 1);

    // B finds its record gone on its next (non-refresh) sync and resets.
    b->setIsRefreshSync(false);
    // Stays without a call: the sync ends in a reset instead of a completion.
    Outcome never;
    b->syncMacsWithCompletionHandler(never.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return b.resets == 1; }, kWaitMs));

    // A device that never reached the cloud is only dropped.
    auto local = std::make_shared<ZEBRegisteredDevice>();
    // It has no dateSynced, so there is no record to delete. The call completes at once and leaves
    // nothing pending.
    local->setRecordID(QStringLiteral("never"));
    a->setRegisteredDevices({local});
    Outcome quick;
    a->deleteMac(local, quick.handler());
    EXPECT_EQ(quick.calls, 1);
    EXPECT_TRUE(quick.success);
    EXPECT_TRUE(a->deletedMacs().empty());
}

// Every answer that sends the pass back to its start uses up one of the same limited number of
// retries, whether it was a conflict or an item already gone.
TEST_P(CloudControllerMacs, RemovalPassStartsOverAtMostThreeTimes)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'), true);
    Machine &b = machine(QStringLiteral("Beta"), QStringLiteral("SERIAL-B"), address('\x0b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());
    auto beta = a->registeredDevices()[0];

    const ZEBError conflict = ZEBCloudErrors::make(ZEBCloudErrorServerRecordChanged);
    // The syncs above have written too; the count must cover this removal alone.
    a.scripted->modifyCalls = 0;
    // Four conflicts serve the first attempt and three retries. The expected count, 1 +
    // kMaxRemovalRetries, would differ if the pass stopped earlier.
    a.scripted->modifyScript = {conflict, conflict, conflict, conflict};
    Outcome failing;
    a->deleteMac(beta, failing.handler());
    m_clock.advance(2);
    ASSERT_TRUE(failing.wait());
    EXPECT_FALSE(failing.success);
    EXPECT_EQ(failing.error.code(), ZEBCloudErrorServerRecordChanged);
    EXPECT_EQ(a.scripted->modifyCalls, 1 + ZEBCloudController::kMaxRemovalRetries);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(failing.calls, 1);
    EXPECT_EQ(a->deletedMacs().size(), 1u) << "still pending for the next pass";
    EXPECT_FALSE(fetchDirect(*a.store, beta->recordID()).isNull());

    // A partial failure whose item is unknown: that device's records are
    // gone already, so it leaves the pending list and the pass starts over.
    auto ghost = std::make_shared<ZEBRegisteredDevice>();
    ghost->setRecordID(QStringLiteral("ghost"));
    // Without this date the device would count as one that never reached the cloud.
    ghost->setDateSynced(QDateTime::currentDateTimeUtc());
    auto pendingMacs = a->deletedMacs();
    pendingMacs.push_back(ghost);
    a->setDeletedMacs(pendingMacs);
    a.scripted->modifyCalls = 0;
    // The first answer takes the ghost off the pending list, and the three conflicts use up the
    // retries: again four calls. Starting over after a partial failure therefore does not reset
    // the limit.
    a.scripted->modifyScript = {ZEBCloudErrors::partialFailure({{QStringLiteral("ghost"), ZEBCloudErrors::make(ZEBCloudErrorUnknownItem)}}),
                                conflict, conflict, conflict};
    Outcome items;
    // Without a device the call adds nothing to the pending list and only starts the pass for what
    // is already there.
    a->deleteMac(nullptr, items.handler());
    m_clock.advance(2);
    ASSERT_TRUE(items.wait());
    EXPECT_FALSE(items.success);
    EXPECT_EQ(a.scripted->modifyCalls, 1 + ZEBCloudController::kMaxRemovalRetries);
    ASSERT_EQ(a->deletedMacs().size(), 1u);
    // The item error named the ghost, so it alone leaves; Beta's removal is still to be done.
    EXPECT_EQ(a->deletedMacs()[0]->recordID(), beta->recordID());

    // Two conflicts, then the pass goes through.
    a.scripted->modifyScript = {conflict, conflict};
    // Needs no new request for Beta, which stayed pending through both failures. After the two
    // scripted conflicts the third attempt reaches the store.
    Outcome passing;
    a->deleteMac(nullptr, passing.handler());
    m_clock.advance(2);
    ASSERT_TRUE(passing.wait());
    EXPECT_TRUE(passing.success) << passing.error.description().toStdString();
    // The error is checked instead of an empty record, which a timeout would give as well.
    ZEBError error;
    fetchDirect(*a.store, beta->recordID(), &error);
    EXPECT_EQ(error.code(), ZEBCloudErrorUnknownItem);
}

// The first attempt deletes the computer's requests but not its record; every
// later attempt fails. The requests it took were waiting for a computer that
// is still there: they come back before the failure is told.
TEST_P(CloudControllerMacs, ARemovalThatGivesUpGivesBackTheRequestsItHadDeleted)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'), true);
    Machine &b = machine(QStringLiteral("Beta"), QStringLiteral("SERIAL-B"), address('\x0b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());
    auto beta = a->registeredDevices()[0];
    const QString betaName = beta->recordID();
    const QString alphaName = a->localDevice()->recordID();
    ASSERT_TRUE(modifyDirect(*a.store,
                             {downloadRecord(QStringLiteral("W-1"), QStringLiteral("https://example.org/wait.zip"), betaName, 3,
                                             alphaName),
                              downloadRecord(QStringLiteral("F-1"), QStringLiteral("https://example.org/done.zip"), betaName, 6,
                                             alphaName)},
                             {}));

    const ZEBError conflict = ZEBCloudErrors::make(ZEBCloudErrorServerRecordChanged);
    // The first entry below lets the first attempt reach the store. There the delete of Beta's own
    // record is refused while its requests are deleted. The three conflicts then end the pass with
    // Beta still registered.
    a.scripted->refusedDeletes = {betaName};
    a.scripted->modifyScript = {std::nullopt, conflict, conflict, conflict};
    Outcome failing;
    a->deleteMac(beta, failing.handler());
    m_clock.advance(2);
    // One request is expected, W-1. Its valid dateSynced shows that it is back in the store and
    // not just in Alpha's list.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        const auto list = a->unassignedDownloads();
        return list.size() == 1 && !a->isSyncing() && list.front()->dateSynced().isValid();
    }, kWaitMs));
    // Gives a step that found another one running the time for its next look, as in the removal
    // above.
    m_clock.advance(5);
    ASSERT_TRUE(failing.wait());
    EXPECT_FALSE(failing.success);
    EXPECT_EQ(failing.error.code(), ZEBCloudErrorServerRecordChanged);
    // Uploading the given-back request succeeded in between; the conflict that ended the removal
    // must still be the error on record.
    EXPECT_EQ(a->lastEncounteredError().code(), ZEBCloudErrorServerRecordChanged);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(failing.calls, 1);

    QStringList waiting;
    for (const auto &record : allOfType(*a, QStringLiteral("Download"))) {
        EXPECT_NE(record.recordName(), QStringLiteral("F-1")) << "a finished request is not given back";
        // Unassigned means free for any computer to take, so the request no longer depends on the
        // outcome for Beta.
        if (record.object(QStringLiteral("mID")).toString().isEmpty())
            waiting << record.object(QStringLiteral("url")).toString();
    }
    EXPECT_EQ(waiting, QStringList{QStringLiteral("https://example.org/wait.zip")});
    EXPECT_FALSE(fetchDirect(*a.store, betaName).isNull());
    ASSERT_EQ(a->deletedMacs().size(), 1u) << "still pending for the next pass";
}

// A new request shows in the lists and reaches the observers inside the call. Its upload is a step
// like any other and waits while one is running.
TEST_P(CloudControllerMacs, NewRequestsWaitForTheRunningStepAndReachTheStore)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'));
    Machine &b = machine(QStringLiteral("Beta"), QStringLiteral("SERIAL-B"), address('\x0b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());

    struct Observer : ZEBCloudObserver {
        size_t unassigned = 0;
        void cloudControllerHasDownloadsForThisMac(ZEBCloudController *, const ZEBCloudController::LocalDownloadList &, const ZEBDownloadsByMac &,
                                                   const ZEBCloudController::DownloadList &list, const ZEBError &) override
        {
            unassigned = list.size();
        }
    } observer;
    a->addCloudObserver(&observer);

    // Stands for a running step, so that the state between adding and uploading can be looked at.
    a->setIsSyncing(true);
    Outcome add;
    // With a destination the request goes to the list of that Mac; without one, as in the next
    // call, it is unassigned. The empty sender here is replaced by this Mac's own ID.
    a->addDownloadAtURL(QUrl(QStringLiteral("https://example.org/file.zip")), {a->registeredDevices()[0]}, QUrl(), QString(),
                        add.handler());
    a->addDownloadAtURL(QUrl(QStringLiteral("https://example.org/later.zip")), {}, QUrl(), QStringLiteral("phone"), nullptr);
    EXPECT_EQ(observer.unassigned, 1u);
    // The list is a copy, but its entries point to the controller's own requests. That is why the
    // later checks see the state change from unsynced to synced through it.
    const auto sent = a->downloadsOnOtherMacs()[a->registeredDevices()[0]->recordID()];
    ASSERT_EQ(sent.size(), 1u);
    // 36 characters in upper case: a UUID with its hyphens and without braces.
    EXPECT_EQ(sent[0]->recordID().size(), 36);
    EXPECT_EQ(sent[0]->recordID(), sent[0]->recordID().toUpper());
    EXPECT_EQ(sent[0]->fromDeviceID(), a->localDevice()->recordID());
    EXPECT_EQ(sent[0]->downloadState(), ZEBDownloadStateUnsynced);
    EXPECT_EQ(sent[0]->filename(), QStringLiteral("file.zip"));
    EXPECT_TRUE(sent[0]->dateAssigned().isValid());
    // A request without a destination has not been assigned, so it has no such date yet.
    EXPECT_FALSE(a->unassignedDownloads()[0]->dateAssigned().isValid());
    // The time for one look passes while the flag is still set; add must not have been called
    // after it.
    m_clock.advance(3);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(add.calls, 0);
    a->setIsSyncing(false);
    // The next look finds the controller free, and the upload runs.
    m_clock.advance(3);
    ASSERT_TRUE(add.wait());
    EXPECT_TRUE(add.success);
    EXPECT_EQ(sent[0]->downloadState(), ZEBDownloadStateSynced);
    EXPECT_TRUE(sent[0]->dateSynced().isValid());
    const ZEBCloudRecord record = fetchDirect(*a.store, sent[0]->recordID());
    EXPECT_EQ(record.object(QStringLiteral("mID")).toString(), a->registeredDevices()[0]->recordID());
    // Compares the text itself, including the spaces around the colon, so a change in how the JSON
    // is written fails here too.
    EXPECT_TRUE(record.object(QStringLiteral("aD")).toString().contains(QStringLiteral("\"st\" : \"s2\"")));

    Outcome empty;
    // An empty link is no error: the call completes with success and adds no request. The one
    // unassigned request left is later.zip.
    a->addDownloadAtURL(QUrl(), {}, QUrl(), QString(), empty.handler());
    ASSERT_TRUE(empty.wait());
    EXPECT_TRUE(empty.success);
    EXPECT_EQ(a->unassignedDownloads().size(), 1u);
}

// Cloned systems share a machine-id; their hardware addresses tell them
// apart. So the stored identity is kept only while both still match: one
// machine whose network card changed registers as a new device.
TEST_P(CloudControllerMacs, ASharedMachineIdIsTwoDevicesAndANewNetworkCardIsANewOne)
{
    // The serial numbers are equal and the addresses differ, so the names must differ as well.
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SHARED-MACHINE-ID"), address('\x0a'));
    Machine &clone = machine(QStringLiteral("Clone"), QStringLiteral("SHARED-MACHINE-ID"), address('\x0b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(clone.syncMacs());
    ASSERT_TRUE(a.syncMacs());
    EXPECT_NE(a->localDevice()->recordID(), clone->localDevice()->recordID());
    ASSERT_EQ(a->registeredDevices().size(), 1u);
    EXPECT_EQ(a->registeredDevices().front()->recordID(), clone->localDevice()->recordID());
    ASSERT_EQ(clone->registeredDevices().size(), 1u);
    EXPECT_EQ(clone->registeredDevices().front()->recordID(), a->localDevice()->recordID());

    // The clone quits: only its own record goes offline.
    bool quit = false;
    // A record shared by both would also show Alpha as offline after this.
    clone->setThisMacOfflineWithCompletionHandler([&] { quit = true; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return quit; }, kWaitMs));
    ASSERT_TRUE(a.syncMacs());
    EXPECT_EQ(a->localDevice()->status(), ZEBDeviceStatusAvailable);
    EXPECT_EQ(a->registeredDevices().front()->status(), ZEBDeviceStatusUnavailable);

    // Alpha gets a new network card and starts again: a new device with a
    // record of its own; the old record stays, listed as another computer.
    const QString alphaID = a->localDevice()->recordID();
    // The serial number stays the same; the address alone decides here. The stored identity no
    // longer matches at the next launch and is not taken over.
    a.identity.address = address('\x0c');
    a.launch();
    EXPECT_NE(a->localDevice()->recordID(), alphaID);
    EXPECT_EQ(a->localDevice()->recordID(), a.expectedRecordName());
    ASSERT_TRUE(a.syncMacs());
    EXPECT_NE(a->localDevice()->recordID(), alphaID);
    // The clone, and Alpha's record from before the change, which no longer counts as its own.
    EXPECT_EQ(a->registeredDevices().size(), 2u);
    std::optional<int> macRecords;
    // A failed fetch becomes -1, so it ends the wait and then fails the comparison instead of
    // passing for a count.
    a->fetchAllRecordsOfType(ZEBCloudController::macRecordType, [&](const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &) {
        macRecords = records ? int(records->size()) : -1;
    });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return macRecords.has_value(); }, kWaitMs));
    // Alpha's old record, its new one and the clone's.
    EXPECT_EQ(*macRecords, 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudControllerMacs, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

// Runs in a second process started by the test below: another computer
// (its identity from the environment) on the same store file.
TEST(CloudControllerSQLiteChild, DISABLED_SecondMac)
{
    // Someone who runs all disabled tests gets a skip instead of a failure, since the path is set
    // by the parent process alone.
    const QString path = qEnvironmentVariable("ZEB_SYNC_PEER_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "only run by TwoProcessesRegisterAsTwoMacs";
    ZEBCloudStoreConfiguration config;
    config.sqlitePath = path;
    config.deviceID = QStringLiteral("child");
    ZEBCloudStore store(config);
    ZEBCloudController::Configuration configuration;
    configuration.database = &store;
    // No defaults and no identity are given here, unlike in the parent, so the CORVANE_HOST_
    // variables can supply this process's identity.
    configuration.extensionBuild = false;
    configuration.resetAppAndQuit = [] { ADD_FAILURE() << "reset"; };
    ZEBCloudController controller(configuration);
    Outcome sync;
    controller.syncMacsWithCompletionHandler(sync.handler());
    ASSERT_TRUE(sync.wait());
    ASSERT_TRUE(sync.success);
    // Holds because the parent has synced before it starts this process; the child then needs a
    // single sync to see it.
    ASSERT_EQ(controller.registeredDevices().size(), 1u);
    EXPECT_EQ(controller.registeredDevices()[0]->name(), QStringLiteral("Parent"));
    EXPECT_EQ(controller.localDevice()->name(), QStringLiteral("Child"));
}

// Registers a Mac, lets a second process register another on the same file, and syncs again. What
// the parent learns of the child can only have come through the store. SQLite is the one backend
// here because the two share a file path.
TEST(CloudControllerSQLite, TwoProcessesRegisterAsTwoMacs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration config;
    config.sqlitePath = folder.path() + QStringLiteral("/CloudStore.sqlite");
    config.deviceID = QStringLiteral("parent");
    ZEBCloudStore store(config);
    ZEBStaticHostIdentity identity;
    identity.serial = QStringLiteral("PARENT-SERIAL");
    // The length is needed: the literal contains zero bytes, and without it the array would end
    // after the first byte.
    identity.address = QByteArray("\x02\x00\x00\x00\x00\x01", 6);
    identity.hostName = QStringLiteral("Parent");
    ZEBCloudController::Configuration configuration;
    configuration.database = &store;
    configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.sync.test.parent"));
    configuration.identity = &identity;
    configuration.extensionBuild = false;
    ZEBCloudController parent(configuration);
    Outcome first;
    // Must finish before the child starts, because the child expects to find exactly one other
    // Mac.
    parent.syncMacsWithCompletionHandler(first.handler());
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.success);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEB_SYNC_PEER_DB"), config.sqlitePath);
    environment.insert(QStringLiteral("CORVANE_HOST_SERIAL"), QStringLiteral("CHILD-SERIAL"));
    environment.insert(QStringLiteral("CORVANE_HOST_HARDWARE_ADDRESS"), QStringLiteral("02:00:00:00:00:02"));
    environment.insert(QStringLiteral("CORVANE_HOST_NAME"), QStringLiteral("Child"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test program again, limited to the one test. The second switch is needed
    // because the DISABLED_ prefix keeps that test from running otherwise.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CloudControllerSQLiteChild.DISABLED_SecondMac"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(kWaitMs));
    // Longer than the usual wait, as it covers the whole run of the child, from start to exit.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough: googletest also ends with 0 when the test was skipped or
    // the filter matched nothing. This text shows that one test really ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    Outcome second;
    // The first sync came before the child's record existed, so a second one is needed to list it.
    parent.syncMacsWithCompletionHandler(second.handler());
    ASSERT_TRUE(second.wait());
    ASSERT_EQ(parent.registeredDevices().size(), 1u);
    EXPECT_EQ(parent.registeredDevices()[0]->name(), QStringLiteral("Child"));
}
