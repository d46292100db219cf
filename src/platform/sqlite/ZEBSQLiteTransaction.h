#pragma once

#include "platform/sqlite/ZEBSQLiteError.h"

struct sqlite3;

// A transaction that rolls back unless it is committed: leaving the scope on
// any path, a failure or an exception, undoes what it wrote.
class ZEBSQLiteTransaction
{
public:
    // Read: the snapshot of a deferred BEGIN. Write: the write lock up front
    // (BEGIN IMMEDIATE), so a busy file fails here and not halfway through.
    enum class Kind { Read, Write };

    ZEBSQLiteTransaction(sqlite3 *db, Kind kind);
    ~ZEBSQLiteTransaction();
    ZEBSQLiteTransaction(const ZEBSQLiteTransaction &) = delete;
    ZEBSQLiteTransaction &operator=(const ZEBSQLiteTransaction &) = delete;

    // Whether the BEGIN (and then the COMMIT) went through.
    bool ok() const { return m_error.isNull(); }
    const ZEBSQLiteError &error() const { return m_error; }
    bool commit();

private:
    sqlite3 *m_db;
    ZEBSQLiteError m_error;
    bool m_open = false;
};

namespace ZEBSQLite {
// Runs statements without values (pragmas, a schema); the first failure.
ZEBSQLiteError exec(sqlite3 *db, const char *sql, const QString &what = QString());
}
