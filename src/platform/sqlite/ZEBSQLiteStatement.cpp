/*
 * Carries a SQLite statement from its SQL text to the values of its rows. The constructor prepares
 * the handle, binds fill its parameters (counted from 1), and step moves to a row whose columns
 * (counted from 0) can then be read. Two pieces of state steer this: a kept error stops further
 * binds and steps, and the row flag makes readers return null, 0 or empty values when no row is
 * current. The connection is borrowed and must outlive the object.
 */
#include "platform/sqlite/ZEBSQLiteStatement.h"

#include <sqlite3.h>

ZEBSQLiteStatement::ZEBSQLiteStatement(sqlite3 *db, const char *sql) : m_db(db)
{
    if (!db) {
        m_error = {SQLITE_MISUSE, QStringLiteral("prepare: no open file")};
        return;
    }
    const int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    // SQL that holds no statement, such as a lone comment, prepares with SQLITE_OK and a null
    // handle. It becomes SQLITE_MISUSE here, so ok() also means there is a handle.
    if (rc != SQLITE_OK || !m_stmt) {
        m_error = ZEBSQLiteError::from(db, rc == SQLITE_OK ? SQLITE_MISUSE : rc, QStringLiteral("prepare"));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

ZEBSQLiteStatement::~ZEBSQLiteStatement()
{
    sqlite3_finalize(m_stmt);
}

void ZEBSQLiteStatement::keep(int rc, const char *what)
{
    if (rc != SQLITE_OK && ok())
        m_error = ZEBSQLiteError::from(m_db, rc, QString::fromLatin1(what));
}

ZEBSQLiteStatement &ZEBSQLiteStatement::bind(int index, const QString &value)
{
    if (ok()) {
        const QByteArray utf8 = value.toUtf8();
        // The UTF-8 bytes die with this block but are read at the step, so SQLITE_TRANSIENT makes
        // SQLite take its own copy.
        keep(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT), "bind");
    }
    return *this;
}

ZEBSQLiteStatement &ZEBSQLiteStatement::bind(int index, qint64 value)
{
    if (ok())
        keep(sqlite3_bind_int64(m_stmt, index, value), "bind");
    return *this;
}

ZEBSQLiteStatement &ZEBSQLiteStatement::bindNull(int index)
{
    if (ok())
        keep(sqlite3_bind_null(m_stmt, index), "bind");
    return *this;
}

ZEBSQLiteStatement &ZEBSQLiteStatement::bindBlob(int index, const QByteArray &value)
{
    if (!ok())
        return *this;
    if (value.isNull())
        keep(sqlite3_bind_null(m_stmt, index), "bind");
    else
        keep(sqlite3_bind_blob(m_stmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT), "bind");
    return *this;
}

bool ZEBSQLiteStatement::step()
{
    m_hasRow = false;
    if (!ok())
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_hasRow = true;
        return true;
    }
    // SQLITE_DONE leaves no error, which is how run() tells the end from a failure.
    if (rc != SQLITE_DONE)
        keep(rc, "step");
    return false;
}

bool ZEBSQLiteStatement::run()
{
    while (step()) {
    }
    return ok();
}

void ZEBSQLiteStatement::reset()
{
    m_hasRow = false;
    if (!m_stmt)
        return;
    // A failed step's code comes back from reset too; it is kept already.
    sqlite3_reset(m_stmt);
    // A reset alone keeps the old values, and a parameter not bound again would reuse them;
    // cleared, it is NULL.
    sqlite3_clear_bindings(m_stmt);
}

bool ZEBSQLiteStatement::isNull(int column) const
{
    return !m_hasRow || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 ZEBSQLiteStatement::int64(int column) const
{
    return m_hasRow ? sqlite3_column_int64(m_stmt, column) : 0;
}

QString ZEBSQLiteStatement::text(int column) const
{
    if (!m_hasRow)
        return {};
    // The text is fetched before its size, because the fetch may convert the value to UTF-8 and
    // change the byte count.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

QByteArray ZEBSQLiteStatement::blob(int column) const
{
    if (isNull(column))
        return QByteArray();
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // SQLite returns a null pointer for a zero-length blob. NULL has already left above, so this
    // case must give an empty, non-null array.
    return size > 0 && data ? QByteArray(data, size) : QByteArray("", 0);
}

// The count belongs to the connection, not to this statement: read it before another statement on
// the same connection changes rows.
int ZEBSQLiteStatement::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}
