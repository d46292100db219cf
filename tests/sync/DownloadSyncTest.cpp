// Download requests between two machines on the real store: the merge, the
// debounced upload of changes, cancellation and removal, and what faults of
// the store leave behind.

#include "SyncTestSupport.h"
#include "ZEBLinkPolicyCases.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/distributed/ZEBDistributedNotificationCenter.h"

using namespace SyncTest;

namespace {

const QUrl kLink(QStringLiteral("https://files.example.com/archive.zip"));

bool modifyDirect(ZEBCloudDatabase &db, const QList<ZEBCloudRecord> &save, const QStringList &remove)
{
    std::optional<ZEBError> result;
    db.modifyRecords(save, remove, nullptr,
                     [&](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &error) { result = error; });
    return ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs) && !*result;
}

ZEBCloudRecord fetchDirect(ZEBCloudDatabase &db, const QString &name)
{
    std::optional<ZEBCloudRecord> result;
    db.fetchRecord(name, [&](const ZEBCloudRecord &record, const ZEBError &) { result = record; });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
    return result.value_or(ZEBCloudRecord());
}

ZEBCloudRecord downloadRecord(const QString &name, const QString &macID, int state, const QString &fileName = QStringLiteral("f.zip"))
{
    ZEBDownload download;
    download.setRecordID(name);
    download.setMacRecordID(macID);
    download.setUrl(kLink);
    download.setFilename(fileName);
    download.setFilesize(-1);
    download.setDownloadState(ZEBDownloadState(state));
    return ZEBCloudController::recordFromDownload(download);
}

std::shared_ptr<ZEBDownload> findIn(const ZEBCloudController::DownloadList &list, const QString &name)
{
    for (const auto &d : list) {
        if (d->recordID() == name)
            return d;
    }
    return nullptr;
}

std::shared_ptr<ZEBLocalDownload> findLocal(ZEBCloudController &c, const QString &name)
{
    for (const auto &d : c.downloadsOnThisMac()) {
        if (d->recordID() == name)
            return d;
    }
    return nullptr;
}

class DownloadSync : public DownloadFolderSyncFixture
{
protected:
    void TearDown() override
    {
        ZEBCloudController::setSharedController(nullptr);
        DownloadFolderSyncFixture::TearDown();
    }

    // Two registered machines that know each other.
    std::pair<Machine *, Machine *> pair(bool scriptedA = false)
    {
        Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'), scriptedA);
        Machine &b = machine(QStringLiteral("beta"), QStringLiteral("SERIAL-B"), address('b'));
        EXPECT_TRUE(a.syncMacs());
        EXPECT_TRUE(b.syncMacs());
        EXPECT_TRUE(a.syncMacs());
        return {&a, &b};
    }

    static std::shared_ptr<ZEBRegisteredDevice> deviceNamed(Machine &on, const QString &recordID)
    {
        for (const auto &d : on->registeredDevices()) {
            if (d->recordID() == recordID)
                return d;
        }
        return nullptr;
    }

    // Runs a debounced call to its end: the call's own work first, then the
    // debounce on the virtual clock, then the store's answer.
    bool afterDebounce(Outcome &outcome, double seconds)
    {
        ZEBTestSupport::drainMainQueue();
        m_clock.advance(seconds);
        return outcome.wait();
    }

    // The store dates records by the real clock, and the virtual one falls
    // behind it whenever a test talks to the store without following it: put
    // the virtual clock `seconds` past both, so a record made just now is that
    // old for the merge however slowly the store answered.
    void advancePastRealTime(double seconds)
    {
        const qint64 behind = ZEBDispatch::now().msecsTo(QDateTime::currentDateTimeUtc());
        m_clock.advance(seconds + std::max<qint64>(0, behind) / 1000.0);
    }
};

} // namespace

