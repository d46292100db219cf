/*
 * Keeps this computer's device record, the download requests and the push subscription IDs in step
 * between the settings, the request book (m_book) and the record store, and tells observers about
 * changes. Construction sets up the book, then finds the local device, then starts loading the
 * lists; the load's end sends the first notifications and wakes work waiting for sync steps.
 * Changes made in memory reach the disk through _updateUserDefaults or _updateUserDefaultsThen.
 * Extension builds share the lists but neither create a device nor listen for pushes, power or
 * network events. Completions that may arrive after the controller's end hold a QPointer to it.
 */
#include "sync/ZEBCloudController.h"

#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/distributed/ZEBDistributedNotificationCenter.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/power/ZEBIdleTime.h"
#include "platform/program/ZEBProgram.h"
#include "platform/system/ZEBReachability.h"

#include "libraries/base/ZEBDigests.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBHostCategory.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/identity/ZEBHostIdentity.h"

#include <QDebug>
#include <QThread>
#include <QUuid>

#include <algorithm>


// Null when no controller is set, and also when the shared object is some other implementation of
// ZEBCloudControlling, because the dynamic_cast then fails. Callers have to test the result.
ZEBCloudController *ZEBCloudController::sharedController()
{
    return dynamic_cast<ZEBCloudController *>(ZEBCloudControlling::sharedController());
}

void ZEBCloudController::setSharedController(ZEBCloudController *controller)
{
    ZEBCloudControlling::setSharedController(controller);
}

// Has to be called when a step that set m_isSyncing ends, on failure as well. Otherwise the flag
// stays set and the work queued by whenNoStepRuns is not woken from here.
void ZEBCloudController::endSyncStep()
{
    m_isSyncing = false;
    runStepWaiters();
}

void ZEBCloudController::runStepWaiters()
{
    if (m_stepWaiters.empty())
        return;
    // After a hop, so that the step's own continuation (the next link of a
    // chain) goes first; a waiter that finds a step running again queues again.
    ZEBDispatch::main(this, [this] {
        // The state is tested again before each waiter, since a waiter may itself start a step.
        // With A and B queued and A starting one, B stays in the list until the end of that step
        // calls runStepWaiters again.
        while (!stepRuns() && !m_stepWaiters.empty()) {
            std::function<void()> work = std::move(m_stepWaiters.front());
            // The entry leaves the list before it runs: work() may call whenNoStepRuns and so
            // change m_stepWaiters, which would invalidate a reference into it.
            m_stepWaiters.erase(m_stepWaiters.begin());
            work();
        }
    });
}

// Runs the work once no sync step is under way, in the order of arrival for queued work. The work
// is not called from inside this method: even when idle it is posted to the main loop, so a caller
// can finish its own changes first.
void ZEBCloudController::whenNoStepRuns(std::function<void()> work)
{
    if (!stepRuns()) {
        ZEBDispatch::main(this, std::move(work));
        return;
    }
    m_stepWaiters.push_back(std::move(work));
}

ZEBError ZEBCloudController::noDatabaseError()
{
    return ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, QStringLiteral("no record store"));
}

// The one list of settings keys for subscriptions. The constructor reads by it and both
// _updateUserDefaults variants write by it, so an identifier stored in m_subscriptionIDs under a
// key not named here is lost at the next start.
const QStringList &ZEBCloudController::subscriptionIDKeys()
{
    static const QStringList keys = {
        QStringLiteral("macSubscriptionID"),
        QStringLiteral("downloadSubscriptionID"),
        QStringLiteral("cookieSubscriptionID"),
        QStringLiteral("remoteDLFinishedSubID"),
        QStringLiteral("remoteDLFinishedInBrowserSubID"),
        QStringLiteral("remoteDLFinishedInOwningAppSubID"),
        QStringLiteral("remoteDLFailedInExternalAppSubID"),
        QStringLiteral("remoteDLFinishedAndRuleAppliedSubID"),
        QStringLiteral("remoteDLFailedSubID"),
        QStringLiteral("remoteDeviceStatusChangedSubID"),
    };
    return keys;
}

// The seven keys of the lists and devices followed by the ten subscription keys. A new
// subscription key gets in by itself through subscriptionIDKeys(); a new list key has to be added
// here.
const QStringList &ZEBCloudController::cacheKeys()
{
    static const QStringList keys = QStringList{unassignedDownloadsKey, downloadsOnThisMacKey, downloadsOnOtherMacsKey,
                                                deletedDownloadsKey,    deletedMacsKey,        registeredCurrentMacKey,
                                                registeredMacsKey}
        + subscriptionIDKeys();
    return keys;
}

