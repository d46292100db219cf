#include "CloudTestHelpers.h"
#include "ZEBTestPostgres.h"

#include "CorvaneBuildConfig.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/cloud/ZEBCloudFaultInjectingDatabase.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cloud/ZEBCloudPostgresBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace CloudTest;

namespace {

int permissions(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

TEST(CloudStoreSQLite, DefaultFileIsPrivateAndInTheGroupDataFolder)
{
    ZEBCloudStoreConfiguration config;
    config.deviceID = QStringLiteral("device-A");
    ZEBCloudStore store(config);
    ASSERT_FALSE(save(store, probe(QStringLiteral("p"), QStringLiteral("x"))).error);

    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/" CORVANE_GROUP_ID "/CloudStore.sqlite");
    EXPECT_EQ(store.configuration().sqlitePath, expected);
    EXPECT_EQ(permissions(expected), 0600);
    EXPECT_EQ(permissions(QFileInfo(expected).absolutePath()), 0700);
    EXPECT_EQ(permissions(expected + QStringLiteral("-wal")), 0600);
}

// Runs in a child process started by the test below: a second client on the
// same file, under another device.
TEST(CloudStoreSQLiteChild, DISABLED_PeerProcess)
{
    const QString path = qEnvironmentVariable("ZEB_CLOUD_PEER_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "only run by TwoProcessesSeeEachOthersWritesAndPushes";
    ZEBCloudStoreConfiguration config = sqlite(path, QStringLiteral("child"));
    ZEBCloudStore store(config);
    PushCollector pushes(store);
    // Seen through the file: the parent's subscription and record.
    ASSERT_EQ(fetchSubscriptions(store).subscriptions.size(), 1);
    ASSERT_EQ(fetch(store, QStringLiteral("before")).record.object(QStringLiteral("v")).toString(), QStringLiteral("parent"));
    ASSERT_FALSE(save(store, probe(QStringLiteral("from-child"), QStringLiteral("child"))).error);
    const auto push = pushes.waitFor(QStringLiteral("from-parent"), 1);
    ASSERT_TRUE(push);
    EXPECT_EQ(PushCollector::qry(*push).value(QStringLiteral("af")).toMap().value(QStringLiteral("v")).toString(), QStringLiteral("parent"));
    EXPECT_EQ(fetch(store, QStringLiteral("from-parent")).record.object(QStringLiteral("v")).toString(), QStringLiteral("parent"));
    EXPECT_FALSE(pushes.waitFor(QStringLiteral("from-child"), 1, 0)) << "own device's push delivered";
}

TEST(CloudStoreSQLite, TwoProcessesSeeEachOthersWritesAndPushes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration config = sqlite(folder.path() + QStringLiteral("/CloudStore.sqlite"), QStringLiteral("parent"));
    ZEBCloudStore store(config);
    ASSERT_FALSE(modifySubscriptions(store, {probeSubscription()}, {}).error);
    ASSERT_FALSE(save(store, probe(QStringLiteral("before"), QStringLiteral("parent"))).error);
    PushCollector pushes(store);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEB_CLOUD_PEER_DB"), config.sqlitePath);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CloudStoreSQLiteChild.DISABLED_PeerProcess"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(kWaitMs));

    const auto push = pushes.waitFor(QStringLiteral("from-child"), 1);
    ASSERT_TRUE(push) << child.readAll().toStdString();
    EXPECT_EQ(fetch(store, QStringLiteral("from-child")).record.object(QStringLiteral("v")).toString(), QStringLiteral("child"));
    ASSERT_FALSE(save(store, probe(QStringLiteral("from-parent"), QStringLiteral("parent"))).error);

    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, kWaitMs));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Runs in a child process started by the test below: another program of the
// user that opens the store, reads one record, prints it and ends.
TEST(CloudStoreSQLiteChild, DISABLED_ReadsOneRecord)
{
    const QString path = qEnvironmentVariable("ZEB_CLOUD_READER_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "only run by WritesStayVisibleWhenTheProcessOpensTheFileAgain";
    ZEBCloudStoreConfiguration config = sqlite(path, QStringLiteral("reader"));
    ZEBCloudStore store(config);
    const Saved found = fetch(store, qEnvironmentVariable("ZEB_CLOUD_READER_RECORD"));
    std::printf("seen=%s\n", qPrintable(found.record.object(QStringLiteral("v")).toString()));
    std::fflush(stdout);
}

// A process that holds the store open and opens it once more (a second
// client, as the app's push listener is) must keep its locks on the file:
// otherwise another program that closes the store last takes the write-ahead
// log away, and what this process writes afterwards reaches no one else.
TEST(CloudStoreSQLite, WritesStayVisibleWhenTheProcessOpensTheFileAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration config = sqlite(folder.path() + QStringLiteral("/CloudStore.sqlite"), QStringLiteral("writer"));
    ZEBCloudStore store(config);
    ASSERT_FALSE(save(store, probe(QStringLiteral("first"), QStringLiteral("one"))).error);
    ZEBCloudStore again(config);
    ASSERT_FALSE(fetch(again, QStringLiteral("first")).error);

    auto read = [&](const QString &name) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEB_CLOUD_READER_DB"), config.sqlitePath);
        environment.insert(QStringLiteral("ZEB_CLOUD_READER_RECORD"), name);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CloudStoreSQLiteChild.DISABLED_ReadsOneRecord"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        EXPECT_TRUE(child.waitForStarted(kWaitMs));
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, kWaitMs));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        const qsizetype at = output.indexOf(QStringLiteral("seen="));
        return at < 0 ? QStringLiteral("<no answer>") : output.mid(at + 5).section(QLatin1Char('\n'), 0, 0);
    };
    EXPECT_EQ(read(QStringLiteral("first")), QStringLiteral("one"));
    ASSERT_FALSE(save(store, probe(QStringLiteral("after"), QStringLiteral("two"))).error);
    EXPECT_EQ(read(QStringLiteral("after")), QStringLiteral("two"));
}

