// Subscriptions, notification records, pushes, the sync chains with sleep,
// wake and the network, and the removal of all cloud data, on the real store.
#include "SyncTestSupport.h"

#include "ZEBTestNotificationServer.h"

#include "CorvaneBuildConfig.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/system/ZEBReachability.h"

#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>

using namespace SyncTest;

namespace {

const QString kFailedSwitch = QStringLiteral("wantsFailedDLRemoteNotifications");
const QString kDeviceSwitch = QStringLiteral("wantsDeviceRemoteNotifications");

// Sorts the IDs so a result can be compared with a fixed list. If no answer comes within kWaitMs
// it returns a single "<no answer>" entry, so a silent store can never pass for one without
// subscriptions.
QStringList subscriptionIDsIn(ZEBCloudDatabase &database)
{
    std::optional<QStringList> ids;
    database.fetchAllSubscriptions([&](const QList<ZEBCloudSubscription> &subscriptions, const ZEBError &) {
        QStringList list;
        for (const auto &subscription : subscriptions)
            list.append(subscription.subscriptionID());
        list.sort();
        ids = list;
    });
    ZEBTestSupport::waitUntil([&] { return ids.has_value(); }, kWaitMs);
    return ids.value_or(QStringList{QStringLiteral("<no answer>")});
}

// Uses a separate done flag because an empty result is a valid answer: it means the fetch finished
// and no subscription had this ID.
std::optional<ZEBCloudSubscription> subscriptionIn(ZEBCloudDatabase &database, const QString &id)
{
    std::optional<ZEBCloudSubscription> found;
    bool done = false;
    database.fetchAllSubscriptions([&](const QList<ZEBCloudSubscription> &subscriptions, const ZEBError &) {
        for (const auto &subscription : subscriptions)
            if (subscription.subscriptionID() == id)
                found = subscription;
        done = true;
    });
    ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs);
    return found;
}

// A missing result, whether from an error or from a timeout, comes back as an empty list. Callers
// that expect a record therefore poll for the size they need.
QList<ZEBCloudRecord> recordsOf(ZEBCloudController &controller, const QString &type)
{
    std::optional<QList<ZEBCloudRecord>> result;
    bool done = false;
    controller.fetchAllRecordsOfType(type, [&](const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &) {
        result = records;
        done = true;
    });
    ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs);
    return result.value_or(QList<ZEBCloudRecord>());
}

// Sorted in the same way as the result of subscriptionIDsIn(), so the two lists compare with ==.
// Ten IDs are listed; the alert for a changed device status is left out because its switch is off
// in these tests.
const QStringList kAllButDeviceAlerts = [] {
    QStringList ids = {"macPushSub", "dlPushSub",   "ckPushSub",  "ntPushSub",   "dlfinshub",
                       "dlfininbrowsub", "dlfininownapp", "dlfinwrule", "dlfailedsub", "dlfailextsub"};
    ids.sort();
    return ids;
}();

// A push of one of the silent subscriptions, as the store sends it.
QVariantMap push(const QString &subscription, int reason, const QString &recordName, const QVariantMap &fields)
{
    // The reason in "fo" is 1 for a creation and 3 for a deletion in the pushes built here. Record
    // "R1" gives the notification ID "R1-push", and "af" is present only when there are fields to
    // carry.
    QVariantMap query{{"sid", subscription}, {"rid", recordName}, {"fo", reason}};
    if (!fields.isEmpty())
        query.insert(QStringLiteral("af"), fields);
    return {{"aps", QVariantMap{{"content-available", 1}}}, {"ck", QVariantMap{{"nid", recordName + "-push"}, {"qry", query}}}};
}

// Counts the calls a sleep and a wake make on the download engine. It does nothing with the hold
// it is given, so the length of the sleep delay depends on the controller's own work.
class RecordingEngine : public QObject, public ZEBCloudDownloadEngine
{
public:
    int cancelled = 0;
    int restarted = 0;
    void cancelDownloadsDueToSystemSleep(const ZEBSleepDelayHold &) override { ++cancelled; }
    void restartDownloadsCancelledDueToSystemSleep() override { ++restarted; }
};

class LiveSync : public SyncFixture
{
protected:
    // Both machines know each other and carry the subscriptions.
    void pair(Machine &a, Machine &b)
    {
        // A has to sync twice. Its first sync writes A's record, B's sync then reads A and writes
        // B, and A's second sync finds B.
        ASSERT_TRUE(a.syncMacs());
        ASSERT_TRUE(b.syncMacs());
        ASSERT_TRUE(a.syncMacs());
        a->setupSubscriptions();
        // B must not start before the switches record is stored. It would otherwise find no
        // switches to adopt, and which Mac decides would depend on timing.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return recordsOf(*a, QStringLiteral("NotificationPreferences")).size() == 1; }, kWaitMs));
        b->setupSubscriptions();
        for (Machine *m : {&a, &b}) {
            // The IDs arrive asynchronously, so both controllers are polled until they hold the
            // download, Mac and preferences subscriptions. Without these IDs a later push could
            // not be matched to its kind.
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
                return (*m)->subscriptionID(QStringLiteral("downloadSubscriptionID")) == QStringLiteral("dlPushSub")
                    && (*m)->subscriptionID(QStringLiteral("macSubscriptionID")) == QStringLiteral("macPushSub")
                    && (*m)->notificationPreferencesSubID() == QStringLiteral("ntPushSub");
            }, kWaitMs));
        }
    }
};

} // namespace

