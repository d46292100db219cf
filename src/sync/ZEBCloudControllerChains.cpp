// When everything is synced, how sleep, wake and the network steer it, and the
// removal of all the user's cloud data.
#include "sync/ZEBCloudController.h"

#include "model/ZEBDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/power/ZEBIdleTime.h"
#include "platform/power/ZEBLogind.h"
#include "platform/system/ZEBReachability.h"

#include <QDebug>

#include <algorithm>

namespace {

// Notification type posted for the local device after its sleeping status is set and again after
// its awake status is set.
constexpr int kDeviceStatusChanged = 100;
constexpr double kWakeCheckSeconds = 1;
// Input this soon after the wake is the wake itself, not the user.
constexpr qint64 kWakeInputGraceMSecs = 2000;
// Thirty minutes after the wake the poll stops waiting for input and runs the wake work anyway.
constexpr qint64 kWakeGiveUpSeconds = 1800;
constexpr double kNetworkReturnSyncSeconds = 5;
constexpr double kSubscriptionDeleteDelaySeconds = 1;
// The longest the sleep waits for the status and the notification record,
// kept below what logind allows a delay inhibitor.
constexpr double kSleepHoldCapSeconds = 4;

// Stays one second under the delay logind reports, within 0.5 to 4 seconds. A limit of 5 gives 4,
// 3 gives 2, 1 gives 0.5 and 30 gives 4; with no answer the cap is 4.
double sleepHoldCap()
{
    const std::optional<double> allowed = ZEBLogind::inhibitDelayMaxSeconds();
    if (!allowed)
        return kSleepHoldCapSeconds;
    return std::clamp(*allowed - 1, 0.5, kSleepHoldCapSeconds);
}

} // namespace

// --- Chains -------------------------------------------------------------------------------

void ZEBCloudController::startInitialSync()
{
    // While the defaults hold this key, startup fetches no cookies, sets up no subscriptions and
    // starts no full sync.
    if (m_defs->isStored(wasDisabledByDeletionKey))
        return;
    // This fetch does not wait for the device steps, so cookies can arrive even when step 1, 2 or
    // 3 ends the chain before its own cookie step.
    syncCookiesDownFromCloudWithCompletionHandler([](bool, const ZEBError &) {});
    setupSubscriptions();
    doFullSync();
}

void ZEBCloudController::doFullSync()
{
    fullSyncStep(1, ZEBError());
}

// Runs one step and lets that step's completion handler start the next, so the requests go out one
// after another. The order is device deletion, device name, device list, cookies, downloads.
void ZEBCloudController::fullSyncStep(int step, const ZEBError &)
{
    QPointer<ZEBCloudController> self(this);
    // Steps 1 to 3 end the chain when they fail.
    const auto stopping = [self, step](bool success, const ZEBError &error) {
        if (!self)
            return;
        // Recorded on success too, so the empty error of a good step replaces the one an earlier
        // step left behind.
        self->setLastEncounteredError(error);
        if (!success) {
            // The chain ends either here or in finishFullSync, and both clear the flag so that it
            // does not outlive the sync.
            self->m_isRefreshSync = false;
            return;
        }
        self->fullSyncStep(step + 1, ZEBError());
    };
    switch (step) {
    case 1:
        deleteMac(nullptr, stopping);
        return;
    case 2:
        changeNameOfMac(nullptr, QString(), stopping);
        return;
    case 3:
        syncMacsWithCompletionHandler(stopping);
        return;
    case 4:
        // The result is ignored on purpose of the order: a failed cookie fetch still leads to the
        // downloads step.
        syncCookiesDownFromCloudWithCompletionHandler([self](bool, const ZEBError &) {
            if (self)
                self->fullSyncStep(5, ZEBError());
        });
        return;
    default:
        // Success is not looked at, so finishFullSync does its clean-up after a failed download
        // sync as well and records the error.
        syncDownloadsWithCompletionHandler([self](bool, const ZEBError &error) {
            if (self)
                self->finishFullSync(error);
        });
        return;
    }
}

