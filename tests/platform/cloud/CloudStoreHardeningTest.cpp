/*
 * Checks how the cloud code treats unusual input: connection settings it must refuse, keys it
 * cannot hold, damaged cache files and changed host identities. The store tests build their files
 * in a fresh temporary folder, so no case sees another's data. Two scope guards change
 * process-wide state, the environment and the host identity provider, and undo it at the end of
 * their block, so what a check sees depends on which block it stands in. A small helper turns the
 * callback of a synchronization into a returned error by waiting for it.
 */
#include "CloudTestHelpers.h"

#include "platform/cloud/ZEBCloudError.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cloud/ZEBCloudPostgresBackend.h"
#include "platform/identity/ZEBHostIdentity.h"

#include <QCborMap>
#include <QFile>
#include <QTemporaryDir>

using namespace CloudTest;

namespace {

// Sets an environment variable for one scope.
class ScopedVariable
{
public:
    // The initializers read the old value before the body overwrites it. m_had is kept apart
    // because a variable set to nothing and one not set at all look alike in m_old.
    ScopedVariable(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // Putting back an empty value would leave the variable defined, so one that was absent
        // before is removed instead.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Just the pointer is kept, so the name must outlive the guard.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// Installs a host identity for one scope.
class ScopedIdentity
{
public:
    ScopedIdentity(const QString &serial, const QByteArray &address)
    {
        m_identity.serial = serial;
        m_identity.address = address;
        // The provider is this object's own member. The destructor's body runs before members are
        // destroyed, so the provider is unregistered while m_identity still exists. It resets to
        // nullptr, not to an earlier provider, so these guards follow one another and are not
        // nested.
        ZEBHostIdentity::setProvider(&m_identity);
    }
    ~ScopedIdentity() { ZEBHostIdentity::setProvider(nullptr); }

private:
    ZEBStaticHostIdentity m_identity;
};

// Waits for the callback and hands its error back. If it does not come within kWaitMs, the failed
// expectation marks the test and a default ZEBError is returned.
ZEBError synchronize(ZEBCloudKeyValueStore &kv)
{
    std::optional<ZEBError> result;
    kv.synchronize([&](const ZEBError &error) { result = error; });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, kWaitMs));
    return result.value_or(ZEBError());
}

} // namespace

TEST(CloudStorePostgresParameters, ServiceEntriesAndPasswordVariablesAreRefused)
{
    for (const char *connection : {"service=corvane", "host=db.example.org service=corvane dbname=x",
                                   "postgresql://db.example.org/x?service=corvane"}) {
        // A refusal shows in two ways: problem says why, and no keywords are left that a
        // connection could be made from.
        const auto parameters = ZEBCloudPostgresBackend::parameters(QString::fromLatin1(connection), QString());
        EXPECT_FALSE(parameters.problem.isEmpty()) << connection;
        EXPECT_TRUE(parameters.keywords.isEmpty()) << connection;
    }
    for (const char *variable : {"PGSERVICE", "PGSERVICEFILE", "PGPASSWORD"}) {
        // The guard ends with each pass, so one variable is set at a time and the check after the
        // loop sees the environment restored.
        ScopedVariable set(variable, "/home/alice/.pg_service.conf");
        const auto parameters = ZEBCloudPostgresBackend::parameters(QStringLiteral("host=db.example.org dbname=x"), QStringLiteral("pw"));
        EXPECT_TRUE(parameters.problem.contains(QLatin1String(variable))) << variable;
        // The refusal stops the connection before libpq reads anything.
        try {
            ZEBCloudPostgresBackend::connect(parameters);
            // Reached only when connect returns normally; the expected way out of the try block is
            // the exception.
            ADD_FAILURE() << variable << ": connected";
        } catch (const ZEBCloudBackendFailure &failure) {
            EXPECT_EQ(failure.error.code(), ZEBCloudErrorNotAuthenticated) << variable;
        }
    }
    // The counterpart: the same connection string is accepted once the variables are gone, so the
    // refusals above came from them.
    EXPECT_TRUE(ZEBCloudPostgresBackend::parameters(QStringLiteral("host=db.example.org dbname=x"), QString()).problem.isEmpty());
}

