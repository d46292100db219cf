/*
 * Defines the one resource object that the release-notes views take their texts from, and builds
 * the version line and its date tooltip from the base library's bundle instead.
 */
#include "libraries/updates/releasenotes/gui/WNResources.h"

#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "libraries/updates/releasenotes/UpdateInfo.h"

// The header's extern declaration gives this const object external linkage. Globals in other
// source files must not use it in their initialisers, as the order of construction across files is
// not fixed.
const ZEBModuleResources WNResources(QStringLiteral("ZEBLibrary_ReleaseNotes"));

ZEBBundle NSBundle::releaseNotesModule()
{
    return WNResources.bundle();
}

namespace WNVersionTexts {

QString versionLine(const QString &version, const QString &build)
{
    return String::localizedString_ModuleWith(QStringLiteral("WhatsNew_Version"), NSBundle::baseModule(),
                                              {version, build});
}

QString versionDateTooltip(double releaseDate)
{
    return String::localizedString_ModuleWith(QStringLiteral("WhatsNew_VersionDateTooltip"), NSBundle::baseModule(),
                                              {UpdateInfo::mediumDateString(releaseDate)});
}

} // namespace WNVersionTexts
