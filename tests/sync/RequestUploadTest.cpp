// The upload of requests when more than one process of the user writes them:
// an extension that stores a request the app then runs, several extensions at
// once, more requests than the store takes in one operation, and a request
// that changes while its save is under way.

#include "SyncTestSupport.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"

#include <QDir>

using namespace SyncTest;

namespace {

struct Stored
{
    ZEBDownloadState state = ZEBDownloadStateNone;
    qint64 size = 0;
};

std::optional<Stored> storedRequest(ZEBCloudDatabase &db, const QString &name)
{
    std::optional<ZEBCloudRecord> result;
    ZEBError error;
    db.fetchRecord(name, [&](const ZEBCloudRecord &record, const ZEBError &e) {
        result = record;
        error = e;
    });
    if (!ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs) || error)
        return std::nullopt;
    ZEBDownload download;
    ZEBCloudController::fillDownloadFromRecord(download, *result);
    return Stored{download.downloadState(), qint64(download.filesize())};
}

int storedRequestCount(ZEBCloudController &c)
{
    std::optional<int> count;
    c.fetchAllRecordsOfType(ZEBCloudController::downloadRecordType,
                            [&](const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &) {
                                count = records ? int(records->size()) : -1;
                            });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return count.has_value(); }, kWaitMs));
    return count.value_or(-1);
}

template<typename List>
auto withLink(const List &list, const QUrl &url) -> typename List::value_type
{
    for (const auto &download : list) {
        if (download->url() == url)
            return download;
    }
    return nullptr;
}

class RequestUpload : public DownloadFolderSyncFixture
{
protected:

    // Another process of the same machine (the share tool, an intents call):
    // the extensions' controller on the app's suite, with a connection of its own.
    Machine &extensionOf(Machine &app, const QString &name, bool scripted = false)
    {
        Machine &process = machine(name, app.identity.serial, app.identity.address, scripted);
        process.identity = app.identity;
        process.defaults = app.defaults;
        process.launch(true);
        return process;
    }

    bool add(Machine &m, const QUrl &url, const ZEBCloudController::DeviceList &macs, ZEBError *error = nullptr)
    {
        Outcome outcome;
        m->addDownloadAtURL(url, macs, QUrl(), QString(), outcome.handler());
        const bool done = ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return outcome.calls > 0; }, kWaitMs);
        if (error)
            *error = outcome.error;
        return done && outcome.success;
    }

};

} // namespace

// The share tool stores a request for this computer; the app takes it in
// before the tool's upload has answered, runs it, and its outcome reaches the
// store, for one share after another.
TEST_P(RequestUpload, ARequestAnotherProcessStoredRunsHereAndItsOutcomeReachesTheStore)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ASSERT_TRUE(app.syncMacs());
    Machine &share = extensionOf(app, QStringLiteral("alpha-share"));
    ASSERT_NE(share->localDevice(), nullptr);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const QUrl link(QStringLiteral("http://127.0.0.1:9/file-%1.zip").arg(round));
        Outcome shared;
        share->addDownloadAtURL(link, {share->localDevice()}, QUrl(), QString(), shared.handler());
        // Only the app makes files in the download folder.
        EXPECT_TRUE(QDir(m_downloads.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        app->reloadDownloadsFromShareExtension();
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return shared.calls > 0; }, kWaitMs));
        EXPECT_TRUE(shared.success);
        EXPECT_FALSE(shared.error) << shared.error.description().toStdString();

        const auto here = withLink(app->downloadsOnThisMac(), link);
        ASSERT_NE(here, nullptr);
        ASSERT_FALSE(here->dateSynced().isValid()) << "the app holds the request as not yet uploaded";
        // The app's engine runs it to the end before its next sync.
        here->setDownloadState(ZEBDownloadStateDownloading);
        here->setModificationDate(ZEBBaseSyncObject::distantFuture());
        here->setFilesize(4096);
        here->setDownloadState(ZEBDownloadStateFinished);
        here->setChangesSynced(false);

        ASSERT_TRUE(syncDownloads(app));
        EXPECT_FALSE(app->lastEncounteredError()) << app->lastEncounteredError().description().toStdString();
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return here->changesSynced(); }, kWaitMs));
        const auto stored = storedRequest(*app.store, here->recordID());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->state, ZEBDownloadStateFinished);
        EXPECT_EQ(stored->size, 4096);
        EXPECT_EQ(storedRequestCount(*app), round);
        EXPECT_EQ(withLink(app->downloadsOnThisMac(), link), here) << "listed once";
    }
}

