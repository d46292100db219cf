#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

// The distribution channel of the running build. The raw texts are what other
// code compares on, so they are the identity of a case.
enum class ZEBAppBuildType {
    macAppStore,
    iosAppStore,
    setapp,
    web,
};

namespace ZEBAppBuildTypes {

QString rawValue(ZEBAppBuildType type);
// Exactly one of the four raw texts, case-sensitive; anything else names no channel.
std::optional<ZEBAppBuildType> fromRawValue(const QString &rawValue);

} // namespace ZEBAppBuildTypes

inline size_t qHash(ZEBAppBuildType type, size_t seed = 0)
{
    return qHash(ZEBAppBuildTypes::rawValue(type), seed);
}
