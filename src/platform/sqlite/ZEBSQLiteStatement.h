#pragma once

#include "platform/sqlite/ZEBSQLiteError.h"

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement. Every value goes in through a bind, never into the
// text. The first failure (of the prepare, a bind or a step) is kept with
// SQLite's message, and every later call does nothing: a statement that did
// not prepare is never handed to SQLite.
class ZEBSQLiteStatement
{
public:
    ZEBSQLiteStatement(sqlite3 *db, const char *sql);
    ~ZEBSQLiteStatement();
    ZEBSQLiteStatement(const ZEBSQLiteStatement &) = delete;
    ZEBSQLiteStatement &operator=(const ZEBSQLiteStatement &) = delete;

    bool ok() const { return m_error.isNull(); }
    const ZEBSQLiteError &error() const { return m_error; }

    ZEBSQLiteStatement &bind(int index, const QString &value);
    ZEBSQLiteStatement &bind(int index, qint64 value);
    ZEBSQLiteStatement &bindNull(int index);
    // A null array binds NULL; an empty one an empty blob.
    ZEBSQLiteStatement &bindBlob(int index, const QByteArray &value);

    // True while a row is there; false at the end and on a failure.
    bool step();
    // Steps to the end; whether it got there.
    bool run();
    // Ready to run again with new values; a failure stays.
    void reset();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;
    // NULL reads as a null array, an empty blob as an empty one.
    QByteArray blob(int column) const;
    // Rows the last run changed.
    int changes() const;

private:
    void keep(int rc, const char *what);

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    ZEBSQLiteError m_error;
    bool m_hasRow = false;
};
