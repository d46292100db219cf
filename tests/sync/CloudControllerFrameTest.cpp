/*
 * Puts cloud controllers of simulated machines through observer registration, whole-type fetches,
 * a relaunch from stored state, naming without usable identifiers, and steps that wait or are
 * debounced. The controllers answer through callbacks, so a test keeps the answer in an optional
 * or an Outcome and waits for it, while m_clock.advance moves the delays the controller counts in.
 * launch() starts a machine's controller again on what its defaults hold, so whatever has to
 * survive must be written before that call. Records that no controller should have made go
 * straight into the store through saveDirect.
 */
#include "SyncTestSupport.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "platform/archive/ZEBKeyedArchiver.h"

using namespace SyncTest;

namespace {

// Counts the calls apart from keeping their last arguments, so a test can tell one notification
// from two that carried the same content.
struct RecordingObserver : ZEBCloudObserver {
    int macs = 0;
    int downloads = 0;
    // Shared by both callbacks: a downloads update overwrites the error that a Macs update left
    // here.
    ZEBError lastError;
    ZEBCloudController::DeviceList lastMacs;
    ZEBCloudController::DownloadList lastUnassigned;
    void cloudControllerUpdatedMacs(ZEBCloudController *, const ZEBCloudController::DeviceList &list, const ZEBError &error) override
    {
        ++macs;
        lastMacs = list;
        lastError = error;
    }
    // Keeps just the unassigned list; the requests for this Mac and for other Macs are not
    // recorded.
    void cloudControllerHasDownloadsForThisMac(ZEBCloudController *, const ZEBCloudController::LocalDownloadList &, const ZEBDownloadsByMac &,
                                               const ZEBCloudController::DownloadList &unassigned, const ZEBError &error) override
    {
        ++downloads;
        lastUnassigned = unassigned;
        lastError = error;
    }
};

// Overrides one callback and leaves the other to the base class, which shows that an observer need
// not implement both.
struct MacsOnlyObserver : ZEBCloudObserver {
    int macs = 0;
    void cloudControllerUpdatedMacs(ZEBCloudController *, const ZEBCloudController::DeviceList &, const ZEBError &) override { ++macs; }
};

// The record name doubles as the shown name, so a test can name the records it expects back. Empty
// ma and sn are fine where no identity is compared.
ZEBCloudRecord macRecord(const QString &name, const QString &ma, const QString &sn)
{
    ZEBCloudRecord record(QStringLiteral("Mac"), name);
    record.setObject(QStringLiteral("name"), name);
    record.setObject(QStringLiteral("MA"), ma);
    record.setObject(QStringLiteral("sN"), sn);
    record.setObject(QStringLiteral("mM"), 0);
    // The st member holds the device status as a number; 1 is an available Mac.
    record.setObject(QStringLiteral("aD"), QStringLiteral("st:1;cM:0;ios:0"));
    return record;
}

// Writes without going through a controller. True needs both an answer within kWaitMs and an
// answer without an error, so a timeout counts as a failed save.
bool saveDirect(ZEBCloudDatabase &db, const ZEBCloudRecord &record)
{
    std::optional<ZEBError> result;
    db.saveRecord(record, [&](const ZEBCloudRecord &, const ZEBError &error) { result = error; });
    return ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs) && !*result;
}

} // namespace

class CloudControllerFrame : public SyncFixture {};

// Null is ignored on adding and on removing, and a second add of the same observer neither lists
// it twice nor moves it. The list therefore reads first, second after three adds.
TEST_P(CloudControllerFrame, ObserversAreHeldOnceInOrderAndLeaveWhenDestroyed)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'));
    RecordingObserver first;
    MacsOnlyObserver second;
    a->addCloudObserver(nullptr);
    a->addCloudObserver(&first);
    a->addCloudObserver(&first);
    a->addCloudObserver(&second);
    a->removeCloudObserver(nullptr);
    EXPECT_EQ(a->cloudObservers(), (std::vector<ZEBCloudObserver *>{&first, &second}));
    // The first observer was added twice, so a count of 2 here would mean that duplicates are
    // held.
    a->notifyObserversOfUpdatedMacs(ZEBError());
    a->notifyObserversOfDownloads(ZEBError());
    EXPECT_EQ(first.macs, 1);
    EXPECT_EQ(first.downloads, 1);
    EXPECT_EQ(second.macs, 1); // and it has no download callback to receive
    {
        // Never removed by hand: the end of the block destroys it, and the list must go from 3
        // back to 2. Otherwise the next notification would call through a dangling pointer.
        RecordingObserver shortLived;
        a->addCloudObserver(&shortLived);
        EXPECT_EQ(a->cloudObservers().size(), 3u);
    }
    EXPECT_EQ(a->cloudObservers().size(), 2u);
    a->removeCloudObserver(&first);
    // Removing an observer that has already left changes nothing.
    a->removeCloudObserver(&first);
    EXPECT_EQ(a->cloudObservers(), (std::vector<ZEBCloudObserver *>{&second}));
}

