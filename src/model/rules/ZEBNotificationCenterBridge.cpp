/*
 * Passes null to ZEBDeliveredNotifications, which puts its built-in default back.
 */
#include "model/rules/ZEBNotificationCenterBridge.h"

void ZEBNotificationCenterBridge::install()
{
    ZEBDeliveredNotifications::install(nullptr);
}
