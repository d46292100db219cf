#include "downloads/linkcheck/ZEBURLDownloadability.h"

#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/transfer/ZEBContentDisposition.h"
#include "platform/transfer/ZEBResponseProbe.h"

#include <QCache>
#include <QDateTime>
#include <QMimeDatabase>
#include <QNetworkCookie>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

namespace {

const QString kUserAgent = QStringLiteral(
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4.1 Safari/605.1.15");

// The markup script is the one every check runs; the content type and title
// come along in the same call so that all three describe the same document.
// It runs in an isolated world, so the page's own scripts cannot redefine
// what it reads.
const QString kDocumentScript =
    QStringLiteral("[document.contentType, document.title, document.documentElement.outerHTML.toString()]");

// What a browser's address bar asks for; servers that pick a representation
// by it answer the probe as they would answer the page.
const QByteArray kNavigationAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

const QString kPeekScript = QStringLiteral("[document.contentType, document.URL]");

constexpr double kFileResultLifetimeSeconds = 30.0;
constexpr double kWaitingPollSeconds = 0.5;
constexpr double kReleaseDelaySeconds = 0.1;
// Chromium reports a navigation that turned into a download as stopped and
// hands over the download only afterwards; a stop that no download follows
// (a 204, a cancelled navigation) ends the check after this grace.
constexpr double kStoppedLoadGraceSeconds = 1.0;
// Evictable like any memory cache: losing an entry only costs a reload.
constexpr int kCacheEntries = 256;

struct CacheEntry {
    bool waiting = false;
    QUrl url;
    bool openInBrowser = false;
    QDateTime date;
    QString suggestedTitle; // null when not stored
    QString mimeType;       // null when not stored
};

QCache<QString, CacheEntry> *g_cache = nullptr;

QCache<QString, CacheEntry> &cache()
{
    if (!g_cache)
        g_cache = new QCache<QString, CacheEntry>(kCacheEntries);
    return *g_cache;
}

QString cacheKey(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Schemes the page loads by itself; Chromium hands every other one to the
// desktop's handler, which a check must never reach.
bool loadsInPage(const QUrl &url)
{
    if (isWebScheme(url))
        return true;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

bool isNoLink(const QUrl &url)
{
    return url.isEmpty() || !url.isValid();
}

// The name a file shown inline (text, image) would be saved under when the
// response names none: its last path component, else its host.
QString suggestedFilenameForShownFile(const QUrl &url)
{
    QString name = url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty())
        name = url.host();
    if (name.isEmpty())
        name = QStringLiteral("download");
    return name;
}

// The MIME type of a Content-Type value: lower case, without parameters.
QString mediaType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

// Whether a response's header alone says that the link is a file: a
// successful answer offered as an attachment, or of a type other than a
// page. Anything else (an error, no content, a page, a type left to sniffing)
// is for the page to judge.
bool headerTellsAFile(const ZEBResponseProbe::Response &response)
{
    const int status = response.statusCode;
    if (status < 200 || status >= 300 || status == 204 || status == 205)
        return false;
    if (response.headers.value("content-disposition").trimmed().toLower().startsWith("attachment"))
        return true;
    const QString type = mediaType(response.headers.value("content-type"));
    return !type.isEmpty() && !type.contains(QLatin1String("text/html"));
}

// The name a file answer suggests: the server's Content-Disposition name,
// else the link's, which gets the type's usual extension when it has none.
QString suggestedFilenameForResponse(const ZEBResponseProbe::Response &response)
{
    const QString named = ZEBContentDisposition::filename(response.headers.value("content-disposition"));
    if (!named.isEmpty())
        return named;
    QString name = suggestedFilenameForShownFile(response.url);
    const QString type = mediaType(response.headers.value("content-type"));
    if (!name.contains(QLatin1Char('.')) && !type.isEmpty() && type != QLatin1String("application/octet-stream")) {
        const QString suffix = QMimeDatabase().mimeTypeForName(type).preferredSuffix();
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
    }
    return name;
}

// The first of the written forms that occurs anywhere in text[from, to), at its
// first occurrence; -1 when none does. Letter case is ignored.
qsizetype firstOfForms(const QString &text, const QStringList &forms, qsizetype from, qsizetype to,
                       qsizetype *matchedLength)
{
    const QStringView range = QStringView(text).mid(from, to - from);
    for (const QString &form : forms) {
        const qsizetype at = range.indexOf(form, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            *matchedLength = form.size();
            return from + at;
        }
    }
    return -1;
}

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

void ZEBURLDownloadability::checkURLForDownloadability(const QUrl &url, CompletionHandler completionHandler)
{
    if (!completionHandler)
        return;
    if (isNoLink(url)) {
        ZEBDispatch::main([completionHandler] { completionHandler(QUrl(), QString(), true, QString()); });
        return;
    }
    if (!isWebScheme(url)) {
        ZEBDispatch::main([url, completionHandler] { completionHandler(url, QString(), true, QString()); });
        return;
    }
    ZEBDispatch::main([url, completionHandler] {
        auto *checker = new ZEBURLDownloadability;
        checker->checkURL(url, [completionHandler](const QUrl &updatedURL, const QString &suggestedTitle,
                                                   bool downloadable, const QString &mimeType) {
            ZEBDispatch::main([=] { completionHandler(updatedURL, suggestedTitle, downloadable, mimeType); });
        });
    });
}

QString ZEBURLDownloadability::cachedTitleForURL(const QUrl &url)
{
    if (!g_cache)
        return QString();
    const CacheEntry *entry = g_cache->object(cacheKey(url));
    if (!entry || entry->suggestedTitle.isEmpty())
        return QString();
    return entry->suggestedTitle;
}

bool ZEBURLDownloadability::markupHeadAsksForRefresh(const QString &markup)
{
    static const QStringList headStarts = {QStringLiteral("<head"), QStringLiteral("< head")};
    static const QStringList headEnds = {QStringLiteral("</head"), QStringLiteral("< /head"),
                                         QStringLiteral("</ head"), QStringLiteral("< / head")};
    static const QStringList metaStarts = {QStringLiteral("<meta http-equiv"), QStringLiteral("< meta http-equiv"),
                                           QStringLiteral("< meta  http-equiv"), QStringLiteral("<meta  http-equiv")};
    if (markup.isEmpty())
        return false;
    qsizetype length = 0;
    const qsizetype headStart = firstOfForms(markup, headStarts, 0, markup.size(), &length);
    if (headStart < 0)
        return false;
    const qsizetype headEnd = firstOfForms(markup, headEnds, headStart, markup.size(), &length);
    if (headEnd < 0)
        return false;
    const qsizetype metaStart = firstOfForms(markup, metaStarts, headStart, headEnd, &length);
    if (metaStart < 0)
        return false;
    const qsizetype instructionStart = metaStart + length;
    const qsizetype instructionEnd = markup.indexOf(QLatin1Char('>'), instructionStart);
    if (instructionEnd < 0)
        return false;
    return QStringView(markup)
               .mid(instructionStart, instructionEnd + 1 - instructionStart)
               .contains(QLatin1String("refresh"), Qt::CaseInsensitive);
}

ZEBURLDownloadability::ZEBURLDownloadability() = default;

ZEBURLDownloadability::~ZEBURLDownloadability()
{
    m_ended = true;
    // The profile must outlive its page.
    delete m_webView;
    delete m_profile;
}

void ZEBURLDownloadability::checkURL(const QUrl &url, CompletionHandler completionHandler)
{
    if (!completionHandler) {
        releaseSelfReference();
        return;
    }
    m_completionHandler = std::move(completionHandler);
    m_updatedURL = url;
    m_shouldOpenInBrowser = false;

    if (isNoLink(url)) {
        m_completionHandler(QUrl(), QString(), true, QString());
        releaseSelfReference();
        return;
    }
    if (!isWebScheme(url)) {
        m_completionHandler(url, QString(), true, QString());
        releaseSelfReference();
        return;
    }

    const QString key = cacheKey(url);
    if (const CacheEntry *entry = cache().object(key)) {
        if (entry->waiting) {
            // Another check of this link runs; its file answer will do for both.
            ZEBDispatch::after(kWaitingPollSeconds, this,
                               [this, url, handler = m_completionHandler] { checkURL(url, handler); });
            return;
        }
        const double age = entry->date.msecsTo(ZEBDispatch::now()) / 1000.0;
        if (age <= kFileResultLifetimeSeconds) {
            m_updatedURL = entry->url;
            m_shouldOpenInBrowser = entry->openInBrowser;
            m_suggestedTitle = entry->suggestedTitle;
            m_mimeType = entry->mimeType;
            m_completionHandler(m_updatedURL, m_suggestedTitle, !m_shouldOpenInBrowser, m_mimeType);
            releaseSelfReference();
            return;
        }
        cache().remove(key);
    }

    auto *waiting = new CacheEntry;
    waiting->waiting = true;
    cache().insert(key, waiting);

    // A server that never answers must not hold the download (and every other
    // check of the link) for ever; the transfer then reports the real error.
    // A page already shown is what the link leads to, even when its refresh
    // is not due yet: it must not be saved as a file.
    m_timeoutToken = ZEBDispatch::after(kOverallTimeoutSeconds, this, [this] {
        if (m_ended)
            return;
        if (m_awaitingRefresh)
            pageVerdict();
        else
            didFailProvisionalNavigation();
    });
    probe(url);
}

void ZEBURLDownloadability::probe(const QUrl &url)
{
    // Most links lead to files, and a page hands a file over only after its
    // engine has read megabytes of it: the response's header is asked for
    // first, and only a page, or what the header leaves open, is loaded.
    ZEBResponseProbe::Request request;
    request.url = url;
    request.userAgent = kUserAgent.toLatin1();
    request.headers = {{"Accept", kNavigationAccept}};
    request.cookieStorage = &ZEBCookieStorage::shared();
    m_probe = new ZEBResponseProbe(
        std::move(request), [this, url](const ZEBResponseProbe::Response &response) { probeAnswered(url, response); },
        this);
    m_probe->start();
}

void ZEBURLDownloadability::probeAnswered(const QUrl &url, const ZEBResponseProbe::Response &response)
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
    m_pageURLs.insert(response.url);
    if (m_webView) {
        // A navigation the page started, held for the probe: it goes on.
        m_webView->load(url);
        return;
    }
    makeWebView();
    copyCookiesAndLoad(url);
}

bool ZEBURLDownloadability::acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    // A page's own way to a file (a refresh, a script, a link) would have the
    // engine read megabytes of it before it is offered as a download: the
    // header is asked for first, as for the link itself. Our own loads are
    // the page's only typed ones; a form's answer cannot be asked for again.
    // Chromium reports a refresh as a redirect, like a server's: a server's
    // leads on to where the probe already found a page (or, from a hop the
    // probe did not see, is asked about once more).
    if (m_ended || !isMainFrame || !isWebScheme(url) || type == QWebEnginePage::NavigationTypeTyped
        || type == QWebEnginePage::NavigationTypeFormSubmitted || m_pageURLs.contains(url))
        return true;
    if (!m_probe)
        probe(url);
    return false;
}

void ZEBURLDownloadability::makeWebView()
{
    // No storage name: off the record, nothing on disk, thrown away with the check.
    m_profile = new QWebEngineProfile;
    m_profile->setHttpUserAgent(kUserAgent);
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
    connect(m_webView, &QWebEnginePage::loadingChanged, this, &ZEBURLDownloadability::loadingChanged);
    connect(m_webView, &QWebEnginePage::loadProgress, this, &ZEBURLDownloadability::peekAtLoadingDocument);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &ZEBURLDownloadability::downloadRequested);
}

