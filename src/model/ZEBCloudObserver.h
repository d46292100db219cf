#pragma once

#include "platform/error/ZEBError.h"

#include <QObject>
#include <QPointer>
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
// Both calls are optional and arrive on the main thread, in registration
// order. The controller holds its observers weakly: an observer that is
// destroyed leaves every controller's list by itself, so a closed window never
// gets a call after its death.
class ZEBCloudObserver
{
public:
    ZEBCloudObserver() = default;
    ZEBCloudObserver(const ZEBCloudObserver &) = delete;
    ZEBCloudObserver &operator=(const ZEBCloudObserver &) = delete;
    virtual ~ZEBCloudObserver();

    // After every merge of the Mac records, device change or device error
    // (the list is then the unchanged one).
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

private:
    friend class ZEBCloudController;
    // The controllers this observer is registered with; each one implements
    // ZEBCloudControlling.
    std::vector<QPointer<QObject>> m_controllers;
};