TEST(CloudKeyValueStore, AKeyTheStoreCannotHoldIsRefusedAndNeverBlocksTheOthers)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration config = sqlite(folder.path() + QStringLiteral("/CloudStore.sqlite"), QStringLiteral("device-A"));
    ZEBCloudStore store(config);
    ZEBCloudKeyValueStore kv(&store, folder.path() + QStringLiteral("/kv.cbor"));

    // One character over the limit. The key of exactly kMaxNameLength characters further down must
    // be accepted, so the two together fix the boundary.
    const QString tooLong(ZEBCloudDatabase::kMaxNameLength + 1, QLatin1Char('k'));
    // QString carries its length, so this key has nine characters, while code reading it as a C
    // string would stop after "tip".
    const QString withNul = QStringLiteral("tip") + QChar(0) + QStringLiteral("shown");
    for (const QString &bad : {tooLong, withNul, QString()}) {
        // A fresh error for each key, so a code left by the previous refusal cannot satisfy the
        // checks.
        ZEBError error;
        EXPECT_FALSE(kv.setObject(bad, QStringLiteral("x"), &error));
        EXPECT_EQ(error.code(), ZEBCloudErrorInvalidArguments);
        EXPECT_FALSE(error.description().isEmpty());
        EXPECT_FALSE(kv.dictionaryRepresentation().contains(bad));
    }
    EXPECT_TRUE(kv.setObject(QString(ZEBCloudDatabase::kMaxNameLength, QLatin1Char('k')), 1));
    EXPECT_TRUE(kv.setObject(QStringLiteral("changeLog"), QStringLiteral("2.0")));
    EXPECT_FALSE(synchronize(kv));

    // What went out reaches another device; the refused keys went nowhere.
    ZEBCloudStoreConfiguration otherConfig = config;
    otherConfig.deviceID = QStringLiteral("device-B");
    ZEBCloudStore other(otherConfig);
    // The reader has its own device ID and is given no cache path, so it depends on the shared
    // SQLite file for what it finds.
    ZEBCloudKeyValueStore reader(&other);
    EXPECT_FALSE(synchronize(reader));
    EXPECT_EQ(reader.string(QStringLiteral("changeLog")), QStringLiteral("2.0"));
    // Two entries: the key of maximum length and changeLog.
    EXPECT_EQ(reader.dictionaryRepresentation().size(), 2);

    // The same holds after a restart: nothing refused was kept for later.
    ZEBCloudKeyValueStore again(&store, folder.path() + QStringLiteral("/kv.cbor"));
    // A new value gives the reopened store something to send, so the synchronization that follows
    // has real work to do.
    EXPECT_TRUE(again.setObject(QStringLiteral("changeLog"), QStringLiteral("2.1")));
    EXPECT_FALSE(synchronize(again));
}

TEST(CloudStoreSQLite, DefaultWritingDeviceFollowsTheHostIdentity)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration config; // no deviceID: the default
    config.sqlitePath = folder.path() + QStringLiteral("/CloudStore.sqlite");

    QString first;
    {
        ScopedIdentity machineA(QStringLiteral("SERIAL-A"), QByteArray::fromHex("02aabbccdd01"));
        first = ZEBCloudStoreConfiguration::defaultDeviceID();
        EXPECT_EQ(ZEBCloudStoreConfiguration::defaultDeviceID(), first);
    }
    {
        // Each of these two blocks changes one part of the identity, here the serial and below the
        // address, so both parts must influence the ID.
        ScopedIdentity machineB(QStringLiteral("SERIAL-B"), QByteArray::fromHex("02aabbccdd01"));
        EXPECT_NE(ZEBCloudStoreConfiguration::defaultDeviceID(), first);
    }
    {
        ScopedIdentity otherCard(QStringLiteral("SERIAL-A"), QByteArray::fromHex("02aabbccdd02"));
        EXPECT_NE(ZEBCloudStoreConfiguration::defaultDeviceID(), first);
    }

    // Two simulated machines on one host hear each other without setting a device by hand.
    std::unique_ptr<ZEBCloudStore> writer;
    {
        ScopedIdentity machineA(QStringLiteral("SERIAL-A"), QByteArray::fromHex("02aabbccdd01"));
        writer = std::make_unique<ZEBCloudStore>(config);
    }
    std::unique_ptr<ZEBCloudStore> listener;
    {
        ScopedIdentity machineB(QStringLiteral("SERIAL-B"), QByteArray::fromHex("02aabbccdd02"));
        listener = std::make_unique<ZEBCloudStore>(config);
    }
    // No provider is installed any more at this point, so the match shows that the store keeps the
    // ID it got while machine A's identity was in place.
    EXPECT_EQ(writer->deviceID(), first);
    EXPECT_NE(writer->deviceID(), listener->deviceID());
    ASSERT_FALSE(modifySubscriptions(*writer, {probeSubscription()}, {}).error);
    PushCollector pushes(*listener);
    ASSERT_FALSE(save(*writer, probe(QStringLiteral("from-A"), QStringLiteral("a"))).error);
    EXPECT_TRUE(pushes.waitFor(QStringLiteral("from-A"), 1));
}