// A decides first, B then adopts A's stored switches, and at last a change on A travels to B by
// push. The three stages build on each other, so their order matters.
TEST_P(LiveSync, SubscriptionsFollowTheMacThatDecidesAndOthersAdoptItsSwitches)
{
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'));
    Machine &b = machine(QStringLiteral("B"), QStringLiteral("SB"), address('b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());

    // A fresh store: four silent subscriptions, the alerts A's switches allow, the switches record.
    a->setupSubscriptions();
    // The switches record serves as the signal that the setup is done. The list of subscriptions
    // is read right after it without another wait, so this relies on the record being written
    // after the subscriptions.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return recordsOf(*a, QStringLiteral("NotificationPreferences")).size() == 1; }, kWaitMs));
    EXPECT_EQ(subscriptionIDsIn(*a.store), kAllButDeviceAlerts);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a->subscriptionID(QStringLiteral("remoteDLFailedSubID")) == QStringLiteral("dlfailedsub"); }, kWaitMs));
    // The device switch is off, so no subscription was made and no ID was remembered for it.
    EXPECT_TRUE(a->subscriptionID(QStringLiteral("remoteDeviceStatusChangedSubID")).isNull());
    const auto failed = subscriptionIn(*a.store, QStringLiteral("dlfailedsub"));
    ASSERT_TRUE(failed.has_value());
    // Comparing with alertSubscription(3) checks that the store returns what was sent. The
    // predicate and the action key are then spelled out, because a wrong value in
    // alertSubscription() itself would pass the first comparison.
    EXPECT_EQ(*failed, ZEBCloudController::alertSubscription(3));
    EXPECT_EQ(failed->predicate(), QStringLiteral("type == 3"));
    EXPECT_EQ(failed->notificationInfo().alertActionLocalizationKey, QStringLiteral("Retry"));
    // The record keeps the switches as JSON text in its "pJ" field: four entries, with real
    // booleans rather than numbers or strings.
    const QJsonObject stored = QJsonDocument::fromJson(
        recordsOf(*a, QStringLiteral("NotificationPreferences")).first().object(QStringLiteral("pJ")).toString().toUtf8()).object();
    EXPECT_EQ(stored.size(), 4);
    EXPECT_EQ(stored.value(kFailedSwitch), QJsonValue(true));
    EXPECT_EQ(stored.value(kDeviceSwitch), QJsonValue(false));

    // B starts later with other switches: it takes the stored ones and adds nothing.
    b.standard->setBool(kFailedSwitch, false);
    // B starts with both switches opposite to the stored ones, true for failures and false for
    // devices, so taking them over shows as a change in each.
    b.standard->setBool(kDeviceSwitch, true);
    b->setupSubscriptions();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return b.standard->boolValue(kFailedSwitch); }, kWaitMs));
    // Checked without a wait: both switches have to be applied together, once the failure switch
    // has changed.
    EXPECT_FALSE(b.standard->boolValue(kDeviceSwitch));
    // B learns the ID of a subscription it did not create. The list in the store and the single
    // switches record stay as A left them.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return b->subscriptionID(QStringLiteral("cookieSubscriptionID")) == QStringLiteral("ckPushSub"); }, kWaitMs));
    EXPECT_EQ(subscriptionIDsIn(*a.store), kAllButDeviceAlerts);
    EXPECT_EQ(recordsOf(*a, QStringLiteral("NotificationPreferences")).size(), 1);

    // A switches record written elsewhere changes nothing but the switches, and only with booleans.
    b->_updateUserDefaultsWithSubscriptionDefaultsString(
        QStringLiteral(R"({"wantsDeviceRemoteNotifications": "yes", "downloadFolder": "/tmp/elsewhere",
                           "rules": [1], "wantsFailedDLRemoteNotifications": false})"));
    // Of the four entries in the text only the last one takes effect. "downloadFolder" and "rules"
    // are not switches and must not reach the defaults, and "yes" is a string, so the device
    // switch keeps its false.
    EXPECT_FALSE(b.standard->isStored(QStringLiteral("downloadFolder")));
    EXPECT_FALSE(b.standard->isStored(QStringLiteral("rules")));
    EXPECT_FALSE(b.standard->boolValue(kDeviceSwitch));
    EXPECT_FALSE(b.standard->boolValue(kFailedSwitch));
    // Puts the switch back to true. The wait for false at the end of the test would otherwise be
    // met at once, without any push.
    b.standard->setBool(kFailedSwitch, true);

    // A turns failure alerts off: their two subscriptions go and B follows by push.
    ASSERT_TRUE(a.listen());
    // Both Macs listen before the change is made, so that B is there to receive the push for the
    // rewritten switches record.
    ASSERT_TRUE(b.listen());
    a.standard->setBool(kFailedSwitch, false);
    a->updateSubscriptions();
    // Ten IDs less two leaves eight. removeAll() keeps the order of the rest, so the list stays
    // sorted for the comparison.
    QStringList expected = kAllButDeviceAlerts;
    expected.removeAll(QStringLiteral("dlfailedsub"));
    expected.removeAll(QStringLiteral("dlfailextsub"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return subscriptionIDsIn(*a.store) == expected; }, kWaitMs));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !b.standard->boolValue(kFailedSwitch); }, kWaitMs));
}

