// Pushes of the store: silent ones change the lists straight from the fields
// they carry (or start the sync that covers them), alert ones are shown.
#include "sync/ZEBCloudController.h"

#include "CorvaneBuildConfig.h"
#include "model/ZEBDownload.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/program/ZEBProgram.h"

#include <QDebug>

#include <algorithm>

namespace {

// Wait before a push that arrived while a sync step was running is handled again.
constexpr double kRedeliverySeconds = 5;
// Quiet time after a cookie push before an incomplete batch is given up. A later cookie push
// starts the wait anew.
constexpr double kCookieBatchWaitSeconds = 2;
// A cookie sync no older than this counts as fresh, so no other one is run before the downloads
// are synced.
constexpr double kCookieFreshnessSeconds = 5;
// A request whose modification date lies this far ahead carries the
// upload-in-progress marker.
constexpr qint64 kUploadMarkerSeconds = 2029512704;
// Shown notifications about another device younger than this stay up.
constexpr qint64 kOldNotificationMSecs = 5000;
// How long a finished or failed request keeps its state against a pushed
// "downloading" that arrives right after its own sync.
constexpr qint64 kStateGuardMSecs = 5000;

// Values of the push's "fo" field, numbered like CloudKit's query notification reasons. A missing
// field reads as 0 and matches none of them.
constexpr int kCreated = 1;
constexpr int kUpdated = 2;
constexpr int kDeleted = 3;

// The category whose "Retry" action the app answers.
const QString kRetryCategory = QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".DownloadFailedCategory");

// A missing level gives an empty map, so callers read empty strings and zeros instead of having to
// check each step.
QVariantMap queryOf(const QVariantMap &userInfo)
{
    return userInfo.value(QStringLiteral("ck")).toMap().value(QStringLiteral("qry")).toMap();
}

// The record an alert is about, taken from the payload that showAlertPush() keeps in the request.
// Empty when the push carried none.
QString referenceOf(const ZEBNotificationRequest &request)
{
    return queryOf(request.userInfo).value(QStringLiteral("af")).toMap().value(QStringLiteral("rID")).toString();
}

// Remote pushes carry an "aps" entry, so its absence marks a notification the app posted itself.
bool isPushed(const ZEBNotificationRequest &request)
{
    return request.userInfo.contains(QStringLiteral("aps"));
}

double secondsNow()
{
    return ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now());
}

// Fills the text named by a localization key with the push's arguments. The result is empty when
// the key is missing or no argument has text: ["", "Film"] is formatted, [""] is not.
// showAlertPush() relies on this to leave a part out.
QString resolved(const QVariantMap &alert, const char *keyName, const char *argsName)
{
    const QString key = alert.value(QLatin1String(keyName)).toString();
    if (key.isEmpty())
        return {};
    QStringList values;
    for (const QVariant &value : alert.value(QLatin1String(argsName)).toList())
        values.append(value.toString());
    // A text the sender left out must not show the placeholder.
    if (values.isEmpty() || std::all_of(values.begin(), values.end(), [](const QString &v) { return v.isEmpty(); }))
        return {};
    return ZEBLocalizedText::format(key, values);
}

} // namespace

void ZEBCloudController::persistAndTell()
{
    // What a push brings is in the store already, so the lists go to the
    // observers before their rows are written: the row file's flush to disk
    // then no longer holds a sent link up on its way to the engine. Whatever
    // the observers change at once is written with it.
    notifyObserversOfDownloads(ZEBError());
    notifyObserversOfUpdatedMacs(ZEBError());
    _updateUserDefaults();
}

void ZEBCloudController::handleRemoteNotification(const QVariantMap &userInfo)
{
    handlePush(userInfo, 0);
}

