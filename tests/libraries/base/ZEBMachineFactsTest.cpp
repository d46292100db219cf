/*
 * Checks how facts about the machine and its user are found: the hardware address, the firmware
 * texts, the processor architecture and the user's admin standing. The object under test takes a
 * root path, so a temporary folder laid out like sysfs stands in for the real one. Group members
 * and the login name come in through functions for the same reason. A fact that can't be read is
 * expected as an absent value, not as an empty text.
 */
#include "libraries/base/ZEBMachineFacts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "ZEBBaseTestPrinting.h"

#include <gtest/gtest.h>

namespace {

// A sysfs tree: /sys/devices/<bus>/... holds the devices, /sys/bus/<bus> the
// subsystems, /sys/class/net/<if> links to both like the kernel's.
class FakeSys
{
public:
    // A fatal check returns from its function without a value, which a constructor doesn't allow,
    // so this one is non-fatal.
    FakeSys() { EXPECT_TRUE(m_dir.isValid()); }
    QString root() const { return m_dir.path(); }

    // The relative path starts with a slash. Writing to an existing file replaces its contents,
    // which the tests use to change a value. A failed check leaves this helper but not the test
    // that called it.
    void write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root() + relative;
        // Drops the last path part: "/tmp/t/sys/a/b" leaves "/tmp/t/sys/a", the folder to create.
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // bus "" = a virtual interface without a device.
    void addInterface(const QString &name, const QString &bus, const QByteArray &address)
    {
        const QString net = root() + QStringLiteral("/sys/class/net/") + name;
        QDir().mkpath(net);
        // The line break belongs to the file as the kernel writes it, so the reader has to strip
        // it.
        write(QStringLiteral("/sys/class/net/") + name + QStringLiteral("/address"), address + "\n");
        if (bus.isEmpty())
            return;
        // With bus "usb" and name "enx0" this is "/sys/devices/usb0/enx0" under the root.
        const QString device = root() + QStringLiteral("/sys/devices/") + bus + QStringLiteral("0/") + name;
        QDir().mkpath(device);
        QDir().mkpath(root() + QStringLiteral("/sys/bus/") + bus);
        // The link's target ends in the bus name, "pci" or "usb", and that is what tells the
        // interfaces apart. QFile::link fails when the link already exists, so a name can be added
        // once per tree.
        ASSERT_TRUE(QFile::link(root() + QStringLiteral("/sys/bus/") + bus, device + QStringLiteral("/subsystem")));
        ASSERT_TRUE(QFile::link(device, net + QStringLiteral("/device")));
    }

private:
    // The tree is deleted along with this object, so it has to outlive the reads made from its
    // root.
    QTemporaryDir m_dir;
};

} // namespace

TEST(MachineFacts, HardwareAddressPrefersBuiltInInterfacesThenUSBAndNeverVirtual)
{
    const QByteArray builtIn = QByteArray::fromHex("a0b1c2d3e4f5");
    const QByteArray usb = QByteArray::fromHex("001122334455");
    {
        // The USB adapter sorts first by name, but a built-in interface wins.
        FakeSys sys;
        sys.addInterface(QStringLiteral("br0"), QString(), "02:00:00:00:00:01");
        sys.addInterface(QStringLiteral("enx001122334455"), QStringLiteral("usb"), "00:11:22:33:44:55");
        sys.addInterface(QStringLiteral("lo"), QString(), "00:00:00:00:00:00");
        sys.addInterface(QStringLiteral("wlp2s0"), QStringLiteral("pci"), "a0:b1:c2:d3:e4:f5");
        // A second PCI interface makes a tie: the address ending in f5 of wlp2s0 is expected, not
        // the f6 of this one.
        sys.addInterface(QStringLiteral("wlp3s0"), QStringLiteral("pci"), "a0:b1:c2:d3:e4:f6");
        EXPECT_EQ(ZEBMachineFacts(sys.root()).macAddress(), builtIn);
    }
    {
        FakeSys sys;
        sys.addInterface(QStringLiteral("docker0"), QString(), "02:42:00:00:00:01");
        sys.addInterface(QStringLiteral("enx001122334455"), QStringLiteral("usb"), "00:11:22:33:44:55");
        EXPECT_EQ(ZEBMachineFacts(sys.root()).macAddress(), usb);
    }
    {
        FakeSys sys;
        sys.addInterface(QStringLiteral("lo"), QString(), "00:00:00:00:00:00");
        sys.addInterface(QStringLiteral("virbr0"), QString(), "52:54:00:00:00:01");
        // Two addresses can be read here, but both belong to interfaces without a device, so the
        // answer is none at all.
        EXPECT_EQ(ZEBMachineFacts(sys.root()).macAddress(), std::nullopt);
    }
    EXPECT_EQ(ZEBMachineFacts(QStringLiteral("/nonexistent")).macAddress(), std::nullopt);
}

