#include "libraries/base/NetworkReachability.h"
#include "libraries/base/ZEBAppBuildType.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBStoreReview.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/network/ZEBNetworkFlags.h"

#include <QTemporaryDir>

#include "ZEBTestSupport.h"

#include <gtest/gtest.h>

using Status = NetworkReachability::Status;
using Type = NetworkReachability::ConnectionType;

namespace {

// An unscoped enum over quint32, so that the flags combine with | into a plain number that a table
// row or setFlags can take.
enum : quint32 {
    R = ZEBNetworkFlag::Reachable,
    Req = ZEBNetworkFlag::ConnectionRequired,
    Traffic = ZEBNetworkFlag::ConnectionOnTraffic,
    Intervention = ZEBNetworkFlag::InterventionRequired,
    Demand = ZEBNetworkFlag::ConnectionOnDemand,
};

class Recorder : public NetworkReachability::Observer
{
public:
    // Stores a copy of the status as it was when the call came, so later changes don't alter the
    // record.
    void networkReachabilityStatusChanged(const Status &status) override { seen.push_back(status); }
    std::vector<Status> seen;
};

class Reachability : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A monitor left over from before would be handed out again and never ask the factory
        // below.
        NetworkReachability::setWeakShared(nullptr);
        // Runs when a monitor is made, not here, so a test sets the flags and the availability
        // before it calls shared().
        NetworkReachability::setProviderFactory([this]() -> std::unique_ptr<ZEBNetworkFlagsProvider> {
            auto provider = std::make_unique<ZEBFakeNetworkFlagsProvider>();
            provider->available = available;
            provider->setFlags(initialFlags);
            // Ownership leaves with the return. This plain pointer stays useful just while the
            // monitor keeps its provider, and the next monitor replaces it.
            fake = provider.get();
            ++created;
            return provider;
        });
    }
    void TearDown() override
    {
        if (auto monitor = NetworkReachability::weakShared())
            monitor->end();
        // The factory holds a pointer to this fixture and would dangle once the test is over.
        NetworkReachability::setProviderFactory({});
    }

    quint32 initialFlags = R;
    bool available = true;
    int created = 0;
    ZEBFakeNetworkFlagsProvider *fake = nullptr;
};

} // namespace

TEST_F(Reachability, FlagsMapToStatusesByTheAvailabilityRule)
{
    // Without ConnectionRequired, Reachable alone is enough for Wi-Fi. With it, Traffic and Demand
    // must both be set and Intervention must not: R | Req | Demand lacks Traffic and gives the
    // type none, and R | Req | Traffic | Demand gives Wi-Fi until Intervention joins.
    const struct
    {
        quint32 flags;
        Status status;
        bool wifi;
    } cases[] = {
        {0, Status::notReachable(), false},
        {Req | Traffic | Demand, Status::notReachable(), false},
        {R, Status::reachable(Type::ethernetOrWifi), true},
        {R | Traffic, Status::reachable(Type::ethernetOrWifi), true},
        {R | Req, Status::reachable(Type::none), false},
        {R | Req | Demand, Status::reachable(Type::none), false},
        {R | Req | Traffic, Status::reachable(Type::none), false},
        {R | Req | Traffic | Demand, Status::reachable(Type::ethernetOrWifi), true},
        {R | Req | Traffic | Demand | Intervention, Status::reachable(Type::none), false},
    };
    for (const auto &c : cases) {
        initialFlags = c.flags;
        const auto monitor = NetworkReachability::shared();
        ASSERT_TRUE(monitor);
        // Has to come before the Wi-Fi question, because that question rewrites the status.
        EXPECT_EQ(monitor->status(), c.status) << c.flags;
        EXPECT_EQ(monitor->status().isReachable(), bool(c.flags & R));
        // The refresh overwrites the status: available or not reachable.
        EXPECT_EQ(monitor->isWifiConnection(), c.wifi) << c.flags;
        // For R | Req the status goes from reachable with type none to not reachable, although the
        // flags are the same.
        EXPECT_EQ(monitor->status(), c.wifi ? Status::reachable(Type::ethernetOrWifi) : Status::notReachable());
        EXPECT_FALSE(monitor->isCellularConnection());
        // Ends this monitor so that the next pass gets a new one, made with its own flags.
        monitor->end();
    }
}

