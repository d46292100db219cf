#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

// What the record classes need of the desktop notification layer: the list of
// notifications shown (local ones and cloud pushes) and their removal. By
// default this is the desktop notification centre; tests install their own.
class ZEBDeliveredNotifications
{
public:
    struct Notification {
        QString identifier;
        QVariantMap userInfo;
        bool fromPush = false; // delivered for a cloud push rather than posted locally
    };

    virtual ~ZEBDeliveredNotifications() = default;

    // Removes the delivered and the pending notifications with these identifiers.
    virtual void removeNotifications(const QStringList &identifiers) = 0;
    // Calls back (on any thread) with the notifications currently shown.
    virtual void getDeliveredNotifications(std::function<void(const std::vector<Notification> &)> completion) = 0;

    // The installed one, else the desktop notification centre.
    static ZEBDeliveredNotifications *installed();
    // The caller keeps ownership; nullptr restores the desktop centre.
    static void install(ZEBDeliveredNotifications *center);
};
