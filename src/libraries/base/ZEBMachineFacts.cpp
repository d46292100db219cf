/*
 * Reads facts about the computer and its user, such as firmware values, the model name, a network
 * hardware address and administrator membership. Files are read below m_root, and the group lists
 * and the login name come through function objects, so the constructor can replace all three
 * sources. The architecture and the host name do not pass through them. A text that is missing or
 * empty comes back as nullopt.
 */
#include "libraries/base/ZEBMachineFacts.h"

#include "platform/identity/ZEBHostIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

// Not owned: an installed object must outlive its use through current(). Null selects the built-in
// one.
std::atomic<const ZEBMachineFacts *> g_current{nullptr};

// The text up to the first zero byte, without the line break sysfs ends values with.
std::optional<QString> textOf(QByteArray bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    while (!bytes.isEmpty() && (bytes.endsWith('\n') || bytes.endsWith(' ')))
        bytes.chop(1);
    // A value of nothing but padding counts as missing, which lets deviceModelName() go on to its
    // next source.
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

std::optional<QStringList> systemGroupMembers(const QString &group)
{
    const QByteArray name = group.toLocal8Bit();
    std::vector<char> buffer(16384);
    struct group entry = {};
    struct group *found = nullptr;
    for (;;) {
        const int rc = ::getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means that the buffer is too small for the group entry. It grows fourfold, from
        // 16384 bytes up to 1 << 24 in five steps; if even that is too small, the group counts as
        // unreadable.
        if (rc == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // For an unknown group getgrnam_r() can return 0 with a null result, so both are tested.
        if (rc != 0 || !found)
            return std::nullopt;
        break;
    }
    // The names lie inside buffer and must be copied before it is freed. The list holds the
    // members named in the group entry, not users who merely have it as their primary group.
    QStringList members;
    for (char **member = found->gr_mem; member && *member; ++member)
        members << QString::fromLocal8Bit(*member);
    return members;
}

// "aa:bb:cc" → bytes; none for anything else.
std::optional<QByteArray> parseAddress(const QString &text)
{
    // An empty text is an empty address, not a failure, so macAddress() accepts it and looks no
    // further.
    if (text.isEmpty())
        return QByteArray();
    QByteArray bytes;
    for (const QString &part : text.split(QLatin1Char(':'))) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        // The size test refuses parts such as "a" or "00a", which toUInt() alone would accept.
        if (!ok || part.size() != 2 || value > 0xff)
            return std::nullopt;
        bytes.append(char(value));
    }
    return bytes;
}

} // namespace

ZEBMachineFacts::ZEBMachineFacts(QString sysRoot, GroupMembers groupMembers, std::function<QString()> loginName)
    : m_root(std::move(sysRoot)), m_groupMembers(std::move(groupMembers)), m_loginName(std::move(loginName))
{
    // Empty function objects are replaced here, so the methods can call both without a check.
    if (!m_groupMembers)
        m_groupMembers = systemGroupMembers;
    if (!m_loginName)
        m_loginName = [] { return ZEBHostIdentity::provider().userLoginName(); };
}

const ZEBMachineFacts &ZEBMachineFacts::current()
{
    if (const ZEBMachineFacts *installed = g_current.load())
        return *installed;
    // Made when first needed with nothing installed, and then kept for the life of the process.
    static const ZEBMachineFacts system;
    return system;
}

void ZEBMachineFacts::setCurrent(const ZEBMachineFacts *facts)
{
    g_current.store(facts);
}

std::optional<QString> ZEBMachineFacts::dmiValue(const QString &name) const
{
    QFile file(m_root + QStringLiteral("/sys/class/dmi/id/") + name);
    // Linux lets only root read some of these entries, such as product_serial and product_uuid; an
    // ordinary user then gets nullopt.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return textOf(file.read(4096));
}

