#include "ZEBEngineTestFixture.h"

#include "model/ZEBDownloadProgress.h"
#include "model/ZEBLocalizedText.h"

// The first report shows "calculating"; the per-second line comes from the
// first report at least a second later, with the bytes counted before that
// report over the window's length. The size is uploaded once known.
TEST_F(EngineTest, ProgressLinesAndSpeedWindow)
{
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(3000);
    file.pauseOffsets = {1000, 2000, 2500};
    server.route("/p", file);
    auto download = makeDownload(server.url("/p"), "P1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});

    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return download->bytesLoaded() == 1000; }));
    auto bytes = [](qint64 n) { return ZEBCorvaneCommons::localizedStringFromBytes(n); };
    const QString calculating =
        ZEBLocalizedText::format("DownloadStatusStringDownloadingCalculating", {bytes(1000), bytes(3000)});
    EXPECT_EQ(download->statusString(), calculating);
    EXPECT_EQ(download->filesize(), 3000);
    ASSERT_TRUE(download->downloadProgress());
    EXPECT_EQ(download->downloadProgress()->completedUnitCount(), 1000);
    EXPECT_EQ(download->downloadProgress()->totalUnitCount(), 3000);
    EXPECT_FALSE(download->downloadProgress()->throughput());

    clock.advance(0.5);
    server.releasePause();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return download->bytesLoaded() == 2000; }));
    EXPECT_EQ(download->statusString(), calculating); // under a second: unchanged

    clock.advance(1.5);
    server.releasePause();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return download->bytesLoaded() == 2500; }));
    EXPECT_EQ(download->statusString(),
              ZEBLocalizedText::format("DownloadStatusStringDownloadingPerSec", {bytes(2500), bytes(3000), bytes(1000)}));
    ASSERT_TRUE(download->downloadProgress());
    EXPECT_EQ(download->downloadProgress()->throughput(), 1000);
    server.releasePause();
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
    EXPECT_FALSE(download->downloadProgress()); // the placeholder went with the finish
}
