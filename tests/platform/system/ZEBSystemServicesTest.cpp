/*
 * Tests reachability, sleep prevention, sleep delay and autostart, with fakes in place of the
 * network, the idle inhibitor, the power events and the clock. The reachability and sleep
 * preventer tests install fakes that live on their own stack, so they must take them out again
 * before returning. The sleep preventer is one shared object whose holds outlast a test, so its
 * tests also end what they began.
 */
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/power/ZEBIdleInhibitor.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/system/ZEBModernLoginItemController.h"
#include "platform/system/ZEBReachability.h"
#include "platform/system/ZEBSleepPreventer.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(ZEBReachability, StatusFlipsOnceAndFollowsTheFlagRules)
{
    ZEBFakeNetworkFlagsProvider provider;
    provider.available = false;
    ZEBReachability::setFlagsProviderForTesting(&provider);
    // With the provider unavailable there is no shared object. That answer is not kept: the next
    // call, with the provider available, creates one.
    EXPECT_EQ(ZEBReachability::sharedReachability(), nullptr);
    provider.available = true;
    ZEBReachability *reachability = ZEBReachability::sharedReachability();
    ASSERT_NE(reachability, nullptr);
    EXPECT_EQ(reachability->status(), 1u);

    QList<quint64> seen;
    QObject::connect(reachability, &ZEBReachability::statusChanged, [&](quint64 s) { seen << s; });
    provider.setFlags(0);
    provider.setFlags(0);
    provider.setFlags(ZEBNetworkFlag::Reachable);
    provider.setFlags(ZEBNetworkFlag::Reachable | ZEBNetworkFlag::ConnectionOnTraffic);
    // Four flag changes give two signals: 0 turns the status to 0, the second 0 changes nothing,
    // Reachable turns it to 1, and adding ConnectionOnTraffic leaves it at 1.
    EXPECT_EQ(seen, (QList<quint64>{0, 1}));
    ZEBReachability::setFlagsProviderForTesting(nullptr);

    using namespace ZEBNetworkFlag;
    // Reachable alone counts as 1. A required connection brings it down to 0 unless it can come up
    // by itself, on traffic or on demand; needing intervention cancels that again.
    const QList<QPair<quint32, quint64>> cases = {
        {0, 0}, {ConnectionRequired, 0}, {Reachable, 1}, {Reachable | ConnectionRequired, 0},
        {Reachable | ConnectionRequired | ConnectionOnTraffic, 1},
        {Reachable | ConnectionRequired | ConnectionOnDemand, 1},
        {Reachable | ConnectionRequired | ConnectionOnDemand | InterventionRequired, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBReachability::statusForFlags(c.first), c.second) << c.first;
}

TEST(ZEBSleepPreventer, PersistentReplacesTemporaryAndNeverBoth)
{
    ZEBFakeIdleInhibitor inhibitor;
    ZEBIdleInhibitor::setShared(&inhibitor);
    ZEBSleepPreventer &preventer = ZEBSleepPreventer::sharedPreventer();

    preventer.beginTemporaryIdleSleepPreventionWithReason("downloading");
    preventer.beginTemporaryIdleSleepPreventionWithReason("downloading");
    // The second request finds the hold already there and takes no other.
    EXPECT_EQ(inhibitor.heldCount(), 1);
    EXPECT_TRUE(preventer.beginIdleSleepPreventionWithReason("running"));
    // The count stays at 1 because the temporary hold is given up when the persistent one is
    // taken.
    EXPECT_EQ(inhibitor.heldCount(), 1);
    EXPECT_FALSE(preventer.isTemporaryIdleSleepPreventionActive());
    preventer.beginTemporaryIdleSleepPreventionWithReason("downloading");
    EXPECT_EQ(inhibitor.heldCount(), 1);
    EXPECT_TRUE(preventer.isIdleSleepPreventionActive());
    preventer.endIdleSleepPrevention();
    // The temporary request made during the persistent hold was dropped, not queued, so nothing is
    // left once that hold ends.
    EXPECT_EQ(inhibitor.heldCount(), 0);
    preventer.beginTemporaryIdleSleepPreventionWithReason("downloading");
    EXPECT_TRUE(preventer.isTemporaryIdleSleepPreventionActive());
    preventer.endTemporaryIdleSleepPrevention();
    EXPECT_EQ(inhibitor.heldCount(), 0);

    inhibitor.refuses = true;
    EXPECT_FALSE(preventer.beginIdleSleepPreventionWithReason("running"));
    // A refused request must not be recorded as active, or the app would believe the machine is
    // being kept awake.
    EXPECT_FALSE(preventer.isIdleSleepPreventionActive());
    ZEBIdleInhibitor::setShared(nullptr);
}

TEST(ZEBPowerEvents, FakeSleepDelayIsHeldUntilReceiversLetGo)
{
    ZEBFakePowerEvents power;
    ZEBSleepDelayHold kept;
    // Copying the hold out of the signal is what prolongs the delay: it is still held after
    // simulateSleep returns, until the copy is reset.
    QObject::connect(&power, &ZEBPowerEvents::systemWillSleep, [&](const ZEBSleepDelayHold &d) { kept = d; });
    power.simulateSleep();
    EXPECT_TRUE(power.isDelayHeld());
    kept.reset();
    EXPECT_FALSE(power.isDelayHeld());
}

TEST(ZEBModernLoginItemController, AutostartEntryTogglesAndMigrationRunsOnce)
{
    ZEBModernLoginItemController::setExecutablePathForTesting("/opt/My \"Apps\"/Corvane $x");
    ZEBModernLoginItemController controller;
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_TRUE(controller.setEnabled(true));
    EXPECT_TRUE(controller.isEnabled());
    QFile file(ZEBModernLoginItemController::autostartFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=\"/opt/My \\\\\"Apps\\\\\"/Corvane \\\\$x\"\n"));
    EXPECT_TRUE(controller.setEnabled(false));
    EXPECT_FALSE(controller.isEnabled());

    ZEBDefaults &defaults = ZEBDefaults::standard();
    // Clears the mark of an earlier migration, so that the mark found below was set by this call.
    defaults.removeObject(ZEBModernLoginItemController::migrationDefaultsKey);
    ZEBModernLoginItemController::migrateToNewMechanismIfNecessary();
    EXPECT_TRUE(defaults.boolValue(ZEBModernLoginItemController::migrationDefaultsKey));
    EXPECT_FALSE(controller.isEnabled());
}

