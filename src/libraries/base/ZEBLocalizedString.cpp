/*
 * Looks texts up by key, in the program's tables or in a bundle, and the With variants pass the
 * result to ZEBFormat::format(). A % in a text is therefore a directive only in those variants,
 * where a literal one is written %%.
 */
#include "libraries/base/ZEBLocalizedString.h"

#include "libraries/base/ZEBFormat.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "platform/strings/ZEBStrings.h"

namespace String {

QString localizedString(const QString &key)
{
    // The running program's own texts are its compiled-in string tables.
    return ZEBStrings::localized(key);
}

QString localizedStringWith(const QString &key, const QVariantList &arguments)
{
    return ZEBFormat::format(localizedString(key), arguments);
}

QString localizedString_Module(const QString &key, const std::optional<ZEBBundle> &module)
{
    return (module ? *module : NSBundle::baseModule()).localizedString(key);
}

QString localizedString_ModuleWith(const QString &key, const std::optional<ZEBBundle> &module,
                                   const QVariantList &arguments)
{
    return ZEBFormat::format(localizedString_Module(key, module), arguments);
}

} // namespace String