TEST(CloudStorePostgresParameters, ConnectionsNoticeADeadPeerUnlessTheSettingSaysOtherwise)
{
    const auto defaults = ZEBCloudPostgresBackend::parameters(QStringLiteral("host=db.example.org dbname=x"), QString());
    for (const char *keyword : {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout"})
        EXPECT_GE(defaults.keywords.indexOf(keyword), 0) << keyword;
    // keywords and values are parallel lists: the position found in one selects the entry in the
    // other.
    EXPECT_EQ(defaults.values.at(defaults.keywords.indexOf("keepalives")), QByteArray("1"));

    const auto chosen = ZEBCloudPostgresBackend::parameters(QStringLiteral("host=db.example.org tcp_user_timeout=5000 dbname=x"), QString());
    // One occurrence means the default was not added beside the user's own setting.
    EXPECT_EQ(chosen.keywords.count("tcp_user_timeout"), 1);
    EXPECT_EQ(chosen.values.at(chosen.keywords.indexOf("tcp_user_timeout")), QByteArray("5000"));
}

// The cache is a file on the user's disk: a damaged value costs that value,
// a damaged file costs the cache, and neither costs the app.
TEST(CloudKeyValueStore, ADamagedCacheOrCachedValueIsSkippedAndTheRestKept)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QCborMap values;
    // Each value is encoded by itself and stored as a byte string, so one can be damaged while the
    // map around it stays valid.
    values.insert(QStringLiteral("good"), QCborValue(QStringLiteral("kept")).toCbor());
    for (const char *hex : {"4301", "41", "6301", "5f4101", "7f6161", "d82060"})
        values.insert(QLatin1String(hex), QByteArray::fromHex(hex));
    QCborMap cache;
    cache.insert(QStringLiteral("values"), values);
    const QByteArray sound = QCborValue(cache).toCbor();
    // An empty key list means the whole file is given up. With a stray byte after the end, "good"
    // is still intact in the file, yet it must not be loaded.
    const struct {
        const char *name;
        QByteArray file;
        QStringList keys;
    } cases[] = {
        {"damaged values", sound, {QStringLiteral("good")}},
        {"cut short", sound.left(sound.size() - 3), {}},
        {"bytes after the end", sound + QByteArray::fromHex("00"), {}},
        {"not a map", QByteArray::fromHex("4301"), {}},
    };
    for (const auto &c : cases) {
        const QString path = folder.filePath(QLatin1String(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.file);
        // Closing flushes the bytes to disk before the store opens the same path.
        file.close();
        // Loading the cache must work without a cloud store behind it, hence the null pointer.
        ZEBCloudKeyValueStore kv(nullptr, path);
        EXPECT_EQ(kv.dictionaryRepresentation().keys(), c.keys) << c.name;
        if (!c.keys.isEmpty())
            EXPECT_EQ(kv.string(QStringLiteral("good")), QStringLiteral("kept")) << c.name;
    }
}
