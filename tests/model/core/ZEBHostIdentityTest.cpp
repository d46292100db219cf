/*
 * Checks how a machine's serial number and hardware address are read, wrapped into salted strings
 * and turned into digests. ZEBHostCategory asks whichever provider ZEBHostIdentity currently
 * holds, so tests either install a static identity or pass null and steer the result through
 * environment variables. To show that digests don't depend on the process, the program starts
 * itself again with a filter for one test, which writes its digests to a file the parent reads
 * back. The Linux provider is tested apart from this, on a fake file tree under a temporary root.
 * Provider and environment are shared by the whole process, so tests put them back.
 */
#include "model/ZEBHostCategory.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "platform/identity/ZEBLinuxHostIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT returns from this helper only. The test is marked as failed, but its caller
    // carries on with the next step.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString digestsLine()
{
    // A missing serial or address gives an empty digest while the space stays, so splitting the
    // line at the space still gives two parts.
    return ZEBHostCategory::identityDigest(ZEBHostCategory::currentHostSerialNumber()) + QLatin1Char(' ')
        + ZEBHostCategory::identityDigest(ZEBHostCategory::currentHostMACAddress());
}

// Runs this test program again, as another process, printing its digests.
QString digestsOfChildProcess(const QProcessEnvironment &environment)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("digests"));
    QProcessEnvironment env = environment;
    // This variable both tells the child where to write and switches its test on; without it
    // WriteDigests skips itself.
    env.insert(QStringLiteral("ZEB_IDENTITY_CHILD_OUT"), out);
    QProcess child;
    child.setProcessEnvironment(env);
    // The filter keeps the child to that single test, so it can't reach the tests that start
    // children and begin an endless chain.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=HostIdentityChild.WriteDigests")});
    EXPECT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    QFile file(out);
    // With no output file the result is a null string, which then fails the caller's comparison
    // with real digests.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Acts as the child's main routine. In an ordinary run the variable is unset and the test skips;
