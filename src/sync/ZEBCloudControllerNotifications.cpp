// Cross-device notification records, the user's notification switches and the
// subscriptions that carry record changes and alerts to the other devices.
#include "sync/ZEBCloudController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr double kMinimumRetrySeconds = 30;

const QString kMacKey = QStringLiteral("macSubscriptionID");
const QString kDownloadKey = QStringLiteral("downloadSubscriptionID");
const QString kCookieKey = QStringLiteral("cookieSubscriptionID");
// Not persisted: the property lives in memory only.
const QString kPrefsKey = QStringLiteral("notificationPreferencesSubID");

// One subscription for changes to a record type. updateSubscriptionsSettingThemFromThisMac
// compares only the identifier with the stored one, so new options or desiredKeys under an old
// identifier do not replace a subscription already in place; a new identifier does.
struct SilentKind {
    QString key;
    QString identifier;
    QString recordType;
    int options;
    QStringList desiredKeys;
};

const std::vector<SilentKind> &silentKinds()
{
    static const std::vector<SilentKind> kinds = {
        {kMacKey, QStringLiteral("macPushSub"), ZEBCloudController::macRecordType, 7,
         {QStringLiteral("MA"), QStringLiteral("sN"), QStringLiteral("name"), QStringLiteral("aD"), QStringLiteral("mM")}},
        {kDownloadKey, QStringLiteral("dlPushSub"), ZEBCloudController::downloadRecordType, 7,
         {QStringLiteral("fN"), QStringLiteral("mID"), QStringLiteral("url"), QStringLiteral("aD")}},
        {kCookieKey, QStringLiteral("ckPushSub"), ZEBCloudController::cookieRecordType, 7,
         {QStringLiteral("cp"), QStringLiteral("aC")}},
        {kPrefsKey, QStringLiteral("ntPushSub"), ZEBCloudController::notificationPreferencesRecordType, 3,
         {QStringLiteral("pJ")}},
    };
    return kinds;
}

// Ties an alert to its type number, its fixed subscription identifier and the user's switch.
// Several types may share a switch: turning off kInBrowserSwitch drops types 2, 4 and 5 together.
struct AlertKind {
    int type;
    QString key;
    QString identifier;
    QString switchKey;
};

// These texts are both the keys in the defaults and the member names in the JSON shared between
// devices, so a renamed one would lose the stored setting and no longer match what other devices
// write.
const QString kFinishedSwitch = QStringLiteral("wantsFinishedDLRemoteNotifications");
const QString kInBrowserSwitch = QStringLiteral("wantsFinishedDLInBrowserRemoteNotifications");
const QString kFailedSwitch = QStringLiteral("wantsFailedDLRemoteNotifications");
const QString kDeviceSwitch = QStringLiteral("wantsDeviceRemoteNotifications");

// In the order the alert subscriptions are decided.
const std::vector<AlertKind> &alertKinds()
{
    static const std::vector<AlertKind> kinds = {
        {1, QStringLiteral("remoteDLFinishedSubID"), QStringLiteral("dlfinshub"), kFinishedSwitch},
        {2, QStringLiteral("remoteDLFinishedInBrowserSubID"), QStringLiteral("dlfininbrowsub"), kInBrowserSwitch},
        {4, QStringLiteral("remoteDLFinishedInOwningAppSubID"), QStringLiteral("dlfininownapp"), kInBrowserSwitch},
        {5, QStringLiteral("remoteDLFinishedAndRuleAppliedSubID"), QStringLiteral("dlfinwrule"), kInBrowserSwitch},
        {3, QStringLiteral("remoteDLFailedSubID"), QStringLiteral("dlfailedsub"), kFailedSwitch},
        {6, QStringLiteral("remoteDLFailedInExternalAppSubID"), QStringLiteral("dlfailextsub"), kFailedSwitch},
        {100, QStringLiteral("remoteDeviceStatusChangedSubID"), QStringLiteral("devstatsub"), kDeviceSwitch},
    };
    return kinds;
}

