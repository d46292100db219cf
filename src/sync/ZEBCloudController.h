#pragma once

#include "model/ZEBCloudControlling.h"
#include "model/ZEBCloudDownloadEngine.h"
#include "model/ZEBCloudObserver.h"
#include "platform/cloud/ZEBCloudDatabase.h"
#include "platform/cloud/ZEBCloudQueryCursor.h"
#include "platform/cloud/ZEBCloudRecord.h"
#include "platform/error/ZEBError.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/requests/ZEBSharedRequestStore.h"
#include "sync/ZEBRequestBook.h"

#include <QDateTime>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ZEBBaseSyncObject;
class ZEBCloudKeyValueStore;
class ZEBIdleTime;
class ZEBNotificationCenter;
class ZEBReachability;
class ZEBCookieStorage;
class ZEBDistributedNotificationCenter;
class ZEBDefaults;
class ZEBDownload;
class ZEBHostIdentityProvider;
class ZEBLocalDownload;
class ZEBRegisteredDevice;

// The one cloud controller of a process: it owns this Mac's device, the
// user's other devices, the download lists and the removals still to upload,
// keeps them in the app-group defaults, and brings the user's record store in
// line with them. The record classes reach it only through the operations
// below. Main thread only; every completion runs on the main thread.
//
// Only one sync step (a Mac sync, a device-change upload, a removal pass, a
// download step) runs at a time: `isSyncing` is held from its start until just
// before its completion. A Mac sync or an upload of new requests that finds it
// held queues until the step ends (callers of the Mac sync then share one);
// the other steps retry later (5 s for the syncs, a re-armed 2-s debounce for
// the uploads).
class ZEBCloudController : public QObject, public ZEBCloudControlling
{
    Q_OBJECT
public:
    using CompletionHandler = ZEBCloudControlling::CompletionHandler;
    using DeviceList = ZEBCloudControlling::DeviceList;
    using DownloadList = std::vector<std::shared_ptr<ZEBDownload>>;
    using LocalDownloadList = std::vector<std::shared_ptr<ZEBLocalDownload>>;
    using DownloadsByMac = ZEBDownloadsByMac;
    // All records of a type, or nullopt and the error.
    using RecordsCompletion = std::function<void(const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &error)>;

    // Where the controller keeps and finds its state. Everything but the
    // database has a process default; tests give two controllers their own
    // defaults suite and identity so that they act as two machines.
    struct Configuration
    {
        // The user's record store (not owned). Without one every cloud
        // operation fails with code 9 (no account).
        ZEBCloudDatabase *database = nullptr;
        // The app-group suite of the cloud cache; null = ZEBCorvaneCommons::userDefaults().
        ZEBDefaults *defaults = nullptr;
        // This machine's identity inputs; null = ZEBHostIdentity::provider().
        const ZEBHostIdentityProvider *identity = nullptr;
        // The extensions' variant; unset = ZEBCorvaneCommons::runsInExtension().
        std::optional<bool> extensionBuild;
        // An extension that answers only for the requests it makes itself
        // (the intents service) holds the computers' lists and its own
        // requests, never the requests the other programs keep: starting
        // and saving then cost the same whatever the user's history.
        bool ownRequestsOnly = false;
        // Ends the app when another device removed this Mac; null =
        // ZEBCorvaneCommons::resetAppAndQuit().
        std::function<void()> resetAppAndQuit;
        // Records per batch of a full fetch; 0 = the store's page size.
        int fetchBatchSize = 0;
        // The key-value store an older version left links in (not owned);
        // null = no legacy import.
        ZEBCloudKeyValueStore *keyValueStore = nullptr;
        // The cookie storage synced cookies go into; null = ZEBCookieStorage::shared().
        ZEBCookieStorage *cookieStorage = nullptr;
        // Where the extensions announce the requests they stored; null =
        // ZEBDistributedNotificationCenter::defaultCenter().
        ZEBDistributedNotificationCenter *distributedCenter = nullptr;
        // Where the user's notification switches live; null = ZEBDefaults::standard().
        ZEBDefaults *standardDefaults = nullptr;
        // Sleep and wake to follow (not owned); null = none.
        ZEBPowerEvents *powerEvents = nullptr;
        // How long the user has been away after a wake; null = ZEBIdleTime::shared().
        ZEBIdleTime *idleTime = nullptr;
        // The network monitor to follow (not owned); null = none.
        ZEBReachability *reachability = nullptr;
        // Where alerts of the other devices are shown (not owned); null = not shown.
        ZEBNotificationCenter *notificationCenter = nullptr;
    };

    // What an extension posts after storing a request in the app-group suite.
    static inline const QString shareExtensionDidAddURLNotification = QStringLiteral("ZEBCorvaneShareExtensionDidAddURL");

