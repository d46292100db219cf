#pragma once

#include "platform/cloud/ZEBCloudBackend.h"

#include <QByteArray>
#include <QList>
#include <QString>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

// Internal to the store: the backend for several machines. One database per
// user reached through a libpq connection string (TLS settings pass through);
// the password is handed in from the keychain and never read from a file.
// Pushes are NOTIFYs on a per-user channel, sent inside the writing
// transaction so that listeners get them at commit, in commit order.
class ZEBCloudPostgresBackend final : public ZEBCloudBackend
{
public:
    // password: empty when the server needs none (e.g. peer or certificate login).
    ZEBCloudPostgresBackend(const QString &connectionString, const QString &password, int busyTimeoutMs);
    ~ZEBCloudPostgresBackend() override;

    void open() override;
    bool isOpen() const override { return m_conn != nullptr; }
    void close() override;
    void dropConnection() override;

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
    std::unique_ptr<ZEBCloudPushListener> makeListener(std::function<void(const QByteArray &envelope)> deliver) override;

    // libpq keywords and values of a connection; the listener opens its own.
    struct ConnectionParameters {
        QList<QByteArray> keywords;
        QList<QByteArray> values;
        QString problem; // non-empty: the connection string cannot be used
    };
    static ConnectionParameters parameters(const QString &connectionString, const QString &password);
    // Connects or throws (3, or 9 when the login was refused).
    static PGconn *connect(const ConnectionParameters &parameters);
    // The per-user push channel of a connection.
    static QString channelFor(PGconn *conn);

private:
    struct Param {
        QByteArray value;
        bool binary = false;
        bool null = false;
    };
    // Runs one statement; throws the mapped error on failure. The caller owns the result.
    PGresult *run(const char *sql, const QList<Param> &params = {}, bool committing = false);
    void command(const char *sql, const QList<Param> &params = {});

    ConnectionParameters m_parameters;
    int m_busyTimeoutMs;
    PGconn *m_conn = nullptr;
    QString m_channel;
};
