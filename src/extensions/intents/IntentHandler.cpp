/*
 * Answers the intents for saving a link, downloading it on chosen Macs and asking for a Mac's
 * status. The handlers work on the main queue, where they check that the app is set up and bring
 * the cloud controller's lists up to date before they act. Saves are gathered into groups that run
 * one after another, sharing m_waitingSaves and m_savingGroup, while each download or status
 * question runs on its own. Added links are announced through announceAddThen before the caller
 * gets its answer.
 */
#include "extensions/intents/IntentHandler.h"

#include "CorvaneBuildConfig.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/rules/ZEBHostDeviceIcons.h"
#include "model/rules/ZEBImageCategory.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/distributed/ZEBDistributedNotificationCenter.h"
#include "sync/ZEBCloudController.h"

#include <QPainter>
#include <QPointer>
#include <QSet>

#include <utility>

namespace {

void syncSharedDefaults()
{
    ZEBCorvaneCommons::userDefaults().synchronize();
}

// Only 1 and 2 have texts of their own; every other value, including one added later, reads as
// unavailable.
QString statusSubtitle(ZEBDeviceStatus status)
{
    switch (int(status)) {
    case 1:
        return ZEBLocalizedText::text(QStringLiteral("MacStatusAvailableTooltip"));
    case 2:
        return ZEBLocalizedText::text(QStringLiteral("MacStatusUnknownTooltip"));
    default:
        return ZEBLocalizedText::text(QStringLiteral("MacStatusUnavailableTooltip"));
    }
}

// The device's template icon without its transparent margins, fitted into
// 64 × 64 and centred there, so every Mac's picture has the same size.
QImage macIcon(ZEBDeviceType type)
{
    const QImage trimmed = ZEBHostCategory::imageWithAlphaEdgesTrimmedFromImage(
        ZEBHostCategory::templateMacIconForType(quint64(type)), QSizeF(64, 64), false, false);
    QImage canvas(64, 64, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // A trimmed icon of 64 × 40 is drawn at (0, 12), which leaves 12 empty rows above and below.
    painter.drawImage((64 - trimmed.width()) / 2, (64 - trimmed.height()) / 2, trimmed);
    painter.end();
    return canvas;
}

std::shared_ptr<ZEBRegisteredDevice> deviceWithID(const ZEBCloudController::DeviceList &devices, const QString &identifier)
{
    for (const auto &device : devices) {
        if (device && device->recordID() == identifier)
            return device;
    }
    return nullptr;
}

// What the user is told when the Macs cannot be listed: the store's own
// reason where it gave one, so that a wrong password or certificate is fixed
// where it lies.
QString optionsFailureText(const ZEBError &error)
{
    QString reason = error.message();
    if (error.domain() == ZEBCloudErrorDomain && !reason.isEmpty()) {
        if (error.code() == ZEBCloudErrorNotAuthenticated) {
            // Keeps only what follows the marker: "server refused the login: bad password" gives
            // "the record store refused the login: bad password". Without the marker the whole
            // message is used, since at is then -1.
            static const QString refused = QStringLiteral("refused the login: ");
            if (const qsizetype at = reason.indexOf(refused); at >= 0)
                reason = reason.mid(at + refused.size());
            return QStringLiteral("the record store refused the login: ") + reason;
        }
        return QStringLiteral("the record store could not be reached: ") + reason;
    }
    return ZEBLocalizedText::text(QStringLiteral("MacDeleteiCloudWarningUnknownError"));
}

} // namespace

QString IntentHandler::intentsErrorDomain()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX "-iOS.IntentsError");
}

IntentHandler::IntentHandler(ZEBCloudController *controller) : m_controller(controller) {}

ZEBCloudController *IntentHandler::controller() const
{
    // The controller given to the constructor wins; otherwise the shared one is looked up at each
    // call, so the result can be null.
    return m_controller ? m_controller : ZEBCloudController::sharedController();
}

