#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class ZEBDownload;

// Tells the user how a download on this Mac ended: a cross-device record for
// the other devices through the cloud controller, and, while the app is in
// the background and the user wants it, a desktop notification with a picture
// of the file and an action, plus a count on the launcher badge. Main queue.
class ZEBUserNotificationPoster
{
public:
    ZEBUserNotificationPoster() = delete;

    static void postDownloadFinishedNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                            bool shouldIncreaseBadge);
    static void postDownloadFinishedAndOpenedInAppNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                                          bool shouldIncreaseBadge);
    static void postDownloadFailedNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                          bool shouldIncreaseBadge);
    static void postDownloadFailedOpeningInExternalAppNotificationForDownload(
        const std::shared_ptr<ZEBDownload> &download, bool shouldIncreaseBadge);
    static void postDownloadFinishedInBrowserNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                                     bool shouldIncreaseBadge);
    static void postDownloadFinishedInOwningAppNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                                       bool shouldIncreaseBadge);

    static void increaseBadge();
    static void decreaseBadge();
    static void clearBadge();

    static void _postLocalNotificationForDownload(const std::shared_ptr<ZEBDownload> &download, const QString &category,
                                                  const QString &title, const QString &subtitle,
                                                  const QVariantMap &userInfo);
    static void _setupNotificationCategories();

    static QString finishedCategoryIdentifier();
    static QString failedCategoryIdentifier();
    static QString showInFinderActionIdentifier();
    static QString retryDownloadActionIdentifier();
    static inline const QString showFinishedNotificationKey =
        QStringLiteral("localNotificationsShowDownloadFinishedNotification");
    static inline const QString showFailedNotificationKey =
        QStringLiteral("localNotificationsShowDownloadFailedNotification");

    // How the poster learns whether the app is in front and asks for the
    // user's attention; the defaults ask the running GUI application. Tests
    // replace them; empty functions restore the defaults.
    static void setApplicationHooks(std::function<bool()> isActive, std::function<void()> requestAttention);
};
