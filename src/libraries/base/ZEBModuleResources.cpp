/*
 * Looks up a library's resource bundle when a text or the bundle itself is first asked for, then
 * serves every later request from the stored copy.
 */
#include "libraries/base/ZEBModuleResources.h"

#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"

ZEBModuleResources::ZEBModuleResources(QString moduleName) : m_moduleName(std::move(moduleName)) {}

ZEBBundle ZEBModuleResources::bundle() const
{
    // Concurrent first callers wait here until m_bundle is filled, so the dereference below always
    // finds a value.
    std::call_once(m_found, [this] { m_bundle = NSBundle::module(m_moduleName); });
    return *m_bundle;
}

QString ZEBModuleResources::text(const QString &key) const
{
    return String::localizedString_Module(key, bundle());
}

QString ZEBModuleResources::textWith(const QString &key, const QVariantList &arguments) const
{
    return String::localizedString_ModuleWith(key, bundle(), arguments);
}
