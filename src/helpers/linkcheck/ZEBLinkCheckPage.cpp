#include "helpers/linkcheck/ZEBLinkCheckPage.h"

#include "downloads/linkcheck/ZEBLinkCheckRules.h"
#include "platform/links/ZEBLinkSchemes.h"

#include <QNetworkCookie>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

using namespace ZEBLinkCheckRules;
using Verdict = ZEBLinkCheckPageProtocol::Verdict;

namespace {

// The markup script is the one every check runs; the content type, the title
// and the content of a refresh instruction (as the page has it, its entities
// read) come along in the same call so that all describe the same document.
// It runs in an isolated world, so the page's own scripts cannot redefine
// what it reads.
const QString kDocumentScript =
    QStringLiteral("[document.contentType, document.title, document.documentElement.outerHTML.toString(), "
                   "(document.querySelector('head meta[http-equiv=\"refresh\" i]') || {content: ''}).content]");

const QString kPeekScript = QStringLiteral("[document.contentType, document.URL]");

// Chromium reports a navigation that turned into a download as stopped and
// hands over the download only afterwards; a stop that no download follows
// (a 204, a cancelled navigation) ends the check after this grace.
constexpr double kStoppedLoadGraceSeconds = 1.0;

// Shared cookies carry QNetworkCookieJar's domain convention; the page's
// cookie store needs an origin to make a host-only cookie of one without a
// leading dot.
void copyCookieInto(QWebEngineCookieStore *store, QNetworkCookie cookie)
{
    QString host = cookie.domain();
    const bool hostOnly = !host.startsWith(QLatin1Char('.'));
    if (!hostOnly)
        host.remove(0, 1);
    if (host.isEmpty())
        return;
    QUrl origin;
    origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(host);
    origin.setPath(cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path());
    if (!origin.isValid())
        return;
    if (hostOnly)
        cookie.setDomain(QString());
    store->setCookie(cookie, origin);
}

// A scheme no link of the app may have: whatever a page leads to there
// (a refresh to "data:", a script's "blob:", a local file) is not the link's.
bool leadsWhereNoLinkMayGo(const QUrl &url)
{
    return !url.scheme().isEmpty()
        && ZEBLinkSchemes::routeOfScheme(url.scheme()) == ZEBLinkSchemes::Route::Refused;
}

// The hidden page, which lets its checker look at every navigation first.
class CheckPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<bool(const QUrl &, NavigationType, bool)> acceptNavigation;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return acceptNavigation ? acceptNavigation(url, type, isMainFrame) : true;
    }
};

} // namespace

ZEBLinkCheckPage::ZEBLinkCheckPage(ZEBLinkCheckPageProtocol::Request request, Report report, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_report(std::move(report))
{
    for (const QUrl &url : std::as_const(m_request.pageURLs))
        m_pageURLs.insert(url);
}

ZEBLinkCheckPage::~ZEBLinkCheckPage()
{
    m_ended = true;
    // The profile must outlive its page.
    delete m_webView;
    delete m_profile;
}

void ZEBLinkCheckPage::start()
{
    makeWebView();
    copyCookiesAndLoad(m_request.url);
}

void ZEBLinkCheckPage::cancel()
{
    finish(Verdict::Cancelled, QUrl(), QString(), QString());
}

void ZEBLinkCheckPage::probe(const QUrl &url)
{
    ZEBResponseProbe::Request request;
    request.url = url;
    request.userAgent = m_request.userAgent;
    request.headers = {{"Accept", m_request.accept}};
    request.cookies = m_request.cookies;
    m_probe = new ZEBResponseProbe(
        std::move(request), [this, url](const ZEBResponseProbe::Response &response) { probeAnswered(url, response); },
        this);
    m_probe->start();
}

void ZEBLinkCheckPage::probeAnswered(const QUrl &url, const ZEBResponseProbe::Response &response)
{
    if (ZEBResponseProbe *probe = std::exchange(m_probe, nullptr))
        probe->deleteLater();
    if (m_ended)
        return;
    if (!response.answered) {
        didFailProvisionalNavigation();
        return;
    }
    if (headerTellsAFile(response)) {
        decidePolicyForNavigationResponse(response.url, mediaType(response.headers.value("content-type")),
                                          suggestedFilenameForResponse(response), false, QString());
        return;
    }
    // A navigation the page started, held for the probe: it goes on.
    m_pageURLs.insert(response.url);
    m_webView->load(url);
}

bool ZEBLinkCheckPage::acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    if (!m_ended && isMainFrame && leadsWhereNoLinkMayGo(url)) {
        // A page cannot lead where no link of the app may go (a refresh to
        // "data:", a script's "blob:"): what the link shows is the page.
        leadsNowhere();
        return false;
    }
    // A page's own way to a file (a refresh, a script, a link) would have the
    // engine read megabytes of it before it is offered as a download: the
    // header is asked for first, as for the link itself. Our own loads are
    // the page's only typed ones; a form's answer cannot be asked for again.
    // Chromium reports a refresh as a redirect, like a server's: a server's
    // leads on to where a probe already found a page (or, from a hop the
    // probe did not see, is asked about once more).
    if (m_ended || !isMainFrame || !isWebScheme(url) || type == QWebEnginePage::NavigationTypeTyped
        || type == QWebEnginePage::NavigationTypeFormSubmitted || m_pageURLs.contains(url))
        return true;
    if (!m_probe)
        probe(url);
    return false;
}