// Sends each kind of notification with a fitting and an unfitting subject, then reads the stored
// records to see which texts were filled in.
TEST_P(LiveSync, NotificationRecordsCarryTheTextsOfTheirTypeAndRefuseTheWrongSubject)
{
    Machine &a = machine(QStringLiteral("Studio"), QStringLiteral("SA"), address('a'));
    ASSERT_TRUE(a.syncMacs());
    // Has a URL but no file name, so its notification has to take the host, files.example.org, as
    // its title. The next download has a file name and uses that instead.
    auto byHost = std::make_shared<ZEBDownload>();
    byHost->setRecordID(QStringLiteral("REC-HOST"));
    byHost->setUrl(QUrl(QStringLiteral("https://files.example.org/a/b")));
    auto named = std::make_shared<ZEBDownload>();
    named->setRecordID(QStringLiteral("REC-NAMED"));
    named->setFilename(QStringLiteral("report.pdf"));
    named->setFilesize(2048);
    // A device without a status has nothing to tell in words. Its record is still written, but
    // with the reference and the type alone.
    auto silentDevice = std::make_shared<ZEBRegisteredDevice>();
    silentDevice->setRecordID(QStringLiteral("DEV"));
    silentDevice->setStatus(ZEBDeviceStatusNoStatus);

    struct Case {
        int type;
        std::shared_ptr<ZEBBaseSyncObject> subject;
        bool written;
    };
    // The first three are refused: type 2 needs a download and gets a device, type 100 needs a
    // device and gets a download, and type 1 gets no subject at all. The other three fit and are
    // written.
    const std::vector<Case> cases = {
        {2, a->localDevice(), false}, {100, byHost, false}, {1, nullptr, false},
        {2, byHost, true},           {1, named, true},     {100, silentDevice, true},
    };
    for (const Case &c : cases) {
        Outcome outcome;
        a->postRemoteNotificationOfType(c.type, c.subject, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.success, c.written) << c.type;
        // A refusal is reported as no success with a null error, so a caller can tell it from a
        // failed save. For the written cases this line is true in any event.
        EXPECT_TRUE(c.written || outcome.error.isNull()) << c.type;
    }
    QMap<int, ZEBCloudRecord> byType;
    const QList<ZEBCloudRecord> records = recordsOf(*a, QStringLiteral("Notification"));
    for (const ZEBCloudRecord &record : records)
        byType.insert(record.object(QStringLiteral("type")).toInt(), record);
    // Counts the list and not the map, since the map would hide a second record of the same type.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(byType[2].object(QStringLiteral("tS")).toString(), QStringLiteral("files.example.org"));
    EXPECT_EQ(byType[2].object(QStringLiteral("rID")).toString(), QStringLiteral("REC-HOST"));
    EXPECT_TRUE(byType[2].object(QStringLiteral("sS")).toString().contains(QStringLiteral("Studio")));
    EXPECT_FALSE(byType[2].object(QStringLiteral("aS")).toString().isEmpty());
    EXPECT_EQ(byType[1].object(QStringLiteral("tS")).toString(), QStringLiteral("report.pdf"));
    EXPECT_TRUE(byType[1].object(QStringLiteral("sS")).toString().contains(QStringLiteral("Studio")));
    // No title, subtitle or action key may be present, not even with an empty value.
    EXPECT_EQ(byType[100].allKeys(), (QStringList{QStringLiteral("rID"), QStringLiteral("type")}));
}

