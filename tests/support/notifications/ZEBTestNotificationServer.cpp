/*
 * A notification server for tests that records what arrives over D-Bus and sends back the signals
 * a desktop would. Construction starts the private bus, opens a separate connection and claims the
 * service name. Calls from the bus then change the table of shown notifications and the counters
 * that tests read, while the test itself can raise actions and dismissals.
 */
#include "ZEBTestNotificationServer.h"

#include "ZEBTestPrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>

#include <atomic>

namespace {
QString uniqueConnectionName()
{
    // Must run before connectToBus() reads the session address; as this call is one of its
    // arguments, it does.
    ZEBTestPrivateBus::start();
    // Qt hands back the existing connection when a name is reused, so each server needs its own.
    static std::atomic<int> counter{0};
    return QStringLiteral("zeb-test-notification-server-%1").arg(++counter);
}
} // namespace

ZEBTestNotificationServer::ZEBTestNotificationServer(QStringList capabilities, QObject *parent)
    : QObject(parent),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, uniqueConnectionName())),
      m_capabilities(std::move(capabilities))
{
    // The object is exported before the service name is claimed, so a client that sees the name
    // finds the object there.
    m_registered = m_bus.isConnected() &&
                   m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                   m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    // The empty service and path match updates from every sender and object.
    m_bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                  this, SLOT(onLauncherUpdate(QString, QVariantMap)));
}

ZEBTestNotificationServer::~ZEBTestNotificationServer()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(m_bus.name());
}

uint ZEBTestNotificationServer::Notify(const QString &appName, uint replacesID, const QString &appIcon,
                                       const QString &summary, const QString &body, const QStringList &actions,
                                       const QVariantMap &hints, int expireTimeout)
{
    Q_UNUSED(expireTimeout);
    ++m_notifyCount;
    // An ID is reused only while that notification is shown. After a first call got 1, replacing 1
    // returns 1 again, but replacing an unknown 7 returns 2.
    const uint id = replacesID != 0 && m_shown.count(replacesID) ? replacesID : m_nextID++;
    m_shown[id] = Shown{id, appName, appIcon, summary, body, actions, hints};
    return id;
}

void ZEBTestNotificationServer::CloseNotification(uint id)
{
    ++m_closeCount;
    // Closing an ID that isn't shown still counts as a call but sends no signal. Reason 3 means
    // closed by this call.
    if (m_shown.erase(id))
        emit NotificationClosed(id, 3);
}

QStringList ZEBTestNotificationServer::GetCapabilities()
{
    // Once an error reply is sent, Qt drops the returned list. A direct C++ call has no message to
    // answer and gets the list.
    if (m_capabilitiesFail && calledFromDBus())
        sendErrorReply(QDBusError::Failed, QStringLiteral("capabilities unavailable"));
    return m_capabilities;
}

QString ZEBTestNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Corvane tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("zeb-test-notification-server");
}

void ZEBTestNotificationServer::invokeAction(uint id, const QString &actionKey)
{
    // The ID isn't checked against the table, and the notification stays shown.
    emit ActionInvoked(id, actionKey);
}

void ZEBTestNotificationServer::dismiss(uint id)
{
    if (m_shown.erase(id))
        emit NotificationClosed(id, 2);
}

void ZEBTestNotificationServer::onLauncherUpdate(const QString &appURI, const QVariantMap &properties)
{
    ++m_badgeUpdates;
    m_lastBadgeURI = appURI;
    m_lastBadge = properties;
}