IntentHandler &IntentHandler::handlerForIntent()
{
    // Every operation does its work on the main queue, after this re-read;
    // intents that come in together share one (each re-read locks and
    // parses the whole suite).
    if (!m_syncQueued) {
        m_syncQueued = true;
        ZEBDispatch::main([this] {
            // Cleared before the read, so an intent that arrives from here on queues a read of its
            // own.
            m_syncQueued = false;
            syncSharedDefaults();
        });
    }
    return *this;
}

bool IntentHandler::_corvaneIsSetup() const
{
    // Being set up means that a controller exists and knows its local device. Handlers that pass
    // this test use controller() without a null check.
    ZEBCloudController *cloud = controller();
    return cloud && cloud->localDevice() != nullptr;
}

bool IntentHandler::linkIsUsable(const QUrl &url)
{
    // The link must parse, have a scheme and be recognised as a link by linkLineOfText in its
    // encoded form, so a bare "example" without a scheme is refused.
    return url.isValid() && !url.scheme().isEmpty()
        && !ZEBCorvaneCommons::linkLineOfText(url.toString(QUrl::FullyEncoded)).link.isEmpty();
}

void IntentHandler::_resolveURL(const QUrl &url, std::function<void(const ZEBURLResolutionResult &)> completion)
{
    // Judged at once, answered later: the completion runs on the main queue, never inside this
    // call. An unusable link asks the user for a value instead of failing.
    const ZEBURLResolutionResult result =
        linkIsUsable(url) ? ZEBURLResolutionResult::successWithResolvedURL(url) : ZEBURLResolutionResult::needsValue();
    ZEBDispatch::main([completion, result] { completion(result); });
}

void IntentHandler::resolveLinkForZEBSaveLink(const ZEBSaveLinkIntent &intent,
                                              std::function<void(const ZEBURLResolutionResult &)> completion)
{
    _resolveURL(intent.link, std::move(completion));
}

void IntentHandler::resolveLinkForZEBDownloadLink(const ZEBDownloadLinkIntent &intent,
                                                  std::function<void(const ZEBURLResolutionResult &)> completion)
{
    _resolveURL(intent.link, std::move(completion));
}

QVariantMap IntentHandler::takeSetAside() const
{
    ZEBCloudController *cloud = controller();
    // An empty map means that nothing was set aside or that no controller exists.
    const auto aside = cloud ? cloud->takeSharedListsSetAside() : std::nullopt;
    if (!aside)
        return {};
    return {{QStringLiteral("damagedFile"), aside->damagedFile},
            {QStringLiteral("freshFile"), aside->freshFile},
            {QStringLiteral("reason"), aside->reason}};
}

void IntentHandler::announceAddThen(std::function<void()> respond)
{
    ZEBDefaults &shared = ZEBCorvaneCommons::userDefaults();
    // The flag is written out before the notification is posted, so a listener that wakes up can
    // already read it. respond runs last and inside this call.
    shared.setBool(extensionUpdateKey, true);
    shared.synchronize();
    ZEBDistributedNotificationCenter::defaultCenter().postNotificationName(
        ZEBCloudController::shareExtensionDidAddURLNotification);
    respond();
}

void IntentHandler::handleZEBSaveLink(const ZEBSaveLinkIntent &intent,
                                      std::function<void(const ZEBSaveLinkIntentResponse &)> completion)
{
    const QUrl link = intent.link;
    ZEBDispatch::main([this, link, completion] {
        // Links the app would refuse (file:, javascript:) are never stored.
        if (!linkIsUsable(link)) {
            completion(ZEBSaveLinkIntentResponse(ZEBSaveLinkIntentResponseCode::failure));
            return;
        }
        if (!_corvaneIsSetup()) {
            completion(ZEBSaveLinkIntentResponse(ZEBSaveLinkIntentResponseCode::notSetUp));
            return;
        }
        // Each save carries its own deadline, counted from here. While a group is being saved the
        // link only waits in the queue, and saveGroup starts the next group when it is done.
        m_waitingSaves.push_back({link, completion, QDeadlineTimer(kRowFileWaitMs)});
        if (!m_savingGroup)
            saveWaitingLinks();
    });
}

