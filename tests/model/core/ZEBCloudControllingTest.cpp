#include "ZEBTestCloudController.h"

#include "model/ZEBCloudControlling.h"
#include "model/ZEBCloudObserver.h"
#include "model/ZEBRegisteredDevice.h"

#include <gtest/gtest.h>

#include <optional>

// The records find the cloud controller only through the registration the
// controller makes of itself; a controller that is gone must never be found.
TEST(CloudControlling, TheRecordsReachTheInstalledControllerAndNeverOneThatIsGone)
{
    std::optional<ZEBTestCloudController> first(std::in_place);
    EXPECT_EQ(ZEBCloudControlling::sharedController(), &*first);
    EXPECT_EQ(ZEBCloudController::sharedController(), &*first);

    {
        ZEBTestCloudController second;
        EXPECT_EQ(ZEBCloudControlling::sharedController(), &second);
        // Another controller going away leaves the installed one in place.
        ZEBCloudController::setSharedController(&*first);
    }
    EXPECT_EQ(ZEBCloudControlling::sharedController(), &*first);

    auto device = std::make_shared<ZEBRegisteredDevice>();
    first->setAutoComplete(true);
    int calls = 0;
    bool succeeded = false;
    ZEBError error;
    const auto handler = [&](bool success, const ZEBError &e) {
        ++calls;
        succeeded = success;
        error = e;
    };
    device->deleteWithCompletionHandler(handler);
    EXPECT_EQ(first->operations(), QStringList{QStringLiteral("deleteMac")});
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(succeeded);

    first.reset();
    EXPECT_EQ(ZEBCloudControlling::sharedController(), nullptr);
    EXPECT_EQ(ZEBCloudController::sharedController(), nullptr);
    device->deleteWithCompletionHandler(handler);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(error.code(), ZEBCloudControlling::notInstalledError().code());
    EXPECT_EQ(error.domain(), ZEBCloudControlling::notInstalledError().domain());
}

// An observer registered with two controllers that goes away first must leave
// both, or the second would call into a dead object at its next change.
TEST(CloudControlling, AnObserverThatGoesAwayLeavesEveryControllerItWatched)
{
    ZEBTestCloudController first;
    ZEBTestCloudController second;
    {
        ZEBCloudObserver observer;
        first.addCloudObserver(&observer);
        second.addCloudObserver(&observer);
        EXPECT_EQ(first.cloudObservers().size(), 1u);
        EXPECT_EQ(second.cloudObservers().size(), 1u);
    }
    EXPECT_TRUE(first.cloudObservers().empty());
    EXPECT_TRUE(second.cloudObservers().empty());
    first.publishDownloads();
    second.publishMacs();
}