TEST_P(DownloadSync, RequestAddedOnOneMacReachesTheOtherAndItsChangesFlowBack)
{
    auto [a, b] = pair();
    const QString bID = (*b)->localDevice()->recordID();
    const QString aID = (*a)->localDevice()->recordID();
    auto bOnA = deviceNamed(*a, bID);
    ASSERT_NE(bOnA, nullptr);

    Outcome added;
    (*a)->addDownloadAtURL(kLink, {bOnA}, QUrl(), QString(), added.handler());
    ASSERT_TRUE(added.wait());
    ASSERT_TRUE(added.success) << added.error.description().toStdString();
    const auto onA = (*a)->downloadsOnOtherMacs();
    ASSERT_EQ(onA.count(bID), 1u);
    ASSERT_EQ(onA.at(bID).size(), 1u);
    const auto sent = onA.at(bID).front();
    EXPECT_EQ(sent->downloadState(), ZEBDownloadStateSynced);

    ASSERT_TRUE(syncDownloads(*b));
    auto received = findLocal(**b, sent->recordID());
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->url(), kLink);
    EXPECT_EQ(received->fromDeviceID(), aID);
    EXPECT_EQ(received->totalBytes(), 1u);
    EXPECT_TRUE((*b)->downloadsOnOtherMacs().empty());

    // B works on it; the change waits for the debounce, then goes up.
    (*b)->setIsRefreshSync(false);
    ZEBCloudController::setSharedController(b->controller.get());
    Outcome changed;
    received->updateFilename(QStringLiteral("renamed.zip"), 42, ZEBDownloadStateDownloading, QString(), changed.handler());
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(changed.calls, 0);
    EXPECT_EQ(fetchDirect(*b->store, sent->recordID()).object(QStringLiteral("fN")).toString(), QStringLiteral("archive.zip"));
    ASSERT_TRUE(afterDebounce(changed, 2));
    ASSERT_TRUE(changed.success) << changed.error.description().toStdString();
    EXPECT_TRUE(received->changesSynced());
    EXPECT_FALSE(ZEBReferenceDate::isDistantFuture(received->modificationDate()));

    ASSERT_TRUE(syncDownloads(*a));
    auto back = findIn((*a)->downloadsOnOtherMacs().at(bID), sent->recordID());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->filename(), QStringLiteral("renamed.zip"));
    EXPECT_EQ(back->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(back, sent) << "a request found in a Mac's list stays the same object";

    // A cancels it; B sees the cancellation.
    (*a)->setIsRefreshSync(false);
    ZEBCloudController::setSharedController(a->controller.get());
    Outcome cancelled;
    (*a)->cancelDownload(back, cancelled.handler());
    ASSERT_TRUE(afterDebounce(cancelled, 2));
    ASSERT_TRUE(cancelled.success);
    ASSERT_TRUE(syncDownloads(*b));
    EXPECT_EQ(findLocal(**b, sent->recordID())->downloadState(), ZEBDownloadStateCancelled);

    // B removes it; the record goes after the debounce and A's merge drops it.
    ZEBCloudController::setSharedController(b->controller.get());
    Outcome removed;
    (*b)->removeDownload(findLocal(**b, sent->recordID()), removed.handler());
    EXPECT_EQ(findLocal(**b, sent->recordID()), nullptr);
    EXPECT_EQ((*b)->deletedDownloads().size(), 1u);
    ASSERT_TRUE(afterDebounce(removed, 2));
    ASSERT_TRUE(removed.success) << removed.error.description().toStdString();
    EXPECT_TRUE((*b)->deletedDownloads().empty());
    advancePastRealTime(5);
    ASSERT_TRUE(syncDownloads(*a));
    EXPECT_EQ((*a)->downloadsOnOtherMacs().count(bID), 0u) << "an emptied device array disappears";
}

