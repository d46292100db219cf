#pragma once

#include <QStringList>
#include <QVariantMap>

// Decides which metadata items of a movie go into an exported copy. The
// whitelist maps a key space ("mdta" for QuickTime metadata keys, "udta" for
// user-data atoms) to the list of keys that pass.
class MetadataItemFilter
{
public:
    MetadataItemFilter() = default;
    explicit MetadataItemFilter(QVariantMap whitelist) : m_whitelist(std::move(whitelist)) {}
    virtual ~MetadataItemFilter() = default;

    // The filter for copies a user shares: descriptive items (title, dates,
    // place, device, authorship) pass, everything else is dropped.
    static const MetadataItemFilter &forSharing();

    const QVariantMap &whitelist() const { return m_whitelist; }
    void setWhitelist(const QVariantMap &whitelist) { m_whitelist = whitelist; }

    // True when the key space lists the key.
    bool admits(const QString &keySpace, const QString &key) const;

protected:
    QVariantMap m_whitelist;
};
