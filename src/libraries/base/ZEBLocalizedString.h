#pragma once

#include "libraries/base/ZEBBundle.h"

#include <QString>
#include <QVariantList>

#include <optional>

// Texts looked up by key; a key that the table lacks comes back unchanged.
// The *With variants use the text as a ZEBFormat format for the arguments.
namespace String {

// The key's text in the running program's own tables (ZEBStrings).
QString localizedString(const QString &key);
QString localizedStringWith(const QString &key, const QVariantList &arguments);

// The key's text in `module`, or in the base library's own bundle when none is given.
QString localizedString_Module(const QString &key, const std::optional<ZEBBundle> &module = std::nullopt);
QString localizedString_ModuleWith(const QString &key, const std::optional<ZEBBundle> &module,
                                   const QVariantList &arguments);

} // namespace String

namespace NSString {
using String::localizedString;
using String::localizedStringWith;
} // namespace NSString
