#pragma once

#include "platform/cloud/ZEBCloudBackend.h"
#include "platform/sqlite/ZEBSQLiteTransaction.h"

#include <optional>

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

    ZEB_CLOUD_BACKEND_STATEMENTS

    // Opens a connection to path with the store's settings; throws on failure.
    static sqlite3 *openConnection(const QString &path, int busyTimeoutMs, bool readOnly);

private:
    void exec(const char *sql);

    QString m_path;
    int m_busyTimeoutMs;
    sqlite3 *m_db = nullptr;
    // The write transaction between begin() and commit() or rollback().
    std::optional<ZEBSQLiteTransaction> m_transaction;
    qint64 m_lastPushCleanupMs = 0;
};
