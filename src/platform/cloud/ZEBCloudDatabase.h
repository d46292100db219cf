#pragma once

#include "platform/cloud/ZEBCloudQueryCursor.h"
#include "platform/cloud/ZEBCloudRecord.h"
#include "platform/cloud/ZEBCloudSubscription.h"
#include "platform/error/ZEBError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

enum class ZEBCloudAccountStatus {
    CouldNotDetermine = 0, // the store could not be reached; the error says why
    Available = 1,         // the store opened and accepted our login
    NoAccount = 3,         // no store configured, or the login was refused
};

// One entry of the key-value store as the database holds it. An invalid value
// marks a removed key (kept so that the removal wins over older writes).
struct ZEBCloudKeyValueEntry
{
    QString key;
    QVariant value;
    QDateTime modificationDate;
    QString originDevice;
};

// The user's private record database: records, queries, subscriptions, pushes
// and the rows of the key-value store.
//
// Call it from the main thread. Every call returns at once. The work runs on
// a worker thread that owns the connection; every callback runs later on the
// main thread, per-record callbacks always before the completion of their
// operation. Several operations may be issued at once; they run one after
// another in call order.
//
// Errors use ZEBCloudErrorDomain and the codes of ZEBCloudErrorCode.
// Operations on several items report item failures as code 2 with one item
// error per record name or subscription ID; failures of the connection itself
// (3, 4, 23 with a retry-after, 34) apply to the whole operation.
class ZEBCloudDatabase : public QObject
{
    Q_OBJECT
public:
    using RecordCompletion = std::function<void(const ZEBCloudRecord &record, const ZEBError &error)>;
    using RecordsCompletion = std::function<void(const QHash<QString, ZEBCloudRecord> &recordsByName, const ZEBError &error)>;
    using PerRecordSaveBlock = std::function<void(const ZEBCloudRecord &record, const ZEBError &error)>;
    using ModifyCompletion = std::function<void(const QList<ZEBCloudRecord> &savedRecords, const QStringList &deletedRecordNames,
                                                const ZEBError &error)>;
    using DeleteCompletion = std::function<void(const QString &recordName, const ZEBError &error)>;
    using QueryRecordBlock = std::function<void(const ZEBCloudRecord &record)>;
    using QueryCompletion = std::function<void(const ZEBCloudQueryCursor &cursor, const ZEBError &error)>;
    using SubscriptionsCompletion = std::function<void(const QList<ZEBCloudSubscription> &subscriptions, const ZEBError &error)>;
    using ModifySubscriptionsCompletion = std::function<void(const QList<ZEBCloudSubscription> &saved, const QStringList &deletedIDs,
                                                             const ZEBError &error)>;
    using AccountStatusCompletion = std::function<void(ZEBCloudAccountStatus status, const ZEBError &error)>;
    using KeyValuesCompletion = std::function<void(const QList<ZEBCloudKeyValueEntry> &entries, const ZEBError &error)>;
    using ErrorCompletion = std::function<void(const ZEBError &error)>;

    // Records to save plus names to delete in one modifyRecords() call.
    static constexpr int kMaxItemsPerOperation = 400;
    // Longest record name, record type, field key or subscription ID.
    static constexpr int kMaxNameLength = 255;

    using QObject::QObject;
    ~ZEBCloudDatabase() override = default;

    // This client's device. Pushes are not delivered to clients of the device
    // that wrote the change.
    virtual QString deviceID() const = 0;

    // --- Records -----------------------------------------------------------

    // Saves with the "if server record unchanged" policy: a record without a
    // change tag is inserted (an existing name gives 14); one with a tag is
    // updated only while the stored tag is the same (else 14; a record deleted
    // meanwhile gives 11). Only the record's changed keys are written. The
    // completion gets the stored record (all fields, new dates and tag) or the
    // record's own error (not wrapped in a 2).
    void saveRecord(const ZEBCloudRecord &record, RecordCompletion completion);

    // The record with all fields, or error 11.
    void fetchRecord(const QString &recordName, RecordCompletion completion);

    // Deletes one record; 11 when it does not exist.
    void deleteRecord(const QString &recordName, DeleteCompletion completion);

    // Several records by name. desiredKeys: nullopt = all fields, a list =
    // only those fields, an empty list = system fields only. Missing names give
    // code 2 with item error 11 per missing name; the records found are
    // delivered all the same.
    virtual void fetchRecords(const QStringList &recordNames, const std::optional<QStringList> &desiredKeys,
                              RecordsCompletion completion) = 0;

