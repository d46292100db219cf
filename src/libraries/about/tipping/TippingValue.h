#pragma once

#include <QString>

class ZEBCloudKeyValueStore;

// Keys of the user's synced key-value store that the tip jar keeps.
extern const QString ubqt_defaults_tippedAmount;               // "zeb_tippedAmount_tr"
extern const QString ubqt_defaults_lastTippingTransactionDate; // "zeb_tiplastknowntiptransactiondate"
extern const QString ubqt_defaults_lastPaddleCurrencySelection; // "zeb_lastPaddleCurrencySelection"
extern const QString ubqt_defaults_paddleTippingLastKnownTxn;  // "zeb_paddleTippingLastKnownTxn"

namespace ZEBTipping {

// The store the tip jar reads and writes, shared by all of the user's
// computers. The host keeps ownership and sets it before a tip jar is shown;
// without one nothing is read (every key is absent) and nothing is kept.
void setKeyValueStore(ZEBCloudKeyValueStore *store);
ZEBCloudKeyValueStore *keyValueStore();

QString storedString(const QString &key);
double storedDouble(const QString &key);
void store(const QString &key, const QVariant &value);
void removeStored(const QString &key);

} // namespace ZEBTipping

// What the user has tipped so far.
class TippingValue
{
public:
    enum class Kind { singleCurrency, multiCurrency, noTip };

    TippingValue() = default;
    // Every recorded tip was in this currency; `value` is their sum as decimal text.
    static TippingValue singleCurrency(const QString &value, const QString &currencyCode);
    // Tips in more than one currency: only the latest tip, its amount and currency.
    static TippingValue multiCurrency(const QString &value, const QString &currencyCode);
    static TippingValue noTip() { return {}; }

    Kind kind() const { return m_kind; }
    const QString &value() const { return m_value; }
    const QString &currencyCode() const { return m_currencyCode; }

    // "v,,c", "-1,,v,,c" or "0".
    QString ubqt_defaultsString() const;
    // The text form read back; too few parts read as no tip.
    static TippingValue fromUbqtDefaultsString(const QString &text);
    // The text under `key` in the tip jar's store, parsed (an absent key is no tip).
    static TippingValue valueFromUbqtDefaults(const QString &key);

    bool operator==(const TippingValue &other) const
    {
        return m_kind == other.m_kind && m_value == other.m_value && m_currencyCode == other.m_currencyCode;
    }

private:
    Kind m_kind = Kind::noTip;
    QString m_value;
    QString m_currencyCode;
};
