#include "ZEBTestPostgres.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libpq-fe.h>

namespace {

int macRecords(ZEBTestPostgres &cluster, const QString &database)
{
    PGconn *connection = cluster.connect(database);
    if (!connection)
        return -1;
    PGresult *result = PQexec(connection, "SELECT count(*) FROM records WHERE type = 'Mac'");
    int count = -1;
    if (PQresultStatus(result) == PGRES_TUPLES_OK)
        count = QByteArray(PQgetvalue(result, 0, 0)).toInt();
    PQclear(result);
    PQfinish(connection);
    return count;
}

} // namespace

TEST(Program, RegistersThisMacInTheSharedStoreAndQuitsCleanlyOnSigterm)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString role = cluster->createRole(QStringLiteral("corvane"));
    ASSERT_FALSE(role.isEmpty());
    const QString connectionString = cluster->createDatabaseOwnedBy(role);
    ASSERT_FALSE(connectionString.isEmpty());
    const QString database = [&] {
        for (const QString &part : connectionString.split(QLatin1Char(' ')))
            if (part.startsWith(QLatin1String("dbname=")))
                return part.mid(7);
        return QString();
    }();

    Program program;
    program.useRecordStore(connectionString);
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return macRecords(*cluster, database) == 1; }, 90000))
        << program.output().toStdString();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(Program, AnUnreachableServerIsReportedAndTheAppKeepsRunning)
{
    QTemporaryDir nowhere;
    Program program;
    program.useRecordStore(QStringLiteral("host=%1 port=1 dbname=corvane user=corvane connect_timeout=2").arg(nowhere.path()));
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return program.output().contains(QLatin1String("the record store could not be reached")); }, 90000))
        << program.output().toStdString();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(Program, ARefusedPasswordIsReportedAndTheAppKeepsRunning)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString role = cluster->createRole(QStringLiteral("corvane"));
    ASSERT_FALSE(role.isEmpty());
    const QString connectionString = cluster->createDatabaseOwnedBy(role);
    ASSERT_FALSE(connectionString.isEmpty());

    // From now on the role signs in with a password, which this user's
    // Secret Service does not hold.
    QString error;
    ASSERT_TRUE(cluster->requirePassword(role, QStringLiteral("not-the-one-the-app-has"), &error)) << error.toStdString();

    ZEBTestPrivateBus::start();
    Program program;
    program.useRecordStore(connectionString);
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return program.output().contains(QLatin1String("the record store could not be reached")); }, 90000))
        << program.output().toStdString();
    // It says what was refused and where the password comes from.
    EXPECT_TRUE(program.output().contains(QLatin1String("refused the login"))) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(QLatin1String("Secret Service"))) << program.output().toStdString();
    // The app stays up with its window and lists.
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 30000));
    // Nothing reached the store (it may not even have its tables).
    EXPECT_LE(macRecords(*cluster, connectionString.section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0)), 0);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
