/*
 * Holds the tip jar's access to the shared key-value store and the text form in which the tip
 * total is kept there. The functions in ZEBTipping go through one static pointer, which the host
 * sets with setKeyValueStore. TippingValue writes itself as text and is parsed back from it, and
 * the two directions must stay in step.
 */
#include "libraries/about/tipping/TippingValue.h"

#include "platform/cloud/ZEBCloudKeyValueStore.h"

#include <QPointer>

// Values are kept under these exact texts; with a changed key, an earlier value would no longer be
// found.
const QString ubqt_defaults_tippedAmount = QStringLiteral("zeb_tippedAmount_tr");
const QString ubqt_defaults_lastTippingTransactionDate = QStringLiteral("zeb_tiplastknowntiptransactiondate");
const QString ubqt_defaults_lastPaddleCurrencySelection = QStringLiteral("zeb_lastPaddleCurrencySelection");
const QString ubqt_defaults_paddleTippingLastKnownTxn = QStringLiteral("zeb_paddleTippingLastKnownTxn");

namespace {

const QString kSeparator = QStringLiteral(",,");

// A QPointer, so once the host destroys the store it reads as null and the functions below act as
// if none had been set.
QPointer<ZEBCloudKeyValueStore> &sharedStore()
{
    static QPointer<ZEBCloudKeyValueStore> store;
    return store;
}

} // namespace

namespace ZEBTipping {

void setKeyValueStore(ZEBCloudKeyValueStore *store)
{
    sharedStore() = store;
}

ZEBCloudKeyValueStore *keyValueStore()
{
    return sharedStore();
}

QString storedString(const QString &key)
{
    return sharedStore() ? sharedStore()->string(key) : QString();
}

double storedDouble(const QString &key)
{
    return sharedStore() ? sharedStore()->doubleValue(key) : 0;
}

// Without a store the value is dropped silently; the caller gets no sign of it.
void store(const QString &key, const QVariant &value)
{
    if (sharedStore())
        sharedStore()->setObject(key, value);
}

void removeStored(const QString &key)
{
    if (sharedStore())
        sharedStore()->removeObject(key);
}

} // namespace ZEBTipping

TippingValue TippingValue::singleCurrency(const QString &value, const QString &currencyCode)
{
    TippingValue v;
    v.m_kind = Kind::singleCurrency;
    v.m_value = value;
    v.m_currencyCode = currencyCode;
    return v;
}

TippingValue TippingValue::multiCurrency(const QString &value, const QString &currencyCode)
{
    TippingValue v = singleCurrency(value, currencyCode);
    v.m_kind = Kind::multiCurrency;
    return v;
}

// For example "12.50,,EUR" for one currency and "-1,,5,,USD" for several. Neither part may contain
// ",,", or reading would split it in the wrong place.
QString TippingValue::ubqt_defaultsString() const
{
    switch (m_kind) {
    case Kind::singleCurrency:
        return m_value + kSeparator + m_currencyCode;
    case Kind::multiCurrency:
        return QStringLiteral("-1") + kSeparator + m_value + kSeparator + m_currencyCode;
    case Kind::noTip:
        break;
    }
    return QStringLiteral("0");
}

TippingValue TippingValue::fromUbqtDefaultsString(const QString &text)
{
    // The separator is part of the test, so "0,,EUR" is no tip while "0.50,,EUR" is still read as
    // an amount.
    if (text.isEmpty() || text == QLatin1String("0") || text.startsWith(QLatin1String("0,,")))
        return noTip();
    const QStringList parts = text.split(kSeparator);
    // Must be tested before the two-part form, which would read "-1,,5,,USD" as the amount -1 in
    // currency "5".
    if (text.startsWith(QLatin1String("-1,,"))) {
        if (parts.size() < 3)
            return noTip();
        return multiCurrency(parts.at(1), parts.at(2));
    }
    if (parts.size() < 2)
        return noTip();
    return singleCurrency(parts.at(0), parts.at(1));
}

// Without a store the text is empty, which parses as no tip.
TippingValue TippingValue::valueFromUbqtDefaults(const QString &key)
{
    return fromUbqtDefaultsString(ZEBTipping::storedString(key));
}
