/*
 * Puts an object on a D-Bus connection and claims a bus name for it, undoing the first step when
 * the second fails. The destructor withdraws both, but only after a full success.
 */
#include "platform/services/ZEBBusExport.h"

#include <QDBusError>

ZEBBusExport::~ZEBBusExport()
{
    if (m_exported) {
        m_connection.unregisterService(m_busName);
        m_connection.unregisterObject(m_path);
    }
}

bool ZEBBusExport::exportObject(const QDBusConnection &connection, const QString &path, const QString &busName,
                                QObject *object, QString *error)
{
    m_connection = connection;
    if (!m_connection.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus");
        return false;
    }
    // The object goes up before the name, so a caller who sees the name finds the object there.
    if (!m_connection.registerObject(path, object, QDBusConnection::ExportScriptableSlots)) {
        if (error)
            *error = m_connection.lastError().message();
        return false;
    }
    if (!m_connection.registerService(busName)) {
        if (error)
            *error = QStringLiteral("the bus name %1 is taken").arg(busName);
        m_connection.unregisterObject(path);
        return false;
    }
    m_path = path;
    m_busName = busName;
    m_exported = true;
    return true;
}
