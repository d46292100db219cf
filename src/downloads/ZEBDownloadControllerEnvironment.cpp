/*
 * Answers the download engine's requests by forwarding them to the rule, notification, link-check
 * and application services, adding defaults where a service has nothing to give. The quit methods
 * work differently: they call functions kept in three process-wide slots, which the static setters
 * fill. Every environment object shares those slots, so a dialogue installed once serves them all,
 * and it has to be there before the first quit question. Answers produced here, rather than by a
 * service, are queued through the main loop, so a caller finishes its own work before its
 * completion runs.
 */
#include "downloads/ZEBDownloadControllerEnvironment.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/rules/ZEBRule.h"
#include "model/rules/ZEBUserNotificationPoster.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "platform/workspace/ZEBApplicationRegistry.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

// The function-local static is built on first use, so a setter called early in start-up finds a
// ready slot. Returning a reference lets the setter assign to the same object the quit methods
// read.
ZEBDownloadControllerEnvironment::TerminationDialogue &terminationDialogue()
{
    static ZEBDownloadControllerEnvironment::TerminationDialogue dialogue;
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

} // namespace

std::shared_ptr<ZEBRule> ZEBDownloadControllerEnvironment::ruleForAssignedURL(const QUrl &url)
{
    return ZEBRule::ruleForAssignedURL(url);
}

bool ZEBDownloadControllerEnvironment::finishedFileRulesNeedType()
{
    return ZEBRule::finishedDownloadRulesNeedFileType();
}

std::shared_ptr<ZEBRule> ZEBDownloadControllerEnvironment::ruleForDownloadedFileURL(const QUrl &fileURL,
                                                                                   const QUrl &downloadedFromURL,
                                                                                   const QString &mimeType)
{
    return ZEBRule::ruleForDownloadedFileURL(fileURL, downloadedFromURL, mimeType);
}

// The rule is dereferenced unchecked, here and in the rule queries below. A look-up may return
// null, so callers test for that first, as finishWithRules does.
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
    // No default case, so a compiler with switch warnings can point out a new enumerator that
    // posts nothing.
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
        // The completion has been moved away; falling through would queue an emptied function.
        return;
    }
    // No checker: what a check that got no answer reports, so the transfer decides.
    ZEBDispatch::main([url, completion = std::move(completion)] { completion(url, QString(), true, QString()); });
}

QUrl ZEBDownloadControllerEnvironment::applicationToOpenURL(const QUrl &url)
{
    // Only the scheme is looked up, so two https links with different hosts get the same
    // application.
    const auto handler = ZEBApplicationRegistry::defaultApplicationForURIScheme(url.scheme());
    return handler ? QUrl::fromLocalFile(handler->desktopFile) : QUrl();
}

void ZEBDownloadControllerEnvironment::openURLWithApplication(const QUrl &url, const QUrl &application,
                                                              std::function<void(bool)> completion)
{
    // Full encoding keeps a space in a path as %20 in the single URI handed over.
    const bool ok = ZEBApplicationRegistry::launchApplicationWithURIs(application.toLocalFile(),
                                                                      {url.toString(QUrl::FullyEncoded)});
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
    // The address is only a key for the https handler and is never opened. An http link therefore
    // also goes to the https application.
    const QUrl browser = applicationToOpenURL(QUrl(QStringLiteral("https://example.invalid/")));
    if (browser.isEmpty()) {
        qCWarning(lcEngine) << "no web browser to open a page with";
        return;
    }
    openURLWithApplication(url, browser, [](bool) {});
}

void ZEBDownloadControllerEnvironment::confirmTerminationWithRunningDownloads(std::function<void(bool)> answered)
{
    // The dialogue takes over the callback. Returning here keeps the default below from answering
    // too.
    if (terminationDialogue()) {
        terminationDialogue()(std::move(answered));
        return;
    }
    // False reaches appShouldTerminate as "don't quit", which it answers with 0, and the downloads
    // go on.
    ZEBDispatch::main([answered = std::move(answered)] { answered(false); });
}

void ZEBDownloadControllerEnvironment::replyToApplicationShouldTerminate(bool terminate)
{
    if (terminationReply())
        terminationReply()(terminate);
}

void ZEBDownloadControllerEnvironment::dismissTerminationQuestion()
{
    // A dialogue may be installed without a dismissal, and calling an empty std::function throws.
    if (terminationDismissal())
        terminationDismissal()();
}

// Both slots are replaced together: passing only a dialogue clears the earlier dismissal, so it
// cannot act on a dialogue it does not belong to.
void ZEBDownloadControllerEnvironment::setTerminationDialogue(TerminationDialogue dialogue,
                                                              std::function<void()> dismissal)
{
    terminationDialogue() = std::move(dialogue);
    terminationDismissal() = std::move(dismissal);
}

void ZEBDownloadControllerEnvironment::setTerminationReply(std::function<void(bool)> reply)
{
    terminationReply() = std::move(reply);
}
