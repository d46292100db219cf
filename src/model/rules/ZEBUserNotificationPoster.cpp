/*
 * Reports how a download ended through the cloud controller, a local notification, the dock badge
 * and a call for attention. Most of the public post functions describe their case as an Outcome
 * and hand it to one shared function, which asks for attention and informs the cloud first, then
 * shows the local notification if its switch is on and the application is not active. The two
 * cases that finish elsewhere go to the cloud alone. A local notification is identified by the
 * download's record ID, and its category decides which button it carries. The application hooks
 * are globals that replace the platform's answers for the whole process.
 */
#include "model/rules/ZEBUserNotificationPoster.h"

#include "model/ZEBCloudControlling.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/rules/ZEBLocalNotificationType.h"
#include "model/rules/ZEBNotificationCenterBridge.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/files/ZEBScratchFolder.h"
#include "platform/notifications/ZEBDockBadge.h"
#include "platform/notifications/ZEBNotificationCenter.h"

#include "CorvaneBuildConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QWindow>

#include <limits>

Q_LOGGING_CATEGORY(lcPoster, "corvane.notifications.poster")

namespace {

// The cloud notification types of the outcomes.
enum RemoteType : int {
    // The numbers are handed to the cloud controller as plain integers, so changing one changes
    // which outcome is reported.
    RemoteFinished = 1,
    RemoteFinishedInBrowser = 2,
    RemoteFailed = 3,
    RemoteFinishedInOwningApp = 4,
    RemoteFinishedAndOpenedInApp = 5,
    RemoteFailedOpeningInExternalApp = 6,
};

// The side of the square that thumbnails and icons have to fit into, in pixels; pictures keep
// their proportions and are not cropped.
constexpr int kThumbnailSide = 128;

// While a hook is empty, the platform is asked instead.
std::function<bool()> g_isActive;
std::function<void()> g_requestAttention;

bool applicationIsActive()
{
    if (g_isActive)
        return g_isActive();
    // In a process with no GUI application the cast gives null and the answer is "not active", so
    // local notifications are not held back there.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void requestUserAttention()
{
    if (g_requestAttention) {
        g_requestAttention();
        return;
    }
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            // A duration of 0 keeps the alert going until the window becomes active. One visible
            // window is enough, hence the return.
            window->alert(0);
            return;
        }
    }
}

void postRemote(int type, const std::shared_ptr<ZEBDownload> &download)
{
    // Without a controller the cloud step is silently left out. The result is ignored as well, so
    // a failed cloud call has no effect on the local notification.
    if (ZEBCloudControlling *controller = ZEBCloudControlling::sharedController())
        controller->postRemoteNotificationOfType(type, download, [](bool, const ZEBError &) {});
}

QString sizeText(const std::shared_ptr<ZEBDownload> &download)
{
    return ZEBCorvaneCommons::localizedStringFromBytes(download->filesize());
}

// A failed download tells its size; one of this computer whose size was never
// known tells what had arrived rather than nothing.
QString failedSizeText(const std::shared_ptr<ZEBDownload> &download)
{
    const auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(download);
    // With a file size of 0 and 5000 bytes loaded, the text is made from 5000. The count is
    // unsigned and is capped at the largest qint64 before the cast, as a greater value would turn
    // negative.
    if (local && download->filesize() <= 0 && local->bytesLoaded() > 0)
        return ZEBCorvaneCommons::localizedStringFromBytes(qint64(qMin<quint64>(local->bytesLoaded(), quint64(std::numeric_limits<qint64>::max()))));
    return sizeText(download);
}

QString appName(const std::shared_ptr<ZEBDownload> &download)
{
    const QString name = download->externalAppUsedToDownload();
    return name.isEmpty() ? ZEBLocalizedText::text(QStringLiteral("DownloadStatusUnknownAppName")) : name;
}

QVariantMap userInfoFor(const std::shared_ptr<ZEBDownload> &download, ZEBLocalNotificationType type)
{
    // The reference ID is the same record ID that identifies the request, so whoever handles a
    // click can find the download again.
    return {{QStringLiteral("notificationType"), int(type)}, {QStringLiteral("referenceID"), download->recordID()}};
}