namespace {

// Hands out a fixed password after the test lets it, and remembers the account asked for.
class HeldPasswordSource final : public ZEBCloudPasswordSource
{
public:
    void fetchPassword(const QString &account,
                       std::function<void(const std::optional<QString> &, const ZEBError &)> completion) override
    {
        askedAccount = account;
        pending = std::move(completion);
    }
    QString askedAccount;
    std::function<void(const std::optional<QString> &, const ZEBError &)> pending;
};

} // namespace

TEST(CloudStorePostgreSQL, PasswordComesFromThePasswordSourceNeverFromTheConnectionString)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString connection = cluster->createDatabase();
    ASSERT_FALSE(connection.isEmpty());

    // Operations wait for the keychain's answer, then run.
    auto source = std::make_shared<HeldPasswordSource>();
    ZEBCloudStoreConfiguration config;
    config.backend = ZEBCloudStoreConfiguration::Backend::PostgreSQL;
    config.connectionString = connection;
    config.passwordSource = source;
    config.deviceID = QStringLiteral("device-A");
    ZEBCloudStore store(config);
    std::optional<ZEBError> saved;
    store.saveRecord(probe(QStringLiteral("p"), QStringLiteral("x")), [&](const ZEBCloudRecord &, const ZEBError &error) { saved = error; });
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(saved.has_value());
    EXPECT_EQ(source->askedAccount, QStringLiteral("postgres@%1:%2/").arg(cluster->socketDirectory()).arg(cluster->port())
                                        + connection.section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0));
    ASSERT_TRUE(source->pending);
    source->pending(QStringLiteral("from-the-keychain"), {});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return saved.has_value(); }, kWaitMs));
    EXPECT_FALSE(*saved);

    // A password written into the setting is refused outright.
    ZEBCloudStoreConfiguration inline_ = config;
    inline_.passwordSource.reset();
    inline_.connectionString = connection + QStringLiteral(" password=hunter2");
    ZEBCloudStore refused(inline_);
    const auto status = accountStatus(refused);
    EXPECT_EQ(status.first, ZEBCloudAccountStatus::NoAccount);
    EXPECT_EQ(status.second.code(), ZEBCloudErrorNotAuthenticated);
    EXPECT_FALSE(status.second.description().contains(QStringLiteral("hunter2")));

    // A role the server does not know: the login is refused.
    ZEBCloudStoreConfiguration stranger = inline_;
    stranger.connectionString = QString(connection).replace(QStringLiteral("user=postgres"), QStringLiteral("user=nobody_here"));
    const auto strangerStatus = accountStatus(*std::make_unique<ZEBCloudStore>(stranger));
    EXPECT_EQ(strangerStatus.first, ZEBCloudAccountStatus::NoAccount);
    EXPECT_EQ(strangerStatus.second.code(), ZEBCloudErrorNotAuthenticated);
}