    // Keys of the cloud cache in the app-group defaults, in the order they are written.
    static inline const QString unassignedDownloadsKey = ZEBRequestBook::unassignedDownloadsKey;
    static inline const QString downloadsOnThisMacKey = ZEBRequestBook::downloadsOnThisMacKey;
    static inline const QString downloadsOnOtherMacsKey = ZEBRequestBook::downloadsOnOtherMacsKey;
    static inline const QString deletedDownloadsKey = ZEBRequestBook::deletedDownloadsKey;
    static inline const QString deletedMacsKey = ZEBRequestBook::deletedMacsKey;
    static inline const QString registeredCurrentMacKey = ZEBRequestBook::registeredCurrentMacKey;
    static inline const QString registeredMacsKey = ZEBRequestBook::registeredMacsKey;
    // The persisted subscription identifiers; each key names its property.
    static const QStringList &subscriptionIDKeys();
    // All seventeen keys of the cache, in writing order.
    static const QStringList &cacheKeys();

    static inline const QString macRecordType = QStringLiteral("Mac");
    static inline const QString downloadRecordType = QStringLiteral("Download");
    static inline const QString notificationRecordType = QStringLiteral("Notification");
    static inline const QString notificationPreferencesRecordType = QStringLiteral("NotificationPreferences");
    // Any value here keeps the initial sync from running.
    static inline const QString wasDisabledByDeletionKey = QStringLiteral("CorvaneWasDisabledByDeletion");
    // The four notification switches of the standard defaults, in "pJ" order.
    static const QStringList &notificationSwitchKeys();

    // The controller of the process (installed by whoever made it), or
    // nullptr before the app made one. The records reach the same one through
    // ZEBCloudControlling::sharedController().
    static ZEBCloudController *sharedController();
    // Installs the process's controller (the caller keeps ownership); nullptr uninstalls.
    static void setSharedController(ZEBCloudController *controller);

    // Builds or restores this Mac's identity and the cached lists (see the
    // creation steps in the source). Does not install itself as the shared controller.
    explicit ZEBCloudController(Configuration configuration, QObject *parent = nullptr);
    ~ZEBCloudController() override;

    // --- State -------------------------------------------------------------

    ZEBCloudDatabase *database() const { return m_database; }
    ZEBDefaults &defs() const { return *m_defs; }
    bool isExtensionBuild() const { return m_extensionBuild; }

    // The error of the last cloud operation; a null error after a success.
    virtual ZEBError lastEncounteredError() const { return m_lastEncounteredError; }
    // Records the error and announces a change.
    void setLastEncounteredError(const ZEBError &error);

    // A sync step runs, or the lists are not yet read from their file (a
    // step then waits for them).
    bool isSyncing() const { return stepRuns(); }
    void setIsSyncing(bool syncing)
    {
        if (syncing)
            m_isSyncing = true;
        else
            endSyncStep();
    }
    // Ends the running sync step; the callers queued for it go on, in order.
    void endSyncStep();
    // Runs `work` on the main thread once no sync step runs (at once when
    // none does), so that a caller queues instead of polling.
    void whenNoStepRuns(std::function<void()> work);
    bool isRefreshSync() const { return m_isRefreshSync; }
    void setIsRefreshSync(bool refresh) { m_isRefreshSync = refresh; }
    bool didSleep() const { return m_didSleep; }
    void setDidSleep(bool slept) { m_didSleep = slept; }
    bool didDisconnect() const { return m_didDisconnect; }
    void setDidDisconnect(bool disconnected) { m_didDisconnect = disconnected; }

    // This Mac; nullptr only in an extension whose app was never set up.
    std::shared_ptr<ZEBRegisteredDevice> localDevice() const override { return m_book.localDevice(); }
    void setLocalDevice(const std::shared_ptr<ZEBRegisteredDevice> &device) { m_book.localDevice() = device; }
    // The user's other devices, this Mac excluded, oldest first.
    DeviceList registeredDevices() const override { return m_book.registeredDevices(); }
    void setRegisteredDevices(const DeviceList &devices) { m_book.registeredDevices() = devices; }
    // Requests assigned to this Mac.
    virtual LocalDownloadList downloadsOnThisMac() const { return m_book.downloadsOnThisMac(); }
    void setDownloadsOnThisMac(const LocalDownloadList &downloads) { m_book.downloadsOnThisMac() = downloads; }
    // Requests assigned to other devices, by the device's record name.
    virtual DownloadsByMac downloadsOnOtherMacs() const { return m_book.downloadsOnOtherMacs(); }
    void setDownloadsOnOtherMacs(const DownloadsByMac &downloads) { m_book.downloadsOnOtherMacs() = downloads; }
    // Requests with no target device.
    virtual DownloadList unassignedDownloads() const { return m_book.unassignedDownloads(); }
    void setUnassignedDownloads(const DownloadList &downloads) { m_book.unassignedDownloads() = downloads; }
    // Requests removed here whose records are still to be deleted.
    DownloadList deletedDownloads() const { return m_book.deletedDownloads(); }
    void setDeletedDownloads(const DownloadList &downloads) { m_book.deletedDownloads() = downloads; }
    // Devices removed here whose records are still to be deleted.
    DeviceList deletedMacs() const { return m_book.deletedMacs(); }
    void setDeletedMacs(const DeviceList &devices) { m_book.deletedMacs() = devices; }