// redelivery counts how often this push was put off already, starting at 0. The checks run in a
// fixed order: alerts first, then a running step, then a missed connection, and only then are the
// fields applied to the lists.
void ZEBCloudController::handlePush(const QVariantMap &userInfo, int redelivery)
{
    if (!m_book.localDevice() || m_extensionBuild)
        return;
    if (userInfo.isEmpty()) {
        qCDebug(lcTrace, "handleRemoteNotification: userInfo was nil");
        return;
    }
    const QVariantMap aps = userInfo.value(QStringLiteral("aps")).toMap();
    // Tested before stepRuns(), so an alert appears even while a sync is running and is not put
    // off.
    if (aps.contains(QStringLiteral("alert"))) {
        // Alerts are shown whatever the sync does; they change no list.
        if (redelivery == 0)
            showAlertPush(userInfo);
        return;
    }
    if (stepRuns()) {
        if (m_didDisconnect || m_didSleep)
            return;
        // Each wait raises the count by one. At the limit the single push is given up for a full
        // sync, so the chain of timers ends.
        if (redelivery >= kMaxPushRedeliveries) {
            // Syncs kept running all along: a full sync covers this push too.
            doFullSync();
            return;
        }
        // The lambda holds its own copy of the payload, since the caller's map may be gone when
        // the timer fires.
        ZEBDispatch::after(kRedeliverySeconds, this, [this, userInfo, redelivery] { handlePush(userInfo, redelivery + 1); });
        return;
    }
    // After a disconnect or sleep the lists may lack more than this one change, so its fields
    // alone would not bring them up to date.
    if (m_didDisconnect || m_didSleep) {
        doFullSync();
        return;
    }

    const QVariantMap query = queryOf(userInfo);
    const QString pushSubscription = query.value(QStringLiteral("sid")).toString();
    const QString recordName = query.value(QStringLiteral("rid")).toString();
    const int reason = query.value(QStringLiteral("fo")).toInt();
    if (pushSubscription.isEmpty()) {
        // The payload may carry cookies: only what identifies the push is logged.
        qCDebug(lcTrace, "handleRemoteNotification: could not read the push (no subscription)");
        return;
    }
    const QString macID = subscriptionID(QStringLiteral("macSubscriptionID"));
    const QString downloadID = subscriptionID(QStringLiteral("downloadSubscriptionID"));
    const QString cookieID = subscriptionID(QStringLiteral("cookieSubscriptionID"));
    enum class Kind { Mac, Download, Preferences, Cookie } kind = Kind::Mac;
    // pushSubscription is not empty here, so a subscription whose ID is still empty cannot match.
    // A push of an unknown subscription is dropped, which means the starting value of kind is
    // never acted on.
    if (pushSubscription == macID)
        kind = Kind::Mac;
    else if (pushSubscription == downloadID)
        kind = Kind::Download;
    else if (pushSubscription == m_notificationPreferencesSubID)
        kind = Kind::Preferences;
    else if (pushSubscription == cookieID)
        kind = Kind::Cookie;
    else
        return;
    qCDebug(lcTrace).noquote() << "push" << pushSubscription << "reason" << reason << "record" << recordName;

    const QVariant fieldsValue = query.value(QStringLiteral("af"));
    // Both are needed to change a list directly: the fields hold the new values, the record name
    // says whose they are. Otherwise the switch further down falls back on a sync or a clean-up
    // that needs neither.
    if (fieldsValue.isValid() && !recordName.isEmpty()) {
        const QVariantMap fields = fieldsValue.toMap();
        switch (kind) {
        case Kind::Mac:
            qCDebug(lcTrace, "processing a mac push");
            processMacPush(reason, recordName, fields);
            break;
        case Kind::Download:
            processDownloadPush(reason, recordName, fields);
            break;
        case Kind::Cookie:
            processCookiePush(reason, recordName, fields);
            break;
        case Kind::Preferences:
            _updateUserDefaultsWithSubscriptionDefaultsString(fields.value(QStringLiteral("pJ")).toString());
            persistAndTell();
            break;
        }
        return;
    }

    switch (kind) {
    case Kind::Cookie:
        // A deletion can be carried out without fields. The seen list goes together with the
        // cookies, so it does not go on naming records whose cookies are gone.
        if (reason == kDeleted) {
            cookieStorage().deleteAllCookies();
            m_defs->removeObject(cookieSeenListKey());
        } else {
            syncCookiesDownFromCloudWithCompletionHandler([](bool, const ZEBError &) {});
        }
        break;
    case Kind::Preferences:
        qCDebug(lcTrace).noquote() << "notification (" << pushSubscription << ") is pruned";
        updateSubscriptionsSettingThemFromThisMac(false);
        break;
    case Kind::Mac:
    case Kind::Download:
        qCDebug(lcTrace).noquote() << "notification (" << pushSubscription << ") is pruned";
        // Without the fields neither the new values nor the target device are known, so the lists
        // are fetched again.
        doFullSync();
        break;
    }
}

