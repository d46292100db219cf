/*
 * Holds the whitelist for shared movie copies and answers whether an item passes it. An item
 * passes only if its key is listed under its own key space, so a key unknown to the list is
 * dropped by default.
 */
#include "libraries/base/media/MetadataItemFilter.h"

const MetadataItemFilter &MetadataItemFilter::forSharing()
{
    // Built once on first use and then shared, so callers get a reference that stays valid.
    static const MetadataItemFilter filter(QVariantMap{
        {QStringLiteral("mdta"),
         QStringList{
             QStringLiteral("com.apple.quicktime.title"),
             QStringLiteral("com.apple.quicktime.description"),
             QStringLiteral("com.apple.quicktime.comment"),
             QStringLiteral("com.apple.quicktime.keywords"),
             QStringLiteral("com.apple.quicktime.author"),
             QStringLiteral("com.apple.quicktime.artist"),
             QStringLiteral("com.apple.quicktime.copyright"),
             QStringLiteral("com.apple.quicktime.creationdate"),
             QStringLiteral("com.apple.quicktime.location.ISO6709"),
             QStringLiteral("com.apple.quicktime.make"),
             QStringLiteral("com.apple.quicktime.model"),
             QStringLiteral("com.apple.quicktime.software"),
             QStringLiteral("com.apple.quicktime.pixeldensity"),
         }},
        {QStringLiteral("udta"),
         QStringList{QStringLiteral("title"), QStringLiteral("comment"), QStringLiteral("description"),
                     QStringLiteral("artist"), QStringLiteral("author"), QStringLiteral("copyright"),
                     QStringLiteral("date"), QStringLiteral("creation_time"), QStringLiteral("location"),
                     QStringLiteral("keywords")}},
    });
    return filter;
}

bool MetadataItemFilter::admits(const QString &keySpace, const QString &key) const
{
    // An unlisted key space yields an empty list and so admits nothing. The comparison is exact
    // and case-sensitive: "title" passes under "udta" but not under "mdta".
    return m_whitelist.value(keySpace).toStringList().contains(key);
}