TEST(MachineFacts, FirmwareValuesAreReadOnEveryCallAndAbsentWhenUnreadable)
{
    FakeSys sys;
    // Made once, over an empty tree. The same object must see the files written afterwards, which
    // fails if a value is kept from an earlier call.
    const ZEBMachineFacts facts(sys.root());
    EXPECT_EQ(facts.deviceModelName(), std::nullopt);
    EXPECT_EQ(facts.macSerialNumber(), std::nullopt);
    EXPECT_EQ(facts.macIOPlatformUUID(), std::nullopt);

    sys.write(QStringLiteral("/sys/class/dmi/id/product_name"), "ThinkPad X13 Gen 2\n");
    // The explicit length keeps the zero byte inside the array: 13 characters, the zero and "junk"
    // make 18. The value must end at the zero.
    sys.write(QStringLiteral("/sys/class/dmi/id/product_uuid"), QByteArray("4c4c4544-0042\0junk", 18));
    // A lone line break is empty once trimmed, and an empty text counts as absent.
    sys.write(QStringLiteral("/sys/class/dmi/id/product_serial"), "\n");
    EXPECT_EQ(facts.deviceModelName(), QStringLiteral("ThinkPad X13 Gen 2"));
    EXPECT_EQ(facts.macIOPlatformUUID(), QStringLiteral("4c4c4544-0042"));
    EXPECT_EQ(facts.macSerialNumber(), std::nullopt); // a virtual machine without a serial

    // A board maker's filler names nothing; the board or the device tree does.
    sys.write(QStringLiteral("/sys/class/dmi/id/product_name"), "To be filled by O.E.M.\n");
    EXPECT_EQ(facts.deviceModelName(), std::nullopt);
    sys.write(QStringLiteral("/sys/class/dmi/id/board_name"), "PRIME B450M-A\n");
    EXPECT_EQ(facts.deviceModelName(), QStringLiteral("PRIME B450M-A"));
    FakeSys board;
    // The text has 30 characters, and the length of 31 takes in the closing zero that a device
    // tree string carries.
    board.write(QStringLiteral("/sys/firmware/devicetree/base/model"), QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    EXPECT_EQ(ZEBMachineFacts(board.root()).deviceModelName(), QStringLiteral("Raspberry Pi 4 Model B Rev 1.4"));

    // The serial file of a real system is root-only.
    sys.write(QStringLiteral("/sys/class/dmi/id/product_serial"), "PF2ABCDE\n");
    QFile::setPermissions(sys.root() + QStringLiteral("/sys/class/dmi/id/product_serial"), QFileDevice::Permissions());
    // Root reads a file whatever its permission bits, so the expected result depends on who runs
    // the test.
    if (::geteuid() != 0)
        EXPECT_EQ(facts.macSerialNumber(), std::nullopt);
    else
        EXPECT_EQ(facts.macSerialNumber(), QStringLiteral("PF2ABCDE"));

    // Without a root the object reads the real machine, whose architecture isn't known here; it
    // can just be required to exist.
    const auto architecture = ZEBMachineFacts().deviceArchitecture();
    ASSERT_TRUE(architecture.has_value());
    EXPECT_FALSE(architecture->isEmpty());
}

TEST(MachineFacts, AdministratorsAreListedMembersOfAnAdminGroup)
{
    // "adm" is present to show that it gives no admin standing: its member ken is expected to be
    // refused, unlike the members of sudo and wheel.
    const QHash<QString, QStringList> groups = {
        {QStringLiteral("sudo"), {QStringLiteral("ada")}},
        {QStringLiteral("wheel"), {QStringLiteral("grace"), QStringLiteral("linus")}},
        {QStringLiteral("adm"), {QStringLiteral("ken")}},
    };
    // An unknown group gives std::nullopt, which is not the same as a known group with an empty
    // list.
    const auto reader = [&](const QString &group) -> std::optional<QStringList> {
        if (!groups.contains(group))
            return std::nullopt;
        return groups.value(group);
    };
    const struct
    {
        const char *login;
        // "Ada" is refused although "ada" is in sudo: login names are compared with case.
        bool admin;
    } cases[] = {{"ada", true}, {"linus", true}, {"ken", false}, {"nobody", false}, {"", false}, {"Ada", false}};
    for (const auto &c : cases) {
        // Both functions refer to variables outside themselves, so the object must not outlive
        // this pass of the loop.
        const ZEBMachineFacts facts(QString(), reader, [&] { return QString::fromLatin1(c.login); });
        EXPECT_EQ(facts.currentUserIsAdmin(), c.admin) << c.login;
    }
    // No admin group at all.
    const ZEBMachineFacts none(QString(), [](const QString &) { return std::nullopt; }, [] { return QStringLiteral("ada"); });
    EXPECT_FALSE(none.currentUserIsAdmin());
}
