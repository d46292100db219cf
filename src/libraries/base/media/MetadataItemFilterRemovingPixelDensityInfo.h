#pragma once

#include "libraries/base/media/MetadataItemFilter.h"

#include <functional>
#include <optional>

// Extra keys a host program wants admitted by the pixel-density filter.
class MetadataItemFilterRemovingPixelDensityAdditions
{
public:
    virtual ~MetadataItemFilterRemovingPixelDensityAdditions() = default;
    virtual QStringList additionalWhitelistKeys() const = 0;
};

// The sharing filter without the pixel-density item: a re-encoded movie has
// a new pixel-to-point ratio, and the old item would make players show it at
// a wrong size.
class MetadataItemFilterRemovingPixelDensityInfo : public MetadataItemFilter
{
public:
    MetadataItemFilterRemovingPixelDensityInfo();

    // The one filter of the process, made on first use.
    static const MetadataItemFilterRemovingPixelDensityInfo &noPixelDensity();

    // Registers the host's additions; they reach filters made afterwards.
    // Null removes them.
    static void registerAdditions(std::shared_ptr<const MetadataItemFilterRemovingPixelDensityAdditions> additions);

    static QVariantMap defaultWhitelist();
    // The computation on a given base (none when the sharing filter has no
    // dictionary) and given additions.
    static QVariantMap defaultWhitelist(const std::optional<QVariantMap> &base, const QStringList &additions);
};