// Type 3 gives "type == 3". alertSubscription writes this text and storeRecognisedSubscription
// compares with it character for character, so a new form would leave existing alert subscriptions
// unrecognised.
QString predicateForType(int type)
{
    return QStringLiteral("type == %1").arg(type);
}

// Raises short or absent delays to the minimum and keeps longer ones: 0 or 5 seconds become 30,
// while 90 stays 90.
double retryDelay(const ZEBError &error)
{
    return std::max(kMinimumRetrySeconds, error.retryAfterSeconds());
}

QString loc(const char *key)
{
    return ZEBLocalizedText::text(QLatin1String(key));
}

QString fmt(const char *key, const QStringList &values)
{
    return ZEBLocalizedText::format(QLatin1String(key), values);
}

} // namespace

const QStringList &ZEBCloudController::notificationSwitchKeys()
{
    static const QStringList keys = {kFinishedSwitch, kInBrowserSwitch, kFailedSwitch, kDeviceSwitch};
    return keys;
}

QString ZEBCloudController::fixedSubscriptionID(const QString &key)
{
    for (const SilentKind &kind : silentKinds())
        if (kind.key == key)
            return kind.identifier;
    for (const AlertKind &kind : alertKinds())
        if (kind.key == key)
            return kind.identifier;
    return {};
}

// Builds the subscription from the table entry for this record type. TRUEPREDICATE matches each
// record of the type, and the options say which changes fire it. No alert text is set, so the push
// reaches the app without showing anything. An unknown type gives a default-constructed
// subscription.
ZEBCloudSubscription ZEBCloudController::silentSubscription(const QString &recordType)
{
    for (const SilentKind &kind : silentKinds()) {
        if (kind.recordType != recordType)
            continue;
        ZEBCloudSubscription subscription(kind.identifier, kind.recordType, QStringLiteral("TRUEPREDICATE"), kind.options);
        ZEBCloudNotificationInfo info;
        info.shouldSendContentAvailable = true;
        info.desiredKeys = kind.desiredKeys;
        subscription.setNotificationInfo(info);
        return subscription;
    }
    return {};
}

// Each alert subscription covers one value of the type field of the notification records, and
// fires when such a record is created, not when it is changed or deleted. An unknown type gives a
// default-constructed subscription.
ZEBCloudSubscription ZEBCloudController::alertSubscription(int type)
{
    for (const AlertKind &kind : alertKinds()) {
        if (kind.type != type)
            continue;
        ZEBCloudSubscription subscription(kind.identifier, notificationRecordType, predicateForType(type),
                                          ZEBCloudSubscription::FiresOnRecordCreation);
        ZEBCloudNotificationInfo info;
        info.alertLocalizationKey = QStringLiteral("REMOTE_NOTIFICATION_ALERTTITLE");
        // The arguments are names of record fields, whose values postRemoteNotificationOfType has
        // already put into words. The alert therefore shows text made on the sending device, in
        // that device's language, and the names must match the fields written there.
        info.alertLocalizationArgs = {QStringLiteral("sS")};
        info.titleLocalizationKey = QStringLiteral("REMOTE_NOTIFICATION_TITLE");
        info.titleLocalizationArgs = {QStringLiteral("aS")};
        info.subtitleLocalizationKey = QStringLiteral("REMOTE_NOTIFICATION_SUBTITLE");
        info.subtitleLocalizationArgs = {QStringLiteral("tS")};
        info.desiredKeys = {QStringLiteral("rID"), QStringLiteral("type")};
        if (type == 3 || type == 6)
            info.alertActionLocalizationKey = QStringLiteral("Retry");
        subscription.setNotificationInfo(info);
        return subscription;
    }
    return {};
}

// --- Notification records ---------------------------------------------------------

