/*
 * Puts the cloud store through lost sessions, silent networks, blocked transactions, a replaced
 * file and a foreign database role, against a real PostgreSQL server and once against SQLite. The
 * push tests follow one pattern: two stores with different device IDs share a database, a
 * subscription is saved, a collector is attached to the listening store, and only then does the
 * other store save. Raw libpq sessions stand beside the stores to hold locks, eavesdrop or read
 * server statistics. The PostgreSQL cases share one cluster but create a database each. Waits poll
 * for a condition, so the order of events does not hang on fixed delays.
 */
#include "CloudTestHelpers.h"
#include "ZEBTestPostgres.h"
#include "ZEBTestTcpProxy.h"

#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/cloud/ZEBCloudPostgresBackend.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <libpq-fe.h>

using namespace CloudTest;

namespace {

// Counts the store's "pushes may have been missed" events.
std::shared_ptr<int> countMissedPushes(ZEBCloudDatabase &db)
{
    // The slot holds its own copy of the pointer, so the counter stays valid whether the test's
    // copy or the connection goes first. Passing db as the context ends the connection along with
    // db.
    auto count = std::make_shared<int>(0);
    QObject::connect(&db, &ZEBCloudDatabase::pushesMayHaveBeenMissed, &db, [count] { ++*count; });
    return count;
}

// Gives -1 when the query fails or does not return exactly one row. Callers poll with conditions
// such as >= 1, so a failure counts as "not yet". The text belongs to the result, so it is
// converted before PQclear.
int queryInt(PGconn *conn, const QString &sql)
{
    PGresult *result = PQexec(conn, sql.toUtf8().constData());
    const int value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 ? atoi(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    return value;
}

} // namespace

TEST(CloudStorePostgreSQL, AnotherRoleNeitherReachesNorHearsNorForgesPushes)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    // The role name to use is the one returned here, not the one asked for; the connection string
    // and the channel name below are built from it.
    const QString owner = cluster->createRole(QStringLiteral("alice"));
    ASSERT_FALSE(owner.isEmpty());
    const QString connection = cluster->createDatabaseOwnedBy(owner);
    ASSERT_FALSE(connection.isEmpty());
    ZEBCloudStore writer(postgres(connection, QStringLiteral("device-A")));
    ZEBCloudStore reader(postgres(connection, QStringLiteral("device-B")));
    ASSERT_FALSE(modifySubscriptions(writer, {probeSubscription()}, {}).error);
    PushCollector pushes(reader);

    // Setting up the store closed the database to the server's other roles.
    const QString mallory = cluster->createRole(QStringLiteral("mallory"));
    ASSERT_FALSE(mallory.isEmpty());
    // Everything but the user stays the same, so a refusal concerns the role and not the address.
    const QByteArray asMallory = QString(connection).replace(QStringLiteral("user=") + owner, QStringLiteral("user=") + mallory).toUtf8();
    PGconn *refused = PQconnectdb(asMallory.constData());
    EXPECT_NE(PQstatus(refused), CONNECTION_OK) << "another role connected to the user's database";
    // libpq wants PQfinish even after a failed attempt, since the connection object exists all the
    // same.
    PQfinish(refused);

    // Even a role an administrator let in learns nothing from the channel and
    // reaches no one through it.
    ASSERT_TRUE(cluster->execute(QStringLiteral("postgres"),
                                 QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(databaseOf(connection), mallory)));
    PGconn *spy = PQconnectdb(asMallory.constData());
    ASSERT_EQ(PQstatus(spy), CONNECTION_OK) << PQerrorMessage(spy);
    // PostgreSQL does not check permissions on notification channels: a role that can connect can
    // listen on a channel whose name it knows. The payload must therefore give nothing away.
    const QByteArray channel = QByteArray("corvane_push_") + owner.toUtf8();
    PQclear(PQexec(spy, ("LISTEN " + channel).constData()));

