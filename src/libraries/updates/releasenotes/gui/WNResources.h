#pragma once

#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBModuleResources.h"

#include <QString>
#include <QVariantList>

namespace NSBundle {
// The release-notes library's resource bundle, found once.
ZEBBundle releaseNotesModule();
} // namespace NSBundle

// The release-notes library's bundle and its texts.
extern const ZEBModuleResources WNResources;

namespace WNVersionTexts {
// "WhatsNew_Version" and its tooltip, from the base library's bundle.
QString versionLine(const QString &version, const QString &build);
QString versionDateTooltip(double releaseDate);
} // namespace WNVersionTexts