void ZEBCloudController::postRemoteNotificationOfType(int type, const std::shared_ptr<ZEBBaseSyncObject> &referenceObject,
                                                      CompletionHandler completionHandler)
{
    const auto download = std::dynamic_pointer_cast<ZEBDownload>(referenceObject);
    const auto device = std::dynamic_pointer_cast<ZEBRegisteredDevice>(referenceObject);
    // Types 1 to 5 need a download, type 6 takes any object and type 100 needs a device. A null
    // reference fits none of them, so past this check referenceObject can be used without another
    // test.
    const bool fits = (type >= 1 && type <= 5 && download) || (type == 6 && referenceObject) || (type == 100 && device);
    if (!fits) {
        // Refused with an empty error, so a caller must look at the success flag to learn that
        // nothing was posted.
        callLater(std::move(completionHandler), false, ZEBError());
        return;
    }
    if (!m_database) {
        callLater(std::move(completionHandler), false, noDatabaseError());
        return;
    }

    const QString thisMac = m_book.localDevice() ? m_book.localDevice()->name() : QString();
    QString title;
    QString subtitle;
    QString body;
    if (download) {
        const QString nameOrHost = download->shownFilename();
        const QString givenApp = download->externalAppUsedToDownload();
        const QString app = givenApp.isEmpty() ? loc("DownloadStatusUnknownAppName") : givenApp;
        switch (type) {
        case 1:
            title = loc("CorvaneNotificationDownloadFinished");
            subtitle = download->shownFilename();
            body = fmt("RemoteNotificationDownloadFinishedSubtitle",
                       {ZEBCorvaneCommons::localizedStringFromBytes(download->filesize()), thisMac});
            break;
        case 2:
            title = loc("DownloadStatusStringDownloadFinishedOpenedInBrowser");
            subtitle = nameOrHost;
            body = fmt("RemoteNotificationDownloadFinishedInBrowserSubtitle", {thisMac});
            break;
        case 3:
            title = loc("DownloadStatusStringDownloadFailed");
            subtitle = nameOrHost;
            body = fmt("RemoteNotificationDownloadFailedSubtitle", {thisMac});
            break;
        case 4:
            title = fmt("DownloadStatusStringDownloadFinishedOwningApp", {app});
            subtitle = nameOrHost;
            body = thisMac;
            break;
        case 5:
            title = loc("CorvaneNotificationDownloadFinished");
            subtitle = nameOrHost;
            body = givenApp.isEmpty() ? fmt("RemoteNotificationDownloadFinishedAndOpenedByRuleSubtitleNoAppname", {thisMac})
                                      : fmt("RemoteNotificationDownloadFinishedAndOpenedByRuleSubtitle", {givenApp, thisMac});
            break;
        case 6:
            title = fmt("DownloadStatusStringDownloadFailedOwningApp", {app});
            subtitle = nameOrHost;
            body = thisMac;
            break;
        default:
            break;
        }
    } else if (type == 6) {
        // Type 6 also accepts an object that is not a download. With no application or file name
        // to show, it gets the placeholder and no subtitle.
        title = fmt("DownloadStatusStringDownloadFailedOwningApp", {loc("DownloadStatusUnknownAppName")});
        body = thisMac;
    } else if (device) {
        switch (device->status()) {
        case ZEBDeviceStatusAvailable:
            title = loc("RemoteNotificationDeviceAvailableAlert");
            body = device->name();
            break;
        case ZEBDeviceStatusUnknown:
            title = loc("RemoteNotificationDeviceUnknownAlert");
            body = device->name();
            break;
        case ZEBDeviceStatusUnavailable:
            title = loc("RemoteNotificationDeviceUnavailableAlert");
            body = device->name();
            break;
        default:
            break;
        }
    }

    ZEBCloudRecord record(notificationRecordType);
    record.setObject(QStringLiteral("type"), qint64(type));
    record.setObject(QStringLiteral("rID"), referenceObject->recordID());
    if (!title.isEmpty())
        record.setObject(QStringLiteral("aS"), title);
    if (!subtitle.isEmpty())
        record.setObject(QStringLiteral("tS"), subtitle);
    if (!body.isEmpty())
        record.setObject(QStringLiteral("sS"), body);
    m_database->modifyRecords({record}, {}, [](const ZEBCloudRecord &, const ZEBError &) {},
                              [completionHandler = std::move(completionHandler)](const QList<ZEBCloudRecord> &,
                                                                                 const QStringList &, const ZEBError &error) {
        if (completionHandler)
            completionHandler(!error, error);
    });
}

