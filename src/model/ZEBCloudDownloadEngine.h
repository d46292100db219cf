#pragma once

#include "platform/power/ZEBPowerEvents.h"

// What the cloud controller needs of the download engine when the machine
// sleeps and wakes: transfers stop before the sleep (keeping what they need to
// resume) and go on once the user is back.
class ZEBCloudDownloadEngine
{
public:
    virtual ~ZEBCloudDownloadEngine() = default;
    // Pauses running transfers; `delay` is held until their resume data is kept.
    virtual void cancelDownloadsDueToSystemSleep(const ZEBSleepDelayHold &delay) = 0;
    virtual void restartDownloadsCancelledDueToSystemSleep() = 0;
};
