#include "ZEBEngineTestFixture.h"
#include "ZEBUnrulyPages.h"

#include "downloads/linkcheck/ZEBLinkCheckPageClient.h"
#include "downloads/linkcheck/ZEBURLDownloadabilityWebChecker.h"

#include <QSemaphore>

namespace {

const bool kWebEngineEnvironment = ZEBTestSupport::prepareWebEngine();

} // namespace

// Pages a website fills with what the app must not take (a title of 5,000
// characters, one of control characters, a file the page's script makes)
// are still pages, and a page checked beside them by the same page-check
// program still opens in the browser: nothing is saved as a file.
TEST_F(EngineTest, PageCheckedBesideUnrulyPagesStillOpensInTheBrowser)
{
    ASSERT_TRUE(kWebEngineEnvironment);
    ZEBURLDownloadabilityWebChecker checker;
    ZEBURLDownloadabilityChecking::setShared(&checker);
    ZEBLinkCheckPageClient::shared().setHelperCommand({QStringLiteral(ZEB_LINKCHECK_HELPER)});
    QSemaphore release;
    server.route("/long-title", ZEBUnrulyPages::longTitle());
    server.route("/control-title", ZEBUnrulyPages::controlTitle());
    server.route("/made-here", ZEBUnrulyPages::madeHere());
    // Its page is held until the others are decided.
    server.route("/normal", [&release](const ZEBTestHttpRequest &request) {
        if (request.hasHeader("upgrade-insecure-requests"))
            release.tryAcquire(1, 30000);
        return ZEBTestHttpResponse::html("<html><head><title>Normal</title></head><body></body></html>");
    });
    ZEBDefaults::standard().setBool(ZEBDownloadController::openHTMLURLsInDefaultBrowserKey, true);
    auto normal = makeDownload(server.url("/normal"), "P0");
    const ZEBDownloadController::DownloadList unruly{makeDownload(server.url("/long-title"), "P1"),
                                                     makeDownload(server.url("/control-title"), "P2"),
                                                     makeDownload(server.url("/made-here"), "P3")};
    ZEBDownloadController::DownloadList all{normal};
    all.insert(all.end(), unruly.begin(), unruly.end());
    setLimit(0);
    engine->setupDownloads(all);

    for (const auto &download : unruly) {
        SCOPED_TRACE(download->url().path().toStdString());
        EXPECT_TRUE(waitForState(download, ZEBDownloadStateFinishedOpenedInBrowser, 30000));
    }
    EXPECT_NE(normal->downloadState(), ZEBDownloadStateFinishedOpenedInBrowser);
    release.release(1);
    EXPECT_TRUE(waitForState(normal, ZEBDownloadStateFinishedOpenedInBrowser, 30000));
    EXPECT_EQ(normal->filename(), QStringLiteral("Normal"));
    EXPECT_EQ(environment->openedInBrowser.size(), 4);
    EXPECT_TRUE(environment->openedInBrowser.contains(server.url("/normal")));
    EXPECT_TRUE(QDir(downloadFolder).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty())
        << "a page was saved as a file";

    release.release(10);
    ZEBURLDownloadabilityChecking::setShared(nullptr);
}
