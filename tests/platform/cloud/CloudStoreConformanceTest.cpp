/*
 * Runs one set of behaviour tests for the cloud record store against two backends, SQLite and
 * PostgreSQL, so that both must give the same results and error codes. The fixture prepares an
 * empty database for each test, and every store a test opens on it shares that data and differs
 * only by device ID. Tests write through one store and read through another, through push
 * collectors or through key-value stores on top, and some reach past the store with raw database
 * connections to damage rows or hold locks. Helpers turn the asynchronous calls into waits, so a
 * listener has to be in place before the write it is meant to see.
 */
#include "CloudTestHelpers.h"
#include "ZEBTestPostgres.h"

#include "platform/cloud/ZEBCloudError.h"
#include "platform/cloud/ZEBCloudFaultInjectingDatabase.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <sqlite3.h>

using namespace CloudTest;

namespace {

// The parameter of the whole suite. Each test body runs once per value, and the few places that
// need backend-specific steps branch on GetParam().
enum class Backend { SQLite, PostgreSQL };

// Builds a subscription that matches every record of its type and sends a background push without
// an alert. The options are bits that choose the events: in the push test 7 reports creation,
// change and deletion, while 3 leaves out deletion.
ZEBCloudSubscription silentSubscription(const QString &id, const QString &type, int options, const QStringList &keys)
{
    ZEBCloudSubscription subscription(id, type, QStringLiteral("TRUEPREDICATE"), options);
    ZEBCloudNotificationInfo info;
    info.shouldSendContentAvailable = true;
    info.desiredKeys = keys;
    subscription.setNotificationInfo(info);
    return subscription;
}

// Builds a subscription that shows an alert for new Notification records of one type. The number
// goes into the predicate text, so type 3 gives "type == 3", and tests compare that text after it
// has been stored.
ZEBCloudSubscription alertSubscription(const QString &id, int type)
{
    ZEBCloudSubscription subscription(id, QStringLiteral("Notification"), QStringLiteral("type == %1").arg(type),
                                      ZEBCloudSubscription::FiresOnRecordCreation);
    ZEBCloudNotificationInfo info;
    info.alertLocalizationKey = QStringLiteral("REMOTE_NOTIFICATION_ALERTTITLE");
    // The arguments name record fields, not literal text. When the push is built, the field's
    // value takes the name's place, so a record with sS set to "on Studio" yields that string in
    // loc-args.
    info.alertLocalizationArgs = {QStringLiteral("sS")};
    info.titleLocalizationKey = QStringLiteral("REMOTE_NOTIFICATION_TITLE");
    info.titleLocalizationArgs = {QStringLiteral("aS")};
    info.alertActionLocalizationKey = QStringLiteral("Retry");
    info.desiredKeys = {QStringLiteral("rID"), QStringLiteral("type")};
    subscription.setNotificationInfo(info);
    return subscription;
}

// Makes an unsaved Download record with the same four fields each time. Passing {} for macID gives
// a null string, which still sets the mID key. The record has no change tag yet, so saving it
// counts as an insert.
ZEBCloudRecord download(const QString &name, const QString &fileName, const QString &macID)
{
    ZEBCloudRecord record(QStringLiteral("Download"), name);
    record.setObject(QStringLiteral("url"), QStringLiteral("https://example.org/%1").arg(fileName));
    record.setObject(QStringLiteral("fN"), fileName);
    record.setObject(QStringLiteral("mID"), macID);
    record.setObject(QStringLiteral("aD"), QStringLiteral("{\n  \"fs\" : 10,\n  \"st\" : \"s2\"\n}"));
    return record;
}

using Changes = std::vector<std::pair<ZEBCloudKeyValueStore::ChangeReason, QStringList>>;
// Collects the change signals of a key-value store in a list the test can read later. The lambda
// holds its own shared pointer, so the list stays valid for as long as either the connection or
// the test uses it.
std::shared_ptr<Changes> recordChanges(ZEBCloudKeyValueStore &kv)
{
    auto changes = std::make_shared<Changes>();
    QObject::connect(&kv, &ZEBCloudKeyValueStore::didChangeExternally,
                     [changes](ZEBCloudKeyValueStore::ChangeReason reason, const QStringList &keys) {
                         changes->emplace_back(reason, keys);
                     });
    return changes;
}

// Gives each test its own database. googletest builds a new fixture object per test and parameter,
// so no records, subscriptions or pushes carry over from one test to the next.
class CloudStoreConformance : public ::testing::TestWithParam<Backend>
{
protected:
    // A failed ASSERT here is fatal, so googletest skips the test body instead of running it
    // without a database. For PostgreSQL the server is shared between tests and only the database
    // is new.
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSQL) {
            m_cluster = ZEBTestPostgres::shared();
            ASSERT_NE(m_cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
            m_connectionString = m_cluster->createDatabase();
            ASSERT_FALSE(m_connectionString.isEmpty());
        } else {
            ASSERT_TRUE(m_folder.isValid());
            // Nothing in the fixture creates the "store" folder, so the store has to make it when
            // it opens the file. Having a folder of its own also lets the connection test move the
            // whole database away with one rename.
            m_path = m_folder.path() + QStringLiteral("/store/CloudStore.sqlite");
        }
    }

    // Describes the test's database as seen from one device. Two configurations with different
    // device IDs reach the same data, which is how these tests stand in for several computers.
    ZEBCloudStoreConfiguration configuration(const QString &device) const
    {
        ZEBCloudStoreConfiguration config;
        config.deviceID = device;
        if (GetParam() == Backend::PostgreSQL) {
            config.backend = ZEBCloudStoreConfiguration::Backend::PostgreSQL;
            config.connectionString = m_connectionString;
        } else {
            config.sqlitePath = m_path;
        }
        return config;
    }

    // Opens a further, independent store on the test's database. Tests call it several times to
    // get a writer and its listeners. The lock test passes a short timeout so that it need not
    // wait the default 5000 ms for a conflict.
    std::unique_ptr<ZEBCloudStore> makeStore(const QString &device = QStringLiteral("device-A"), int busyTimeoutMs = 5000)
    {
        ZEBCloudStoreConfiguration config = configuration(device);
        config.busyTimeoutMs = busyTimeoutMs;
        return std::make_unique<ZEBCloudStore>(config);
    }

    // Points to the shared cluster and is not owned by the fixture. It stays null when the test
    // runs on SQLite.
    ZEBTestPostgres *m_cluster = nullptr;
    QString m_connectionString;
    // The folder is deleted together with the fixture. Stores are locals of the test body, so they
    // are gone before their database file is.
    QTemporaryDir m_folder;
    QString m_path;
};