// Follows one request from A to B and back through pushes. No sync is started by the test after
// pair(), so what changes on the receiving side comes from the push handling.
TEST_P(LiveSync, PushesBringRequestsAndDeviceChangesWithoutASync)
{
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'));
    Machine &b = machine(QStringLiteral("B"), QStringLiteral("SB"), address('b'));
    pair(a, b);
    ASSERT_TRUE(a.listen());
    ASSERT_TRUE(b.listen());
    QVariantMap lastDownloadPush;
    // Keeps the latest download push that reached B's store, so the test can hand the very same
    // one to B a second time.
    QObject::connect(b.store.get(), &ZEBCloudDatabase::pushReceived, [&](const QVariantMap &userInfo) {
        if (userInfo.value("ck").toMap().value("qry").toMap().value("sid") == QStringLiteral("dlPushSub"))
            lastDownloadPush = userInfo;
    });

    // A sends a link to B: it reaches B's list from the push alone.
    const QString bID = b->localDevice()->recordID();
    // The target must be A's own object for B, so it is looked up by record ID in the list that
    // pair() filled.
    std::shared_ptr<ZEBRegisteredDevice> bOnA;
    for (const auto &device : a->registeredDevices())
        if (device->recordID() == bID)
            bOnA = device;
    ASSERT_TRUE(bOnA);
    Outcome added;
    a->addDownloadAtURL(QUrl(QStringLiteral("https://example.org/file.zip")), {bOnA}, QUrl(), QString(), added.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return b->downloadsOnThisMac().size() == 1; }, kWaitMs));
    const auto arrived = b->downloadsOnThisMac().front();
    EXPECT_EQ(arrived->url(), QUrl(QStringLiteral("https://example.org/file.zip")));
    // These values come from the fields of the push. The request counts as synced because it was
    // read from the store, and its progress starts at 0 of 1 byte.
    EXPECT_EQ(arrived->macRecordID(), bID);
    EXPECT_EQ(arrived->totalBytes(), 1);
    EXPECT_EQ(arrived->bytesLoaded(), 0);
    EXPECT_TRUE(arrived->changesSynced());

    // The same creation pushed again adds nothing.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !lastDownloadPush.isEmpty(); }, kWaitMs));
    // A copy, because the connection above replaces lastDownloadPush whenever another download
    // push arrives. The reason must be 1, or the repeat would not test a second creation.
    QVariantMap creation = lastDownloadPush;
    ASSERT_EQ(creation.value("ck").toMap().value("qry").toMap().value("fo").toInt(), 1);
    b->handleRemoteNotification(creation);
    // The list is matched by record, so a creation that is already known leaves it at one entry.
    EXPECT_EQ(b->downloadsOnThisMac().size(), 1u);

    // A goes to sleep: B sees the status from the push.
    bool slept = false;
    a->_setThisMacSleepingWithCompletionHandler([&] { slept = true; });
    const QString aID = a->localDevice()->recordID();
    // Returns false while A is not in B's list, which simply lets the wait go on. To the other
    // Macs a sleeping Mac has the status Unknown.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        for (const auto &device : b->registeredDevices())
            if (device->recordID() == aID)
                return device->status() == ZEBDeviceStatusUnknown;
        return false;
    }, kWaitMs));

    // B removes the request: A drops it from the deletion push.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a->downloadsOnOtherMacs()[bID].size() == 1
                                                    && a->downloadsOnOtherMacs()[bID].front()->dateSynced().isValid(); }, kWaitMs));
    Outcome removed;
    b->removeDownload(arrived, removed.handler());
    m_clock.advance(2);
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return removed.calls > 0; }, kWaitMs));
    // Removing the last request also removes B's entry from the map; an empty list left under bID
    // would fail here.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a->downloadsOnOtherMacs().count(bID) == 0; }, kWaitMs));

    // Deletion pushes name their machine by record name only.
    const QVariantMap fields{{"MA", b->localDevice()->MACAddress()}, {"sN", b->localDevice()->serialNumber()},
                             {"name", QStringLiteral("B")}, {"aD", QStringLiteral("st:1;cM:0;ios:0")}};
    // A push that arrives during a sync is put off, and the reset count is read straight after the
    // call. B therefore has to be idle first.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !b->isSyncing(); }, kWaitMs));
    b->handleRemoteNotification(push(QStringLiteral("macPushSub"), 3, bID, fields));
    EXPECT_EQ(b.resets, 1);
    // Carries B's MAC address, serial number and name but another record name. The count stays at
    // 1, so these fields must not be used to recognise the own Mac in a deletion.
    b->handleRemoteNotification(push(QStringLiteral("macPushSub"), 3, QStringLiteral("another-machine"), fields));
    EXPECT_EQ(b.resets, 1);
}

// Walks through the gates a push has to pass: busy, busy after a sleep, idle after a sleep, and a
// foreign subscription. The flags are set by hand, and each stage starts from the state the one
// before it left.
TEST_P(LiveSync, PushesWaitForASyncAndGiveWayToAFullSyncAfterSleep)
{
    if (GetParam() == Backend::PostgreSQL)
        GTEST_SKIP() << "the gates do not depend on the store";
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'));
    Machine &b = machine(QStringLiteral("B"), QStringLiteral("SB"), address('b'));
    pair(a, b);
    const auto unassigned = [&](const QString &name) {
        const auto list = b->unassignedDownloads();
        return std::any_of(list.begin(), list.end(), [&](const auto &d) { return d->recordID() == name; });
    };
    // The empty "mID" names no Mac, so a request built here appears among the unassigned downloads
    // once its push has been applied.
    const auto created = [](const QString &name) {
        return push(QStringLiteral("dlPushSub"), 1, name,
                    {{"url", QStringLiteral("https://example.org/") + name}, {"mID", QString()}, {"aD", QString()}});
    };

    // Busy: applied once the sync is over, 5 s at a time.
    b->setIsSyncing(true);
    b->handleRemoteNotification(created(QStringLiteral("R1")));
    EXPECT_FALSE(unassigned(QStringLiteral("R1")));
    // The check at 5 s finds the sync still running and waits another 5 s. Clearing the flag
    // applies nothing by itself; R1 appears with the check at 10 s.
    m_clock.advance(5);
    EXPECT_FALSE(unassigned(QStringLiteral("R1")));
    b->setIsSyncing(false);
    m_clock.advance(5);
    EXPECT_TRUE(unassigned(QStringLiteral("R1")));

    // Busy after a sleep: dropped.
    b->setIsSyncing(true);
    b->setDidSleep(true);
    b->handleRemoteNotification(created(QStringLiteral("R2")));
    b->setIsSyncing(false);
    // Lets a whole waiting period pass, to show that R2 was dropped and not merely put off as R1
    // was.
    m_clock.advance(5);
    EXPECT_FALSE(unassigned(QStringLiteral("R2")));

    // Idle after a sleep: a full sync instead of the push.
    b->handleRemoteNotification(created(QStringLiteral("R3")));
    // didSleep is still set from the stage above and nothing is syncing now. The push is not
    // applied; it starts a full sync at once instead.
    EXPECT_FALSE(unassigned(QStringLiteral("R3")));
    EXPECT_TRUE(b->isSyncing());
    // The full sync clears didSleep when it ends. Waiting for that keeps the sleep gate from
    // deciding the last check, which is about the subscription.
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return !b->didSleep(); }, kWaitMs));

    // A push of a subscription that is not ours is ignored.
    b->handleRemoteNotification(push(QStringLiteral("foreignSub"), 1, QStringLiteral("R4"),
                                     {{"url", QStringLiteral("https://example.org/R4")}, {"mID", QString()}}));
    EXPECT_FALSE(unassigned(QStringLiteral("R4")));
}