    // Saves and deletes, item by item (not atomic). perRecordSave runs once per
    // record to save, with the stored record or the input record and its item
    // error. The completion gets what was saved and deleted and, when any item
    // failed, code 2 with the item errors. More than kMaxItemsPerOperation
    // items in total gives 27 and changes nothing.
    virtual void modifyRecords(const QList<ZEBCloudRecord> &recordsToSave, const QStringList &recordNamesToDelete,
                               PerRecordSaveBlock perRecordSave, ModifyCompletion completion) = 0;

    // modifyRecords() for any number of items: the saves, then the deletions,
    // go in operations of at most kMaxItemsPerOperation items, issued at once
    // (so they run in order), and one failing operation never holds back the
    // others. The completion runs once, after the last operation, with
    // everything saved and deleted. Its error: none when all succeeded; the
    // operation's own error when there was one operation, or when every
    // operation failed alike; else code 2 with the item errors, where an item
    // of a failed operation carries that operation's error.
    void modifyRecordsInSlices(const QList<ZEBCloudRecord> &recordsToSave, const QStringList &recordNamesToDelete,
                               PerRecordSaveBlock perRecordSave, ModifyCompletion completion);

    // All records of a type in insertion order, in batches. Each batch hands
    // its records to recordBlock one by one, then calls completion with the
    // cursor of the next batch (null at the end) or an error. An unknown type
    // gives no records and no error. resultsLimit <= 0 uses the store's page
    // size.
    void performQuery(const QString &recordType, int resultsLimit, QueryRecordBlock recordBlock, QueryCompletion completion);
    virtual void continueQuery(const ZEBCloudQueryCursor &cursor, QueryRecordBlock recordBlock, QueryCompletion completion) = 0;

    // --- Subscriptions -----------------------------------------------------

    virtual void fetchAllSubscriptions(SubscriptionsCompletion completion) = 0;
    // Saves by ID (replacing one with the same ID) and deletes by ID; an
    // unknown ID to delete gives code 2 with item error 11.
    virtual void modifySubscriptions(const QList<ZEBCloudSubscription> &subscriptionsToSave, const QStringList &idsToDelete,
                                     ModifySubscriptionsCompletion completion) = 0;

    // --- Pushes ------------------------------------------------------------

    // Starts delivering pushReceived(). Pushes sent while not registered are
    // never delivered later.
    virtual void registerForPushes() = 0;
    virtual void unregisterForPushes() = 0;
    virtual bool isRegisteredForPushes() const = 0;

    // --- Account -----------------------------------------------------------

    // Opens the store and logs in.
    virtual void accountStatus(AccountStatusCompletion completion) = 0;

    // --- Key-value rows (used by ZEBCloudKeyValueStore) --------------------

    virtual void fetchKeyValues(KeyValuesCompletion completion) = 0;
    // Writes entries with this device as their origin; last writer wins per key.
    virtual void writeKeyValues(const QList<ZEBCloudKeyValueEntry> &entries, ErrorCompletion completion) = 0;

    // Drops the connection the way a network loss would. The next operation
    // finds it gone and reconnects (tests and the fault injector use this).
    virtual void dropConnection() {}

signals:
    // A push of one of the database's subscriptions, on the main thread:
    //   "aps": {"content-available": 1} for silent subscriptions, or
    //          {"alert": {"loc-key", "loc-args", "title-loc-key", "title-loc-args",
    //                     "subtitle-loc-key", "subtitle-loc-args", "action-loc-key"}}
    //          (only the parts the subscription sets; "badge" when it badges);
    //   "ck":  {"nid": unique ID of this push,
    //           "qry": {"sid": subscription ID, "rid": record name,
    //                   "fo": 1 created | 2 updated | 3 deleted,
    //                   "af": {desired keys present on the record}}}.
    // "af" is left out, and "ck" gets "p": 1 (pruned), when the push would pass
    // about 4 KB. A deletion carries the record's last values.
    void pushReceived(const QVariantMap &userInfo);
    // Another device wrote key-value entries.
    void keyValuesChangedRemotely();
    // Pushes may have been missed: the push channel was lost (network gone,
    // server restarted, database file replaced) and is back. Pushes are never
    // replayed, so a client that relies on them should sync in full now. Sent
    // on the main thread, while registered, each time the channel comes back.
    void pushesMayHaveBeenMissed();
};
