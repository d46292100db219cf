/*
 * Runs the SQLite statement and transaction wrappers against a real in-memory database. A fixture
 * gives each test its own connection with one table, so no row passes from one test to the next.
 * The tests chain binds into a step or run, then read back the error or the columns. Where a
 * transaction is concerned, the row count and SQLite's own autocommit flag show what it left
 * behind.
 */
#include "platform/sqlite/ZEBSQLiteStatement.h"
#include "platform/sqlite/ZEBSQLiteTransaction.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

class SQLiteWrapper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        ASSERT_TRUE(ZEBSQLite::exec(m_db, "CREATE TABLE t (k TEXT PRIMARY KEY, v BLOB)").isNull());
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is not finalised, so statements
    // belong in the test body as locals, gone before this runs.
    void TearDown() override { sqlite3_close(m_db); }

    // Gives -1 when the query yields no row, so a failed count cannot pass for an empty table's 0.
    qint64 count()
    {
        ZEBSQLiteStatement statement(m_db, "SELECT count(*) FROM t");
        return statement.step() ? statement.int64(0) : -1;
    }

    sqlite3 *m_db = nullptr;
};

} // namespace

// A statement of a table that is not there (a file of another shape) fails
// with SQLite's own words, and nothing after it touches the missing statement.
TEST_F(SQLiteWrapper, AFailedPrepareIsAnErrorAndEveryLaterCallIsSafe)
{
    ZEBSQLiteStatement statement(m_db, "SELECT v FROM missing WHERE k = ?");
    EXPECT_FALSE(statement.ok());
    EXPECT_EQ(statement.error().code & 0xff, SQLITE_ERROR);
    EXPECT_TRUE(statement.error().message.contains("no such table: missing")) << statement.error().message.toStdString();
    statement.bind(1, QStringLiteral("a")).bindBlob(2, QByteArray("x")).bindNull(3).bind(4, qint64(1));
    EXPECT_FALSE(statement.step());
    EXPECT_FALSE(statement.run());
    statement.reset();
    EXPECT_TRUE(statement.blob(0).isNull());
    EXPECT_TRUE(statement.text(0).isEmpty());
    EXPECT_TRUE(statement.error().message.contains("no such table")) << "the first failure stays";

    ZEBSQLiteStatement none(nullptr, "SELECT 1");
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(none.step());
}

TEST_F(SQLiteWrapper, BindsAndStepsAreCheckedAndBlobsKeepNullApartFromEmpty)
{
    ZEBSQLiteStatement insert(m_db, "INSERT INTO t (k, v) VALUES (?, ?)");
    // A default QByteArray is null and is stored as SQL NULL; the one built from "" and 0 below is
    // empty but not null, and must come back that way.
    ASSERT_TRUE(insert.bind(1, QStringLiteral("null")).bindBlob(2, QByteArray()).run());
    // SQLite refuses new binds on a statement that has been stepped and not reset.
    insert.reset();
    ASSERT_TRUE(insert.bind(1, QStringLiteral("empty")).bindBlob(2, QByteArray("", 0)).run());
    insert.reset();
    // The same key again: the step fails, and says why.
    EXPECT_FALSE(insert.bind(1, QStringLiteral("empty")).bindBlob(2, QByteArray("x")).run());
    // The low byte is the primary result code, whether or not extended codes are on: a primary key
    // clash is 1555 in extended form, and 1555 & 0xff is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(insert.error().code & 0xff, SQLITE_CONSTRAINT);
    EXPECT_TRUE(insert.error().message.contains("UNIQUE")) << insert.error().message.toStdString();

    ZEBSQLiteStatement outOfRange(m_db, "SELECT ?");
    // The statement has one placeholder, so index 5 does not exist.
    EXPECT_FALSE(outOfRange.bind(5, qint64(1)).ok());
    EXPECT_EQ(outOfRange.error().code & 0xff, SQLITE_RANGE);

    ZEBSQLiteStatement select(m_db, "SELECT v FROM t WHERE k = ?");
    ASSERT_TRUE(select.bind(1, QStringLiteral("null")).step());
    EXPECT_TRUE(select.blob(0).isNull());
    select.reset();
    ASSERT_TRUE(select.bind(1, QStringLiteral("empty")).step());
    EXPECT_FALSE(select.blob(0).isNull());
    EXPECT_TRUE(select.blob(0).isEmpty());
}

TEST_F(SQLiteWrapper, ATransactionRollsBackUnlessCommitted)
{
    {
        ZEBSQLiteTransaction transaction(m_db, ZEBSQLiteTransaction::Kind::Write);
        ASSERT_TRUE(transaction.ok());
        ASSERT_TRUE(ZEBSQLite::exec(m_db, "INSERT INTO t VALUES ('dropped', NULL)").isNull());
    }
    // The count uses the same connection, which would still see the row if the transaction were
    // merely left open; 0 means it was rolled back.
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(sqlite3_get_autocommit(m_db));
    try {
        ZEBSQLiteTransaction transaction(m_db, ZEBSQLiteTransaction::Kind::Write);
        ZEBSQLite::exec(m_db, "INSERT INTO t VALUES ('thrown', NULL)");
        // Leaves the block by unwinding, so the transaction's destructor is all that can undo the
        // insert.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(count(), 0);
    {
        ZEBSQLiteTransaction transaction(m_db, ZEBSQLiteTransaction::Kind::Write);
        ASSERT_TRUE(ZEBSQLite::exec(m_db, "INSERT INTO t VALUES ('kept', NULL)").isNull());
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(count(), 1);

    // A transaction inside another one is refused, and the outer one stays.
    ZEBSQLiteTransaction outer(m_db, ZEBSQLiteTransaction::Kind::Read);
    // SQLite does not nest BEGIN. Autocommit still being off at the end shows that the refused
    // commit did not end the outer transaction.
    ZEBSQLiteTransaction inner(m_db, ZEBSQLiteTransaction::Kind::Write);
    EXPECT_FALSE(inner.ok());
    EXPECT_TRUE(inner.error().message.contains("within a transaction")) << inner.error().message.toStdString();
    EXPECT_FALSE(inner.commit());
    EXPECT_FALSE(sqlite3_get_autocommit(m_db));
}
