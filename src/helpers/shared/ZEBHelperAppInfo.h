#pragma once

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "platform/defaults/ZEBDefaults.h"

#include "CorvaneBuildConfig.h"

// The helper apps describe themselves to the libraries with the main app's
// constants and no registered defaults of their own.
namespace ZEBHelperAppInfo {

inline constexpr char kMainAppName[] = "Corvane";
inline constexpr char kURLScheme[] = "zebcrvnmac";

inline void configureLibraryAppInfo()
{
    ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QString::fromLatin1(kURLScheme),
                                             QStringLiteral("CRVNMC"), QStringLiteral(CORVANE_GROUP_ID),
                                             QUrl(QStringLiteral("https://halvorn.at/corvane/")),
                                             macAppStoreAppURL(QStringLiteral("6471850293")),
                                             QStringLiteral("6471850293"), QStringLiteral("1093"), {}, {});
    // Creates the standard defaults right away.
    (void)AppDefaults().object(QStringLiteral("hullamulla"));
}

} // namespace ZEBHelperAppInfo
