/*
 * Signs the user in to a site in a small web window and hands the resulting cookies to the shared
 * storage and an uploader. The in-memory profile is seeded with the shared cookies first, and
 * loadSite() holds the page back until the store has echoed them or a timeout has passed. Typed
 * addresses and clicked links are probed for their header before the web view may load them, so an
 * accepted page passes acceptNavigation() twice. A mirror of the web view's cookies is kept from
 * the store's signals, and saving picks the new or changed ones from it. Saving and closing share
 * one completion handler, which is emptied before it is called.
 */
#include "app/sitelogin/ZEBLoginWindowController.h"

#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "model/gui/ZEBSiteLoginOpener.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/cookies/ZEBRegistrableDomain.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/transfer/ZEBResponseProbe.h"
#include "sync/ZEBCloudController.h"
#include "windows/help/ZEBHelpPopup.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// Shared by all windows of the process and read when a save starts; while it is empty,
// saveCookies() uses defaultUpload().
ZEBLoginWindowController::CookieUploader g_uploader;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Cookies are told apart by name, domain and path; the value decides
// whether one changed.
bool sameCookie(const QNetworkCookie &a, const QNetworkCookie &b)
{
    return a.name() == b.name() && a.domain() == b.domain() && a.path() == b.path();
}

// Looser than sameCookie(): one leading point and letter case are ignored, so ".Example.com"
// matches "example.com". It pairs a seeded cookie with its echo, whose domain may be written
// differently.
bool sameDomain(const QString &a, const QString &b)
{
    auto bare = [](QString domain) { return domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain; };
    return bare(a).compare(bare(b), Qt::CaseInsensitive) == 0;
}

// The expiry given to harvested cookies. It also turns a session cookie, which has no expiry date,
// into one that outlasts the session. UTC makes it the same moment on every machine.
QDateTime distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

// Text the link field may load: longer than one character, with a point,
// without white space and without characters outside Unicode.
bool isUsableLinkText(const QString &value)
{
    if (value.size() <= 1 || !value.contains(QLatin1Char('.')))
        return false;
    // The loop sees UTF-16 units, not whole characters. Half of a surrogate pair has a category of
    // its own, so characters beyond the basic plane pass.
    for (const QChar c : value) {
        if (c.isSpace() || c.category() == QChar::Other_NotAssigned || c.isNonCharacter() || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The window's page, which lets the window look at every navigation first.
class LoginPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Gets the address, the navigation type and whether the main frame navigates; returning false
    // drops the navigation. While it is unset, the page accepts everything.
    std::function<bool(const QUrl &, NavigationType, bool)> acceptNavigation;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return acceptNavigation ? acceptNavigation(url, type, isMainFrame) : true;
    }
};

// Must call done on both paths, because the saving sheet stays up and the window stays open until
// it runs. The upload's result is dropped here: the cookies are already in the local storage by
// then.
void defaultUpload(const QList<QNetworkCookie> &cookies, std::function<void()> done)
{
    ZEBCloudController *controller = ZEBCloudController::sharedController();
    if (!controller) {
        done();
        return;
    }
    controller->addAndUpdateCookies(cookies, [done](bool, const ZEBError &) { done(); });
}

} // namespace

// The opener knows these windows as plain QWidget pointers, so reset casts back and ignores a
// widget of another class. With WA_DeleteOnClose a closed window deletes itself, and a pointer
// kept elsewhere does not outlive that.
void ZEBLoginWindowController::install()
{
    ZEBSiteLoginWindowFactory factory;
    factory.make = [](const QUrl &url, std::function<void(bool)> finished) -> QWidget * {
        auto *window = new ZEBLoginWindowController(url, std::move(finished));
        window->setAttribute(Qt::WA_DeleteOnClose);
        return window;
    };
    factory.reset = [](QWidget *window, const QUrl &url) {
        if (auto *login = qobject_cast<ZEBLoginWindowController *>(window))
            login->resetWithURL(url);
    };
    ZEBSiteLoginOpener::install(std::move(factory));
}

void ZEBLoginWindowController::setCookieUploader(CookieUploader uploader)
{
    g_uploader = std::move(uploader);
}