// Runs in a child process started by the test below: starts the cluster, says
// where it lives, and dies without running any exit handler, as a crash would.
TEST(CloudStorePostgreSQLChild, DISABLED_DiesWithItsClusterRunning)
{
    if (!qEnvironmentVariableIsSet("ZEB_TEST_POSTGRES_DIE"))
        GTEST_SKIP() << "only run by AClusterOfAProgramThatDiesIsStoppedAndRemoved";
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    std::printf("cluster=%s\n", qPrintable(cluster->socketDirectory()));
    std::fflush(stdout);
    QDir(qEnvironmentVariable("HOME")).removeRecursively(); // the test main's private home
    _exit(3);
}

TEST(CloudStorePostgreSQL, AClusterOfAProgramThatDiesIsStoppedAndRemoved)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEB_TEST_POSTGRES_DIE"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CloudStorePostgreSQLChild.DISABLED_DiesWithItsClusterRunning"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(kWaitMs));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, kWaitMs));
    const QByteArray output = child.readAllStandardOutput();
    ASSERT_EQ(child.exitCode(), 3) << output.toStdString() << child.readAllStandardError().toStdString();
    const qsizetype at = output.indexOf("cluster=");
    ASSERT_GE(at, 0) << output.toStdString();
    const QString folder = QString::fromLocal8Bit(output.mid(at + 8).split('\n').value(0));
    ASSERT_TRUE(folder.startsWith(u'/')) << folder.toStdString();

    // Nobody else tidies up here: the cluster must go by itself.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !QFileInfo::exists(folder); }, kWaitMs))
        << folder.toStdString() << " is still there";
    const QString pidFile = folder + QStringLiteral("/data/postmaster.pid");
    EXPECT_FALSE(QFileInfo::exists(pidFile));
}

TEST(CloudStorePostgresParameters, NetworkHostsGetCertificateChecksUnlessTheSettingChoseAMode)
{
    struct Case {
        const char *connection;
        const char *sslmode; // expected, nullptr = left to libpq
    };
    const Case cases[] = {
        {"host=db.example.org dbname=corvane_alice user=alice", "verify-full"},
        {"postgresql://alice@db.example.org/corvane_alice", "verify-full"},
        {"hostaddr=192.0.2.10 dbname=corvane_alice", "verify-full"},
        {"host=/run/postgresql,db.example.org dbname=x", "verify-full"},
        {"host=db.example.org sslmode=require dbname=x", "require"},
        {"host=/run/postgresql dbname=x", nullptr},
        {"dbname=x", nullptr},
    };
    for (const auto &c : cases) {
        const auto parameters = ZEBCloudPostgresBackend::parameters(QString::fromLatin1(c.connection), QString());
        ASSERT_TRUE(parameters.problem.isEmpty()) << c.connection;
        const qsizetype at = parameters.keywords.indexOf("sslmode");
        if (c.sslmode) {
            ASSERT_GE(at, 0) << c.connection;
            EXPECT_EQ(parameters.values.at(at), QByteArray(c.sslmode)) << c.connection;
        } else {
            EXPECT_LT(at, 0) << c.connection;
        }
    }
    // The environment neither weakens the check nor hides a network server.
    struct EnvironmentCase {
        const char *variable;
        const char *value;
        const char *connection;
        const char *sslmode;
    };
    const EnvironmentCase environmentCases[] = {
        {"PGSSLMODE", "disable", "host=db.example.org dbname=x", "verify-full"},
        {"PGSSLMODE", "prefer", "dbname=x hostaddr=192.0.2.10", "verify-full"},
        {"PGHOST", "db.example.org", "dbname=x", "verify-full"},
        {"PGHOST", "/run/postgresql,db.example.org", "dbname=x", "verify-full"},
        {"PGHOSTADDR", "192.0.2.10", "dbname=x", "verify-full"},
        {"PGHOST", "/run/postgresql", "dbname=x", nullptr},
        {"PGHOST", "db.example.org", "host=/run/postgresql dbname=x", nullptr},
    };
    for (const auto &c : environmentCases) {
        qputenv(c.variable, c.value);
        const auto parameters = ZEBCloudPostgresBackend::parameters(QString::fromLatin1(c.connection), QString());
        qunsetenv(c.variable);
        const qsizetype at = parameters.keywords.indexOf("sslmode");
        if (c.sslmode) {
            ASSERT_GE(at, 0) << c.variable << "=" << c.value << " " << c.connection;
            EXPECT_EQ(parameters.values.at(at), QByteArray(c.sslmode)) << c.variable << "=" << c.value;
        } else {
            EXPECT_LT(at, 0) << c.variable << "=" << c.value << " " << c.connection;
        }
    }
    for (const char *withPassword : {"host=db.example.org password=secret", "postgresql://alice:secret@db.example.org/x",
                                     "host=db.example.org passfile=/home/alice/.pgpass"}) {
        EXPECT_FALSE(ZEBCloudPostgresBackend::parameters(QString::fromLatin1(withPassword), QString()).problem.isEmpty())
            << withPassword;
    }
    const auto withKeychainPassword = ZEBCloudPostgresBackend::parameters(QStringLiteral("host=db.example.org"), QStringLiteral("pw"));
    EXPECT_EQ(withKeychainPassword.values.at(withKeychainPassword.keywords.indexOf("password")), QByteArray("pw"));
}