TEST_P(DownloadSync, MergeAppliesOnlyNewerRecordsInsertsAtTheFrontAndPrunes)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ASSERT_TRUE(a.syncMacs());
    const QString me = a->localDevice()->recordID();
    const QString other = QStringLiteral("0therMacRecord");

    // Two records for this Mac in the order X, Y end as Y, X.
    ASSERT_TRUE(modifyDirect(*a.store, {downloadRecord(QStringLiteral("X"), me, 3)}, {}));
    ASSERT_TRUE(modifyDirect(*a.store, {downloadRecord(QStringLiteral("Y"), me, 3)}, {}));
    ASSERT_TRUE(modifyDirect(*a.store, {downloadRecord(QStringLiteral("U"), QString(), 2),
                                         downloadRecord(QStringLiteral("V"), QString(), 2),
                                         downloadRecord(QStringLiteral("W"), QString(), 5)}, {}));
    ASSERT_TRUE(syncDownloads(a));
    ASSERT_GE(a->downloadsOnThisMac().size(), 2u);
    EXPECT_EQ(a->downloadsOnThisMac().at(0)->recordID(), QStringLiteral("Y"));
    EXPECT_EQ(a->downloadsOnThisMac().at(1)->recordID(), QStringLiteral("X"));
    ASSERT_EQ(a->unassignedDownloads().size(), 3u);
    const auto u = findIn(a->unassignedDownloads(), QStringLiteral("U"));
    const auto v = findIn(a->unassignedDownloads(), QStringLiteral("V"));
    const auto w = findIn(a->unassignedDownloads(), QStringLiteral("W"));
    ASSERT_TRUE(u && v && w);

    // Equal dates keep the local copy; an in-flight change always wins.
    auto x = findLocal(*a, QStringLiteral("X"));
    auto y = findLocal(*a, QStringLiteral("Y"));
    x->setFilename(QStringLiteral("local-x"));
    y->setFilename(QStringLiteral("local-y"));
    y->setModificationDate(ZEBReferenceDate::distantFuture());
    ZEBCloudRecord yRecord = fetchDirect(*a.store, QStringLiteral("Y"));
    yRecord.setObject(QStringLiteral("fN"), QStringLiteral("remote-y"));
    // U is given to another Mac, V to this one, W (was failed) to this one as waiting.
    ZEBCloudRecord uRecord = fetchDirect(*a.store, QStringLiteral("U"));
    uRecord.setObject(QStringLiteral("mID"), other);
    ZEBCloudRecord vRecord = fetchDirect(*a.store, QStringLiteral("V"));
    vRecord.setObject(QStringLiteral("mID"), me);
    ZEBCloudRecord wRecord = fetchDirect(*a.store, QStringLiteral("W"));
    wRecord.setObject(QStringLiteral("mID"), me);
    ZEBDownload waiting;
    waiting.setDownloadState(ZEBDownloadStateWaitingInQueue);
    wRecord.setObject(QStringLiteral("aD"), ZEBCloudController::_additionalDownloadDataFromDownload(waiting));
    ASSERT_TRUE(modifyDirect(*a.store, {yRecord, uRecord, vRecord, wRecord}, {}));
    // A pending removal is not brought back; a record gone elsewhere is pruned.
    ASSERT_TRUE(modifyDirect(*a.store, {downloadRecord(QStringLiteral("Z"), other, 2)}, {}));
    auto pending = std::make_shared<ZEBDownload>();
    pending->setRecordID(QStringLiteral("Z"));
    pending->setDateSynced(ZEBDispatch::now());
    a->setDeletedDownloads({pending});
    ASSERT_TRUE(modifyDirect(*a.store, {}, {QStringLiteral("X")}));
    // A request never synced stays, whatever the fetch says.
    auto local = std::make_shared<ZEBDownload>();
    local->setRecordID(QStringLiteral("never-synced"));
    auto unassigned = a->unassignedDownloads();
    unassigned.push_back(local);
    a->setUnassignedDownloads(unassigned);

    ZEBCloudController::setLastCookieSyncTime(ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now()) - 10);
    advancePastRealTime(5);
    ASSERT_TRUE(syncDownloads(a));
    // W went from failed to waiting with the last cookie exchange long ago:
    // the merge fetched the cookies before telling the engine.
    EXPECT_NEAR(ZEBCloudController::lastCookieSyncTime(), ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now()), 2);

    EXPECT_EQ(findLocal(*a, QStringLiteral("X")), nullptr) << "synced before, gone from the store, old enough";
    EXPECT_EQ(findLocal(*a, QStringLiteral("Y"))->filename(), QStringLiteral("local-y"));
    const auto others = a->downloadsOnOtherMacs();
    ASSERT_EQ(others.count(other), 1u);
    EXPECT_EQ(findIn(others.at(other), QStringLiteral("U")), u) << "moved as the same object";
    EXPECT_EQ(findIn(others.at(other), QStringLiteral("Z")), nullptr);
    auto movedV = findLocal(*a, QStringLiteral("V"));
    ASSERT_NE(movedV, nullptr);
    EXPECT_TRUE(movedV->changesSynced());
    EXPECT_EQ(movedV->totalBytes(), 1u);
    EXPECT_NE(findLocal(*a, QStringLiteral("W")), nullptr);
    EXPECT_EQ(findIn(a->unassignedDownloads(), QStringLiteral("U")), nullptr);
    EXPECT_EQ(findIn(a->unassignedDownloads(), QStringLiteral("V")), nullptr);
    EXPECT_NE(findIn(a->unassignedDownloads(), QStringLiteral("never-synced")), nullptr);

    // A record with the same date as the local copy changes nothing.
    u->setFilename(QStringLiteral("local-u"));
    ASSERT_TRUE(syncDownloads(a));
    EXPECT_EQ(u->filename(), QStringLiteral("local-u"));
    EXPECT_EQ(findLocal(*a, QStringLiteral("Y"))->filename(), QStringLiteral("local-y"));
}

TEST_P(DownloadSync, FaultsOfTheStoreNeverDropARequest)
{
    auto [a, b] = pair(true);
    const QString bID = (*b)->localDevice()->recordID();
    auto bOnA = deviceNamed(*a, bID);
    ASSERT_NE(bOnA, nullptr);

    const std::vector<ZEBError> faults = {
        ZEBCloudErrors::make(ZEBCloudErrorServerRecordChanged),
        ZEBCloudErrors::make(ZEBCloudErrorZoneBusy, QStringLiteral("busy"), 3),
        ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("connection lost")),
        ZEBCloudErrors::partialFailure({{QStringLiteral("x"), ZEBCloudErrors::make(ZEBCloudErrorServerRecordChanged)}}),
    };
    for (const ZEBError &fault : faults) {
        SCOPED_TRACE(fault.code());
        a->scripted->modifyScript = {fault};
        Outcome added;
        (*a)->addDownloadAtURL(kLink, {bOnA}, QUrl(), QString(), added.handler());
        ASSERT_TRUE(added.wait());
        EXPECT_EQ(added.success, fault.code() == ZEBCloudErrorPartialFailure) << "only a partial failure counts as success";
        const auto list = (*a)->downloadsOnOtherMacs().at(bID);
        ASSERT_FALSE(list.empty());
        EXPECT_FALSE(list.front()->dateSynced().isValid()) << "kept unsynced for the next pass";
        // The next chain sends it.
        ASSERT_TRUE(syncDownloads(*a));
        EXPECT_TRUE(list.front()->dateSynced().isValid());
        EXPECT_TRUE(list.front()->changesSynced());
    }

    // A failed fetch leaves every list as it was and reports the error.
    const auto before = (*a)->downloadsOnOtherMacs().at(bID).size();
    a->scripted->queryScript = {ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure)};
    ZEBError error;
    EXPECT_FALSE(syncDownloads(*a, &error));
    EXPECT_EQ(error.code(), ZEBCloudErrorNetworkFailure);
    EXPECT_EQ((*a)->lastEncounteredError().code(), ZEBCloudErrorNetworkFailure);
    EXPECT_EQ((*a)->downloadsOnOtherMacs().at(bID).size(), before);
    EXPECT_FALSE((*a)->isSyncing());

    // A request the store keeps refusing does not make the chain restart
    // itself: the chain still reaches its fetch and the request stays.
    a->scripted->modifyScript = {ZEBCloudErrors::make(ZEBCloudErrorQuotaExceeded)};
    Outcome refused;
    (*a)->addDownloadAtURL(kLink, {}, QUrl(), QString(), refused.handler());
    ASSERT_TRUE(refused.wait());
    EXPECT_FALSE(refused.success);
    a->scripted->modifyScript = {ZEBCloudErrors::make(ZEBCloudErrorQuotaExceeded)};
    EXPECT_TRUE(syncDownloads(*a));
    ASSERT_EQ((*a)->unassignedDownloads().size(), 1u);
    EXPECT_FALSE((*a)->unassignedDownloads().front()->dateSynced().isValid());
}

