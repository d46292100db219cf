#pragma once

#include "platform/cloud/ZEBCloudDatabase.h"

#include <QPointer>

#include <deque>

// Wraps a database for tests: fails chosen operations with a given code,
// drops the connection, or delays every operation (on ZEBDispatch's clock, so
// a virtual clock drives it). Pushes of the wrapped database pass through.
class ZEBCloudFaultInjectingDatabase final : public ZEBCloudDatabase
{
    Q_OBJECT
public:
    // Does not take ownership of inner.
    explicit ZEBCloudFaultInjectingDatabase(ZEBCloudDatabase *inner, QObject *parent = nullptr);

    // The next operation (of any kind) fails with this code, without reaching
    // the database; calls queue up, one failure per operation.
    void failNextOperation(int code, double retryAfterSeconds = 0);
    // Every operation starts this many seconds after it was called.
    void setDelay(double seconds) { m_delay = seconds; }
    // Operations called so far.
    int operationCount() const { return m_operationCount; }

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

private:
    // Runs call (now or after the delay), or fail with the next injected error.
    void intercept(std::function<void()> call, std::function<void(const ZEBError &)> fail);

    QPointer<ZEBCloudDatabase> m_inner;
    std::deque<ZEBError> m_failures;
    double m_delay = 0;
    int m_operationCount = 0;
};