// The desktop's own thumbnail of a file, when one was made already.
QImage cachedThumbnail(const QString &path)
{
    // The desktop names a thumbnail after the MD5 of the file's encoded URI. The hash has to be
    // taken over exactly that encoding, since a single differing character leads to another file
    // name.
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/thumbnails/");
    // The normal size is tried first because it already fits the square; a large one is scaled
    // down by the caller.
    for (const char *size : {"normal/", "large/"}) {
        QImage image(cache + QLatin1String(size) + name);
        if (!image.isNull())
            return image;
    }
    return {};
}

QImage thumbnailOfFile(const QString &path)
{
    // An existing thumbnail saves decoding the file. Otherwise the file itself is read as an
    // image, and for a file that is no readable image the result stays null.
    QImage image = cachedThumbnail(path);
    if (image.isNull()) {
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid()) {
            // Scaling while reading avoids holding a huge picture in memory: 4000x3000 is read as
            // 128x96. The bound keeps small pictures from growing: 64x48 would be scaled to 128x96
            // and is brought back to 64x48.
            reader.setScaledSize(size.scaled(QSize(kThumbnailSide, kThumbnailSide), Qt::KeepAspectRatio)
                                     .boundedTo(size));
        }
        image = reader.read();
    }
    // Catches what was not scaled while reading: large cached thumbnails and formats that do not
    // tell their size in advance.
    if (!image.isNull() && (image.width() > kThumbnailSide || image.height() > kThumbnailSide))
        image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage iconForFileName(const QString &fileName)
{
    // Theme icons and pixmaps need a GUI application; without one there is simply no picture.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    // Matching goes by the extension alone, so the name need not belong to an existing file.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // The icon of the exact type is preferred, then the one of its general kind. If the theme has
    // neither, the notification goes without a picture.
    for (const QString &name : {type.iconName(), type.genericIconName()}) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name).pixmap(kThumbnailSide, kThumbnailSide).toImage();
    }
    return {};
}

// A new file of our own for the picture; the notification centre deletes it
// when the notification goes.
QString writeAttachmentImage(const QImage &image)
{
    QString error;
    const QString root = ZEBScratchFolder::root(&error);
    const QString folder = root.isEmpty() ? QString() : root + QStringLiteral("/notification-images");
    // An empty result from here on means "no picture": the caller then leaves the image path unset
    // and still posts the notification.
    if (folder.isEmpty() || !ZEBScratchFolder::ensurePrivateFolder(folder, &error)) {
        qCWarning(lcPoster) << "no private folder for notification images:" << error;
        return {};
    }
    QTemporaryFile file(folder + QStringLiteral("/notification-XXXXXX.png"));
    // The file has to outlive this object, because the notification centre reads it by path later.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    if (!image.save(&file, "PNG")) {
        // With automatic removal off, a partly written file has to be deleted by hand.
        file.remove();
        return {};
    }
    return file.fileName();
}

} // namespace

// This and the three identifiers below are used when the categories are registered, and the
// category ones again in each request. Both sides must take them from here, since a request finds
// its button through an equal string.
QString ZEBUserNotificationPoster::finishedCategoryIdentifier()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".DownloadFinishedCategory");
}

QString ZEBUserNotificationPoster::failedCategoryIdentifier()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".DownloadFailedCategory");
}

QString ZEBUserNotificationPoster::showInFinderActionIdentifier()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".ShowInFinder");
}

QString ZEBUserNotificationPoster::retryDownloadActionIdentifier()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RetryDownload");
}

// Passing empty functions brings back the platform's own behaviour.
void ZEBUserNotificationPoster::setApplicationHooks(std::function<bool()> isActive, std::function<void()> requestAttention)
{
    g_isActive = std::move(isActive);
    g_requestAttention = std::move(requestAttention);
}