std::optional<QString> ZEBMachineFacts::deviceModelName() const
{
    // Boards sold without a maker's product keep the firmware vendor's filler
    // text; the board's own name says more then.
    static const QStringList fillers{QStringLiteral("System Product Name"), QStringLiteral("To be filled by O.E.M."),
                                     QStringLiteral("To Be Filled By O.E.M."), QStringLiteral("Default string"),
                                     QStringLiteral("Not Applicable"), QStringLiteral("Not Specified"),
                                     QStringLiteral("System Name"), QStringLiteral("None")};
    // The product name wins unless it is missing or a filler. With "default string" as product and
    // "X1" as board, the result is "X1", since the comparison ignores case.
    for (const QString &name : {QStringLiteral("product_name"), QStringLiteral("board_name")}) {
        const std::optional<QString> value = dmiValue(name);
        if (value && !fillers.contains(value->trimmed(), Qt::CaseInsensitive))
            return value;
    }
    // Boards without DMI (most ARM computers) name themselves in the device tree.
    QFile model(m_root + QStringLiteral("/sys/firmware/devicetree/base/model"));
    if (model.open(QIODevice::ReadOnly))
        return textOf(model.read(4096));
    return std::nullopt;
}

std::optional<QString> ZEBMachineFacts::deviceArchitecture() const
{
    struct utsname names = {};
    if (::uname(&names) != 0)
        return std::nullopt;
    // The whole fixed-size array is passed on, and textOf() cuts it at the zero byte.
    return textOf(QByteArray(names.machine, sizeof(names.machine)));
}

// Picks the first device-backed interface in name order that is, or is not, on USB as asked. Only
// that one is tried: if its address cannot be read or parsed, the result is nullopt even when a
// later interface would fit.
std::optional<QByteArray> ZEBMachineFacts::addressOfFirst(bool onUSB) const
{
    const QString net = m_root + QStringLiteral("/sys/class/net");
    QStringList names = QDir(net).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    names.sort();
    for (const QString &name : names) {
        const QString interface = net + QLatin1Char('/') + name;
        // Only interfaces backed by a device have a `device` link; virtual
        // ones (loopback, bridges, tunnels, containers) do not.
        const QFileInfo device(interface + QStringLiteral("/device"));
        if (!device.exists())
            continue;
        // The subsystem link resolves to a folder named after the bus, such as pci or usb. The
        // path test also catches devices that sit below a USB controller but report another bus.
        const QString bus = QFileInfo(QFileInfo(interface + QStringLiteral("/device/subsystem")).canonicalFilePath()).fileName();
        const bool usb = bus == QLatin1String("usb") || device.canonicalFilePath().contains(QStringLiteral("/usb"));
        if (usb != onUSB)
            continue;
        QFile file(interface + QStringLiteral("/address"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parseAddress(QString::fromLatin1(file.read(256)).trimmed());
    }
    return std::nullopt;
}

std::optional<QByteArray> ZEBMachineFacts::macAddress() const
{
    // A USB adapter can be unplugged or moved to another computer, so it is used only when no
    // other interface gives an address.
    if (auto builtIn = addressOfFirst(false))
        return builtIn;
    return addressOfFirst(true);
}

std::optional<QString> ZEBMachineFacts::macSerialNumber() const
{
    return dmiValue(QStringLiteral("product_serial"));
}

std::optional<QString> ZEBMachineFacts::macIOPlatformUUID() const
{
    return dmiValue(QStringLiteral("product_uuid"));
}

std::optional<QString> ZEBMachineFacts::hostName()
{
    const QString name = ZEBHostIdentity::provider().localizedHostName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

bool ZEBMachineFacts::currentUserIsAdmin() const
{
    const QString login = m_loginName();
    if (login.isEmpty())
        return false;
    for (const QString &group : {QStringLiteral("sudo"), QStringLiteral("admin"), QStringLiteral("wheel")}) {
        // A group that cannot be read is skipped, and one match is enough. The test goes by login
        // name alone, so a user id of 0 does not count by itself.
        const std::optional<QStringList> members = m_groupMembers(group);
        if (members && members->contains(login))
            return true;
    }
    return false;
}