// Each intents process uploads only what it made itself, so another
// process's request, uploaded meanwhile by its own process, never turns its
// answer into a failure.
TEST_P(RequestUpload, ConcurrentExtensionsEachUploadTheirOwnRequests)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ASSERT_TRUE(app.syncMacs());
    Machine &first = extensionOf(app, QStringLiteral("alpha-intents-1"), true);
    Machine &second = extensionOf(app, QStringLiteral("alpha-intents-2"), true);

    // The first call's save is slow; the second call starts meanwhile and
    // finds the first one's request in the shared lists.
    first.scripted->holdModifies = true;
    Outcome firstAnswer;
    const QUrl firstLink(QStringLiteral("https://example.com/one.zip"));
    first->addDownloadAtURL(firstLink, {}, QUrl(), QString(), firstAnswer.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return !first.scripted->held.empty(); }, kWaitMs));

    second->reloadDownloadsFromShareExtension();
    ASSERT_NE(withLink(second->unassignedDownloads(), firstLink), nullptr);
    ZEBError error;
    EXPECT_TRUE(add(second, QUrl(QStringLiteral("https://example.com/two.zip")), {}, &error));
    EXPECT_FALSE(error) << error.description().toStdString();
    ASSERT_FALSE(second.scripted->savedNames.empty());
    EXPECT_EQ(second.scripted->savedNames.back().size(), 1) << "only its own request";

    first.scripted->releaseHeld();
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return firstAnswer.calls > 0; }, kWaitMs));
    EXPECT_TRUE(firstAnswer.success);
    EXPECT_FALSE(firstAnswer.error) << firstAnswer.error.description().toStdString();
    EXPECT_EQ(storedRequestCount(*app), 2);
}

// A record the store already holds under the request's name counts as
// uploaded; the others of the batch go in all the same.
TEST_P(RequestUpload, ARequestTheStoreAlreadyHoldsIsAdoptedAndTheOthersGoIn)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ASSERT_TRUE(app.syncMacs());
    ZEBCloudController::DownloadList waiting;
    for (int i = 0; i < 3; ++i) {
        auto download = std::make_shared<ZEBDownload>();
        download->setRecordID(QStringLiteral("REQUEST-%1").arg(i));
        download->setMacRecordID(QStringLiteral(""));
        download->setUrl(QUrl(QStringLiteral("https://example.com/%1.zip").arg(i)));
        download->setFilename(QStringLiteral("%1.zip").arg(i));
        download->setFilesize(-1);
        download->setDownloadState(ZEBDownloadStateUnsynced);
        download->setCreationDate(ZEBDispatch::now());
        download->setModificationDate(ZEBDispatch::now());
        waiting.push_back(download);
    }
    // An earlier attempt stored the first one; its answer never came.
    std::optional<ZEBError> stored;
    app.store->modifyRecords({ZEBCloudController::recordFromDownload(*waiting[0])}, {}, nullptr,
                             [&](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &e) { stored = e; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return stored.has_value(); }, kWaitMs));
    ASSERT_FALSE(*stored);
    app->setUnassignedDownloads(waiting);

    Outcome upload;
    app->syncUnsyncedDownloadsToCloudWithCompletionHandler(upload.handler());
    ASSERT_TRUE(upload.wait());
    EXPECT_TRUE(upload.success);
    EXPECT_FALSE(upload.error) << upload.error.description().toStdString();
    EXPECT_FALSE(app->lastEncounteredError());
    for (const auto &download : waiting) {
        EXPECT_TRUE(download->dateSynced().isValid()) << download->recordID().toStdString();
        EXPECT_TRUE(download->changesSynced()) << download->recordID().toStdString();
    }
    EXPECT_EQ(storedRequestCount(*app), 3);
}

