#include "ZEBTestCloudController.h"

#include "model/ZEBLocalDownload.h"

#include <gtest/gtest.h>

namespace {

struct Observer : ZEBCloudObserver {
    int downloads = 0;
    int macs = 0;
    std::function<void()> onDownloads;
    void cloudControllerUpdatedMacs(ZEBCloudController *, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &,
                                    const ZEBError &) override
    {
        ++macs;
    }
    void cloudControllerHasDownloadsForThisMac(ZEBCloudController *, const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                               const ZEBDownloadsByMac &, const std::vector<std::shared_ptr<ZEBDownload>> &,
                                               const ZEBError &) override
    {
        downloads += int(thisMac.size()) + 1;
        if (onDownloads)
            onDownloads();
    }
};

} // namespace

TEST(ZEBCloudControllerObservers, AddedOnceRemovedMidCallSkippedAndErrorAnnounced)
{
    ZEBTestCloudController cloud;
    Observer first, second;
    cloud.addCloudObserver(&first);
    cloud.addCloudObserver(&first);
    cloud.addCloudObserver(&second);
    cloud.addCloudObserver(nullptr);
    cloud.removeCloudObserver(nullptr);
    cloud.thisMac = {std::make_shared<ZEBLocalDownload>()};

    // The first observer drops the second before the second's turn.
    first.onDownloads = [&] { cloud.removeCloudObserver(&second); };
    cloud.publishDownloads();
    EXPECT_EQ(first.downloads, 2);
    EXPECT_EQ(second.downloads, 0);
    cloud.publishMacs();
    EXPECT_EQ(first.macs, 1);
    EXPECT_EQ(second.macs, 0);

    int announced = 0;
    QObject::connect(&cloud, &ZEBCloudController::lastEncounteredErrorChanged, [&] { ++announced; });
    cloud.setError(ZEBError(QStringLiteral("CKErrorDomain"), 3));
    cloud.setError(ZEBError(QStringLiteral("CKErrorDomain"), 3));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(cloud.lastEncounteredError().code(), 3);
    cloud.setError(ZEBError());
    EXPECT_EQ(announced, 2);
    EXPECT_TRUE(cloud.lastEncounteredError().isNull());
}