// Gives each category its one button: showing the file for finished downloads, trying again for
// failed ones. It runs before each local notification, so it must remain harmless to repeat.
void ZEBUserNotificationPoster::_setupNotificationCategories()
{
    ZEBNotificationCenter::current().setNotificationCategories({
        {finishedCategoryIdentifier(),
         {{showInFinderActionIdentifier(),
           ZEBLocalizedText::text(QStringLiteral("CorvaneNotificationDownloadActionShowInFinderButton"))}}},
        {failedCategoryIdentifier(),
         {{retryDownloadActionIdentifier(),
           ZEBLocalizedText::text(QStringLiteral("CorvaneNotificationDownloadActionRetryButton"))}}},
    });
}

namespace {

// One outcome as the user hears of it: which cloud record, whether the app
// asks for attention, which switch lets the local notification through and
// what it says.
struct Outcome {
    int remoteType;
    bool requestsAttention;
    // The defaults key of the switch. Turning it off stops the local notification and the badge
    // count, but neither the cloud record nor the call for attention.
    QString gateKey;
    QString category;
    QString title;
    QString subtitle;
    ZEBLocalNotificationType localType;
};

// The order matters: attention and the cloud record come before the early return, so they happen
// even when the user has switched local notifications off or is looking at the application.
void post(const std::shared_ptr<ZEBDownload> &download, const Outcome &outcome, bool shouldIncreaseBadge)
{
    if (outcome.requestsAttention)
        requestUserAttention();
    postRemote(outcome.remoteType, download);
    if (!ZEBDefaults::standard().boolValue(outcome.gateKey) || applicationIsActive())
        return;
    ZEBUserNotificationPoster::_postLocalNotificationForDownload(download, outcome.category, outcome.title,
                                                                 outcome.subtitle,
                                                                 userInfoFor(download, outcome.localType));
    // Reached just after a local notification was posted, so the badge does not count outcomes the
    // user was not notified of here.
    if (shouldIncreaseBadge)
        ZEBUserNotificationPoster::increaseBadge();
}

} // namespace

void ZEBUserNotificationPoster::postDownloadFinishedNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                                           bool shouldIncreaseBadge)
{
    if (!download)
        return;
    _setupNotificationCategories();
    // Both values go into one arg call, which fills the placeholders in a single pass. With two
    // chained calls, a file name containing "%2" would have the size inserted into it.
    post(download,
         {RemoteFinished, true, showFinishedNotificationKey, finishedCategoryIdentifier(),
          ZEBLocalizedText::text(QStringLiteral("CorvaneNotificationDownloadFinished")),
          QStringLiteral("%1 (%2)").arg(download->shownFilename(), sizeText(download)), ZEBLocalNotificationTypeFinished},
         shouldIncreaseBadge);
}

void ZEBUserNotificationPoster::postDownloadFinishedAndOpenedInAppNotificationForDownload(
    const std::shared_ptr<ZEBDownload> &download, bool shouldIncreaseBadge)
{
    if (!download)
        return;
    // Shares the switch, category, title and local type with the plain finish. It differs in the
    // cloud type, in not calling for attention and in a subtitle that takes the application's
    // name, the file name and the size, in that order.
    post(download,
         {RemoteFinishedAndOpenedInApp, false, showFinishedNotificationKey, finishedCategoryIdentifier(),
          ZEBLocalizedText::text(QStringLiteral("CorvaneNotificationDownloadFinished")),
          ZEBLocalizedText::format(QStringLiteral("CorvaneNotificationDownloadFinishedRuleApplied"),
                                   {appName(download), download->shownFilename(), sizeText(download)}),
          ZEBLocalNotificationTypeFinished},
         shouldIncreaseBadge);
}

void ZEBUserNotificationPoster::postDownloadFailedNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                                         bool shouldIncreaseBadge)
{
    if (!download)
        return;
    // Uses the failure variant of the size text, so an unfinished download of unknown size can
    // still show how much had arrived.
    post(download,
         {RemoteFailed, true, showFailedNotificationKey, failedCategoryIdentifier(),
          ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadFailed")),
          QStringLiteral("%1 (%2)").arg(download->shownFilename(), failedSizeText(download)), ZEBLocalNotificationTypeFailed},
         shouldIncreaseBadge);
}

