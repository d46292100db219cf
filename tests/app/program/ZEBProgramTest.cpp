#include "ZEBTestPostgres.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestLockHolder.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSecretService.h"
#include "ZEBTestSupport.h"
#include "ZEBTestTcpProxy.h"

#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cloud/ZEBCloudStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <sys/stat.h>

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

int sqliteCount(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

} // namespace

// Another computer (or a damaged disk) left bytes in the store that do not
// decode: a key-value entry and a record. The app skips each, says so once,
// and keeps going with the rest.
TEST(Program, DamagedBytesInTheStoreAreSkippedAndTheAppStaysUp)
{
    Program program;
    {
        ZEBCloudStoreConfiguration config;
        config.sqlitePath = program.sqliteStorePath();
        config.deviceID = QStringLiteral("another-computer");
        ZEBCloudStore store(config);
        ZEBCloudKeyValueStore kv(&store);
        kv.setObject(QStringLiteral("zeb_damaged"), QStringLiteral("x"));
        kv.setObject(QStringLiteral("zeb_sound"), QStringLiteral("kept"));
        std::optional<ZEBError> written;
        kv.synchronize([&](const ZEBError &error) { written = error; });
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return written.has_value(); }, 15000));
        ASSERT_FALSE(*written) << written->description().toStdString();
        ZEBCloudRecord record(QStringLiteral("Download"), QStringLiteral("DAMAGED-1"));
        record.setObject(QStringLiteral("url"), QStringLiteral("https://example.org/a.zip"));
        std::optional<ZEBError> saved;
        store.saveRecord(record, [&](const ZEBCloudRecord &, const ZEBError &error) { saved = error; });
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return saved.has_value(); }, 15000));
        ASSERT_FALSE(*saved);
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(program.sqliteStorePath().toUtf8().constData(), &db), SQLITE_OK);
    for (const char *sql : {"UPDATE kv SET value = X'4301' WHERE key = 'zeb_damaged'",
                            "UPDATE records SET fields = X'5f4101' WHERE name = 'DAMAGED-1'"})
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);

    ASSERT_TRUE(program.start());
    const QLatin1String skipped("skipped the damaged key-value entry");
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return program.output().contains(skipped); }, 90000))
        << program.output().toStdString();
    // Its own record is in the store: the first sync went through.
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return sqliteCount(program.sqliteStorePath(), "SELECT count(*) FROM records WHERE type = 'Mac'") == 1; }, 90000))
        << program.output().toStdString();
    EXPECT_TRUE(program.running()) << program.output().toStdString();
    EXPECT_EQ(program.output().count(skipped), 1) << program.output().toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    EXPECT_EQ(sqliteCount(program.sqliteStorePath(), "SELECT count(*) FROM kv WHERE key = 'zeb_sound'"), 1);
}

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

    ASSERT_TRUE(ZEBTestSecretService::start(&error)) << error.toStdString();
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

TEST(Program, AWrongPasswordInTheSecretServiceIsTriedAgainLaterAndTheRightOneIsPickedUpWithoutARestart)
{
    QString why;
    ASSERT_TRUE(ZEBTestSecretService::start(&why)) << why.toStdString();
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString role = cluster->createRole(QStringLiteral("corvane"));
    ASSERT_FALSE(role.isEmpty());
    const QString database = cluster->createDatabaseOwnedBy(role).section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(database.isEmpty());
    QString error;
    ASSERT_TRUE(cluster->requirePassword(role, QStringLiteral("right"), &error)) << error.toStdString();
    // The server as the computers reach it, over TCP; every login is counted.
    ZEBTestTcpProxy server(cluster->socketPath());
    ASSERT_TRUE(server.isListening());
    const QString connection = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 sslmode=disable")
                                   .arg(server.port())
                                   .arg(database, role);
    // Where the README tells the user to store it.
    const QString service = QStringLiteral("at.halvorn.Corvane.CloudStore");
    const QString account = QStringLiteral("%1@127.0.0.1:%2/%3").arg(role).arg(server.port()).arg(database);
    ASSERT_TRUE(ZEBTestSecretService::store(service, account, QStringLiteral("wrong")));

    Program program;
    program.useRecordStore(connection);
    const ZEBTestProbeClient probe = program.probe();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(program.start());
    // Logins a pause apart that doubles each time (the store's connection
    // and its push listener share it): 1, 2, 4 s; the app stays up
    // throughout, reading the password again before each login.
    QList<qint64> logins;
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        while (server.acceptedConnections() > logins.size())
            logins.append(clock.elapsed());
        return !program.running() || (logins.size() >= 2 && logins.last() - logins.at(logins.size() - 2) >= 3500);
    }, 90000)) << program.output().toStdString();
    ASSERT_TRUE(program.running()) << program.output().toStdString();
    QList<qint64> pauses;
    for (qsizetype i = 1; i < logins.size(); ++i)
        if (logins.at(i) - logins.at(i - 1) >= 500) // the two first logins may go out together
            pauses.append(logins.at(i) - logins.at(i - 1));
    ASSERT_GE(pauses.size(), 3) << logins.size();
    for (qsizetype i = 1; i < pauses.size(); ++i)
        EXPECT_GE(pauses.at(i), pauses.at(i - 1) * 2 - 400) << "pause " << i;
    EXPECT_TRUE(program.output().contains(QLatin1String("Secret Service"))) << program.output().toStdString();
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("visible errorButton")) == QLatin1String("yes"); },
                                          30000));

    // The user stores the right password: the next login uses it, and the
    // app registers this computer without being started again.
    ASSERT_TRUE(ZEBTestSecretService::store(service, account, QStringLiteral("right")));
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return macRecords(*cluster, database) == 1; }, 90000))
        << program.output().toStdString();
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("visible errorButton")) == QLatin1String("no"); },
                                          60000));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

