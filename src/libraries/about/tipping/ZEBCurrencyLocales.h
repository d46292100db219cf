#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace ZEBTipping {

// The first locale, in the system's list of locales, whose currency is `code`
// (an ISO 4217 code); none when no locale uses it.
std::optional<QLocale> firstLocaleUsingCurrency(const QString &code);

// That locale's symbol for the currency ("€" for EUR); none without such a locale.
std::optional<QString> currencySymbol(const QString &code);

// The user's locale's currency code; empty when the locale has none.
QString currencyCode(const QLocale &locale);

// The user's current locale (QLocale()), unless a test put another in its place.
QLocale userLocale();
void setUserLocaleForTesting(const std::optional<QLocale> &locale);

} // namespace ZEBTipping
