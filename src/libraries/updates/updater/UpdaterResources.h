#pragma once

#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBModuleResources.h"

#include <QString>
#include <QVariantList>

namespace NSBundle {
// The updater library's resource bundle ("ZEBLibrary_UpdaterBundle"), found once.
ZEBBundle updaterModule();
} // namespace NSBundle

// The updater library's bundle and its texts.
extern const ZEBModuleResources UpdaterResources;
