#pragma once

#include "platform/error/ZEBError.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class ZEBBaseSyncObject;
class ZEBCloudObserver;
class ZEBDownload;
class ZEBRegisteredDevice;

// What the records, the download engine and the controller's observers need
// of the process's cloud controller: the records hand their changes, renames
// and removals to it and ask it which device is this one; the engine marks
// this computer offline when it quits. The cloud controller implements it and
// registers itself when it becomes the shared one, so nothing below the sync
// code depends on it.
class ZEBCloudControlling
{
public:
    using CompletionHandler = std::function<void(bool success, const ZEBError &error)>;
    using DeviceList = std::vector<std::shared_ptr<ZEBRegisteredDevice>>;

    virtual ~ZEBCloudControlling() = default;

    // The controller of the process, or nullptr before the app made one.
    static ZEBCloudControlling *sharedController();
    // What a record operation reports when no controller is installed (a
    // process that never made one): a failure, never a pretended success.
    static ZEBError notInstalledError();

    // This computer; nullptr only in an extension whose app was never set up.
    virtual std::shared_ptr<ZEBRegisteredDevice> localDevice() const = 0;
    // The user's other devices, this computer excluded, oldest first.
    virtual DeviceList registeredDevices() const = 0;

    // The token of the latest device-status change; an upload scheduled
    // with an older token leaves the work to the newer one.
    virtual QDateTime updateMacNameChangesSyncControlDate() const = 0;
    virtual void setUpdateMacNameChangesSyncControlDate(const QDateTime &date) = 0;
    virtual void changeNameOfMac(const std::shared_ptr<ZEBRegisteredDevice> &device, const QString &name,
                                 CompletionHandler completionHandler) = 0;
    virtual void _syncMacNameChangesWithCompletionHandler(CompletionHandler completionHandler) = 0;
    virtual void deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device, CompletionHandler completionHandler) = 0;
    // Marks this computer offline in the store; the completion runs either way.
    virtual void setThisMacOfflineWithCompletionHandler(std::function<void()> completionHandler) = 0;

    virtual void addDownloadAtURL(const QUrl &url, const DeviceList &macs, const QUrl &localDestination,
                                  const QString &fromDeviceID, CompletionHandler completionHandler) = 0;
    // Puts a removed request back for `mac` as it stood when it went: a new
    // request (a new record name) with its name, size, state and status and,
    // on this computer, its finished file. Nothing is fetched again.
    virtual void restoreDownload(const std::shared_ptr<ZEBDownload> &removed,
                                 const std::shared_ptr<ZEBRegisteredDevice> &mac, CompletionHandler completionHandler) = 0;
    virtual void updateDownloadsWithCompletionHandler(CompletionHandler completionHandler) = 0;
    virtual void removeDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler) = 0;
    virtual void postRemoteNotificationOfType(int type, const std::shared_ptr<ZEBBaseSyncObject> &referenceObject,
                                              CompletionHandler completionHandler) = 0;

    // An observer that was never registered is ignored.
    virtual void removeCloudObserver(ZEBCloudObserver *observer) = 0;

protected:
    // Installs the process's controller (the caller keeps ownership); nullptr uninstalls.
    static void setSharedController(ZEBCloudControlling *controller);
    // Uninstalls `controller` if it is still the installed one.
    static void resignSharedController(ZEBCloudControlling *controller);
};
