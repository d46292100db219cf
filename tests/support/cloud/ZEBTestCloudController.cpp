/*
 * Stands in for the cloud controller by turning each overridden operation into a Call entry
 * instead of doing the work. The overrides go through record(), which appends the entry and, in
 * automatic mode, completes it at once through complete(). In manual mode the handler stays in the
 * entry until the test calls complete() with its index, so indexes follow the order of the calls.
 */
#include "ZEBTestCloudController.h"

#include "model/ZEBDownload.h"
#include "model/ZEBRegisteredDevice.h"

ZEBTestCloudController::ZEBTestCloudController()
{
    setSharedController(this);
}

ZEBTestCloudController::ZEBTestCloudController(Configuration configuration)
    : ZEBCloudController(std::move(configuration))
{
    setSharedController(this);
}

ZEBTestCloudController::~ZEBTestCloudController() = default;

// Affects calls recorded from now on; those already waiting still need complete().
void ZEBTestCloudController::setAutoComplete(bool success, const ZEBError &error)
{
    m_autoComplete = true;
    m_autoSuccess = success;
    m_autoError = error;
}

void ZEBTestCloudController::complete(size_t index, bool success, const ZEBError &error)
{
    // An unknown index, a call already completed and a call without a handler are ignored, so a
    // handler runs at most once.
    if (index >= calls.size() || !calls[index].completion)
        return;
    // The handler is moved out before it runs because it may start another operation. That appends
    // to calls, which can move the entries in memory and would destroy a handler still running
    // inside one.
    CompletionHandler completion = std::move(calls[index].completion);
    calls[index].completion = nullptr;
    completion(success, error);
}

QStringList ZEBTestCloudController::operations() const
{
    QStringList list;
    for (const Call &call : calls)
        list << call.operation;
    return list;
}

// The entry is stored before it is completed, so a handler that looks at calls finds its own
// operation there. Operations started by that handler come after it.
void ZEBTestCloudController::record(Call call)
{
    calls.push_back(std::move(call));
    if (m_autoComplete)
        complete(calls.size() - 1, m_autoSuccess, m_autoError);
}

void ZEBTestCloudController::updateDownloadsWithCompletionHandler(CompletionHandler completionHandler)
{
    record({QStringLiteral("updateDownloads"), nullptr, {}, {}, {}, {}, 0, std::move(completionHandler)});
}

void ZEBTestCloudController::removeDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler)
{
    record({QStringLiteral("removeDownload"), download, {}, {}, {}, {}, 0, std::move(completionHandler)});
}

void ZEBTestCloudController::addDownloadAtURL(const QUrl &url, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                              const QUrl &localDestination, const QString &fromDeviceID,
                                              CompletionHandler completionHandler)
{
    // Runs before the call is recorded, so with automatic completion the handler already sees the
    // lists as this hook left them.
    if (whileAdding)
        whileAdding(url, macs);
    record({QStringLiteral("addDownload"), nullptr, fromDeviceID, url, macs, localDestination, 0, std::move(completionHandler)});
}

void ZEBTestCloudController::restoreDownload(const std::shared_ptr<ZEBDownload> &removed,
                                             const std::shared_ptr<ZEBRegisteredDevice> &mac,
                                             CompletionHandler completionHandler)
{
    // Sender and link are copied from the removed download, or left empty when it is null. The
    // target Mac is stored as a list of one, even if it is null.
    record({QStringLiteral("restoreDownload"), removed, removed ? removed->fromDeviceID() : QString(),
            removed ? removed->url() : QUrl(), {mac}, {}, 0, std::move(completionHandler)});
}

void ZEBTestCloudController::changeNameOfMac(const std::shared_ptr<ZEBRegisteredDevice> &device, const QString &name,
                                             CompletionHandler completionHandler)
{
    record({QStringLiteral("changeNameOfMac"), device, name, {}, {}, {}, 0, std::move(completionHandler)});
}

void ZEBTestCloudController::_syncMacNameChangesWithCompletionHandler(CompletionHandler completionHandler)
{
    record({QStringLiteral("syncMacNameChanges"), nullptr, {}, {}, {}, {}, 0, std::move(completionHandler)});
}

void ZEBTestCloudController::deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device, CompletionHandler completionHandler)
{
    record({QStringLiteral("deleteMac"), device, {}, {}, {}, {}, 0, std::move(completionHandler)});
}

void ZEBTestCloudController::postRemoteNotificationOfType(int type, const std::shared_ptr<ZEBBaseSyncObject> &referenceObject,
                                                          CompletionHandler completionHandler)
{
    record({QStringLiteral("postRemoteNotification"), referenceObject, {}, {}, {}, {}, type, std::move(completionHandler)});
}

void ZEBTestCloudController::setThisMacOfflineWithCompletionHandler(std::function<void()> completionHandler)
{
    // This handler takes no result, so it is wrapped to fit Call; success and error are dropped,
    // and it runs even when the test completes the call as failed.
    record({QStringLiteral("setThisMacOffline"), nullptr, {}, {}, {}, {}, 0,
            [completionHandler](bool, const ZEBError &) {
                if (completionHandler)
                    completionHandler();
            }});
}

void ZEBTestCloudController::updateSubscriptions()
{
    // There is no handler to keep, so complete() does nothing for this entry in either mode.
    record({QStringLiteral("updateSubscriptions"), nullptr, {}, {}, {}, {}, 0, {}});
}