TEST_F(Reachability, ObserversHearChangesOnceOnTheMainQueueWithTheStatusThen)
{
    initialFlags = R | Req | Demand;
    const auto monitor = NetworkReachability::shared();
    ASSERT_TRUE(monitor);
    ASSERT_EQ(monitor->status(), Status::reachable(Type::none));
    auto recorder = std::make_shared<Recorder>();
    monitor->addObserver(recorder);
    // Adding the same observer twice keeps one entry; otherwise each change would be reported to
    // it twice.
    monitor->addObserver(recorder);
    EXPECT_EQ(monitor->observers().size(), 1u);

    // Already reachable: a better connection is not news.
    fake->setFlags(R);
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(recorder->seen.empty());
    // The stored status stays behind as well: it keeps the type none although the flags R alone
    // would map to Wi-Fi.
    EXPECT_EQ(monitor->status(), Status::reachable(Type::none));

    fake->setFlags(0);
    EXPECT_TRUE(recorder->seen.empty()); // told later, on the main queue
    // The same flags again are no change and must not add a report.
    fake->setFlags(0);
    fake->setFlags(R);
    ZEBTestSupport::drainMainQueue();
    // Two changes, each reported with the status current when the report ran.
    ASSERT_EQ(recorder->seen.size(), 2u);
    // The first report was caused by the loss of the network, but by the time the queue runs the
    // flags are back to R. Not reachable is therefore never seen.
    EXPECT_EQ(recorder->seen[0], Status::reachable(Type::ethernetOrWifi));
    EXPECT_EQ(recorder->seen[1], Status::reachable(Type::ethernetOrWifi));

    monitor->removeObserver(recorder.get());
    // Reachable to not reachable is a change that would have made a third report.
    fake->setFlags(0);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(recorder->seen.size(), 2u);
}

TEST_F(Reachability, EndResetsAndTheNextSharedIsFresh)
{
    EXPECT_EQ(NetworkReachability::weakShared(), nullptr);
    available = false;
    EXPECT_EQ(NetworkReachability::shared(), nullptr);
    EXPECT_EQ(NetworkReachability::shared(), nullptr);
    // A failed attempt leaves nothing behind, so two reads mean two calls of the factory.
    EXPECT_EQ(created, 2); // tried again on each read
    available = true;
    const auto first = NetworkReachability::shared();
    ASSERT_TRUE(first);
    EXPECT_EQ(NetworkReachability::shared(), first);
    first->addObserver(std::make_shared<Recorder>());
    ZEBFakeNetworkFlagsProvider *firstProvider = fake;
    first->end();
    EXPECT_EQ(first->status(), Status::undetermined());
    EXPECT_TRUE(first->observers().empty());
    // The question must not bring an ended monitor back to life.
    EXPECT_FALSE(first->isWifiConnection());
    EXPECT_EQ(NetworkReachability::weakShared(), nullptr);
    // Ending twice has to be tolerated.
    first->end();
    (void)firstProvider;

    initialFlags = 0;
    const auto second = NetworkReachability::shared();
    ASSERT_TRUE(second);
    // The first monitor is still held here, so the new one can't have been given the same address
    // by chance.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->status(), Status::notReachable());
}