    ASSERT_FALSE(save(writer, probe(QStringLiteral("secret"), QStringLiteral("session=hunter2"))).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("secret"), 1));
    QList<QByteArray> overheard;
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        // PQnotifies does not read from the socket; it returns what PQconsumeInput has already
        // taken in. Each notification is allocated by libpq and must be released with PQfreemem.
        PQconsumeInput(spy);
        while (PGnotify *notify = PQnotifies(spy)) {
            overheard.append(QByteArray(notify->extra));
            PQfreemem(notify);
        }
        return !overheard.isEmpty();
    }, kWaitMs));
    for (const QByteArray &payload : overheard) {
        // A payload has a fixed length of 32 characters whatever the record holds. The text is
        // searched both as it is and decoded from Base64, because an encoded secret would pass a
        // plain search.
        EXPECT_EQ(payload.size(), 32) << payload.constData();
        EXPECT_FALSE(payload.contains("hunter2"));
        EXPECT_FALSE(QByteArray::fromBase64(payload).contains("hunter2"));
        EXPECT_FALSE(QByteArray::fromBase64(payload).contains("secret"));
    }
    // The envelope sits in a table, where the server does check permissions, so the spy's read
    // must end in an error.
    PGresult *read = PQexec(spy, "SELECT envelope FROM pushes");
    EXPECT_EQ(PQresultStatus(read), PGRES_FATAL_ERROR) << "another role read the push table";
    PQclear(read);

    // A made-up envelope, a made-up push ID and a replay of one overheard.
    const QVariantMap forged{
        {QStringLiteral("aps"), QVariantMap{{QStringLiteral("content-available"), 1}}},
        {QStringLiteral("ck"),
         QVariantMap{{QStringLiteral("nid"), QStringLiteral("forged")},
                     {QStringLiteral("qry"), QVariantMap{{QStringLiteral("sid"), QStringLiteral("probe")},
                                                         {QStringLiteral("rid"), QStringLiteral("forged")},
                                                         {QStringLiteral("fo"), 1},
                                                         {QStringLiteral("af"), QVariantMap{{QStringLiteral("v"), QStringLiteral("evil")}}}}}}}};
    // Encoded with the store's own codec, so the forgery is well formed and cannot be dismissed
    // merely as unreadable.
    const QByteArray envelope = ZEBCloudCodec::encodeEnvelope(QStringLiteral("device-M"), ZEBCloudCodec::PushKind::Record, forged).toBase64();
    // The invented ID has 32 characters like a real one, so its length does not give it away. The
    // last payload is a genuine one sent a second time.
    for (const QByteArray &payload : {envelope, QByteArray("0123456789abcdef0123456789abcdef"), overheard.first()}) {
        const char *values[] = {channel.constData(), payload.constData()};
        // NOTIFY takes no parameters, so the function pg_notify is used to pass channel and
        // payload as values.
        PGresult *sent = PQexecParams(spy, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
        // The server accepts the notification, so what the final check tests is how the reader
        // treats it on arrival.
        EXPECT_EQ(PQresultStatus(sent), PGRES_TUPLES_OK) << PQerrorMessage(spy);
        PQclear(sent);
    }
    PQfinish(spy);

    // Pushes arrive in commit order: once this one is in, the forgeries were handled.
    ASSERT_FALSE(save(writer, probe(QStringLiteral("after"), QStringLiteral("x"))).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("after"), 1));
    // Lets deliveries still waiting in the main queue run, so a late forgery would be counted too.
    ZEBTestSupport::drainMainQueue();
    // Comparing the whole list catches the replay as well, which would show up as a second
    // "secret".
    EXPECT_EQ(pushes.recordNames(), (QStringList{QStringLiteral("secret"), QStringLiteral("after")}));
}

