/*
 * Builds the two web addresses the tip jar uses from a base in the app defaults, or from a
 * built-in base when that setting is empty. currenciesURL and checkoutPage both go through base,
 * which checks and trims the address, and then append their fixed path. A setting that fails the
 * checks gives no address at all; it does not fall back to the built-in one.
 */
#include "libraries/about/checkout/ZEBTipEndpoints.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QHostAddress>

namespace ZEBTipEndpoints {

const QString defaults_tipProviderBaseURL = QStringLiteral("zeb_tipProviderBaseURL");
const QString defaults_tipCheckoutBaseURL = QStringLiteral("zeb_tipCheckoutBaseURL");

namespace {

const QString kDefaultProviderBase = QStringLiteral("https://checkout.paddle.com/api/2.0");
const QString kDefaultCheckoutBase = QStringLiteral("https://halvorn.at");

std::optional<QUrl> base(const QString &key, const QString &fallback)
{
    QString text = AppDefaults().string(key);
    if (text.isEmpty())
        text = fallback;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !isAcceptableScheme(url) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QString path = url.path();
    // The callers append a path that starts with a slash, so "/api/" is cut to "/api" here and
    // becomes "/api/currencies", without a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url;
}

} // namespace

bool isAcceptableScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> currenciesURL()
{
    auto url = base(defaults_tipProviderBaseURL, kDefaultProviderBase);
    if (!url)
        return std::nullopt;
    url->setPath(url->path() + QStringLiteral("/currencies"));
    return url;
}

std::optional<QByteArray> checkoutPage()
{
    auto url = base(defaults_tipCheckoutBaseURL, kDefaultCheckoutBase);
    if (!url)
        return std::nullopt;
    url->setPath(url->path() + QStringLiteral("/store/app/app_tipping.php"));
    return url->toEncoded();
}

} // namespace ZEBTipEndpoints
