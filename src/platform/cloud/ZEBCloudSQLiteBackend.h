#pragma once

#include "platform/cloud/ZEBCloudBackend.h"

struct sqlite3;

// Internal to the store: the embedded backend. One file shared by every
// process of the user on this machine (WAL, busy time-out); pushes go through
// a table that listeners watch with PRAGMA data_version.
class ZEBCloudSQLiteBackend final : public ZEBCloudBackend
{
public:
    ZEBCloudSQLiteBackend(QString path, int busyTimeoutMs);
    ~ZEBCloudSQLiteBackend() override;

    void open() override;
    bool isOpen() const override { return m_db != nullptr; }
    void close() override;
    void dropConnection() override { close(); }

    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    void savepoint() override;
    void releaseSavepoint() override;
    void rollbackToSavepoint() override;

    qint64 nowMs() override;

    std::optional<ZEBCloudStoredRecord> loadRecord(const QString &recordName, bool forUpdate) override;
    std::vector<ZEBCloudStoredRecord> loadRecords(const QStringList &recordNames) override;
    bool insertRecord(ZEBCloudStoredRecord &record) override;
    void updateRecord(const ZEBCloudStoredRecord &record) override;
    void deleteRecord(const QString &recordName) override;
    std::vector<ZEBCloudStoredRecord> queryPage(const QString &recordType, qint64 afterSequence, int limit) override;

    std::vector<ZEBCloudSubscription> loadSubscriptions() override;
    void upsertSubscription(const ZEBCloudSubscription &subscription) override;
    bool deleteSubscription(const QString &subscriptionID) override;

    std::vector<ZEBCloudStoredKeyValue> loadKeyValues() override;
    void writeKeyValue(const ZEBCloudStoredKeyValue &entry) override;

    void publishPush(const QByteArray &envelope) override;
    std::unique_ptr<ZEBCloudPushListener> makeListener(std::function<void(const QByteArray &envelope)> deliver,
                                                       std::function<void()> channelRestored) override;

    // Opens a connection to path with the store's settings; throws on failure.
    static sqlite3 *openConnection(const QString &path, int busyTimeoutMs, bool readOnly);

private:
    void exec(const char *sql);

    QString m_path;
    int m_busyTimeoutMs;
    sqlite3 *m_db = nullptr;
    qint64 m_lastPushCleanupMs = 0;
};