void IntentHandler::saveWaitingLinks()
{
    m_savingGroup = true;
    // Takes the whole queue at once and leaves it empty, so links that arrive during the reload go
    // into the next group. The group is never empty here: callers start this only with a save
    // waiting, so front() is valid.
    const std::vector<WaitingSave> group = std::exchange(m_waitingSaves, {});
    syncSharedDefaults();
    ZEBCloudController *cloud = controller();
    // The group answers by its first caller's time: the reload and the
    // write share that one wait.
    cloud->setRowFileDeadline(group.front().deadline);
    QPointer<ZEBCloudController> guard(cloud);
    cloud->reloadDownloadsFromShareExtension([this, group, guard] {
        if (guard)
            saveGroup(group);
    });
}

void IntentHandler::saveGroup(const std::vector<WaitingSave> &group)
{
    ZEBCloudController *cloud = controller();
    QList<QUrl> links;
    for (const WaitingSave &save : group)
        links.append(save.link);
    // errors matches links by position. With three links and two errors returned, i = 2 lies past
    // the end and counts as no error.
    cloud->addUnassignedDownloadsAtURLs(links, [this, group](const std::vector<ZEBError> &errors) {
        // Taken once for the group, and every response carries the same copy.
        const QVariantMap setAside = takeSetAside();
        // Capturing by reference works because announceAddThen runs this before it returns.
        announceAddThen([&] {
            for (size_t i = 0; i < group.size(); ++i) {
                const ZEBError error = i < errors.size() ? errors[i] : ZEBError();
                // Busy shared lists mean that the link was not kept, so this is a failure with a
                // reason. With another error the link is kept but not synced, and without one it
                // is a full success.
                const bool kept = !ZEBCloudController::isSharedListsBusyError(error);
                const ZEBSaveLinkIntentResponseCode code = !kept ? ZEBSaveLinkIntentResponseCode::failure
                                                         : error ? ZEBSaveLinkIntentResponseCode::successNoSync
                                                                 : ZEBSaveLinkIntentResponseCode::success;
                ZEBSaveLinkIntentResponse response(code);
                if (!kept)
                    response.reason = error.message();
                response.setAside = setAside;
                group[i].completion(response);
            }
        });
        // Cleared only after all completions have run. A save they ask for goes through the main
        // queue first, so it cannot start a group in between.
        m_savingGroup = false;
        if (!m_waitingSaves.empty())
            saveWaitingLinks();
    });
}

void IntentHandler::handleZEBDownloadLink(const ZEBDownloadLinkIntent &intent,
                                          std::function<void(const ZEBDownloadLinkIntentResponse &)> completion)
{
    ZEBDispatch::main([this, intent, completion] {
        syncSharedDefaults();
        if (!linkIsUsable(intent.link)) {
            completion(ZEBDownloadLinkIntentResponse(ZEBDownloadLinkIntentResponseCode::failure));
            return;
        }
        if (!_corvaneIsSetup()) {
            completion(ZEBDownloadLinkIntentResponse(ZEBDownloadLinkIntentResponseCode::notSetUp));
            return;
        }
        ZEBCloudController *cloud = controller();
        // One deadline covers both the reload and the add that follows.
        cloud->setRowFileDeadline(QDeadlineTimer(kRowFileWaitMs));
        QPointer<ZEBCloudController> guard(cloud);
        cloud->reloadDownloadsFromShareExtension([this, guard, intent, completion] {
            if (guard)
                downloadOnMacs(intent, completion);
        });
    });
}