// A FIFO where the settings' lock goes once held the app's main thread in
// open() for ever, and the app no longer answered SIGTERM. It saves nothing
// there, says why, still ends on SIGTERM, and leaves the FIFO alone.
TEST(Program, AFifoWhereTheSettingsLockGoesNeitherHoldsTheAppNorIsRemoved)
{
    Program program;
    const QByteArray fifo = QFile::encodeName(program.home() + QStringLiteral("/config/Corvane/Corvane.conf.lock"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return program.output().contains(QLatin1String("not a lock file")); }, 90000))
        << program.output().toStdString();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(30000), 0) << program.output().toStdString();
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Another program holds a lock of the app group's settings and never lets
// go, or left QSettings' lock file naming a program that runs. The app keeps
// what it sets in memory and writes it when it can: its window goes on
// answering, a second launch hands its link over within 3 s, and SIGTERM
// ends the app within 5 s, naming what it could not write.
TEST(Program, ASettingsLockHeldForGoodHoldsNeitherTheWindowNorASecondLaunchNorSigterm)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    for (const ZEBTestLockHolder::Kind kind : ZEBTestLockHolder::allKinds()) {
        SCOPED_TRACE(ZEBTestLockHolder::name(kind));
        Program program;
        ZEBTestLockHolder holder(kind, program.home() + QStringLiteral("/config/" CORVANE_GROUP_FOLDER "/Group.conf"));
        ASSERT_TRUE(holder.start());
        const ZEBTestProbeClient probe = program.probe();
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
            << program.output().toStdString();

        const QString link = QStringLiteral("http://127.0.0.1:9/held-%1.bin").arg(int(kind));
        QString secondOutput;
        QElapsedTimer secondLaunch;
        secondLaunch.start();
        EXPECT_EQ(program.run(QStringLiteral(CORVANE_PROGRAM), {link}, &secondOutput, 30000), 0)
            << secondOutput.toStdString();
        EXPECT_LT(secondLaunch.elapsed(), 3000) << "the second launch waited for its answer";
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text urlField")) == link; }, 30000))
            << probe.ask(QStringLiteral("windows")).toStdString();

        QElapsedTimer sinceTerm;
        sinceTerm.start();
        EXPECT_EQ(program.terminate(30000), 0) << program.output().toStdString();
        EXPECT_LT(sinceTerm.elapsed(), 5000) << program.output().toStdString();
    }
}

// A launch while the running app spends its last seconds trying to write its
// settings (another program holds their lock) gets no answer from it. Once
// that app has ended, the launch becomes the app and opens its own link
// instead of losing it.
TEST(Program, ALaunchWhileTheAppIsEndingBecomesTheAppAndKeepsItsLink)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    Program program;
    ZEBTestLockHolder holder(ZEBTestLockHolder::Kind::CompanionExclusive,
                             program.home() + QStringLiteral("/config/" CORVANE_GROUP_FOLDER "/Group.conf"));
    ASSERT_TRUE(holder.start());
    const ZEBTestProbeClient first = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return first.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
        << program.output().toStdString();

    program.askToEnd();
    const QString secondSocket = program.home() + QStringLiteral("/runtime/probe-second");
    QProcessEnvironment environment = program.environment();
    environment.insert(QStringLiteral("LD_PRELOAD"), ZEBTestProbeClient::library());
    environment.insert(QStringLiteral("ZEB_TEST_PROBE_SOCKET"), secondSocket);
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    const QString link = QStringLiteral("http://127.0.0.1:9/while-ending.bin");
    second.start(QStringLiteral(CORVANE_PROGRAM), {link});
    ASSERT_TRUE(second.waitForStarted(30000));
    EXPECT_EQ(program.waitForExit(30000), 0) << program.output().toStdString();

    const ZEBTestProbeClient probe(secondSocket);
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text urlField")) == link; }, 60000))
        << QString::fromUtf8(second.readAll()).toStdString();
    EXPECT_EQ(second.state(), QProcess::Running) << QString::fromUtf8(second.readAll()).toStdString();
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(30000));
}
