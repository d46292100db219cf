#pragma once

#include <QString>

#include <optional>

// Text helpers. Conversions never fail loudly: unusable text gives none.
namespace String {

// The first `count` user-perceived characters; with addEllipses a U+2026 in
// front in a right-to-left interface, at the end otherwise. A text that is
// not longer than `count` comes back unchanged.
QString shortenedString(const QString &text, qsizetype count, bool addEllipses);

// Exactly "true" or "false".
std::optional<bool> boolValue(const QString &text);
// An optional sign and decimal digits, within the signed 64-bit range.
std::optional<qint64> integer(const QString &text);
// strtod in the POSIX locale (decimal, hexadecimal, exponents, inf, nan); the
// whole text must be used and may not start with white space.
std::optional<double> doubleValue(const QString &text);

} // namespace String