namespace {

class StoreReview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
        ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, std::nullopt, QStringLiteral("CRVNMC"), std::nullopt,
                                                 QUrl(QStringLiteral("https://example.org/")), std::nullopt, std::nullopt,
                                                 std::nullopt, {}, {});
        NSApplication::setAppVersionMain(QStringLiteral("2.3"));
        // The store's file lies in the temporary folder, so requests recorded by one test don't
        // reach the next.
        store = std::make_unique<ZEBCloudKeyValueStore>(nullptr, dir.path() + QStringLiteral("/kv.cbor"));
        ZEBStoreReview::setKeyValueStore(store.get());
        ZEBStoreReview::setReviewRequestHandler([this] { ++requests; });
        clock.install();
    }
    void TearDown() override
    {
        clock.uninstall();
        // The handler refers to this fixture and the store below belongs to it, so both are taken
        // out before the fixture goes.
        ZEBStoreReview::setReviewRequestHandler({});
        ZEBStoreReview::setKeyValueStore(nullptr);
        // AppDefaults needs the shared record, so this comes before the record is cleared.
        AppDefaults().removeObject(defaults_mayAskForMASReviews);
        NSApplication::resetIdentityForTesting();
        ZEBLibraryAppInfo::setShared(std::nullopt);
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
    }
    // The unit in which the last request's time is stored: seconds since the reference date, on
    // the virtual clock.
    double now() const { return ZEBReferenceDate::secondsSinceReferenceDate(clock.now()); }

    // Members are destroyed in reverse order, so the store goes before the folder that holds its
    // file.
    QTemporaryDir dir;
    ZEBVirtualClock clock;
    std::unique_ptr<ZEBCloudKeyValueStore> store;
    int requests = 0;
};

} // namespace

TEST_F(StoreReview, AsksAfterTheDelayOnlyForANewVersionAfter92Days)
{
    // Not allowed by the host: nothing, ever.
    NSApplication::askForAppStoreReview(5);
    clock.advance(10);
    EXPECT_EQ(requests, 0);
    // A call that isn't allowed leaves no trace either, so it can't count as a request later.
    EXPECT_EQ(store->object(QStringLiteral("zeb_reviewAsk_Version")), QVariant());

    AppDefaults().setBool(defaults_mayAskForMASReviews, true);
    // A first run asks, after the delay.
    NSApplication::askForAppStoreReview(5);
    // Four of the five seconds pass without a request; the fifth, one step on, brings it.
    clock.advance(4);
    EXPECT_EQ(requests, 0);
    clock.advance(1);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(store->string(QStringLiteral("zeb_reviewAsk_Version")), QStringLiteral("2.3"));
    // The time recorded is that of the request itself, not that of the call five seconds earlier.
    EXPECT_DOUBLE_EQ(store->doubleValue(QStringLiteral("zeb_reviewAsk_TimeInterval")), now());

    // Same version: never again, however long ago.
    clock.advance(400 * 86400.0);
    NSApplication::askForAppStoreReview(0);
    // Even a delay of 0 doesn't ask within the call. Advancing by nothing runs the work that is
    // already due.
    clock.advance(0);
    EXPECT_EQ(requests, 1);

    // New version: exactly 92 days after the last request is not enough.
    store->setObject(QStringLiteral("zeb_reviewAsk_TimeInterval"), now() - 7948800);
    // 92 days are 92 * 86400 = 7948800 seconds, exactly the age just stored. With a new version in
    // place, the time is the one thing left that can refuse.
    NSApplication::setAppVersionMain(QStringLiteral("2.4"));
    NSApplication::askForAppStoreReview(0);
    clock.advance(0);
    EXPECT_EQ(requests, 1);
    // One second more than 92 days passes, so the comparison is strictly greater.
    store->setObject(QStringLiteral("zeb_reviewAsk_TimeInterval"), now() - 7948801);
    NSApplication::askForAppStoreReview(0);
    clock.advance(0);
    EXPECT_EQ(requests, 2);
    // The request replaces the stored version, so 2.4 is now the one that won't be asked about
    // again.
    EXPECT_EQ(store->string(QStringLiteral("zeb_reviewAsk_Version")), QStringLiteral("2.4"));

    // A running version of "0.0" matches the absent entry's default.
    store->removeObject(QStringLiteral("zeb_reviewAsk_Version"));
    // With the time gone too, the wait can't be what refuses; the match of the versions alone
    // does.
    store->removeObject(QStringLiteral("zeb_reviewAsk_TimeInterval"));
    NSApplication::setAppVersionMain(QStringLiteral("0.0"));
    NSApplication::askForAppStoreReview(0);
    clock.advance(0);
    EXPECT_EQ(requests, 2);
}