TEST(CloudStoreSQLite, KeyValueCacheKeepsValuesAndUnsentChangesAcrossRestarts)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration config = sqlite(folder.path() + QStringLiteral("/CloudStore.sqlite"), QStringLiteral("device-A"));
    ZEBCloudStore store(config);
    const QString cache = folder.path() + QStringLiteral("/kv/CloudKeyValueStore.cbor");
    auto sync = [](ZEBCloudKeyValueStore &kv) {
        std::optional<ZEBError> result;
        kv.synchronize([&](const ZEBError &error) { result = error; });
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
        return result.value_or(ZEBError());
    };
    {
        // Offline: the write fails and stays pending.
        ZEBCloudFaultInjectingDatabase offline(&store);
        ZEBCloudKeyValueStore kv(&offline, cache);
        offline.failNextOperation(ZEBCloudErrorNetworkUnavailable);
        offline.failNextOperation(ZEBCloudErrorNetworkUnavailable);
        kv.setObject(QStringLiteral("changeLog"), QStringLiteral("1.0"));
        EXPECT_EQ(sync(kv).code(), ZEBCloudErrorNetworkUnavailable);
        ZEBTestSupport::drainMainQueue();
        std::optional<int> onServer;
        store.fetchKeyValues([&](const QList<ZEBCloudKeyValueEntry> &entries, const ZEBError &) { onServer = int(entries.size()); });
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return onServer.has_value(); }, kWaitMs));
        EXPECT_EQ(*onServer, 0);
    }
    EXPECT_EQ(permissions(cache), 0600);
    {
        // Next launch: the value is there at once and goes out on its own.
        ZEBCloudKeyValueStore kv(&store, cache);
        EXPECT_EQ(kv.string(QStringLiteral("changeLog")), QStringLiteral("1.0"));
        ZEBCloudStoreConfiguration otherConfig = config;
        otherConfig.deviceID = QStringLiteral("device-B");
        ZEBCloudStore other(otherConfig);
        ZEBCloudKeyValueStore reader(&other);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
            sync(reader);
            return reader.string(QStringLiteral("changeLog")) == QStringLiteral("1.0");
        }, kWaitMs));
    }
}

TEST(CloudKeyValueStore, WithoutADatabaseChangesStayPendingAndTheCallerHearsWhy)
{
    QTemporaryDir folder;
    ZEBCloudKeyValueStore kv(nullptr, folder.path() + QStringLiteral("/kv.cbor"));
    kv.setObject(QStringLiteral("zeb_reviewAsk_Version"), QStringLiteral("2.3"));
    ZEBError seen;
    bool called = false;
    kv.synchronize([&](const ZEBError &error) {
        called = true;
        seen = error;
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(seen.code(), ZEBCloudErrorNotAuthenticated);
    EXPECT_EQ(kv.object(QStringLiteral("zeb_reviewAsk_Version")).toString(), QStringLiteral("2.3"));
}
