/*
 * Offers a scriptable slot over D-Bus that passes the received text to the handler given at
 * construction. The ZEBBusExport member does the registering and withdraws name and object when
 * the provider is destroyed.
 */
#include "platform/services/ZEBServicesProvider.h"

#include <QDBusConnectionInterface>

ZEBServicesProvider::ZEBServicesProvider(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

ZEBServicesProvider::~ZEBServicesProvider() = default;

bool ZEBServicesProvider::registerOn(const QDBusConnection &connection, const QString &busName, QString *error)
{
    return m_export.exportObject(connection, objectPath, busName, this, error);
}

bool ZEBServicesProvider::registerOnSessionBus(const QString &busName, QString *error)
{
    return registerOn(QDBusConnection::sessionBus(), busName, error);
}

// Qt D-Bus sends the non-const reference as a second reply value after the bool.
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
