#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <map>

// Owns org.freedesktop.Notifications on its own connection to the session bus
// (the test process's private one, see ZEBTestPrivateBus)
// (so every call from the code under test really crosses the bus), keeps what
// is shown, and listens for launcher-badge updates. Tests raise actions and
// closes as a user would.
class ZEBTestNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit ZEBTestNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")},
                                       QObject *parent = nullptr);
    ~ZEBTestNotificationServer() override;

    bool isRegistered() const { return m_registered; }
    QDBusConnection connection() const { return m_bus; }

    const std::map<uint, Shown> &shown() const { return m_shown; }
    int notifyCount() const { return m_notifyCount; }
    int closeCount() const { return m_closeCount; }
    // The most recent Update of the launcher entry: {"count", "count-visible"}.
    QVariantMap lastBadgeUpdate() const { return m_lastBadge; }
    QString lastBadgeAppURI() const { return m_lastBadgeURI; }
    int badgeUpdateCount() const { return m_badgeUpdates; }

    // GetCapabilities answers with an error while set.
    void setCapabilitiesFail(bool fail) { m_capabilitiesFail = fail; }

    void invokeAction(uint id, const QString &actionKey);
    // Closes as if the user dismissed it (reason 2).
    void dismiss(uint id);

public slots:
    uint Notify(const QString &appName, uint replacesID, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private slots:
    void onLauncherUpdate(const QString &appURI, const QVariantMap &properties);

private:
    QDBusConnection m_bus;
    QStringList m_capabilities;
    bool m_registered = false;
    bool m_capabilitiesFail = false;
    std::map<uint, Shown> m_shown;
    uint m_nextID = 1;
    int m_notifyCount = 0;
    int m_closeCount = 0;
    QVariantMap m_lastBadge;
    QString m_lastBadgeURI;
    int m_badgeUpdates = 0;
};