void ZEBLinkCheckPage::makeWebView()
{
    // No storage name: off the record, nothing on disk, thrown away with the check.
    m_profile = new QWebEngineProfile;
    m_profile->setHttpUserAgent(QString::fromLatin1(m_request.userAgent));
    auto *page = new CheckPage(m_profile);
    page->acceptNavigation = [this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        return acceptNavigation(url, type, isMainFrame);
    };
    m_webView = page;
    QWebEngineSettings *settings = m_webView->settings();
    // A refresh or redirect to "mailto:", "file:" or an app's own scheme
    // must not start another program.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // A PDF must reach us as a download, not in the built-in viewer.
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // A media link plays in the hidden page until it is recognised as a file.
    m_webView->setAudioMuted(true);
    connect(m_webView, &QWebEnginePage::loadingChanged, this, &ZEBLinkCheckPage::loadingChanged);
    connect(m_webView, &QWebEnginePage::loadProgress, this, &ZEBLinkCheckPage::peekAtLoadingDocument);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &ZEBLinkCheckPage::downloadRequested);
}

void ZEBLinkCheckPage::copyCookiesAndLoad(const QUrl &url)
{
    if (m_request.cookies.isEmpty()) {
        m_webView->load(url);
        return;
    }
    QWebEngineCookieStore *store = m_profile->cookieStore();
    for (const QNetworkCookie &cookie : std::as_const(m_request.cookies))
        copyCookieInto(store, cookie);
    // The store takes cookies in order, ahead of any request the page makes
    // after them; it reports no completion to count.
    ZEBDispatch::main(this, [this, url] {
        if (!m_ended)
            m_webView->load(url);
    });
}

void ZEBLinkCheckPage::loadingChanged(const QWebEngineLoadingInfo &info)
{
    // A navigation held for the probe reports nothing that decides.
    if (m_ended || m_probe)
        return;
    // Chromium stops some ways by itself (an unknown scheme, a local file);
    // the page shown stays the answer.
    if (m_documentShown && leadsWhereNoLinkMayGo(info.url())) {
        leadsNowhere();
        return;
    }
    m_abortGraceToken.cancel();
    // The page has led where no link may go (a script's "blob:" or "data:"):
    // what Chromium reports of that way, a stop or a failure, is not the
    // link's answer; the page that took the way is.
    if (m_refusedNavigation && info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            readShownDocument();
        return;
    }
    // A navigation that left the web ends where it went: no download can
    // follow it, and the page still shown is not its answer. Chromium reports
    // it as a stop or, by timing, as an HTTP failure of that page, after
    // which a refresh in the page would be awaited until the time-out.
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus && !loadsInPage(info.url())) {
        didFailProvisionalNavigation();
        return;
    }
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_abortGraceToken = ZEBDispatch::after(kStoppedLoadGraceSeconds, this, [this] {
            if (m_ended || m_probe || m_webView->isLoading())
                return;
            if (m_refusedNavigation)
                readShownDocument();
            else
                didFailProvisionalNavigation();
        });
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        readShownDocument();
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            // The server answered. Its own document, error status or not, is
            // judged like any other; Chromium's stand-in for an empty one is not.
            if (info.isErrorPage())
                didFailNavigation();
            else
                readShownDocument();
            return;
        }
        didFailProvisionalNavigation();
        return;
    }
}

