#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Notifications between this user's processes (the app and its extensions):
// a name and nothing else, sent as a D-Bus signal on the session bus. Any
// process of the session can post one, so a receiver only ever takes one as
// a hint to re-read state it owns.
class ZEBDistributedNotificationCenter : public QObject
{
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/org/corvane/DistributedNotification");
    static inline const QString interfaceName = QStringLiteral("org.corvane.DistributedNotification");

    // The center on the session bus.
    static ZEBDistributedNotificationCenter &defaultCenter();

    explicit ZEBDistributedNotificationCenter(QDBusConnection connection, QObject *parent = nullptr);

    // False when the bus is not reachable.
    bool isConnected() const { return m_connected; }
    bool postNotificationName(const QString &name);

signals:
    // Every notification posted in the session, this process's own included.
    void notificationPosted(const QString &name);

private slots:
    void onPosted(const QString &name);

private:
    QDBusConnection m_connection;
    bool m_connected = false;
};
