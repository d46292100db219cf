#pragma once

#include "libraries/base/ZEBByteCountFormatter.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <type_traits>

enum class ZEBNumberFormatterStyle {
    none,       // "1235": no grouping, no fraction
    decimal,    // "1,234.568": grouping, up to three fraction digits
    currency,   // the locale's currency form
    percent,    // "12%": the value times 100
    scientific, // "1.2345E3"
};

// Uniform number text for every numeric type; the number object is a QVariant
// holding a number.
namespace NumberValuesProtocol {

// A QVariant that holds no number is a programming error and stops the process.
QVariant number(const QVariant &value);
template<class T>
    requires std::is_arithmetic_v<T>
QVariant number(T value)
{
    return QVariant::fromValue(value);
}

// The locale's text of the number in the given style.
QString localizedString(const QVariant &number, ZEBNumberFormatterStyle style);

// The value taken as a signed 64-bit byte count.
QString localizedBytes(qint64 value, ZEBByteCountFormatter::CountStyle style);

// Clock-style text ("1:02:05") of the span from `value` to `from` seconds
// (0 when absent); "--:--:--" when there is none. The two settings stay on the
// shared clock formatter, as every caller sets them anew.
QString localizedTimestampString(double value, std::optional<double> from, bool allowsFractions,
                                 bool collapseLargest);

// Abbreviated text ("1h 2m 5s", zero units dropped) of `value` seconds; empty
// when there is none.
QString localizedAbbreviatedDurationString(double value);

} // namespace NumberValuesProtocol

namespace Int {
// The number's integer value (always present for a number).
std::optional<qint64> fromNumber(const QVariant &number);
} // namespace Int
