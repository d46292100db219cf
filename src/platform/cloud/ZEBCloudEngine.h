#pragma once

#include "platform/cloud/ZEBCloudBackend.h"
#include "platform/cloud/ZEBCloudDatabase.h"

#include <memory>

// Internal to the store: the record-store rules (save policy, item errors,
// paging, pushes) on top of one backend. Runs on the worker thread only; every
// call is synchronous and reports failures in its result.
class ZEBCloudEngine
{
public:
    ZEBCloudEngine(std::unique_ptr<ZEBCloudBackend> backend, QString deviceID);

    ZEBCloudBackend &backend() { return *m_backend; }

    struct FetchResult {
        QHash<QString, ZEBCloudRecord> records;
        ZEBError error;
    };
    FetchResult fetchRecords(const QStringList &recordNames, const std::optional<QStringList> &desiredKeys);

    struct ModifyResult {
        // One entry per record to save, in order: the stored or the input record.
        std::vector<std::pair<ZEBCloudRecord, ZEBError>> perRecord;
        QList<ZEBCloudRecord> saved;
        QStringList deleted;
        ZEBError error;
    };
    ModifyResult modifyRecords(const QList<ZEBCloudRecord> &recordsToSave, const QStringList &recordNamesToDelete);

    struct QueryResult {
        QList<ZEBCloudRecord> records;
        ZEBCloudQueryCursor cursor;
        ZEBError error;
    };
    QueryResult query(const ZEBCloudQueryCursor &cursor, int defaultPageSize);

    struct SubscriptionsResult {
        QList<ZEBCloudSubscription> subscriptions;
        QStringList deleted;
        ZEBError error;
    };
    SubscriptionsResult fetchAllSubscriptions();
    SubscriptionsResult modifySubscriptions(const QList<ZEBCloudSubscription> &toSave, const QStringList &idsToDelete);

    struct KeyValuesResult {
        QList<ZEBCloudKeyValueEntry> entries;
        ZEBError error;
    };
    KeyValuesResult fetchKeyValues();
    ZEBError writeKeyValues(const QList<ZEBCloudKeyValueEntry> &entries);

    std::pair<ZEBCloudAccountStatus, ZEBError> accountStatus();

private:
    struct ItemFailure {
        ZEBError error;
    };
    ZEBCloudRecord saveOne(const ZEBCloudRecord &record, qint64 nowMs, const std::vector<ZEBCloudSubscription> &subscriptions);
    void deleteOne(const QString &recordName, const std::vector<ZEBCloudSubscription> &subscriptions);
    void publishRecordPushes(const std::vector<ZEBCloudSubscription> &subscriptions, const QString &recordType, int reason,
                             const QString &recordName, const QVariantMap &fields);

    std::unique_ptr<ZEBCloudBackend> m_backend;
    QString m_deviceID;
};
