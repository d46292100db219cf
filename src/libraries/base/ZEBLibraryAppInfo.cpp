/*
 * Keeps the process's one ZEBLibraryAppInfo in a static that starts empty and is filled by
 * setupSharedObjectWith() or setShared(). Readers get a copy from shared(), so a change to that
 * copy, for instance through setAppStoreURL(), reaches others only once setShared() has stored it.
 */
#include "libraries/base/ZEBLibraryAppInfo.h"

#include "libraries/base/ZEBMakerLinks.h"

namespace {
// Built on first use, so it is ready even for a call made while static objects elsewhere are still
// being initialized.
std::optional<ZEBLibraryAppInfo> &sharedRecord()
{
    static std::optional<ZEBLibraryAppInfo> record;
    return record;
}
} // namespace

ZEBLibraryAppInfo ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType buildType,
                                                           std::optional<QString> urlScheme,
                                                           std::optional<QString> appID,
                                                           std::optional<QString> groupID,
                                                           QUrl websiteURL,
                                                           std::optional<QUrl> appStoreURL,
                                                           std::optional<QString> appStoreID,
                                                           std::optional<QString> setappAppID,
                                                           QVariantMap appDefaults,
                                                           QVariantMap groupAppDefaults)
{
    ZEBLibraryAppInfo info;
    info.m_buildType = buildType;
    info.m_urlScheme = std::move(urlScheme);
    info.m_appID = std::move(appID);
    info.m_groupID = std::move(groupID);
    info.m_websiteURL = std::move(websiteURL);
    info.m_appStoreURL = std::move(appStoreURL);
    info.m_appStoreID = std::move(appStoreID);
    info.m_setappAppID = std::move(setappAppID);
    info.m_appDefaults = std::move(appDefaults);
    info.m_groupAppDefaults = std::move(groupAppDefaults);
    // Not a parameter: it is taken from the maker's links at set-up and then kept.
    info.m_allAppsOnMASURL = halvornMacAppStoreDeveloperPageURL();
    // Copied, not moved, because the same record is still returned to the caller.
    sharedRecord() = info;
    return info;
}

std::optional<ZEBLibraryAppInfo> ZEBLibraryAppInfo::shared()
{
    return sharedRecord();
}

void ZEBLibraryAppInfo::setShared(std::optional<ZEBLibraryAppInfo> info)
{
    sharedRecord() = std::move(info);
}

std::optional<QUrl> ZEBLibraryAppInfo::setappAppURL() const
{
    // Tests presence, not content: an identifier that is set but empty still goes to the link
    // builder.
    if (!m_setappAppID)
        return std::nullopt;
    return setappWebsiteAppPageURL(*m_setappAppID);
}

std::optional<QUrl> ZEBLibraryAppInfo::setappAppInappReviewURL() const
{
    if (!m_setappAppID)
        return std::nullopt;
    return setappInAppAppPageURL(*m_setappAppID);
}
