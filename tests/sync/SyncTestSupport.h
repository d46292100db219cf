#pragma once

#include "ZEBTestPostgres.h"
#include "ZEBTestSupport.h"

#include "libraries/base/ZEBDigests.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBHostCategory.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/cloud/ZEBCloudFaultInjectingDatabase.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "platform/power/ZEBIdleTime.h"
#include "platform/requests/ZEBSharedRequestStore.h"
#include "sync/ZEBCloudController.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <deque>
#include <optional>

namespace SyncTest {

constexpr int kWaitMs = 15000;

enum class Backend { SQLite, PostgreSQL };

inline std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

// Forwards to a real store, but lets a test fail chosen calls of one kind
// (the n-th record modification, the n-th query batch, ...) with a given
// error, as a store that misbehaves in the middle of a sync would.
class ScriptedDatabase final : public ZEBCloudDatabase
{
public:
    explicit ScriptedDatabase(ZEBCloudDatabase *inner) : m_inner(inner)
    {
        connect(inner, &ZEBCloudDatabase::pushReceived, this, &ZEBCloudDatabase::pushReceived);
    }

    // Each call of the kind takes the next entry: an error fails it, nullopt lets it through.
    std::deque<std::optional<ZEBError>> modifyScript;
    std::deque<std::optional<ZEBError>> fetchScript;
    std::deque<std::optional<ZEBError>> queryScript;
    int modifyCalls = 0;
    int queryCalls = 0;
    // Record modifications that never answer, as on a connection that hangs.
    bool swallowModifies = false;
    QStringList lastDeleted;
    // The names each record modification was asked to save, in call order.
    std::vector<QStringList> savedNames;
    // Record modifications wait here until releaseHeld(), as on a slow store.
    bool holdModifies = false;
    std::vector<std::function<void()>> held;
    void releaseHeld()
    {
        holdModifies = false;
        auto calls = std::move(held);
        held.clear();
        for (auto &call : calls)
            call();
    }
    // Records the queries leave out, as if written after the query ran.
    QSet<QString> hiddenRecords;
    // Records of these links fail alone with this item error (the store
    // saves the others of the operation), as a store that refuses one record would.
    QSet<QString> refusedLinks;
    ZEBError refusal = ZEBCloudErrors::make(ZEBCloudErrorInvalidArguments, QStringLiteral("refused"));
    // Records whose deletion the store refuses as changed meanwhile (14),
    // while the other deletions of the same call go through.
    QSet<QString> refusedDeletes;