    // The ten persisted subscription identifiers, by their key (see
    // subscriptionIDKeys()); a null text when none is saved.
    QString subscriptionID(const QString &key) const { return m_subscriptionIDs.value(key); }
    void setSubscriptionID(const QString &key, const QString &identifier);
    QString notificationPreferencesSubID() const { return m_notificationPreferencesSubID; }
    void setNotificationPreferencesSubID(const QString &identifier) { m_notificationPreferencesSubID = identifier; }

    // Debounce tokens: a delayed upload runs only while its token is still the
    // one it set. Setting a token to "now" always moves it forward, so two
    // calls in the same instant never share one.
    QDateTime updateMacNameChangesSyncControlDate() const override { return m_updateMacNameChangesSyncControlDate; }
    void setUpdateMacNameChangesSyncControlDate(const QDateTime &date) override { m_updateMacNameChangesSyncControlDate = date; }
    QDateTime updateDeleteMacsSyncControlDate() const { return m_updateDeleteMacsSyncControlDate; }
    void setUpdateDeleteMacsSyncControlDate(const QDateTime &date) { m_updateDeleteMacsSyncControlDate = date; }
    QDateTime updateDownloadsSyncControlDate() const { return m_updateDownloadsSyncControlDate; }
    void setUpdateDownloadsSyncControlDate(const QDateTime &date) { m_updateDownloadsSyncControlDate = date; }
    QDateTime updateRemoveDownloadsSyncControlDate() const { return m_updateRemoveDownloadsSyncControlDate; }
    void setUpdateRemoveDownloadsSyncControlDate(const QDateTime &date) { m_updateRemoveDownloadsSyncControlDate = date; }

    // --- Observers -----------------------------------------------------------

    // nullptr is ignored; an observer already registered is not added again.
    virtual void addCloudObserver(ZEBCloudObserver *observer);
    void removeCloudObserver(ZEBCloudObserver *observer) override;
    std::vector<ZEBCloudObserver *> cloudObservers() const { return m_cloudObservers; }
    // Sends cloudControllerUpdatedMacs (a copy of registeredDevices) to every observer.
    void notifyObserversOfUpdatedMacs(const ZEBError &error);
    // Sends cloudControllerHasDownloadsForThisMac (the three lists) to every observer.
    void notifyObserversOfDownloads(const ZEBError &error);

    // --- Frame ---------------------------------------------------------------

    // Every record of a type, following the store's cursors; a failed batch
    // drops what came before it.
    void fetchAllRecordsOfType(const QString &recordType, RecordsCompletion completion);
    // Writes the cloud cache: the request lists' changed rows at once, the
    // other keys with the suite's next write. False when the lists could not
    // be written within their bounded wait: then none of their changes was,
    // and the next call tries them again.
    bool _updateUserDefaults();
    // The same, and `done` hears whether the request lists' changes were
    // written (with the reason when not), later, on the main thread.
    void _updateUserDefaultsThen(std::function<void(bool saved, const QString &reason)> done);
    // Every wait for the request lists' file from now on ends by `deadline`
    // too: a caller that owes an answer in time waits once.
    void setRowFileDeadline(QDeadlineTimer deadline) { m_book.setDeadline(deadline); }
    // The quit: writes the lists' last changes, waiting at most `waitMs`; what
    // could not be written is written at the next start.
    void finishRowFile(int waitMs) { m_book.finish(waitMs); }
    // Whether the lists were read from their file yet.
    bool rowsLoaded() const { return m_book.isLoaded(); }
    // The error of a request that was not kept because the shared lists
    // could not be written; nothing of it was stored.
    static ZEBError sharedListsBusyError(const QString &reason = {});
    static bool isSharedListsBusyError(const ZEBError &error);
    // Why the last write of the request lists failed; null when it went
    // through. An add that left this set kept nothing of its link.
    ZEBError lastSharedListsError() const;
    // The request lists' file this process found damaged and set aside (or
    // found set aside by another program that has not told its user), once:
    // whoever takes it tells the user.
    std::optional<ZEBSharedRequestStore::SetAside> takeSharedListsSetAside();
    // Lower-case hex SHA-256 of the UTF-8 text; "" for an empty text.
    static QString _hashOfString(const QString &text);

