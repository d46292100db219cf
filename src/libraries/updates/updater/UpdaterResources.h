#pragma once

#include "libraries/base/ZEBBundle.h"

#include <QString>
#include <QVariantList>

namespace NSBundle {
// The updater library's resource bundle ("ZEBLibrary_UpdaterBundle"), found once.
ZEBBundle updaterModule();
} // namespace NSBundle

namespace UpdaterResources {
QString text(const QString &key);
QString textWith(const QString &key, const QVariantList &arguments);
} // namespace UpdaterResources