    QString deviceID() const override { return m_inner->deviceID(); }
    void fetchRecords(const QStringList &names, const std::optional<QStringList> &keys, RecordsCompletion completion) override
    {
        if (auto error = next(fetchScript)) {
            ZEBDispatch::main([completion, error = *error] { completion({}, error); });
            return;
        }
        m_inner->fetchRecords(names, keys, std::move(completion));
    }
    void modifyRecords(const QList<ZEBCloudRecord> &save, const QStringList &remove, PerRecordSaveBlock perRecord,
                       ModifyCompletion completion) override
    {
        ++modifyCalls;
        lastDeleted = remove;
        QStringList names;
        for (const auto &record : save)
            names.append(record.recordName());
        savedNames.push_back(names);
        if (holdModifies) {
            held.push_back([this, save, remove, perRecord = std::move(perRecord), completion = std::move(completion)]() mutable {
                m_inner->modifyRecords(save, remove, std::move(perRecord), std::move(completion));
            });
            return;
        }
        if (swallowModifies)
            return;
        if (auto error = next(modifyScript)) {
            ZEBDispatch::main([completion, error = *error] { completion({}, {}, error); });
            return;
        }
        std::vector<std::pair<QString, ZEBError>> refused;
        QList<ZEBCloudRecord> kept;
        for (const auto &record : save) {
            if (refusedLinks.contains(record.object(QStringLiteral("url")).toString()))
                refused.emplace_back(record.recordName(), refusal);
            else
                kept.append(record);
        }
        QStringList removed;
        for (const QString &name : remove) {
            if (refusedDeletes.contains(name))
                refused.emplace_back(name, ZEBCloudErrors::make(ZEBCloudErrorServerRecordChanged));
            else
                removed.append(name);
        }
        if (refused.empty()) {
            m_inner->modifyRecords(save, remove, std::move(perRecord), std::move(completion));
            return;
        }
        m_inner->modifyRecords(kept, removed, std::move(perRecord),
                               [refused, completion = std::move(completion)](const QList<ZEBCloudRecord> &saved,
                                                                             const QStringList &deleted, const ZEBError &error) {
                                   if (error && error.code() != ZEBCloudErrorPartialFailure) {
                                       completion(saved, deleted, error);
                                       return;
                                   }
                                   auto items = refused;
                                   for (auto &item : error.itemErrors())
                                       items.push_back(std::move(item));
                                   completion(saved, deleted, ZEBCloudErrors::partialFailure(items));
                               });
    }
    void continueQuery(const ZEBCloudQueryCursor &cursor, QueryRecordBlock block, QueryCompletion completion) override
    {
        ++queryCalls;
        if (auto error = next(queryScript)) {
            ZEBDispatch::main([completion, error = *error] { completion({}, error); });
            return;
        }
        m_inner->continueQuery(cursor, [this, block = std::move(block)](const ZEBCloudRecord &record) {
            if (!hiddenRecords.contains(record.recordName()))
                block(record);
        }, std::move(completion));
    }
    void fetchAllSubscriptions(SubscriptionsCompletion completion) override { m_inner->fetchAllSubscriptions(std::move(completion)); }
    void modifySubscriptions(const QList<ZEBCloudSubscription> &save, const QStringList &ids,
                             ModifySubscriptionsCompletion completion) override
    {
        m_inner->modifySubscriptions(save, ids, std::move(completion));
    }
    void registerForPushes() override { m_inner->registerForPushes(); }
    void unregisterForPushes() override { m_inner->unregisterForPushes(); }
    bool isRegisteredForPushes() const override { return m_inner->isRegisteredForPushes(); }
    void accountStatus(AccountStatusCompletion completion) override { m_inner->accountStatus(std::move(completion)); }
    void fetchKeyValues(KeyValuesCompletion completion) override { m_inner->fetchKeyValues(std::move(completion)); }
    void writeKeyValues(const QList<ZEBCloudKeyValueEntry> &entries, ErrorCompletion completion) override
    {
        m_inner->writeKeyValues(entries, std::move(completion));
    }

private:
    static std::optional<ZEBError> next(std::deque<std::optional<ZEBError>> &script)
    {
        if (script.empty())
            return std::nullopt;
        std::optional<ZEBError> entry = script.front();
        script.pop_front();
        return entry;
    }
    ZEBCloudDatabase *m_inner;
};

// What a completion reported, and how often.
struct Outcome
{
    int calls = 0;
    bool success = false;
    ZEBError error;
    ZEBCloudController::CompletionHandler handler()
    {
        return [this](bool ok, const ZEBError &e) {
            ++calls;
            success = ok;
            error = e;
        };
    }
    bool wait(int ms = kWaitMs)
    {
        return ZEBTestSupport::waitUntil([this] { return calls > 0; }, ms);
    }
};

// One machine of the user: its identity, its own app-group suite, its own
// connection to the shared store and its controller.
// The rows of the shared request lists beside a suite, as another program reads them.
inline std::vector<ZEBSharedRequestStore::Row> sharedRows(ZEBDefaults &defaults)
{
    ZEBSharedRequestStore store(QFileInfo(defaults.filePath()).absolutePath());
    std::vector<ZEBSharedRequestStore::Row> rows;
    qint64 sequence = 0;
    (void)store.load(rows, sequence);
    return rows;
}

struct Machine
{
    ZEBStaticHostIdentity identity;
    ZEBDefaults *defaults = nullptr;
    std::unique_ptr<ZEBCloudStore> store;
    std::unique_ptr<ScriptedDatabase> scripted;
    std::unique_ptr<ZEBCloudFaultInjectingDatabase> faults;
    std::unique_ptr<ZEBCloudController> controller;
    ZEBCloudKeyValueStore *keyValueStore = nullptr;
    std::unique_ptr<ZEBCookieStorage> cookies;
    // The machine's own standard defaults (its notification switches).
    ZEBDefaults *standard = nullptr;
    // What the controller follows; null = nothing.
    ZEBPowerEvents *power = nullptr;
    ZEBIdleTime *idle = nullptr;
    ZEBReachability *reachability = nullptr;
    ZEBNotificationCenter *center = nullptr;
    int resets = 0;

    ZEBCloudController &operator*() { return *controller; }
    ZEBCloudController *operator->() { return controller.get(); }

    // Makes (or re-makes, as a relaunch would) the controller on the same suite and identity.
    void launch(bool extension = false, int batchSize = 0)
    {
        controller.reset();
        ZEBCloudController::Configuration configuration;
        configuration.database = scripted ? static_cast<ZEBCloudDatabase *>(scripted.get())
                               : faults   ? static_cast<ZEBCloudDatabase *>(faults.get())
                                          : store.get();
        configuration.defaults = defaults;
        configuration.identity = &identity;
        configuration.extensionBuild = extension;
        configuration.resetAppAndQuit = [this] { ++resets; };
        configuration.fetchBatchSize = batchSize;
        configuration.keyValueStore = keyValueStore;
        configuration.cookieStorage = cookies.get();
        configuration.standardDefaults = standard;
        configuration.powerEvents = power;
        configuration.idleTime = idle;
        configuration.reachability = reachability;
        configuration.notificationCenter = center;
        controller = std::make_unique<ZEBCloudController>(configuration);
    }

    // Hands the store's pushes to the controller, as the app does, once the
    // store listens.
    bool listen()
    {
        QObject::connect(store.get(), &ZEBCloudDatabase::pushReceived, controller.get(),
                         &ZEBCloudController::handleRemoteNotification);
        store->registerForPushes();
        return ZEBTestSupport::waitUntil([this] { return store->isListening(); }, kWaitMs);
    }