    // --- Mac records -----------------------------------------------------------

    // Fetches every Mac record and merges it into this Mac and the device list;
    // creates this Mac's record when it is missing.
    void syncMacsWithCompletionHandler(CompletionHandler completionHandler);
    // This Mac's status in its record: 3 offline, 2 sleeping, 1 available.
    void setThisMacOfflineWithCompletionHandler(std::function<void()> completionHandler) override;
    void _setThisMacSleepingWithCompletionHandler(std::function<void()> completionHandler);
    void _setThisMacAwakeWithCompletionHandler(std::function<void()> completionHandler);
    // The Mac record's "aD" text: "st:<status>;cM:<0|1>;ios:<0|1>".
    static QString _additionalMacDataStringFromMacObject(const ZEBRegisteredDevice &device);
    // Tolerant reader: pieces without ':' are skipped, a value that is not a
    // number reads as 0, a missing key as absent.
    static QMap<QString, qint64> _additionalMacDataDictFromString(const QString &text);
    // Whether a Mac record (its name and identity digests) is this device.
    static bool recordMatchesDevice(const QString &recordName, const QString &macAddress, const QString &serialNumber,
                                    const ZEBRegisteredDevice &device);

    // --- Device rename and removal ------------------------------------------

    // Uploads pending device changes, debounced by 2 s. The device and the
    // name are not used: the device's own rename has already changed it.
    void changeNameOfMac(const std::shared_ptr<ZEBRegisteredDevice> &device, const QString &name,
                         CompletionHandler completionHandler) override;
    // The upload of device changes itself, without debounce.
    void _syncMacNameChangesWithCompletionHandler(CompletionHandler completionHandler) override;
    // Removes a device and its requests (debounced by 2 s); no device flushes
    // pending removals.
    void deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device, CompletionHandler completionHandler) override;
    // The removal pass itself.
    void _deleteMacsWithCompletionHandler(CompletionHandler completionHandler);

    // --- Download records -------------------------------------------------------

    // The Download record's "aD" text of a request: pretty JSON, `"key" : value`,
    // with the state written as "s<N>" (state 1 as 2).
    static QString _additionalDownloadDataFromDownload(const ZEBDownload &download);
    static QString _additionalDownloadDataFromDictionary(const QVariantMap &dictionary);
    // The members of an "aD" text; nullopt when absent, empty, not JSON or not an object.
    static std::optional<QVariantMap> _additionalDownloadDataDictionaryFromData(const QString &text);
    // Request → record: sets "mID", "url", "fN" and "aD" on `record` (a new
    // record when null), leaving every other field as it is.
    static ZEBCloudRecord recordFromDownload(const ZEBDownload &download, ZEBCloudRecord record = {});
    // Record → request: fills the request's synced fields from the record.
    static void fillDownloadFromRecord(ZEBDownload &download, const ZEBCloudRecord &record);

    // --- Download requests ---------------------------------------------------------

    // Makes one request per Mac (one unassigned request without Macs), puts
    // them into the lists, tells the observers and uploads them once no other
    // sync step runs. The completion gets the upload's result.
    void addDownloadAtURL(const QUrl &url, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                          const QUrl &localDestination, const QString &fromDeviceID,
                          CompletionHandler completionHandler) override;
    // The same; `kept` hears, before the upload, whether the request's row was
    // written (a null error) or why nothing of it was kept.
    virtual void addDownloadAtURLReportingKept(const QUrl &url, const DeviceList &macs, const QUrl &localDestination,
                                       const QString &fromDeviceID, CompletionHandler completionHandler,
                                       std::function<void(const ZEBError &)> kept);
    // Per link given to addUnassignedDownloadsAtURLs, in the same order: no
    // error when its request reached the store, else the error its own save
    // met (the operation's, or the store's error for its record alone).
    using LinkErrorsCompletion = std::function<void(const std::vector<ZEBError> &errors)>;
    // One unassigned request per link, each made as addDownloadAtURL makes
    // it (a title only from the link check's cache), with the lists persisted
    // once and every request uploaded in the same save (split only where the
    // store's limit per operation demands it) once no other sync step runs.
    // The completion runs after that save has answered.
    void addUnassignedDownloadsAtURLs(const QList<QUrl> &urls, LinkErrorsCompletion completion);
    // A finished request that was deleted comes back as it was, in the list
    // of its Mac, and goes up as a new record (see ZEBCloudControlling).
    void restoreDownload(const std::shared_ptr<ZEBDownload> &removed, const std::shared_ptr<ZEBRegisteredDevice> &mac,
                         CompletionHandler completionHandler) override;
    // Share links of the file-hosting, document and storage services turned
    // into direct-download or export links; any other link unchanged. The
    // three domains are settings (see linkRewriteDomainKeys()).
    static QUrl rewrittenDownloadURL(const QUrl &url);
    // Standard-defaults keys of the file-hosting, document and storage domains.
    static const QStringList &linkRewriteDomainKeys();
    // Saves every request that has never reached the store.
    void syncUnsyncedDownloadsToCloudWithCompletionHandler(CompletionHandler completionHandler);

    // Uploads every changed download request (debounced: 2 s, 0.01 s during a
    // refresh sync; a superseded call completes with success).
    void updateDownloadsWithCompletionHandler(CompletionHandler completionHandler) override;
    // The upload of changes itself, without debounce.
    void _syncUpdatedDownloads(CompletionHandler completionHandler);
    // Marks a request cancelled through its own update operation.
    void cancelDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler);
    // Removes a request locally and from the cloud; no request flushes pending removals.
    void removeDownload(const std::shared_ptr<ZEBDownload> &download, CompletionHandler completionHandler) override;
    // Deletes the records of the removed requests that reached the store.
    void _removeDownloadsWithCompletionHandler(CompletionHandler completionHandler);

    // --- Download sync ---------------------------------------------------------

    // Sends local work up (removals, new requests, changes), then fetches every
    // Download record and merges it into the three lists.
    void syncDownloadsWithCompletionHandler(CompletionHandler completionHandler);
    void forceUpdateDownloads();
    // The fetch and merge step alone; waits while another sync step runs.
    void updateDownloadsFromCloudWithCompletionHandler(CompletionHandler completionHandler);

    // Puts the requests another program put into the shared lists since this
    // one last looked, and that the lists lack, into the lists, and takes out
    // those it removed and this one left as they were; touches neither the
    // store nor the suite.
    void reloadDownloadsFromShareExtension();
    // The same; `done` runs once the rows were taken in.
    void reloadDownloadsFromShareExtension(std::function<void()> done);
    // Turns links an older version left in the key-value store into
    // unassigned requests and removes their keys.
    void _handleLegacyDownloads();

    // --- Cookies -----------------------------------------------------------------

    static inline const QString cookieRecordType = QStringLiteral("Cookie");

    // Imports the cookies of every Cookie record into the shared storage; the
    // first record this Mac has not taken in yet clears the storage first.
    virtual void syncCookiesDownFromCloudWithCompletionHandler(CompletionHandler completionHandler);
    // Writes the cookies into their domains' records; other domains stay.
    void addAndUpdateCookies(const QList<QNetworkCookie> &cookies, CompletionHandler completionHandler);
    // Removes every cookie here and every Cookie record.
    void deleteAllCookiesWithCompletionHandler(CompletionHandler completionHandler);
    // The "cp" text of a record: a compact JSON array of property objects,
    // dates as "zebdate-<seconds since the reference date>".
    static QString _JSONStringFromCookies(const QList<QNetworkCookie> &cookies);
    // The cookies of a "cp" text; objects no site could have set are left out.
    static QList<QNetworkCookie> cookiesFromJSONString(const QString &text);
    void _addCookiesFromJSONString(const QString &text);
    static std::map<QString, QList<QNetworkCookie>> _cookiesByDomain(const QList<QNetworkCookie> &cookies);
    // The record name of a cookie's domain ("" for none).
    static QString cookieRecordName(const QNetworkCookie &cookie);
    // Lower-case hex MD5 of the lower-cased text's UTF-8; null for null.
    static QString _md5OfString(const QString &text);
    // Equal domain, path, value and name (absent and empty count as the same).
    static bool isEqualToCookie(const QNetworkCookie &a, const QNetworkCookie &b);
    ZEBCookieStorage &cookieStorage() const;
    // Seconds since the reference date of the last cookie exchange; 0 at launch.
    static double lastCookieSyncTime();
    static void setLastCookieSyncTime(double seconds);
    // Writes one cross-device notification record about a request or a device.
    void postRemoteNotificationOfType(int type, const std::shared_ptr<ZEBBaseSyncObject> &referenceObject,
                                      CompletionHandler completionHandler) override;

    // How often the removal pass starts over after a conflict (codes 2, 11,
    // 14) before it gives up with the error.
    static constexpr int kMaxRemovalRetries = 3;

    // --- Notification records and subscriptions ----------------------------------

    // Sets up the subscriptions, adopting the user's stored switches.
    void setupSubscriptions();
    // Makes this Mac's notification switches the user's and rebuilds the
    // subscriptions that carry them to the other devices.
    virtual void updateSubscriptions();
    // Re-reads the subscriptions, re-makes the silent ones that differ and,
    // when this Mac decides (fromThisMac, or no preferences record yet), the
    // alert ones the switches ask for; otherwise adopts the stored switches.
    void updateSubscriptionsSettingThemFromThisMac(bool fromThisMac);
    // One subscription change, retried after a retry-after hint; saves the
    // preferences record after a complete success.
    void commitSubscriptionsWithSave(const QList<ZEBCloudSubscription> &save, const QStringList &remove,
                                     const std::optional<ZEBCloudRecord> &prefsRecord);
    // Takes the notification switches from a "pJ" text: only the four
    // switches, only boolean values; every other key is ignored.
    void _updateUserDefaultsWithSubscriptionDefaultsString(const QString &text);
    // Deletes every Notification record.
    void _deleteStaleNotificationRecords();
    // The subscription as this system defines it (identifier, record type,
    // predicate, options, push contents).
    static ZEBCloudSubscription silentSubscription(const QString &recordType);
    static ZEBCloudSubscription alertSubscription(int type);
    // The fixed identifier of each subscription property key (the four silent
    // ones, then the seven alert ones).
    static QString fixedSubscriptionID(const QString &key);

    // --- Pushes ---------------------------------------------------------------------

    // Applies one push of the store: the silent ones change the lists (or start
    // the sync that covers them), the alert ones are shown.
    void handleRemoteNotification(const QVariantMap &userInfo);
    // Withdraws the shown notification that belongs to a record.
    void _removePushUserNotificationWithReferenceID(const QString &recordName);
    // How often a push that arrives during a sync is put off by 5 s before a
    // full sync runs instead.
    static constexpr int kMaxPushRedeliveries = 12;

    // --- Chains, power and network -------------------------------------------------

    // Cookies, subscriptions and the full chain, unless the app was disabled.
    void startInitialSync();
    // Pending removals, device changes, Macs, cookies, downloads; then clears
    // the refresh, sleep and disconnect flags.
    void doFullSync();
    void forceUpdateMacs();
    // Installs the engine that pauses and resumes transfers for sleep (not owned).
    void setDownloadEngine(ZEBCloudDownloadEngine *engine);
    // Sleep is about to begin: this Mac is marked sleeping and the other
    // devices told before `delay` is let go (or a cap below the system's limit passes).
    void systemWillSleep(const ZEBSleepDelayHold &delay);
    void systemDidWake();
    // One check of the wake routine for the wake at `date`.
    void _wakeUpRoutineWithDate(const QDateTime &date);
    // The network monitor's status: 0 unreachable.
    void reachabilityStatusChanged(quint64 status);
    bool isGoingToSleep() const { return m_goingToSleep; }

    // --- Delete all ---------------------------------------------------------------

    // Removes every record, subscription and key-value entry of the user, the
    // cloud cache and the shared cookies. Completes once, on the main thread.
    void deleteAllDataWithCompletionHandler(CompletionHandler completionHandler);
    static constexpr int kDeleteAllSliceSize = 350;