bool ZEBLoginWindowController::shouldRetryOverHTTP(bool schemeWasTyped, int errorDomain, int errorCode)
{
    if (schemeWasTyped || errorDomain == QWebEngineLoadingInfo::CertificateErrorDomain)
        return false;
    // Connection refused, failed, timed out, unreachable; name not resolved.
    // A reset or a protocol error may be a TLS handshake gone wrong: no retry.
    static const QList<int> connectionOrLookup{-102, -104, -105, -106, -109, -118, -137};
    return connectionOrLookup.contains(errorCode);
}

ZEBLoginWindowController::ZEBLoginWindowController(const QUrl &url, std::function<void(bool)> completionHandler,
                                                   QWidget *parent)
    : QWidget(parent, Qt::Window), m_initialURL(url), m_completionHandler(std::move(completionHandler))
{
    setObjectName(QStringLiteral("loginWindow"));
    setWindowTitle(text("LoginWindowTitle"));
    resize(900, 680);
    m_urlField = new QLineEdit(this);
    m_urlField->setPlaceholderText(text("LoginWindowURLPlaceholder"));
    m_saveButton = new QPushButton(text("LoginWindowDoneButton"), this);
    m_progInd = new QProgressBar(this);
    // An empty range makes the bar a busy indicator without a percentage.
    m_progInd->setRange(0, 0);
    m_progInd->setMaximumWidth(60);
    m_progInd->setTextVisible(false);
    m_progInd->hide();
    auto *bar = new QHBoxLayout;
    bar->addWidget(m_urlField, 1);
    bar->addWidget(m_progInd);
    bar->addWidget(m_saveButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(bar);
    connect(m_urlField, &QLineEdit::returnPressed, this, [this] { loadSite(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { done_(); });
    // Has to come last: it uses the field, the button and the layout made above, and may start
    // loading at once.
    windowDidLoad();
}

// Covers a window destroyed without a close event, whose completion then still gets its false.
// After a normal close the second run of windowWillClose() finds the handler and the pointers
// already empty.
ZEBLoginWindowController::~ZEBLoginWindowController()
{
    windowWillClose();
    // The view's page must go before the profile it uses, also when the
    // deletions the closing scheduled have not run yet.
    const QList<QWebEngineView *> views = findChildren<QWebEngineView *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(views);
}

void ZEBLoginWindowController::windowDidLoad()
{
    m_saveButton->setEnabled(false);
    // A profile without a storage name keeps everything in memory: nothing
    // of the site survives the window except what Save stores.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpUserAgent(userAgent);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, [](QWebEngineDownloadRequest *download) {
        // A sign-in window shows pages; files are the download engine's job.
        download->cancel();
    });
    m_webView = new QWebEngineView(this);
    // The view is the page's parent, so deleting the view deletes the page. That is what the
    // teardown order relies on.
    auto *loginPage = new LoginPage(m_profile, m_webView);
    loginPage->acceptNavigation = [this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        return acceptNavigation(url, int(type), isMainFrame);
    };
    m_webView->setPage(loginPage);
    m_webView->resize(100, 100);
    layout()->addWidget(m_webView);
    QWebEnginePage *page = m_webView->page();
    connect(page, &QWebEnginePage::loadStarted, this, [this] { loadingChanged(true); });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        loadingChanged(false);
        loadFinished(ok);
    });
    // One retry per load: m_retriedOverHTTP blocks another until a load succeeds or the window is
    // reset. Without it, a host that is down would be tried again after each failure.
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || m_retriedOverHTTP)
            return;
        if (!shouldRetryOverHTTP(m_schemeWasTyped, info.errorDomain(), info.errorCode()))
            return;
        const QString current = m_urlField->text();
        if (!current.startsWith(QLatin1String("https://")))
            return;
        m_retriedOverHTTP = true;
        m_urlField->setText(QStringLiteral("http://") + current.mid(8));
        const bool typed = m_schemeWasTyped;
        // loadSite() finds a colon in the rewritten text and would take the scheme for a typed
        // one, hence the value saved before it.
        ZEBDispatch::main(this, [this, typed] {
            loadSite();
            // The retry keeps what the user typed: no scheme.
            m_schemeWasTyped = typed;
        });
    });
    // The blank page loaded by a reset and the emptied page of loadFinished() must not overwrite
    // what the field shows.
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        if (!url.isEmpty() && url.scheme() != QLatin1String("about"))
            m_urlField->setText(ZEBShownText::link(url));
    });
    // Connected before seedCookies() runs, because the echoes of the seeds arrive through
    // cookieAdded(); a missed echo would hold loading back until the timeout.
    QWebEngineCookieStore *store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &ZEBLoginWindowController::cookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &ZEBLoginWindowController::cookieRemoved);
    store->loadAllCookies();

    seedCookies();
    if (!m_initialURL.isEmpty()) {
        m_urlField->setText(m_initialURL.toString());
        loadSite();
    } else {
        ZEBDispatch::main(this, [this] { m_urlField->setFocus(); });
    }
}

