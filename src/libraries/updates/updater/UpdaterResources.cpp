/*
 * Holds the updater library's shared resources and gives access to their bundle.
 */
#include "libraries/updates/updater/UpdaterResources.h"

const ZEBModuleResources UpdaterResources(QStringLiteral("ZEBLibrary_UpdaterBundle"));

ZEBBundle NSBundle::updaterModule()
{
    return UpdaterResources.bundle();
}