TEST_P(CloudControllerFrame, FullFetchFollowsCursorsAndDropsEverythingOnAFailedBatch)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'), true, 1);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(saveDirect(*a.store, macRecord(QStringLiteral("m%1").arg(i), QString(), QString())));

    // The outer optional tells whether the callback ran, the inner one what it delivered: no value
    // for a failed fetch, a list, possibly empty, for one that went through.
    std::optional<std::optional<QList<ZEBCloudRecord>>> result;
    ZEBError error;
    auto collect = [&](const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &e) {
        result = records;
        error = e;
    };
    a->fetchAllRecordsOfType(QStringLiteral("Mac"), collect);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
    ASSERT_TRUE(result->has_value());
    QStringList names;
    for (const auto &record : **result)
        names << record.recordName();
    EXPECT_EQ(names, (QStringList{"m0", "m1", "m2", "m3"}));

    // Without the reset the next wait would end at once on the previous answer.
    result.reset();
    // A type without records is a success with an empty list, not a missing one.
    a->fetchAllRecordsOfType(QStringLiteral("Nothing"), collect);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
    EXPECT_TRUE(result->has_value() && (*result)->isEmpty());

    result.reset();
    // A std::nullopt entry lets the query go to the store. The first two batches therefore arrive
    // and the third fails, so records have already been gathered when the error comes, and they
    // must not be handed over as a partial list.
    a.scripted->queryScript = {std::nullopt, std::nullopt, ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure)};
    a->fetchAllRecordsOfType(QStringLiteral("Mac"), collect);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(error.code(), ZEBCloudErrorNetworkFailure);
}

