#include "libraries/base/ZEBLocalizedString.h"

#include "libraries/base/ZEBFormat.h"
#include "libraries/base/ZEBResourceBundles.h"

namespace String {

QString localizedString(const QString &key)
{
    return ZEBBundle::mainBundle().localizedString(key);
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
