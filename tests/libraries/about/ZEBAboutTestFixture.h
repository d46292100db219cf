#pragma once

#include "libraries/about/ZEBAboutWorkspace.h"
#include "libraries/about/checkout/PaddlePricing.h"
#include "libraries/about/checkout/ZEBTipEndpoints.h"
#include "libraries/about/tipping/TippingValue.h"
#include "libraries/about/tipping/ZEBCurrencyLocales.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include "CorvaneBuildConfig.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

#include <QApplication>
#include <QWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// GoogleTest finds this overload by argument-dependent lookup and prints readable text on a
// failure instead of raw bytes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// A currencies reply entry.
inline QJsonObject currencyEntry(const QString &code, const QString &name, int places, const QString &minimum)
{
    // The places go in as a number and the minimum as text, because the decoder refuses either one
    // in the other form. The countries key is left out, which it allows.
    return QJsonObject{{QStringLiteral("code"), code},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("decimal_places"), places},
                       {QStringLiteral("minimum_payment_amount"), minimum}};
}

inline QByteArray currenciesBody(const QJsonArray &entries)
{
    // The decoder looks for the entries under "data" and gives no list without that key.
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), entries}}).toJson(QJsonDocument::Compact);
}

// The entries are deliberately usable as a sorting check, being out of code order, and the yen
// covers a currency without decimals.
inline QByteArray standardCurrencies()
{
    return currenciesBody({currencyEntry(QStringLiteral("USD"), QStringLiteral("US Dollar"), 2, QStringLiteral("70")),
                           currencyEntry(QStringLiteral("EUR"), QStringLiteral("Euro"), 2, QStringLiteral("70")),
                           currencyEntry(QStringLiteral("JPY"), QStringLiteral("Japanese Yen"), 0, QStringLiteral("100")),
                           currencyEntry(QStringLiteral("GBP"), QStringLiteral("Pound Sterling"), 2, QStringLiteral("50"))});
}