void ZEBUserNotificationPoster::postDownloadFailedOpeningInExternalAppNotificationForDownload(
    const std::shared_ptr<ZEBDownload> &download, bool shouldIncreaseBadge)
{
    if (!download)
        return;
    // The subtitle names the application instead of the size. As the category is the one for
    // failures, the notification offers the retry button here too.
    post(download,
         {RemoteFailedOpeningInExternalApp, true, showFailedNotificationKey, failedCategoryIdentifier(),
          ZEBLocalizedText::text(QStringLiteral("CorvaneNotificationDownloadFailedExternalApp")),
          QStringLiteral("%1 (%2)").arg(download->shownFilename(), appName(download)), ZEBLocalNotificationTypeFailed},
         shouldIncreaseBadge);
}

void ZEBUserNotificationPoster::postDownloadFinishedInBrowserNotificationForDownload(
    const std::shared_ptr<ZEBDownload> &download, bool shouldIncreaseBadge)
{
    Q_UNUSED(shouldIncreaseBadge); // no local notification, so nothing to count
    if (download)
        postRemote(RemoteFinishedInBrowser, download);
}

void ZEBUserNotificationPoster::postDownloadFinishedInOwningAppNotificationForDownload(
    const std::shared_ptr<ZEBDownload> &download, bool shouldIncreaseBadge)
{
    Q_UNUSED(shouldIncreaseBadge);
    // As with the browser case, this reaches the cloud controller alone: no local notification,
    // badge or call for attention.
    if (download)
        postRemote(RemoteFinishedInOwningApp, download);
}

void ZEBUserNotificationPoster::_postLocalNotificationForDownload(const std::shared_ptr<ZEBDownload> &download,
                                                                  const QString &category, const QString &title,
                                                                  const QString &subtitle, const QVariantMap &userInfo)
{
    // Registered before the request is added, so that the category it names is already known.
    _setupNotificationCategories();
    // Cancelling, deleting or retrying the request must be able to take this back.
    if (!ZEBDeliveredNotifications::installed())
        ZEBNotificationCenterBridge::install();
    ZEBNotificationRequest request;
    request.identifier = download->recordID();
    request.title = title;
    request.subtitle = subtitle;

    // Just downloads of this computer get a picture; for others the cast gives null and the
    // request goes out without one.
    if (auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(download)) {
        const QUrl fileURL = local->localFileURL();
        QImage image = fileURL.isLocalFile() ? thumbnailOfFile(fileURL.toLocalFile()) : QImage();
        // The fallback depends on the suffix alone: "report.pdf" is looked up as "file.pdf". It
        // also covers files that are missing or are no images.
        if (image.isNull())
            image = iconForFileName(QStringLiteral("file.") + QFileInfo(download->shownFilename()).suffix());
        if (!image.isNull())
            request.imagePath = writeAttachmentImage(image);
    }

    request.categoryIdentifier = category;
    request.userInfo = userInfo;
    request.playsSound = true;
    ZEBNotificationCenter::current().addNotificationRequest(request);
}

void ZEBUserNotificationPoster::increaseBadge()
{
    // The label itself is the counter, with no separate number kept. An empty label stands for
    // zero, so the first call shows "1" and the next one "2".
    const QString label = ZEBDockBadge::badgeLabel();
    ZEBDockBadge::setBadgeLabel(label.isEmpty() ? QStringLiteral("1") : QString::number(label.toLongLong() + 1));
}

void ZEBUserNotificationPoster::decreaseBadge()
{
    const QString label = ZEBDockBadge::badgeLabel();
    // "3" becomes "2", while "1" clears the label rather than showing "0". An empty label stays
    // empty, so a surplus call does not produce a negative count.
    if (!label.isEmpty() && label != QLatin1String("1"))
        ZEBDockBadge::setBadgeLabel(QString::number(label.toLongLong() - 1));
    else
        ZEBDockBadge::setBadgeLabel(QString());
}

void ZEBUserNotificationPoster::clearBadge()
{
    ZEBDockBadge::setBadgeLabel(QString());
}
