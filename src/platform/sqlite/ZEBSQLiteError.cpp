#include "platform/sqlite/ZEBSQLiteError.h"

#include <sqlite3.h>

bool ZEBSQLiteError::busy() const
{
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

bool ZEBSQLiteError::damaged() const
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

ZEBSQLiteError ZEBSQLiteError::from(sqlite3 *db, int code, const QString &what)
{
    // The connection's message speaks of its last call, which may be another
    // one than the code's when the code came from a step already reset.
    QString detail;
    if (db && (sqlite3_extended_errcode(db) == code || sqlite3_errcode(db) == (code & 0xff)))
        detail = QString::fromUtf8(sqlite3_errmsg(db));
    if (detail.isEmpty())
        detail = QString::fromUtf8(sqlite3_errstr(code));
    return {code, what.isEmpty() ? detail : what + QStringLiteral(": ") + detail};
}
