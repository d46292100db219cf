/*
 * Converts build channels to their raw texts and back. The reverse search compares against
 * rawValue(), so the texts are written down only once.
 */
#include "libraries/base/ZEBAppBuildType.h"

namespace ZEBAppBuildTypes {

QString rawValue(ZEBAppBuildType type)
{
    switch (type) {
    case ZEBAppBuildType::macAppStore:
        return QStringLiteral("MAS");
    case ZEBAppBuildType::iosAppStore:
        return QStringLiteral("IOS");
    case ZEBAppBuildType::setapp:
        return QStringLiteral("SETAPP");
    case ZEBAppBuildType::web:
        return QStringLiteral("DEMO");
    }
    return {};
}

std::optional<ZEBAppBuildType> fromRawValue(const QString &rawValue)
{
    // A new channel must be added to this list as well as to the switch, or its text will not be
    // recognised.
    for (ZEBAppBuildType type : {ZEBAppBuildType::macAppStore, ZEBAppBuildType::iosAppStore,
                                 ZEBAppBuildType::setapp, ZEBAppBuildType::web}) {
        if (ZEBAppBuildTypes::rawValue(type) == rawValue)
            return type;
    }
    return std::nullopt;
}

} // namespace ZEBAppBuildTypes