// Reached once steps 1 to 3 have succeeded. A chain that ends earlier leaves m_didSleep and
// m_didDisconnect set for a later sync to clear.
void ZEBCloudController::finishFullSync(const ZEBError &downloadError)
{
    m_isRefreshSync = false;
    setLastEncounteredError(downloadError);
    m_didSleep = false;
    m_didDisconnect = false;
    // Requests still listed under a device that no longer exists go.
    std::vector<std::shared_ptr<ZEBDownload>> orphans;
    // Orphans are gathered first and removed afterwards, so this loop does not walk the book's
    // lists while removeDownload is at work. With devices A and B registered and lists under A and
    // C, the requests under C are collected.
    for (const auto &[mac, list] : m_book.downloadsOnOtherMacs()) {
        const bool registered = std::any_of(m_book.registeredDevices().begin(), m_book.registeredDevices().end(),
                                            [&](const auto &device) { return device->recordID() == mac; });
        if (!registered)
            orphans.insert(orphans.end(), list.begin(), list.end());
    }
    QPointer<ZEBCloudController> self(this);
    // The removals do not wait for one another, and each result overwrites the last error, so the
    // one that finishes last is the one that stays.
    for (const auto &download : orphans) {
        removeDownload(download, [self](bool, const ZEBError &error) {
            if (self)
                self->setLastEncounteredError(error);
        });
    }
}

void ZEBCloudController::forceUpdateMacs()
{
    syncMacsWithCompletionHandler([](bool, const ZEBError &) {});
}

// --- Power -----------------------------------------------------------------------------------

void ZEBCloudController::setDownloadEngine(ZEBCloudDownloadEngine *engine)
{
    m_engine = engine;
    // The sleep and wake code calls the engine only when this pointer is set as well. An engine
    // that is not a QObject gives null here and is therefore not called there.
    m_engineObject = dynamic_cast<QObject *>(engine);
}

void ZEBCloudController::systemWillSleep(const ZEBSleepDelayHold &delay)
{
    // Stays set until wakeUpUserIsBack clears it. Until then a network change does not mark this
    // Mac awake.
    m_goingToSleep = true;
    // An invalid date ends a wake poll left over from an earlier wake, because its next check
    // finds nothing to match.
    m_wakeDate = QDateTime();
    if (m_engine && m_engineObject)
        m_engine->cancelDownloadsDueToSystemSleep(delay);

    // The sleep waits for the status and the record, but never past the
    // cap: whichever comes first lets go of it.
    auto hold = std::make_shared<ZEBSleepDelayHold>(delay);
    // The timer captures the shared hold and not the controller, so the cap applies even if the
    // controller is destroyed or the cloud does not answer.
    ZEBDispatch::after(sleepHoldCap(), [hold] { hold->reset(); });
    QPointer<ZEBCloudController> self(this);
    _setThisMacSleepingWithCompletionHandler([self, hold] {
        // The user may be back before the status call returns. Then the sleep notification would
        // be out of date, so it is skipped and the hold is let go at once.
        if (!self || !self->m_goingToSleep) {
            hold->reset();
            return;
        }
        // The hold is dropped whether or not the post succeeded, since a failed notification is no
        // reason to keep the system awake.
        self->postRemoteNotificationOfType(kDeviceStatusChanged, self->m_book.localDevice(),
                                           [hold](bool, const ZEBError &) { hold->reset(); });
    });
}

void ZEBCloudController::systemDidWake()
{
    // The date also identifies the poll started here: a later sleep or wake changes m_wakeDate,
    // and checks carrying the old date stop.
    m_wakeDate = ZEBDispatch::now();
    _wakeUpRoutineWithDate(m_wakeDate);
}

// Looks for user input once a second by scheduling itself again, and hands over to
// wakeUpUserIsBack when input is seen or the time is up.
void ZEBCloudController::_wakeUpRoutineWithDate(const QDateTime &date)
{
    QPointer<ZEBCloudController> self(this);
    ZEBDispatch::after(kWakeCheckSeconds, this, [self, date] {
        if (!self || !self->m_wakeDate.isValid() || self->m_wakeDate != date)
            return;
        const QDateTime now = ZEBDispatch::now();
        // No way to tell counts as a user who is there.
        const double idle = self->m_idleTime->secondsSinceLastInput().value_or(0);
        const QDateTime lastInput = now.addMSecs(-qint64(idle * 1000));
        // For a wake at 12:00:00 and a check at 12:00:10, an idle time of 9 seconds puts the last
        // input at 12:00:01, inside the grace, so the poll goes on. An idle time of 3 seconds puts
        // it at 12:00:07, and the user counts as back. If the idle time is unknown, the last input
        // equals the current time, which passes once the grace is over.
        if (lastInput <= date.addMSecs(kWakeInputGraceMSecs) && date.secsTo(now) < kWakeGiveUpSeconds) {
            self->_wakeUpRoutineWithDate(date);
            return;
        }
        self->wakeUpUserIsBack();
    });
}