TEST(ZEBSleepPreventer, RefusedTemporaryHoldIsAskedAgainOnlyAfterABackOff)
{
    // Counts refused requests too, which heldCount cannot show.
    struct Counting : ZEBFakeIdleInhibitor {
        int asked = 0;
        quint32 acquire(const QString &reason) override
        {
            ++asked;
            return ZEBFakeIdleInhibitor::acquire(reason);
        }
    } inhibitor;
    inhibitor.refuses = true;
    ZEBIdleInhibitor::setShared(&inhibitor);
    ZEBVirtualClock clock;
    // Installed before the first refusal, so that the back-off is measured in virtual time.
    clock.install();
    ZEBSleepPreventer &preventer = ZEBSleepPreventer::sharedPreventer();

    // Every progress report asks; a refusal is not asked again at once.
    for (int report = 0; report < 50; ++report)
        preventer.beginTemporaryIdleSleepPreventionWithReason("downloading");
    EXPECT_EQ(inhibitor.asked, 1);
    clock.advance(59);
    preventer.beginTemporaryIdleSleepPreventionWithReason("downloading");
    EXPECT_EQ(inhibitor.asked, 1);
    // The inhibitor would now agree, but is asked only once the back-off is over: at 59 it still
    // holds, at 59 + 2 = 61 it has passed.
    inhibitor.refuses = false;
    clock.advance(2);
    preventer.beginTemporaryIdleSleepPreventionWithReason("downloading");
    EXPECT_EQ(inhibitor.asked, 2);
    EXPECT_TRUE(preventer.isTemporaryIdleSleepPreventionActive());
    // Ended while the counting inhibitor is still installed, so the hold goes back to the one that
    // granted it.
    preventer.endTemporaryIdleSleepPrevention();
    clock.uninstall();
    ZEBIdleInhibitor::setShared(nullptr);
}