// The app's description, a private key-value store, the provider and the
// maker's page on 127.0.0.1, the virtual clock, and recorded beeps and links.
class ZEBAboutTest : public ::testing::Test
{
protected:
    // The order matters: old state is cleared before new values are written, and the server must
    // be running before its URL can be stored. If an ASSERT fails here, GoogleTest skips the test
    // body but still calls TearDown.
    void SetUp() override
    {
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
        PaddlePricing::resetForTesting();
        ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR)));
        NSApplication::resetIdentityForTesting();
        NSApplication::setAppName(QStringLiteral("Corvane"));
        NSApplication::setAppVersionMain(QStringLiteral("2.1"));
        NSApplication::setAppVersionSecondary(QStringLiteral("210"));
        setUpAppInfo(ZEBAppBuildType::web, std::nullopt, std::nullopt);
        ZEBTipping::setUserLocaleForTesting(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<ZEBCloudKeyValueStore>(nullptr, dir.path() + QStringLiteral("/kv.cbor"));
        // Hands over a raw pointer while the fixture keeps ownership, so TearDown must clear it
        // before the store is destroyed.
        ZEBTipping::setKeyValueStore(store.get());
        ASSERT_TRUE(server.start());
        setCurrencies(standardCurrencies());
        server.route("/store/app/app_tipping.php", [this](const ZEBTestHttpRequest &request) {
            // The handler runs with the mutex held, so it must not call answerCheckout, which
            // locks the same non-recursive mutex. Until a test installs a handler, checkout
            // answers 500.
            std::lock_guard lock(mutex);
            return checkoutHandler ? checkoutHandler(request) : ZEBTestHttpResponse::withStatus(500);
        });
        AppDefaults().setString(ZEBTipEndpoints::defaults_tipProviderBaseURL, server.url(QStringLiteral("/api")).toString());
        AppDefaults().setString(ZEBTipEndpoints::defaults_tipCheckoutBaseURL, server.url(QStringLiteral("")).toString());
        ZEBAboutWorkspace::setBeepForTesting([this] { ++beeps; });
        ZEBAboutWorkspace::setURLOpenerForTesting([this](const QUrl &url) {
            opened.append(url);
            return openerAnswer;
        });
        clock.install();
    }

    // Widgets go first, while the store, the clock and the hooks they may use still exist.
    void TearDown() override
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->deleteLater();
        // deleteLater only posts an event; sending the deferred deletes here destroys the widgets
        // now, without waiting for an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ZEBTestSupport::drainMainQueue();
        server.stop();
        // A second drain runs whatever was queued while the server was stopping, before the state
        // it may touch is reset.
        ZEBTestSupport::drainMainQueue();
        clock.uninstall();
        // Both hooks capture this fixture and would dangle if they outlived it.
        ZEBAboutWorkspace::setBeepForTesting({});
        ZEBAboutWorkspace::setURLOpenerForTesting({});
        ZEBTipping::setKeyValueStore(nullptr);
        ZEBTipping::setUserLocaleForTesting(std::nullopt);
        PaddlePricing::resetForTesting();
        ZEBLibrary::setHostApplication(nullptr);
        ZEBBundle::setMainBundleForTesting(std::nullopt);
        NSApplication::resetIdentityForTesting();
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
    }

    static void setUpAppInfo(ZEBAppBuildType type, std::optional<QString> appStoreID, std::optional<QString> setappID)
    {
        ZEBLibraryAppInfo::setupSharedObjectWith(type, QStringLiteral("zebcrvnmac"), QStringLiteral("CRVNMC"),
                                                 QStringLiteral("TEAMID.at.halvorn.Corvane.test"),
                                                 QUrl(QStringLiteral("https://example.org/")), std::nullopt,
                                                 std::move(appStoreID), std::move(setappID), {}, {});
    }

    // A later call replaces the earlier reply, which lets a test switch from a good list to a bad
    // one midway.
    void setCurrencies(const QByteArray &body, int status = 200)
    {
        ZEBTestHttpResponse response = ZEBTestHttpResponse::withStatus(status, body);
        response.contentType = "application/json";
        server.route("/api/currencies", response);
    }

    // Takes the lock because the server's route reads the handler under it. Passing an empty
    // function brings back the 500 answer.
    void answerCheckout(std::function<ZEBTestHttpResponse(const ZEBTestHttpRequest &)> handler)
    {
        std::lock_guard lock(mutex);
        checkoutHandler = std::move(handler);
    }

    static ZEBTestHttpResponse json(const QByteArray &body, int status = 200)
    {
        ZEBTestHttpResponse response = ZEBTestHttpResponse::withStatus(status, body);
        response.contentType = "application/json";
        return response;
    }

    static QUrlQuery queryOf(const ZEBTestHttpRequest &request)
    {
        const QByteArray target = request.target;
        const int mark = target.indexOf('?');
        // For "/x?a=1" the mark is at 2 and the query is "a=1"; a target without a question mark
        // gives an empty query.
        return QUrlQuery(mark < 0 ? QString() : QString::fromLatin1(target.mid(mark + 1)));
    }

    // Loads the currency list into memory.
    void loadCurrencies()
    {
        bool done = false;
        // The callback writes to a local by reference, so the wait below has to see it run before
        // this function returns.
        PaddlePricing::loadPrices(true, [&done](const auto &) { done = true; });
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&done] { return done; }));
    }

    QTemporaryDir dir;
    // Members are destroyed in reverse order, so the store goes before the temporary directory
    // that holds its file.
    std::unique_ptr<ZEBCloudKeyValueStore> store;
    ZEBTestHttpServer server;
    ZEBVirtualClock clock;
    // Guards checkoutHandler, which the test sets and the server's route calls.
    std::mutex mutex;
    std::function<ZEBTestHttpResponse(const ZEBTestHttpRequest &)> checkoutHandler;
    int beeps = 0;
    QList<QUrl> opened;
    // What the link opener reports back; set it to false to play a link that could not be opened.
    bool openerAnswer = true;
};