void ZEBCloudController::wakeUpUserIsBack()
{
    m_didSleep = true;
    // Cleared before the status call, so a sleep completion still on its way sees that the sleep
    // is over and posts nothing.
    m_goingToSleep = false;
    QPointer<ZEBCloudController> self(this);
    // The handler receives no result, so the restart, the notification and the sync go ahead
    // without knowing whether the status was saved.
    _setThisMacAwakeWithCompletionHandler([self] {
        if (!self)
            return;
        if (self->m_engine && self->m_engineObject)
            self->m_engine->restartDownloadsCancelledDueToSystemSleep();
        self->postRemoteNotificationOfType(kDeviceStatusChanged, self->m_book.localDevice(), nullptr);
        self->doFullSync();
    });
}

// --- Network -----------------------------------------------------------------------------------

void ZEBCloudController::reachabilityStatusChanged(quint64 status)
{
    // Status 0 is handled as no network; other values count as reachable.
    if (status == 0) {
        setLastEncounteredError(ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable, QStringLiteral("the network is unreachable")));
        m_didDisconnect = true;
        return;
    }
    // Only the error set by the branch above is cleared. An error with another domain or code
    // outlives the return of the network.
    if (m_lastEncounteredError.domain() == ZEBCloudErrorDomain && m_lastEncounteredError.code() == ZEBCloudErrorNetworkUnavailable)
        setLastEncounteredError(ZEBError());
    // During the way into sleep this call would overwrite the sleeping status with an awake one.
    if (!m_goingToSleep)
        _setThisMacAwakeWithCompletionHandler([] {});
    QPointer<ZEBCloudController> self(this);
    // The sync is timed from the network change and does not wait for the awake status, whose
    // handler is empty.
    ZEBDispatch::after(kNetworkReturnSyncSeconds, this, [self] {
        if (self)
            self->doFullSync();
    });
}

// --- Delete all -----------------------------------------------------------------------------------

void ZEBCloudController::deleteAllDataWithCompletionHandler(CompletionHandler completionHandler)
{
    // Several callbacks need the same handler, among them one per slice, so it lives in shared
    // storage. It may be empty and is tested before each call.
    auto completion = std::make_shared<CompletionHandler>(std::move(completionHandler));
    if (!m_database) {
        ZEBDispatch::main([completion] {
            if (*completion)
                (*completion)(false, noDatabaseError());
        });
        return;
    }
    // Pushes and key-value entries go first, before anything is fetched, and are not restored when
    // a later step fails.
    m_database->unregisterForPushes();
    if (m_keyValueStore) {
        // The loop runs over a copy of the entries, so removing keys from the store does not
        // disturb the iterator.
        const QVariantMap entries = m_keyValueStore->dictionaryRepresentation();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            m_keyValueStore->removeObject(it.key());
        m_keyValueStore->synchronize();
    }
    QPointer<ZEBCloudController> self(this);
    // The subscription identifiers are read now but used last, after the records are gone. If they
    // cannot be read, no record is deleted.
    m_database->fetchAllSubscriptions([self, completion](const QList<ZEBCloudSubscription> &subscriptions, const ZEBError &error) {
        if (!self)
            return;
        if (error) {
            if (*completion)
                (*completion)(false, error);
            return;
        }
        QStringList identifiers;
        for (const ZEBCloudSubscription &subscription : subscriptions)
            identifiers.append(subscription.subscriptionID());
        self->deleteAllFetch(0, std::make_shared<QStringList>(), identifiers, completion);
    });
}