// --- Subscriptions -------------------------------------------------------------------

void ZEBCloudController::setupSubscriptions()
{
    // With false, a preferences record in the store wins over this device's switches; they are
    // used only if there is no such record.
    updateSubscriptionsSettingThemFromThisMac(false);
}

void ZEBCloudController::updateSubscriptions()
{
    // With true, this device's switches decide the alert subscriptions and overwrite the stored
    // preferences.
    updateSubscriptionsSettingThemFromThisMac(true);
}

QString ZEBCloudController::storedSubscriptionID(const QString &key) const
{
    return key == kPrefsKey ? m_notificationPreferencesSubID : m_subscriptionIDs.value(key);
}

// Finds the key from what a subscription covers, not from its identifier. One with an outdated
// identifier is thus still stored under its key, and the update can see the difference and replace
// it. A subscription with another record type or predicate is ignored; of two for the same key the
// later one stays.
void ZEBCloudController::storeRecognisedSubscription(const ZEBCloudSubscription &subscription)
{
    const QString &type = subscription.recordType();
    for (const SilentKind &kind : silentKinds()) {
        if (kind.recordType != type)
            continue;
        if (kind.key == kPrefsKey)
            m_notificationPreferencesSubID = subscription.subscriptionID();
        else
            m_subscriptionIDs.insert(kind.key, subscription.subscriptionID());
        return;
    }
    if (type != notificationRecordType)
        return;
    for (int alertType : {1, 2, 4, 6, 5, 3, 100}) {
        if (subscription.predicate() != predicateForType(alertType))
            continue;
        // The result is used without a test for the end, so each number in the list above must
        // have an entry in alertKinds; a new alert type has to be added in both places.
        const auto kind = std::find_if(alertKinds().begin(), alertKinds().end(),
                                       [&](const AlertKind &k) { return k.type == alertType; });
        m_subscriptionIDs.insert(kind->key, subscription.subscriptionID());
        return;
    }
}

bool ZEBCloudController::notificationSwitch(const QString &key) const
{
    // The app registers these; a process that did not falls back to the same values.
    if (m_standardDefs->contains(key))
        return m_standardDefs->boolValue(key);
    // Without a stored value the device alerts are off and the three download switches are on.
    return key != kDeviceSwitch;
}

