/*
 * Finds this machine's identity values by trying sources in order of preference and moving on when
 * one gives nothing usable. Most come from small text files under /etc and /sys, with the kernel's
 * ethtool call, the hostname service and the user database asked where they know better. A
 * non-empty m_root turns off the ethtool call, the service and the system host name, since those
 * would answer for the running system; the login name does not depend on it. Nothing is cached, so
 * each call reads its sources again.
 */
#include "platform/identity/ZEBLinuxHostIdentity.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// A file that cannot be opened and an empty one both give an empty string, so callers can simply
// go on to their next source.
QString readTrimmed(const QString &path, qint64 maxSize = 4096)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(maxSize)).trimmed();
}

bool isZero(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (c != 0)
            return false;
    }
    return true;
}

} // namespace

ZEBLinuxHostIdentity::ZEBLinuxHostIdentity(QString root, bool askHostnameService)
    : m_root(std::move(root)), m_askHostnameService(askHostnameService)
{
}

QString ZEBLinuxHostIdentity::serialNumber() const
{
    // The machine id comes first: it is readable by every user and unique per
    // installation, whereas DMI serials are usually root-only and often a
    // vendor placeholder shared by many machines.
    for (const QString &candidate : {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id"),
                                     QStringLiteral("/sys/class/dmi/id/product_serial")}) {
        const QString value = readTrimmed(path(candidate));
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QByteArray ZEBLinuxHostIdentity::permanentAddressOf(const QString &interfaceName) const
{
    const QByteArray name = interfaceName.toLocal8Bit();
    // The length check keeps the copy below inside ifr_name and leaves at least one byte of the
    // zeroed field as the closing null.
    if (m_root.isEmpty() && name.size() < IFNAMSIZ) {
        // The current address of a wireless interface may be randomised; the
        // permanent one stays.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            // The kernel's struct ends in a data array without a length of its own; the 32 extra
            // bytes are the room the address is written into.
            alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + 32] = {};
            auto *request = reinterpret_cast<ethtool_perm_addr *>(buffer);
            request->cmd = ETHTOOL_GPERMADDR;
            request->size = 32;
            ifreq ifr{};
            std::memcpy(ifr.ifr_name, name.constData(), size_t(name.size()));
            ifr.ifr_data = reinterpret_cast<char *>(buffer);
            const int rc = ::ioctl(fd, SIOCETHTOOL, &ifr);
            ::close(fd);
            // The size field went in as the room available and comes back as the address length.
            // Another length, or an address of zeros, falls through to the sysfs file.
            if (rc == 0 && request->size == 6) {
                const QByteArray bytes(reinterpret_cast<const char *>(request->data), 6);
                if (!isZero(bytes))
                    return bytes;
            }
        }
    }
    const QString text = readTrimmed(path(QStringLiteral("/sys/class/net/%1/address").arg(interfaceName)));
    return ZEBHostIdentity::parseHardwareAddress(text).value_or(QByteArray());
}

std::optional<QByteArray> ZEBLinuxHostIdentity::hardwareAddress() const
{
    QDir net(path(QStringLiteral("/sys/class/net")));
    if (!net.exists())
        return std::nullopt;
    QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    // The order decides which interface wins: with eth0 and wlan0 both physical, eth0 is tried
    // first on every call.
    names.sort();
    for (const QString &name : names) {
        // A physical interface has a device behind it; loopback, bridges,
        // tunnels and other virtual interfaces do not.
        if (name == QLatin1String("lo") || !QFileInfo::exists(net.filePath(name + QStringLiteral("/device"))))
            continue;
        const QByteArray bytes = permanentAddressOf(name);
        // An interface without a usable address is passed over, not reported as zeros, so a later
        // one can still supply the value.
        if (bytes.size() == 6 && !isZero(bytes))
            return bytes;
    }
    return QByteArray(6, '\0');
}

QString ZEBLinuxHostIdentity::modelIdentifier() const
{
    return readTrimmed(path(QStringLiteral("/sys/class/dmi/id/product_name")));
}

QString ZEBLinuxHostIdentity::localizedHostName() const
{
    if (m_askHostnameService && m_root.isEmpty()) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected()) {
            QDBusInterface hostname(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                                    QStringLiteral("org.freedesktop.hostname1"), bus);
            // Limits the blocking property call below to one second, so a service that is slow to
            // answer cannot hold up the caller for the much longer D-Bus default.
            hostname.setTimeout(1000);
            if (hostname.isValid()) {
                // A failed call gives an invalid variant, which turns into an empty string and so
                // leads on to the file like an unset name does.
                const QString pretty = hostname.property("PrettyHostname").toString().trimmed();
                if (!pretty.isEmpty())
                    return pretty;
            }
        }
    }
    // hostnamed keeps the pretty name here; read it directly when the service is absent.
    QFile machineInfo(path(QStringLiteral("/etc/machine-info")));
    if (machineInfo.open(QIODevice::ReadOnly)) {
        while (!machineInfo.atEnd()) {
            const QString line = QString::fromUtf8(machineInfo.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
                continue;
            QString value = line.mid(int(qstrlen("PRETTY_HOSTNAME="))).trimmed();
            // Removes one matching pair of quotes: "Living Room" with its quotes has 13
            // characters, and mid(1, 11) leaves the name. The size test keeps a lone quote
            // character from counting as both ends of a pair.
            if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\'')))
                && value.endsWith(value.front()))
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                return value;
        }
    }
    if (!m_root.isEmpty())
        return readTrimmed(path(QStringLiteral("/etc/hostname")));
    return QSysInfo::machineHostName();
}

QString ZEBLinuxHostIdentity::userLoginName() const
{
    // The entry lies in storage that later user lookups may overwrite, so the name is copied into
    // a QString at once. USER serves only when the user id has no entry.
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}