    QString macAddressDigest() const
    {
        return ZEBHostCategory::identityDigest(ZEBHostCategory::saltedHardwareAddress(identity.address.value_or(QByteArray())));
    }
    QString serialDigest() const { return ZEBHostCategory::identityDigest(ZEBHostCategory::saltedSerialNumber(identity.serial)); }
    // The record name the identity must give: sha256hex(MA + sN).
    QString expectedRecordName() const { return Data::sha256HexFrom((macAddressDigest() + serialDigest()).toUtf8()); }

    bool syncMacs()
    {
        Outcome outcome;
        controller->syncMacsWithCompletionHandler(outcome.handler());
        return outcome.wait() && outcome.success;
    }
};

class SyncFixture : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        m_clock.install();
        if (GetParam() == Backend::PostgreSQL) {
            m_cluster = ZEBTestPostgres::shared();
            ASSERT_NE(m_cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
            m_connectionString = m_cluster->createDatabase();
            ASSERT_FALSE(m_connectionString.isEmpty());
        } else {
            ASSERT_TRUE(m_folder.isValid());
        }
    }
    void TearDown() override
    {
        m_machines.clear();
        m_clock.uninstall();
    }

    ZEBCloudStoreConfiguration storeConfiguration(const QString &device) const
    {
        ZEBCloudStoreConfiguration config;
        config.deviceID = device;
        if (GetParam() == Backend::PostgreSQL) {
            config.backend = ZEBCloudStoreConfiguration::Backend::PostgreSQL;
            config.connectionString = m_connectionString;
            if (m_namedSessions)
                config.connectionString += QStringLiteral(" application_name=") + sessionName(device);
        } else {
            config.sqlitePath = m_folder.path() + QStringLiteral("/CloudStore.sqlite");
        }
        return config;
    }

    // A machine with the given serial and hardware address (nullopt: no
    // interface list at all); scripted puts a ScriptedDatabase in front of its store.
    Machine &machine(const QString &name, const QString &serial, std::optional<QByteArray> address, bool scripted = false,
                     int batchSize = 0, bool faults = false)
    {
        static int counter = 0;
        auto m = std::make_unique<Machine>();
        m->identity.serial = serial;
        m->identity.address = address;
        m->identity.model = QStringLiteral("MacBookPro18,1");
        m->identity.hostName = name;
        m->identity.loginName = QStringLiteral("tester");
        m->defaults = ZEBDefaults::suite(QStringLiteral("corvane.sync.test.%1.%2").arg(name).arg(++counter));
        m->standard = ZEBDefaults::suite(QStringLiteral("corvane.sync.test.standard.%1.%2").arg(name).arg(counter));
        m->store = std::make_unique<ZEBCloudStore>(storeConfiguration(name));
        m->cookies = std::make_unique<ZEBCookieStorage>(m_folder.path() + QStringLiteral("/Cookies-%1-%2.sqlite").arg(name).arg(counter));
        if (scripted)
            m->scripted = std::make_unique<ScriptedDatabase>(m->store.get());
        else if (faults)
            m->faults = std::make_unique<ZEBCloudFaultInjectingDatabase>(m->store.get());
        m->launch(false, batchSize);
        m_machines.push_back(std::move(m));
        return *m_machines.back();
    }

    // The application_name of a machine's store connection when the sessions are named.
    static QString sessionName(const QString &device) { return QStringLiteral("corvane-") + device; }
    // The database the PostgreSQL machines share.
    QString databaseName() const
    {
        const qsizetype at = m_connectionString.indexOf(QStringLiteral("dbname="));
        return at < 0 ? QString() : m_connectionString.mid(at + 7).section(QLatin1Char(' '), 0, 0);
    }

    static QByteArray address(char last) { return QByteArray("\x02\x11\x22\x33\x44", 5) + last; }

    ZEBVirtualClock m_clock;
    ZEBTestPostgres *m_cluster = nullptr;
    QString m_connectionString;
    // Gives each machine's PostgreSQL connection a name of its own, so that a
    // test can end one machine's session on the server.
    bool m_namedSessions = false;
    QTemporaryDir m_folder;
    std::vector<std::unique_ptr<Machine>> m_machines;
};

// Machines whose downloads land in a folder of the test's own.
class DownloadFolderSyncFixture : public SyncFixture
{
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        ASSERT_TRUE(m_downloads.isValid());
        ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(m_downloads.path()));
    }
    void TearDown() override
    {
        SyncFixture::TearDown();
        ZEBCorvaneCommons::setDownloadFolderURL(QUrl());
    }

    // The whole chain; its debounce is short during a refresh sync and the
    // clock only follows real time while the store works.
    bool syncDownloads(Machine &m, ZEBError *error = nullptr)
    {
        Outcome outcome;
        m->syncDownloadsWithCompletionHandler(outcome.handler());
        const bool done = ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return outcome.calls > 0; }, kWaitMs);
        if (error)
            *error = outcome.error;
        return done && outcome.success;
    }

    QTemporaryDir m_downloads;
};

} // namespace SyncTest
