#pragma once

#include "platform/identity/ZEBHostIdentity.h"

// This machine's identity on Linux:
//   serial   — /etc/machine-id (else the D-Bus machine id), else a readable
//              DMI product serial;
//   address  — the permanent address of the first physical interface, by name;
//   model    — the DMI product name;
//   name     — hostname1's PrettyHostname, else /etc/machine-info, else the host name.
// The rules read files every process can read, so all processes agree.
class ZEBLinuxHostIdentity : public ZEBHostIdentityProvider
{
public:
    // `root` prefixes every file path read (tests point it at a fake tree).
    explicit ZEBLinuxHostIdentity(QString root = QString(), bool askHostnameService = true);

    QString serialNumber() const override;
    std::optional<QByteArray> hardwareAddress() const override;
    QString modelIdentifier() const override;
    QString localizedHostName() const override;
    QString userLoginName() const override;

private:
    QString path(const QString &absolute) const { return m_root + absolute; }
    QByteArray permanentAddressOf(const QString &interfaceName) const;

    QString m_root;
    bool m_askHostnameService = true;
};