// Copies the shared cookies into the web view and keeps a list of those not yet echoed.
// m_initialCookiesSet turns true when that list runs empty or the timeout fires, whichever comes
// first. The generation number tells the timers apart: if a reset starts seeding 2 while the timer
// of seeding 1 is pending, that timer sees 1 against 2 and does nothing.
void ZEBLoginWindowController::seedCookies()
{
    const quint64 generation = ++m_seedGeneration;
    m_initialCookiesSet = false;
    m_pendingSeeds = ZEBCorvaneCommons::cookieStorage().cookies();
    if (m_pendingSeeds.isEmpty()) {
        // With nothing to seed no echo will come, so loading is released at once.
        m_initialCookiesSet = true;
        return;
    }
    QWebEngineCookieStore *store = m_profile->cookieStore();
    for (const QNetworkCookie &cookie : std::as_const(m_pendingSeeds)) {
        // A leading point marks a cookie meant for subdomains too, and its own domain is enough to
        // set it.
        if (cookie.domain().startsWith(QLatin1Char('.'))) {
            store->setCookie(cookie);
        } else {
            // A host-only cookie is set from its host, so it stays host-only.
            QNetworkCookie hostOnly = cookie;
            hostOnly.setDomain(QString());
            QUrl origin;
            // The engine accepts a Secure cookie from a secure origin, so the scheme has to follow
            // the cookie's flag.
            origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
            origin.setHost(cookie.domain());
            origin.setPath(QStringLiteral("/"));
            store->setCookie(hostOnly, origin);
        }
    }
    // A cookie the web view refuses never echoes: loading goes on without it.
    ZEBDispatch::after(seedingTimeoutSeconds, this, [this, generation] {
        if (generation == m_seedGeneration && !m_initialCookiesSet) {
            m_pendingSeeds.clear();
            m_initialCookiesSet = true;
        }
    });
}

// Keeps one entry per name, domain and path: an update replaces the held cookie, so the mirror has
// the latest value. Seeds enter the mirror too; saveCookies() later sorts out those that did not
// change.
void ZEBLoginWindowController::cookieAdded(const QNetworkCookie &cookie)
{
    m_webCookies.erase(std::remove_if(m_webCookies.begin(), m_webCookies.end(),
                                      [&](const QNetworkCookie &held) { return sameCookie(held, cookie); }),
                       m_webCookies.end());
    m_webCookies << cookie;
    if (m_initialCookiesSet)
        return;
    for (qsizetype i = 0; i < m_pendingSeeds.size(); ++i) {
        const QNetworkCookie &seed = m_pendingSeeds.at(i);
        // The value is not compared, since the echo of a name, path and domain is enough. One echo
        // strikes one seed off the list, hence the break.
        if (seed.name() == cookie.name() && seed.path() == cookie.path() && sameDomain(seed.domain(), cookie.domain())) {
            m_pendingSeeds.removeAt(i);
            break;
        }
    }
    if (m_pendingSeeds.isEmpty())
        ZEBDispatch::main(this, [this] { m_initialCookiesSet = true; });
}

void ZEBLoginWindowController::cookieRemoved(const QNetworkCookie &cookie)
{
    m_webCookies.erase(std::remove_if(m_webCookies.begin(), m_webCookies.end(),
                                      [&](const QNetworkCookie &held) { return sameCookie(held, cookie); }),
                       m_webCookies.end());
}