TEST_P(DownloadSync, ChangesAreDebouncedAndAMissingRecordRemovesTheRequest)
{
    auto [a, b] = pair(true);
    (*a)->setIsRefreshSync(false);
    ZEBCloudController::setSharedController(a->controller.get());
    Outcome added1, added2;
    (*a)->addDownloadAtURL(kLink, {}, QUrl(), QString(), added1.handler());
    ASSERT_TRUE(added1.wait());
    (*a)->addDownloadAtURL(QUrl(QStringLiteral("https://files.example.com/other.zip")), {}, QUrl(), QString(), added2.handler());
    ASSERT_TRUE(added2.wait());
    ASSERT_TRUE(added1.success && added2.success);
    const auto list = (*a)->unassignedDownloads();
    ASSERT_EQ(list.size(), 2u);

    // Three change calls within 2 s: one update pass, the first two complete with YES.
    const int modifiesBefore = a->scripted->modifyCalls;
    Outcome c1, c2, c3;
    list[0]->updateFilename(QStringLiteral("one"), -1, ZEBDownloadStateNone, QString(), c1.handler());
    ZEBTestSupport::drainMainQueue();
    m_clock.advance(1);
    list[0]->updateFilename(QStringLiteral("two"), -1, ZEBDownloadStateNone, QString(), c2.handler());
    ZEBTestSupport::drainMainQueue();
    m_clock.advance(1);
    EXPECT_EQ(c1.calls, 1);
    EXPECT_TRUE(c1.success);
    list[1]->updateFilename(QStringLiteral("three"), -1, ZEBDownloadStateNone, QString(), c3.handler());
    ZEBTestSupport::drainMainQueue();
    m_clock.advance(1);
    EXPECT_EQ(c2.calls, 1);
    EXPECT_TRUE(c2.success);
    ASSERT_TRUE(afterDebounce(c3, 1));
    ASSERT_TRUE(c3.success) << c3.error.description().toStdString();
    EXPECT_EQ(a->scripted->modifyCalls, modifiesBefore + 1);
    EXPECT_EQ(fetchDirect(*a->store, list[0]->recordID()).object(QStringLiteral("fN")).toString(), QStringLiteral("two"));
    EXPECT_EQ(fetchDirect(*a->store, list[1]->recordID()).object(QStringLiteral("fN")).toString(), QStringLiteral("three"));

    // A record changed on another Mac after the local change wins.
    ZEBCloudRecord remote = fetchDirect(*b->store, list[0]->recordID());
    list[0]->setFilename(QStringLiteral("stale-local"));
    list[0]->setChangesSynced(false);
    remote.setObject(QStringLiteral("fN"), QStringLiteral("from-beta"));
    ASSERT_TRUE(modifyDirect(*b->store, {remote}, {}));
    Outcome pass;
    (*a)->_syncUpdatedDownloads(pass.handler());
    ASSERT_TRUE(pass.wait());
    EXPECT_TRUE(pass.success);
    EXPECT_EQ(list[0]->filename(), QStringLiteral("from-beta"));

    // The record of a changed request vanished elsewhere: the request goes.
    ASSERT_TRUE(modifyDirect(*b->store, {}, {list[1]->recordID()}));
    list[1]->setChangesSynced(false);
    list[0]->setChangesSynced(false);
    Outcome gone;
    (*a)->_syncUpdatedDownloads(gone.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return gone.calls > 0; }, kWaitMs));
    EXPECT_TRUE(gone.success) << gone.error.description().toStdString();
    EXPECT_EQ(findIn((*a)->unassignedDownloads(), list[1]->recordID()), nullptr);
    EXPECT_NE(findIn((*a)->unassignedDownloads(), list[0]->recordID()), nullptr);
    EXPECT_TRUE(list[0]->changesSynced());
}

