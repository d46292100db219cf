/*
 * Decides whether a link is a file or a page by asking for the response's header first and loading
 * the page only when the header leaves it open. A check that needs the network runs from checkURL
 * through probe and probeAnswered, on to pageAnswered where needed, and ends in a verdict method
 * that calls the completion and then releaseSelfReference. Checks share one process-wide cache: it
 * holds file answers and, while a check runs, a waiting placeholder that makes later checks of the
 * same link wait. m_updatedURL keeps the asked link until decideFile, so the placeholder can be
 * found under it.
 */
#include "downloads/linkcheck/ZEBURLDownloadability.h"

#include "downloads/linkcheck/ZEBLinkCheckPageClient.h"
#include "downloads/linkcheck/ZEBLinkCheckRules.h"
#include "platform/cookies/ZEBCookieStorage.h"

#include <QCache>
#include <QDateTime>
#include <QPointer>

using namespace ZEBLinkCheckRules;

namespace {

constexpr double kFileResultLifetimeSeconds = 30.0;
constexpr double kWaitingPollSeconds = 0.5;
constexpr double kReleaseDelaySeconds = 0.1;
// Evictable like any memory cache: losing an entry only costs a reload.
constexpr int kCacheEntries = 256;

// While waiting is true the other fields are unset and must not be read as an answer. Finished
// entries come from decideFile only, so openInBrowser is false in them.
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
    // The encoded form gives a path typed with ä and one typed with %C3%A4 the same key.
    return url.toString(QUrl::FullyEncoded);
}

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
            // The checker can answer inside checkURL, for instance from the cache; this second hop
            // runs the caller's completion outside the checker's own calls, with copies of all
            // four values.
            ZEBDispatch::main([=] { completionHandler(updatedURL, suggestedTitle, downloadable, mimeType); });
        });
    });
}

QString ZEBURLDownloadability::cachedTitleForURL(const QUrl &url)
{
    // Looks at g_cache directly, so that a mere question does not build the cache. The entry's age
    // is not tested here, and a waiting placeholder has no title, so it yields a null string too.
    if (!g_cache)
        return QString();
    const CacheEntry *entry = g_cache->object(cacheKey(url));
    if (!entry || entry->suggestedTitle.isEmpty())
        return QString();
    return entry->suggestedTitle;
}

bool ZEBURLDownloadability::markupHeadAsksForRefresh(const QString &markup)
{
    return ZEBLinkCheckRules::markupHeadAsksForRefresh(markup);
}

ZEBURLDownloadability::ZEBURLDownloadability() = default;