// Cookie pushes of one batch share a marker, and the number after its dash says how many pushes
// belong to it. The test completes a batch of two and then leaves a batch of three unfinished.
TEST_P(LiveSync, CookiePushesCompleteTheirBatchOrFallBackToAFullDownload)
{
    if (GetParam() == Backend::PostgreSQL)
        GTEST_SKIP() << "the batch protocol does not depend on the store";
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'));
    Machine &b = machine(QStringLiteral("B"), QStringLiteral("SB"), address('b'));
    pair(a, b);
    // The expiry date lies 30 days ahead, so the cookie is neither a session cookie nor expired.
    const auto cookie = [](const char *name, const char *domain) {
        QNetworkCookie c(name, "v");
        c.setDomain(QLatin1String(domain));
        c.setPath(QStringLiteral("/"));
        c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
        return c;
    };
    // A null marker leaves "aC" out altogether.
    const auto cookiePush = [](const QString &record, const QNetworkCookie &c, const QString &marker) {
        QVariantMap fields{{"cp", ZEBCloudController::_JSONStringFromCookies({c})}};
        if (!marker.isNull())
            fields.insert(QStringLiteral("aC"), marker);
        return push(QStringLiteral("ckPushSub"), 1, record, fields);
    };
    const auto jarHas = [&](const QByteArray &name) {
        const auto all = b.cookies->cookies();
        return std::any_of(all.begin(), all.end(), [&](const QNetworkCookie &c) { return c.name() == name; });
    };

    // The time is static and so shared by the controllers of both Macs. It is set to 0 to make the
    // end of a batch visible.
    ZEBCloudController::setLastCookieSyncTime(0);
    b->handleRemoteNotification(cookiePush(QStringLiteral("exampleorg"), cookie("one", ".example.org"), QStringLiteral("100.000000-2")));
    EXPECT_TRUE(jarHas("one"));
    // One of two pushes has come: its cookie is in the jar already, but the sync time must wait
    // for the second. Recording it now would claim cookies that have not arrived.
    EXPECT_EQ(ZEBCloudController::lastCookieSyncTime(), 0);
    b->handleRemoteNotification(cookiePush(QStringLiteral("examplenet"), cookie("two", ".example.net"), QStringLiteral("100.000000-2")));
    EXPECT_TRUE(jarHas("two"));
    EXPECT_GT(ZEBCloudController::lastCookieSyncTime(), 0);

    // A batch whose other pushes never come ends in the full cookie download
    // 2 s later, which takes in what the store holds.
    Outcome up;
    // The test never calls listen() for B, which gets its pushes by hand. The cookie "stored" can
    // therefore serve as proof of a full download.
    a->addAndUpdateCookies({cookie("stored", ".example.com")}, up.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return up.calls > 0; }, kWaitMs));
    ASSERT_TRUE(up.success) << up.error.description().toStdString();
    // The first of three pushes, and the other two are never sent. The full download must not
    // start yet, only when the 2 s have run out.
    b->handleRemoteNotification(cookiePush(QStringLiteral("exampleedu"), cookie("lonely", ".example.edu"), QStringLiteral("200.000000-3")));
    EXPECT_FALSE(jarHas("stored"));
    m_clock.advance(2);
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return jarHas("stored"); }, kWaitMs));
}

