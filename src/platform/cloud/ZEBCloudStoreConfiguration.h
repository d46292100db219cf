#pragma once

#include "platform/cloud/ZEBCloudPasswordSource.h"

#include <QString>

#include <memory>

// How a ZEBCloudStore reaches the user's database.
struct ZEBCloudStoreConfiguration
{
    enum class Backend { SQLite, PostgreSQL };

    // Setting keys (app-group defaults): "sqlite" or "postgresql", and the
    // libpq connection string (no password in it: that lives in the keychain).
    static inline const QString BackendSettingKey = QStringLiteral("CloudStoreBackend");
    static inline const QString ConnectionStringSettingKey = QStringLiteral("CloudStoreConnectionString");

    Backend backend = Backend::SQLite;
    // SQLite: the database file; empty = defaultSQLitePath().
    QString sqlitePath;
    // PostgreSQL: a libpq connection string ("host=… dbname=… user=… sslmode=verify-full").
    // What the administrator must set up is described in ZEBCloudPostgresBackend.h.
    QString connectionString;
    // PostgreSQL: where the password comes from; null = connect without one.
    std::shared_ptr<ZEBCloudPasswordSource> passwordSource;
    // This client's device; empty = defaultDeviceID().
    QString deviceID;
    // How long a write waits for another writer's lock before failing with 23.
    int busyTimeoutMs = 5000;
    // Records per query batch when the caller sets no limit.
    int queryPageSize = 200;
    // PostgreSQL: how long one operation may wait for a silent server before
    // it fails with 4 and the connection is dropped (the next one reconnects).
    int operationTimeoutMs = 30000;
    // PostgreSQL: after this long without traffic the push listener checks
    // that the server still answers, and reconnects when it does not.
    int pushChannelCheckMs = 30000;
    // PostgreSQL: after a refused login the next one waits this long, twice as
    // long after each further refusal, up to the maximum.
    int loginRetryFirstMs = 1000;
    int loginRetryMaxMs = 5 * 60 * 1000;

    // $XDG_DATA_HOME/<app group>/CloudStore.sqlite
    static QString defaultSQLitePath();
    // Stable per machine: derived from the host identity (ZEBHostIdentity),
    // so a process given another machine's identity writes as that machine.
    static QString defaultDeviceID();
    // The keychain service and account under which the PostgreSQL password is kept.
    static QString keychainService();
    static QString keychainAccount(const QString &connectionString);

    // From the two settings: an unknown or empty backend name means SQLite;
    // PostgreSQL takes its password from the keychain.
    static ZEBCloudStoreConfiguration fromSettings(const QString &backendName, const QString &connectionString);
};
