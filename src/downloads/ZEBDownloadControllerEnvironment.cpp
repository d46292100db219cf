#include "downloads/ZEBDownloadControllerEnvironment.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/rules/ZEBRule.h"
#include "model/rules/ZEBUserNotificationPoster.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/links/ZEBLinkSchemes.h"

#include <QLoggingCategory>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

std::function<bool()> &terminationDialogue()
{
    static std::function<bool()> dialogue;
    return dialogue;
}

std::function<void()> &terminationDismissal()
{
    static std::function<void()> dismissal;
    return dismissal;
}

std::function<void(bool)> &terminationReply()
{
    static std::function<void(bool)> reply;
    return reply;
}

// The default handler of a scheme as a .desktop application.
GAppInfo *handlerForScheme(const QString &scheme)
{
    return g_app_info_get_default_for_uri_scheme(scheme.toLower().toUtf8().constData());
}

} // namespace

std::shared_ptr<ZEBRule> ZEBDownloadControllerEnvironment::ruleForAssignedURL(const QUrl &url)
{
    return ZEBRule::ruleForAssignedURL(url);
}

std::shared_ptr<ZEBRule> ZEBDownloadControllerEnvironment::ruleForDownloadedFileURL(const QUrl &fileURL,
                                                                                   const QUrl &downloadedFromURL)
{
    return ZEBRule::ruleForDownloadedFileURL(fileURL, downloadedFromURL);
}

void ZEBDownloadControllerEnvironment::applyRule(const std::shared_ptr<ZEBRule> &rule, const QUrl &url,
                                                 std::function<void(bool)> completion)
{
    rule->applyRuleToURL(url, std::move(completion));
}

QString ZEBDownloadControllerEnvironment::nameOfRuleApplication(const std::shared_ptr<ZEBRule> &rule)
{
    const QUrl app = rule->appURL();
    return app.isEmpty() ? QString() : ZEBCorvaneCommons::nameForAppAtURL(app);
}

QString ZEBDownloadControllerEnvironment::ruleShortcutName(const std::shared_ptr<ZEBRule> &rule)
{
    return rule->shortcutName();
}

bool ZEBDownloadControllerEnvironment::ruleDeletesLinkAfterRunning(const std::shared_ptr<ZEBRule> &rule)
{
    return rule->deletesLinkAfterRunning();
}

void ZEBDownloadControllerEnvironment::post(Notification notification, const std::shared_ptr<ZEBLocalDownload> &download,
                                            bool increaseBadge)
{
    using Poster = ZEBUserNotificationPoster;
    switch (notification) {
    case Notification::Finished:
        Poster::postDownloadFinishedNotificationForDownload(download, increaseBadge);
        break;
    case Notification::FinishedAndOpenedInApp:
        Poster::postDownloadFinishedAndOpenedInAppNotificationForDownload(download, increaseBadge);
        break;
    case Notification::Failed:
        Poster::postDownloadFailedNotificationForDownload(download, increaseBadge);
        break;
    case Notification::FinishedInBrowser:
        Poster::postDownloadFinishedInBrowserNotificationForDownload(download, increaseBadge);
        break;
    case Notification::FinishedInOwningApp:
        Poster::postDownloadFinishedInOwningAppNotificationForDownload(download, increaseBadge);
        break;
    case Notification::FailedOpeningInExternalApp:
        Poster::postDownloadFailedOpeningInExternalAppNotificationForDownload(download, increaseBadge);
        break;
    }
}

void ZEBDownloadControllerEnvironment::checkURLForDownloadability(const QUrl &url,
                                                                  ZEBURLDownloadabilityChecking::Completion completion)
{
    if (ZEBURLDownloadabilityChecking *checker = ZEBURLDownloadabilityChecking::shared()) {
        checker->checkURLForDownloadability(url, std::move(completion));
        return;
    }
    // No checker: what a check that got no answer reports, so the transfer decides.
    ZEBDispatch::main([url, completion = std::move(completion)] { completion(url, QString(), true, QString()); });
}

QUrl ZEBDownloadControllerEnvironment::applicationToOpenURL(const QUrl &url)
{
    GAppInfo *info = handlerForScheme(url.scheme());
    if (!info)
        return {};
    QUrl application;
    if (G_IS_DESKTOP_APP_INFO(info)) {
        if (const char *file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)))
            application = QUrl::fromLocalFile(QString::fromUtf8(file));
    }
    g_object_unref(info);
    return application;
}

void ZEBDownloadControllerEnvironment::openURLWithApplication(const QUrl &url, const QUrl &application,
                                                              std::function<void(bool)> completion)
{
    bool ok = false;
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(application.toLocalFile().toUtf8().constData());
    if (info) {
        // GIO expands the entry's Exec line into an argument list; no shell is involved.
        const QByteArray link = url.toString(QUrl::FullyEncoded).toUtf8();
        GList *uris = g_list_append(nullptr, const_cast<char *>(link.constData()));
        GError *error = nullptr;
        ok = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
        if (error)
            g_error_free(error);
        g_list_free(uris);
        g_object_unref(info);
    }
    ZEBDispatch::main([completion = std::move(completion), ok] { completion(ok); });
}

QString ZEBDownloadControllerEnvironment::nameForAppAtURL(const QUrl &application)
{
    return ZEBCorvaneCommons::nameForAppAtURL(application);
}

void ZEBDownloadControllerEnvironment::openURLInBrowser(const QUrl &url)
{
    if (!ZEBLinkSchemes::isWebLink(url))
        return;
    const QUrl browser = applicationToOpenURL(QUrl(QStringLiteral("https://example.invalid/")));
    if (browser.isEmpty()) {
        qCWarning(lcEngine) << "no web browser to open a page with";
        return;
    }
    openURLWithApplication(url, browser, [](bool) {});
}

bool ZEBDownloadControllerEnvironment::confirmTerminationWithRunningDownloads()
{
    return terminationDialogue() ? terminationDialogue()() : false;
}

void ZEBDownloadControllerEnvironment::replyToApplicationShouldTerminate(bool terminate)
{
    if (terminationReply())
        terminationReply()(terminate);
}

void ZEBDownloadControllerEnvironment::dismissTerminationQuestion()
{
    if (terminationDismissal())
        terminationDismissal()();
}

void ZEBDownloadControllerEnvironment::setTerminationDialogue(std::function<bool()> dialogue,
                                                              std::function<void()> dismissal)
{
    terminationDialogue() = std::move(dialogue);
    terminationDismissal() = std::move(dismissal);
}

void ZEBDownloadControllerEnvironment::setTerminationReply(std::function<void(bool)> reply)
{
    terminationReply() = std::move(reply);
}
