#pragma once

#include "libraries/base/ZEBAppBuildType.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// How the host program describes itself to the maker's libraries. Every
// program sets it up once at start, before any library runs.
class ZEBLibraryAppInfo
{
public:
    // Builds the record, makes it the process's shared one (replacing any
    // earlier record) and returns it.
    static ZEBLibraryAppInfo setupSharedObjectWith(ZEBAppBuildType buildType,
                                                   std::optional<QString> urlScheme,
                                                   std::optional<QString> appID,
                                                   std::optional<QString> groupID,
                                                   QUrl websiteURL,
                                                   std::optional<QUrl> appStoreURL,
                                                   std::optional<QString> appStoreID,
                                                   std::optional<QString> setappAppID,
                                                   QVariantMap appDefaults,
                                                   QVariantMap groupAppDefaults);

    // Written once at start, before other threads read it; hence no lock.
    static std::optional<ZEBLibraryAppInfo> shared();
    static void setShared(std::optional<ZEBLibraryAppInfo> info);

    const std::optional<QString> &urlScheme() const { return m_urlScheme; }
    ZEBAppBuildType buildType() const { return m_buildType; }
    const std::optional<QString> &appID() const { return m_appID; }
    const std::optional<QString> &appStoreID() const { return m_appStoreID; }
    const std::optional<QString> &groupID() const { return m_groupID; }
    const QVariantMap &appDefaults() const { return m_appDefaults; }
    const QVariantMap &groupAppDefaults() const { return m_groupAppDefaults; }
    const std::optional<QUrl> &appStoreURL() const { return m_appStoreURL; }
    void setAppStoreURL(std::optional<QUrl> url) { m_appStoreURL = std::move(url); }
    const QUrl &websiteURL() const { return m_websiteURL; }
    const std::optional<QString> &setappAppID() const { return m_setappAppID; }
    const QUrl &allAppsOnMASURL() const { return m_allAppsOnMASURL; }
    // The subscription platform's referral page and in-app page of this app,
    // built on every read; none without a platform identifier.
    std::optional<QUrl> setappAppURL() const;
    std::optional<QUrl> setappAppInappReviewURL() const;

private:
    ZEBLibraryAppInfo() = default;

    std::optional<QString> m_urlScheme;
    ZEBAppBuildType m_buildType = ZEBAppBuildType::web;
    std::optional<QString> m_appID;
    std::optional<QString> m_appStoreID;
    std::optional<QString> m_groupID;
    QVariantMap m_appDefaults;
    QVariantMap m_groupAppDefaults;
    std::optional<QUrl> m_appStoreURL;
    QUrl m_websiteURL;
    std::optional<QString> m_setappAppID;
    QUrl m_allAppsOnMASURL;
};