// Saves one record with a value of each supported kind, reads it back by name and compares fields,
// dates and change tag with what the save returned.
TEST_P(CloudStoreConformance, SavedRecordsRoundTripFieldsAndSystemFields)
{
    auto store = makeStore();
    // The odd 123 milliseconds show whether a stored date keeps its full precision. A backend that
    // rounds to seconds would fail the comparison below.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // Quotes, a semicolon and SQL text in the name would break any statement that pasted the name
    // in instead of binding it as a value.
    ZEBCloudRecord record(QStringLiteral("Mac"), QStringLiteral("it's \"quoted\"; DROP TABLE records; --"));
    record.setObject(QStringLiteral("name"), QStringLiteral("Büro-Mac"));
    // Sets the key to a null string. The key must come back as present, unlike "url", which this
    // record has not set at all.
    record.setObject(QStringLiteral("mID"), QString());
    record.setObject(QStringLiteral("mM"), 7);
    // The value needs more than 32 bits, so a backend that stored numbers in a plain int column
    // would lose it.
    record.setObject(QStringLiteral("big"), qint64(1) << 53);
    record.setObject(QStringLiteral("ratio"), 0.25);
    // The length has to be given because the data starts with a zero byte. Without it QByteArray
    // would stop there and hold nothing.
    record.setObject(QStringLiteral("bytes"), QByteArray("\0\1\2", 3));
    record.setObject(QStringLiteral("when"), when);
    record.setObject(QStringLiteral("list"), QVariantList{QStringLiteral("a"), 2});
    record.setObject(QStringLiteral("gone"), QStringLiteral("x"));
    // Setting a key and removing it before the first save must leave no trace in the stored
    // record.
    record.removeObject(QStringLiteral("gone"));

    const Saved saved = save(*store, record);
    ASSERT_FALSE(saved.error) << saved.error.description().toStdString();
    EXPECT_FALSE(saved.record.changeTag().isEmpty());
    EXPECT_TRUE(saved.record.creationDate().isValid());
    // A first save stamps both dates with the same moment. Later saves move only the modification
    // date.
    EXPECT_EQ(saved.record.creationDate(), saved.record.modificationDate());
    // The returned copy has no pending edits, so it can be changed and saved again, with only the
    // new edits counted as changed.
    EXPECT_TRUE(saved.record.changedKeys().isEmpty());

    const Saved fetched = fetch(*store, record.recordName());
    ASSERT_FALSE(fetched.error);
    EXPECT_EQ(fetched.record.recordType(), QStringLiteral("Mac"));
    EXPECT_EQ(fetched.record.creationDate(), saved.record.creationDate());
    EXPECT_EQ(fetched.record.modificationDate(), saved.record.modificationDate());
    EXPECT_EQ(fetched.record.changeTag(), saved.record.changeTag());
    // Absent differs from "".
    EXPECT_TRUE(fetched.record.hasKey(QStringLiteral("mID")));
    // Qt treats a null and an empty string as equal, so this check covers the value only. The
    // hasKey check before it is the one that proves the key was stored.
    EXPECT_EQ(fetched.record.object(QStringLiteral("mID")).toString(), QString());
    EXPECT_FALSE(fetched.record.hasKey(QStringLiteral("gone")));
    EXPECT_FALSE(fetched.record.hasKey(QStringLiteral("url")));
    EXPECT_EQ(fetched.record.object(QStringLiteral("name")).toString(), QStringLiteral("Büro-Mac"));
    EXPECT_EQ(fetched.record.object(QStringLiteral("mM")).toLongLong(), 7);
    EXPECT_EQ(fetched.record.object(QStringLiteral("big")).toLongLong(), qint64(1) << 53);
    EXPECT_EQ(fetched.record.object(QStringLiteral("ratio")).toDouble(), 0.25);
    EXPECT_EQ(fetched.record.object(QStringLiteral("bytes")).toByteArray(), QByteArray("\0\1\2", 3));
    EXPECT_EQ(fetched.record.object(QStringLiteral("when")).toDateTime(), when);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(fetched.record.object(QStringLiteral("list")).toList(), (QVariantList{QStringLiteral("a"), qint64(2)}));
    // The hostile name was data: the store still works.
    EXPECT_FALSE(save(*store, ZEBCloudRecord(QStringLiteral("Mac"), QStringLiteral("second"))).error);
}

// Follows one record through the change-tag rules. A save without a tag is an insert, a save with
// a tag must match the stored one, and a tagged save of a deleted record is reported as unknown
// rather than as a conflict.
TEST_P(CloudStoreConformance, InsertOfExistingNameAndStaleTagGive14DeletedGives11)
{
    auto store = makeStore();
    const Saved first = save(*store, download(QStringLiteral("D1"), QStringLiteral("a.zip"), {}));
    ASSERT_FALSE(first.error);

    // This record was built afresh and has no tag, so the store must refuse it as a second insert
    // of D1 instead of overwriting the first.
    const Saved duplicate = save(*store, download(QStringLiteral("D1"), QStringLiteral("b.zip"), {}));
    EXPECT_EQ(duplicate.error.code(), ZEBCloudErrorServerRecordChanged);
    EXPECT_EQ(duplicate.error.domain(), ZEBCloudErrorDomain);

    // The copy keeps the tag from the first save, so this save succeeds once. The same copy is
    // used again below, after the stored tag has moved on.
    ZEBCloudRecord update = first.record;
    update.setObject(QStringLiteral("mID"), QStringLiteral("MAC-1"));
    const Saved updated = save(*store, update);
    ASSERT_FALSE(updated.error);
    EXPECT_NE(updated.record.changeTag(), first.record.changeTag());
    EXPECT_GT(updated.record.modificationDate(), first.record.modificationDate());
    EXPECT_EQ(updated.record.creationDate(), first.record.creationDate());

    // The same old copy again: the server moved on.
    EXPECT_EQ(save(*store, update).error.code(), ZEBCloudErrorServerRecordChanged);
    // Both refused saves must leave the row as it was. The value "b.zip" from the duplicate insert
    // must not have got through.
    EXPECT_EQ(fetch(*store, QStringLiteral("D1")).record.object(QStringLiteral("fN")).toString(), QStringLiteral("a.zip"));

    // This copy carries the current tag, so its save can fail only because the row has been
    // deleted in between.
    ZEBCloudRecord late = updated.record;
    late.setObject(QStringLiteral("fN"), QStringLiteral("c.zip"));
    ASSERT_FALSE(modify(*store, {}, {QStringLiteral("D1")}).error);
    EXPECT_EQ(save(*store, late).error.code(), ZEBCloudErrorUnknownItem);
}

// Shows that a save writes the changed keys and not the whole record. Otherwise a client that had
// fetched a few fields would wipe out the rest when saving.
TEST_P(CloudStoreConformance, SaveOfSomeKeysKeepsTheOthersAndDatesStrictlyIncrease)
{
    auto store = makeStore();
    ZEBCloudRecord mac(QStringLiteral("Mac"), QStringLiteral("mac-1"));
    mac.setObject(QStringLiteral("name"), QStringLiteral("Studio"));
    mac.setObject(QStringLiteral("MA"), QStringLiteral("aa"));
    mac.setObject(QStringLiteral("sN"), QStringLiteral("bb"));
    mac.setObject(QStringLiteral("mM"), 3);
    mac.setObject(QStringLiteral("aD"), QStringLiteral("st:1;cM:0;ios:0"));
    ASSERT_FALSE(save(*store, mac).error);

    // Fetched with a few keys only, changed and saved back.
    const Fetched partial = fetchMany(*store, {QStringLiteral("mac-1")},
                                      QStringList{QStringLiteral("name"), QStringLiteral("mM"), QStringLiteral("aD")});
    ASSERT_FALSE(partial.error);
    ZEBCloudRecord copy = partial.records.value(QStringLiteral("mac-1"));
    // The copy does not know about MA at all. After the saves below, the stored record must still
    // hold it with its old value "aa".
    EXPECT_FALSE(copy.hasKey(QStringLiteral("MA")));
    QDateTime previous = copy.modificationDate();
    // Four saves in quick succession can fall within one millisecond. The modification date must
    // still grow each time, so the store cannot simply take the clock's value.
    for (int i = 0; i < 4; ++i) {
        copy.setObject(QStringLiteral("aD"), QStringLiteral("st:%1;cM:0;ios:0").arg(i));
        const Saved saved = save(*store, copy);
        ASSERT_FALSE(saved.error) << i;
        EXPECT_GT(saved.record.modificationDate(), previous) << i;
        previous = saved.record.modificationDate();
        // The next round needs the new change tag. Keeping the old copy would make the second save
        // fail with ZEBCloudErrorServerRecordChanged.
        copy = saved.record;
    }
    // An explicit removal differs from a key that was not fetched. The first deletes the stored
    // field, the second leaves it alone.
    copy.removeObject(QStringLiteral("name"));
    ASSERT_FALSE(save(*store, copy).error);

    const ZEBCloudRecord stored = fetch(*store, QStringLiteral("mac-1")).record;
    EXPECT_EQ(stored.object(QStringLiteral("MA")).toString(), QStringLiteral("aa"));
    EXPECT_EQ(stored.object(QStringLiteral("sN")).toString(), QStringLiteral("bb"));
    // The loop's last pass has i = 3, so this is the text of the final save and not one of the
    // earlier ones.
    EXPECT_EQ(stored.object(QStringLiteral("aD")).toString(), QStringLiteral("st:3;cM:0;ios:0"));
    EXPECT_FALSE(stored.hasKey(QStringLiteral("name")));
}