TEST_P(DownloadSync, RemovalKeepsPendingDeletionsAndCountsGoneRecordsAsDeleted)
{
    auto [a, b] = pair(true);
    // A request that never reached the store leaves at once and stays listed.
    auto never = std::make_shared<ZEBDownload>();
    never->setRecordID(QStringLiteral("N1"));
    a->controller->setUnassignedDownloads({never});
    Outcome now;
    (*a)->removeDownload(never, now.handler());
    EXPECT_EQ(now.calls, 1);
    EXPECT_TRUE(now.success);
    (*a)->removeDownload(never, nullptr);
    EXPECT_EQ((*a)->deletedDownloads().size(), 1u);
    EXPECT_TRUE((*a)->unassignedDownloads().empty());

    // The same name in this Mac's list and the unassigned list: both go.
    const QString me = (*a)->localDevice()->recordID();
    ASSERT_TRUE(modifyDirect(*a->store, {downloadRecord(QStringLiteral("R1"), me, 2), downloadRecord(QStringLiteral("R2"), QString(), 2)}, {}));
    ASSERT_TRUE(syncDownloads(*a));
    auto r1 = findLocal(**a, QStringLiteral("R1"));
    ASSERT_NE(r1, nullptr);
    auto twin = std::make_shared<ZEBDownload>();
    twin->setRecordID(QStringLiteral("R1"));
    auto unassigned = (*a)->unassignedDownloads();
    unassigned.push_back(twin);
    (*a)->setUnassignedDownloads(unassigned);
    // R2's record disappears elsewhere before the deletion runs.
    auto r2 = findIn((*a)->unassignedDownloads(), QStringLiteral("R2"));
    ASSERT_NE(r2, nullptr);
    ASSERT_TRUE(modifyDirect(*b->store, {}, {QStringLiteral("R2")}));
    Outcome first, second;
    (*a)->removeDownload(r1, first.handler());
    EXPECT_EQ(findLocal(**a, QStringLiteral("R1")), nullptr);
    EXPECT_EQ(findIn((*a)->unassignedDownloads(), QStringLiteral("R1")), nullptr);
    (*a)->removeDownload(r2, second.handler());
    ASSERT_TRUE(afterDebounce(second, 2));
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(first.success) << "superseded by the later removal";
    // The partial failure (R2 gone: 11) drops R2; R1 is deleted; N1 never had a record.
    ASSERT_EQ((*a)->deletedDownloads().size(), 1u);
    EXPECT_EQ((*a)->deletedDownloads().front()->recordID(), QStringLiteral("N1"));
    EXPECT_TRUE(fetchDirect(*a->store, QStringLiteral("R1")).isNull());

    // A failed deletion keeps the entry for the next pass.
    ASSERT_TRUE(modifyDirect(*a->store, {downloadRecord(QStringLiteral("R3"), QString(), 2)}, {}));
    ASSERT_TRUE(syncDownloads(*a));
    a->scripted->modifyScript = {ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure)};
    Outcome failed;
    (*a)->removeDownload(findIn((*a)->unassignedDownloads(), QStringLiteral("R3")), failed.handler());
    ASSERT_TRUE(afterDebounce(failed, 2));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ((*a)->deletedDownloads().size(), 2u);
    // The chain's first step flushes it.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !(*a)->isSyncing(); }, kWaitMs));
    Outcome chain;
    (*a)->syncDownloadsWithCompletionHandler(chain.handler());
    ZEBTestSupport::drainMainQueue();
    m_clock.advance(2);
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return chain.calls > 0; }, kWaitMs));
    EXPECT_EQ((*a)->deletedDownloads().size(), 1u);
    EXPECT_EQ(findIn((*a)->unassignedDownloads(), QStringLiteral("R3")), nullptr);

    // A whole-operation unknown-item answer empties the pending list.
    auto stale = std::make_shared<ZEBDownload>();
    stale->setRecordID(QStringLiteral("R9"));
    stale->setDateSynced(ZEBDispatch::now());
    a->scripted->modifyScript = {ZEBCloudErrors::make(ZEBCloudErrorUnknownItem)};
    Outcome unknown;
    (*a)->removeDownload(stale, unknown.handler());
    ASSERT_TRUE(afterDebounce(unknown, 2));
    EXPECT_TRUE((*a)->deletedDownloads().empty());
    EXPECT_TRUE((*a)->lastEncounteredError().isNull());
}

