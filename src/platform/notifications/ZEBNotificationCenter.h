#pragma once

#include "platform/error/ZEBError.h"
#include "platform/notifications/ZEBNotificationRequest.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <map>

class QDBusPendingCallWatcher;

// The desktop's notification server (org.freedesktop.Notifications) with a
// registry of what we have on screen: identifier, user information and the
// server's number for each, so notifications can be listed, replaced and
// withdrawn by identifier and an action can be traced back to its request.
// Main thread only.
class ZEBNotificationCenter : public QObject
{
    Q_OBJECT
public:
    // The action key of a click on the notification itself.
    static inline const QString defaultActionIdentifier = QStringLiteral("default");

    static ZEBNotificationCenter &current();

    explicit ZEBNotificationCenter(QDBusConnection connection, QObject *parent = nullptr);
    ~ZEBNotificationCenter() override;

    // The icon the server shows for the app: an image file (absolute path) or
    // an icon theme's name. Until set, the app's identifier, which names the
    // icon the desktop registration installs.
    void setApplicationIcon(const QString &fileOrName) { m_applicationIcon = fileOrName; }

    void setNotificationCategories(const QList<ZEBNotificationCategory> &categories);
    QList<ZEBNotificationCategory> notificationCategories() const { return m_categories; }

    // The completion (optional) runs on the main thread once the server took
    // the notification or refused it.
    void addNotificationRequest(const ZEBNotificationRequest &request,
                                std::function<void(const ZEBError &error)> completion = {});
    QList<ZEBNotificationRequest> deliveredNotifications() const;
    // Decides, just before a request is sent, whether it is shown at all; one
    // that is not is completed without error (the app chose not to show it).
    void setPresentationFilter(std::function<bool(const ZEBNotificationRequest &request)> filter)
    {
        m_presentationFilter = std::move(filter);
    }
    void removeDeliveredNotificationsWithIdentifiers(const QStringList &identifiers);
    void removeAllDeliveredNotifications();
    // Requests the server has not answered yet.
    int pendingRequestCount() const;

signals:
    void actionInvoked(const QString &identifier, const QString &actionIdentifier, const QVariantMap &userInfo);
    void notificationClosed(const QString &identifier);

private slots:
    void onActionInvoked(uint serverID, const QString &actionKey);
    void onNotificationClosed(uint serverID, uint reason);

private:
    struct Entry {
        ZEBNotificationRequest request;
        uint serverID = 0;
        quint64 generation = 0;
        bool withdrawn = false; // removed before the server answered
        bool awaitingReply = false;
    };
    struct Queued {
        ZEBNotificationRequest request;
        std::function<void(const ZEBError &)> completion;
    };

    void queryCapabilities();
    void removeAllImages();
    void send(const ZEBNotificationRequest &request, std::function<void(const ZEBError &)> completion);
    void sendDeferred(const QString &identifier);
    void closeOnServer(uint serverID);
    QString identifierForServerID(uint serverID) const;
    static void removeImage(const QString &path);

    QDBusConnection m_bus;
    QString m_applicationIcon;
    QList<ZEBNotificationCategory> m_categories;
    std::map<QString, Entry> m_entries;
    std::map<quint64, Entry> m_closing; // by generation: withdrawn while the server still had to answer
    // Replacements that wait for the server's number of the one they replace.
    std::map<QString, QList<Queued>> m_deferred;
    quint64 m_generation = 0;
    enum class Capabilities { Unknown, Querying, Known } m_capabilityState = Capabilities::Unknown;
    bool m_bodyMarkup = false;
    bool m_warnedUnavailable = false;
    QList<Queued> m_queue;
    std::function<bool(const ZEBNotificationRequest &request)> m_presentationFilter;
};