void IntentHandler::downloadOnMacs(const ZEBDownloadLinkIntent &intent,
                                   const std::function<void(const ZEBDownloadLinkIntentResponse &)> &completion)
{
    ZEBCloudController *cloud = controller();
    {
        // A Mac named twice still gets one request.
        const ZEBCloudController::DeviceList devices = cloud->registeredDevices();
        ZEBCloudController::DeviceList targets;
        QSet<QString> taken;
        // IDs that match no registered device are dropped. For macs A, A and X, with X unknown,
        // targets holds A once; for X alone it is empty and the link is added unassigned.
        for (const ZEBIntentMacType &mac : intent.macs) {
            auto device = deviceWithID(devices, mac.identifier);
            if (device && !taken.contains(device->recordID())) {
                taken.insert(device->recordID());
                targets.push_back(device);
            }
        }
        const bool assigned = !targets.empty();
        const std::vector<ZEBIntentMacType> macs = intent.macs;
        cloud->addDownloadAtURL(intent.link, targets, QUrl(), QString(), [this, completion, assigned, macs](bool, const ZEBError &error) {
            // Each branch below fills the optional, so it holds a value when setAside is written.
            // Busy lists are tested first, since that is a failure whatever the targets were.
            std::optional<ZEBDownloadLinkIntentResponse> response;
            if (ZEBCloudController::isSharedListsBusyError(error)) {
                response.emplace(ZEBDownloadLinkIntentResponseCode::failure);
                response->reason = error.message();
            }
            else if (!assigned)
                response.emplace(error ? ZEBDownloadLinkIntentResponseCode::successUnassignedNoSync
                                       : ZEBDownloadLinkIntentResponseCode::successUnassigned);
            else if (error)
                response = ZEBDownloadLinkIntentResponse::successNoSyncIntentResponseWithMacs(macs);
            else
                response = ZEBDownloadLinkIntentResponse::successIntentResponseWithMacs(macs);
            response->setAside = takeSetAside();
            announceAddThen([completion, response] { completion(*response); });
        });
    }
}

void IntentHandler::_arrayForProvidingMacs(
    std::function<void(const std::optional<std::vector<ZEBIntentMacType>> &)> completion)
{
    macsOrError([completion](const std::optional<std::vector<ZEBIntentMacType>> &macs, const ZEBError &) { completion(macs); });
}

void IntentHandler::macsOrError(MacOptionsCompletion completion)
{
    syncSharedDefaults();
    // Needs a controller; provideMacOptions makes sure of one through _corvaneIsSetup.
    ZEBCloudController *cloud = controller();
    QPointer<ZEBCloudController> guard(cloud);
    cloud->syncMacsWithCompletionHandler([guard, completion](bool success, const ZEBError &error) {
        // std::nullopt says that the Macs could not be listed, while an empty vector is a good
        // answer with no Macs in it. The error passed on can be empty, for instance when the
        // controller was deleted meanwhile.
        if (!guard || !success || error) {
            completion(std::nullopt, error);
            return;
        }
        std::vector<ZEBIntentMacType> macs;
        for (const auto &device : guard->registeredDevices()) {
            if (!device || !device->isMacDevice())
                continue;
            ZEBIntentMacType mac;
            mac.identifier = device->recordID();
            mac.displayString = device->name();
            mac.subtitle = statusSubtitle(device->status());
            mac.displayImage = ZEBImageCategory::PNGRepresentation(macIcon(device->type()));
            macs.push_back(mac);
        }
        completion(macs, ZEBError());
    });
}

void IntentHandler::provideMacOptions(MacOptionsCompletion completion)
{
    ZEBDispatch::main([this, completion] {
        syncSharedDefaults();
        if (!_corvaneIsSetup()) {
            completion(std::nullopt, ZEBError(intentsErrorDomain(), intentsErrorCode,
                                              ZEBLocalizedText::text(QStringLiteral("IntentsErrorCorvaneNotSetup"))));
            return;
        }
        // Failures from the store are rewrapped in the intents' own domain and code; only the text
        // from optionsFailureText still tells the cause.
        macsOrError([completion](const std::optional<std::vector<ZEBIntentMacType>> &macs, const ZEBError &error) {
            if (macs)
                completion(macs, ZEBError());
            else
                completion(std::nullopt, ZEBError(intentsErrorDomain(), intentsErrorCode, optionsFailureText(error)));
        });
    });
}

void IntentHandler::provideMacsOptionsCollectionForZEBDownloadLink(const ZEBDownloadLinkIntent &,
                                                                   MacOptionsCompletion completion)
{
    provideMacOptions(std::move(completion));
}

void IntentHandler::provideComputerOptionsCollectionForZEBGetMacStatus(const ZEBGetMacStatusIntent &,
                                                                       MacOptionsCompletion completion)
{
    provideMacOptions(std::move(completion));
}