// Covers the name given to a record that has none, then the limits on names and field values.
// Invalid input must be refused on reads and deletions as well as on saves.
TEST_P(CloudStoreConformance, GeneratedNamesAndInvalidArguments)
{
    auto store = makeStore();
    ZEBCloudRecord unnamed(QStringLiteral("Notification"));
    unnamed.setObject(QStringLiteral("type"), 1);
    const Saved generated = save(*store, unnamed);
    ASSERT_FALSE(generated.error);
    // A generated name is an upper-case UUID without braces, in groups of 8, 4, 4, 4 and 12
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(generated.record.recordName())
                    .hasMatch())
        << generated.record.recordName().toStdString();

    // 255 characters is the longest name accepted. One more, 256, is refused below both for a save
    // and for a fetch.
    const QString longest(255, QLatin1Char('c'));
    EXPECT_FALSE(save(*store, ZEBCloudRecord(QStringLiteral("Cookie"), longest)).error);
    EXPECT_EQ(save(*store, ZEBCloudRecord(QStringLiteral("Cookie"), longest + QLatin1Char('c'))).error.code(),
              ZEBCloudErrorInvalidArguments);
    ZEBCloudRecord odd(QStringLiteral("Cookie"), QStringLiteral("odd"));
    // Lists are valid field values, as the round-trip test shows, but maps are not, so the whole
    // record is refused.
    odd.setObject(QStringLiteral("map"), QVariantMap{{QStringLiteral("a"), 1}});
    EXPECT_EQ(save(*store, odd).error.code(), ZEBCloudErrorInvalidArguments);
    EXPECT_EQ(fetch(*store, longest + QLatin1Char('c')).error.code(), ZEBCloudErrorInvalidArguments);
    // A NUL would cut the name short on one backend and not on the other.
    const QString withNul = QStringLiteral("odd") + QChar(0) + QStringLiteral("tail");
    EXPECT_EQ(save(*store, ZEBCloudRecord(QStringLiteral("Cookie"), withNul)).error.code(), ZEBCloudErrorInvalidArguments);
    // The error is filed under the complete name with its NUL and tail, so a caller can look it up
    // with the same string it passed in.
    EXPECT_EQ(modify(*store, {}, {withNul}).error.itemError(withNul)->code(), ZEBCloudErrorInvalidArguments);
    // Two refused saves used "odd": the record with the map, and the name that would become "odd"
    // if cut at its NUL. Neither may have left a row behind.
    EXPECT_EQ(fetch(*store, QStringLiteral("odd")).error.code(), ZEBCloudErrorUnknownItem);
}

// A missing name must not spoil the rest of a batch. The records found are returned together with
// a partial failure that names the missing ones, and a key list narrows which fields come back.
TEST_P(CloudStoreConformance, MultiFetchReportsMissingNamesAsPartialFailureWithUnknownItems)
{
    auto store = makeStore();
    ASSERT_FALSE(modify(*store, {download(QStringLiteral("A"), QStringLiteral("a"), {}), download(QStringLiteral("B"), QStringLiteral("b"), {})}, {}).error);

    const Fetched all = fetchMany(*store, {QStringLiteral("A"), QStringLiteral("missing"), QStringLiteral("B")});
    EXPECT_EQ(all.error.code(), ZEBCloudErrorPartialFailure);
    ASSERT_NE(all.error.itemError(QStringLiteral("missing")), nullptr);
    EXPECT_EQ(all.error.itemError(QStringLiteral("missing"))->code(), ZEBCloudErrorUnknownItem);
    EXPECT_EQ(all.error.itemErrors().size(), 1u);
    EXPECT_EQ(all.records.size(), 2);
    EXPECT_EQ(all.records.value(QStringLiteral("B")).object(QStringLiteral("fN")).toString(), QStringLiteral("b"));

    // Asking for a key the record lacks is no error. The key is simply left out, so the result
    // holds fN alone.
    const Fetched some = fetchMany(*store, {QStringLiteral("A")}, QStringList{QStringLiteral("fN"), QStringLiteral("nope")});
    ASSERT_FALSE(some.error);
    EXPECT_EQ(some.records.value(QStringLiteral("A")).allKeys(), QStringList{QStringLiteral("fN")});

    // An empty key list is not the same as no key list. Without one all fields are returned, while
    // an empty one returns the dates and change tag with no fields.
    const Fetched metadata = fetchMany(*store, {QStringLiteral("A"), QStringLiteral("B")}, QStringList{});
    ASSERT_FALSE(metadata.error);
    EXPECT_TRUE(metadata.records.value(QStringLiteral("A")).fields().isEmpty());
    EXPECT_TRUE(metadata.records.value(QStringLiteral("A")).creationDate().isValid());
    EXPECT_FALSE(metadata.records.value(QStringLiteral("A")).changeTag().isEmpty());

    EXPECT_EQ(fetch(*store, QStringLiteral("missing")).error.code(), ZEBCloudErrorUnknownItem);
}