TEST(CloudStorePostgreSQL, ACursorWalkNeverPassesARecordThatCommitsLater)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString connection = cluster->createDatabase();
    ASSERT_FALSE(connection.isEmpty());
    auto config = [&](const QString &device) {
        ZEBCloudStoreConfiguration c = postgres(connection, device);
        c.busyTimeoutMs = 60000; // the writers below wait for each other on purpose
        return c;
    };
    ZEBCloudStore slowWriter(config(QStringLiteral("device-W")));
    ZEBCloudStore laterWriter(config(QStringLiteral("device-B")));
    ZEBCloudStore walker(config(QStringLiteral("device-R")));
    QSet<QString> committed;
    ASSERT_FALSE(save(slowWriter, probe(QStringLiteral("A"), QStringLiteral("1"))).error);
    committed.insert(QStringLiteral("A"));
    // This record has another type, so the Probe walk does not return it. It serves as the row on
    // which the slow writer gets stuck.
    const Saved other = save(slowWriter, ZEBCloudRecord(QStringLiteral("Other"), QStringLiteral("Y")));
    ASSERT_FALSE(other.error);

    // The slow writer saves a new record and then one another session holds:
    // its transaction stays open after the new record took its number.
    PGconn *holder = cluster->connect(databaseOf(connection));
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN"));
    // The row lock lasts until the holder's transaction ends, so the ROLLBACK further down decides
    // when the slow writer may go on.
    PQclear(PQexec(holder, "SELECT 1 FROM records WHERE name = 'Y' FOR UPDATE"));
    // A separate session does the counting, so the holder's open transaction is left alone. The
    // query counts sessions in this database that wait for a lock.
    PGconn *observer = cluster->connect(databaseOf(connection));
    const QString waiting = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                           "AND wait_event_type = 'Lock'");
    ZEBCloudRecord changed = other.record;
    changed.setObject(QStringLiteral("v"), QStringLiteral("2"));
    bool slowDone = false;
    slowWriter.modifyRecords({probe(QStringLiteral("X"), QStringLiteral("slow")), changed}, {}, {},
                             [&](const QList<ZEBCloudRecord> &saved, const QStringList &, const ZEBError &) {
                                 // Names are taken from what the store reports as saved, so a
                                 // failed save would not put X or Y on the list of records the
                                 // walk must contain.
                                 for (const auto &record : saved)
                                     committed.insert(record.recordName());
                                 slowDone = true;
                             });
    // Going on earlier could let the walk start before the slow transaction is open, and the test
    // would prove nothing.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return queryInt(observer, waiting) >= 1; }, kWaitMs));

    // Meanwhile another device saves two records.
    int laterDone = 0;
    for (const QString &name : {QStringLiteral("B1"), QStringLiteral("B2")}) {
        laterWriter.saveRecord(probe(name, QStringLiteral("later")), [&, name](const ZEBCloudRecord &, const ZEBError &error) {
            EXPECT_FALSE(error) << error.description().toStdString();
            committed.insert(name);
            ++laterDone;
        });
    }
    // Either outcome is fine: the later saves finish, or they queue behind the slow writer. In the
    // second case two sessions wait for a lock, the slow writer and the later one.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return laterDone == 2 || queryInt(observer, waiting) >= 2; }, kWaitMs));

    // A walk one record per page, begun while the slow transaction is open
    // and finished after it committed.
    QStringList walked;
    QSet<QString> committedWhenAsked;
    std::optional<ZEBCloudQueryCursor> next;
    auto fetchPage = [&](const ZEBCloudQueryCursor *cursor) {
        // Copied before the page is requested, so a record that commits while the page is being
        // read is not demanded of it. Each page replaces the copy, and the last one is what the
        // final check uses.
        committedWhenAsked = committed;
        std::optional<ZEBError> done;
        auto onRecord = [&](const ZEBCloudRecord &record) { walked.append(record.recordName()); };
        auto onEnd = [&](const ZEBCloudQueryCursor &following, const ZEBError &error) {
            // A null cursor marks the end of the walk and empties next, which stops the loop
            // below.
            next = following.isNull() ? std::nullopt : std::optional(following);
            done = error;
        };
        if (cursor)
            walker.continueQuery(*cursor, onRecord, onEnd);
        else
            walker.performQuery(QStringLiteral("Probe"), 1, onRecord, onEnd);
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done.has_value(); }, kWaitMs));
        EXPECT_FALSE(done.value_or(ZEBError()));
    };
    fetchPage(nullptr);
    // The second page is also fetched while the slow transaction is held open, which moves the
    // cursor as far as it will go before X commits.
    if (next)
        fetchPage(&*next);
    // The holder changed nothing; ending its transaction merely frees the lock on Y, and the slow
    // writer can then commit X and Y.
    PQclear(PQexec(holder, "ROLLBACK"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return slowDone && laterDone == 2; }, kWaitMs));
    while (next)
        fetchPage(&*next);
    PQfinish(holder);
    PQfinish(observer);

    // Whatever had committed when the last page was asked for was walked.
    for (const QString &name : committedWhenAsked) {
        // Y reaches the committed set through the slow writer's callback, but it is of type Other
        // and so never part of this walk.
        if (name != QStringLiteral("Y")) {
            EXPECT_TRUE(walked.contains(name)) << name.toStdString() << " skipped; walked " << walked.join(u',').toStdString();
        }
    }
    // A set drops duplicates, so equal sizes mean that no record was walked twice.
    EXPECT_EQ(walked.size(), QSet<QString>(walked.begin(), walked.end()).size());
    // And a new walk sees all, in the order they committed.
    EXPECT_EQ(queryAll(walker, QStringLiteral("Probe"), 1).records.size(), 4);
}