void ZEBLinkCheckPage::downloadRequested(QWebEngineDownloadRequest *download)
{
    // Every profile is the check's own, so every download is its page's.
    if (m_ended) {
        download->cancel();
        return;
    }
    const QUrl responseURL = download->url();
    if (!isWebScheme(responseURL)) {
        // A file the page's script made (a "blob:" or "data:" link) exists
        // only in the page: no transfer can fetch it, a browser showing the
        // page gives it to the user. The link is that page.
        download->cancel();
        leadsNowhere();
        return;
    }
    m_abortGraceToken.cancel();
    const QString responseMIMEType = download->mimeType();
    const QString suggestedFilename = download->suggestedFileName();
    download->cancel();
    decidePolicyForNavigationResponse(responseURL, responseMIMEType, suggestedFilename, false, QString());
}

void ZEBLinkCheckPage::peekAtLoadingDocument()
{
    if (m_ended)
        return;
    if (m_peekPending) {
        // Progress may stop for good right after the response (a slow server),
        // so what came in meanwhile is looked at once more.
        m_peekAgain = true;
        return;
    }
    // Text, images and media are shown by the page itself, whole files are
    // loaded before the page reports them finished; their document exists as
    // soon as the response arrives. Every document before it was a page (any
    // other ended the check), so a document of another type is the response.
    m_peekPending = true;
    QPointer<ZEBLinkCheckPage> self(this);
    m_webView->runJavaScript(kPeekScript, QWebEngineScript::ApplicationWorld, [self](const QVariant &result) {
        if (!self || self->m_ended)
            return;
        self->m_peekPending = false;
        const QVariantList values = result.toList();
        const QString contentType = values.value(0).toString();
        const QUrl documentURL(values.value(1).toString());
        if (contentType.isEmpty() || contentType.contains(QLatin1String("text/html")) || !documentURL.isValid()) {
            if (std::exchange(self->m_peekAgain, false))
                self->peekAtLoadingDocument();
            return;
        }
        ZEBDispatch::main(self, [self, contentType, documentURL] {
            if (self && !self->m_ended)
                self->decidePolicyForNavigationResponse(documentURL, contentType,
                                                        suggestedFilenameForShownFile(documentURL), false, QString());
        });
    });
}

void ZEBLinkCheckPage::readShownDocument()
{
    m_documentShown = true;
    const quint64 serial = ++m_documentSerial;
    const QUrl documentURL = m_webView->url();
    // The page answers even while it is being destroyed, when this check may
    // be going too.
    QPointer<ZEBLinkCheckPage> self(this);
    m_webView->runJavaScript(kDocumentScript, QWebEngineScript::ApplicationWorld,
                             [self, serial, documentURL](const QVariant &result) {
                                 if (!self || self->m_ended)
                                     return;
                                 ZEBDispatch::main(self, [self, serial, documentURL, result] {
                                     if (self)
                                         self->shownDocumentRead(serial, documentURL, result);
                                 });
                             });
}