// --- Mac pushes -----------------------------------------------------------------------

void ZEBCloudController::processMacPush(int reason, const QString &recordName, const QVariantMap &fields)
{
    const QString name = fields.value(QStringLiteral("name")).toString();
    const QString macAddress = fields.value(QStringLiteral("MA")).toString();
    const QString serialNumber = fields.value(QStringLiteral("sN")).toString();
    // The numbers of a device travel packed in one string. A key that is absent reads as 0, so a
    // record without "cM" counts as not renamed by hand and one without "ios" as no iOS device.
    const QMap<QString, qint64> additional = _additionalMacDataDictFromString(fields.value(QStringLiteral("aD")).toString());
    const bool manual = additional.value(QStringLiteral("cM")) != 0;
    const QDateTime now = ZEBDispatch::now();

    if (reason == kCreated || reason == kUpdated) {
        // This machine is tested first and the branch returns, so its own record does not end up
        // among the registered devices.
        if (m_book.localDevice() && recordMatchesDevice(recordName, macAddress, serialNumber, *m_book.localDevice())) {
            // Our own status is ours to say; the rest may have been renamed elsewhere.
            m_book.localDevice()->setName(name);
            m_book.localDevice()->setNameChangedManually(manual);
            // The values just came from the cloud, so they count as synced and not as a local
            // change.
            m_book.localDevice()->setChangesSynced(true);
            m_book.localDevice()->setDateSynced(now);
            persistAndTell();
            return;
        }
        // Created and updated pushes share this lookup. A "created" for a listed device only
        // refreshes it, and an "updated" for an unlisted one adds it, so repeated or reordered
        // pushes make no second entry.
        const auto match = std::find_if(m_book.registeredDevices().begin(), m_book.registeredDevices().end(), [&](const auto &device) {
            return recordMatchesDevice(recordName, macAddress, serialNumber, *device);
        });
        if (match != m_book.registeredDevices().end()) {
            ZEBRegisteredDevice &device = **match;
            const ZEBDeviceStatus before = device.status();
            device.setName(name);
            device.setStatus(ZEBDeviceStatus(additional.value(QStringLiteral("st"))));
            device.setIsiOSDevice(additional.value(QStringLiteral("ios")) != 0);
            device.setChangesSynced(true);
            device.setDateSynced(now);
            device.setNameChangedManually(manual);
            // Dated one second back: a push handled at 12:00:10 leaves 12:00:09, so a change made
            // from that moment on compares as strictly newer.
            device.setModificationDate(now.addSecs(-1));
            // Only a changed status makes the older notifications about this device outdated. A
            // mere rename leaves them up.
            if (device.status() != before)
                removeOldNotificationsAbout(recordName);
            persistAndTell();
            return;
        }
        auto device = std::make_shared<ZEBRegisteredDevice>();
        device->setName(name);
        device->setStatus(ZEBDeviceStatus(additional.value(QStringLiteral("st"))));
        device->setNameChangedManually(manual);
        device->setIsiOSDevice(additional.value(QStringLiteral("ios")) != 0);
        device->setChangesSynced(true);
        device->setDateSynced(now);
        device->setType(ZEBDeviceType(fields.value(QStringLiteral("mM")).toLongLong()));
        device->setMACAddress(macAddress);
        device->setSerialNumber(serialNumber);
        // Later pushes find the device by this name: deletions compare it with their record name,
        // new requests with their "mID".
        device->setRecordID(recordName);
        device->setCreationDate(now);
        device->setModificationDate(now);
        m_book.registeredDevices().push_back(device);
        persistAndTell();
        return;
    }
    if (reason == kDeleted) {
        // Done before the record is compared with this machine, because that branch resets the app
        // and returns.
        _removePushUserNotificationWithReferenceID(recordName);
        // Only the record name tells which machine went: another machine
        // with equal (or missing) identifiers must never reset this one.
        if (m_book.localDevice() && m_book.localDevice()->recordID() == recordName) {
            resetAppAndQuit();
            return;
        }
        const size_t before = m_book.registeredDevices().size();
        std::erase_if(m_book.registeredDevices(), [&](const auto &device) { return device->recordID() == recordName; });
        // An unchanged size means the deleted device was not listed at all, so the list is out of
        // step with the cloud and is synced.
        if (m_book.registeredDevices().size() == before)
            syncMacsWithCompletionHandler([](bool, const ZEBError &) {});
    }
    persistAndTell();
}