// in the child it computes the digests afresh and leaves them in the file named by the variable.
TEST(HostIdentityChild, WriteDigests)
{
    const QString out = qEnvironmentVariable("ZEB_IDENTITY_CHILD_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "only runs as the child of HostIdentity.DigestsAgreeAcrossProcesses";
    write(out, digestsLine().toUtf8());
}

TEST(HostIdentity, SaltedInputsHaveTheirFixedShape)
{
    ZEBStaticHostIdentity identity;
    identity.serial = QStringLiteral("C02XYZ");
    identity.address = QByteArray("\xa4\x83\xe7\x01\x02\x03", 6);
    // The provider is asked again on each call, which is why the later changes to this local
    // object take effect without installing it again. It has to be uninstalled before the object
    // goes out of scope.
    ZEBHostIdentity::setProvider(&identity);
    const QString serial = *ZEBHostCategory::currentHostSerialNumber();
    // The salt puts 10 characters before the serial and 18 after it, so the 6 characters of C02XYZ
    // give 34 in all and begin at offset 10.
    EXPECT_EQ(serial.size(), 10 + 6 + 18);
    EXPECT_EQ(serial.mid(10, 6), QStringLiteral("C02XYZ"));
    const QString address = *ZEBHostCategory::currentHostMACAddress();
    // The address is split in two halves of 8 characters: 3 of salt, the first half, 15 of salt,
    // the second half from offset 26, then 12 more, which makes 46.
    EXPECT_EQ(address.size(), 46);
    EXPECT_EQ(address.mid(3, 8), QStringLiteral("a4:83:e7"));
    EXPECT_EQ(address.mid(26, 8), QStringLiteral("01:02:03"));
    EXPECT_EQ(ZEBHostCategory::identityDigest(serial).size(), 64);

    // An empty serial counts as no serial, and a missing value has an empty digest instead of the
    // digest of an empty text.
    identity.serial.clear();
    EXPECT_FALSE(ZEBHostCategory::currentHostSerialNumber().has_value());
    EXPECT_EQ(ZEBHostCategory::identityDigest(ZEBHostCategory::currentHostSerialNumber()), QString());
    identity.address = std::nullopt;
    EXPECT_FALSE(ZEBHostCategory::currentHostMACAddress().has_value());
    // Six zero bytes are still an address, unlike nullopt above: they are salted and hashed, and
    // callers can recognise the result by its known digest.
    identity.address = QByteArray(6, '\0');
    EXPECT_EQ(ZEBHostCategory::identityDigest(ZEBHostCategory::currentHostMACAddress()),
              ZEBHostCategory::allZeroHardwareAddressDigest());
    ZEBHostIdentity::setProvider(nullptr);
}

TEST(HostIdentity, DigestsAgreeAcrossProcessesAndDifferForAnotherMachine)
{
    ZEBHostIdentity::setProvider(nullptr);
    const QString mine = digestsLine();
    // Trimmed because the line holds its separating space even when both digests are empty.
    ASSERT_FALSE(mine.trimmed().isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the copy meant for the child loses these variables; the environment of this process
    // stays as it was.
    for (const char *name : {"CORVANE_HOST_SERIAL", "CORVANE_HOST_HARDWARE_ADDRESS", "CORVANE_HOST_MODEL", "CORVANE_HOST_NAME"})
        env.remove(QString::fromLatin1(name));
    EXPECT_EQ(digestsOfChildProcess(env), mine);

    QProcessEnvironment other = env;
    other.insert(QStringLiteral("CORVANE_HOST_SERIAL"), QStringLiteral("second-mac-serial"));
    other.insert(QStringLiteral("CORVANE_HOST_HARDWARE_ADDRESS"), QStringLiteral("02:00:00:00:00:42"));
    const QString second = digestsOfChildProcess(other);
    const QStringList mineParts = mine.split(QLatin1Char(' '));
    const QStringList secondParts = second.split(QLatin1Char(' '));
    // Stops the test here if the child gave no usable line, since the parts are indexed next.
    ASSERT_EQ(secondParts.size(), 2);
    EXPECT_NE(secondParts[0], mineParts[0]);
    EXPECT_NE(secondParts[1], mineParts[1]);
    // The same injected identity gives the same digests in every process.
    EXPECT_EQ(digestsOfChildProcess(other), second);

    // Injected in process.
    ZEBStaticHostIdentity a;
    a.serial = QStringLiteral("A");
    a.address = QByteArray("\x02\x00\x00\x00\x00\x01", 6);
    ZEBStaticHostIdentity b = a;
    b.serial = QStringLiteral("B");
    b.address = QByteArray("\x02\x00\x00\x00\x00\x02", 6);
    ZEBHostIdentity::setProvider(&a);
    const QString digestsA = digestsLine();
    ZEBHostIdentity::setProvider(&b);
    const QString digestsB = digestsLine();
    ZEBHostIdentity::setProvider(nullptr);
    EXPECT_NE(digestsA.section(QLatin1Char(' '), 0, 0), digestsB.section(QLatin1Char(' '), 0, 0));
    EXPECT_NE(digestsA.section(QLatin1Char(' '), 1, 1), digestsB.section(QLatin1Char(' '), 1, 1));
}

TEST(HostIdentity, LinuxRulesOnAFakeSystem)
{
    QTemporaryDir root;
    const QString r = root.path();
    // The machine ID and the DMI serial are both present, so the first check shows that the
    // machine ID wins; the second is used once that file is removed below. The line ends in the
    // files must not show up in the results.
    write(r + QStringLiteral("/etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    write(r + QStringLiteral("/sys/class/dmi/id/product_serial"), "DMI-SERIAL\n");
    write(r + QStringLiteral("/sys/class/dmi/id/product_name"), "MacBookPro16,1\n");
    write(r + QStringLiteral("/etc/machine-info"), "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Ana's Laptop\"\n");
    // lo and a virtual interface come first by name but are not physical.
    write(r + QStringLiteral("/sys/class/net/lo/address"), "00:00:00:00:00:00\n");
    write(r + QStringLiteral("/sys/class/net/br0/address"), "aa:aa:aa:aa:aa:aa\n");
    write(r + QStringLiteral("/sys/class/net/wlan0/address"), "02:11:22:33:44:55\n");
    // Writing this file also creates the device folder, which is what sets wlan0, enp3s0 and eth9
    // apart from lo and br0.
    write(r + QStringLiteral("/sys/class/net/wlan0/device/uevent"), "");
    write(r + QStringLiteral("/sys/class/net/enp3s0/address"), "00:00:00:00:00:00\n");
    write(r + QStringLiteral("/sys/class/net/enp3s0/device/uevent"), "");
    write(r + QStringLiteral("/sys/class/net/eth9/address"), "3c:22:fb:01:02:03\n");
    write(r + QStringLiteral("/sys/class/net/eth9/device/uevent"), "");

    ZEBLinuxHostIdentity fake(r, false);
    EXPECT_EQ(fake.serialNumber(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(fake.modelIdentifier(), QStringLiteral("MacBookPro16,1"));
    EXPECT_EQ(fake.localizedHostName(), QStringLiteral("Ana's Laptop"));
    // enp3s0 has no address, eth9 is the first physical interface with one.
    EXPECT_EQ(fake.hardwareAddress(), std::optional<QByteArray>(QByteArray("\x3c\x22\xfb\x01\x02\x03", 6)));

    QFile::remove(r + QStringLiteral("/etc/machine-id"));
    EXPECT_EQ(fake.serialNumber(), QStringLiteral("DMI-SERIAL"));
    // Only enp3s0 is left as a physical interface, so its zero address is now returned. The usable
    // address of br0 is still passed over, and nullopt comes only when the net folder itself is
    // gone.
    QDir(r + QStringLiteral("/sys/class/net/eth9")).removeRecursively();
    QDir(r + QStringLiteral("/sys/class/net/wlan0")).removeRecursively();
    EXPECT_EQ(fake.hardwareAddress(), std::optional<QByteArray>(QByteArray(6, '\0')));
    QDir(r + QStringLiteral("/sys/class/net")).removeRecursively();
    EXPECT_FALSE(fake.hardwareAddress().has_value());
}

TEST(HostIdentity, EnvironmentOverrides)
{
    ZEBHostIdentity::setProvider(nullptr);
    qputenv("CORVANE_HOST_MODEL", "iMac21,1");
    qputenv("CORVANE_HOST_NAME", "Second Mac");
    EXPECT_EQ(ZEBHostCategory::macModelString(), QStringLiteral("iMac21,1"));
    EXPECT_EQ(ZEBHostCategory::macModel(), ZEBDeviceTypeIMac2021);
    EXPECT_EQ(ZEBHostCategory::localizedHostName(), QStringLiteral("Second Mac"));
    // Tests share one process, so the overrides would otherwise leak into those that run later.
    qunsetenv("CORVANE_HOST_MODEL");
    qunsetenv("CORVANE_HOST_NAME");
    // Dashes and mixed case are accepted as well as colons, but all six bytes must be there: the
    // two of aa:bb give no address.
    EXPECT_EQ(ZEBHostIdentity::parseHardwareAddress(QStringLiteral("AA-bb-01-02-03-04")),
              std::optional<QByteArray>(QByteArray("\xaa\xbb\x01\x02\x03\x04", 6)));
    EXPECT_FALSE(ZEBHostIdentity::parseHardwareAddress(QStringLiteral("aa:bb")).has_value());
}
