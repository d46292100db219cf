/*
 * Lets a test call the cloud database's callback interface as if it returned values. A helper
 * starts one operation, pumps until its completion has filled a local result, and hands back
 * records and error together. Errors from the store are returned, not asserted, so a test can
 * expect them; only a timeout fails the test, and it does so without stopping it. Small builders
 * supply matching probe records, a subscription and store configurations, and a collector object
 * gathers pushes for tests that watch one store react to changes.
 */
#pragma once

#include "ZEBTestSupport.h"
#include "platform/cloud/ZEBCloudDatabase.h"
#include "platform/cloud/ZEBCloudStore.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <optional>

// Synchronous wrappers over the store's asynchronous calls: each waits (on
// real I/O, bounded) for the completion on the main thread.
namespace CloudTest {

// Upper bound in milliseconds, not a delay: a wait ends as soon as its condition holds. In
// queryAll() it covers all batches together.
constexpr int kWaitMs = 15000;

// A silent subscription on "Probe" records (all changes, key "v"), and such a record.
inline ZEBCloudSubscription probeSubscription()
{
    ZEBCloudSubscription subscription(QStringLiteral("probe"), QStringLiteral("Probe"), QStringLiteral("TRUEPREDICATE"), 7);
    ZEBCloudNotificationInfo info;
    info.shouldSendContentAvailable = true;
    // Must stay the same key that probe() writes, since it names the field the pushes are asked to
    // carry.
    info.desiredKeys = {QStringLiteral("v")};
    subscription.setNotificationInfo(info);
    return subscription;
}

inline ZEBCloudRecord probe(const QString &name, const QString &value)
{
    ZEBCloudRecord record(QStringLiteral("Probe"), name);
    record.setObject(QStringLiteral("v"), value);
    return record;
}

// A store on a PostgreSQL database, as the given device.
inline ZEBCloudStoreConfiguration postgres(const QString &connection, const QString &device)
{
    ZEBCloudStoreConfiguration config;
    config.backend = ZEBCloudStoreConfiguration::Backend::PostgreSQL;
    config.connectionString = connection;
    config.deviceID = device;
    return config;
}

// Leaves backend at the configuration's default, unlike postgres(), which sets it explicitly.
inline ZEBCloudStoreConfiguration sqlite(const QString &path, const QString &device)
{
    ZEBCloudStoreConfiguration config;
    config.sqlitePath = path;
    config.deviceID = device;
    return config;
}

// Takes the text after "dbname=" up to the next space: "host=h dbname=test user=u" first becomes
// "test user=u", then "test". Without a "dbname=" the result is empty.
inline QString databaseOf(const QString &connection)
{
    return connection.section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0);
}

struct Saved {
    ZEBCloudRecord record;
    ZEBError error;
};
inline Saved save(ZEBCloudDatabase &db, const ZEBCloudRecord &record)
{
    // The optional tells "not completed yet" from "completed with an error or an empty record". If
    // the wait times out it stays empty, and the caller gets a default Saved besides the failed
    // expectation.
    std::optional<Saved> out;
    db.saveRecord(record, [&](const ZEBCloudRecord &saved, const ZEBError &error) { out = Saved{saved, error}; });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return out.has_value(); }, kWaitMs));
    return out.value_or(Saved{});
}

inline Saved fetch(ZEBCloudDatabase &db, const QString &name)
{
    std::optional<Saved> out;
    db.fetchRecord(name, [&](const ZEBCloudRecord &record, const ZEBError &error) { out = Saved{record, error}; });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return out.has_value(); }, kWaitMs));
    return out.value_or(Saved{});
}

struct Fetched {
    QHash<QString, ZEBCloudRecord> records;
    ZEBError error;
};
// Leaving keys out passes nullopt through to the database, which is distinct from passing an empty
// list.
inline Fetched fetchMany(ZEBCloudDatabase &db, const QStringList &names, const std::optional<QStringList> &keys = std::nullopt)
{
    std::optional<Fetched> out;
    db.fetchRecords(names, keys, [&](const QHash<QString, ZEBCloudRecord> &records, const ZEBError &error) {
        out = Fetched{records, error};
    });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return out.has_value(); }, kWaitMs));
    return out.value_or(Fetched{});
}

struct Modified {
    // A vector and not a hash, so the order of the callbacks and any repeated record stay visible
    // to the test.
    std::vector<std::pair<ZEBCloudRecord, ZEBError>> perRecord;
    bool perRecordAfterCompletion = false;
    QList<ZEBCloudRecord> saved;
    QStringList deleted;
    ZEBError error;
};
inline Modified modify(ZEBCloudDatabase &db, const QList<ZEBCloudRecord> &save, const QStringList &remove)
{
    Modified result;
    bool done = false;
    db.modifyRecords(
        save, remove,
        [&](const ZEBCloudRecord &record, const ZEBError &error) {
            // done is still false while per-record callbacks precede the completion. One that
            // comes after it turns the flag true, and |= keeps it true whatever follows.
            result.perRecordAfterCompletion |= done;
            result.perRecord.emplace_back(record, error);
        },
        [&](const QList<ZEBCloudRecord> &saved, const QStringList &deleted, const ZEBError &error) {
            result.saved = saved;
            result.deleted = deleted;
            result.error = error;
            // Set last, once the result is filled, because the wait ends on it.
            done = true;
        });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs));
    return result;
}

