#include "model/rules/ZEBNotificationCenterBridge.h"

#include "platform/notifications/ZEBNotificationCenter.h"

void ZEBNotificationCenterBridge::removeNotifications(const QStringList &identifiers)
{
    ZEBNotificationCenter::current().removeDeliveredNotificationsWithIdentifiers(identifiers);
}

void ZEBNotificationCenterBridge::getDeliveredNotifications(
    std::function<void(const std::vector<Notification> &)> completion)
{
    std::vector<Notification> delivered;
    for (const ZEBNotificationRequest &request : ZEBNotificationCenter::current().deliveredNotifications())
        delivered.push_back({request.identifier, request.userInfo, false});
    if (completion)
        completion(delivered);
}

void ZEBNotificationCenterBridge::install()
{
    static ZEBNotificationCenterBridge bridge;
    ZEBDeliveredNotifications::install(&bridge);
}
