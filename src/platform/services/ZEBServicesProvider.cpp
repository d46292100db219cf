#include "platform/services/ZEBServicesProvider.h"

#include <QDBusConnectionInterface>

ZEBServicesProvider::ZEBServicesProvider(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_connection(QString())
{
}

ZEBServicesProvider::~ZEBServicesProvider()
{
    if (m_registered) {
        m_connection.unregisterObject(objectPath);
        m_connection.unregisterService(m_busName);
    }
}

bool ZEBServicesProvider::registerOn(const QDBusConnection &connection, const QString &busName, QString *error)
{
    m_connection = connection;
    if (!m_connection.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus");
        return false;
    }
    if (!m_connection.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        if (error)
            *error = m_connection.lastError().message();
        return false;
    }
    if (!m_connection.registerService(busName)) {
        if (error)
            *error = QStringLiteral("the bus name %1 is taken").arg(busName);
        m_connection.unregisterObject(objectPath);
        return false;
    }
    m_busName = busName;
    m_registered = true;
    return true;
}

bool ZEBServicesProvider::AddDownloadString(const QString &text, QString &error)
{
    error.clear();
    if (!m_handler) {
        error = QStringLiteral("not ready");
        return false;
    }
    QString message;
    const bool accepted = m_handler(text, &message);
    if (!accepted)
        error = message;
    return accepted;
}