void IntentHandler::resolveMacsForZEBDownloadLink(
    const ZEBDownloadLinkIntent &intent,
    std::function<void(const std::vector<ZEBIntentMacTypeResolutionResult> &)> completion)
{
    ZEBDispatch::main([this, intent, completion] {
        // Naming no Macs is allowed, since handling then adds the link unassigned; it takes one
        // notRequired result, not an empty list.
        if (intent.macs.empty()) {
            completion({ZEBIntentMacTypeResolutionResult::notRequired()});
            return;
        }
        ZEBCloudController *cloud = controller();
        if (!cloud) {
            // Results go by position, so the answer needs one entry per Mac: three Macs give three
            // times unsupported.
            completion(std::vector<ZEBIntentMacTypeResolutionResult>(intent.macs.size(),
                                                                     ZEBIntentMacTypeResolutionResult::unsupported()));
            return;
        }
        QPointer<ZEBCloudController> guard(cloud);
        // The fetch's own outcome does not matter: the devices held afterwards decide.
        cloud->syncMacsWithCompletionHandler([guard, intent, completion](bool, const ZEBError &) {
            // A controller deleted meanwhile leaves an empty list, which makes each Mac
            // unsupported.
            const ZEBCloudController::DeviceList devices = guard ? guard->registeredDevices() : ZEBCloudController::DeviceList{};
            std::vector<ZEBIntentMacTypeResolutionResult> results;
            for (const ZEBIntentMacType &mac : intent.macs)
                results.push_back(deviceWithID(devices, mac.identifier)
                                      ? ZEBIntentMacTypeResolutionResult::successWithResolvedZEBIntentMacType(mac)
                                      : ZEBIntentMacTypeResolutionResult::unsupported());
            completion(results);
        });
    });
}

void IntentHandler::resolveComputerForZEBGetMacStatus(const ZEBGetMacStatusIntent &intent,
                                                      std::function<void(const ZEBIntentMacTypeResolutionResult &)> completion)
{
    // Only the presence of a computer is checked; handleZEBGetMacStatus looks its ID up among the
    // registered devices.
    const ZEBIntentMacTypeResolutionResult result =
        intent.computer ? ZEBIntentMacTypeResolutionResult::successWithResolvedZEBIntentMacType(*intent.computer)
                        : ZEBIntentMacTypeResolutionResult::unsupported();
    ZEBDispatch::main([completion, result] { completion(result); });
}

void IntentHandler::handleZEBGetMacStatus(const ZEBGetMacStatusIntent &intent,
                                          std::function<void(const ZEBGetMacStatusIntentResponse &)> completion)
{
    ZEBDispatch::main([this, intent, completion] {
        syncSharedDefaults();
        const std::optional<ZEBIntentMacType> computer = intent.computer;
        if (!_corvaneIsSetup() || !computer) {
            completion(ZEBGetMacStatusIntentResponse::failureIntentResponseWithComputer(computer));
            return;
        }
        ZEBCloudController *cloud = controller();
        cloud->setRowFileDeadline(QDeadlineTimer(kRowFileWaitMs));
        // No completion is passed, so the answer waits for the sync below alone.
        cloud->reloadDownloadsFromShareExtension();
        QPointer<ZEBCloudController> guard(cloud);
        cloud->syncMacsWithCompletionHandler([guard, computer, completion](bool success, const ZEBError &error) {
            // Without a completed sync the held status could be stale, so this is a failure rather
            // than an offline answer.
            if (!guard || !success || error) {
                completion(ZEBGetMacStatusIntentResponse::failureIntentResponseWithComputer(computer));
                return;
            }
            auto device = deviceWithID(guard->registeredDevices(), computer->identifier);
            // Status 1 is the one statusSubtitle calls available. A Mac no longer registered gives
            // a null device and is reported as offline, not as a failure.
            const bool available = device && int(device->status()) == 1;
            ZEBGetMacStatusIntentResponse response =
                available ? ZEBGetMacStatusIntentResponse::successIntentResponseWithComputer(computer)
                          : ZEBGetMacStatusIntentResponse::successOfflineIntentResponseWithComputer(computer);
            response.setMacIsAvailable(available);
            completion(response);
        });
    });
}