TEST_P(DownloadSync, LegacyLinksBecomeUnassignedRequestsAndTheExtensionsRequestsAreReloaded)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ZEBCloudKeyValueStore keyValues(a.store.get(), m_downloads.path() + QStringLiteral("/kv.json"));
    a.keyValueStore = &keyValues;
    a.launch();
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(syncDownloads(a));
    ZEBCloudController::setSharedController(a.controller.get());

    Outcome existing;
    const QUrl present(QStringLiteral("ftp://example.com/present.bin"));
    a->addDownloadAtURL(present, {}, QUrl(), QString(), existing.handler());
    ASSERT_TRUE(existing.wait());
    ASSERT_TRUE(keyValues.setObject(QStringLiteral("old-link"), QStringLiteral("ftp://example.com/legacy.bin")));
    ASSERT_TRUE(keyValues.setObject(QStringLiteral("dlfin-done"), QStringLiteral("ftp://example.com/finished.bin")));
    ASSERT_TRUE(keyValues.setObject(QStringLiteral("count"), 5));
    ASSERT_TRUE(keyValues.setObject(QStringLiteral("again"), present.toString()));

    a->_handleLegacyDownloads();
    const auto unassigned = a->unassignedDownloads();
    ASSERT_EQ(unassigned.size(), 2u);
    EXPECT_EQ(unassigned.front()->url(), QUrl(QStringLiteral("ftp://example.com/legacy.bin")));
    EXPECT_TRUE(unassigned.front()->macRecordID().isEmpty());
    EXPECT_FALSE(keyValues.object(QStringLiteral("old-link")).isValid());
    EXPECT_FALSE(keyValues.object(QStringLiteral("again")).isValid());
    EXPECT_TRUE(keyValues.object(QStringLiteral("dlfin-done")).isValid());
    EXPECT_TRUE(keyValues.object(QStringLiteral("count")).isValid());
    // The legacy request's upload ends (and persists) before the extension writes.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return unassigned.front()->dateSynced().isValid(); }, kWaitMs));
    ZEBTestSupport::drainMainQueue();

    // An extension stored two more requests (one for a device without an
    // array yet); the reload adds only those.
    const auto before = a->unassignedDownloads();
    auto fromExtension = std::make_shared<ZEBDownload>();
    fromExtension->setRecordID(QStringLiteral("EXT-1"));
    auto forOther = std::make_shared<ZEBDownload>();
    forOther->setRecordID(QStringLiteral("EXT-2"));
    forOther->setMacRecordID(QStringLiteral("newDevice"));
    ZEBSharedRequestStore extension(QFileInfo(a.defaults->filePath()).absolutePath());
    qint64 sequence = 0;
    ASSERT_TRUE(extension.write(sequence, {{ZEBCloudController::unassignedDownloadsKey, QString(), QStringLiteral("ext-1"),
                                          ZEBKeyedArchiver::archivedData(*fromExtension), 0},
                                         {ZEBCloudController::downloadsOnOtherMacsKey, QStringLiteral("newDevice"),
                                          QStringLiteral("ext-2"), ZEBKeyedArchiver::archivedData(*forOther), 0}}).ok());

    // The extension's announcement arrives as a session-bus signal.
    // A connection of its own, as the extension's process would have.
    ZEBDistributedNotificationCenter poster(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("extension")));
    ASSERT_TRUE(poster.isConnected()) << "needs a session bus";

    ASSERT_TRUE(poster.postNotificationName(ZEBCloudController::shareExtensionDidAddURLNotification));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a->unassignedDownloads().size() == before.size() + 1; }, kWaitMs));
    a->reloadDownloadsFromShareExtension();
    ASSERT_EQ(a->unassignedDownloads().size(), before.size() + 1);
    EXPECT_EQ(a->unassignedDownloads().back()->recordID(), QStringLiteral("EXT-1"));
    EXPECT_EQ(a->unassignedDownloads().front(), before.front()) << "current entries stay the same objects";
    ASSERT_EQ(a->downloadsOnOtherMacs().count(QStringLiteral("newDevice")), 1u);
    EXPECT_EQ(a->downloadsOnOtherMacs().at(QStringLiteral("newDevice")).size(), 1u);
}

// Links an older version left behind follow the link policy: every one it
// takes becomes a request; a refused one stays where it was, stored nowhere.
TEST_P(DownloadSync, LegacyLinksFollowTheLinkPolicy)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ZEBCloudKeyValueStore keyValues(a.store.get(), m_downloads.path() + QStringLiteral("/kv.json"));
    a.keyValueStore = &keyValues;
    a.launch();
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(syncDownloads(a));
    int n = 0;
    for (const auto &c : ZEBLinkPolicyCases::cases)
        ASSERT_TRUE(keyValues.setObject(QStringLiteral("old-%1").arg(++n), ZEBLinkPolicyCases::text(c)));
    a->_handleLegacyDownloads();
    QList<QUrl> requested;
    for (const auto &download : a->unassignedDownloads())
        requested << download->url();
    n = 0;
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        const bool accepted = ZEBLinkPolicyCases::accepted(c);
        EXPECT_EQ(requested.contains(QUrl(ZEBLinkPolicyCases::text(c))), accepted) << c.link;
        EXPECT_EQ(keyValues.object(QStringLiteral("old-%1").arg(++n)).isValid(), !accepted) << c.link;
    }
}

