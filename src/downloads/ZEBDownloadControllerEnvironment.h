#pragma once

#include "model/ZEBURLDownloadabilityChecking.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ZEBLocalDownload;
class ZEBRule;

// Everything the download engine asks of the rest of the system besides the
// records and the transfer session: rules, notifications, the link check,
// the applications that open links, and the quit dialogue. The default
// object reaches the real services; tests replace single operations.
class ZEBDownloadControllerEnvironment
{
public:
    enum class Notification {
        Finished,                      // the file is stored
        FinishedAndOpenedInApp,        // stored and handed to a finished-download rule
        Failed,                        // the download failed
        FinishedInBrowser,             // a web page, opened in the browser
        FinishedInOwningApp,           // handed to a link rule or another application
        FailedOpeningInExternalApp,    // that application or rule failed
    };

    virtual ~ZEBDownloadControllerEnvironment() = default;

    virtual std::shared_ptr<ZEBRule> ruleForAssignedURL(const QUrl &url);
    // Whether a rule for finished files asks for a file's type: only then is
    // a finished file's type read, and handed to the look-up below.
    virtual bool finishedFileRulesNeedType();
    virtual std::shared_ptr<ZEBRule> ruleForDownloadedFileURL(const QUrl &fileURL, const QUrl &downloadedFromURL,
                                                              const QString &mimeType);
    // The completion runs on the main thread.
    virtual void applyRule(const std::shared_ptr<ZEBRule> &rule, const QUrl &url, std::function<void(bool)> completion);
    // The rule's application display name, empty when it has none.
    virtual QString nameOfRuleApplication(const std::shared_ptr<ZEBRule> &rule);
    virtual QString ruleShortcutName(const std::shared_ptr<ZEBRule> &rule);
    virtual bool ruleDeletesLinkAfterRunning(const std::shared_ptr<ZEBRule> &rule);

    virtual void post(Notification notification, const std::shared_ptr<ZEBLocalDownload> &download, bool increaseBadge);

    // The completion runs in a later main-loop turn. Without an installed
    // checker the link is taken as a file at its own address.
    virtual void checkURLForDownloadability(const QUrl &url, ZEBURLDownloadabilityChecking::Completion completion);

    // The application (a .desktop file) that opens links like this one; empty when none.
    virtual QUrl applicationToOpenURL(const QUrl &url);
    // Opens the link with that application; the completion (main thread) gets success.
    virtual void openURLWithApplication(const QUrl &url, const QUrl &application, std::function<void(bool)> completion);
    virtual QString nameForAppAtURL(const QUrl &application);
    // The user's web browser, errors ignored.
    virtual void openURLInBrowser(const QUrl &url);

    // Shows the warning for a quit while downloads run and returns at once;
    // `answered` runs once, in a later turn: true for "quit anyway", false
    // for "don't quit". Without an installed dialogue the app does not quit
    // under running downloads.
    virtual void confirmTerminationWithRunningDownloads(std::function<void(bool quitAnyway)> answered);
    // Closes that warning unanswered, as "don't quit", when it is open.
    virtual void dismissTerminationQuestion();
    // Answers the platform's pending quit request.
    virtual void replyToApplicationShouldTerminate(bool terminate);

    // The app installs its dialogue and its quit reply here at launch.
    using TerminationDialogue = std::function<void(std::function<void(bool quitAnyway)> answered)>;
    static void setTerminationDialogue(TerminationDialogue dialogue, std::function<void()> dismissal = {});
    static void setTerminationReply(std::function<void(bool)> reply);
};