void ZEBCloudController::removeOldNotificationsAbout(const QString &recordName)
{
    if (!m_notificationCenter)
        return;
    const QDateTime now = ZEBDispatch::now();
    QStringList identifiers;
    for (const ZEBNotificationRequest &request : m_notificationCenter->deliveredNotifications()) {
        if (referenceOf(request) != recordName)
            continue;
        // With the limit of 5000 ms, a notification shown 3 seconds ago stays, as it may belong to
        // the very change being handled, and one from 8 seconds ago goes. One without a delivery
        // date counts as old.
        if (request.deliveryDate.isValid() && request.deliveryDate.msecsTo(now) < kOldNotificationMSecs)
            continue;
        identifiers.append(request.identifier);
    }
    if (!identifiers.isEmpty())
        m_notificationCenter->removeDeliveredNotificationsWithIdentifiers(identifiers);
}

// Used when the record itself is deleted, so unlike removeOldNotificationsAbout() it pays no heed
// to the notification's age.
void ZEBCloudController::_removePushUserNotificationWithReferenceID(const QString &recordName)
{
    if (!m_notificationCenter)
        return;
    for (const ZEBNotificationRequest &request : m_notificationCenter->deliveredNotifications()) {
        if (!isPushed(request)) {
            // Our own notifications use the record name as their identifier.
            m_notificationCenter->removeDeliveredNotificationsWithIdentifiers({recordName});
            return;
        }
        if (referenceOf(request) == recordName) {
            m_notificationCenter->removeDeliveredNotificationsWithIdentifiers({request.identifier});
            return;
        }
    }
}

void ZEBCloudController::showAlertPush(const QVariantMap &userInfo)
{
    if (!m_notificationCenter)
        return;
    const QVariantMap alert = userInfo.value(QStringLiteral("aps")).toMap().value(QStringLiteral("alert")).toMap();
    const QVariantMap ck = userInfo.value(QStringLiteral("ck")).toMap();
    ZEBNotificationRequest request;
    request.identifier = ck.value(QStringLiteral("nid")).toString();
    // The record name stands in when the push has no notification ID of its own.
    if (request.identifier.isEmpty())
        request.identifier = queryOf(userInfo).value(QStringLiteral("rid")).toString();
    request.title = resolved(alert, "title-loc-key", "title-loc-args");
    const QString subtitle = resolved(alert, "subtitle-loc-key", "subtitle-loc-args");
    const QString body = resolved(alert, "loc-key", "loc-args");
    // The line break is put in only between two texts: "A" and "B" become two lines, while a lone
    // body "B" stands by itself without an empty line above it.
    request.subtitle = subtitle.isEmpty() ? body : body.isEmpty() ? subtitle : subtitle + QLatin1Char('\n') + body;
    // Neither text could be resolved, so there is nothing to show and no blank notification is
    // posted.
    if (request.title.isEmpty() && request.subtitle.isEmpty())
        return;
    // The remaining text moves up, so a notification always has a title.
    if (request.title.isEmpty())
        std::swap(request.title, request.subtitle);
    if (!alert.value(QStringLiteral("action-loc-key")).toString().isEmpty())
        request.categoryIdentifier = kRetryCategory;
    // The whole payload is kept because isPushed() and referenceOf() read it when notifications
    // are removed later.
    request.userInfo = userInfo;
    // removeOldNotificationsAbout() measures the age from this date.
    request.deliveryDate = ZEBDispatch::now();
    m_notificationCenter->addNotificationRequest(request);
}

