#pragma once

#include "platform/cloud/ZEBCloudDatabase.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"

#include <memory>

class ZEBCloudEngine;

// The record store: ZEBCloudDatabase on SQLite (embedded, one file per user on
// this machine) or PostgreSQL (one database per user, for several machines).
// A worker thread owns the connection and runs the operations in call order;
// callbacks hop to the main thread. Destroying the store drops the callbacks
// of operations that have not finished.
class ZEBCloudStore final : public ZEBCloudDatabase
{
    Q_OBJECT
public:
    explicit ZEBCloudStore(ZEBCloudStoreConfiguration configuration, QObject *parent = nullptr);
    ~ZEBCloudStore() override;

    const ZEBCloudStoreConfiguration &configuration() const;
    QString deviceID() const override;

    void fetchRecords(const QStringList &recordNames, const std::optional<QStringList> &desiredKeys,
                      RecordsCompletion completion) override;
    void modifyRecords(const QList<ZEBCloudRecord> &recordsToSave, const QStringList &recordNamesToDelete,
                       PerRecordSaveBlock perRecordSave, ModifyCompletion completion) override;
    void continueQuery(const ZEBCloudQueryCursor &cursor, QueryRecordBlock recordBlock, QueryCompletion completion) override;
    void fetchAllSubscriptions(SubscriptionsCompletion completion) override;
    void modifySubscriptions(const QList<ZEBCloudSubscription> &subscriptionsToSave, const QStringList &idsToDelete,
                             ModifySubscriptionsCompletion completion) override;
    void registerForPushes() override;
    void unregisterForPushes() override;
    bool isRegisteredForPushes() const override;
    void accountStatus(AccountStatusCompletion completion) override;
    void fetchKeyValues(KeyValuesCompletion completion) override;
    void writeKeyValues(const QList<ZEBCloudKeyValueEntry> &entries, ErrorCompletion completion) override;
    void dropConnection() override;

    // Whether the push listener is in place: pushes committed from now on reach
    // this client. registerForPushes() sets it up on the worker thread.
    bool isListening() const;

signals:
    void listeningChanged(bool listening);

private:
    void post(std::function<void(ZEBCloudEngine &)> task);
    struct Private;
    std::unique_ptr<Private> d;
};