// Calls itself once per record type, adding to the shared list of names, and starts deleting when
// the index has passed the last type. A fetch that fails therefore ends the whole run before a
// single record is removed.
void ZEBCloudController::deleteAllFetch(int typeIndex, std::shared_ptr<QStringList> names, QStringList subscriptionIDs,
                                        std::shared_ptr<CompletionHandler> completion)
{
    static const QStringList types = {macRecordType, downloadRecordType, notificationPreferencesRecordType,
                                      notificationRecordType, cookieRecordType};
    QPointer<ZEBCloudController> self(this);
    if (typeIndex < types.size()) {
        fetchAllRecordsOfType(types.at(typeIndex), [self, typeIndex, names, subscriptionIDs, completion](
                                                       const std::optional<QList<ZEBCloudRecord>> &records,
                                                       const ZEBError &error) {
            if (!self)
                return;
            self->setLastEncounteredError(error);
            if (error || !records) {
                if (*completion)
                    (*completion)(false, error);
                return;
            }
            for (const ZEBCloudRecord &record : *records)
                names->append(record.recordName());
            self->deleteAllFetch(typeIndex + 1, names, subscriptionIDs, completion);
        });
        return;
    }

    // Slices go out together; the first failure ends the deletion, and only
    // the last of all-successful slices goes on to the subscriptions.
    QList<QStringList> slices;
    // With a slice size of n, 2n + 1 names give three slices, the last holding one name.
    for (qsizetype start = 0; start < names->size(); start += kDeleteAllSliceSize)
        slices.append(names->mid(start, kDeleteAllSliceSize));
    // Without any names there would be no request and so no callback. One empty slice keeps the
    // path to the subscriptions open.
    if (slices.isEmpty())
        slices.append(QStringList());
    // Shared by the handlers of all slices of this run.
    struct Count {
        qsizetype done = 0;
        bool failed = false;
    };
    auto count = std::make_shared<Count>();
    const qsizetype total = slices.size();
    for (const QStringList &slice : slices) {
        m_database->modifyRecords({}, slice, [](const ZEBCloudRecord &, const ZEBError &) {},
                                  [self, count, total, subscriptionIDs, completion](const QList<ZEBCloudRecord> &,
                                                                                    const QStringList &, const ZEBError &error) {
            // Once a slice has failed, later results are dropped, so the completion handler is not
            // called a second time.
            if (!self || count->failed)
                return;
            ++count->done;
            if (error) {
                count->failed = true;
                if (*completion)
                    (*completion)(false, error);
                return;
            }
            self->setLastEncounteredError(ZEBError());
            // With three slices, the first two successes return here and the third goes on. If the
            // second fails, the third is already turned away above.
            if (count->done != total)
                return;
            ZEBDispatch::after(kSubscriptionDeleteDelaySeconds, self, [self, subscriptionIDs, completion] {
                if (self)
                    self->deleteAllFinish(subscriptionIDs, completion);
            });
        });
    }
}

void ZEBCloudController::deleteAllFinish(const QStringList &subscriptionIDs, std::shared_ptr<CompletionHandler> completion)
{
    // This runs from a timer, so the database is checked anew.
    if (!m_database) {
        if (*completion)
            (*completion)(false, noDatabaseError());
        return;
    }
    QPointer<ZEBCloudController> self(this);
    m_database->modifySubscriptions({}, subscriptionIDs, [self, subscriptionIDs, completion](
                                                             const QList<ZEBCloudSubscription> &, const QStringList &,
                                                             const ZEBError &error) {
        if (!self)
            return;
        // An error counts as failure only if there were subscriptions to delete. For an empty list
        // it is merely recorded, and the local clean-up still runs.
        if (error && !subscriptionIDs.isEmpty()) {
            if (*completion)
                (*completion)(false, error);
            return;
        }
        self->setLastEncounteredError(error);
        // The defaults, the book and the cookie jar are cleared last, so a failure in the cloud
        // steps leaves them as they were.
        for (const QString &key : cacheKeys())
            self->m_defs->removeObject(key);
        self->m_defs->synchronize();
        self->m_book.removeAllRows();
        self->cookieStorage().deleteAllCookies();
        if (*completion)
            (*completion)(true, ZEBError());
    });
}