signals:
    void lastEncounteredErrorChanged();
    // A set-aside of the request lists' file waits to be told (takeSharedListsSetAside).
    void sharedListsSetAside();

protected:
    // A controller with no store, identity or cache (test doubles): its
    // lists start empty and every cloud operation fails.
    explicit ZEBCloudController(QObject *parent = nullptr);

private:
    friend class ZEBCloudObserver;
    struct Identity {
        QString name;
        QString macAddress;
        QString serialNumber;
        int type = 0;
    };

    void restoreCache();
    bool stepRuns() const { return m_isSyncing || m_rowsLoading; }
    void runStepWaiters();
    bool m_rowsLoading = false;
    // After each call of the row file: a file started afresh is given all
    // that this process holds, and a set-aside is announced.
    void afterRowFileCall();
    bool m_rowFileWriteBackQueued = false;
    void buildOrRestoreLocalDevice();
    Identity currentIdentity() const;
    std::shared_ptr<ZEBRegisteredDevice> makeNewIdentity(const Identity &identity) const;
    void archiveLocalDevice();
    void resetAppAndQuit();
    // The error a cloud operation reports when there is no store.
    static ZEBError noDatabaseError();
    static void callLater(CompletionHandler completion, bool success, const ZEBError &error);
    static void finishNow(const CompletionHandler &completion, bool success, const ZEBError &error)
    {
        if (completion)
            completion(success, error);
    }
    // Moves a token to now, or just past its previous value; returns it.
    static QDateTime renewToken(QDateTime &token);
    // Runs run after the delay unless a later call renewed the same control
    // date meanwhile: that call carries this one's work along, so this one
    // completes as done.
    void afterDebounce(QDateTime &controlDate, double seconds, CompletionHandler completionHandler,
                       std::function<void(CompletionHandler completionHandler)> run);

    void fetchBatch(const QString &recordType, const std::shared_ptr<QList<ZEBCloudRecord>> &records,
                    const ZEBCloudQueryCursor &cursor, RecordsCompletion completion);

    // Mac sync.
    void mergeMacRecords(const QList<ZEBCloudRecord> &records, CompletionHandler completionHandler);
    void finishMacSync(const QList<ZEBCloudRecord> &records, CompletionHandler completionHandler);
    void createThisMacsRecord(std::function<void()> finish);
    void adoptSavedRecord(const ZEBCloudRecord &record);
    void applyMacRecord(ZEBRegisteredDevice &device, const ZEBCloudRecord &record) const;
    void renameThisMacToHostName();
    void updateThisMacStatus(int status, std::function<void()> completionHandler);

    // Device uploads.
    DeviceList changedDevices() const;
    void saveChangedMacRecords(const DeviceList &changed, const QHash<QString, ZEBCloudRecord> &records,
                               CompletionHandler completionHandler);
    void dropVanishedDevice(const QString &recordName);
    struct Recreation {
        QUrl url;
        QString fromDeviceID;
    };
    // What earlier attempts of a removal pass deleted: the requests to give
    // back and the devices whose lists go.
    struct RemovalCarry {
        std::vector<Recreation> entries;
        QStringList macIDs;
    };
    void runDeleteMacsPass(int attempt, RemovalCarry carry, CompletionHandler completionHandler);
    void giveUpDeleteMacsPass(const ZEBError &error, RemovalCarry carry, CompletionHandler completionHandler);
    void recreateRequests(std::vector<Recreation> entries, const QStringList &deletedMacRecordNames,
                          CompletionHandler completionHandler);

    void waitAndUploadNewRequests(CompletionHandler completionHandler);
    // Makes the requests of addDownloadAtURL and puts them into the lists,
    // without persisting, uploading or telling anyone.
    std::vector<std::shared_ptr<ZEBDownload>> makeRequests(const QUrl &givenURL, const DeviceList &macs,
                                                           const QUrl &localDestination, const QString &fromDeviceID);
    void registerUndoOfAdd(const std::vector<std::shared_ptr<ZEBDownload>> &made);
    void raceTitleAgainstUpload(const std::shared_ptr<ZEBDownload> &titled, CompletionHandler completionHandler);
    // Download sync. `fromChain`: started by the download sync chain, so a
    // request that still cannot be saved does not start the chain again.
    void updateDownloads(bool fromChain, CompletionHandler completionHandler);
    void syncUpdatedDownloads(bool fromChain, CompletionHandler completionHandler);
    // The phases of syncUpdatedDownloads, in order.
    struct ChangedRequests {
        DownloadList collected;
        bool anyNeverSynced = false;
    };
    void syncMacsBeforeChanges(bool fromChain, CompletionHandler completionHandler);
    ChangedRequests changedRequests() const;
    // False when the upload does not run now; the completion is then taken care of.
    bool mayUploadChanges(const ChangedRequests &changed, bool fromChain, CompletionHandler &completionHandler);
    void fetchStoredCopies(const DownloadList &collected, bool fromChain, CompletionHandler completionHandler);
    void recoverFromChangeFetchError(const ZEBError &error, const DownloadList &collected,
                                     const QHash<QString, std::shared_ptr<ZEBDownload>> &byName, bool fromChain,
                                     CompletionHandler completionHandler);
    // Takes in the stored copies that are newer; gives the records to save for the others.
    QList<ZEBCloudRecord> mergeStoredCopies(const QHash<QString, ZEBCloudRecord> &fetched,
                                            const QHash<QString, std::shared_ptr<ZEBDownload>> &byName);
    void saveChangedRecords(const QList<ZEBCloudRecord> &toSave, const QHash<QString, std::shared_ptr<ZEBDownload>> &byName,
                            bool fromChain, CompletionHandler completionHandler);
    void mergeDownloadRecords(const QList<ZEBCloudRecord> &records, CompletionHandler completionHandler);
    void finishDownloadMerge(CompletionHandler completionHandler);
    std::shared_ptr<ZEBLocalDownload> localCopyOf(const ZEBDownload &download, bool keepSyncState) const;
    void moveAssignedOutOfUnassigned();
    void insertForOtherMac(const std::shared_ptr<ZEBDownload> &download);
    void uploadNewRequests(bool afterMacSync, CompletionHandler completionHandler);
    void finishNewRequestUpload(const ZEBError &operationError, const std::vector<std::pair<QString, ZEBError>> &failed,
                                CompletionHandler completionHandler);
    // A request as a save sent it: the synced fields it had then.
    struct SentRequest {
        std::shared_ptr<ZEBDownload> download;
        QVariantMap fields;
    };
    static QVariantMap syncedFieldsOf(const ZEBCloudRecord &record);
    // The answer of a save for one request: synced only when it has not
    // changed since the save was made.
    void takeSavedRecord(const SentRequest &sent, const ZEBCloudRecord &record);
    // The store already held the request's name: the stored record is this
    // request, and whichever side is newer wins.
    void adoptStoredRecord(const SentRequest &sent, const ZEBCloudRecord &record);

    // Pushes.
    void handlePush(const QVariantMap &userInfo, int redelivery);
    void showAlertPush(const QVariantMap &userInfo);
    void processMacPush(int reason, const QString &recordName, const QVariantMap &fields);
    void processDownloadPush(int reason, const QString &recordName, const QVariantMap &fields);
    void processCookiePush(int reason, const QString &recordName, const QVariantMap &fields);
    void refreshDownloadFromRecord(const std::shared_ptr<ZEBDownload> &download);
    void freshnessSync();
    void persistAndTell();
    void removeOldNotificationsAbout(const QString &recordName);
    // Subscriptions.
    QString storedSubscriptionID(const QString &key) const;
    void storeRecognisedSubscription(const ZEBCloudSubscription &subscription);
    bool notificationSwitch(const QString &key) const;
    QString notificationSwitchesJSON() const;
    void savePreferencesRecord(const ZEBCloudRecord &record, const QString &failureLog);
    // Chains and power.
    void fullSyncStep(int step, const ZEBError &downloadError);
    void finishFullSync(const ZEBError &downloadError);
    void wakeUpUserIsBack();
    // Delete all.
    void deleteAllFetch(int typeIndex, std::shared_ptr<QStringList> names, QStringList subscriptionIDs,
                        std::shared_ptr<CompletionHandler> completion);
    void deleteAllFinish(const QStringList &subscriptionIDs, std::shared_ptr<CompletionHandler> completion);
    // The cookies' seen list.
    static QString cookieSeenListKey();
    // Hands every Cookie record to then, which runs only while the controller
    // lives; a missing store or a failed fetch completes with its error instead.
    using CookieRecordsContinuation =
        std::function<void(const QList<ZEBCloudRecord> &records, const CompletionHandler &completionHandler)>;
    void fetchCookieRecords(CompletionHandler completionHandler, CookieRecordsContinuation then);
    // Saves and deletes Cookie records; whenAllDone runs, and the completion
    // succeeds, only when every one of them went through.
    void modifyCookieRecords(const QList<ZEBCloudRecord> &toSave, const QStringList &toDelete, const QString &shortfall,
                             CompletionHandler completionHandler,
                             std::function<void(const QList<ZEBCloudRecord> &saved)> whenAllDone);
    static QString cookieSeenEntry(const ZEBCloudRecord &record);

    QPointer<ZEBCloudDatabase> m_database;
    QPointer<ZEBCloudKeyValueStore> m_keyValueStore;
    QPointer<ZEBCookieStorage> m_cookieStorage;
    ZEBDefaults *m_defs = nullptr;
    const ZEBHostIdentityProvider *m_identity = nullptr;
    bool m_extensionBuild = false;
    bool m_ownRequestsOnly = false;
    std::function<void()> m_resetAppAndQuit;
    int m_fetchBatchSize = 0;

    ZEBError m_lastEncounteredError;
    bool m_isSyncing = false;
    bool m_isRefreshSync = true;
    bool m_didSleep = false;
    bool m_didDisconnect = false;

    // Every list of requests and computers, and their rows in the row file.
    ZEBRequestBook m_book;
    QMap<QString, QString> m_subscriptionIDs;
    QString m_notificationPreferencesSubID;

    QDateTime m_updateDownloadsSyncControlDate;
    QDateTime m_updateMacNameChangesSyncControlDate;
    QDateTime m_updateDeleteMacsSyncControlDate;
    QDateTime m_updateRemoveDownloadsSyncControlDate;

    std::vector<ZEBCloudObserver *> m_cloudObservers;
    // Work waiting for the running sync step to end, and the Mac-sync
    // callers waiting to share the next Mac sync.
    std::vector<std::function<void()>> m_stepWaiters;
    std::vector<CompletionHandler> m_macSyncWaiters;
    void startQueuedMacSync();
    // A save's answer found a request changed meanwhile; its change upload follows.
    bool m_pendingChangeAfterUpload = false;

    ZEBDefaults *m_standardDefs = nullptr;
    ZEBIdleTime *m_idleTime = nullptr;
    QPointer<ZEBNotificationCenter> m_notificationCenter;
    ZEBCloudDownloadEngine *m_engine = nullptr;
    QPointer<QObject> m_engineObject;
    bool m_goingToSleep = false;
    QDateTime m_wakeDate;
    // Cookie uploads of other devices whose records are still arriving, by batch key.
    struct CookieBatch {
        int received = 0;
        int expected = 0;
        QStringList recordNames;
    };
    QMap<QString, CookieBatch> m_pendingCookieBatches;
    QDateTime m_lastCookiePushDate;
};