// --- Download pushes ---------------------------------------------------------------------

void ZEBCloudController::processDownloadPush(int reason, const QString &recordName, const QVariantMap &fields)
{
    // The fields are wrapped in a record so that fillDownloadFromRecord() serves pushed and
    // fetched data alike.
    const ZEBCloudRecord record = ZEBCloudRecord::stored(downloadRecordType, recordName, fields, 0, 0, QString());
    const QString macID = fields.value(QStringLiteral("mID")).toString();
    const QString thisMac = m_book.localDevice() ? m_book.localDevice()->recordID() : QString();
    const QDateTime now = ZEBDispatch::now();
    const auto named = [&](const auto &download) { return download->recordID() == recordName; };
    // The book tells at once when a list holds no request of that name, the
    // usual answer for a new request, so only a likely hit looks through.
    const auto inOtherMacs = [&]() -> std::shared_ptr<ZEBDownload> {
        if (!m_book.mayHoldOnOtherMacs(recordName))
            return nullptr;
        for (const auto &[mac, list] : m_book.downloadsOnOtherMacs()) {
            const auto it = std::find_if(list.begin(), list.end(), named);
            if (it != list.end())
                return *it;
        }
        return nullptr;
    };
    // A new request made from the push's fields, dated now.
    const auto fresh = [&](std::shared_ptr<ZEBDownload> download, bool sizeOnlyWhenKnown) {
        const qint64 size = download->filesize();
        fillDownloadFromRecord(*download, record);
        if (sizeOnlyWhenKnown && download->filesize() <= 0)
            download->setFilesize(size);
        download->setCreationDate(now);
        download->setModificationDate(now);
        return download;
    };
    const auto insert = [&](const std::shared_ptr<ZEBDownload> &download) {
        // The type chosen by makeFor() decides the list: a local download belongs to this Mac, a
        // plain one to another. Both lists take the new request at the front.
        if (auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(download)) {
            // None of one byte loaded stands for no progress yet, 0/1, and the total is not zero
            // when the progress is created.
            local->setTotalBytes(1);
            local->setBytesLoaded(0);
            local->createProgressAndFakeFileForDownload();
            m_book.downloadsOnThisMac().insert(m_book.downloadsOnThisMac().begin(), local);
        } else {
            // Indexing creates the list for a Mac that had none. The key is read from the
            // download, so its Mac must be filled in before it is inserted.
            DownloadList &list = m_book.downloadsOnOtherMacs()[download->macRecordID()];
            list.insert(list.begin(), download);
        }
    };
    const auto makeFor = [&](const QString &target) -> std::shared_ptr<ZEBDownload> {
        if (target == thisMac)
            return std::make_shared<ZEBLocalDownload>();
        return std::make_shared<ZEBDownload>();
    };

    switch (reason) {
    case kCreated: {
        if (!macID.isEmpty()) {
            // A repeated push for a request that is already listed changes nothing and tells
            // nobody. The book's quick answer comes first, and a possible hit is confirmed by the
            // search.
            if ((m_book.mayHoldOnThisMac(recordName)
                 && std::any_of(m_book.downloadsOnThisMac().begin(), m_book.downloadsOnThisMac().end(), named))
                || inOtherMacs())
                return;
            const bool known = macID == thisMac
                            || std::any_of(m_book.registeredDevices().begin(), m_book.registeredDevices().end(),
                                           [&](const auto &device) { return device->recordID() == macID; });
            // A request for a device not listed here would hang under a Mac nobody knows, so a
            // sync is started instead of inserting it.
            if (!known) {
                startInitialSync();
                return;
            }
            insert(fresh(makeFor(macID), false));
        } else {
            if (m_book.mayHoldUnassigned(recordName)
                && std::any_of(m_book.unassignedDownloads().begin(), m_book.unassignedDownloads().end(), named))
                return;
            m_book.unassignedDownloads().insert(m_book.unassignedDownloads().begin(), fresh(std::make_shared<ZEBDownload>(), false));
        }
        persistAndTell();
        return;
    }
    case kUpdated: {
        // When the book rules a list out, the iterator is simply end(), so the tests below treat
        // "not searched" and "not found" alike.
        const auto unassigned = m_book.mayHoldUnassigned(recordName)
                                  ? std::find_if(m_book.unassignedDownloads().begin(), m_book.unassignedDownloads().end(), named)
                                  : m_book.unassignedDownloads().end();
        const auto here = m_book.mayHoldOnThisMac(recordName)
                            ? std::find_if(m_book.downloadsOnThisMac().begin(), m_book.downloadsOnThisMac().end(), named)
                            : m_book.downloadsOnThisMac().end();
        const std::shared_ptr<ZEBDownload> elsewhere = inOtherMacs();
        const bool removed = std::any_of(m_book.deletedDownloads().begin(), m_book.deletedDownloads().end(), named);
        // An update for a request that is in none of the lists, not even the deleted ones, shows
        // that its creation was missed, so the downloads are synced.
        if (here == m_book.downloadsOnThisMac().end() && unassigned == m_book.unassignedDownloads().end() && !elsewhere && !removed) {
            freshnessSync();
            return;
        }
        if (!macID.isEmpty()) {
            if (unassigned != m_book.unassignedDownloads().end()) {
                // Just assigned to a device.
                m_book.unassignedDownloads().erase(unassigned);
                insert(fresh(makeFor(macID), true));
                persistAndTell();
                return;
            }
            // Tested before the lists of the devices, so an update does not refresh a request that
            // is already on the deleted list.
            if (removed) {
                removeDownload(nullptr, [](bool, const ZEBError &) {});
                persistAndTell();
                return;
            }
            if (here != m_book.downloadsOnThisMac().end()) {
                // An assigned request is fetched again and not filled from the push, because the
                // record's modification date is needed to tell which side is newer.
                refreshDownloadFromRecord(*here);
                return;
            }
            if (elsewhere) {
                refreshDownloadFromRecord(elsewhere);
                return;
            }
            freshnessSync();
            return;
        }
        if (unassigned != m_book.unassignedDownloads().end()) {
            ZEBDownload &download = **unassigned;
            // Filling from the record may overwrite the creation date, so it is kept and put back.
            // The update must not make an old request look new.
            const QDateTime created = download.creationDate();
            fillDownloadFromRecord(download, record);
            download.setCreationDate(created);
            download.setModificationDate(now);
            persistAndTell();
            return;
        }
        // The push names no device, yet the request is not among the unassigned ones here. The
        // fields do not settle where it belongs, so a sync does.
        freshnessSync();
        return;
    }
    case kDeleted: {
        _removePushUserNotificationWithReferenceID(recordName);
        m_book.removeRequests([&](const std::shared_ptr<ZEBDownload> &download) { return named(download); });
        persistAndTell();
        return;
    }
    default:
        persistAndTell();
        return;
    }
}