// Follows one stored suite through four starts: with the same identity, with another serial
// number, with a damaged list, and as an extension. The first must restore everything, the second
// must make a new device.
TEST_P(CloudControllerFrame, CacheSurvivesARelaunchAndAnotherMachinesIdentityIsReplaced)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'));
    // Gives the local device a valid dateSynced, which the relaunch below has to bring back.
    ASSERT_TRUE(a.syncMacs());
    const QString recordName = a->localDevice()->recordID();
    EXPECT_EQ(recordName, a.expectedRecordName());
    EXPECT_EQ(recordName.size(), 64);

    auto unassigned = std::make_shared<ZEBDownload>();
    unassigned->setRecordID(QStringLiteral("U-1"));
    auto local = std::make_shared<ZEBLocalDownload>();
    local->setRecordID(QStringLiteral("L-1"));
    auto other = std::make_shared<ZEBDownload>();
    other->setRecordID(QStringLiteral("O-1"));
    a->setUnassignedDownloads({unassigned});
    // Each of the three lists gets one entry with an ID of its own, so entries restored into the
    // wrong list would show.
    a->setDownloadsOnThisMac({local});
    a->setDownloadsOnOtherMacs({{QStringLiteral("mac-x"), {other}}});
    a->setSubscriptionID(QStringLiteral("macSubscriptionID"), QStringLiteral("macPushSub"));
    a->setLocalDevice(a->localDevice());
    a->localDevice()->setStatus(ZEBDeviceStatusUnavailable); // quit while offline
    // Writes the state set above to the defaults; the next launch reads it from there.
    a->_updateUserDefaults();
    EXPECT_EQ(a.defaults->string(QStringLiteral("macSubscriptionID")), QStringLiteral("macPushSub"));

    a.launch();
    EXPECT_EQ(a->localDevice()->recordID(), recordName);
    EXPECT_TRUE(a->localDevice()->dateSynced().isValid());
    ASSERT_EQ(a->unassignedDownloads().size(), 1u);
    EXPECT_EQ(a->unassignedDownloads()[0]->recordID(), QStringLiteral("U-1"));
    ASSERT_EQ(a->downloadsOnThisMac().size(), 1u);
    EXPECT_EQ(a->downloadsOnThisMac()[0]->recordID(), QStringLiteral("L-1"));
    ASSERT_EQ(a->downloadsOnOtherMacs()[QStringLiteral("mac-x")].size(), 1u);
    EXPECT_EQ(a->subscriptionID(QStringLiteral("macSubscriptionID")), QStringLiteral("macPushSub"));
    // Restored as offline: creation marks it available again, in the record too.
    EXPECT_TRUE(a->isSyncing());
    // The restored device was saved as unavailable, so the start itself begins an upload. The
    // status can be checked once that step has ended.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !a->isSyncing(); }, kWaitMs));
    EXPECT_EQ(a->localDevice()->status(), ZEBDeviceStatusAvailable);
    EXPECT_TRUE(a->localDevice()->changesSynced());

    // An empty subscription ID takes the key out of the defaults instead of storing an empty
    // string.
    a->setSubscriptionID(QStringLiteral("macSubscriptionID"), QString());
    a->_updateUserDefaults();
    EXPECT_FALSE(a.defaults->isStored(QStringLiteral("macSubscriptionID")));

    // The same suite on a machine with another serial number: not this Mac.
    a.identity.serial = QStringLiteral("SERIAL-OTHER");
    a.launch();
    EXPECT_NE(a->localDevice()->recordID(), recordName);
    EXPECT_EQ(a->localDevice()->recordID(), a.expectedRecordName());
    EXPECT_FALSE(a->localDevice()->dateSynced().isValid());
    EXPECT_EQ(a->localDevice()->status(), ZEBDeviceStatusAvailable);

    // An unreadable stored list is an empty list.
    {
        ZEBSharedRequestStore store(QFileInfo(a.defaults->filePath()).absolutePath());
        std::vector<ZEBSharedRequestStore::Change> garbage = {
            {ZEBCloudController::registeredMacsKey, QString(), QStringLiteral("garbage"), QByteArray("garbage"), 0}};
        // Every stored row of the list is spoiled, and the row above is added besides, so the list
        // has unreadable content even if nothing had been stored for it.
        for (auto row : sharedRows(*a.defaults)) {
            if (row.list == ZEBCloudController::registeredMacsKey) {
                row.data = QByteArray("garbage");
                garbage.push_back(row);
            }
        }
        qint64 sequence = 0;
        ASSERT_TRUE(store.write(sequence, garbage).ok());
    }
    a.launch();
    EXPECT_TRUE(a->registeredDevices().empty());

    // The extensions take the stored device as it is, without an identity check.
    a.identity.serial = QStringLiteral("SERIAL-THIRD");
    // Taken before the relaunch, so this is still the name made for SERIAL-OTHER. A normal launch
    // under SERIAL-THIRD would replace it, as happened above; launch(true) has to keep it.
    const QString stored = a->localDevice()->recordID();
    a.launch(true);
    EXPECT_EQ(a->localDevice()->recordID(), stored);
}

// A name derived from identifiers that both machines share would make them one device. They get
// random names instead, and since such a name cannot be derived again, it has to come back from
// the stored state.
TEST_P(CloudControllerFrame, MachinesWithoutUsableIdentifiersGetRandomNamesAndStayApart)
{
    // No serial and no network card: both share the all-zero address digest.
    Machine &a = machine(QStringLiteral("Alpha"), QString(), QByteArray(6, '\0'));
    Machine &b = machine(QStringLiteral("Beta"), QString(), QByteArray(6, '\0'));
    EXPECT_EQ(a->localDevice()->MACAddress(), ZEBHostCategory::allZeroHardwareAddressDigest());
    EXPECT_NE(a->localDevice()->recordID(), b->localDevice()->recordID());
    EXPECT_EQ(a->localDevice()->recordID().size(), 64);
    const QString before = a->localDevice()->recordID();
    a.launch();
    EXPECT_EQ(a->localDevice()->recordID(), before) << "a restored identity keeps its name";

    // Alpha syncs twice because Beta has no record yet during the first round; Beta already finds
    // Alpha in its only one.
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());
    EXPECT_EQ(a->localDevice()->name(), QStringLiteral("Alpha"));
    ASSERT_EQ(a->registeredDevices().size(), 1u);
    EXPECT_EQ(a->registeredDevices()[0]->name(), QStringLiteral("Beta"));
    ASSERT_EQ(b->registeredDevices().size(), 1u);
    EXPECT_EQ(b->registeredDevices()[0]->recordID(), a->localDevice()->recordID());

    // A machine whose interfaces cannot be listed and that has no serial.
    Machine &c = machine(QStringLiteral("Gamma"), QString(), std::nullopt);
    EXPECT_EQ(c->localDevice()->MACAddress(), QStringLiteral(""));
    EXPECT_EQ(c->localDevice()->recordID().size(), 64);
}

