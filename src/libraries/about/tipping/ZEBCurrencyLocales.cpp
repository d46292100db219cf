/*
 * Maps ISO currency codes to Qt locales and symbols, and supplies the user's locale. A symbol
 * lookup goes through the locale search, whose results are remembered by code for the life of the
 * process. The test override affects only userLocale(); the lookups by code do not consult it.
 */
#include "libraries/about/tipping/ZEBCurrencyLocales.h"

#include <QHash>
#include <QList>

namespace ZEBTipping {

std::optional<QLocale> firstLocaleUsingCurrency(const QString &code)
{
    // The list is long and never changes while the program runs.
    static const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    static QHash<QString, int> found;
    if (code.isEmpty())
        return std::nullopt;
    auto it = found.constFind(code);
    if (it == found.constEnd()) {
        // A code that no locale uses is stored as -1, so repeating a failed lookup skips the scan
        // of the whole list too.
        int index = -1;
        for (int i = 0; i < locales.size(); ++i) {
            if (locales.at(i).currencySymbol(QLocale::CurrencyIsoCode) == code) {
                index = i;
                break;
            }
        }
        it = found.insert(code, index);
    }
    if (*it < 0)
        return std::nullopt;
    return locales.at(*it);
}

std::optional<QString> currencySymbol(const QString &code)
{
    const auto locale = firstLocaleUsingCurrency(code);
    if (!locale)
        return std::nullopt;
    return locale->currencySymbol(QLocale::CurrencySymbol);
}

QString currencyCode(const QLocale &locale)
{
    // The C locale belongs to no territory, so it is answered as having no currency.
    if (locale.language() == QLocale::C)
        return {};
    return locale.currencySymbol(QLocale::CurrencyIsoCode);
}

namespace {
std::optional<QLocale> &testLocale()
{
    static std::optional<QLocale> locale;
    return locale;
}
} // namespace

QLocale userLocale()
{
    return testLocale().value_or(QLocale());
}

void setUserLocaleForTesting(const std::optional<QLocale> &locale)
{
    testLocale() = locale;
}

} // namespace ZEBTipping
