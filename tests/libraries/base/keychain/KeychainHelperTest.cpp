/*
 * Drives KeychainHelper's save, update, read and delete calls on a private D-Bus session bus,
 * apart from the keychain of the session the tests run in. start() launches dbus-daemon, reads the
 * address it prints, optionally brings up a keyring there, and then exports the address to this
 * process, so the helper calls must come after it. One case runs with a Secret Service and checks
 * what is kept per service name. The other runs without one in a child process and hands its
 * verdict back as an exit code.
 */
#include "libraries/base/KeychainHelper.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ZEBTestSupport.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>

namespace {

using Credentials = KeychainHelper::Credentials;

// A private session bus that starts nothing by itself, optionally with a
// gnome-keyring Secret Service on it, unlocked with a random password. The
// daemons end with this process (never earlier: the Secret Service client's
// bus connection ends its process when the bus goes away).
class SecretServiceBus
{
public:
    // The ASSERT macros return from this method but not from the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. That also catches a failure inside startKeyring().
    void start(bool withKeyring)
    {
        m_dir = QDir::homePath() + QStringLiteral("/secret-service");
        ASSERT_TRUE(QDir().mkpath(m_dir));
        const QString config = m_dir + QStringLiteral("/bus.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // No <servicedir>: nothing is started on demand.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=" + QFile::encodeName(m_dir) + "</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        QProcess *bus = daemon();
        bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The tmpdir listener picks its own socket name, so the address has to be read from
        // standard output. With --nofork the daemon stays the direct child, the process the death
        // signal was set on.
        bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--nofork")});
        ASSERT_TRUE(bus->waitForStarted());
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return bus->canReadLine(); }, 20000));
        m_address = QString::fromUtf8(bus->readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
        if (withKeyring)
            startKeyring();
        // Must be set before the first keychain call of the process. The keyring was given the
        // same address through its own environment.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }

private:
    // Left running on purpose; the kernel ends it when this process ends.
    static QProcess *daemon()
    {
        auto *process = new QProcess;
        // The modifier runs in the child between fork and exec, so the signal request belongs to
        // the daemon itself.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        return process;
    }

    void startKeyring()
    {
        const QString data = m_dir + QStringLiteral("/data");
        const QString runtime = m_dir + QStringLiteral("/runtime");
        QDir().mkpath(data);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        // Keeps the keyring's files under m_dir instead of the default data and runtime folders.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess *keyring = daemon();
        keyring->setProcessEnvironment(env);
        keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring->start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        ASSERT_TRUE(keyring->waitForStarted());
        // With --unlock the daemon reads the password from standard input up to its end, so
        // closing the write channel is what completes it.
        keyring->write(QByteArray::number(QRandomGenerator::system()->generate64(), 16));
        keyring->closeWriteChannel();
        // A named connection to an explicit address: the default session connection would go by
        // the environment, which does not hold the new address yet.
        QDBusConnection probe = QDBusConnection::connectToBus(m_address, QStringLiteral("keychain-probe"));
        ASSERT_TRUE(probe.isConnected());
        // A started process may not own its bus name yet; clients can reach the service once the
        // name is registered.
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); }, 20000));
        QDBusConnection::disconnectFromBus(QStringLiteral("keychain-probe"));
    }

    QString m_dir;
    QString m_address;
};

} // namespace

TEST(Keychain, ItemsAreFoundByServiceAloneAndSavedOncePerService)
{
    SecretServiceBus bus;
    ASSERT_NO_FATAL_FAILURE(bus.start(true));
    const QString service = QStringLiteral("at.halvorn.test.mail");
    EXPECT_EQ(KeychainHelper::keychainGetUsernameAndPassword(service), std::nullopt);
    EXPECT_FALSE(KeychainHelper::keychainDelete(service));
    // Update changes an existing item and does not create one.
    EXPECT_FALSE(KeychainHelper::keychainUpdate(service, QStringLiteral("ada"), QStringLiteral("x")));
    EXPECT_EQ(KeychainHelper::keychainGetUsernameAndPassword(service), std::nullopt); // the update stored nothing

    ASSERT_TRUE(KeychainHelper::keychainSave(service, QStringLiteral("ada"), QStringLiteral("first")));
    // A second save for the same service replaces the first, even under another user name: the
    // read below gives grace, not ada. Non-ASCII text must come back unchanged.
    ASSERT_TRUE(KeychainHelper::keychainSave(service, QStringLiteral("grace"), QStringLiteral("pässwörd ✓ 密码")));
    EXPECT_EQ(KeychainHelper::keychainGetUsernameAndPassword(service),
              (Credentials{service, QStringLiteral("grace"), QStringLiteral("pässwörd ✓ 密码")}));

    const QString other = QStringLiteral("at.halvorn.test.ftp");
    // An empty password still makes an item: the last read gives linus with an empty string, not
    // nullopt.
    ASSERT_TRUE(KeychainHelper::keychainSave(other, QStringLiteral("linus"), QStringLiteral("")));
    // The item is found by service alone, so update can change the user name along with the
    // password.
    EXPECT_TRUE(KeychainHelper::keychainUpdate(service, QStringLiteral("ken"), QStringLiteral("third")));
    EXPECT_EQ(KeychainHelper::keychainGetUsernameAndPassword(service), (Credentials{service, QStringLiteral("ken"), QStringLiteral("third")}));

    EXPECT_TRUE(KeychainHelper::keychainDelete(service));
    EXPECT_EQ(KeychainHelper::keychainGetUsernameAndPassword(service), std::nullopt);
    EXPECT_FALSE(KeychainHelper::keychainDelete(service));
    EXPECT_EQ(KeychainHelper::keychainGetUsernameAndPassword(other), (Credentials{other, QStringLiteral("linus"), QString()}));
}

namespace {

void everyCallFailsWithoutASecretService()
{
    SecretServiceBus bus;
    ASSERT_NO_FATAL_FAILURE(bus.start(false));
    // Random per run, so a match in the file scan cannot stem from an earlier run.
    const QString password = QStringLiteral("never-on-disk-%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
    const QString service = QStringLiteral("at.halvorn.test.bare");
    EXPECT_FALSE(KeychainHelper::keychainSave(service, QStringLiteral("ada"), password));
    EXPECT_FALSE(KeychainHelper::keychainUpdate(service, QStringLiteral("ada"), password));
    EXPECT_EQ(KeychainHelper::keychainGetUsernameAndPassword(service), std::nullopt);
    EXPECT_FALSE(KeychainHelper::keychainDelete(service));

    // Hidden entries are included because per-user data often sits in dot folders.
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ++scanned;
        EXPECT_FALSE(file.readAll().contains(password.toUtf8())) << file.fileName().toStdString();
    }
    SUCCEED() << scanned << " files scanned";
}

} // namespace

TEST(Keychain, WithoutASecretServiceEveryCallFailsAndNothingIsWrittenElsewhere)
{
    // In a process of its own: a keychain client keeps the bus it met first,
    // and in a run of the whole program that is the other case's, which has
    // a Secret Service.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program afresh for the child, so it inherits no bus
    // connection. Failures recorded in the child do not reach the parent, hence the exit code: 0
    // when nothing failed, 1 otherwise.
    EXPECT_EXIT(
        {
            everyCallFailsWithoutASecretService();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