struct Queried {
    QList<ZEBCloudRecord> records;
    // Records delivered before each batch completion: batches of 2, 2 and 1 give [2, 2, 1], with 5
    // entries in records.
    QList<int> batchSizes;
    ZEBError error;
};
// Follows the cursors to the end, as a full fetch of a type does.
inline Queried queryAll(ZEBCloudDatabase &db, const QString &type, int limit)
{
    Queried result;
    bool done = false;
    // Declared before it is assigned so that the lambda can refer to itself and pass itself on to
    // continueQuery().
    std::function<void(const ZEBCloudQueryCursor &, const ZEBError &)> onBatch;
    int batch = 0;
    auto onRecord = [&](const ZEBCloudRecord &record) {
        result.records.append(record);
        ++batch;
    };
    onBatch = [&](const ZEBCloudQueryCursor &cursor, const ZEBError &error) {
        // Counted before the error check, so a batch that fails partway still adds an entry, and
        // the records it delivered stay in the result. The counter then restarts for the next
        // batch.
        result.batchSizes.append(batch);
        batch = 0;
        // A null cursor means nothing is left to fetch, and the error stored is then the empty
        // one. Otherwise done stays false and the wait goes on through the next batch.
        if (error || cursor.isNull()) {
            result.error = error;
            done = true;
            return;
        }
        db.continueQuery(cursor, onRecord, onBatch);
    };
    db.performQuery(type, limit, onRecord, onBatch);
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs));
    return result;
}

struct Subscriptions {
    QList<ZEBCloudSubscription> subscriptions;
    QStringList deleted;
    ZEBError error;
};
inline Subscriptions fetchSubscriptions(ZEBCloudDatabase &db)
{
    std::optional<Subscriptions> out;
    db.fetchAllSubscriptions([&](const QList<ZEBCloudSubscription> &subs, const ZEBError &error) {
        // A fetch deletes nothing, so the deleted list is left empty; modifySubscriptions() fills
        // it.
        out = Subscriptions{subs, {}, error};
    });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return out.has_value(); }, kWaitMs));
    return out.value_or(Subscriptions{});
}
inline Subscriptions modifySubscriptions(ZEBCloudDatabase &db, const QList<ZEBCloudSubscription> &save, const QStringList &remove)
{
    std::optional<Subscriptions> out;
    db.modifySubscriptions(save, remove, [&](const QList<ZEBCloudSubscription> &saved, const QStringList &deleted,
                                             const ZEBError &error) { out = Subscriptions{saved, deleted, error}; });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return out.has_value(); }, kWaitMs));
    return out.value_or(Subscriptions{});
}

inline std::pair<ZEBCloudAccountStatus, ZEBError> accountStatus(ZEBCloudDatabase &db)
{
    std::optional<std::pair<ZEBCloudAccountStatus, ZEBError>> out;
    db.accountStatus([&](ZEBCloudAccountStatus status, const ZEBError &error) { out = std::make_pair(status, error); });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return out.has_value(); }, kWaitMs));
    // A timeout yields CouldNotDetermine with an empty error, so the failed expectation is what
    // sets it apart from a store that reports this status itself.
    return out.value_or(std::make_pair(ZEBCloudAccountStatus::CouldNotDetermine, ZEBError()));
}

// Registers a store for pushes and collects what arrives.
class PushCollector : public QObject
{
public:
    explicit PushCollector(ZEBCloudStore &store) : m_store(store)
    {
        // Connected before registering, so a push that arrives during registration is collected
        // too. Passing this as context ends the connection when the collector is destroyed.
        connect(&store, &ZEBCloudDatabase::pushReceived, this, [this](const QVariantMap &info) { pushes.append(info); });
        store.registerForPushes();
        // Returns only once the store listens, so a test can make its change right after
        // construction.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return store.isListening(); }, kWaitMs));
    }
    // Waits for a push about recordName with reason fo and returns it.
    std::optional<QVariantMap> waitFor(const QString &recordName, int reason, int timeoutMs = kWaitMs)
    {
        std::optional<QVariantMap> found;
        // Each poll scans the whole list from the start, so a push that came before the call also
        // matches. Matches are not removed: a second call with the same arguments finds the same
        // push again. The result of the wait is not asserted, so a test can use a short timeout
        // and expect nullopt to show that no such push came.
        ZEBTestSupport::waitUntil([&] {
            for (const auto &push : pushes) {
                const QVariantMap query = qry(push);
                if (query.value(QStringLiteral("rid")).toString() == recordName && query.value(QStringLiteral("fo")).toInt() == reason) {
                    found = push;
                    return true;
                }
            }
            return false;
        }, timeoutMs);
        return found;
    }
    // Unwraps the nested ck and qry maps. A missing level gives an empty map, so other kinds of
    // push simply fail to match.
    static QVariantMap qry(const QVariantMap &push)
    {
        return push.value(QStringLiteral("ck")).toMap().value(QStringLiteral("qry")).toMap();
    }
    // The record names of the pushes so far, in the order they arrived.
    QStringList recordNames() const
    {
        // A push without a rid adds an empty string, which keeps the indexes in step with pushes.
        QStringList names;
        for (const auto &push : pushes)
            names.append(qry(push).value(QStringLiteral("rid")).toString());
        return names;
    }
    QList<QVariantMap> pushes;

private:
    ZEBCloudStore &m_store;
};

} // namespace CloudTest
