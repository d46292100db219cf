#pragma once

#include "model/ZEBDeliveredNotifications.h"

// Lets the record classes list and withdraw what the desktop notification
// centre shows for them.
class ZEBNotificationCenterBridge : public ZEBDeliveredNotifications
{
public:
    void removeNotifications(const QStringList &identifiers) override;
    void getDeliveredNotifications(std::function<void(const std::vector<Notification> &)> completion) override;

    // Installs one process-wide bridge to ZEBNotificationCenter::current().
    static void install();
};
