#pragma once

#include "platform/error/ZEBError.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

class ZEBCloudController;
class ZEBDownload;
class ZEBLocalDownload;
class ZEBRegisteredDevice;

// The other Macs' requests, by the Mac's record name.
using ZEBDownloadsByMac = std::map<QString, std::vector<std::shared_ptr<ZEBDownload>>>;

// Told by the cloud controller when its devices or download lists changed.
// Both calls are optional and arrive on the main thread. The controller keeps
// a plain pointer: an observer must remove itself before it goes away.
class ZEBCloudObserver
{
public:
    virtual ~ZEBCloudObserver() = default;

    // After every merge of the Mac records, device change or device error.
    virtual void cloudControllerUpdatedMacs(ZEBCloudController *controller,
                                            const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                            const ZEBError &error)
    {
        Q_UNUSED(controller) Q_UNUSED(macs) Q_UNUSED(error)
    }
    // After the download lists changed.
    virtual void cloudControllerHasDownloadsForThisMac(ZEBCloudController *controller,
                                                       const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                                       const ZEBDownloadsByMac &otherMacs,
                                                       const std::vector<std::shared_ptr<ZEBDownload>> &unassigned,
                                                       const ZEBError &error)
    {
        Q_UNUSED(controller) Q_UNUSED(thisMac) Q_UNUSED(otherMacs) Q_UNUSED(unassigned) Q_UNUSED(error)
    }
};
