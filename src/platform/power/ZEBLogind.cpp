/*
 * Two blocking calls to logind's manager: one takes an inhibitor, the other reads how long a delay
 * inhibitor may hold off sleep. A bus that is not there, a refusal and a timeout all come back the
 * same way, as an invalid descriptor or nullopt.
 */
#include "platform/power/ZEBLogind.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

QDBusUnixFileDescriptor ZEBLogind::inhibit(const QString &what, const QString &why, const QString &mode)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << what << QStringLiteral("Corvane") << why << mode;
    // Can hold the calling thread for 5 seconds. The descriptor in the reply is the lock itself,
    // so the caller must keep a copy for as long as the lock is to last.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    return reply.isValid() ? reply.value() : QDBusUnixFileDescriptor();
}

std::optional<double> ZEBLogind::inhibitDelayMaxSeconds()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("InhibitDelayMaxUSec");
    const QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 1000);
    if (!reply.isValid())
        return std::nullopt;
    bool ok = false;
    // `ok` tells a value that is no number from a real 0; neither is a usable limit, and both end
    // as nullopt.
    const qulonglong usec = reply.value().variant().toULongLong(&ok);
    if (!ok || usec == 0)
        return std::nullopt;
    // Microseconds to seconds: 5000000 becomes 5.0.
    return double(usec) / 1e6;
}
