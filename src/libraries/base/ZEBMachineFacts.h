#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Facts about the computer the process runs on, read anew on every call.
// Linux sources: the firmware's DMI table (sysfs), uname(), the network
// interfaces in sysfs, the identity layer's host name and the group database.
class ZEBMachineFacts
{
public:
    // Members of a group by its name; none when there is no such group.
    using GroupMembers = std::function<std::optional<QStringList>(const QString &group)>;

    // `sysRoot` prefixes every sysfs path (tests point it at a fake tree);
    // without `groupMembers` the system's group database is asked.
    explicit ZEBMachineFacts(QString sysRoot = QString(), GroupMembers groupMembers = {},
                             std::function<QString()> loginName = {});

    // The firmware's product name (a model identifier), else the board's or
    // the device tree's model; none when nothing names the computer.
    std::optional<QString> deviceModelName() const;
    // The kernel's machine hardware name ("x86_64", "aarch64").
    std::optional<QString> deviceArchitecture() const;
    // The address of the primary interface: the first, by name, of the
    // interfaces that sit on a hardware bus other than USB; else the first on
    // USB. Virtual interfaces (bridges, tunnels, loopback) never count.
    std::optional<QByteArray> macAddress() const;
    // Usually readable by root only; none otherwise.
    std::optional<QString> macSerialNumber() const;
    std::optional<QString> macIOPlatformUUID() const;
    // The computer's name as the user set it.
    static std::optional<QString> hostName();
    // Whether the login name is listed as a member of "sudo", "admin" or
    // "wheel" (membership through the primary group alone does not count,
    // as with record membership elsewhere).
    bool currentUserIsAdmin() const;

    // The process's facts (the real system unless a test installed others).
    static const ZEBMachineFacts &current();
    // The caller keeps ownership; nullptr restores the real system.
    static void setCurrent(const ZEBMachineFacts *facts);

private:
    std::optional<QString> dmiValue(const QString &name) const;
    std::optional<QByteArray> addressOfFirst(bool onUSB) const;

    QString m_root;
    GroupMembers m_groupMembers;
    std::function<QString()> m_loginName;
};