void ZEBLinkCheckPage::shownDocumentRead(quint64 serial, const QUrl &documentURL, const QVariant &result)
{
    // A later document has replaced this one.
    if (m_ended || serial != m_documentSerial)
        return;
    const QVariantList values = result.toList();
    const QString contentType = values.value(0).toString();
    const QString title = values.value(1).toString();
    const QString markup = values.value(2).toString();
    // Chromium refuses some refreshes (to a local file, to a "data:" page)
    // without a word: the page would wait for a refresh that never comes.
    const QString refresh = values.value(3).toString();
    if (!refresh.isEmpty() && leadsWhereNoLinkMayGo(refreshTarget(refresh, documentURL)))
        m_refusedNavigation = true;
    const bool showsAsPage = contentType.isEmpty() || contentType.contains(QLatin1String("text/html"));
    decidePolicyForNavigationResponse(documentURL, contentType,
                                      showsAsPage ? QString() : suggestedFilenameForShownFile(documentURL),
                                      showsAsPage, title);
    if (!m_ended)
        didFinishNavigation(markup);
}

void ZEBLinkCheckPage::decidePolicyForNavigationResponse(const QUrl &responseURL, const QString &responseMIMEType,
                                                         const QString &suggestedFilename, bool showsAsPage,
                                                         const QString &documentTitle)
{
    if (!responseMIMEType.isEmpty())
        m_mimeType = responseMIMEType;
    if (showsAsPage) {
        m_shownDocumentTitle = documentTitle;
        m_suggestedTitle = documentTitle;
        return;
    }
    m_suggestedTitle = suggestedFilename;
    finish(Verdict::File, responseURL, suggestedFilename, m_mimeType);
}

void ZEBLinkCheckPage::didFinishNavigation(const QString &markup)
{
    // The page moves on by itself: the next navigation decides. Until then
    // the app knows which page is shown, should its time run out first.
    m_pageRead = true;
    if (markupHeadAsksForRefresh(markup) && !m_refusedNavigation) {
        Answer answer;
        answer.id = m_request.id;
        answer.forURL = m_request.url;
        answer.verdict = Verdict::AwaitingRefresh;
        answer.title = m_shownDocumentTitle;
        answer.mimeType = m_mimeType;
        if (m_report)
            m_report(answer);
        return;
    }
    finish(Verdict::Page, m_request.url, m_shownDocumentTitle, m_mimeType);
}

void ZEBLinkCheckPage::leadsNowhere()
{
    m_refusedNavigation = true;
    // Once the page has been read, it is the answer; until then its reading
    // decides, whatever refresh it asks for. A page that no longer loads is
    // read now: nothing else will come to read it.
    if (m_pageRead) {
        finish(Verdict::Page, m_request.url, m_shownDocumentTitle, m_mimeType);
        return;
    }
    if (m_webView && !m_webView->isLoading()) {
        m_abortGraceToken.cancel();
        readShownDocument();
    }
}

void ZEBLinkCheckPage::didFailNavigation()
{
    if (m_suggestedTitle.isEmpty() || !m_shownDocumentTitle.isEmpty())
        m_suggestedTitle = m_shownDocumentTitle;
    finish(Verdict::Failed, m_request.url, m_suggestedTitle, m_mimeType);
}

void ZEBLinkCheckPage::didFailProvisionalNavigation()
{
    finish(Verdict::Unreachable, m_request.url, QString(), QString());
}

void ZEBLinkCheckPage::finish(Verdict verdict, const QUrl &url, const QString &title, const QString &mimeType)
{
    if (m_ended)
        return;
    m_ended = true;
    m_abortGraceToken.cancel();
    delete std::exchange(m_probe, nullptr);
    dropWebView();
    Answer answer;
    answer.id = m_request.id;
    answer.forURL = m_request.url;
    answer.verdict = verdict;
    answer.url = url;
    answer.title = title;
    answer.mimeType = mimeType;
    if (m_report)
        m_report(answer);
    emit ended();
}

void ZEBLinkCheckPage::dropWebView()
{
    if (!m_webView)
        return;
    disconnect(m_webView, nullptr, this, nullptr);
    disconnect(m_profile, nullptr, this, nullptr);
    QWebEnginePage *page = std::exchange(m_webView, nullptr);
    QWebEngineProfile *profile = std::exchange(m_profile, nullptr);
    // Dropped from the event loop, not from inside one of the page's own reports;
    // the profile goes once its page has.
    connect(page, &QObject::destroyed, profile, &QObject::deleteLater);
    page->deleteLater();
}
