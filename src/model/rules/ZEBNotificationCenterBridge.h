#pragma once

#include "model/ZEBDeliveredNotifications.h"

// The record classes list and withdraw what the desktop notification centre
// shows for them through ZEBDeliveredNotifications, whose built-in default
// already is that centre; installing only puts the default back in place.
class ZEBNotificationCenterBridge
{
public:
    ZEBNotificationCenterBridge() = delete;

    static void install();
};
