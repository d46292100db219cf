/*
 * Fetches the list of currencies, decodes it strictly and keeps the last good one in a
 * process-wide store. loadPrices either answers from that store or asks the endpoint, lets decode
 * judge the reply and replaces the store when it succeeds. Callers receive a sorted copy from
 * currencyInfo, so they work with positions in that order and not with the order of the reply. The
 * methods of PaddleCurrencyInfo convert between major units and the provider's minor units.
 */
#include "libraries/about/checkout/PaddlePricing.h"

#include "libraries/about/checkout/ZEBTipEndpoints.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/network/ZEBEphemeralRequest.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace PaddlePricing {

namespace {

// Unset until a reply has decoded. The reference lets loadPrices and resetForTesting change the
// one shared list in place.
std::optional<CurrencyList> &storedList()
{
    static std::optional<CurrencyList> list;
    return list;
}

std::optional<QString> stringValue(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A JSON integer: a number without a fraction that a double holds exactly.
std::optional<qint64> integerValue(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return qint64(number);
}

} // namespace

double PaddleCurrencyInfo::scaleFactor() const
{
    // The cap of 18 keeps the product inside qint64: 10^18 fits, 10^19 does not. Two places give
    // 100.
    qint64 factor = 1;
    for (qint64 i = 0; i < decimal_places && i < 18; ++i)
        factor *= 10;
    return double(factor);
}

double PaddleCurrencyInfo::minimumAmount() const
{
    // decode refuses an unreadable minimum, so the 0 matters for values built in another way.
    return readDecimal(minimum_payment_amount).value_or(0) / scaleFactor();
}

qint64 PaddleCurrencyInfo::normalizedAmount(double amount) const
{
    // At 2 places 12.345 becomes 1234. The range is tested before the cast because converting a
    // double that does not fit is undefined; NaN and infinity fail the same test.
    const double product = std::trunc(amount * scaleFactor());
    // 2^63 is the first double past the signed 64-bit range.
    if (!std::isfinite(product) || product >= 9223372036854775808.0 || product < -9223372036854775808.0)
        return 0;
    return qint64(product);
}

std::optional<double> readDecimal(const QString &text)
{
    // Outer spaces are refused here, since the number parser may tolerate them.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// All or nothing: one bad entry rejects the whole reply, so a partial list does not reach the
// store. An empty data array is accepted and gives an empty list, which is different from none.
std::optional<CurrencyList> decode(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isArray())
        return std::nullopt;
    CurrencyList list;
    for (const QJsonValue &entryValue : data.toArray()) {
        if (!entryValue.isObject())
            return std::nullopt;
        const QJsonObject entry = entryValue.toObject();
        PaddleCurrencyInfo info;
        const auto code = stringValue(entry, "code");
        const auto name = stringValue(entry, "name");
        const auto places = integerValue(entry, "decimal_places");
        const auto minimum = stringValue(entry, "minimum_payment_amount");
        if (!code || !name || !places || !minimum)
            return std::nullopt;
        // The form's bounds and fraction rules need both.
        if (*places < 0 || *places > 18 || !readDecimal(*minimum))
            return std::nullopt;
        info.code = *code;
        info.name = *name;
        info.decimal_places = *places;
        info.minimum_payment_amount = *minimum;
        // A missing or null key leaves the countries unset, an empty array gives an empty list,
        // and another type rejects the reply.
        const QJsonValue countries = entry.value(QLatin1String("applicable_countries"));
        if (countries.isArray()) {
            // This list hides the outer one inside the block; the append after the block goes to
            // the currencies again.
            QStringList list;
            for (const QJsonValue &country : countries.toArray()) {
                if (!country.isString())
                    return std::nullopt;
                list.append(country.toString());
            }
            info.applicable_countries = list;
        } else if (!countries.isUndefined() && !countries.isNull()) {
            return std::nullopt;
        }
        list.append(info);
    }
    return list;
}

// Sorts again on each call and returns a copy, so the result is unaffected by a later reload.
// Entries with equal codes keep the order of the reply.
std::optional<CurrencyList> currencyInfo()
{
    if (!storedList())
        return std::nullopt;
    const CurrencyList &stored = *storedList();
    // Indexes are sorted rather than the entries, which are dearer to move.
    QList<int> order(stored.size());
    std::iota(order.begin(), order.end(), 0);
    QCollator collator{QLocale()};
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return collator.compare(stored.at(a).code, stored.at(b).code) < 0; });
    CurrencyList sorted;
    sorted.reserve(stored.size());
    for (int index : order)
        sorted.append(stored.at(index));
    return sorted;
}

void loadPrices(bool forceReload, Completion completion)
{
    // No URL is looked up when a stored list will do, so an empty url covers both that case and a
    // missing address.
    const std::optional<QUrl> url = forceReload || !storedList() ? ZEBTipEndpoints::currenciesURL() : std::nullopt;
    if (!url) {
        // Served from memory, or no usable address to ask: still a later turn.
        ZEBDispatch::main([completion = std::move(completion)] {
            if (completion)
                completion(currencyInfo());
        });
        return;
    }
    ZEBEphemeralRequest::Options options;
    options.timeoutSeconds = 60;
    // The status is not examined: a body that decodes is the list, whatever it came with.
    ZEBEphemeralRequest::get(*url, options, nullptr,
                             [completion = std::move(completion)](std::optional<int>, const QByteArray &body) {
                                 if (!body.isEmpty()) {
                                     // The store is replaced before the completion reads it, so a
                                     // good reply is what the caller gets; after a bad one the
                                     // caller gets the earlier list, or none.
                                     if (auto list = decode(body))
                                         storedList() = std::move(*list);
                                 }
                                 if (completion)
                                     completion(currencyInfo());
                             });
}

void resetForTesting()
{
    storedList().reset();
}

} // namespace PaddlePricing