void ZEBURLDownloadability::copyCookiesAndLoad(const QUrl &url)
{
    const QList<QNetworkCookie> cookies = ZEBCookieStorage::shared().cookies();
    if (cookies.isEmpty()) {
        m_webView->load(url);
        return;
    }
    QWebEngineCookieStore *store = m_profile->cookieStore();
    for (const QNetworkCookie &cookie : cookies)
        copyCookieInto(store, cookie);
    // The store takes cookies in order, ahead of any request the page makes
    // after them; it reports no completion to count.
    ZEBDispatch::main(this, [this, url] {
        if (!m_ended)
            m_webView->load(url);
    });
}

void ZEBURLDownloadability::loadingChanged(const QWebEngineLoadingInfo &info)
{
    // A navigation held for the probe reports nothing that decides.
    if (m_ended || m_probe)
        return;
    m_abortGraceToken.cancel();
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
            if (!m_ended && !m_probe && !m_webView->isLoading())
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

void ZEBURLDownloadability::downloadRequested(QWebEngineDownloadRequest *download)
{
    if (m_ended) {
        download->cancel();
        return;
    }
    m_abortGraceToken.cancel();
    const QUrl responseURL = download->url();
    const QString responseMIMEType = download->mimeType();
    const QString suggestedFilename = download->suggestedFileName();
    download->cancel();
    decidePolicyForNavigationResponse(responseURL, responseMIMEType, suggestedFilename, false, QString());
}

void ZEBURLDownloadability::peekAtLoadingDocument()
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
    QPointer<ZEBURLDownloadability> self(this);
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

void ZEBURLDownloadability::readShownDocument()
{
    const quint64 serial = ++m_documentSerial;
    const QUrl documentURL = m_webView->url();
    // The page answers even while it is being destroyed, when this checker may
    // be going too.
    QPointer<ZEBURLDownloadability> self(this);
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

void ZEBURLDownloadability::shownDocumentRead(quint64 serial, const QUrl &documentURL, const QVariant &result)
{
    // A later document has replaced this one.
    if (m_ended || serial != m_documentSerial)
        return;
    const QVariantList values = result.toList();
    const QString contentType = values.value(0).toString();
    const QString title = values.value(1).toString();
    const QString markup = values.value(2).toString();
    const bool showsAsPage = contentType.isEmpty() || contentType.contains(QLatin1String("text/html"));
    decidePolicyForNavigationResponse(documentURL, contentType,
                                      showsAsPage ? QString() : suggestedFilenameForShownFile(documentURL),
                                      showsAsPage, title);
    if (!m_ended)
        didFinishNavigation(markup);
}

void ZEBURLDownloadability::decidePolicyForNavigationResponse(const QUrl &responseURL,
                                                              const QString &responseMIMEType,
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
    m_shouldOpenInBrowser = false;
    const QUrl previousURL = m_updatedURL;
    m_updatedURL = responseURL;
    m_suggestedTitle = suggestedFilename;
    cacheResultForPreviousURLKey(previousURL);
    if (m_completionHandler)
        m_completionHandler(m_updatedURL, suggestedFilename, true, m_mimeType);
    releaseSelfReference();
}

void ZEBURLDownloadability::didFinishNavigation(const QString &markup)
{
    // The page moves on by itself: the next navigation decides.
    if (markupHeadAsksForRefresh(markup)) {
        m_awaitingRefresh = true;
        return;
    }
    pageVerdict();
}

void ZEBURLDownloadability::pageVerdict()
{
    m_suggestedTitle = m_shownDocumentTitle;
    m_shouldOpenInBrowser = true;
    removeWaitingPlaceholder();
    if (m_completionHandler)
        m_completionHandler(m_updatedURL, m_suggestedTitle, false, m_mimeType);
    releaseSelfReference();
}

void ZEBURLDownloadability::didFailNavigation()
{
    m_shouldOpenInBrowser = false;
    if (m_suggestedTitle.isEmpty() || !m_shownDocumentTitle.isEmpty())
        m_suggestedTitle = m_shownDocumentTitle;
    removeWaitingPlaceholder();
    if (m_completionHandler)
        m_completionHandler(m_updatedURL, m_suggestedTitle, true, m_mimeType);
    releaseSelfReference();
}

void ZEBURLDownloadability::didFailProvisionalNavigation()
{
    m_shouldOpenInBrowser = false;
    removeWaitingPlaceholder();
    if (m_completionHandler)
        m_completionHandler(m_updatedURL, QString(), true, QString());
    releaseSelfReference();
}

void ZEBURLDownloadability::cacheResultForPreviousURLKey(const QUrl &previousURL)
{
    auto makeEntry = [this] {
        auto *entry = new CacheEntry;
        entry->url = m_updatedURL;
        entry->openInBrowser = m_shouldOpenInBrowser;
        entry->date = ZEBDispatch::now();
        if (!m_suggestedTitle.isEmpty())
            entry->suggestedTitle = m_suggestedTitle;
        if (!m_mimeType.isEmpty())
            entry->mimeType = m_mimeType;
        return entry;
    };
    cache().insert(cacheKey(previousURL), makeEntry());
    cache().insert(cacheKey(m_updatedURL), makeEntry());
}

void ZEBURLDownloadability::removeWaitingPlaceholder()
{
    const QString key = cacheKey(m_updatedURL);
    const CacheEntry *entry = cache().object(key);
    if (entry && entry->waiting)
        cache().remove(key);
}

void ZEBURLDownloadability::releaseSelfReference()
{
    if (m_ended)
        return;
    m_ended = true;
    m_timeoutToken.cancel();
    m_abortGraceToken.cancel();
    delete std::exchange(m_probe, nullptr);
    dropWebView();
    ZEBDispatch::after(kReleaseDelaySeconds, this, [this] {
        m_completionHandler = nullptr;
        if (m_selfReference) {
            m_selfReference = false;
            deleteLater();
        }
    });
}

void ZEBURLDownloadability::dropWebView()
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