// Links saved for later whose names read as nothing, and a record another
// computer wrote with such a name: on both computers each shows its host.
TEST_P(DownloadSync, NamesThatReadAsNothingShowTheHostOnEveryComputer)
{
    auto [a, b] = pair();
    const QStringList links = {QStringLiteral("https://example.org/%07"), QStringLiteral("https://example.org/%E2%80%8E"),
                               QStringLiteral("https://example.org/%E2%80%AE"), QStringLiteral("https://example.org/%00")};
    for (const QString &link : links) {
        Outcome added;
        (*a)->addDownloadAtURL(QUrl(link), {}, QUrl(), QString(), added.handler());
        ASSERT_TRUE(added.wait());
        ASSERT_TRUE(added.success) << link.toStdString();
    }
    const ZEBCloudRecord written = downloadRecord(QStringLiteral("FOREIGN"), QString(), 1, QString(QChar(0x202E)) + QChar(0x200E));
    ASSERT_TRUE(modifyDirect(*b->store, {written}, {}));
    ASSERT_TRUE(syncDownloads(*a));
    ASSERT_TRUE(syncDownloads(*b));
    // What A stored for its links is the name as it reads: no NUL, no mark.
    for (const auto &d : (*a)->unassignedDownloads()) {
        if (d->recordID() != QStringLiteral("FOREIGN")) {
            EXPECT_EQ(fetchDirect(*a->store, d->recordID()).object(QStringLiteral("fN")).toString(), QString());
        }
    }
    for (Machine *m : {a, b}) {
        const auto saved = (**m).unassignedDownloads();
        ASSERT_EQ(saved.size(), size_t(links.size() + 1));
        for (const auto &d : saved) {
            SCOPED_TRACE(d->url().toString().toStdString());
            EXPECT_EQ(d->shownFilename(), d->url().host());
        }
    }
}

// A cloned system shares the original's machine-id and, here, its copied
// settings (the stored device among them); only its network card differs. It
// is a computer of its own: it registers anew, and the original keeps the
// requests sent to it and stays online when the clone quits.
TEST_P(DownloadSync, ACloneWithCopiedSettingsAndAnotherNetworkCardRegistersAsASecondComputer)
{
    auto [a, b] = pair();
    const QString aID = (*a)->localDevice()->recordID();
    Outcome sent;
    (*b)->addDownloadAtURL(kLink, {deviceNamed(*b, aID)}, QUrl(), QString(), sent.handler());
    ASSERT_TRUE(sent.wait());
    ASSERT_TRUE(sent.success) << sent.error.description().toStdString();
    ASSERT_TRUE(syncDownloads(*a));
    ASSERT_EQ((*a)->downloadsOnThisMac().size(), 1u);
    const QString requestID = (*a)->downloadsOnThisMac().front()->recordID();

    // The clone: the same machine-id, another hardware address, the original's settings file.
    Machine &clone = machine(QStringLiteral("clone"), a->identity.serial, address('c'));
    clone.controller.reset();
    ASSERT_TRUE(a->defaults->synchronize());
    ASSERT_TRUE(clone.defaults->synchronize());
    QFile::remove(clone.defaults->filePath());
    ASSERT_TRUE(QFile::copy(a->defaults->filePath(), clone.defaults->filePath()));
    clone.defaults->synchronize();
    ASSERT_EQ(clone.defaults->data(ZEBCloudController::registeredCurrentMacKey),
              a->defaults->data(ZEBCloudController::registeredCurrentMacKey));
    clone.launch();
    EXPECT_NE(clone->localDevice()->recordID(), aID);
    EXPECT_EQ(clone->localDevice()->recordID(), clone.expectedRecordName());

    ASSERT_TRUE(clone.syncMacs());
    ASSERT_TRUE(syncDownloads(clone));
    EXPECT_EQ(findLocal(*clone, requestID), nullptr) << "the original's request is not the clone's";
    ASSERT_EQ(clone->downloadsOnOtherMacs().count(aID), 1u);
    EXPECT_NE(findIn(clone->downloadsOnOtherMacs().at(aID), requestID), nullptr);
    ASSERT_TRUE(a->syncMacs());
    EXPECT_EQ((*a)->registeredDevices().size(), 2u) << "beta and the clone";
    EXPECT_NE(deviceNamed(*a, clone->localDevice()->recordID()), nullptr);

    // The clone quits: the original stays online and keeps its request.
    bool quit = false;
    clone->setThisMacOfflineWithCompletionHandler([&] { quit = true; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return quit; }, kWaitMs));
    ASSERT_TRUE(b->syncMacs());
    ASSERT_NE(deviceNamed(*b, aID), nullptr);
    EXPECT_EQ(deviceNamed(*b, aID)->status(), ZEBDeviceStatusAvailable);
    EXPECT_EQ(deviceNamed(*b, clone->localDevice()->recordID())->status(), ZEBDeviceStatusUnavailable);
    ASSERT_TRUE(a->syncMacs());
    EXPECT_EQ((*a)->localDevice()->status(), ZEBDeviceStatusAvailable);
    ASSERT_TRUE(syncDownloads(*a));
    EXPECT_NE(findLocal(**a, requestID), nullptr);
    EXPECT_EQ(fetchDirect(*a->store, requestID).object(QStringLiteral("mID")).toString(), aID);
}