// Takes a failure alert the whole way: A writes the record, the store composes the push, B shows
// it on the session bus, and the answer to its action comes back.
TEST_P(LiveSync, AnAlertPushIsShownWithItsTextsAndItsRetryAction)
{
    if (GetParam() == Backend::PostgreSQL)
        GTEST_SKIP() << "alerts are composed by the store's shared code";
    // The server has to own its name on the session bus before the notification center is used,
    // since the center talks to it there.
    ZEBTestNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    ZEBNotificationCenter center(QDBusConnection::sessionBus());
    const QString retryAction = QStringLiteral("retry-it");
    // The action is found through the category, so this identifier must equal the one the failure
    // alert carries. The check for retryAction below fails if the two differ.
    center.setNotificationCategories({{QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".DownloadFailedCategory"),
                                       {{retryAction, QStringLiteral("Retry")}}}});
    Machine &a = machine(QStringLiteral("Studio"), QStringLiteral("SA"), address('a'));
    Machine &b = machine(QStringLiteral("B"), QStringLiteral("SB"), address('b'));
    b.center = &center;
    b.launch();
    pair(a, b);
    // The alert subscriptions must exist before the record is written; a record saved earlier
    // would match none of them and bring no push.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return subscriptionIDsIn(*a.store) == kAllButDeviceAlerts; }, kWaitMs));
    ASSERT_TRUE(b.listen());

    auto failed = std::make_shared<ZEBDownload>();
    failed->setRecordID(QStringLiteral("REC-FAILED"));
    failed->setFilename(QStringLiteral("movie.mkv"));
    Outcome posted;
    a->postRemoteNotificationOfType(3, failed, posted.handler());
    ASSERT_TRUE(posted.wait());
    ASSERT_TRUE(posted.success) << posted.error.description().toStdString();
    // Asks for a non-empty list as well as for the count, because begin() is dereferenced right
    // after.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.notifyCount() == 1 && !server.shown().empty(); }, kWaitMs));
    const auto &shown = server.shown().begin()->second;
    EXPECT_EQ(shown.summary, ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadFailed")));
    EXPECT_TRUE(shown.body.contains(QStringLiteral("movie.mkv")));
    EXPECT_TRUE(shown.body.contains(QStringLiteral("Studio")));
    EXPECT_TRUE(shown.actions.contains(retryAction));

    // The answer carries what the app needs to find the request.
    QVariantMap answered;
    QString action;
    // Connected before the action is invoked, so the answer cannot be missed. Inside the lambda, a
    // is the action's name and hides the Machine of the same name.
    QObject::connect(&center, &ZEBNotificationCenter::actionInvoked,
                     [&](const QString &, const QString &a, const QVariantMap &userInfo) {
        action = a;
        answered = userInfo;
    });
    server.invokeAction(shown.id, retryAction);
    // answered is set after action, so once it is filled both values are ready.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !answered.isEmpty(); }, kWaitMs));
    EXPECT_EQ(action, retryAction);
    const QVariantMap fields = answered.value("ck").toMap().value("qry").toMap().value("af").toMap();
    EXPECT_EQ(fields.value("rID").toString(), QStringLiteral("REC-FAILED"));
    EXPECT_EQ(fields.value("type").toInt(), 3);

    // A deletion of the request withdraws its alert.
    b->_removePushUserNotificationWithReferenceID(QStringLiteral("REC-FAILED"));
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
}

// Follows the order in which a sleep and a wake must happen: downloads stop, the status and the
// notification are stored, the delay is let go, and after the wake the status is stored again
// before the downloads restart.
TEST_P(LiveSync, SleepMarksTheMacAndTellsTheOthersBeforeItLetsTheSystemGo)
{
    ZEBFakePowerEvents power;
    ZEBFakeIdleTime idle;
    RecordingEngine engine;
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'));
    a.power = &power;
    a.idle = &idle;
    a.launch();
    a->setDownloadEngine(&engine);
    ASSERT_TRUE(a.syncMacs());
    const QString aID = a->localDevice()->recordID();
    // Reads the status from the store, not from the controller, because the other Macs see only
    // that. A field such as "st:1;cM:0;ios:0" gives 1; -1 means that no record of this Mac was
    // found.
    const auto storedStatus = [&] {
        for (const ZEBCloudRecord &record : recordsOf(*a, QStringLiteral("Mac")))
            if (record.recordName() == aID)
                return ZEBCloudController::_additionalMacDataDictFromString(record.object("aD").toString()).value("st");
        return qint64(-1);
    };

    power.simulateSleep();
    EXPECT_EQ(engine.cancelled, 1);
    EXPECT_TRUE(power.isDelayHeld());
    // The delay is what keeps the system awake for the save. The checks below do not wait, so the
    // status 2 and the notification must already be stored when it is released.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !power.isDelayHeld(); }, kWaitMs));
    EXPECT_EQ(storedStatus(), 2);
    const QList<ZEBCloudRecord> notes = recordsOf(*a, QStringLiteral("Notification"));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().object("type").toInt(), 100);
    EXPECT_EQ(notes.first().object("rID").toString(), aID);

    // Wake without the user: the Mac stays asleep until 1800 s have passed.
    idle.seconds = 1e6;
    power.simulateWake();
    // With no input the limit alone decides: at 1799 s the Mac still counts as going to sleep, and
    // one second later it is awake.
    m_clock.advance(1799);
    EXPECT_TRUE(a->isGoingToSleep());
    EXPECT_EQ(engine.restarted, 0);
    m_clock.advance(1);
    EXPECT_FALSE(a->isGoingToSleep());
    EXPECT_TRUE(a->didSleep());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine.restarted == 1; }, kWaitMs));
    // Read without a wait as soon as the engine has restarted, so the status 1 has to be stored
    // before the downloads go on.
    EXPECT_EQ(storedStatus(), 1);
    // The chain that follows the wake clears the flag.
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return !a->didSleep(); }, kWaitMs));
}