// One call mixes saves and deletions that succeed and fail. Each item is settled by itself, so a
// conflict on Y must not undo the save of X or the deletion of Z.
TEST_P(CloudStoreConformance, ModifyWorksItemByItemAndCallsBackPerRecordFirst)
{
    auto store = makeStore();
    ASSERT_FALSE(modify(*store, {download(QStringLiteral("Y"), QStringLiteral("y"), {}), download(QStringLiteral("Z"), QStringLiteral("z"), {})}, {}).error);

    // X is new and gets saved. Y exists and is sent without a tag, so it conflicts. Z exists and
    // is deleted, and W was not stored before, so it is reported as unknown.
    const Modified result = modify(*store, {download(QStringLiteral("X"), QStringLiteral("x"), {}), download(QStringLiteral("Y"), QStringLiteral("y2"), {})},
                                   {QStringLiteral("Z"), QStringLiteral("W")});
    EXPECT_EQ(result.error.code(), ZEBCloudErrorPartialFailure);
    ASSERT_NE(result.error.itemError(QStringLiteral("Y")), nullptr);
    EXPECT_EQ(result.error.itemError(QStringLiteral("Y"))->code(), ZEBCloudErrorServerRecordChanged);
    ASSERT_NE(result.error.itemError(QStringLiteral("W")), nullptr);
    EXPECT_EQ(result.error.itemError(QStringLiteral("W"))->code(), ZEBCloudErrorUnknownItem);
    // Saves get a callback each, in the order they were passed, whether they succeed or fail. The
    // two deletions add no entries, so the count is 2 and not 4.
    ASSERT_EQ(result.perRecord.size(), 2u);
    EXPECT_FALSE(result.perRecordAfterCompletion);
    EXPECT_FALSE(result.perRecord[0].second);
    EXPECT_EQ(result.perRecord[1].second.code(), ZEBCloudErrorServerRecordChanged);
    ASSERT_EQ(result.saved.size(), 1);
    EXPECT_EQ(result.saved.first().recordName(), QStringLiteral("X"));
    EXPECT_EQ(result.deleted, QStringList{QStringLiteral("Z")});
    EXPECT_EQ(fetch(*store, QStringLiteral("Z")).error.code(), ZEBCloudErrorUnknownItem);
    EXPECT_EQ(fetch(*store, QStringLiteral("Y")).record.object(QStringLiteral("fN")).toString(), QStringLiteral("y"));

    // 350 + 51 items is one too many: nothing happens.
    QList<ZEBCloudRecord> many;
    for (int i = 0; i < 350; ++i)
        many.append(ZEBCloudRecord(QStringLiteral("Cookie"), QStringLiteral("c%1").arg(i)));
    QStringList deletions;
    for (int i = 0; i < 51; ++i)
        deletions.append(QStringLiteral("d%1").arg(i));
    const Modified tooMany = modify(*store, many, deletions);
    EXPECT_EQ(tooMany.error.code(), ZEBCloudErrorLimitExceeded);
    EXPECT_TRUE(tooMany.saved.isEmpty());
    // The first of the 350 records is absent, so the limit is checked before anything is written
    // and the request is not cut down to the allowed size.
    EXPECT_EQ(fetch(*store, QStringLiteral("c0")).error.code(), ZEBCloudErrorUnknownItem);
    // Dropping one deletion brings the total to 350 + 50 = 400, the most a single call may carry.
    // Saves and deletions count together.
    deletions.removeLast();
    // The names d0 to d49 were not stored before, so their deletions cannot succeed. The test
    // therefore looks at the number of saves and not at the overall error.
    const Modified limit = modify(*store, many, deletions);
    EXPECT_EQ(limit.saved.size(), 350);
}

// Checks that a query returns records in the order they were first saved, and that following its
// cursor neither skips nor repeats a record at a page border.
TEST_P(CloudStoreConformance, QueriesWalkInInsertionOrderWithCursors)
{
    auto store = makeStore();
    QList<ZEBCloudRecord> records;
    // The names are out of alphabetical order, so sorting by name would give a different result. A
    // Download record after each Mac also shows that other types take no place on a page.
    for (const char *name : {"m3", "m1", "m5", "m2"}) {
        ZEBCloudRecord mac(QStringLiteral("Mac"), QLatin1String(name));
        mac.setObject(QStringLiteral("name"), QLatin1String(name));
        records.append(mac);
        records.append(download(QLatin1String(name) + QStringLiteral("-dl"), QStringLiteral("f"), {}));
    }
    // The eight records go in with two calls of four. The order must hold within one call and also
    // from one call to the next.
    ASSERT_FALSE(modify(*store, records.mid(0, 4), {}).error);
    ASSERT_FALSE(modify(*store, records.mid(4), {}).error);

    const Queried pageOfOne = queryAll(*store, QStringLiteral("Mac"), 1);
    ASSERT_FALSE(pageOfOne.error);
    QStringList names;
    for (const auto &record : pageOfOne.records)
        names.append(record.recordName());
    EXPECT_EQ(names, (QStringList{QStringLiteral("m3"), QStringLiteral("m1"), QStringLiteral("m5"), QStringLiteral("m2")}));
    // Four records with a page size of 1 give exactly four batches. An empty fifth one would mean
    // that the last page still handed out a cursor.
    EXPECT_EQ(pageOfOne.batchSizes, (QList<int>{1, 1, 1, 1}));
    EXPECT_EQ(pageOfOne.records.first().object(QStringLiteral("name")).toString(), QStringLiteral("m3"));

    EXPECT_EQ(queryAll(*store, QStringLiteral("Mac"), 3).batchSizes, (QList<int>{3, 1}));
    // A page size of 0 means no limit set by the caller, not an empty result.
    EXPECT_EQ(queryAll(*store, QStringLiteral("Mac"), 0).records.size(), 4);
    const Queried unknown = queryAll(*store, QStringLiteral("NoSuchType"), 2);
    EXPECT_FALSE(unknown.error);
    EXPECT_TRUE(unknown.records.isEmpty());
    // A null type matches nothing. It must not be read as a query for every type.
    EXPECT_TRUE(queryAll(*store, QString(), 2).records.isEmpty());
}

// Saves, fetches, replaces and deletes subscriptions. Each item has its own result, as with
// records.
TEST_P(CloudStoreConformance, SubscriptionsKeepTheirPredicateTextAndReportUnknownIDs)
{
    auto store = makeStore();
    const QList<ZEBCloudSubscription> wanted{
        silentSubscription(QStringLiteral("macPushSub"), QStringLiteral("Mac"), 7,
                           {QStringLiteral("MA"), QStringLiteral("sN"), QStringLiteral("name"), QStringLiteral("aD"), QStringLiteral("mM")}),
        alertSubscription(QStringLiteral("dlfailedsub"), 3),
        alertSubscription(QStringLiteral("devstatsub"), 100)};
    const Subscriptions saved = modifySubscriptions(*store, wanted, {});
    ASSERT_FALSE(saved.error);
    // The lists are compared as a whole, so the order and every part of a subscription that its
    // equality covers must survive, here in the reply and below in the stored form.
    EXPECT_EQ(saved.subscriptions, wanted);

    const Subscriptions fetched = fetchSubscriptions(*store);
    ASSERT_FALSE(fetched.error);
    EXPECT_EQ(fetched.subscriptions, wanted);
    EXPECT_EQ(fetched.subscriptions.at(1).predicate(), QStringLiteral("type == 3"));

    // Saving an existing ID replaces it; unknown IDs and bad predicates are item errors.
    ZEBCloudSubscription replaced = alertSubscription(QStringLiteral("dlfailedsub"), 6);
    // The predicate starts like a valid one and then goes on with SQL text. The store must refuse
    // it by its form instead of keeping it for later use.
    ZEBCloudSubscription injected(QStringLiteral("bad"), QStringLiteral("Mac"), QStringLiteral("type == 1; DROP TABLE records"), 1);
    // Two of the four items succeed, the replacement and the deletion of "devstatsub". The other
    // two, "bad" and "nope", turn the result into a partial failure.
    const Subscriptions changed = modifySubscriptions(*store, {replaced, injected}, {QStringLiteral("devstatsub"), QStringLiteral("nope")});
    EXPECT_EQ(changed.error.code(), ZEBCloudErrorPartialFailure);
    ASSERT_NE(changed.error.itemError(QStringLiteral("nope")), nullptr);
    EXPECT_EQ(changed.error.itemError(QStringLiteral("nope"))->code(), ZEBCloudErrorUnknownItem);
    ASSERT_NE(changed.error.itemError(QStringLiteral("bad")), nullptr);
    EXPECT_EQ(changed.error.itemError(QStringLiteral("bad"))->code(), ZEBCloudErrorInvalidArguments);
    EXPECT_EQ(changed.deleted, QStringList{QStringLiteral("devstatsub")});

    const Subscriptions after = fetchSubscriptions(*store);
    // Three subscriptions less the deleted one leaves two. A replacement stored as an additional
    // row would make it three.
    ASSERT_EQ(after.subscriptions.size(), 2);
    EXPECT_EQ(after.subscriptions.at(1).predicate(), QStringLiteral("type == 6"));
}