// Reuses the open window for another address, as if newly opened: an open question is dismissed,
// the cookies go back to the shared ones and the running load and probe end. During a save it just
// sounds the alert, because finishSaving() is about to close the window.
void ZEBLoginWindowController::resetWithURL(const QUrl &url)
{
    if (m_closed || !m_webView)
        return;
    if (m_isShowingAlert && m_alert) {
        m_isShowingAlert = false;
        QMessageBox *alert = m_alert;
        // Cleared before the alert is ended, so that a click reported by this alert no longer
        // matches m_alert and is ignored.
        m_alert = nullptr;
        alert->done(QMessageBox::Cancel);
        alert->deleteLater();
    }
    if (m_isSyncingCookies) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    m_initialCookiesSet = false;
    // Deletion is asked for before the new seeds are set; the other way round it would take them
    // along.
    m_profile->cookieStore()->deleteAllCookies();
    m_webCookies.clear();
    seedCookies();
    m_webView->stop();
    // Otherwise the answer for the previous address could still load its page into the reset
    // window.
    cancelPageCheck();
    m_saveButton->setEnabled(false);
    m_retriedOverHTTP = false;
    if (!url.isEmpty()) {
        m_urlField->setText(ZEBShownText::link(url));
        loadSite();
    } else {
        m_urlField->clear();
        m_urlField->setFocus();
        // This address is neither http nor https, so it passes acceptNavigation() without a probe.
        m_webView->load(QUrl(QStringLiteral("about:blank")));
    }
}

void ZEBLoginWindowController::loadSite()
{
    if (m_closed || !m_webView)
        return;
    QString value = m_urlField->text();
    if (!isUsableLinkText(value)) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        value.prepend(QStringLiteral("https://"));
        m_schemeWasTyped = false;
    } else if (!value.left(colon).contains(QLatin1String("http"), Qt::CaseInsensitive)) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    } else {
        m_schemeWasTyped = true;
    }
    const QUrl url(value);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    // The retry over http and the delayed call below both read the address from the field, so it
    // has to hold the completed form.
    m_urlField->setText(value);
    // A page loaded now would be requested without the shared sign-in. The call repeats every
    // loadRetrySeconds, reading the field afresh, until the seeding ends; with 0.1 and 2 seconds
    // that is about 20 rounds at most for one seeding.
    if (!m_initialCookiesSet) {
        QPointer<ZEBLoginWindowController> self(this);
        const bool typed = m_schemeWasTyped;
        ZEBDispatch::after(loadRetrySeconds, this, [self, typed] {
            if (self && !self->m_closed) {
                self->loadSite();
                self->m_schemeWasTyped = self->m_schemeWasTyped && typed;
            }
        });
        return;
    }
    m_webView->load(url);
}