// Drives the check that runs once a second after a wake. An input counts only if it came more than
// 2 s after the wake, as the input that caused the wake must not pass for a user.
TEST_P(LiveSync, TheWakeRoutineWaitsForInputAfterTheWakeItself)
{
    if (GetParam() == Backend::PostgreSQL)
        GTEST_SKIP() << "timers only";
    ZEBFakePowerEvents power;
    ZEBFakeIdleTime idle;
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'), true);
    a.power = &power;
    a.idle = &idle;
    a.launch();
    // The status saves never answer: only the routine's own decisions are seen.
    a.scripted->swallowModifies = true;

    struct Case {
        const char *what;
        std::vector<double> idleAtCheck; // idle seconds seen by the checks at 1 s, 2 s, ...
        int activeAtCheck;               // 0: never within the list
    };
    // The time of the input is the check's time less the idle seconds. In the first case the check
    // at 4 s sees 1 s and places it at 3 s, which counts. In the second, the checks from 2 s on
    // (2-0, 3-1, 4-2, 5-3) all place it at 2 s, which does not. Without an idle time the first
    // check past the 2 s decides, the one at 3 s.
    const std::vector<Case> cases = {
        {"input at 3 s counts at the check after it", {1, 2, 3, 1, 0}, 4},
        {"input at exactly 2 s does not count", {1, 0, 1, 2, 3}, 0},
        {"no way to tell counts as a user who is there", {}, 3},
    };
    for (const Case &c : cases) {
        power.simulateSleep();
        power.simulateWake();
        int active = 0;
        for (int check = 1; check <= 5 && !active; ++check) {
            if (c.idleAtCheck.empty())
                idle.seconds.reset();
            else
                idle.seconds = c.idleAtCheck.at(size_t(check - 1));
            // The check runs inside advance(), so the idle time has to be set before it.
            m_clock.advance(1);
            if (!a->isGoingToSleep())
                active = check;
        }
        EXPECT_EQ(active, c.activeAtCheck) << c.what;
    }

    // Sleep announced again before the user was back: the checks stop.
    power.simulateSleep();
    power.simulateWake();
    idle.seconds = 1e6;
    m_clock.advance(1);
    power.simulateSleep();
    // An idle time of 0 at 3 s or later would count as a user. That the Mac still counts as going
    // to sleep after 5 s shows that no check is running any more.
    idle.seconds = 0;
    m_clock.advance(5);
    EXPECT_TRUE(a->isGoingToSleep());

    // A status save that never completes keeps the sleep waiting only up to the cap.
    power.simulateSleep();
    EXPECT_TRUE(power.isDelayHeld());
    // The swallowed save never answers, so only the cap can release the delay, and it must have
    // done so by 4.1 s.
    m_clock.advance(4.1);
    EXPECT_FALSE(power.isDelayHeld());
}

TEST_P(LiveSync, TheNetworkDrivesLossAndReturn)
{
    if (GetParam() == Backend::PostgreSQL)
        GTEST_SKIP() << "covered by the SQLite run";
    ZEBFakeNetworkFlagsProvider provider;
    provider.available = true;
    provider.setFlags(0);
    // Installed before the shared object is asked for, so the launch below already sees a network
    // that is down.
    ZEBReachability::setFlagsProviderForTesting(&provider);
    ZEBReachability *reachability = ZEBReachability::sharedReachability();
    ASSERT_NE(reachability, nullptr);
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'));
    a.reachability = reachability;
    a.launch();
    // Launched without a network.
    EXPECT_TRUE(a->didDisconnect());
    EXPECT_EQ(a->lastEncounteredError().code(), ZEBCloudErrorNetworkUnavailable);

    provider.setFlags(ZEBNetworkFlag::Reachable);
    // The error goes as soon as the network is back, but didDisconnect stays set. It marks that a
    // sync is still owed and is cleared when the sync that starts after 5 s is through.
    EXPECT_TRUE(a->lastEncounteredError().isNull());
    EXPECT_TRUE(a->didDisconnect());
    m_clock.advance(5);
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return !a->didDisconnect(); }, kWaitMs));

    provider.setFlags(0);
    EXPECT_TRUE(a->didDisconnect());
    EXPECT_EQ(a->lastEncounteredError().code(), ZEBCloudErrorNetworkUnavailable);
    // The controller goes first because it uses the reachability object. The provider is a local
    // of this test and must be taken out before it is destroyed.
    a.controller.reset();
    ZEBReachability::setFlagsProviderForTesting(nullptr);
}

