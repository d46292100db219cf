#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What identifies this machine among the user's computers. Every process of
// the app (main app, extensions, helpers) must read the same values, because a
// stored device record is recognised as this machine by comparing digests of
// them.
class ZEBHostIdentityProvider
{
public:
    virtual ~ZEBHostIdentityProvider() = default;

    // A stable machine identifier; empty when none can be read.
    virtual QString serialNumber() const = 0;
    // Six bytes of the permanent hardware address of the first physical
    // network interface; six zero bytes when there is no such interface or it
    // has no address; nullopt when the interfaces cannot be listed at all.
    virtual std::optional<QByteArray> hardwareAddress() const = 0;
    // The vendor's product name of this machine; empty when unknown.
    virtual QString modelIdentifier() const = 0;
    // The name the user gave this machine (pretty host name), else the host name.
    virtual QString localizedHostName() const = 0;
    // The short login name of the user running the process.
    virtual QString userLoginName() const = 0;
};

// Fixed values, for tests and tools that need to act as another machine.
class ZEBStaticHostIdentity : public ZEBHostIdentityProvider
{
public:
    QString serial;
    std::optional<QByteArray> address = QByteArray(6, '\0');
    QString model;
    QString hostName;
    QString loginName;

    QString serialNumber() const override { return serial; }
    std::optional<QByteArray> hardwareAddress() const override { return address; }
    QString modelIdentifier() const override { return model; }
    QString localizedHostName() const override { return hostName; }
    QString userLoginName() const override { return loginName; }
};

namespace ZEBHostIdentity {

// The installed provider, else this machine's values. Each value of this
// machine can be replaced through an environment variable so that a second
// process on the same machine can act as another computer:
//   CORVANE_HOST_SERIAL, CORVANE_HOST_HARDWARE_ADDRESS ("aa:bb:cc:dd:ee:ff"),
//   CORVANE_HOST_MODEL, CORVANE_HOST_NAME, CORVANE_HOST_LOGIN_NAME.
const ZEBHostIdentityProvider &provider();

// Installs a provider (the caller keeps ownership); nullptr restores the default.
void setProvider(const ZEBHostIdentityProvider *provider);

// Parses "aa:bb:cc:dd:ee:ff" (or "-" separated) into six bytes; nullopt when malformed.
std::optional<QByteArray> parseHardwareAddress(const QString &text);

} // namespace ZEBHostIdentity