// Sets up only the shared services and the book's suite. No device is built, no list is loaded and
// no signal is connected; that takes the constructor with a Configuration.
ZEBCloudController::ZEBCloudController(QObject *parent) : QObject(parent)
{
    m_defs = &ZEBCorvaneCommons::userDefaults();
    m_standardDefs = &ZEBDefaults::standard();
    m_idleTime = &ZEBIdleTime::shared();
    m_identity = &ZEBHostIdentity::provider();
    m_book.setSuite(m_defs);
}

// Defaults, identity, standard defaults and idle time fall back to the shared ones when the
// configuration leaves them null. The database and the key-value store have no fallback and stay
// null, so code using them tests them first.
ZEBCloudController::ZEBCloudController(Configuration configuration, QObject *parent) : QObject(parent)
{
    m_database = configuration.database;
    m_defs = configuration.defaults ? configuration.defaults : &ZEBCorvaneCommons::userDefaults();
    m_identity = configuration.identity ? configuration.identity : &ZEBHostIdentity::provider();
    m_extensionBuild = configuration.extensionBuild.value_or(ZEBCorvaneCommons::runsInExtension());
    // Has an effect in an extension only: the app itself works with the whole request lists,
    // whatever the configuration says.
    m_ownRequestsOnly = m_extensionBuild && configuration.ownRequestsOnly;
    m_resetAppAndQuit = std::move(configuration.resetAppAndQuit);
    m_fetchBatchSize = configuration.fetchBatchSize;
    m_keyValueStore = configuration.keyValueStore;
    m_cookieStorage = configuration.cookieStorage;
    m_standardDefs = configuration.standardDefaults ? configuration.standardDefaults : &ZEBDefaults::standard();
    m_idleTime = configuration.idleTime ? configuration.idleTime : &ZEBIdleTime::shared();
    m_notificationCenter = configuration.notificationCenter;

    // The extensions never subscribe, so they carry no subscription IDs.
    if (!m_extensionBuild) {
        for (const QString &key : subscriptionIDKeys()) {
            const QString identifier = m_defs->string(key);
            if (!identifier.isEmpty())
                m_subscriptionIDs.insert(key, identifier);
        }
    }
    m_isRefreshSync = true;
    // The order from here to restoreCache() matters. The book needs its suite before the stored
    // device can be read from it, its news callback has to be in place before a load can report
    // anything, and the load is given the record ID of the device built just before.
    m_book.setSuite(m_defs, m_ownRequestsOnly);
    m_book.setTellsUser(!m_extensionBuild);
    m_book.setFileNews([this] { afterRowFileCall(); });
    buildOrRestoreLocalDevice();
    restoreCache();
    // Entries of the legacy key-value store are imported by the app alone, so an extension running
    // at the same time does not add the same links again.
    if (m_keyValueStore && !m_extensionBuild) {
        connect(m_keyValueStore, &ZEBCloudKeyValueStore::didChangeExternally, this, [this] {
            _handleLegacyDownloads();
            if (m_keyValueStore)
                m_keyValueStore->synchronize();
        });
    }
    if (!m_extensionBuild) {
        ZEBDistributedNotificationCenter *center = configuration.distributedCenter
                                                     ? configuration.distributedCenter
                                                     : &ZEBDistributedNotificationCenter::defaultCenter();
        // The share extension is another process, so its additions show up here only by this
        // notification and a fresh read of the lists. The centre passes other names through the
        // same signal, hence the comparison.
        connect(center, &ZEBDistributedNotificationCenter::notificationPosted, this, [this](const QString &name) {
            if (name == shareExtensionDidAddURLNotification)
                reloadDownloadsFromShareExtension();
        });
    }
    if (!m_extensionBuild) {
        if (ZEBPowerEvents *power = configuration.powerEvents) {
            connect(power, &ZEBPowerEvents::systemWillSleep, this, &ZEBCloudController::systemWillSleep);
            connect(power, &ZEBPowerEvents::systemDidWake, this, &ZEBCloudController::systemDidWake);
        }
        if (ZEBReachability *reachability = configuration.reachability) {
            connect(reachability, &ZEBReachability::statusChanged, this, &ZEBCloudController::reachabilityStatusChanged);
            // statusChanged reports changes only, so a start without a network has to be noted by
            // hand. It is recorded as a disconnect, with the matching error.
            if (reachability->status() == 0) {
                setLastEncounteredError(ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable,
                                                             QStringLiteral("the network is unreachable")));
                m_didDisconnect = true;
            }
        }
        if (m_database) {
            // Pushes are never replayed: what the lost channel missed comes with a full sync.
            connect(m_database, &ZEBCloudDatabase::pushesMayHaveBeenMissed, this, [this] { doFullSync(); });
        }
    }
}