// Runs the chain twice with the same requests, first with a failing query and then without. Only a
// chain that gets to its end may clear the flags and drop requests.
TEST_P(LiveSync, TheFullChainEndsByDroppingRequestsOfVanishedMacsAndStopsAtAFailingMacStep)
{
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'), true);
    Machine &b = machine(QStringLiteral("B"), QStringLiteral("SB"), address('b'));
    // These syncs make B a Mac that A knows. "ghost" has no record, so its request belongs to a
    // vanished Mac.
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    ASSERT_TRUE(a.syncMacs());
    const QString bID = b->localDevice()->recordID();
    auto ghostly = std::make_shared<ZEBDownload>();
    ghostly->setRecordID(QStringLiteral("GHOST-REQ"));
    ghostly->setMacRecordID(QStringLiteral("ghost"));
    auto kept = std::make_shared<ZEBDownload>();
    kept->setRecordID(QStringLiteral("KEPT-REQ"));
    kept->setMacRecordID(bID);
    a->setDownloadsOnOtherMacs({{QStringLiteral("ghost"), {ghostly}}, {bID, {kept}}});

    // A failing Mac step ends the chain with the flags still set.
    a.scripted->queryScript = {ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure)};
    a->setDidSleep(true);
    a->setDidDisconnect(true);
    a->doFullSync();
    // Waits for the end of the refresh, because the flags are expected to stay as they are and
    // cannot signal it.
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return !a->isRefreshSync(); }, kWaitMs));
    EXPECT_TRUE(a->didSleep());
    EXPECT_TRUE(a->didDisconnect());
    EXPECT_EQ(a->lastEncounteredError().code(), ZEBCloudErrorNetworkFailure);
    // Both entries are still there: after a failed Mac step the list of Macs is not reliable, and
    // dropping requests by it could lose those of B.
    EXPECT_EQ(a->downloadsOnOtherMacs().size(), 2u);

    // The script held a single error, which the first run used up, so this run gets through.
    a->doFullSync();
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return !a->didSleep(); }, kWaitMs));
    EXPECT_FALSE(a->didDisconnect());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a->downloadsOnOtherMacs().count(QStringLiteral("ghost")) == 0; }, kWaitMs));

    // A disabled app starts nothing at all.
    Machine &c = machine(QStringLiteral("C"), QStringLiteral("SC"), address('c'));
    // The disabled state is a stored false under this key.
    c.defaults->setBool(ZEBCloudController::wasDisabledByDeletionKey, false);
    const QStringList before = subscriptionIDsIn(*c.store);
    c->startInitialSync();
    EXPECT_FALSE(c->isSyncing());
    // Lets work that was queued on the main queue run, so that a late start would show in the
    // checks below.
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(subscriptionIDsIn(*c.store), before);
    EXPECT_FALSE(c->localDevice()->dateSynced().isValid());
}

// Fills every place that keeps data, then checks that each is empty after the deletion: records,
// subscriptions, cached defaults, cookies, key values and the registration for pushes.
TEST_P(LiveSync, DeleteAllLeavesNothingBehind)
{
    Machine &a = machine(QStringLiteral("A"), QStringLiteral("SA"), address('a'), true);
    ZEBCloudKeyValueStore keyValues(a.store.get(), m_folder.path() + QStringLiteral("/kv-a.cbor"));
    a.keyValueStore = &keyValues;
    a.launch();
    ASSERT_TRUE(a.syncMacs());
    a->setupSubscriptions();
    // The store lists the subscriptions before the controller has noted their IDs, so both are
    // waited for.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return subscriptionIDsIn(*a.store) == kAllButDeviceAlerts; }, kWaitMs));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return a->subscriptionID(QStringLiteral("remoteDLFailedSubID")) == QStringLiteral("dlfailedsub"); }, kWaitMs));

    // With the Mac and the preferences record, 351 records: two slices.
    QList<ZEBCloudRecord> downloads;
    // 349 downloads, the Mac and the preferences record make 351. That takes two modify calls, so
    // a change to this number can make the count checked below wrong.
    for (int i = 0; i < 349; ++i) {
        ZEBCloudRecord record(QStringLiteral("Download"), QStringLiteral("DL-%1").arg(i));
        record.setObject(QStringLiteral("mID"), QString());
        downloads.append(record);
    }
    std::optional<ZEBError> saved;
    a.store->modifyRecords(downloads, {}, {}, [&](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &e) { saved = e; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return saved.has_value(); }, kWaitMs));
    // An error converts to true, so false here means that the save went through.
    ASSERT_FALSE(*saved);
    keyValues.setObject(QStringLiteral("someKey"), QStringLiteral("https://example.org/left-over"));
    QNetworkCookie cookie("session", "secret");
    cookie.setDomain(QStringLiteral(".example.org"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
    a.cookies->setCookie(cookie);
    // Makes sure the jar took the cookie; otherwise finding it empty at the end would prove
    // nothing.
    ASSERT_FALSE(a.cookies->cookies().isEmpty());

    // The setup has saved records too, so only the difference from this point on belongs to the
    // deletion.
    const int modifiesBefore = a.scripted->modifyCalls;
    Outcome deleted;
    a->deleteAllDataWithCompletionHandler(deleted.handler());
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(m_clock, [&] { return deleted.calls > 0; }, kWaitMs));
    ASSERT_TRUE(deleted.success) << deleted.error.description().toStdString();
    EXPECT_EQ(a.scripted->modifyCalls - modifiesBefore, 2);
    for (const char *type : {"Mac", "Download", "NotificationPreferences", "Notification", "Cookie"})
        EXPECT_TRUE(recordsOf(*a, QLatin1String(type)).isEmpty()) << type;
    EXPECT_TRUE(subscriptionIDsIn(*a.store).isEmpty());
    for (const QString &key : ZEBCloudController::cacheKeys())
        EXPECT_FALSE(a.defaults->isStored(key)) << key.toStdString();
    EXPECT_TRUE(a.cookies->cookies().isEmpty());
    EXPECT_TRUE(keyValues.dictionaryRepresentation().isEmpty());
    EXPECT_FALSE(a.store->isRegisteredForPushes());
    // The controller was given a pointer to keyValues, a local of this test, and so has to go
    // before it.
    a.controller.reset();
}

// Runs each test once for each store. Those that do not depend on the store skip themselves on
// PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, LiveSync, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