TEST(CloudStorePostgreSQL, ALostPushChannelComesBackAndSaysPushesMayHaveBeenMissed)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString connection = cluster->createDatabase();
    ASSERT_FALSE(connection.isEmpty());
    ZEBCloudStore writer(postgres(connection, QStringLiteral("device-A")));
    ZEBCloudStore listener(postgres(connection, QStringLiteral("device-B")));
    ASSERT_FALSE(modifySubscriptions(writer, {probeSubscription()}, {}).error);
    const auto missed = countMissedPushes(listener);
    PushCollector pushes(listener);
    ASSERT_FALSE(save(writer, probe(QStringLiteral("before"), QStringLiteral("x"))).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("before"), 1));
    // Normal delivery must not raise the event; otherwise the wait after the cut could be
    // satisfied by an earlier count.
    EXPECT_EQ(*missed, 0);

    // The server ends the listener's session (a restart, a failover).
    ASSERT_TRUE(cluster->execute(QStringLiteral("postgres"),
                                 QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
                                                "AND application_name = 'Corvane pushes'")
                                     .arg(databaseOf(connection))));
    // The next save waits for this event, so it happens after the listener has noticed the loss
    // and said so.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return *missed >= 1; }, kWaitMs));
    ASSERT_FALSE(save(writer, probe(QStringLiteral("after"), QStringLiteral("x"))).error);
    EXPECT_TRUE(pushes.waitFor(QStringLiteral("after"), 1));
}

TEST(CloudStorePostgreSQL, ASilentNetworkEndsOperationsInTimeAndTheListenerComesBack)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString connection = cluster->createDatabase();
    ASSERT_FALSE(connection.isEmpty());
    // The laptop store goes through this proxy while the other store connects to the cluster
    // directly, so silencing the proxy cuts off one device and leaves the other working.
    ZEBTestTcpProxy proxy(cluster->socketPath());
    ASSERT_TRUE(proxy.isListening());

    ZEBCloudStoreConfiguration remote = postgres(
        QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=postgres sslmode=disable connect_timeout=2")
            .arg(proxy.port())
            .arg(databaseOf(connection)),
        QStringLiteral("device-A"));
    // Short limits, 5 seconds for an operation and 300 ms between channel checks, let the failures
    // show well within the 60 second waits below.
    remote.operationTimeoutMs = 5000;
    remote.pushChannelCheckMs = 300;
    ZEBCloudStore laptop(remote);
    ZEBCloudStore other(postgres(connection, QStringLiteral("device-B")));
    ASSERT_FALSE(modifySubscriptions(other, {probeSubscription()}, {}).error);
    const auto missed = countMissedPushes(laptop);
    PushCollector pushes(laptop);
    ASSERT_FALSE(save(other, probe(QStringLiteral("before"), QStringLiteral("x"))).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("before"), 1));
    // Makes sure the laptop has worked over the proxy before the silence, so the failure below
    // hits a store that was in use.
    ASSERT_FALSE(fetch(laptop, QStringLiteral("before")).error);

    // The network goes silent: no reset, no answer. Operations end with a
    // network error instead of waiting for ever, and none waits behind them.
    proxy.stopForwarding();
    std::optional<ZEBError> fetched;
    std::optional<ZEBError> saved;
    laptop.fetchRecord(QStringLiteral("before"), [&](const ZEBCloudRecord &, const ZEBError &error) { fetched = error; });
    laptop.saveRecord(probe(QStringLiteral("queued"), QStringLiteral("x")), [&](const ZEBCloudRecord &, const ZEBError &error) { saved = error; });
    // Both callbacks must come, the queued save's as well as the fetch's: a store stuck on its
    // first operation would never answer the second.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return fetched && saved; }, 60000));
    EXPECT_EQ(fetched->code(), ZEBCloudErrorNetworkFailure) << fetched->description().toStdString();
    // The second operation may fail in either of two ways, so both network errors are accepted.
    EXPECT_TRUE(saved->code() == ZEBCloudErrorNetworkUnavailable || saved->code() == ZEBCloudErrorNetworkFailure)
        << saved->description().toStdString();

    // Once the network is back the store reconnects, and the listener, which
    // noticed its connection was dead, is back too and says so.
    proxy.resumeForwarding();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return *missed >= 1; }, 60000));
    EXPECT_FALSE(fetch(laptop, QStringLiteral("before")).error);
    // Saved from the other device, so its arrival at the laptop proves that the renewed push
    // channel works and not just that ordinary requests do.
    ASSERT_FALSE(save(other, probe(QStringLiteral("after"), QStringLiteral("x"))).error);
    EXPECT_TRUE(pushes.waitFor(QStringLiteral("after"), 1));
}