// Each observer keeps a list of the controllers it is registered with, so both sides of the link
// have to be undone. m_cloudObservers holds raw pointers that are followed here: an observer must
// have been removed before it is destroyed.
ZEBCloudController::~ZEBCloudController()
{
    resignSharedController(this);
    for (ZEBCloudObserver *observer : m_cloudObservers) {
        auto &controllers = observer->m_controllers;
        controllers.erase(std::remove_if(controllers.begin(), controllers.end(),
                                         [this](const QPointer<QObject> &c) { return !c || c == this; }),
                          controllers.end());
    }
}

// --- Identity ----------------------------------------------------------------

ZEBCloudController::Identity ZEBCloudController::currentIdentity() const
{
    Identity identity;
    identity.serialNumber = _hashOfString(ZEBHostCategory::saltedSerialNumber(m_identity->serialNumber()).value_or(QString()));
    const std::optional<QByteArray> address = m_identity->hardwareAddress();
    identity.macAddress = address ? _hashOfString(ZEBHostCategory::saltedHardwareAddress(*address)) : QStringLiteral("");
    const QString model = m_identity->modelIdentifier();
    identity.type = int(ZEBCorvaneCommons::deviceTypeForModelString(model.isEmpty() ? QString() : model));
    identity.name = m_identity->localizedHostName();
    if (identity.name.isEmpty()) {
        QString modelName = ZEBHostCategory::macModelHumanReadableString(model);
        if (modelName.isEmpty())
            modelName = QStringLiteral("computer");
        identity.name = ZEBLocalizedText::format(QStringLiteral("UnnamedDevice"), {m_identity->userLoginName(), modelName});
    }
    return identity;
}

// Builds an unsaved device whose record ID is derived from the identifiers: the address digest
// with the serial digest appended, hashed once more. The same two identifiers therefore give the
// same record ID each time, while the random fallback gives a new one on each call and lasts only
// because the caller archives the device.
std::shared_ptr<ZEBRegisteredDevice> ZEBCloudController::makeNewIdentity(const Identity &identity) const
{
    auto device = std::make_shared<ZEBRegisteredDevice>();
    device->setName(identity.name);
    device->setMACAddress(identity.macAddress);
    device->setSerialNumber(identity.serialNumber);
    device->setType(ZEBDeviceType(identity.type));
    device->setIsiOSDevice(false);
    device->setNameChangedManually(false);
    device->setStatus(ZEBDeviceStatusAvailable);
    const QDateTime now = ZEBDispatch::now();
    device->setCreationDate(now);
    device->setModificationDate(now);

    // A machine with neither identifier (or only the address every machine
    // without a network card shares) must not share a record name with every
    // other such machine: it gets a random one.
    QString text = identity.macAddress;
    if (!identity.serialNumber.isEmpty())
        text += identity.serialNumber;
    if (text.isEmpty() || (identity.serialNumber.isEmpty() && text == ZEBHostCategory::allZeroHardwareAddressDigest()))
        text = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString name = _hashOfString(text);
    device->setRecordID(name.isEmpty() ? text : name);
    return device;
}

void ZEBCloudController::archiveLocalDevice()
{
    m_book.saveLocalDevice();
}

