#pragma once

#include "model/ZEBURLDownloadabilityChecking.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/transfer/ZEBResponseProbe.h"

#include <QObject>
#include <QSet>
#include <QWebEnginePage>
#include <QString>
#include <QUrl>

class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineProfile;

// Tells whether a link leads to a file or to a web page by loading it in a
// hidden page that presents itself as a desktop browser and carries the
// user's synced cookies. The response's header is asked for first, with the
// same identity and cookies, and hung up on: when it already says "file", the
// page is never loaded, so a file costs the check a few kilobytes, not a copy. One instance checks one link; it keeps itself alive
// while the check runs and goes 0.1 s after the check ends, so create it with
// new and never delete it yourself.
//
// Each check loads in its own throwaway off-the-record profile, so nothing it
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
    QWebEnginePage *webView() const { return m_webView; }
    QUrl updatedURL() const { return m_updatedURL; }
    QString suggestedTitle() const { return m_suggestedTitle; }
    QString mimeType() const { return m_mimeType; }
    CompletionHandler completionHandler() const { return m_completionHandler; }

private:
    // What the hidden page reports, in the order a navigation goes through.
    void decidePolicyForNavigationResponse(const QUrl &responseURL, const QString &responseMIMEType,
                                           const QString &suggestedFilename, bool showsAsPage,
                                           const QString &documentTitle);
    void didFinishNavigation(const QString &markup);
    void pageVerdict();
    void didFailNavigation();
    void didFailProvisionalNavigation();

    void cacheResultForPreviousURLKey(const QUrl &previousURL);
    void removeWaitingPlaceholder();
    void releaseSelfReference();

    void probe(const QUrl &url);
    void probeAnswered(const QUrl &url, const ZEBResponseProbe::Response &response);
    bool acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame);
    void makeWebView();
    void copyCookiesAndLoad(const QUrl &url);
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void downloadRequested(QWebEngineDownloadRequest *download);
    void peekAtLoadingDocument();
    void readShownDocument();
    void shownDocumentRead(quint64 serial, const QUrl &documentURL, const QVariant &result);
    void dropWebView();

    bool m_shouldOpenInBrowser = false;
    QWebEnginePage *m_webView = nullptr;
    QWebEngineProfile *m_profile = nullptr;
    ZEBResponseProbe *m_probe = nullptr;
    // Where probes found a page (after redirects): the page may go there.
    QSet<QUrl> m_pageURLs;
    bool m_selfReference = true;
    QUrl m_updatedURL;
    QString m_suggestedTitle;
    QString m_mimeType;
    CompletionHandler m_completionHandler;

    bool m_ended = false;
    // A page was shown whose head asked for a refresh that has not led anywhere yet.
    bool m_awaitingRefresh = false;
    // The title of the last document the site itself had shown; Chromium's
    // own error pages are not the site's and never give a title.
    QString m_shownDocumentTitle;
    quint64 m_documentSerial = 0;
    bool m_peekPending = false;
    bool m_peekAgain = false;
    ZEBDispatchToken m_timeoutToken;
    ZEBDispatchToken m_abortGraceToken;
};
