#include "libraries/updates/updater/UpdaterResources.h"

#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"

namespace NSBundle {

ZEBBundle updaterModule()
{
    static const ZEBBundle bundle = module(QStringLiteral("ZEBLibrary_UpdaterBundle"));
    return bundle;
}

} // namespace NSBundle

namespace UpdaterResources {

QString text(const QString &key)
{
    return String::localizedString_Module(key, NSBundle::updaterModule());
}

QString textWith(const QString &key, const QVariantList &arguments)
{
    return String::localizedString_ModuleWith(key, NSBundle::updaterModule(), arguments);
}

} // namespace UpdaterResources
