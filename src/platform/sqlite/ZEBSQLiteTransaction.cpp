#include "platform/sqlite/ZEBSQLiteTransaction.h"

#include <sqlite3.h>

ZEBSQLiteError ZEBSQLite::exec(sqlite3 *db, const char *sql, const QString &what)
{
    if (!db)
        return {SQLITE_MISUSE, what + QStringLiteral(": no open file")};
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ZEBSQLiteError() : ZEBSQLiteError::from(db, rc, what);
}

ZEBSQLiteTransaction::ZEBSQLiteTransaction(sqlite3 *db, Kind kind) : m_db(db)
{
    m_error = ZEBSQLite::exec(db, kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN", QStringLiteral("begin"));
    m_open = m_error.isNull();
}

ZEBSQLiteTransaction::~ZEBSQLiteTransaction()
{
    // SQLite may have rolled back by itself already (a full disk, an I/O
    // error); a second ROLLBACK would only fail.
    if (m_open && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool ZEBSQLiteTransaction::commit()
{
    if (!m_open)
        return false;
    m_error = ZEBSQLite::exec(m_db, "COMMIT", QStringLiteral("commit"));
    // A COMMIT that failed busy leaves the transaction open: the destructor
    // rolls it back.
    m_open = !m_error.isNull();
    return m_error.isNull();
}
