#pragma once

#include <QtGlobal>

// Availability of a device. 0 shows no indicator.
enum ZEBDeviceStatus : quint64 {
    ZEBDeviceStatusNone = 0,
    ZEBDeviceStatusAvailable = 1,   // the app runs and the Mac is awake
    ZEBDeviceStatusUnknown = 2,     // the Mac went to sleep
    ZEBDeviceStatusUnavailable = 3, // the app on that Mac quit (offline)
    ZEBDeviceStatusNoStatus = 4,    // never set here; may arrive from another device
};
