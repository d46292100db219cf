#pragma once

#include "platform/cloud/ZEBCloudSubscription.h"
#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Internal to the store: the SQL side of one backend, used only on the
// store's worker thread. Failures of the backend itself (connection, locks,
// disk) are thrown as ZEBCloudBackendFailure; the engine turns them into the
// operation's error.

struct ZEBCloudBackendFailure
{
    ZEBError error;
};

struct ZEBCloudStoredRecord
{
    qint64 sequence = 0; // insertion order
    QString recordType;
    QString recordName;
    QByteArray fields; // ZEBCloudCodec::encodeFields
    qint64 creationMs = 0;
    qint64 modificationMs = 0;
    QString changeTag;
};

struct ZEBCloudStoredKeyValue
{
    QString key;
    QByteArray value; // empty: removed
    qint64 modificationMs = 0;
    QString originDevice;
};

// Watches for pushes on its own connection and thread; stops when destroyed.
class ZEBCloudPushListener
{
public:
    virtual ~ZEBCloudPushListener() = default;
};

class ZEBCloudBackend
{
public:
    virtual ~ZEBCloudBackend() = default;

    // Starts the clock of one operation: a backend that talks over a network
    // gives up on a silent server once the operation's time is up.
    virtual void beginOperation() {}

    // Connects (and creates the schema) unless connected.
    virtual void open() = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Breaks the connection as a network loss would.
    virtual void dropConnection() = 0;

    // A write transaction, and savepoints inside it for item-by-item work.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual void savepoint() = 0;
    virtual void releaseSavepoint() = 0;
    virtual void rollbackToSavepoint() = 0;

    // The store's clock, milliseconds since 1970.
    virtual qint64 nowMs() = 0;

    // Inside a transaction, forUpdate locks the row until commit.
    virtual std::optional<ZEBCloudStoredRecord> loadRecord(const QString &recordName, bool forUpdate) = 0;
    virtual std::vector<ZEBCloudStoredRecord> loadRecords(const QStringList &recordNames) = 0;
    // False when the name exists already; sets record.sequence.
    virtual bool insertRecord(ZEBCloudStoredRecord &record) = 0;
    virtual void updateRecord(const ZEBCloudStoredRecord &record) = 0;
    virtual void deleteRecord(const QString &recordName) = 0;
    virtual std::vector<ZEBCloudStoredRecord> queryPage(const QString &recordType, qint64 afterSequence, int limit) = 0;

    virtual std::vector<ZEBCloudSubscription> loadSubscriptions() = 0;
    virtual void upsertSubscription(const ZEBCloudSubscription &subscription) = 0;
    // False when there was no such subscription.
    virtual bool deleteSubscription(const QString &subscriptionID) = 0;

    virtual std::vector<ZEBCloudStoredKeyValue> loadKeyValues() = 0;
    virtual void writeKeyValue(const ZEBCloudStoredKeyValue &entry) = 0;

    // Queues a push envelope that reaches listeners when the transaction commits.
    virtual void publishPush(const QByteArray &envelope) = 0;

    // Starts watching for pushes; deliver runs on the listener's own thread.
    // channelRestored runs there too, each time the listener is watching again
    // after it lost its channel (pushes sent meanwhile are not replayed).
    virtual std::unique_ptr<ZEBCloudPushListener> makeListener(std::function<void(const QByteArray &envelope)> deliver,
                                                               std::function<void()> channelRestored) = 0;
};

// The statements every backend answers in its own SQL dialect, declared once
// for all of them, so a backend never drifts from the list the engine calls.
#define ZEB_CLOUD_BACKEND_STATEMENTS                                                                                  \
    void begin() override;                                                                                            \
    void commit() override;                                                                                           \
    void rollback() noexcept override;                                                                                \
    void savepoint() override;                                                                                        \
    void releaseSavepoint() override;                                                                                 \
    void rollbackToSavepoint() override;                                                                              \
    qint64 nowMs() override;                                                                                          \
    std::optional<ZEBCloudStoredRecord> loadRecord(const QString &recordName, bool forUpdate) override;               \
    std::vector<ZEBCloudStoredRecord> loadRecords(const QStringList &recordNames) override;                           \
    bool insertRecord(ZEBCloudStoredRecord &record) override;                                                         \
    void updateRecord(const ZEBCloudStoredRecord &record) override;                                                   \
    void deleteRecord(const QString &recordName) override;                                                            \
    std::vector<ZEBCloudStoredRecord> queryPage(const QString &recordType, qint64 afterSequence, int limit) override; \
    std::vector<ZEBCloudSubscription> loadSubscriptions() override;                                                   \
    void upsertSubscription(const ZEBCloudSubscription &subscription) override;                                       \
    bool deleteSubscription(const QString &subscriptionID) override;                                                  \
    std::vector<ZEBCloudStoredKeyValue> loadKeyValues() override;                                                     \
    void writeKeyValue(const ZEBCloudStoredKeyValue &entry) override;                                                 \
    void publishPush(const QByteArray &envelope) override;                                                            \
    std::unique_ptr<ZEBCloudPushListener> makeListener(std::function<void(const QByteArray &envelope)> deliver,       \
                                                       std::function<void()> channelRestored) override;
