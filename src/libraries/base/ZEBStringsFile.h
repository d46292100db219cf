#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Reads a string table: entries `"key" = "value";` with C comments, the usual
// backslash escapes (\n, \t, \", \\, \UXXXX, octal), unquoted simple words,
// `"key";` as a shorthand for a key that is its own text, and an optional
// outer pair of braces. UTF-8, or UTF-16 with a byte-order mark.
namespace ZEBStringsFile {

// None when the text is not a well-formed table.
std::optional<QHash<QString, QString>> parse(const QByteArray &contents, QString *error = nullptr);

} // namespace ZEBStringsFile