// Follows writes from one store to the pushes that other stores receive. It checks which events
// fire, which fields travel along, and that a device hears nothing about its own writes.
TEST_P(CloudStoreConformance, PushesFollowOptionsPredicatesAndDesiredKeysAndSkipTheWritingDevice)
{
    auto writer = makeStore(QStringLiteral("device-A"));
    // A second store with the writer's device ID. It shows that pushes are held back by device and
    // not merely by store object.
    auto sameDevice = makeStore(QStringLiteral("device-A"));
    auto other = makeStore(QStringLiteral("device-B"));
    ASSERT_FALSE(modifySubscriptions(*writer, {silentSubscription(QStringLiteral("dlPushSub"), QStringLiteral("Download"), 7,
                                                                  {QStringLiteral("fN"), QStringLiteral("mID"), QStringLiteral("url"), QStringLiteral("aD")}),
                                               silentSubscription(QStringLiteral("ntPushSub"), QStringLiteral("NotificationPreferences"), 3,
                                                                  {QStringLiteral("pJ")}),
                                               alertSubscription(QStringLiteral("dlfinshub"), 1)},
                                   {})
                     .error);
    // Both collectors must exist before the first write, since a push is not delivered to a
    // listener that comes later.
    PushCollector sameDevicePushes(*sameDevice);
    PushCollector pushes(*other);

    ZEBCloudRecord created = download(QStringLiteral("D1"), QStringLiteral("a.zip"), QString());
    created.setObject(QStringLiteral("secret"), QStringLiteral("not desired"));
    const Saved saved = save(*writer, created);
    ASSERT_FALSE(saved.error);
    // The second argument is the reason a push was sent, which it carries as "fo": 1 for creation,
    // 2 for change and 3 for deletion.
    const auto insert = pushes.waitFor(QStringLiteral("D1"), 1);
    ASSERT_TRUE(insert);
    EXPECT_EQ(insert->value(QStringLiteral("aps")).toMap().value(QStringLiteral("content-available")).toInt(), 1);
    const QVariantMap query = PushCollector::qry(*insert);
    EXPECT_EQ(query.value(QStringLiteral("sid")).toString(), QStringLiteral("dlPushSub"));
    const QVariantMap fields = query.value(QStringLiteral("af")).toMap();
    // The field "secret" is stored but not among the desired keys, so it must not leave the store
    // in a push. QVariantMap sorts its keys, hence the alphabetical order.
    EXPECT_EQ(fields.keys(), (QStringList{QStringLiteral("aD"), QStringLiteral("fN"), QStringLiteral("mID"), QStringLiteral("url")}));
    EXPECT_EQ(fields.value(QStringLiteral("mID")).toString(), QString());
    EXPECT_FALSE(insert->value(QStringLiteral("ck")).toMap().value(QStringLiteral("nid")).toString().isEmpty());

    ZEBCloudRecord update = saved.record;
    update.setObject(QStringLiteral("mID"), QStringLiteral("MAC-2"));
    ASSERT_FALSE(save(*writer, update).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("D1"), 2));
    ASSERT_FALSE(modify(*writer, {}, {QStringLiteral("D1")}).error);
    const auto removal = pushes.waitFor(QStringLiteral("D1"), 3);
    ASSERT_TRUE(removal);
    // A deletion carries the last values.
    EXPECT_EQ(PushCollector::qry(*removal).value(QStringLiteral("af")).toMap().value(QStringLiteral("mID")).toString(),
              QStringLiteral("MAC-2"));

    // Options 3 leave deletions out; the alert subscription fires only for its type.
    ZEBCloudRecord prefs(QStringLiteral("NotificationPreferences"), QStringLiteral("P"));
    prefs.setObject(QStringLiteral("pJ"), QStringLiteral("{}"));
    ASSERT_FALSE(save(*writer, prefs).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("P"), 1));
    // This deletion must stay silent. It is checked further down, where a stray push would show up
    // in the list as "P3".
    ASSERT_FALSE(modify(*writer, {}, {QStringLiteral("P")}).error);
    // This record fails the predicate "type == 1". It goes out in the same call as one that
    // matches, so the test sees the predicate work on each record and not on the whole call.
    ZEBCloudRecord wrongType(QStringLiteral("Notification"), QStringLiteral("N2"));
    wrongType.setObject(QStringLiteral("type"), 2);
    ZEBCloudRecord rightType(QStringLiteral("Notification"), QStringLiteral("N1"));
    rightType.setObject(QStringLiteral("type"), 1);
    rightType.setObject(QStringLiteral("rID"), QStringLiteral("D1"));
    rightType.setObject(QStringLiteral("sS"), QStringLiteral("on Studio"));
    ASSERT_FALSE(modify(*writer, {wrongType, rightType}, {}).error);
    const auto alert = pushes.waitFor(QStringLiteral("N1"), 1);
    ASSERT_TRUE(alert);
    const QVariantMap alertBody = alert->value(QStringLiteral("aps")).toMap().value(QStringLiteral("alert")).toMap();
    EXPECT_EQ(alertBody.value(QStringLiteral("loc-key")).toString(), QStringLiteral("REMOTE_NOTIFICATION_ALERTTITLE"));
    EXPECT_EQ(alertBody.value(QStringLiteral("loc-args")).toList(), QVariantList{QStringLiteral("on Studio")});
    EXPECT_EQ(alertBody.value(QStringLiteral("action-loc-key")).toString(), QStringLiteral("Retry"));
    EXPECT_EQ(PushCollector::qry(*alert).value(QStringLiteral("af")).toMap().value(QStringLiteral("rID")).toString(), QStringLiteral("D1"));

    // Pushes arrive in commit order, so by now every push is in.
    QStringList seen;
    // Joins record name and reason into one string per push. The creation of D1 becomes "D11", its
    // change "D12" and its deletion "D13". The full list also proves that nothing extra arrived,
    // such as "N21" for the wrong type.
    for (const auto &push : pushes.pushes)
        seen.append(PushCollector::qry(push).value(QStringLiteral("rid")).toString()
                    + QString::number(PushCollector::qry(push).value(QStringLiteral("fo")).toInt()));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("D11"), QStringLiteral("D12"), QStringLiteral("D13"), QStringLiteral("P1"),
                                 QStringLiteral("N11")}));

    // The writer's own device heard nothing; a write from elsewhere does reach it.
    ASSERT_FALSE(save(*other, download(QStringLiteral("D9"), QStringLiteral("b"), {})).error);
    ASSERT_TRUE(sameDevicePushes.waitFor(QStringLiteral("D9"), 1));
    // The single push is the one for D9. Had this listener received anything from the writer with
    // the same device ID, the count would be higher.
    EXPECT_EQ(sameDevicePushes.pushes.size(), 1);
}