// Returns true to let the navigation go on. For an address to be probed it returns false, which
// drops this navigation, and checkPage() loads the same address again once the header passed. That
// second navigation matches m_checkedURL and goes through.
bool ZEBLoginWindowController::acceptNavigation(const QUrl &url, int type, bool isMainFrame)
{
    const QString scheme = url.scheme().toLower();
    if (m_closed || !isMainFrame || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return true;
    // A page the user asks for, typed or by a link, is asked about first:
    // only its header, so that a file or a page too large to show is never
    // loaded. A form's answer cannot be asked for twice, and a redirect
    // leads on from a header already seen: those go through.
    if (type != QWebEnginePage::NavigationTypeTyped && type != QWebEnginePage::NavigationTypeLinkClicked)
        return true;
    if (!m_checkedURL.isEmpty() && url == m_checkedURL) {
        // The pass is good for one navigation. Kept, it would let a later click on the same link
        // skip the probe.
        m_checkedURL.clear();
        return true;
    }
    checkPage(url);
    return false;
}

// Asks for the header with the web view's user agent and cookies, then either loads the page or
// sounds the alert and leaves the present page in place. An earlier probe is dropped first, so one
// runs at a time and the last address asked for wins.
void ZEBLoginWindowController::checkPage(const QUrl &url)
{
    cancelPageCheck();
    ZEBResponseProbe::Request request;
    request.url = url;
    request.userAgent = userAgent.toLatin1();
    request.headers = {{"Accept", "text/html,application/xhtml+xml,text/*;q=0.9,*/*;q=0.8"}};
    // The cookies the web view holds: the server answers as it would answer the page.
    request.cookies = m_webCookies;
    // m_pageCheck is emptied first, so cancelPageCheck() cannot delete the same probe again. The
    // probe is still running this callback, so it is deleted later and not here.
    m_pageCheck = new ZEBResponseProbe(std::move(request), [this, url](const ZEBResponseProbe::Response &response) {
        if (ZEBResponseProbe *check = std::exchange(m_pageCheck, nullptr))
            check->deleteLater();
        if (m_closed || !m_webView)
            return;
        if (response.answered
            && !pageMayBeShown(response.headers.value("content-type"), response.headers.value("content-length"))) {
            loadingChanged(false);
            ZEBCorvaneCommons::playAlertSound();
            return;
        }
        // Unanswered: the web view's own load then fails and says why.
        m_checkedURL = url;
        // The pass has to be set before this call, or the navigation it causes would be probed
        // again without end.
        m_webView->load(url);
    }, this);
    loadingChanged(true);
    m_pageCheck->start();
}

void ZEBLoginWindowController::cancelPageCheck()
{
    // Deleting the check aborts it: a later page supersedes it.
    delete std::exchange(m_pageCheck, nullptr);
    // A pass granted but not yet used belongs to the superseded page and goes with it.
    m_checkedURL.clear();
}

void ZEBLoginWindowController::loadingChanged(bool loading)
{
    m_progInd->setVisible(loading);
}

// Save becomes possible after the first page that loaded; a failed load changes nothing here. The
// success also allows the next address its own retry over http.
void ZEBLoginWindowController::loadFinished(bool ok)
{
    if (!ok || m_closed)
        return;
    m_retriedOverHTTP = false;
    m_saveButton->setEnabled(true);
    const QUrl current = m_webView->url();
    if (!current.isEmpty() && current.scheme() != QLatin1String("about"))
        m_urlField->setText(current.toString());
    // Only text pages are shown: one that came without its header asked
    // for first (a form's answer, a page the page itself opened) is blanked
    // once it arrived when it is no text.
    QPointer<ZEBLoginWindowController> self(this);
    // The answer comes back later, when the window may be closed or gone, so it is checked through
    // a QPointer. "text/html" stays; "image/png" is replaced by an empty page.
    m_webView->page()->runJavaScript(QStringLiteral("document.contentType"), [self](const QVariant &type) {
        // A page going away answers pending scripts with nothing.
        if (!self || self->m_closed || !type.isValid())
            return;
        if (!type.toString().contains(QLatin1String("text/"), Qt::CaseInsensitive))
            self->m_webView->setHtml(QString());
    });
}

// Asks whether to save and returns at once, as open() does not block. The answer arrives through
// buttonClicked and goes on in answerAlert().
void ZEBLoginWindowController::done_()
{
    m_isShowingAlert = true;
    m_isSyncingCookies = false;
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("saveCookiesAlert"));
    alert->setIcon(QMessageBox::Question);
    alert->setText(text("LoginWindowAlertSaveCookiesTitle"));
    alert->setInformativeText(text("LoginWindowAlertSaveCookiesMsg"));
    QPushButton *save = alert->addButton(text("LoginWindowAlertButtonSaveCookies"), QMessageBox::AcceptRole);
    QPushButton *privacy = alert->addButton(text("LoginWindowAlertButtonPrivacyPolicy"), QMessageBox::ActionRole);
    alert->addButton(text("Cancel"), QMessageBox::RejectRole);
    QPushButton *help = alert->addButton(QMessageBox::Help);
    alert->setDefaultButton(save);
    alert->setWindowModality(Qt::WindowModal);
    // The help button shows help without ending the alert.
    help->disconnect();
    // The message box's own connection to this button was just removed, so a click opens the help
    // and the question stays.
    connect(help, &QPushButton::clicked, this, [this] { alertShowHelp(); });
    connect(alert, &QMessageBox::buttonClicked, this, [this, alert, save, privacy](QAbstractButton *button) {
        // An alert that resetWithURL() dismissed, or that a newer one replaced, must not start a
        // save.
        if (alert != m_alert)
            return;
        answerAlert(button == static_cast<QAbstractButton *>(save) ? 1000
                    : button == static_cast<QAbstractButton *>(privacy) ? 1001
                                                                         : 1002);
    });
    m_alert = alert;
    alert->open();
}

// 1000 saves, 1001 opens the privacy policy and 1002 just ends the question. Reading the policy
// ends it as well, so the user has to press Done again to save.
void ZEBLoginWindowController::answerAlert(int choice)
{
    m_isShowingAlert = false;
    if (m_alert) {
        m_alert->deleteLater();
        m_alert = nullptr;
    }
    if (choice == 1001) {
        QDesktopServices::openUrl(halvornPrivacyPolicyURL());
        return;
    }
    if (choice == 1000)
        saveCookies();
}

