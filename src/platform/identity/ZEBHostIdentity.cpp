/*
 * Hands out one process-wide source of machine identity: an installed provider if there is one,
 * otherwise a default built on first use that looks at environment variables before asking the
 * Linux implementation. setProvider and provider share a single atomic pointer, so one thread may
 * switch it while another looks it up.
 */
#include "platform/identity/ZEBHostIdentity.h"

#include "platform/identity/ZEBLinuxHostIdentity.h"

#include <QRegularExpression>

#include <atomic>

namespace {

// This machine's values, each replaceable by an environment variable, read
// afresh on every call so that a changed host name is seen.
class ZEBEnvironmentHostIdentity : public ZEBHostIdentityProvider
{
public:
    QString serialNumber() const override { return value("CORVANE_HOST_SERIAL", [this] { return m_system.serialNumber(); }); }
    std::optional<QByteArray> hardwareAddress() const override
    {
        // A variable that is set but malformed gives six zero bytes rather than the real address,
        // so a mistyped override does not quietly act as this machine.
        if (qEnvironmentVariableIsSet("CORVANE_HOST_HARDWARE_ADDRESS"))
            return ZEBHostIdentity::parseHardwareAddress(qEnvironmentVariable("CORVANE_HOST_HARDWARE_ADDRESS"))
                .value_or(QByteArray(6, '\0'));
        return m_system.hardwareAddress();
    }
    QString modelIdentifier() const override { return value("CORVANE_HOST_MODEL", [this] { return m_system.modelIdentifier(); }); }
    QString localizedHostName() const override { return value("CORVANE_HOST_NAME", [this] { return m_system.localizedHostName(); }); }
    QString userLoginName() const override { return value("CORVANE_HOST_LOGIN_NAME", [this] { return m_system.userLoginName(); }); }

private:
    template<typename Fallback>
    static QString value(const char *name, Fallback fallback)
    {
        // Being set is what counts: an empty variable replaces the value with an empty string, and
        // the fallback does not run.
        if (qEnvironmentVariableIsSet(name))
            return qEnvironmentVariable(name);
        return fallback();
    }
    ZEBLinuxHostIdentity m_system;
};

std::atomic<const ZEBHostIdentityProvider *> g_installed{nullptr};

} // namespace

namespace ZEBHostIdentity {

const ZEBHostIdentityProvider &provider()
{
    // The reference leads to the caller's own object, so an installed provider must outlive every
    // use of it.
    if (const ZEBHostIdentityProvider *installed = g_installed.load())
        return *installed;
    static const ZEBEnvironmentHostIdentity system;
    return system;
}

void setProvider(const ZEBHostIdentityProvider *provider)
{
    g_installed.store(provider);
}

std::optional<QByteArray> parseHardwareAddress(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})")));
    // Each separator is matched on its own, so "AA-bb:0c-01:02:ff" gives the bytes aa bb 0c 01 02
    // ff, while a group of one digit fails the whole text.
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QByteArray bytes;
    for (int i = 1; i <= 6; ++i)
        bytes.append(char(match.captured(i).toUInt(nullptr, 16)));
    return bytes;
}

} // namespace ZEBHostIdentity
