#pragma once

#include <QUrl>

#include <optional>

// Where the tip jar asks: the payment provider's public API and the maker's
// tip checkout page. Both come from the settings "zeb_tipProviderBaseURL" and
// "zeb_tipCheckoutBaseURL" (https defaults). Only https is used, or plain http
// to this computer's own loopback address (for a local stand-in).
namespace ZEBTipEndpoints {

extern const QString defaults_tipProviderBaseURL;
extern const QString defaults_tipCheckoutBaseURL;

// "<provider base>/currencies"; none when the setting is not a usable address.
std::optional<QUrl> currenciesURL();
// "<checkout base>/store/app/app_tipping.php" as encoded text, without a query.
std::optional<QByteArray> checkoutPage();

// https, or http to a loopback host.
bool isAcceptableScheme(const QUrl &url);

} // namespace ZEBTipEndpoints