// Fetches the current record and merges it into the download, unless the local copy is newer or
// being uploaded. Each failed or empty answer ends in a sync of all downloads.
void ZEBCloudController::refreshDownloadFromRecord(const std::shared_ptr<ZEBDownload> &download)
{
    const QDateTime now = ZEBDispatch::now();
    const QDateTime localModification = download->modificationDate();
    // The margin is about 64 years, so an ordinary date, even one from a clock that runs fast, is
    // not taken for the marker.
    if (localModification.isValid() && localModification > now.addSecs(kUploadMarkerSeconds))
        return; // its own upload is still under way
    persistAndTell();
    if (!m_database)
        return;
    const QString recordName = download->recordID();
    QPointer<ZEBCloudController> self(this);
    // The answer may come after the controller is gone, hence the guarded pointer. The download is
    // held by the lambda and outlives its removal from a list.
    m_database->fetchRecords({recordName}, std::nullopt, [self, download, recordName](
                                                             const QHash<QString, ZEBCloudRecord> &records,
                                                             const ZEBError &error) {
        if (!self)
            return;
        // A name that is not in the answer gives a null record, which the next test treats like an
        // error.
        const ZEBCloudRecord record = records.value(recordName);
        if (error || record.isNull() || record.recordName() != recordName) {
            self->syncDownloadsWithCompletionHandler([](bool, const ZEBError &) {});
            return;
        }
        self->setLastEncounteredError(ZEBError());
        // The newer side wins: a local change of 12:00:05 is kept against a record of 12:00:03.
        // With equal dates the record is taken.
        if (download->modificationDate().isValid() && download->modificationDate() > record.modificationDate())
            return;
        // These four must be read before the fill, which can replace them. The checks after it
        // compare old with new.
        const ZEBDownloadState before = download->downloadState();
        const QDateTime previousSync = download->dateSynced();
        const qint64 size = download->filesize();
        const QDateTime created = download->creationDate();
        fillDownloadFromRecord(*download, record);
        // A record without a size does not wipe a known one: 700 stays 700 when the record says 0.
        if (download->filesize() <= 0)
            download->setFilesize(size);
        download->setCreationDate(created);
        const QDateTime now = ZEBDispatch::now();
        // A late "downloading" must not undo a result that was just synced. Finished and synced 2
        // seconds ago, the download stays finished; synced 6 seconds ago, it takes the pushed
        // state.
        if ((ZEBDownloadStateRules::isFinished(before) || ZEBDownloadStateRules::isFailed(before)) && download->downloadState() == ZEBDownloadStateDownloading && previousSync.isValid()
            && previousSync.msecsTo(now) < kStateGuardMSecs)
            download->setDownloadState(before);
        // The rows are written before the observers hear of the change here, the other way round
        // from persistAndTell().
        self->_updateUserDefaults();
        // Going from finished or failed back to waiting means the request was started again.
        const bool retried = (before == ZEBDownloadStateFailed || before == ZEBDownloadStateFinished
                              || before == ZEBDownloadStateFinishedOpenedInBrowser)
                          && download->downloadState() == ZEBDownloadStateWaitingInQueue;
        // A restarted download may need current cookies, so the observers are told only once these
        // were synced, whether that worked or not. After a cookie sync 3 seconds ago they are told
        // at once, after one 20 seconds ago they wait.
        if (retried && secondsNow() - lastCookieSyncTime() > kCookieFreshnessSeconds) {
            self->syncCookiesDownFromCloudWithCompletionHandler([self](bool, const ZEBError &) {
                if (self) {
                    self->notifyObserversOfDownloads(ZEBError());
                    self->notifyObserversOfUpdatedMacs(ZEBError());
                }
            });
            return;
        }
        self->notifyObserversOfDownloads(ZEBError());
        self->notifyObserversOfUpdatedMacs(ZEBError());
    });
}