void ZEBLoginWindowController::alertShowHelp()
{
    if (!m_alert)
        return;
    QWidget *anchor = m_alert->button(QMessageBox::Help);
    if (!anchor)
        anchor = m_alert;
    ZEBHelpPopup::showHelp(text("LoginWindowAlertHelpTitle"), text("LoginWindowAlertHelpMsg"), anchor, 1, true, false,
                           QString(), nullptr, nullptr);
}

// Stores the site's new or changed cookies locally, then uploads them. The window stays open under
// the sheet until finishSaving() runs, directly when there is nothing to upload and otherwise from
// the uploader's callback.
void ZEBLoginWindowController::saveCookies()
{
    if (m_closed || !m_webView)
        return;
    m_saveButton->setText(text("LoginWindowSavingCookiesButtonTitle"));
    m_isSyncingCookies = true;
    m_loadingSheet = ZEBCorvaneCommonsWidgets::loadingSheetWindowWithTitle(text("LoginWindowSavingCookiesButtonTitle"),
                                                                           text("LoginWindowSheetSavingCookiesSubtitle"),
                                                                           this);
    if (m_loadingSheet) {
        m_loadingSheet->setWindowModality(Qt::WindowModal);
        m_loadingSheet->open();
    }
    m_webView->stop();

    ZEBCookieStorage &storage = ZEBCorvaneCommons::cookieStorage();
    // Taken before the loop writes to the storage, so the comparisons run against the state before
    // this save.
    const QList<QNetworkCookie> shared = storage.cookies();
    // Only the signed-in site's own cookies travel: not those of the frames,
    // images and redirect hops its pages reached.
    const QString site = m_webView->url().host();
    QList<QNetworkCookie> harvest;
    for (const QNetworkCookie &cookie : std::as_const(m_webCookies)) {
        if (!ZEBRegistrableDomain::cookieBelongsToSite(cookie.domain(), site))
            continue;
        // The value has to match too. With "sid=1" stored, a web view still holding "sid=1" adds
        // nothing, while "sid=2" is harvested. A different expiry alone does not count as a
        // change.
        const bool known = std::any_of(shared.begin(), shared.end(), [&](const QNetworkCookie &stored) {
            return sameCookie(stored, cookie) && stored.value() == cookie.value();
        });
        if (known)
            continue;
        QNetworkCookie kept = cookie;
        kept.setExpirationDate(distantFuture());
        harvest << kept;
        storage.setCookie(kept);
    }
    // Finding nothing new is a success as well: the completion still gets true.
    if (harvest.isEmpty()) {
        finishSaving();
        return;
    }
    // The upload may end after the user closed the window; the callback then finds no window and
    // does nothing.
    QPointer<ZEBLoginWindowController> self(this);
    const CookieUploader upload = g_uploader ? g_uploader : CookieUploader(defaultUpload);
    upload(harvest, [self] {
        if (self)
            self->finishSaving();
    });
}

void ZEBLoginWindowController::finishSaving()
{
    m_isSyncingCookies = false;
    if (m_loadingSheet) {
        m_loadingSheet->done(1);
        m_loadingSheet->deleteLater();
    }
    // Taken out before close(), whose windowWillClose() would otherwise report false after this
    // true. The member is reset by hand because a moved-from std::function has no defined content.
    auto completion = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    if (completion)
        completion(true);
    close();
}

void ZEBLoginWindowController::closeEvent(QCloseEvent *event)
{
    windowWillClose();
    QWidget::closeEvent(event);
}

// Reached from the close event and from the destructor, so it has to bear running twice: the
// second run finds empty pointers and an empty handler.
void ZEBLoginWindowController::windowWillClose()
{
    m_isSyncingCookies = false;
    m_isShowingAlert = false;
    if (!m_closed && m_webView)
        m_webView->stop();
    cancelPageCheck();
    // Set before the completion runs, so that a call back into loadSite(), resetWithURL() or
    // saveCookies() returns at once.
    m_closed = true;
    auto completion = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    if (completion)
        completion(false);
    // The page and its profile go with the window, and with them the web
    // engine's process for the page, whoever still holds the window. The
    // page before the profile it uses, both after this handler returned.
    if (QWebEngineView *view = m_webView) {
        // Emptied before the deletion is scheduled, since other methods test m_webView before they
        // use it.
        m_webView = nullptr;
        view->hide();
        view->deleteLater();
    }
    if (QWebEngineProfile *profile = m_profile) {
        m_profile = nullptr;
        // Deferred deletions run in the order they were posted, so the view and its page go first
        // and the profile after them.
        profile->deleteLater();
    }
}