INSTANTIATE_TEST_SUITE_P(Backends, DownloadSync, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

namespace {

// The server ends a machine's store session, as a restart, a failover or an
// administrator would; the machine learns it only when it next talks to the store.
class DownloadSyncLostSession : public DownloadSync
{
protected:
    void SetUp() override
    {
        m_namedSessions = true;
        DownloadSync::SetUp();
    }
    int cutSession(Machine &m) { return m_cluster->terminateSessions(databaseName(), sessionName(m.identity.hostName)); }
};

} // namespace

TEST_P(DownloadSyncLostSession, ARequestAddedWhileTheSessionIsCutStaysAndTheNextChainSendsIt)
{
    auto [a, b] = pair();
    const QString bID = (*b)->localDevice()->recordID();
    auto bOnA = deviceNamed(*a, bID);
    ASSERT_NE(bOnA, nullptr);

    ASSERT_EQ(cutSession(*a), 1);
    Outcome added;
    (*a)->addDownloadAtURL(kLink, {bOnA}, QUrl(), QString(), added.handler());
    ASSERT_TRUE(added.wait());
    EXPECT_FALSE(added.success) << "a lost connection is no success";
    EXPECT_EQ(added.error.code(), ZEBCloudErrorNetworkFailure) << added.error.description().toStdString();
    EXPECT_EQ((*a)->lastEncounteredError().code(), ZEBCloudErrorNetworkFailure);
    EXPECT_FALSE((*a)->isSyncing());
    ASSERT_EQ((*a)->downloadsOnOtherMacs().count(bID), 1u);
    ASSERT_EQ((*a)->downloadsOnOtherMacs().at(bID).size(), 1u);
    const QString name = (*a)->downloadsOnOtherMacs().at(bID).front()->recordID();

    // Kept, unsynced, also across a relaunch.
    a->launch();
    bOnA = deviceNamed(*a, bID);
    ASSERT_NE(bOnA, nullptr);
    ASSERT_EQ((*a)->downloadsOnOtherMacs().count(bID), 1u);
    auto request = findIn((*a)->downloadsOnOtherMacs().at(bID), name);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->dateSynced().isValid());
    EXPECT_FALSE(request->changesSynced());
    EXPECT_FALSE(ZEBReferenceDate::isDistantFuture(request->modificationDate()));

    // The next chain connects again and sends it; B gets it by merge.
    ZEBError error;
    ASSERT_TRUE(syncDownloads(*a, &error)) << error.description().toStdString();
    EXPECT_TRUE(request->dateSynced().isValid());
    EXPECT_TRUE(request->changesSynced());
    EXPECT_FALSE((*a)->lastEncounteredError());
    ASSERT_TRUE(syncDownloads(*b));
    ASSERT_NE(findLocal(**b, name), nullptr);
    EXPECT_EQ(findLocal(**b, name)->url(), kLink);

    // Cut in the middle of a chain, after its upload and before its fetch:
    // the chain reports the failure and A's lists stay as they were.
    ASSERT_EQ(cutSession(*a), 1);
    Outcome second;
    (*a)->addDownloadAtURL(kLink, {bOnA}, QUrl(), QString(), second.handler());
    ASSERT_TRUE(second.wait());
    EXPECT_FALSE(second.success);
    const auto pending = (*a)->downloadsOnOtherMacs().at(bID).front();
    ASSERT_NE(pending->recordID(), name);
    ASSERT_FALSE(pending->dateSynced().isValid());
    (*a)->setIsRefreshSync(false);
    Outcome chain;
    (*a)->syncDownloadsWithCompletionHandler(chain.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return pending->dateSynced().isValid(); }, kWaitMs));
    ZEBTestSupport::drainMainQueue();
    ASSERT_EQ(chain.calls, 0) << "the chain waits in its debounce";
    ASSERT_EQ(cutSession(*a), 1);
    ASSERT_TRUE(afterDebounce(chain, 2));
    EXPECT_FALSE(chain.success);
    EXPECT_EQ(chain.error.code(), ZEBCloudErrorNetworkFailure) << chain.error.description().toStdString();
    EXPECT_FALSE((*a)->isSyncing());
    EXPECT_EQ((*a)->downloadsOnOtherMacs().at(bID).size(), 2u);
    EXPECT_NE(findIn((*a)->downloadsOnOtherMacs().at(bID), pending->recordID()), nullptr);
    EXPECT_NE(findIn((*a)->downloadsOnOtherMacs().at(bID), name), nullptr);

    ASSERT_TRUE(syncDownloads(*a, &error)) << error.description().toStdString();
    EXPECT_EQ((*a)->downloadsOnOtherMacs().at(bID).size(), 2u);
    ASSERT_TRUE(syncDownloads(*b));
    EXPECT_NE(findLocal(**b, pending->recordID()), nullptr);
    EXPECT_NE(findLocal(**b, name), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, DownloadSyncLostSession, ::testing::Values(Backend::PostgreSQL), backendName);
