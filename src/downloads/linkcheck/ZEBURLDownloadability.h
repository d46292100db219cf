#pragma once

#include "downloads/linkcheck/ZEBLinkCheckPageProtocol.h"
#include "model/ZEBURLDownloadabilityChecking.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/transfer/ZEBResponseProbe.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

// Tells whether a link leads to a file or to a web page. The response's
// header is asked for first, with a desktop browser's identity and the user's
// synced cookies, and hung up on: when it already says "file", no page is
// loaded, so a file costs the check a few kilobytes, not a copy. A page, or
// what the header leaves open, is loaded in a hidden page of the page-check
// program (ZEBLinkCheckPageClient), which ends after a quiet spell and takes
// the web engine with it. One instance checks one link; it keeps itself alive
// while the check runs and goes 0.1 s after the check ends, so create it with
// new and never delete it yourself.
//
// Each page loads in its own throwaway off-the-record profile, so nothing it
// sees or stores reaches any other web view of the app.
//
// File answers are remembered process-wide for 30 s under the link asked for
// and the final link, so a link that is added and downloaded right away is not
// loaded twice. Everything runs on the main thread.
class ZEBURLDownloadability : public QObject
{
    Q_OBJECT
public:
    using CompletionHandler = ZEBURLDownloadabilityChecking::Completion;

    // The completion always comes in a later turn of the main loop; without a
    // completion nothing happens. Only http and https links are loaded; any
    // other link is reported downloadable as it stands.
    static void checkURLForDownloadability(const QUrl &url, CompletionHandler completionHandler);
    // The title remembered with a file answer for the link, or a null string.
    static QString cachedTitleForURL(const QUrl &url);

    // Whether the first meta http-equiv instruction inside the markup's head
    // asks for a refresh, i.e. the page is about to move on by itself.
    static bool markupHeadAsksForRefresh(const QString &markup);

    // A check that gets neither a response, nor a finished page, nor a failure
    // within this time ends as if the link could not be reached; one that is
    // still waiting for a shown page's refresh ends with that page.
    static constexpr double kOverallTimeoutSeconds = 60.0;

    ZEBURLDownloadability();
    ~ZEBURLDownloadability() override;

    // Runs one check on this instance. The completion may run inside this call
    // (answers that need no loading); the class operation above never does.
    void checkURL(const QUrl &url, CompletionHandler completionHandler);

    bool shouldOpenInBrowser() const { return m_shouldOpenInBrowser; }
    QUrl updatedURL() const { return m_updatedURL; }
    QString suggestedTitle() const { return m_suggestedTitle; }
    QString mimeType() const { return m_mimeType; }
    CompletionHandler completionHandler() const { return m_completionHandler; }

private:
    void decideFile(const QUrl &responseURL, const QString &responseMIMEType, const QString &suggestedFilename);
    void pageVerdict();
    void didFailNavigation();
    void didFailProvisionalNavigation();

    void cacheResultForPreviousURLKey(const QUrl &previousURL);
    void removeWaitingPlaceholder();
    void releaseSelfReference();

    void probe(const QUrl &url);
    void probeAnswered(const QUrl &url, const ZEBResponseProbe::Response &response);
    void pageAnswered(const ZEBLinkCheckPageProtocol::Answer &answer);

    bool m_shouldOpenInBrowser = false;
    ZEBResponseProbe *m_probe = nullptr;
    // The check with the page-check program, 0 when none runs.
    quint64 m_pageCheckID = 0;
    bool m_selfReference = true;
    QUrl m_updatedURL;
    QString m_suggestedTitle;
    QString m_mimeType;
    CompletionHandler m_completionHandler;

    bool m_ended = false;
    // A page was shown whose head asked for a refresh that has not led anywhere yet.
    bool m_awaitingRefresh = false;
    // The title of that page.
    QString m_shownDocumentTitle;
    ZEBDispatchToken m_timeoutToken;
};