// Covers a push that would be too large and the times when a client is not listening. Missed
// pushes are not made up for later.
TEST_P(CloudStoreConformance, BigPushesArePrunedAndUnregisteredClientsMissPushes)
{
    auto writer = makeStore(QStringLiteral("device-A"));
    auto reader = makeStore(QStringLiteral("device-B"));
    ASSERT_FALSE(modifySubscriptions(*writer, {silentSubscription(QStringLiteral("ckPushSub"), QStringLiteral("Cookie"), 7,
                                                                  {QStringLiteral("cp"), QStringLiteral("aC")})},
                                   {})
                     .error);
    // Written before the reader listens: never delivered.
    ASSERT_FALSE(save(*writer, ZEBCloudRecord(QStringLiteral("Cookie"), QStringLiteral("early"))).error);
    PushCollector pushes(*reader);

    ZEBCloudRecord big(QStringLiteral("Cookie"), QStringLiteral("big"));
    // 6000 characters in a single field exceed what a push may carry, while the record itself is
    // saved as usual.
    big.setObject(QStringLiteral("cp"), QString(6000, QLatin1Char('x')));
    big.setObject(QStringLiteral("aC"), QStringLiteral("1.5-2"));
    ZEBCloudRecord small(QStringLiteral("Cookie"), QStringLiteral("small"));
    small.setObject(QStringLiteral("cp"), QStringLiteral("[]"));
    ASSERT_FALSE(modify(*writer, {big, small}, {}).error);

    const auto pruned = pushes.waitFor(QStringLiteral("big"), 1);
    ASSERT_TRUE(pruned);
    // All fields are dropped together, including aC, which is short. The flag "p" tells the
    // receiver that it has to fetch the record to see its values.
    EXPECT_FALSE(PushCollector::qry(*pruned).contains(QStringLiteral("af")));
    EXPECT_EQ(pruned->value(QStringLiteral("ck")).toMap().value(QStringLiteral("p")).toInt(), 1);
    const auto whole = pushes.waitFor(QStringLiteral("small"), 1);
    ASSERT_TRUE(whole);
    EXPECT_EQ(PushCollector::qry(*whole).value(QStringLiteral("af")).toMap().value(QStringLiteral("cp")).toString(), QStringLiteral("[]"));
    EXPECT_EQ(pushes.pushes.size(), 2);

    // The collector object stays alive while the store stops listening, so the gap comes from the
    // registration and not from a missing receiver.
    reader->unregisterForPushes();
    ASSERT_FALSE(save(*writer, ZEBCloudRecord(QStringLiteral("Cookie"), QStringLiteral("late"))).error);
    ZEBTestSupport::drainMainQueue();
    reader->registerForPushes();
    // Registration takes effect some time after the call. Writing before isListening() is true
    // could lose the push for "later" and make the test depend on timing.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return reader->isListening(); }, kWaitMs));
    ASSERT_FALSE(save(*writer, ZEBCloudRecord(QStringLiteral("Cookie"), QStringLiteral("later"))).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("later"), 1));
    // The timeout of 0 looks at what has already arrived. That is enough, because "late" was
    // committed before "later" and would have come in ahead of it.
    EXPECT_FALSE(pushes.waitFor(QStringLiteral("late"), 1, 0));
    EXPECT_FALSE(pushes.waitFor(QStringLiteral("early"), 1, 0));
}

// Runs two key-value stores on separate devices, then adds a third. Changes must travel between
// them without being asked for, and no device may be told about its own writes.
TEST_P(CloudStoreConformance, KeyValueStoreReportsOnlyOtherDevicesChangesAndLastWriterWins)
{
    auto storeA = makeStore(QStringLiteral("device-A"));
    auto storeB = makeStore(QStringLiteral("device-B"));
    // The collected pushes are not read in this test. The collectors are there so that both stores
    // listen for pushes before the key-value stores start to exchange changes.
    PushCollector listenA(*storeA);
    PushCollector listenB(*storeB);
    ZEBCloudKeyValueStore kvA(storeA.get());
    ZEBCloudKeyValueStore kvB(storeB.get());
    const auto changesA = recordChanges(kvA);
    const auto changesB = recordChanges(kvB);
    // Starts a synchronization and waits for its callback. On a timeout the EXPECT has already
    // recorded the failure, and the empty error returned only lets the test run on.
    auto sync = [](ZEBCloudKeyValueStore &kv) {
        std::optional<ZEBError> result;
        kv.synchronize([&](const ZEBError &error) { result = error; });
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
        return result.value_or(ZEBError());
    };
    // Both sides finish their first pull while the store is still empty. Changes that B sees
    // afterwards therefore count as server changes and not as an initial sync.
    ASSERT_FALSE(sync(kvA));
    ASSERT_FALSE(sync(kvB));

    kvA.setObject(QStringLiteral("RuleEditorSuggestions"), QVariantList{QStringLiteral("pdf"), 3});
    kvA.setObject(QStringLiteral("reviewAsk"), true);
    kvA.setObject(QStringLiteral("https://example.org/legacy"), QStringLiteral("https://example.org/legacy"));
    // A local write can be read back at once, before any synchronization has finished.
    EXPECT_EQ(kvA.array(QStringLiteral("RuleEditorSuggestions")), (QVariantList{QStringLiteral("pdf"), qint64(3)}));
    // B is not told to synchronize here. The three keys must reach it because of A's writes alone.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return kvB.dictionaryRepresentation().size() == 3; }, kWaitMs));
    EXPECT_TRUE(kvB.boolValue(QStringLiteral("reviewAsk")));
    EXPECT_EQ(kvB.array(QStringLiteral("RuleEditorSuggestions")), (QVariantList{QStringLiteral("pdf"), qint64(3)}));
    // Three writes may arrive as one change or as several, so only a minimum is certain.
    ASSERT_GE(changesB->size(), 1);
    EXPECT_EQ(changesB->front().first, ZEBCloudKeyValueStore::ServerChange);
    ASSERT_FALSE(sync(kvA));
    // A has synchronized twice, once on an empty store and once after its own writes. Neither
    // gives it anything to report.
    EXPECT_EQ(changesA->size(), 0);

    // Removal travels too; then the later of two writers wins.
    kvB.removeObject(QStringLiteral("reviewAsk"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !kvA.dictionaryRepresentation().contains(QStringLiteral("reviewAsk")); }, kWaitMs));
    kvA.setObject(QStringLiteral("zeb_tip"), 1);
    // A's value must be stored before B writes. Without this wait it would be open which of the
    // two writes came last.
    ASSERT_FALSE(sync(kvA));
    kvB.setObject(QStringLiteral("zeb_tip"), 2);
    ASSERT_FALSE(sync(kvB));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return kvA.longLong(QStringLiteral("zeb_tip")) == 2; }, kWaitMs));
    EXPECT_EQ(kvB.longLong(QStringLiteral("zeb_tip")), 2);

    // A newcomer's first pull reports what is there as an initial sync.
    auto storeC = makeStore(QStringLiteral("device-C"));
    ZEBCloudKeyValueStore kvC(storeC.get());
    const auto changesC = recordChanges(kvC);
    ASSERT_FALSE(sync(kvC));
    ASSERT_EQ(changesC->size(), 1);
    EXPECT_EQ(changesC->front().first, ZEBCloudKeyValueStore::InitialSyncChange);
    // One signal lists all keys at once. There were three, "reviewAsk" was removed and "zeb_tip"
    // was added, which leaves three.
    EXPECT_EQ(changesC->front().second.size(), 3);
}

