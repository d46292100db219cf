#include "libraries/updates/releasenotes/gui/WNResources.h"

#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "libraries/updates/releasenotes/UpdateInfo.h"

namespace NSBundle {

ZEBBundle releaseNotesModule()
{
    static const ZEBBundle bundle = module(QStringLiteral("ZEBLibrary_ReleaseNotes"));
    return bundle;
}

} // namespace NSBundle

namespace WNResources {

QString text(const QString &key)
{
    return String::localizedString_Module(key, NSBundle::releaseNotesModule());
}

QString textWith(const QString &key, const QVariantList &arguments)
{
    return String::localizedString_ModuleWith(key, NSBundle::releaseNotesModule(), arguments);
}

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

} // namespace WNResources