// Syncs the downloads, with the cookies first unless those are fresh, so that a new request finds
// its cookies in place when it shows up.
void ZEBCloudController::freshnessSync()
{
    if (secondsNow() - lastCookieSyncTime() <= kCookieFreshnessSeconds) {
        syncDownloadsWithCompletionHandler([](bool, const ZEBError &) {});
        return;
    }
    QPointer<ZEBCloudController> self(this);
    // The outcome is ignored on purpose: a failed cookie sync must not keep the downloads from
    // being synced.
    syncCookiesDownFromCloudWithCompletionHandler([self](bool, const ZEBError &) {
        if (self)
            self->syncDownloadsWithCompletionHandler([](bool, const ZEBError &) {});
    });
}

// --- Cookie pushes -------------------------------------------------------------------------

void ZEBCloudController::processCookiePush(int reason, const QString &recordName, const QVariantMap &fields)
{
    if (reason == kDeleted) {
        // Emptying the storage counts as a cookie sync, so a download push right after it does not
        // fetch the cookies again.
        setLastCookieSyncTime(secondsNow());
        cookieStorage().deleteAllCookies();
        m_defs->removeObject(cookieSeenListKey());
        persistAndTell();
        return;
    }
    if (reason != kCreated && reason != kUpdated) {
        persistAndTell();
        return;
    }
    // Stored in the member and captured by the timer below. Each later cookie push replaces the
    // member, so only the timer of the latest push finds its own stamp again.
    const QDateTime stamp = ZEBDispatch::now();
    m_lastCookiePushDate = stamp;
    const QString marker = fields.value(QStringLiteral("aC")).toString();
    const qsizetype dash = marker.indexOf(QLatin1Char('-'));
    // Without a dash the push belongs to no counted batch. The sync fetches the cookies as a
    // whole, so batches still waiting are dropped with it.
    if (dash < 0) {
        m_pendingCookieBatches.clear();
        syncCookiesDownFromCloudWithCompletionHandler([](bool, const ZEBError &) {});
        return;
    }
    // The marker holds the batch key and the number of its pushes: "k7-3" gives key "k7" and 3
    // expected. The first dash splits it, so a key cannot contain one. A count that is no number
    // reads as 0, is never reached, and leaves the batch to the timer.
    const QString key = marker.left(dash);
    CookieBatch &batch = m_pendingCookieBatches[key];
    batch.received += 1;
    batch.expected = marker.mid(dash + 1).toInt();
    batch.recordNames.append(recordName);
    // The cookies are added as each push comes in and do not wait for the batch to be complete.
    _addCookiesFromJSONString(fields.value(QStringLiteral("cp")).toString());

    QPointer<ZEBCloudController> self(this);
    if (batch.received == batch.expected) {
        // Copied because removing the batch in the next step leaves the reference to it dangling.
        const QStringList names = batch.recordNames;
        m_pendingCookieBatches.remove(key);
        setLastCookieSyncTime(secondsNow());
        if (m_database) {
            // The cookies themselves are in already. This fetch only supplies the records from
            // which the entries of the seen list are made.
            m_database->fetchRecords(names, QStringList(), [self](const QHash<QString, ZEBCloudRecord> &records,
                                                                  const ZEBError &error) {
                // On an error or an empty answer the old seen list stays as it is.
                if (!self || error || records.isEmpty())
                    return;
                QStringList entries;
                for (const ZEBCloudRecord &record : records)
                    entries.append(cookieSeenEntry(record));
                // Replaces the whole list, so only the records of this batch are in it afterwards.
                self->m_defs->setObject(cookieSeenListKey(), entries);
                self->m_defs->synchronize();
            });
        }
    } else {
        // If two of three pushes came and 2 seconds pass without another, the batch is dropped and
        // the cookies are synced. If the third comes after 1 second, the batch completes and the
        // earlier timers do nothing.
        ZEBDispatch::after(kCookieBatchWaitSeconds, this, [this, key, stamp] {
            // Another cookie push came in since, of this batch or a different one, and the
            // decision is left to what that push started.
            if (m_lastCookiePushDate != stamp)
                return;
            // Some pushes of the upload never came: fetch all cookies instead.
            m_pendingCookieBatches.remove(key);
            syncCookiesDownFromCloudWithCompletionHandler([](bool, const ZEBError &) {});
        });
    }
    persistAndTell();
}
