/*
 * Runs the checkout page in a real Qt WebEngine view against the local test server. The fixture
 * serves a page with a link meant for a new window, and a checkout reply that reports a completed
 * payment. One test loads the page and shows that scripts and clicks open no further windows; the
 * other presses Done in the form's web view and follows the delayed re-check by moving the test
 * clock.
 */
#include "ZEBAboutTestFixture.h"

#include "libraries/about/checkout/PaddleTippingWebViewController.h"
#include "libraries/about/checkout/PaddleTippingWindowContentViewController.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Initialised at namespace scope so that it runs before main, because Qt WebEngine needs part of
// its setup done before the application object exists.
const bool kWebEngineEnvironment = ZEBTestSupport::prepareWebEngine();

} // namespace

class CheckoutWebView : public ZEBAboutTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no page is loaded
        // without the prepared environment.
        ASSERT_TRUE(kWebEngineEnvironment);
        ZEBAboutTest::SetUp();
        server.route("/checkout-page", ZEBTestHttpResponse::html(
                                           "<html><body><a id='out' target='_blank' href='/popup'>elsewhere</a>"
                                           "<p>Pay here</p></body></html>"));
        server.route("/popup", ZEBTestHttpResponse::html("<html><body>popup</body></html>"));
        answerCheckout([](const ZEBTestHttpRequest &) { return json(R"({"status":"completed"})"); });
    }

    // Runs script in the page and returns its result.
    QVariant run(QWebEngineView *view, const QString &script)
    {
        // The script's result comes back later through a callback, so the helper keeps waiting
        // until that callback has set done, for up to 30 seconds.
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }, 30000));
        return result;
    }
};

TEST_F(CheckoutWebView, LoadsWithTheAgentSuffixAndOpensNoWindows)
{
    auto *web = new PaddleTippingWebViewController();
    // The controller has no parent and deletes itself on close, which is why it is created on the
    // heap and not touched after the final close.
    web->setAttribute(Qt::WA_DeleteOnClose);
    // Both are set before show, which creates the web view and starts loading the link.
    web->link = server.url(QStringLiteral("/checkout-page"));
    web->txnID = QStringLiteral("T1");
    bool finished = false;
    web->show();
    ASSERT_TRUE(web->webView());
    EXPECT_TRUE(web->progInd()->isVisibleTo(web));
    QObject::connect(web->webView(), &QWebEngineView::loadFinished, web, [&finished](bool) { finished = true; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return finished; }, 60000));
    EXPECT_FALSE(web->progInd()->isVisibleTo(web));
    const auto requests = server.requests("/checkout-page");
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_TRUE(requests.first().header("user-agent").endsWith(PaddleTippingWebViewController::userAgentSuffix))
        << requests.first().header("user-agent").constData();

    // Taken before the scripts run, so that a popup view would show up as a higher widget count
    // even if it never requested its page.
    const int views = QApplication::allWidgets().size();
    run(web->webView(), QStringLiteral("window.open('/popup'); true"));
    run(web->webView(), QStringLiteral("document.getElementById('out').click(); true"));
    // A request the page makes after the clicks shows that they went nowhere.
    EXPECT_EQ(run(web->webView(), QStringLiteral("(function(){var r=new XMLHttpRequest();"
                                                 "r.open('GET','/checkout-page?sync',false);r.send();return r.status;})()")),
              QVariant(200));
    EXPECT_EQ(server.requestCount("/popup"), 0);
    EXPECT_EQ(QApplication::allWidgets().size(), views);
    const QString storage = PaddleTippingWebViewController::profile()->persistentStoragePath();
    EXPECT_TRUE(storage.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    // Looks at the directory that holds the storage folder: neither the group nor others may read
    // it.
    EXPECT_EQ(QFileInfo(QFileInfo(storage).path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    web->close();
}

TEST_F(CheckoutWebView, DoneRechecksOnceHalfASecondLater)
{
    auto *window = new QWidget();
    auto *form = PaddleTippingWindowContentViewController::viewController();
    form->setParent(window);
    form->loadViewIfNeeded();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([form] { return form->tippingContainerView()->isVisibleTo(form); }));
    // Gives the re-check a pending record to work on: identifier, time, amount and currency,
    // separated by double commas.
    store->setObject(ubqt_defaults_paddleTippingLastKnownTxn, QStringLiteral("T1,,1,,5.00,,EUR"));
    PaddleTippingWebViewController *web = form->presentWebView(server.url(QStringLiteral("/checkout-page")), QStringLiteral("T1"));
    ASSERT_TRUE(web->webView());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.requestCount("/checkout-page") > 0; }, 60000));

    web->done();
    web->done(); // a second Done runs nothing more
    // The re-check is due after 0.5 seconds. At 0.4 nothing may have been sent, and the next step
    // to 0.6 passes the mark.
    clock.advance(0.4);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(server.requestCount("/store/app/app_tipping.php"), 0);
    clock.advance(0.2);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return form->thankYouField()->isVisibleTo(form); }));
    EXPECT_EQ(server.requestCount("/store/app/app_tipping.php"), 1);
    EXPECT_EQ(store->string(ubqt_defaults_tippedAmount), QStringLiteral("5.00,,EUR"));
    // Another second gives a timer from the second Done time to fire; the request count must stay
    // at 1.
    clock.advance(1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(server.requestCount("/store/app/app_tipping.php"), 1);
}
