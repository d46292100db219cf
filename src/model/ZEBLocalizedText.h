#pragma once

#include <QString>
#include <QStringList>

// Texts of the app's default string table; format() fills the printf-style
// placeholders (%@, %n$@) with the arguments.
namespace ZEBLocalizedText {
QString text(const QString &key);
QString format(const QString &key, const QStringList &arguments);
} // namespace ZEBLocalizedText