ZEBURLDownloadability::~ZEBURLDownloadability()
{
    // Set first, so that anything the cancel below calls back into returns at once.
    m_ended = true;
    if (ZEBLinkCheckPageClient *client = ZEBLinkCheckPageClient::sharedIfMade(); client && m_pageCheckID)
        client->cancel(std::exchange(m_pageCheckID, 0));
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
        // An answer 12 s old is used again; one 30.5 s old is removed and the link is asked
        // afresh.
        const double age = entry->date.msecsTo(ZEBDispatch::now()) / 1000.0;
        if (age <= kFileResultLifetimeSeconds) {
            // Copied into members before the completion runs, because the completion may start
            // another check that changes the cache and frees the entry.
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

    // The placeholder goes in before the probe starts, so a second check of the link polls every
    // 0.5 s instead of asking the server too. decideFile later overwrites it, and the other
    // verdicts remove it.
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
    request.userAgent = userAgent();
    request.headers = {{"Accept", navigationAccept()}};
    request.cookieStorage = &ZEBCookieStorage::shared();
    m_probe = new ZEBResponseProbe(
        std::move(request), [this, url](const ZEBResponseProbe::Response &response) { probeAnswered(url, response); },
        this);
    m_probe->start();
}

void ZEBURLDownloadability::probeAnswered(const QUrl &url, const ZEBResponseProbe::Response &response)
{
    // This runs inside the probe's own callback, so the probe is deleted later rather than here.
    // Taking it out of m_probe first keeps releaseSelfReference from deleting it directly.
    if (ZEBResponseProbe *probe = std::exchange(m_probe, nullptr))
        probe->deleteLater();
    if (m_ended)
        return;
    if (!response.answered) {
        didFailProvisionalNavigation();
        return;
    }
    if (headerTellsAFile(response)) {
        decideFile(response.url, mediaType(response.headers.value("content-type")),
                   suggestedFilenameForResponse(response));
        return;
    }
    // The client may answer after this checker is gone; the guarded pointer turns that answer into
    // nothing.
    QPointer<ZEBURLDownloadability> self(this);
    m_pageCheckID = ZEBLinkCheckPageClient::shared().check(
        url, {response.url}, [self](const ZEBLinkCheckPageProtocol::Answer &answer) {
            if (self)
                self->pageAnswered(answer);
        });
}

void ZEBURLDownloadability::pageAnswered(const ZEBLinkCheckPageProtocol::Answer &answer)
{
    using Verdict = ZEBLinkCheckPageProtocol::Verdict;
    if (m_ended)
        return;
    // A finished check has no ID left to cancel, so releaseSelfReference and the destructor leave
    // the client alone.
    if (ZEBLinkCheckPageProtocol::isFinal(answer.verdict))
        m_pageCheckID = 0;
    if (!answer.mimeType.isEmpty())
        m_mimeType = answer.mimeType;
    switch (answer.verdict) {
    case Verdict::AwaitingRefresh:
        // Not an end: the check goes on, and only the 60 s timeout reads this flag, to report the
        // shown page instead of a failure.
        m_awaitingRefresh = true;
        m_shownDocumentTitle = answer.title;
        return;
    case Verdict::File:
        decideFile(answer.url, answer.mimeType, answer.title);
        return;
    case Verdict::Page:
        m_shownDocumentTitle = answer.title;
        pageVerdict();
        return;
    case Verdict::Failed:
        m_shownDocumentTitle = answer.title;
        didFailNavigation();
        return;
    case Verdict::Unreachable:
    case Verdict::Cancelled:
        didFailProvisionalNavigation();
        return;
    }
}

void ZEBURLDownloadability::decideFile(const QUrl &responseURL, const QString &responseMIMEType,
                                       const QString &suggestedFilename)
{
    if (!responseMIMEType.isEmpty())
        m_mimeType = responseMIMEType;
    m_shouldOpenInBrowser = false;
    // The answer is stored under both links, so the asked one is kept before m_updatedURL moves to
    // the response's link.
    const QUrl previousURL = m_updatedURL;
    m_updatedURL = responseURL;
    m_suggestedTitle = suggestedFilename;
    cacheResultForPreviousURLKey(previousURL);
    if (m_completionHandler)
        m_completionHandler(m_updatedURL, suggestedFilename, true, m_mimeType);
    releaseSelfReference();
}

void ZEBURLDownloadability::pageVerdict()
{
    m_suggestedTitle = m_shownDocumentTitle;
    m_shouldOpenInBrowser = true;
    // Page answers are not cached: the placeholder is dropped, and a check that was waiting on it
    // starts its own at its next poll.
    removeWaitingPlaceholder();
    if (m_completionHandler)
        m_completionHandler(m_updatedURL, m_suggestedTitle, false, m_mimeType);
    releaseSelfReference();
}

void ZEBURLDownloadability::didFailNavigation()
{
    m_shouldOpenInBrowser = false;
    // The program applied the title rule (an earlier title stays unless the
    // failed page has one of its own).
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
    // Title and type go out null even if m_mimeType was set on the way; downloadable stays true so
    // that the transfer can report the real error.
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
    // Two entries are made because the cache owns and frees each one. When both links are equal,
    // the second insert deletes the first entry, so one object used for both would be freed while
    // still in use.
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
    // Set before the cancels, so whatever they trigger is ignored, and a second call returns
    // above.
    m_ended = true;
    m_timeoutToken.cancel();
    delete std::exchange(m_probe, nullptr);
    if (ZEBLinkCheckPageClient *client = ZEBLinkCheckPageClient::sharedIfMade(); client && m_pageCheckID)
        client->cancel(std::exchange(m_pageCheckID, 0));
    // The handler is dropped and the object deleted in a later turn, since this can run inside
    // calls that still use both.
    ZEBDispatch::after(kReleaseDelaySeconds, this, [this] {
        m_completionHandler = nullptr;
        if (m_selfReference) {
            m_selfReference = false;
            deleteLater();
        }
    });
}