// Bytes a damaged disk, an old build or another account's computer could have
// left in the store, each next to sound rows of the same kind.
TEST_P(CloudStoreConformance, DamagedStoredBytesAreSkippedAndEverySoundRowIsKept)
{
    auto writer = makeStore(QStringLiteral("device-A"));
    ASSERT_FALSE(modifySubscriptions(*writer, {silentSubscription(QStringLiteral("sound"), QStringLiteral("Download"), 7, {}),
                                               silentSubscription(QStringLiteral("broken"), QStringLiteral("Download"), 7, {})},
                                     {})
                     .error);
    ASSERT_FALSE(modify(*writer,
                        {download(QStringLiteral("D1"), QStringLiteral("a"), {}), download(QStringLiteral("D2"), QStringLiteral("b"), {}),
                         download(QStringLiteral("D3"), QStringLiteral("c"), {}), download(QStringLiteral("D4"), QStringLiteral("d"), {})},
                        {})
                     .error);
    {
        ZEBCloudKeyValueStore kv(writer.get());
        for (const char *key : {"good", "bad1", "bad2", "bad3"})
            kv.setObject(QLatin1String(key), QStringLiteral("value of %1").arg(QLatin1String(key)));
        std::optional<ZEBError> written;
        kv.synchronize([&](const ZEBError &error) { written = error; });
        // The values must be in the database before the statements below run, because an UPDATE on
        // a missing row changes nothing and still counts as a success.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return written.has_value(); }, kWaitMs));
        ASSERT_FALSE(*written);
    }

    // Each statement spoils one row. D1, "sound" and "good" are left alone and are what the reader
    // is expected to find.
    const QStringList damage = {
        "UPDATE records SET fields = X'4301' WHERE name = 'D2'",
        "UPDATE records SET fields = X'a100' WHERE name = 'D3'",   // a key without its value
        "UPDATE records SET fields = X'a0a0' WHERE name = 'D4'",   // bytes after the end
        "UPDATE subscriptions SET info = X'6301' WHERE id = 'broken'",
        "UPDATE kv SET value = X'4301' WHERE key = 'bad1'",
        "UPDATE kv SET value = X'7f6161' WHERE key = 'bad2'",
        "UPDATE kv SET value = X'5f4101' WHERE key = 'bad3'",
    };
    // Runs one statement on a connection of its own, past the store and its checks. An ASSERT that
    // fails in here leaves just this lambda and not the test, though the test is still marked as
    // failed.
    auto run = [&](const QString &statement) {
        QString sql = statement;
        if (GetParam() == Backend::PostgreSQL) {
            sql.replace(QRegularExpression(QStringLiteral("X'([0-9a-f]*)'")), QStringLiteral("'\\\\x\\1'::bytea"));
            PGconn *conn = PQconnectdb(m_connectionString.toUtf8().constData());
            ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
            PGresult *result = PQexec(conn, sql.toUtf8().constData());
            // An UPDATE reports PGRES_COMMAND_OK, while the push statement further down ends in a
            // SELECT and reports PGRES_TUPLES_OK, so both count as success.
            EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK)
                << sql.toStdString() << ": " << PQerrorMessage(conn);
            PQclear(result);
            PQfinish(conn);
        } else {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(m_path.toUtf8().constData(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sql.toStdString();
            sqlite3_close(db);
        }
    };
    for (const QString &statement : damage)
        run(statement);

    // A computer starting on this store: every reader it uses at launch.
    auto reader = makeStore(QStringLiteral("device-B"));
    PushCollector pushes(*reader);
    const Queried all = queryAll(*reader, QStringLiteral("Download"), 10);
    ASSERT_FALSE(all.error) << all.error.description().toStdString();
    // Four records were saved and three of them damaged. The query leaves those out and still
    // succeeds, so one bad row cannot hide the sound ones.
    ASSERT_EQ(all.records.size(), 1);
    EXPECT_EQ(all.records.at(0).recordName(), QStringLiteral("D1"));
    EXPECT_EQ(all.records.at(0).object(QStringLiteral("fN")).toString(), QStringLiteral("a"));
    const Fetched fetched = fetchMany(*reader, {QStringLiteral("D1"), QStringLiteral("D2")});
    EXPECT_TRUE(fetched.records.contains(QStringLiteral("D1")));
    EXPECT_FALSE(fetched.records.contains(QStringLiteral("D2")));

    const Subscriptions subscriptions = fetchSubscriptions(*reader);
    ASSERT_FALSE(subscriptions.error);
    ASSERT_EQ(subscriptions.subscriptions.size(), 1);
    EXPECT_EQ(subscriptions.subscriptions.at(0).subscriptionID(), QStringLiteral("sound"));

    ZEBCloudKeyValueStore kv(reader.get());
    std::optional<ZEBError> pulled;
    kv.synchronize([&](const ZEBError &error) { pulled = error; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return pulled.has_value(); }, kWaitMs));
    EXPECT_FALSE(*pulled);
    EXPECT_EQ(kv.dictionaryRepresentation().keys(), QStringList{QStringLiteral("good")});
    EXPECT_EQ(kv.string(QStringLiteral("good")), QStringLiteral("value of good"));

    // Damaged pushes reach the listener and are dropped; the next sound one arrives.
    for (const char *bytes : {"41", "4301", "5f4101", "a0a0"}) {
        // On PostgreSQL the listener is woken by a notification, so inserting the row is not
        // enough. Row and notification belong to one statement, and PostgreSQL delivers the
        // notification at commit, when the row can be read. For SQLite the insert alone will do.
        if (GetParam() == Backend::PostgreSQL)
            run(QStringLiteral("WITH push AS (INSERT INTO pushes(id, created_ms, envelope) VALUES('damaged-%1', "
                               "(extract(epoch FROM clock_timestamp()) * 1000)::bigint, X'%1') RETURNING id) "
                               "SELECT pg_notify('corvane_push_' || current_user, id) FROM push")
                    .arg(QLatin1String(bytes)));
        else
            run(QStringLiteral("INSERT INTO pushes(created_ms, envelope) VALUES(%1, X'%2')")
                    .arg(QDateTime::currentMSecsSinceEpoch())
                    .arg(QLatin1String(bytes)));
    }
    ASSERT_FALSE(save(*writer, download(QStringLiteral("D5"), QStringLiteral("e"), {})).error);
    ASSERT_TRUE(pushes.waitFor(QStringLiteral("D5"), 1));
    // D5 was written after the four damaged pushes, so they had their turn before it. The single
    // name shows that none of them was passed on, not even as an empty push.
    EXPECT_EQ(pushes.recordNames(), QStringList{QStringLiteral("D5")});
}

