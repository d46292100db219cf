#pragma once

// The "notificationType" in a local notification's user information.
enum ZEBLocalNotificationType : int {
    ZEBLocalNotificationTypeFinished = 1,
    ZEBLocalNotificationTypeFailed = 2,
};