// Covers the two ways a step is put off: it looks again later while another step runs, and a
// rename waits 2 s so that a newer one can take over its upload.
TEST_P(CloudControllerFrame, BusyStepsWaitAndDebouncedUploadsCollapse)
{
    Machine &a = machine(QStringLiteral("Alpha"), QStringLiteral("SERIAL-A"), address('\x0a'));
    ASSERT_TRUE(a.syncMacs());

    // A Mac sync that finds another step running waits for it to end.
    a->setIsSyncing(true);
    Outcome sync;
    // The flag set by hand stands for a running step. The call neither fails nor completes; after
    // 5 s it has looked again and still found the controller busy.
    a->syncMacsWithCompletionHandler(sync.handler());
    m_clock.advance(5);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(sync.calls, 0);
    // Clearing the flag is not enough for the waiting sync: the clock has to reach its next look.
    a->setIsSyncing(false);
    m_clock.advance(5);
    ASSERT_TRUE(sync.wait());
    EXPECT_TRUE(sync.success);

    // Two renames within 2 s: the first completes YES when its delay ends,
    // one upload carries both.
    a->localDevice()->setName(QStringLiteral("First"));
    a->localDevice()->setNameChangedManually(true);
    a->localDevice()->setChangesSynced(false);
    // Traced in seconds: one is asked at 0 and two at 1. At 2 the delay of one ends, a newer call
    // exists, and it completes without an upload of its own. At 3 the delay of two ends and its
    // upload starts, which needs a real wait for the store.
    Outcome one, two;
    a->changeNameOfMac(a->localDevice(), QString(), one.handler());
    m_clock.advance(1);
    a->localDevice()->setName(QStringLiteral("Second"));
    a->changeNameOfMac(a->localDevice(), QString(), two.handler());
    m_clock.advance(1);
    EXPECT_EQ(one.calls, 1);
    EXPECT_TRUE(one.success);
    EXPECT_EQ(two.calls, 0);
    m_clock.advance(1);
    ASSERT_TRUE(two.wait());
    EXPECT_TRUE(two.success) << two.error.description().toStdString();
    EXPECT_TRUE(a->localDevice()->changesSynced());

    // Two calls in the same instant get different tokens.
    QDateTime token = a->updateMacNameChangesSyncControlDate();
    // Marks the device as having something to send; the calls below name no device.
    a->localDevice()->setChangesSynced(false);
    Outcome x, y;
    a->changeNameOfMac(nullptr, QString(), x.handler());
    a->changeNameOfMac(nullptr, QString(), y.handler());
    // The clock has not moved between the two calls, yet the date must. With equal tokens x would
    // also take itself for the newest call, and both would upload.
    EXPECT_GT(a->updateMacNameChangesSyncControlDate(), token);
    m_clock.advance(2);
    // x is superseded, so it completes during the clock step; y has to wait for the store.
    EXPECT_EQ(x.calls, 1);
    ASSERT_TRUE(y.wait());
    EXPECT_TRUE(y.success);

    // A device that never reached the cloud: YES at once, nothing uploaded.
    auto fresh = std::make_shared<ZEBRegisteredDevice>();
    fresh->setChangesSynced(false);
    a->setRegisteredDevices({fresh});
    Outcome never;
    a->changeNameOfMac(fresh, QStringLiteral("x"), never.handler());
    // Checked without a clock step or a wait, so the completion must have come inside the call.
    EXPECT_EQ(never.calls, 1);
    EXPECT_TRUE(never.success);
}

// Runs each TEST_P above once per backend; the same expectations hold for both.
INSTANTIATE_TEST_SUITE_P(Backends, CloudControllerFrame, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
