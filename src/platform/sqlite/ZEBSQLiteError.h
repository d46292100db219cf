#pragma once

#include <QString>

struct sqlite3;

// What went wrong in a call into SQLite: its result code (extended) and its
// own message, with what we were doing. A null error is success.
struct ZEBSQLiteError
{
    int code = 0;
    QString message;

    bool isNull() const { return code == 0; }
    explicit operator bool() const { return code != 0; }
    // Another connection holds the lock past the wait.
    bool busy() const;
    // The file is no database, or not a whole one.
    bool damaged() const;

    // The connection's message for `code` (SQLite's text for the code when the
    // connection has none), after `what`.
    static ZEBSQLiteError from(sqlite3 *db, int code, const QString &what);
};