// More requests than the store takes in one operation, made while it cannot
// be reached, all arrive once it is back, once each; their removal goes in
// slices too.
TEST_P(RequestUpload, AThousandRequestsMadeOfflineAllArriveOnceEach)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'), true);
    ASSERT_TRUE(app.syncMacs());
    ZEBCloudController::DownloadList waiting;
    for (int i = 0; i < 1000; ++i) {
        auto download = std::make_shared<ZEBDownload>();
        download->setRecordID(QStringLiteral("OFFLINE-%1").arg(i, 4, 10, QLatin1Char('0')));
        download->setMacRecordID(QStringLiteral(""));
        download->setUrl(QUrl(QStringLiteral("https://example.com/%1.zip").arg(i)));
        download->setFilesize(-1);
        download->setDownloadState(ZEBDownloadStateUnsynced);
        download->setCreationDate(ZEBDispatch::now());
        download->setModificationDate(ZEBDispatch::now());
        waiting.push_back(download);
    }
    app->setUnassignedDownloads(waiting);

    app.scripted->modifyScript.push_back(ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable, QStringLiteral("offline")));
    app.scripted->modifyScript.push_back(ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable, QStringLiteral("offline")));
    app.scripted->modifyScript.push_back(ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable, QStringLiteral("offline")));
    Outcome offline;
    app->syncUnsyncedDownloadsToCloudWithCompletionHandler(offline.handler());
    ASSERT_TRUE(offline.wait());
    EXPECT_EQ(offline.error.code(), ZEBCloudErrorNetworkUnavailable);
    EXPECT_TRUE(std::none_of(waiting.begin(), waiting.end(), [](const auto &d) { return d->dateSynced().isValid(); }));

    Outcome back;
    app->syncUnsyncedDownloadsToCloudWithCompletionHandler(back.handler());
    ASSERT_TRUE(back.wait(60000));
    EXPECT_TRUE(back.success);
    EXPECT_FALSE(back.error) << back.error.description().toStdString();
    EXPECT_TRUE(std::all_of(waiting.begin(), waiting.end(), [](const auto &d) { return d->dateSynced().isValid(); }));
    for (const QStringList &names : app.scripted->savedNames)
        EXPECT_LE(names.size(), ZEBCloudDatabase::kMaxItemsPerOperation);
    EXPECT_EQ(storedRequestCount(*app), 1000);

    // Sent again (a retry after a lost answer): nothing is stored twice.
    for (const auto &download : waiting)
        download->setDateSynced(QDateTime());
    Outcome again;
    app->syncUnsyncedDownloadsToCloudWithCompletionHandler(again.handler());
    ASSERT_TRUE(again.wait(60000));
    EXPECT_FALSE(again.error) << again.error.description().toStdString();
    EXPECT_EQ(storedRequestCount(*app), 1000);

    for (const auto &download : waiting)
        app->removeDownload(download, nullptr);
    Outcome removed;
    app->_removeDownloadsWithCompletionHandler(removed.handler());
    ASSERT_TRUE(removed.wait(60000));
    EXPECT_FALSE(removed.error) << removed.error.description().toStdString();
    EXPECT_EQ(storedRequestCount(*app), 0);
    EXPECT_TRUE(app->deletedDownloads().empty());
}

// A request that changes while the save of its earlier change is under way
// stays unsynced and its new state follows.
TEST_P(RequestUpload, AChangeDuringASaveIsNotMarkedSyncedAndGoesUpNext)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'), true);
    ASSERT_TRUE(app.syncMacs());
    ASSERT_TRUE(add(app, QUrl(QStringLiteral("https://example.com/burst.zip")), {app->localDevice()}));
    const auto here = app->downloadsOnThisMac().front();
    ASSERT_TRUE(here->changesSynced());

    here->setDownloadState(ZEBDownloadStateDownloading);
    here->setChangesSynced(false);
    app.scripted->holdModifies = true;
    Outcome save;
    app->_syncUpdatedDownloads(save.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return !app.scripted->held.empty(); }, kWaitMs));
    // The transfer ends before the save answers.
    here->setFilesize(2048);
    here->setDownloadState(ZEBDownloadStateFinished);
    here->setModificationDate(ZEBBaseSyncObject::distantFuture());
    here->setChangesSynced(false);
    app.scripted->releaseHeld();
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return save.calls > 0; }, kWaitMs));
    EXPECT_FALSE(here->changesSynced()) << "the store holds the state before the change";

    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return here->changesSynced(); }, kWaitMs));
    const auto stored = storedRequest(*app.store, here->recordID());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->state, ZEBDownloadStateFinished);
    EXPECT_EQ(stored->size, 2048);
}