// Writes all four switches, fallback values included, so the record is complete even where the
// user has never changed a setting.
QString ZEBCloudController::notificationSwitchesJSON() const
{
    QJsonObject object;
    for (const QString &key : notificationSwitchKeys())
        object.insert(key, notificationSwitch(key));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

void ZEBCloudController::savePreferencesRecord(const ZEBCloudRecord &record, const QString &failureLog)
{
    if (!m_database)
        return;
    m_database->saveRecord(record, [failureLog](const ZEBCloudRecord &, const ZEBError &error) {
        if (error)
            qWarning().noquote() << failureLog << error.description();
        else
            qCDebug(lcTrace, "saved prefs");
    });
}

// Works in stages, each begun by the answer to the one before: read the subscriptions in the
// store, list what is missing or outdated, read the preferences record, then commit the changes.
// The subscriptions found are stored first because the comparisons below read them through
// storedSubscriptionID.
void ZEBCloudController::updateSubscriptionsSettingThemFromThisMac(bool fromThisMac)
{
    if (m_extensionBuild)
        return;
    // Until the reading below stores them again, silent pushes are ignored.
    m_subscriptionIDs.clear();
    m_notificationPreferencesSubID.clear();
    _updateUserDefaults();
    if (!m_database) {
        setLastEncounteredError(noDatabaseError());
        return;
    }

    QPointer<ZEBCloudController> self(this);
    m_database->fetchAllSubscriptions([self, fromThisMac](const QList<ZEBCloudSubscription> &subscriptions,
                                                          const ZEBError &error) {
        if (!self)
            return;
        self->setLastEncounteredError(error);
        if (error) {
            qWarning().noquote() << "got an error retrieving saved subscriptions," << error.description();
            // Any error is retried here, after at least 30 seconds, because the identifiers
            // cleared above are not restored until a reading succeeds. The retry runs the whole
            // method again with the same choice of whose switches win.
            ZEBDispatch::after(retryDelay(error), self, [self, fromThisMac] {
                if (self)
                    self->updateSubscriptionsSettingThemFromThisMac(fromThisMac);
            });
            return;
        }
        for (const ZEBCloudSubscription &subscription : subscriptions)
            self->storeRecognisedSubscription(subscription);

        QList<ZEBCloudSubscription> save;
        QStringList remove;
        for (const SilentKind &kind : silentKinds()) {
            const QString stored = self->storedSubscriptionID(kind.key);
            // Take the Mac entry: a stored "macPushSub" needs nothing, no stored identifier means
            // save only, and a stored "old" means save macPushSub and remove "old".
            if (stored == kind.identifier)
                continue;
            save.append(silentSubscription(kind.recordType));
            if (!stored.isEmpty())
                remove.append(stored);
        }

        self->fetchAllRecordsOfType(notificationPreferencesRecordType, [self, fromThisMac, save, remove](
                                                                           const std::optional<QList<ZEBCloudRecord>> &records,
                                                                           const ZEBError &fetchError) mutable {
            if (!self)
                return;
            if (!records || fetchError) {
                // Without the preferences it is not known which alerts are wanted, so these are
                // left alone. Missing silent subscriptions are still saved, but outdated ones stay
                // in the store until a later update.
                self->commitSubscriptionsWithSave(save, {}, std::nullopt);
                return;
            }
            if (records->isEmpty() || fromThisMac) {
                for (const AlertKind &kind : alertKinds()) {
                    const QString stored = self->storedSubscriptionID(kind.key);
                    // A switch that is on follows the same rule as the silent subscriptions; one
                    // that is off removes whatever is stored and adds nothing.
                    if (self->notificationSwitch(kind.switchKey)) {
                        if (stored == kind.identifier)
                            continue;
                        save.append(alertSubscription(kind.type));
                        if (!stored.isEmpty())
                            remove.append(stored);
                    } else if (!stored.isEmpty()) {
                        remove.append(stored);
                    }
                }
                // An existing record is changed in place, so that updates do not pile up further
                // preferences records.
                ZEBCloudRecord record = records->isEmpty() ? ZEBCloudRecord(notificationPreferencesRecordType)
                                                           : records->first();
                record.setObject(QStringLiteral("pJ"), self->notificationSwitchesJSON());
                // With subscriptions to change, the record goes along to
                // commitSubscriptionsWithSave and is written only once these are in force, so the
                // stored preferences do not run ahead of the subscriptions.
                if (!save.isEmpty() || !remove.isEmpty()) {
                    self->commitSubscriptionsWithSave(save, remove, record);
                } else {
                    self->savePreferencesRecord(record, QStringLiteral("didn't save prefs"));
                    qCDebug(lcTrace, "no subscription changes");
                }
                return;
            }
            // Here the stored preferences win and are copied into the defaults. The alert
            // subscriptions are not compared on this path, so save and remove hold silent ones
            // only.
            self->_updateUserDefaultsWithSubscriptionDefaultsString(records->first().object(QStringLiteral("pJ")).toString());
            if (!save.isEmpty() || !remove.isEmpty())
                self->commitSubscriptionsWithSave(save, remove, std::nullopt);
            else
                qCDebug(lcTrace, "no subscription changes");
        });
    });
    _deleteStaleNotificationRecords();
}

void ZEBCloudController::commitSubscriptionsWithSave(const QList<ZEBCloudSubscription> &save, const QStringList &remove,
                                                     const std::optional<ZEBCloudRecord> &prefsRecord)
{
    if (!m_database)
        return;
    qCDebug(lcTrace, "saving %lld subscriptions, deleting %lld", qint64(save.size()), qint64(remove.size()));
    QPointer<ZEBCloudController> self(this);
    m_database->modifySubscriptions(save, remove, [self, save, remove, prefsRecord](
                                                      const QList<ZEBCloudSubscription> &saved,
                                                      const QStringList &deleted, const ZEBError &error) {
        if (!self)
            return;
        self->setLastEncounteredError(error);
        // What the store did save is in force whatever else failed: keep its
        // identifiers, or its pushes would be ignored until the next update.
        for (const ZEBCloudSubscription &subscription : saved)
            self->storeRecognisedSubscription(subscription);
        // Success is judged by the counts, since part of the work can fail: with 2 to save and 1
        // to delete, an answer of 2 saved and 0 deleted takes the failing path and leaves the
        // preferences unsaved.
        if (saved.size() == save.size() && deleted.size() == remove.size()) {
            qCDebug(lcTrace, "saving and deleting went fine");
            if (prefsRecord)
                self->savePreferencesRecord(*prefsRecord, QStringLiteral("prefs not saved"));
            self->_updateUserDefaults();
            return;
        }
        self->_updateUserDefaults();
        qWarning().noquote() << "got an error saving or deleting subs:" << error.description();
        // Retried only if the store names a waiting time. The full lists are sent again, including
        // what has been saved already; the fixed identifiers make a repeated save name the same
        // subscription.
        if (error.retryAfterSeconds() > 0) {
            ZEBDispatch::after(retryDelay(error), self, [self, save, remove, prefsRecord] {
                if (self)
                    self->commitSubscriptionsWithSave(save, remove, prefsRecord);
            });
        }
    });
}

// Applies the pJ text that notificationSwitchesJSON writes. Empty text, malformed JSON or JSON
// that is not an object leaves the defaults as they are.
void ZEBCloudController::_updateUserDefaultsWithSubscriptionDefaultsString(const QString &text)
{
    if (text.isEmpty())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return;
    // The record is written by any of the user's devices: only the four
    // switches, and only as booleans, may come from it.
    const QJsonObject object = document.object();
    for (const QString &key : notificationSwitchKeys()) {
        const QJsonValue value = object.value(key);
        // A missing switch reads as undefined, and a number or text is no boolean, so each of
        // these keeps the present setting: 1 or "true" does not turn a switch on.
        if (value.isBool())
            m_standardDefs->setBool(key, value.toBool());
    }
    m_standardDefs->synchronize();
}

// Deletes each notification record the fetch returns, without looking at its age or type. The
// alert subscriptions fire on creation, so they do not need the record afterwards.
void ZEBCloudController::_deleteStaleNotificationRecords()
{
    QPointer<ZEBCloudController> self(this);
    fetchAllRecordsOfType(notificationRecordType, [self](const std::optional<QList<ZEBCloudRecord>> &records,
                                                         const ZEBError &error) {
        if (!self || !self->m_database || error || !records || records->isEmpty())
            return;
        QStringList names;
        for (const ZEBCloudRecord &record : *records)
            names.append(record.recordName());
        // The store takes a bounded number of items per operation.
        for (qsizetype start = 0; start < names.size(); start += ZEBCloudDatabase::kMaxItemsPerOperation) {
            // The last batch is cut short by mid itself: if the limit were 400, 950 names would go
            // out as 400, 400 and 150.
            self->m_database->modifyRecords({}, names.mid(start, ZEBCloudDatabase::kMaxItemsPerOperation),
                                            [](const ZEBCloudRecord &, const ZEBError &) {},
                                            [self](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &deleteError) {
                if (!self)
                    return;
                self->setLastEncounteredError(deleteError);
                // The retry begins with a new fetch instead of keeping the names, so records
                // already deleted by other batches are not sent again. Without a waiting time from
                // the store nothing is repeated.
                if (deleteError.retryAfterSeconds() > 0) {
                    ZEBDispatch::after(retryDelay(deleteError), self, [self] {
                        if (self)
                            self->_deleteStaleNotificationRecords();
                    });
                }
            });
        }
    });
}
