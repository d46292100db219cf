#include "platform/power/ZEBLogind.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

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
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    return reply.isValid() ? reply.value() : QDBusUnixFileDescriptor();
}
