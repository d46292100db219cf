/*
 * Builds a whitelist from the sharing filter's by dropping the pixel-density key and adding keys
 * registered by the host. The registered object is shared by the whole process and guarded by a
 * mutex. A filter computes its list once, when constructed, so additions must be registered before
 * the first use of the shared filter to reach it.
 */
#include "libraries/base/media/MetadataItemFilterRemovingPixelDensityInfo.h"

#include <memory>
#include <mutex>

namespace {

const QString kPixelDensityKey = QStringLiteral("com.apple.quicktime.pixeldensity");

std::mutex &additionsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const MetadataItemFilterRemovingPixelDensityAdditions> &registeredAdditions()
{
    static std::shared_ptr<const MetadataItemFilterRemovingPixelDensityAdditions> additions;
    return additions;
}

// An absent entry is no text list, an empty list is one, and a single entry that is not a string
// disqualifies the whole list.
bool isTextList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return true;
    if (value.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant &entry : value.toList()) {
        if (entry.typeId() != QMetaType::QString)
            return false;
    }
    return true;
}

} // namespace

MetadataItemFilterRemovingPixelDensityInfo::MetadataItemFilterRemovingPixelDensityInfo()
    : MetadataItemFilter(defaultWhitelist())
{
}

const MetadataItemFilterRemovingPixelDensityInfo &MetadataItemFilterRemovingPixelDensityInfo::noPixelDensity()
{
    static const MetadataItemFilterRemovingPixelDensityInfo filter;
    return filter;
}

void MetadataItemFilterRemovingPixelDensityInfo::registerAdditions(
    std::shared_ptr<const MetadataItemFilterRemovingPixelDensityAdditions> additions)
{
    std::lock_guard lock(additionsMutex());
    registeredAdditions() = std::move(additions);
}

QVariantMap MetadataItemFilterRemovingPixelDensityInfo::defaultWhitelist()
{
    QStringList additions;
    {
        // The host's method runs while the lock is held, so it must not register additions itself:
        // the mutex is not recursive.
        std::lock_guard lock(additionsMutex());
        if (registeredAdditions())
            additions = registeredAdditions()->additionalWhitelistKeys();
    }
    return defaultWhitelist(MetadataItemFilter::forSharing().whitelist(), additions);
}

QVariantMap MetadataItemFilterRemovingPixelDensityInfo::defaultWhitelist(const std::optional<QVariantMap> &base,
                                                                         const QStringList &additions)
{
    if (!base) {
        if (additions.isEmpty())
            return {};
        return QVariantMap{{QStringLiteral("mdta"), additions}};
    }
    QVariantMap result = *base;
    const QVariant mdta = base->value(QStringLiteral("mdta"));
    // A malformed or missing list counts as empty. For title and pixel density in the base and one
    // added key "x", the result is title and "x".
    QStringList keys = isTextList(mdta) ? mdta.toStringList() : QStringList();
    // Added keys are filtered here too: the density item never passes in
    // this key space, whoever asks for it.
    keys += additions;
    keys.removeAll(kPixelDensityKey);
    const QVariant fiel = base->value(QStringLiteral("fiel"));
    // A "fiel" entry that is not a text list stays as it is in the base, and none is created when
    // it is absent.
    if (isTextList(fiel)) {
        QStringList fielKeys = fiel.toStringList();
        fielKeys.removeAll(kPixelDensityKey);
        fielKeys += additions;
        result.insert(QStringLiteral("fiel"), fielKeys);
    }
    result.insert(QStringLiteral("mdta"), keys);
    return result;
}
