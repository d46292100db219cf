#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QStringList>

// A file manager on the session bus (org.freedesktop.FileManager1) that
// records the items it is asked to show. It answers programs of other
// processes on the same bus too.
class ZEBTestFileManager : public QDBusVirtualObject
{
public:
    ~ZEBTestFileManager() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("zeb-test-file-manager"));
    }
    // False when the bus cannot be reached or another file manager holds the name.
    bool start()
    {
        return m_bus.isConnected()
            && m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this)
            && m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    // The links of the items asked for, in order.
    QStringList shown() const
    {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        {
            QMutexLocker lock(&m_mutex);
            m_shown += message.arguments().value(0).toStringList();
        }
        connection.send(message.createReply());
        return true;
    }

private:
    QDBusConnection m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("zeb-test-file-manager"));
    mutable QMutex m_mutex;
    QStringList m_shown;
};
