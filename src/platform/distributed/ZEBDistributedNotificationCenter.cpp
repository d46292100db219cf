/*
 * Carries a name between processes as a D-Bus signal with one string argument. Posting sends that
 * signal, and the subscription made in the constructor brings matching ones to onPosted, which
 * re-emits them as a Qt signal.
 */
#include "platform/distributed/ZEBDistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusMessage>

namespace {
const QString kMember = QStringLiteral("Posted");
}

ZEBDistributedNotificationCenter &ZEBDistributedNotificationCenter::defaultCenter()
{
    static auto *center = new ZEBDistributedNotificationCenter(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *center;
}

ZEBDistributedNotificationCenter::ZEBDistributedNotificationCenter(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
    // The empty service name accepts the signal from any sender.
    m_connected = m_connection.isConnected()
               && m_connection.connect(QString(), objectPath, interfaceName, kMember, this, SLOT(onPosted(QString)));
}

bool ZEBDistributedNotificationCenter::postNotificationName(const QString &name)
{
    if (!m_connection.isConnected() || name.isEmpty())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, interfaceName, kMember);
    signal << name;
    // True means the message was queued for sending, not that anyone received it.
    return m_connection.send(signal);
}

void ZEBDistributedNotificationCenter::onPosted(const QString &name)
{
    emit notificationPosted(name);
}
