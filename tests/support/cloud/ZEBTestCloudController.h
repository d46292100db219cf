#pragma once

#include "sync/ZEBCloudController.h"

#include <QStringList>

// Records every call; a test completes a call when it wants, or lets every
// call complete at once with a fixed answer. Installs itself as the shared
// controller for its lifetime.
class ZEBTestCloudController : public ZEBCloudController
{
    Q_OBJECT
public:
    struct Call {
        QString operation;
        std::shared_ptr<ZEBBaseSyncObject> object;
        QString text; // name, sender
        QUrl url;
        std::vector<std::shared_ptr<ZEBRegisteredDevice>> macs;
        QUrl localDestination;
        int type = 0;
        CompletionHandler completion;
    };

    ZEBTestCloudController();
    // Over a real record store: what it does not record (deleting all data,
    // fetching records) reaches the store.
    explicit ZEBTestCloudController(Configuration configuration);
    ~ZEBTestCloudController() override;

    // When set, calls complete at once with this answer (the call is still recorded).
    void setAutoComplete(bool success, const ZEBError &error = ZEBError());
    void setManualCompletion() { m_autoComplete = false; }

    // Completes a recorded call; afterwards its completion is empty.
    void complete(size_t index, bool success, const ZEBError &error = ZEBError());
    QStringList operations() const;
    std::vector<Call> calls;

    // Runs inside addDownloadAtURL before it returns, where the real
    // controller puts the requests it makes into its lists.
    std::function<void(const QUrl &url, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs)> whileAdding;

    std::shared_ptr<ZEBRegisteredDevice> local;
    std::vector<std::shared_ptr<ZEBRegisteredDevice>> devices;
    QDateTime controlDate;

    std::shared_ptr<ZEBRegisteredDevice> localDevice() const override { return local; }
    std::vector<std::shared_ptr<ZEBRegisteredDevice>> registeredDevices() const override { return devices; }

    // The lists as a test sets them; publish*() tells the observers like the
    // real controller does after a merge.
    std::vector<std::shared_ptr<ZEBLocalDownload>> thisMac;
    ZEBDownloadsByMac otherMacs;
    std::vector<std::shared_ptr<ZEBDownload>> unassigned;
    std::vector<std::shared_ptr<ZEBLocalDownload>> downloadsOnThisMac() const override { return thisMac; }
    ZEBDownloadsByMac downloadsOnOtherMacs() const override { return otherMacs; }
    std::vector<std::shared_ptr<ZEBDownload>> unassignedDownloads() const override { return unassigned; }
    void publishDownloads(const ZEBError &error = ZEBError()) { notifyObserversOfDownloads(error); }
    void publishMacs(const ZEBError &error = ZEBError()) { notifyObserversOfUpdatedMacs(error); }
    void setError(const ZEBError &error) { setLastEncounteredError(error); }
    QDateTime updateMacNameChangesSyncControlDate() const override { return controlDate; }
    void setUpdateMacNameChangesSyncControlDate(const QDateTime &date) override { controlDate = date; }

    void updateDownloadsWithCompletionHandler(CompletionHandler completionHandler) override;
    void removeDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler) override;
    void addDownloadAtURL(const QUrl &url, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                          const QUrl &localDestination, const QString &fromDeviceID,
                          CompletionHandler completionHandler) override;
    // Kept at once: the double holds no row file.
    void addDownloadAtURLReportingKept(const QUrl &url, const DeviceList &macs, const QUrl &localDestination,
                                       const QString &fromDeviceID, CompletionHandler completionHandler,
                                       std::function<void(const ZEBError &)> kept) override
    {
        addDownloadAtURL(url, macs, localDestination, fromDeviceID, std::move(completionHandler));
        if (kept)
            kept(ZEBError());
    }
    void restoreDownload(const std::shared_ptr<ZEBDownload> &removed, const std::shared_ptr<ZEBRegisteredDevice> &mac,
                         CompletionHandler completionHandler) override;
    void changeNameOfMac(const std::shared_ptr<ZEBRegisteredDevice> &device, const QString &name,
                         CompletionHandler completionHandler) override;
    void _syncMacNameChangesWithCompletionHandler(CompletionHandler completionHandler) override;
    void deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device, CompletionHandler completionHandler) override;
    void postRemoteNotificationOfType(int type, const std::shared_ptr<ZEBBaseSyncObject> &referenceObject,
                                      CompletionHandler completionHandler) override;
    void setThisMacOfflineWithCompletionHandler(std::function<void()> completionHandler) override;
    void updateSubscriptions() override;

private:
    void record(Call call);

    bool m_autoComplete = false;
    bool m_autoSuccess = true;
    ZEBError m_autoError;
};
