/*
 * Finds a library's resource bundle by trying a fixed list of folders in order and stops the
 * process when none holds it.
 */
#include "libraries/base/ZEBResourceBundles.h"

namespace NSBundle {

QStringList moduleSearchPaths()
{
    QStringList places;
    const ZEBBundle main = ZEBBundle::mainBundle();
    places.append(main.resourcePath());
    // This function's own address identifies the bundle its code was loaded from, which may differ
    // from the main one.
    if (auto code = ZEBBundle::bundleContainingCode(reinterpret_cast<const void *>(&moduleSearchPaths)))
        places.append(code->resourcePath());
    places.append(main.bundlePath());
    return places;
}

ZEBBundle module(const QString &named)
{
    const QString folder = QStringLiteral("ZEBLibrary_") + named + QStringLiteral(".bundle");
    for (const QString &place : moduleSearchPaths()) {
        if (auto bundle = ZEBBundle::bundleWithPath(place + u'/' + folder))
            return *bundle;
    }
    qFatal("unable to find bundle named %s", qPrintable(QStringLiteral("ZEBLibrary_") + named));
}

ZEBBundle baseModule()
{
    // module() adds its prefix to this name too, so the folder sought is
    // "ZEBLibrary_ZEBLibrary_Base.bundle".
    static const ZEBBundle bundle = module(QStringLiteral("ZEBLibrary_Base"));
    return bundle;
}

} // namespace NSBundle
