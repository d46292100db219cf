#pragma once

#include "downloads/linkcheck/ZEBLinkCheckPageProtocol.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/transfer/ZEBResponseProbe.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineProfile;

// One page check of the page-check program: loads a link the app found to
// be a page (or left open) in a hidden page of its own throwaway
// off-the-record profile, with the identity and cookies the app sent, and
// reports what the page turns out to be. A way the page itself takes to
// another document (a refresh, a script) is asked for its header first, so a
// file it leads to is not read by the engine. Reports any number of
// "awaiting refresh", then one final verdict, after which the check is over
// and goes by itself.
class ZEBLinkCheckPage : public QObject
{
    Q_OBJECT
public:
    using Answer = ZEBLinkCheckPageProtocol::Answer;
    using Report = std::function<void(const Answer &answer)>;

    ZEBLinkCheckPage(ZEBLinkCheckPageProtocol::Request request, Report report, QObject *parent = nullptr);
    ~ZEBLinkCheckPage() override;

    void start();
    // Ends the check with "cancelled".
    void cancel();
    bool hasEnded() const { return m_ended; }

signals:
    void ended();

private:
    void decidePolicyForNavigationResponse(const QUrl &responseURL, const QString &responseMIMEType,
                                           const QString &suggestedFilename, bool showsAsPage,
                                           const QString &documentTitle);
    void didFinishNavigation(const QString &markup);
    void finish(ZEBLinkCheckPageProtocol::Verdict verdict, const QUrl &url, const QString &title,
                const QString &mimeType);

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
    void leadsNowhere();
    void didFailNavigation();
    void didFailProvisionalNavigation();
    void dropWebView();

    ZEBLinkCheckPageProtocol::Request m_request;
    Report m_report;
    QWebEnginePage *m_webView = nullptr;
    QWebEngineProfile *m_profile = nullptr;
    ZEBResponseProbe *m_probe = nullptr;
    // Where probes found a page (after redirects): the page may go there.
    QSet<QUrl> m_pageURLs;
    QString m_suggestedTitle;
    QString m_mimeType;
    bool m_ended = false;
    // The title of the last document the site itself had shown; Chromium's
    // own error pages are not the site's and never give a title.
    QString m_shownDocumentTitle;
    quint64 m_documentSerial = 0;
    // The site has shown a document; it has been read and found a page.
    bool m_documentShown = false;
    bool m_pageRead = false;
    // The page tried to go where no link of the app may go.
    bool m_refusedNavigation = false;
    bool m_peekPending = false;
    bool m_peekAgain = false;
    ZEBDispatchToken m_abortGraceToken;
};
