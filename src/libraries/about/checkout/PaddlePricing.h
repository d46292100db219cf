#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The payment provider's currencies, loaded once per process and handed out
// in a fixed order (by code), so that an index stays valid between two reads.
namespace PaddlePricing {

struct PaddleCurrencyInfo {
    QString code;
    QString name;
    qint64 decimal_places = 0;
    QString minimum_payment_amount;
    std::optional<QStringList> applicable_countries;

    const QString &currencyCode() const { return code; }
    const QString &currencyName() const { return name; }
    const std::optional<QStringList> &applicableCountries() const { return applicable_countries; }

    // 10^decimal_places (1 for 0 or fewer places).
    double scaleFactor() const;
    // The smallest payment in major units ("70" at 2 places is 0.7); 0 when unreadable.
    double minimumAmount() const;
    // amount × scale factor, truncated toward zero; 0 when that is not finite or
    // does not fit a signed 64-bit integer.
    qint64 normalizedAmount(double amount) const;
};

using CurrencyList = QList<PaddleCurrencyInfo>;
using Completion = std::function<void(const std::optional<CurrencyList> &)>;

// The reply {"data": [...]} decoded; none when any entry is missing a key, has
// a value of another type, a decimal count outside 0-18 or an unreadable minimum.
std::optional<CurrencyList> decode(const QByteArray &body);
// The minimum text read as a C-locale number filling the whole text.
std::optional<double> readDecimal(const QString &text);

// The stored list sorted by code (stable, localized comparison); none before
// the first load that decoded.
std::optional<CurrencyList> currencyInfo();

// Calls completion once, on the main thread, always after this returns, with
// currencyInfo() as it is then. Asks the provider unless a list is stored and
// forceReload is false; a reply that does not decode keeps the stored list.
void loadPrices(bool forceReload, Completion completion);

// Forgets the stored list (tests).
void resetForTesting();

} // namespace PaddlePricing