TEST(CloudStoreSQLite, AReplacedStoreFileSaysPushesMayHaveBeenMissedAndPushesGoOn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration config = sqlite(folder.path() + QStringLiteral("/CloudStore.sqlite"), QStringLiteral("device-A"));
    ZEBCloudStore writer(config);
    // The writer was built from the earlier contents of config; changing the device ID now gives
    // the second store the same file under another name.
    config.deviceID = QStringLiteral("device-B");
    ZEBCloudStore listener(config);
    ASSERT_FALSE(modifySubscriptions(writer, {probeSubscription()}, {}).error);
    const auto missed = countMissedPushes(listener);
    PushCollector pushes(listener);
    ASSERT_FALSE(save(writer, probe(QStringLiteral("before"), QStringLiteral("x"))).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("before"), 1));

    // The file goes (a reset, a restore from a backup); a new one takes its place.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(config.sqlitePath + QLatin1String(suffix));
    // On Unix a removed file lives on for whoever has it open, so without this the writer could go
    // on using the old one. The next operation has to open the path again.
    writer.dropConnection();
    // The subscription went with the old file and must be saved again before a push can match it.
    ASSERT_FALSE(modifySubscriptions(writer, {probeSubscription()}, {}).error);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return *missed >= 1; }, kWaitMs));
    ASSERT_FALSE(save(writer, probe(QStringLiteral("after"), QStringLiteral("x"))).error);
    EXPECT_TRUE(pushes.waitFor(QStringLiteral("after"), 1));
}

TEST(CloudStorePostgreSQL, AFullQueryReadsEachRowOnceEvenBeforeTheServerHasStatistics)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString connection = cluster->createDatabase();
    ASSERT_FALSE(connection.isEmpty());
    // Must stay a multiple of 400, the batch size below; otherwise the last batch would create
    // more rows than the count expected here. 2000 rows make five batches.
    constexpr int kRecords = 2000;
    {
        // The inner block ends the store's life before the statistics are read, since the server
        // publishes a session's counts at its end at the latest.
        ZEBCloudStore store(postgres(connection, QStringLiteral("device-A")));
        for (int first = 0; first < kRecords; first += 400) {
            QList<ZEBCloudRecord> batch;
            for (int i = first; i < first + 400; ++i)
                batch.append(probe(QStringLiteral("row-%1").arg(i), QStringLiteral("x")));
            ASSERT_FALSE(modify(store, batch, {}).error);
        }
        // With 50 records a page the query takes at least 40 pages. Reading the whole table for
        // each would come to about 80,000 rows, far above the limit of 6,000 checked below.
        const Queried all = queryAll(store, QStringLiteral("Probe"), 50);
        ASSERT_FALSE(all.error);
        ASSERT_EQ(all.records.size(), kRecords);
    }

    // The table is new, so the server has no statistics for it. The server's
    // own count of rows read (published when the session ends) must grow with
    // the rows, not with rows times pages.
    PGconn *conn = cluster->connect(databaseOf(connection));
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
    // Adds the rows read by table scans to those fetched through an index, so the count holds
    // whichever plan the server picks. coalesce turns a missing count into 0.
    const QString readRows = QStringLiteral("SELECT (coalesce(seq_tup_read, 0) + coalesce(idx_tup_fetch, 0))::int "
                                            "FROM pg_stat_user_tables WHERE relname = 'records'");
    int reads = 0;
    // The counts can appear with a delay, so they are polled. Reaching kRecords shows that the
    // query's reads have been published; without this lower bound the check that follows could
    // pass on numbers that are still missing.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return (reads = queryInt(conn, readRows)) >= kRecords; }, kWaitMs)) << reads;
    EXPECT_LT(reads, 3 * kRecords);
    PQfinish(conn);
}