// Sets the book's local device: the stored one if it belongs to this computer, otherwise a new
// one. In an extension it may stay null when the app has stored none, so code there must allow for
// a missing local device.
void ZEBCloudController::buildOrRestoreLocalDevice()
{
    const std::shared_ptr<ZEBRegisteredDevice> stored = m_book.storedLocalDevice();
    if (m_extensionBuild) {
        // The extensions use this Mac as the app stored it; they never make one.
        m_book.localDevice() = stored;
        return;
    }

    const Identity identity = currentIdentity();
    // The serial is the machine-id, which a cloned system shares with its
    // original together with the copied settings: only when the hardware
    // address matches too is the stored device this computer. A machine whose
    // network card was replaced therefore registers anew.
    const bool sameMachine = stored && stored->serialNumber() == identity.serialNumber
                          && stored->MACAddress() == identity.macAddress;
    if (sameMachine) {
        m_book.localDevice() = stored;
        if (stored->status() != ZEBDeviceStatusAvailable && stored->isMacDevice()) {
            // Marking the device available again counts as a sync step, so the flag goes up before
            // the call and queued work waits for its end.
            m_isSyncing = true;
            QPointer<ZEBCloudController> self(this);
            _setThisMacAwakeWithCompletionHandler([self] {
                if (!self)
                    return;
                // The waiters run after a hop through the main loop, so the notification below is
                // still posted ahead of them.
                self->endSyncStep();
                self->postRemoteNotificationOfType(100, self->m_book.localDevice(), nullptr);
            });
        }
        if (int(stored->type()) != identity.type) {
            stored->setType(ZEBDeviceType(identity.type));
            // A type of 0 is kept locally but not marked for upload. Any other new type clears
            // changesSynced, so the changed record is seen as not yet synced.
            if (identity.type != 0) {
                stored->setChangesSynced(false);
                stored->setModificationDate(ZEBBaseSyncObject::distantFuture());
            }
        }
        archiveLocalDevice();
        return;
    }
    m_book.localDevice() = makeNewIdentity(identity);
    archiveLocalDevice();
}

// Empty text gives an empty string, not the digest of nothing. makeNewIdentity relies on this: it
// recognises a missing serial number by isEmpty() on the hashed value.
QString ZEBCloudController::_hashOfString(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("");
    return Data::sha256HexFrom(text.toUtf8());
}

// --- State -------------------------------------------------------------------

void ZEBCloudController::setLastEncounteredError(const ZEBError &error)
{
    // An equal error is dropped, so listeners get one signal per real change and not one for each
    // failed attempt with the same cause.
    if (error == m_lastEncounteredError)
        return;
    m_lastEncounteredError = error;
    emit lastEncounteredErrorChanged();
}

// A null identifier removes the entry. An empty but non-null one is stored and also written to the
// settings, but the constructor skips it at the next start.
void ZEBCloudController::setSubscriptionID(const QString &key, const QString &identifier)
{
    if (identifier.isNull())
        m_subscriptionIDs.remove(key);
    else
        m_subscriptionIDs.insert(key, identifier);
}

// Gives each call a token later than the one before, even if two calls fall in the same
// millisecond or the clock was set back. With a token of 12:00:00.500 and a clock showing .500 or
// less, the new one is .501. Without this, two debounced calls could hold equal tokens and both
// would run.
QDateTime ZEBCloudController::renewToken(QDateTime &token)
{
    QDateTime next = ZEBDispatch::now();
    if (token.isValid() && next <= token)
        next = token.addMSecs(1);
    token = next;
    return next;
}

// Runs only the last of several calls that follow each other within the delay. With a delay of 2
// seconds and calls at 0 and 1, the timer at 2 finds a newer token and does not run; the one at 3
// does. Calls debounced together must share the same controlDate, and unrelated ones must not.
void ZEBCloudController::afterDebounce(QDateTime &controlDate, double seconds, CompletionHandler completionHandler,
                                       std::function<void(CompletionHandler completionHandler)> run)
{
    const QDateTime token = renewToken(controlDate);
    // controlDate is one of this controller's members, and the call goes with the controller.
    ZEBDispatch::after(seconds, this, [&controlDate, token, completionHandler = std::move(completionHandler), run = std::move(run)]() mutable {
        if (controlDate != token) {
            // An overtaken call reports success without an error, although its work has not run:
            // the later call does it. The handler is still answered, so nobody waits for good.
            finishNow(completionHandler, true, ZEBError());
            return;
        }
        run(std::move(completionHandler));
    });
}

// Reports through the main loop, so that the completion does not run inside the call that caused
// it. No controller is tied to the dispatch: the answer does not depend on this object still
// existing.
void ZEBCloudController::callLater(CompletionHandler completion, bool success, const ZEBError &error)
{
    if (!completion)
        return;
    ZEBDispatch::main([completion = std::move(completion), success, error] { completion(success, error); });
}