// Tells two failures apart. Losing an open connection gives ZEBCloudErrorNetworkFailure, while not
// being able to connect gives ZEBCloudErrorNetworkUnavailable. Either way the store object stays
// usable.
TEST_P(CloudStoreConformance, LostOrUnreachableConnectionsGive3Or4AndAccountStatusFollows)
{
    auto store = makeStore();
    EXPECT_EQ(accountStatus(*store).first, ZEBCloudAccountStatus::Available);
    ASSERT_FALSE(save(*store, download(QStringLiteral("D1"), QStringLiteral("a"), {})).error);

    store->dropConnection();
    if (GetParam() == Backend::PostgreSQL) {
        // The server is gone from under the open connection.
        EXPECT_EQ(fetch(*store, QStringLiteral("D1")).error.code(), ZEBCloudErrorNetworkFailure);
    } else {
        // The file became unreachable while the connection was down.
        const QString folder = m_folder.path() + QStringLiteral("/store");
        ASSERT_TRUE(QDir().rename(folder, m_folder.path() + QStringLiteral("/moved")));
        // A plain file takes the folder's name. Without it the store could create the folder again
        // and open a new, empty database, and the fetch would report an unknown item instead of a
        // lost connection.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EXPECT_EQ(fetch(*store, QStringLiteral("D1")).error.code(), ZEBCloudErrorNetworkUnavailable);
        // The blocking file has to go first, because the folder cannot be renamed back while its
        // name is taken.
        ASSERT_TRUE(blocker.remove());
        ASSERT_TRUE(QDir().rename(m_folder.path() + QStringLiteral("/moved"), folder));
    }
    // The next operation reconnects.
    EXPECT_FALSE(fetch(*store, QStringLiteral("D1")).error);

    ZEBCloudStoreConfiguration unreachable = configuration(QStringLiteral("device-A"));
    // Both addresses are replaced, so the configuration leads nowhere on either backend. /dev/null
    // is not a folder, so no path below it can be created.
    unreachable.sqlitePath = QStringLiteral("/dev/null/nowhere/CloudStore.sqlite");
    unreachable.connectionString = QStringLiteral("host=/nonexistent-socket-folder dbname=x user=postgres connect_timeout=2");
    // Building a store with an unreachable address does not fail by itself. The error comes with
    // the first operation.
    ZEBCloudStore nowhere(unreachable);
    EXPECT_EQ(save(nowhere, download(QStringLiteral("D2"), QStringLiteral("a"), {})).error.code(), ZEBCloudErrorNetworkUnavailable);
    const auto status = accountStatus(nowhere);
    // An unreachable store says nothing about the account, so the status stays undetermined and
    // the reason is handed over beside it.
    EXPECT_EQ(status.first, ZEBCloudAccountStatus::CouldNotDetermine);
    EXPECT_EQ(status.second.code(), ZEBCloudErrorNetworkUnavailable);
}

// A write that meets someone else's lock must give up after the busy timeout with an error that
// says when to try again.
TEST_P(CloudStoreConformance, LockConflictsGive23WithRetryAfter)
{
    // With 100 ms the save gives up quickly. The lock is held until the save has returned, so a
    // longer timeout would only make the test slower.
    auto store = makeStore(QStringLiteral("device-A"), 100);
    const Saved saved = save(*store, download(QStringLiteral("D1"), QStringLiteral("a"), {}));
    ASSERT_FALSE(saved.error);
    ZEBCloudRecord update = saved.record;
    update.setObject(QStringLiteral("fN"), QStringLiteral("b"));

    ZEBError error;
    if (GetParam() == Backend::PostgreSQL) {
        // Another session holds the row.
        PGconn *other = PQconnectdb(m_connectionString.toUtf8().constData());
        ASSERT_EQ(PQstatus(other), CONNECTION_OK);
        PQclear(PQexec(other, "BEGIN"));
        // The row lock lasts as long as the transaction opened by BEGIN. Outside a transaction it
        // would be released as soon as the statement ended, and the save would go through.
        PGresult *locked = PQexec(other, "SELECT 1 FROM records WHERE name = 'D1' FOR UPDATE");
        ASSERT_EQ(PQresultStatus(locked), PGRES_TUPLES_OK);
        PQclear(locked);
        // The error is kept and checked after the lock is released, so a failed check cannot leave
        // the other session open with the row still locked.
        error = save(*store, update).error;
        PQclear(PQexec(other, "ROLLBACK"));
        PQfinish(other);
    } else {
        // Another connection holds the write lock.
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.toUtf8().constData(), &other), SQLITE_OK);
        // IMMEDIATE takes SQLite's write lock right away. A plain BEGIN would wait for the first
        // write and hold up nobody.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        error = save(*store, update).error;
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    EXPECT_EQ(error.code(), ZEBCloudErrorZoneBusy) << error.description().toStdString();
    EXPECT_GT(error.retryAfterSeconds(), 0);
    // Once the lock is gone the same save goes through.
    EXPECT_FALSE(save(*store, update).error);
}

// Puts the fault injector in front of a real store. Queued errors are used up one per operation in
// the order they were added, and later operations pass through to the store.
TEST_P(CloudStoreConformance, FaultInjectorFailsDelaysAndPassesThrough)
{
    auto store = makeStore();
    ZEBCloudFaultInjectingDatabase faulty(store.get());
    faulty.failNextOperation(ZEBCloudErrorRequestRateLimited, 12);
    faulty.failNextOperation(ZEBCloudErrorNetworkFailure);

    const Modified limited = modify(faulty, {download(QStringLiteral("D1"), QStringLiteral("a"), {})}, {});
    EXPECT_EQ(limited.error.code(), ZEBCloudErrorRequestRateLimited);
    EXPECT_EQ(limited.error.retryAfterSeconds(), 12);
    ASSERT_EQ(limited.perRecord.size(), 1u);
    // A failure of the whole operation is also reported for each record, so callers that watch
    // only the per-record callback learn of it too.
    EXPECT_EQ(limited.perRecord[0].second.code(), ZEBCloudErrorRequestRateLimited);
    EXPECT_EQ(fetch(faulty, QStringLiteral("D1")).error.code(), ZEBCloudErrorNetworkFailure);
    // The queue is empty now, so this answer comes from the real store. D1 is unknown there, which
    // shows that the failed modify was not passed on.
    EXPECT_EQ(fetch(faulty, QStringLiteral("D1")).error.code(), ZEBCloudErrorUnknownItem);

    ZEBVirtualClock clock;
    clock.install();
    faulty.setDelay(30);
    std::optional<ZEBError> delayed;
    faulty.saveRecord(download(QStringLiteral("D2"), QStringLiteral("b"), {}),
                      [&](const ZEBCloudRecord &, const ZEBError &error) { delayed = error; });
    // Lets work that is already queued run, so a save that ignored the delay would have a chance
    // to show itself before the checks.
    ZEBTestSupport::drainMainQueue();
    clock.advance(29);
    EXPECT_FALSE(delayed.has_value());
    // The new delay applies to later operations. The save under way keeps its 30 and has 1 left
    // after the clock has moved by 29.
    faulty.setDelay(0);
    // Asks the real store directly, so the fetch is neither delayed nor counted. D2 is missing
    // because the save is held back before it reaches the store, not merely its answer.
    EXPECT_EQ(fetch(*store, QStringLiteral("D2")).error.code(), ZEBCloudErrorUnknownItem);
    clock.advance(1);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return delayed.has_value(); }, kWaitMs));
    EXPECT_FALSE(*delayed);
    // Counts the modify, the two fetches and the delayed save. Operations that were made to fail
    // count as well.
    EXPECT_EQ(faulty.operationCount(), 4);
}

// The last argument names each run after its backend instead of a number, so a failure report
// shows at once which backend it belongs to.
INSTANTIATE_TEST_SUITE_P(Backends, CloudStoreConformance, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             return info.param == Backend::SQLite ? std::string("SQLite") : std::string("PostgreSQL");
                         });

} // namespace
