#pragma once

#include <QString>

// Key-based string tables. A table is resources/strings/<Table>.json, one
// JSON object of "key": "text", compiled into the program. A key missing from
// its table (or a table that does not exist) gives the key itself, so a
// missing translation shows the key rather than nothing.
namespace ZEBStrings {

inline const QString DefaultTable = QStringLiteral("Localizable");

QString localized(const QString &key, const QString &table = DefaultTable);

// Whether the table holds the key (for checks; lookups use localized()).
bool contains(const QString &key, const QString &table = DefaultTable);

} // namespace ZEBStrings