// The request lists are emptied first and the app is reset from that completion, because the reset
// ends the process. A failed removal is logged and does not stop the reset; if the controller is
// gone by then, no reset takes place.
void ZEBCloudController::resetAppAndQuit()
{
    qCInfo(lcTrace) << "this Mac's record is gone: resetting the app";
    QPointer<ZEBCloudController> self(this);
    m_book.removeEverything([self](bool removed) {
        if (!removed)
            qCWarning(lcTrace) << "the request lists could not be emptied before the reset";
        if (!self)
            return;
        if (self->m_resetAppAndQuit)
            self->m_resetAppAndQuit();
        else
            ZEBCorvaneCommons::resetAppAndQuit();
    });
}

// --- The request book --------------------------------------------------------

namespace {
const QString kSharedListsErrorDomain = QStringLiteral("CorvaneSharedListsErrorDomain");
}

// The error has a domain of its own, by which isSharedListsBusyError tells it from errors of the
// record store. A reason is appended after a colon, as in "could not be written: disk full";
// without one the text ends there.
ZEBError ZEBCloudController::sharedListsBusyError(const QString &reason)
{
    return ZEBError(kSharedListsErrorDomain, 1,
                    QStringLiteral("the shared request lists could not be written") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
}

bool ZEBCloudController::isSharedListsBusyError(const ZEBError &error)
{
    return error && error.domain() == kSharedListsErrorDomain;
}

// Reports the book's recorded save failure as an error value; an empty text means there is none
// and gives the empty error, which tests false.
ZEBError ZEBCloudController::lastSharedListsError() const
{
    return m_book.lastSaveError().isEmpty() ? ZEBError() : sharedListsBusyError(m_book.lastSaveError());
}

std::optional<ZEBSharedRequestStore::SetAside> ZEBCloudController::takeSharedListsSetAside()
{
    return m_book.takeSetAside();
}

void ZEBCloudController::afterRowFileCall()
{
    // The fresh file holds only what could be read of the old one, and what
    // this process holds is the newest it knows: all of it is written again,
    // and the rows it lacks are taken in.
    if (m_book.takeWriteBackDue() && !m_rowFileWriteBackQueued) {
        m_rowFileWriteBackQueued = true;
        ZEBDispatch::main(this, [this] {
            // Cleared before the work and not after it: if the write below brings up another need
            // for writing back, that one can queue a new round. While the flag is set, further
            // requests join the round already queued.
            m_rowFileWriteBackQueued = false;
            _updateUserDefaults();
            reloadDownloadsFromShareExtension();
        });
    }
    if (m_book.hasSetAside())
        emit sharedListsSetAside();
}

// Starts the load and returns before the lists are there. Extensions, and an app without a local
// device, pass an empty record ID.
void ZEBCloudController::restoreCache()
{
    // The lists come when the writer has read them: the window shows at
    // once, and every sync step waits for them.
    m_rowsLoading = true;
    QPointer<ZEBCloudController> self(this);
    m_book.load((!m_extensionBuild && m_book.localDevice()) ? m_book.localDevice()->recordID() : QString(), [self] {
        if (!self)
            return;
        // The flag falls before anybody is told, so observers and waiters called below already
        // find the lists loaded. Waiters come last and so start after the observers have been
        // shown the restored state.
        self->m_rowsLoading = false;
        self->afterRowFileCall();
        self->notifyObserversOfUpdatedMacs(ZEBError());
        self->notifyObserversOfDownloads(ZEBError());
        self->runStepWaiters();
    });
}

// Brings the settings and the book in line with memory. A subscription without an entry reads as
// null and its key is removed, so an ended subscription does not come back at the next start. The
// result reflects the save error on record on return; a caller that has to wait for its own
// changes to be written uses _updateUserDefaultsThen.
bool ZEBCloudController::_updateUserDefaults()
{
    for (const QString &key : subscriptionIDKeys()) {
        const QString identifier = m_subscriptionIDs.value(key);
        if (identifier.isNull())
            m_defs->removeObject(key);
        else
            m_defs->setString(key, identifier);
    }
    // The suite writes its file once per turn of the main loop, after the
    // observers have the new lists: writing it here (the whole file, flushed
    // to disk) on each of a request's several changes held every push up by
    // milliseconds and, on a busy disk, by tens of them.
    m_book.save();
    return m_book.lastSaveError().isEmpty();
}

// Does the same as _updateUserDefaults but answers through done, with the outcome and the reason
// for a failure.
void ZEBCloudController::_updateUserDefaultsThen(std::function<void(bool saved, const QString &reason)> done)
{
    for (const QString &key : subscriptionIDKeys()) {
        const QString identifier = m_subscriptionIDs.value(key);
        if (identifier.isNull())
            m_defs->removeObject(key);
        else
            m_defs->setString(key, identifier);
    }
    // The waiter joins the save that writes every change made so far (the
    // one after the write under way, if one is).
    m_book.save(std::move(done));
}

void ZEBCloudController::reloadDownloadsFromShareExtension()
{
    reloadDownloadsFromShareExtension({});
}

void ZEBCloudController::reloadDownloadsFromShareExtension(std::function<void()> done)
{
    // The book and the settings are used on the controller's own thread. A call from elsewhere is
    // posted there with its handler and returns at once.
    if (QThread::currentThread() != thread()) {
        ZEBDispatch::main(this, [this, done = std::move(done)]() mutable { reloadDownloadsFromShareExtension(std::move(done)); });
        return;
    }
    // The suite's other keys (this Mac, the store's settings) may have changed too.
    m_defs->synchronize();
    QPointer<ZEBCloudController> self(this);
    m_book.reload([self, done = std::move(done)] {
        // Observers are told before done runs, so a caller waiting for the reload finds them up to
        // date. Once the read ends, done is called even if the controller has gone meanwhile.
        if (self)
            self->notifyObserversOfDownloads(ZEBError());
        if (done)
            done();
    });
}

// --- Observers ---------------------------------------------------------------

void ZEBCloudController::addCloudObserver(ZEBCloudObserver *observer)
{
    // Null and repeated observers are ignored. One registered twice would be notified twice, and a
    // single removal would leave a pointer behind.
    if (!observer || std::find(m_cloudObservers.begin(), m_cloudObservers.end(), observer) != m_cloudObservers.end())
        return;
    m_cloudObservers.push_back(observer);
    observer->m_controllers.emplace_back(this);
}

void ZEBCloudController::removeCloudObserver(ZEBCloudObserver *observer)
{
    if (!observer)
        return;
    const auto it = std::find(m_cloudObservers.begin(), m_cloudObservers.end(), observer);
    if (it == m_cloudObservers.end())
        return;
    m_cloudObservers.erase(it);
    auto &controllers = observer->m_controllers;
    // Takes this controller out of the observer's list and clears entries of controllers that no
    // longer exist, whose QPointer has become null.
    controllers.erase(std::remove_if(controllers.begin(), controllers.end(),
                                     [this](const QPointer<QObject> &c) { return !c || c == this; }),
                      controllers.end());
}

void ZEBCloudController::notifyObserversOfUpdatedMacs(const ZEBError &error)
{
    // Goes through a copy, since an observer may add or remove observers while it is being told,
    // which would invalidate iterators into the member. One added during the round is first told
    // in the next.
    const std::vector<ZEBCloudObserver *> observers = m_cloudObservers;
    const DeviceList macs = registeredDevices();
    for (ZEBCloudObserver *observer : observers) {
        // An observer removed by an earlier one in this round gets nothing.
        if (std::find(m_cloudObservers.begin(), m_cloudObservers.end(), observer) != m_cloudObservers.end())
            observer->cloudControllerUpdatedMacs(this, macs, error);
    }
}

void ZEBCloudController::notifyObserversOfDownloads(const ZEBError &error)
{
    const std::vector<ZEBCloudObserver *> observers = m_cloudObservers;
    // The lists are taken once before the loop, so all observers of a round are handed the same
    // state even if one of them changes the book.
    const LocalDownloadList thisMac = downloadsOnThisMac();
    const DownloadsByMac otherMacs = downloadsOnOtherMacs();
    const DownloadList unassigned = unassignedDownloads();
    for (ZEBCloudObserver *observer : observers) {
        if (std::find(m_cloudObservers.begin(), m_cloudObservers.end(), observer) != m_cloudObservers.end())
            observer->cloudControllerHasDownloadsForThisMac(this, thisMac, otherMacs, unassigned, error);
    }
}

// --- Full fetch --------------------------------------------------------------

void ZEBCloudController::fetchAllRecordsOfType(const QString &recordType, RecordsCompletion completion)
{
    if (!m_database) {
        ZEBDispatch::main([completion = std::move(completion)] { completion(std::nullopt, noDatabaseError()); });
        return;
    }
    fetchBatch(recordType, std::make_shared<QList<ZEBCloudRecord>>(), ZEBCloudQueryCursor(), std::move(completion));
}

// Fetches one batch and calls itself for the next while the store returns a cursor. A null cursor
// means the start when passed in and the end when received. With batches of 100 and 250 records,
// full batches make one performQuery and two continueQuery calls. The record list is shared
// because the callbacks outlive each call.
void ZEBCloudController::fetchBatch(const QString &recordType, const std::shared_ptr<QList<ZEBCloudRecord>> &records,
                                    const ZEBCloudQueryCursor &cursor, RecordsCompletion completion)
{
    QPointer<ZEBCloudController> self(this);
    auto onRecord = [records](const ZEBCloudRecord &record) { records->append(record); };
    auto onBatch = [self, recordType, records, completion = std::move(completion)](const ZEBCloudQueryCursor &next,
                                                                                   const ZEBError &error) mutable {
        if (error) {
            qWarning().noquote() << QStringLiteral("error fetching all records of type '%1', had %2 results already")
                                        .arg(recordType)
                                        .arg(records->size());
            // Records that came before the failure are dropped: a caller that took a partial list
            // for the full one could treat the rest as deleted.
            completion(std::nullopt, error);
            return;
        }
        if (next.isNull() || !self || !self->m_database) {
            completion(QList<ZEBCloudRecord>(*records), ZEBError());
            return;
        }
        self->fetchBatch(recordType, records, next, std::move(completion));
    };
    if (cursor.isNull())
        m_database->performQuery(recordType, m_fetchBatchSize, onRecord, std::move(onBatch));
    else
        m_database->continueQuery(cursor, onRecord, std::move(onBatch));
}

// --- Extensions and older versions ------------------------------------------------

void ZEBCloudController::_handleLegacyDownloads()
{
    if (QThread::currentThread() != thread()) {
        ZEBDispatch::main(this, [this] { _handleLegacyDownloads(); });
        return;
    }
    if (!m_book.localDevice() || !m_keyValueStore || m_extensionBuild)
        return;
    static const QStringList skipped = {
        QStringLiteral("dwnld-mymac-"), QStringLiteral("--del--"),     QStringLiteral("dwnld-"),
        QStringLiteral("dlfin-"),       QStringLiteral("RuleEditor"),  QStringLiteral("zeb_corvane"),
        QStringLiteral("reviewAsk"),    QStringLiteral("zeb_"),        QStringLiteral("changeLog"),
    };
    // Links already requested, on this computer, on others or unassigned. They are compared in
    // fully encoded form, so a space and its %20 count as the same link.
    QSet<QString> known;
    for (const auto &download : m_book.downloadsOnThisMac())
        known.insert(download->url().toString(QUrl::FullyEncoded));
    for (const auto &download : m_book.unassignedDownloads())
        known.insert(download->url().toString(QUrl::FullyEncoded));
    for (const auto &[mac, list] : m_book.downloadsOnOtherMacs()) {
        for (const auto &download : list)
            known.insert(download->url().toString(QUrl::FullyEncoded));
    }
    const QVariantMap entries = m_keyValueStore->dictionaryRepresentation();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // A marker counts anywhere in the key, not just at its start. Entries passed over here,
        // and those that are not strings or not valid links, stay in the store untouched.
        if (std::any_of(skipped.begin(), skipped.end(), [&](const QString &marker) { return it.key().contains(marker); }))
            continue;
        if (it.value().typeId() != QMetaType::QString)
            continue;
        const QString text = it.value().toString();
        if (!ZEBCorvaneCommons::URLStringIsValid(text))
            continue;
        const QUrl url(text);
        if (!known.contains(url.toString(QUrl::FullyEncoded)) && !known.contains(text)) {
            addDownloadAtURL(url, {}, QUrl(), QString(), [](bool, const ZEBError &) {});
            // The raw text is noted so that a second entry with the same text in this run adds no
            // second request; the test above looks for both forms.
            known.insert(text);
        }
        // Removed also when the link was already known, so that a handled entry is not looked at
        // again on the next change of the store.
        m_keyValueStore->removeObject(it.key());
    }
    m_keyValueStore->synchronize();
}
