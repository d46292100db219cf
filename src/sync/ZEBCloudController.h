#pragma once

#include "platform/error/ZEBError.h"
#include "sync/ZEBCloudObserver.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class ZEBBaseSyncObject;
class ZEBDownload;
class ZEBLocalDownload;
class ZEBRegisteredDevice;

// The one cloud controller of a process: it owns the device list and the
// download lists, and uploads every change the record classes make. The
// record classes reach it only through the operations below.
class ZEBCloudController : public QObject
{
    Q_OBJECT
public:
    using CompletionHandler = std::function<void(bool success, const ZEBError &error)>;

    // The installed controller, or nullptr before the app made one.
    static ZEBCloudController *sharedController();
    // Installs the process's controller (the caller keeps ownership); nullptr uninstalls.
    static void setSharedController(ZEBCloudController *controller);

    ~ZEBCloudController() override;

    // What a record operation reports when no controller is installed (a
    // process that never made one): a failure, never a pretended success.
    static ZEBError notInstalledError();

    // This Mac.
    virtual std::shared_ptr<ZEBRegisteredDevice> localDevice() const = 0;
    // The user's other devices, this Mac excluded.
    virtual std::vector<std::shared_ptr<ZEBRegisteredDevice>> registeredDevices() const = 0;

    // The requests assigned to this Mac, newest first.
    virtual std::vector<std::shared_ptr<ZEBLocalDownload>> downloadsOnThisMac() const = 0;
    // The requests assigned to the other Macs, by Mac record name.
    virtual ZEBDownloadsByMac downloadsOnOtherMacs() const = 0;
    // The requests no Mac has claimed.
    virtual std::vector<std::shared_ptr<ZEBDownload>> unassignedDownloads() const = 0;

    // The error of the last cloud operation; a null error after a success.
    virtual ZEBError lastEncounteredError() const { return m_lastEncounteredError; }

    // Adds an observer once; it stays until removed. nullptr is ignored.
    virtual void addCloudObserver(ZEBCloudObserver *observer);
    virtual void removeCloudObserver(ZEBCloudObserver *observer);
    std::vector<ZEBCloudObserver *> cloudObservers() const { return m_observers; }

    // Debounce token of device changes: a delayed upload runs only while the
    // token is still the one it saw.
    virtual QDateTime updateMacNameChangesSyncControlDate() const = 0;
    virtual void setUpdateMacNameChangesSyncControlDate(const QDateTime &date) = 0;

    // Uploads every changed download request (debounced).
    virtual void updateDownloadsWithCompletionHandler(CompletionHandler completionHandler) = 0;
    // Removes a request locally and from the cloud; no request flushes pending removals.
    virtual void removeDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler) = 0;
    // Makes new requests for a link: one per Mac, or one unassigned request without Macs.
    virtual void addDownloadAtURL(const QUrl &url, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                  const QUrl &localDestination, const QString &fromDeviceID,
                                  CompletionHandler completionHandler) = 0;
    // Uploads pending device changes (debounced).
    virtual void changeNameOfMac(const std::shared_ptr<ZEBRegisteredDevice> &device, const QString &name,
                                 CompletionHandler completionHandler) = 0;
    // The upload of device changes itself, without debounce.
    virtual void _syncMacNameChangesWithCompletionHandler(CompletionHandler completionHandler) = 0;
    // Removes a device and its pending requests (debounced); no device flushes pending removals.
    virtual void deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device, CompletionHandler completionHandler) = 0;
    // Writes one cross-device notification record about a request or a device.
    virtual void postRemoteNotificationOfType(int type, const std::shared_ptr<ZEBBaseSyncObject> &referenceObject,
                                              CompletionHandler completionHandler) = 0;
    // Marks this Mac offline in the cloud (on quit).
    virtual void setThisMacOfflineWithCompletionHandler(std::function<void()> completionHandler) = 0;

signals:
    void lastEncounteredErrorChanged();

protected:
    explicit ZEBCloudController(QObject *parent = nullptr);

    // Records the error (null after a success) and announces a change.
    void setLastEncounteredError(const ZEBError &error);
    // Tell every observer; one removed by an earlier observer's call is skipped.
    void notifyObserversOfUpdatedMacs(const ZEBError &error);
    void notifyObserversOfDownloads(const ZEBError &error);

private:
    std::vector<ZEBCloudObserver *> m_observers;
    ZEBError m_lastEncounteredError;
};