// Links saved together go up in one save (in slices where the store's limit
// demands), and each link hears only its own request's outcome: a record the
// store refuses fails alone, a failed operation fails them all.
TEST_P(RequestUpload, LinksSavedTogetherGoUpInOneSaveAndEachHearsItsOwnOutcome)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ASSERT_TRUE(app.syncMacs());
    struct Case
    {
        const char *name;
        int links;
        std::vector<int> refused;
        std::optional<int> operationError;
        std::vector<qsizetype> saves;
    };
    const Case cases[] = {
        {"together", 5, {}, std::nullopt, {5}},
        {"more than one operation takes", 450, {}, std::nullopt, {400, 50}},
        {"one record refused", 4, {2}, std::nullopt, {4}},
        {"the operation fails", 3, {}, ZEBCloudErrorNetworkUnavailable, {3}},
    };
    int stored = 0;
    int process = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Machine &intents = extensionOf(app, QStringLiteral("alpha-intents-%1").arg(++process), true);
        QList<QUrl> links;
        for (int i = 0; i < c.links; ++i)
            links.append(QUrl(QStringLiteral("https://example.com/%1/%2.zip").arg(process).arg(i)));
        for (const int i : c.refused)
            intents.scripted->refusedLinks.insert(links[i].toString());
        if (c.operationError)
            intents.scripted->modifyScript.push_back(ZEBCloudErrors::make(*c.operationError, QStringLiteral("offline")));

        std::optional<std::vector<ZEBError>> errors;
        intents->addUnassignedDownloadsAtURLs(links, [&](const std::vector<ZEBError> &e) { errors = e; });
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return errors.has_value(); }, 4 * kWaitMs));
        ASSERT_EQ(errors->size(), size_t(c.links));
        std::vector<qsizetype> saves;
        for (const QStringList &names : intents.scripted->savedNames)
            saves.push_back(names.size());
        EXPECT_EQ(saves, c.saves);
        for (int i = 0; i < c.links; ++i) {
            const bool refused = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
            const int expected = refused ? ZEBCloudErrorInvalidArguments : c.operationError.value_or(0);
            EXPECT_EQ((*errors)[size_t(i)].code(), expected) << i;
            const auto request = withLink(intents->unassignedDownloads(), links[i]);
            ASSERT_NE(request, nullptr) << i;
            EXPECT_EQ(request->dateSynced().isValid(), expected == 0) << i;
            stored += expected == 0 ? 1 : 0;
        }
        EXPECT_EQ(storedRequestCount(*app), stored);
    }
}

// Callers that arrive while a step runs queue for its end instead of polling:
// the Mac-sync callers share one fetch, and new requests go up at once.
TEST_P(RequestUpload, CallersQueueOnTheRunningStepAndShareOneMacSync)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'), true);
    ASSERT_TRUE(app.syncMacs());
    Machine &intents = extensionOf(app, QStringLiteral("alpha-intents"), true);

    intents->setIsSyncing(true);
    std::vector<Outcome> status(50);
    for (Outcome &outcome : status)
        intents->syncMacsWithCompletionHandler(outcome.handler());
    Outcome saved;
    intents->addDownloadAtURL(QUrl(QStringLiteral("https://example.com/queued.zip")), {}, QUrl(), QString(), saved.handler());
    ZEBTestSupport::drainMainQueue();
    const int queriesBefore = intents.scripted->queryCalls;
    intents->setIsSyncing(false);

    // No virtual time passes: nobody waits for a retry timer.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return saved.calls > 0 && std::all_of(status.begin(), status.end(), [](const Outcome &o) { return o.calls > 0; });
    }, kWaitMs));
    for (const Outcome &outcome : status) {
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.success);
    }
    EXPECT_TRUE(saved.success);
    EXPECT_FALSE(saved.error);
    EXPECT_EQ(intents.scripted->queryCalls - queriesBefore, 1) << "one Mac fetch for all fifty callers";
    EXPECT_EQ(storedRequestCount(*app), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, RequestUpload, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
