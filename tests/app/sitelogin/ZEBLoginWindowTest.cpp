/*
 * Drives the sign-in window with a real web engine against a local HTTP server and checks which
 * requests go out, which cookies come back and what the completion is told. Shared cookies are put
 * in the common storage before a window opens; the window loads the page, done_() raises an alert,
 * and accepting it sends new or changed cookies to the uploader and the shared storage before the
 * completion hears true. The fixture replaces the process-wide hooks (clock, beep, uploader) with
 * recorders, so tests read results, uploads and beeps afterwards. Page loads and cookie arrivals
 * are asynchronous, so tests wait for them before saving.
 */
#include "app/sitelogin/ZEBLoginWindowController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/gui/ZEBSiteLoginOpener.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

// Set during static initialisation, so the engine is prepared before any SetUp runs; SetUp stops
// the test if the preparation failed.
const bool kWebEngineEnvironment = ZEBTestSupport::prepareWebEngine();

class LoginWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kWebEngineEnvironment);
        clock.install();
        ZEBCorvaneCommons::setAlertSoundHandler([this] { ++beeps; });
        // The storage outlives a single test, so without this a cookie saved by one test would be
        // sent by the next and would count as already known when harvesting.
        ZEBCorvaneCommons::cookieStorage().deleteAllCookies();
        // Stands in for the real upload. It records the cookies, then either reports completion at
        // once or keeps the callback in heldUpload, which leaves the window in the middle of
        // saving until the test calls it.
        ZEBLoginWindowController::setCookieUploader([this](const QList<QNetworkCookie> &cookies, std::function<void()> done) {
            uploads << cookies;
            if (answersUploads)
                done();
            else
                heldUpload = std::move(done);
        });
        ASSERT_TRUE(server.start());
        server.route("/page", ZEBTestHttpResponse::html("<html><body>signed in</body></html>"));
    }
    void TearDown() override
    {
        // The window goes first, while the clock, server and handlers it may still use are in
        // place. Deleting is harmless if the window has already destroyed itself, since the
        // QPointer is null by then.
        delete window.data();
        ZEBSiteLoginOpener::install({});
        // This handler and the alert sound handler capture the fixture, which is destroyed after
        // the test, so neither may stay installed.
        ZEBLoginWindowController::setCookieUploader(nullptr);
        ZEBCorvaneCommons::setAlertSoundHandler(nullptr);
        server.stop();
        clock.uninstall();
    }

    // Overwrites the window pointer without closing an earlier window, and TearDown deletes only
    // the one last stored here. The completion appends to results, so a test comparing the whole
    // list also checks that it was called exactly once.
    ZEBLoginWindowController *open(const QUrl &url)
    {
        window = new ZEBLoginWindowController(url, [this](bool success) { results << success; });
        window->show();
        return window;
    }

    bool waitFor(const std::function<bool()> &pred, int ms = 20000)
    {
        return ZEBTestSupport::waitUntilInRealTime(clock, pred, ms);
    }

    // Takes an enabled save button as the sign that the page has loaded. After a retarget the
    // button alone may still speak for the previous page, so those tests also wait for request
    // counts or cookies.
    bool waitForLoad()
    {
        return waitFor([this] { return window && window->saveButton()->isEnabled(); });
    }

    // Clicks the first alert button with the given role. The fatal assertions here leave only this
    // helper, not the calling test, which carries on with its next line. It returns straight after
    // the click, because the click may close the alert whose buttons are being walked.
    void answerAlert(QMessageBox::ButtonRole role)
    {
        QMessageBox *alert = window->saveAlert();
        ASSERT_TRUE(alert);
        for (QAbstractButton *button : alert->buttons()) {
            if (alert->buttonRole(button) == role) {
                button->click();
                return;
            }
        }
        FAIL() << "no such button";
    }

    // The default domain is the host the test server is reached by. The ten-day expiry is far
    // below the year 4000 that the harvest test demands, so an expiry that was merely copied
    // cannot pass there.
    static QNetworkCookie cookie(const QByteArray &name, const QByteArray &value, const QString &domain = QStringLiteral("127.0.0.1"))
    {
        QNetworkCookie c(name, value);
        c.setDomain(domain);
        c.setPath(QStringLiteral("/"));
        c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(10));
        return c;
    }

    ZEBVirtualClock clock;
    ZEBTestHttpServer server;
    // A QPointer because a closed window may delete itself; tests can then check for null instead
    // of touching a dead object.
    QPointer<ZEBLoginWindowController> window;
    QList<bool> results;
    // One inner list per uploader call, so the outer size tells how many uploads were made.
    QList<QList<QNetworkCookie>> uploads;
    bool answersUploads = true;
    std::function<void()> heldUpload;
    int beeps = 0;
};

// A later cookie with the same name replaces an earlier one, whatever its domain or path. The keys
// come out sorted, which is why the expected key lists in the tests are in alphabetical order.
QMap<QByteArray, QNetworkCookie> byName(const QList<QNetworkCookie> &cookies)
{
    QMap<QByteArray, QNetworkCookie> map;
    for (const QNetworkCookie &c : cookies)
        map.insert(c.name(), c);
    return map;
}

} // namespace

TEST_F(LoginWindowTest, TheSharedCookiesAndTheFixedUserAgentReachTheFirstRequest)
{
    // The second cookie belongs to another domain; it shows that the engine sends by domain and
    // does not simply attach the whole shared storage.
    ZEBCorvaneCommons::cookieStorage().setCookies({cookie("sid", "shared-1"), cookie("other", "x", QStringLiteral("elsewhere.test"))});
    open(server.url(QStringLiteral("/page")));
    // The header asked for first, then the page itself: both carry them.
    ASSERT_TRUE(waitFor([this] { return server.requestCount("/page") >= 2; }));
    for (const ZEBTestHttpRequest &request : server.requests("/page")) {
        EXPECT_TRUE(request.header("cookie").contains("sid=shared-1")) << request.header("cookie").toStdString();
        EXPECT_FALSE(request.header("cookie").contains("other="));
        EXPECT_EQ(QString::fromUtf8(request.header("user-agent")), ZEBLoginWindowController::userAgent);
    }
}

TEST_F(LoginWindowTest, SavingHarvestsOnlyNewOrChangedCookiesWithAFarFutureExpiry)
{
    // Covers three fates: sid changes from old to new, keep stays the same, and session, set by
    // the page below, did not exist before. Only sid and session may be harvested.
    ZEBCorvaneCommons::cookieStorage().setCookies({cookie("sid", "old"), cookie("keep", "same")});
    ZEBTestHttpResponse login = ZEBTestHttpResponse::html("<html><body>welcome</body></html>");
    // Neither cookie names an expiry, so both are session cookies. Without a rewritten date,
    // expirationDate() would be invalid and its year 0, which fails the check against 4000 below.
    login.setCookies = {"sid=new; Path=/", "session=s1; Path=/"};
    server.route("/login", login);
    open(server.url(QStringLiteral("/login")));
    ASSERT_TRUE(waitForLoad());
    // A finished load does not guarantee that the engine has already reported the cookie, and
    // saving before that would miss it.
    ASSERT_TRUE(waitFor([this] { return byName(window->webViewCookies()).value("session").value() == "s1"; }));

    window->done_();
    EXPECT_TRUE(window->isShowingAlert());
    answerAlert(QMessageBox::AcceptRole);
    ASSERT_TRUE(waitFor([this] { return !results.isEmpty(); }));
    EXPECT_EQ(results, QList<bool>({true}));
    ASSERT_EQ(uploads.size(), 1);
    const auto harvested = byName(uploads.first());
    EXPECT_EQ(harvested.keys(), QList<QByteArray>({"session", "sid"})) << "the unchanged cookie stays out";
    for (const QNetworkCookie &c : uploads.first())
        EXPECT_GE(c.expirationDate().date().year(), 4000) << c.name().toStdString();
    // The harvest has two destinations: the uploader checked above and the shared storage, from
    // which later windows are seeded.
    const auto stored = byName(ZEBCorvaneCommons::cookieStorage().cookies());
    EXPECT_EQ(stored.value("sid").value(), "new");
    EXPECT_EQ(stored.value("session").value(), "s1");
    EXPECT_GE(stored.value("session").expirationDate().date().year(), 4000);
    // Either outcome counts as closed: the window has deleted itself, or it still exists but is
    // hidden.
    EXPECT_TRUE(waitFor([this] { return !window || !window->isVisible(); }));
}

TEST_F(LoginWindowTest, OnlyTheSignedInSitesOwnCookiesAreHarvested)
{
    // The sign-in passes another site on its way (127.0.0.1, then the site
    // at localhost): the hop's cookie is set there, first-party, and must
    // stay behind.
    QUrl site = server.url(QStringLiteral("/login"));
    site.setHost(QStringLiteral("localhost"));
    ZEBTestHttpResponse hop = ZEBTestHttpResponse::redirect(site.toEncoded());
    hop.setCookies = {"hop=tracker; Path=/; Max-Age=3600"};
    server.route("/hop", hop);
    ZEBTestHttpResponse login = ZEBTestHttpResponse::html("<html><body>welcome</body></html>");
    login.setCookies = {"session=s1; Path=/"};
    server.route("/login", login);
    open(server.url(QStringLiteral("/hop")));
    ASSERT_TRUE(waitForLoad());
    // Both cookies must be in the web view before saving; otherwise hop could be missing from the
    // upload only because it had not arrived yet.
    ASSERT_TRUE(waitFor([this] {
        const auto cookies = byName(window->webViewCookies());
        return cookies.contains("session") && cookies.contains("hop");
    }));

    window->done_();
    answerAlert(QMessageBox::AcceptRole);
    ASSERT_TRUE(waitFor([this] { return !results.isEmpty(); }));
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(byName(uploads.first()).keys(), QList<QByteArray>({"session"}));
    EXPECT_FALSE(byName(ZEBCorvaneCommons::cookieStorage().cookies()).contains("hop"));
}

TEST_F(LoginWindowTest, NothingNewUploadsNothingAndClosingOtherwiseAnswersNo)
{
    ZEBCorvaneCommons::cookieStorage().setCookies({cookie("sid", "same")});
    open(server.url(QStringLiteral("/page")));
    ASSERT_TRUE(waitForLoad());
    window->done_();
    answerAlert(QMessageBox::AcceptRole);
    ASSERT_TRUE(waitFor([this] { return !results.isEmpty(); }));
    EXPECT_EQ(results, QList<bool>({true}));
    // The completion still hears true: saving with nothing to send counts as success and skips the
    // uploader.
    EXPECT_TRUE(uploads.isEmpty());

    results.clear();
    open(server.url(QStringLiteral("/page")));
    ASSERT_TRUE(waitForLoad());
    window->done_();
    answerAlert(QMessageBox::RejectRole);
    EXPECT_FALSE(window->isShowingAlert());
    EXPECT_TRUE(results.isEmpty()) << "Cancel leaves the window open";
    // Closing without an accepted alert answers false, and does so within close() itself, since
    // the next line checks it without waiting.
    window->close();
    EXPECT_EQ(results, QList<bool>({false}));
}

TEST_F(LoginWindowTest, RetargetingCancelsTheAlertAndBeepsWhileSaving)
{
    ZEBTestHttpResponse setsCookie = ZEBTestHttpResponse::html("<html><body>in</body></html>");
    setsCookie.setCookies = {"fresh=1; Path=/"};
    server.route("/login", setsCookie);
    server.route("/second", ZEBTestHttpResponse::html("<html><body>two</body></html>"));
    open(server.url(QStringLiteral("/login")));
    ASSERT_TRUE(waitForLoad());
    window->done_();
    ASSERT_TRUE(window->saveAlert());
    // Retargeting while the question is open drops the alert without an answer. No completion is
    // called for it, as the single true at the end of the test confirms.
    window->resetWithURL(server.url(QStringLiteral("/second")));
    EXPECT_FALSE(window->isShowingAlert());
    EXPECT_FALSE(window->saveAlert());
    // Each page: its header asked for, then the page.
    ASSERT_TRUE(waitFor([this] { return server.requestCount("/second") == 2; }));
    ASSERT_TRUE(waitForLoad());

    // Re-seeded from the shared storage: the cookie the first page set is gone.
    server.route("/login", ZEBTestHttpResponse::html("<html><body>again</body></html>"));
    // From here the uploader holds its callback, so that the save further down can be caught
    // halfway.
    answersUploads = false;
    window->resetWithURL(server.url(QStringLiteral("/login")));
    // Request counts add up over the whole test: two for the first visit and two for this one make
    // 4. Waiting for the count keeps a button still enabled from the previous page from passing
    // for this load.
    ASSERT_TRUE(waitFor([this] { return server.requestCount("/login") == 4 && window->saveButton()->isEnabled(); }));
    EXPECT_FALSE(server.requests("/login").last().header("cookie").contains("fresh="));

    ZEBCorvaneCommons::cookieStorage().deleteAllCookies();
    ZEBTestHttpResponse again = ZEBTestHttpResponse::html("<html><body>in</body></html>");
    again.setCookies = {"fresh=2; Path=/"};
    server.route("/third", again);
    window->resetWithURL(server.url(QStringLiteral("/third")));
    ASSERT_TRUE(waitFor([this] { return byName(window->webViewCookies()).contains("fresh") && window->saveButton()->isEnabled(); }));
    window->done_();
    answerAlert(QMessageBox::AcceptRole);
    // Accepting the alert has called the uploader, whose callback is being held, so the window
    // counts as syncing until heldUpload runs.
    ASSERT_TRUE(window->isSyncingCookies());
    const int before = beeps;
    window->resetWithURL(server.url(QStringLiteral("/second")));
    EXPECT_EQ(beeps, before + 1);
    // Still the two requests from the earlier visit: the refused retarget beeps once and asks for
    // nothing.
    EXPECT_EQ(server.requestCount("/second"), 2);
    ASSERT_TRUE(heldUpload);
    // Releasing the callback completes the save. The one true in results shows that the refused
    // retarget neither cancelled it nor answered a second time.
    heldUpload();
    EXPECT_EQ(results, QList<bool>({true}));
}

TEST_F(LoginWindowTest, TheHeaderRuleShowsTextOfAtMost2MiB)
{
    struct Case
    {
        const char *type;
        const char *length;
        bool shown;
    };
    // The type is compared without regard to case or parameters. The limit is inclusive: 2 * 1024
    // * 1024 = 2097152 passes and 2097153 does not. An empty length passes, but one that is no
    // number, or has too many digits for 64 bits, is refused, as is an empty type.
    const Case cases[] = {
        {"text/html; charset=utf-8", "1200", true},
        {"TEXT/PLAIN", "2097152", true},
        {"text/html", "2097153", false},
        {"text/html", "3500000", false},
        {"text/html", "", true}, // not announced
        {"text/html", "12x", false},
        {"text/html", "99999999999999999999999", false},
        {"image/png", "500", false},
        {"application/json", "20", false},
        {"application/xhtml+xml", "20", false},
        {"", "20", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZEBLoginWindowController::pageMayBeShown(c.type, c.length), c.shown) << c.type << " " << c.length;
}

// A page that is no text, or whose announced length is over 2 MiB, is never
// loaded: its header is asked for first, and only a page that passes loads.
TEST_F(LoginWindowTest, PagesThatAreNoTextOrLargerThan2MiBAreNeverLoaded)
{
    // Builds a body of exactly length bytes: the markup adds 26 bytes around the filler and
    // truncate cuts the surplus, so for 2000 the 2026 bytes become 2000. With announced false the
    // server leaves out Content-Length, which the header rule lets through.
    auto page = [](const QByteArray &contentType, qint64 length, bool announced = true) {
        ZEBTestHttpResponse response = ZEBTestHttpResponse::html("<html><body>" + QByteArray(length, 'x') + "</body></html>");
        response.body.truncate(length);
        response.contentType = contentType;
        response.sendContentLength = announced;
        return response;
    };
    struct Case
    {
        const char *path;
        ZEBTestHttpResponse response;
        bool shown;
    };
    const Case cases[] = {
        {"/small", page("text/html", 2000), true},
        {"/limit", page("text/plain", ZEBLoginWindowController::maxPageBytes), true},
        {"/over", page("text/html", ZEBLoginWindowController::maxPageBytes + 1), false},
        {"/large", page("text/html", 3500000), false},
        {"/unannounced", page("text/html", 3000000, false), true},
        {"/picture.png", page("image/png", 4000), false},
        {"/data.json", page("application/json", 200), false},
    };
    // Opened without an address so that one window serves all cases, each started through the link
    // field as a user would.
    open(QUrl());
    QList<QUrl> loaded;
    // Records the addresses the page actually moves to. The header request comes from outside the
    // page, so a refused address must not show up here.
    QObject::connect(window->webView()->page(), &QWebEnginePage::urlChanged, window,
                     [&loaded](const QUrl &url) { loaded << url; });
    // Numbers the follow-up addresses (?after=1, ?after=2 and so on), so that finding one in
    // loaded cannot be due to an earlier case.
    int after = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        server.route(c.path, c.response);
        const QUrl url = server.url(QString::fromLatin1(c.path));
        window->urlField()->setText(url.toString());
        window->loadSite();
        // The header request has reached the server and the window has made its decision; only
        // then is it settled whether a page load follows.
        ASSERT_TRUE(waitFor([&] { return server.requestCount(c.path) >= 1 && !window->isCheckingPage(); }));
        if (c.shown) {
            // The longer limit leaves room for the bodies of 2 to 3 MB.
            ASSERT_TRUE(waitFor([&] { return loaded.contains(url) && window->saveButton()->isEnabled(); }, 60000));
            EXPECT_EQ(server.requestCount(c.path), 2) << "the header, then the page";
        } else {
            // The next page loads; the refused one never did.
            const QUrl next = server.url(QStringLiteral("/page?after=%1").arg(++after));
            window->urlField()->setText(next.toString());
            window->loadSite();
            ASSERT_TRUE(waitFor([&] { return loaded.contains(next); }));
            // That a load never happens cannot be waited for. Since a page asked for later has
            // already arrived, a load of the refused one would have shown up by now.
            EXPECT_FALSE(loaded.contains(url));
            EXPECT_EQ(server.requestCount(c.path), 1) << "only its header was asked for";
        }
    }
}

TEST_F(LoginWindowTest, TypedTextTable)
{
    open(QUrl());
    struct Case
    {
        const char *typed;
        bool accepted;
        const char *shown; // the link field afterwards
    };
    const Case cases[] = {
        {"example", false, "example"},
        {"exa mple.org", false, "exa mple.org"},
        {"ftp://files.example.org", false, "ftp://files.example.org"},
        {"x", false, "x"},
        {"127.0.0.1:8080/page", false, "127.0.0.1:8080/page"},
        {"sign-in.example.org", true, "https://sign-in.example.org"},
        {"HTTP://sign-in.example.org/a", true, "HTTP://sign-in.example.org/a"},
        {"https://", false, "https://"},
    };
    for (const Case &c : cases) {
        const int before = beeps;
        window->urlField()->setText(QString::fromUtf8(c.typed));
        window->loadSite();
        EXPECT_EQ(beeps, c.accepted ? before : before + 1) << c.typed;
        EXPECT_EQ(window->urlField()->text(), QString::fromUtf8(c.shown)) << c.typed;
        // Accepted addresses start a real load; stopping it keeps it from running on into the next
        // case.
        window->webView()->stop();
    }
}

TEST_F(LoginWindowTest, PlainHttpIsTriedOnlyForTypedHostsThatCouldNotBeReached)
{
    using Info = QWebEngineLoadingInfo;
    struct Case
    {
        const char *name;
        bool schemeTyped;
        int domain;
        int code;
        bool retry;
    };
    // A retry needs all three: no typed scheme, the connection error domain and a code that means
    // the host was not reached. The domain alone is not enough, as -107 and -101 share it and are
    // refused: there a server did answer, and falling back to plain HTTP would give up encryption.
    const Case cases[] = {
        {"refused, no scheme typed", false, Info::ConnectionErrorDomain, -102, true},
        {"name not resolved", false, Info::ConnectionErrorDomain, -105, true},
        {"timed out", false, Info::ConnectionErrorDomain, -118, true},
        {"refused, https typed", true, Info::ConnectionErrorDomain, -102, false},
        {"certificate error", false, Info::CertificateErrorDomain, -202, false},
        {"TLS protocol error", false, Info::ConnectionErrorDomain, -107, false},
        {"connection reset mid-handshake", false, Info::ConnectionErrorDomain, -101, false},
        {"HTTP 404", false, Info::HttpStatusCodeDomain, 404, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZEBLoginWindowController::shouldRetryOverHTTP(c.schemeTyped, c.domain, c.code), c.retry) << c.name;

    // A typed https link to a closed port is not downgraded.
    QTcpServer closed;
    // Listening without a port lets the system choose a free one. Closing at once leaves a port
    // nobody listens on, so the connection is refused quickly and without any outside network.
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    open(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(port)));
    int failures = 0;
    QObject::connect(window->webView()->page(), &QWebEnginePage::loadFinished, window,
                     [&failures](bool ok) { failures += ok ? 0 : 1; });
    ASSERT_TRUE(waitFor([&failures] { return failures >= 1; }));
    // A retry would be on its way in the next turn.
    ZEBTestSupport::drainMainQueue();
    // A retry over plain HTTP would meet the same closed port and could add a second failure; it
    // would also change the link field, which is checked next.
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(window->urlField()->text().startsWith(QLatin1String("https://"))) << window->urlField()->text().toStdString();
}

namespace {

// The web engine's helper processes started by this test process (directly
// or by its zygote), by pid with their --type.
QMap<qint64, QString> webEngineProcesses()
{
    // Works in two passes: a snapshot of parent and name for the processes in /proc, then a walk
    // down from this process through that snapshot.
    QMap<qint64, qint64> parentOf;
    QMap<qint64, QString> nameOf;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this read; it is skipped like one that was
        // never there.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The name stands in parentheses and may itself contain spaces or parentheses, so the
        // first '(' and the last ')' bound it. In "41 (a) b) S 7" the name is "a) b", and the text
        // from close + 2 splits into the state "S" and the parent 7.
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2)
            continue;
        // A process that ended and waits to be reaped is gone.
        if (fields[0] == "Z")
            continue;
        parentOf.insert(pid, fields[1].toLongLong());
        nameOf.insert(pid, QString::fromLatin1(line.mid(open + 1, close - open - 1)));
    }
    QMap<qint64, QString> found;
    QList<qint64> queue{QCoreApplication::applicationPid()};
    while (!queue.isEmpty()) {
        const qint64 parent = queue.takeFirst();
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
            if (it.value() != parent)
                continue;
            // Queued before the name is checked, so helpers are also found beneath a child that is
            // not one itself.
            queue << it.key();
            // Linux cuts this name to 15 characters, so QtWebEngineProcess appears as
            // QtWebEngineProc.
            if (!nameOf.value(it.key()).startsWith(QLatin1String("QtWebEngineProc")))
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
            // Stays "?" when the command line cannot be read or has no --type argument, so the
            // process is still reported.
            QString type = QStringLiteral("?");
            // The engine rewrites its helpers' titles into one line: split on both.
            if (cmdline.open(QIODevice::ReadOnly)) {
                for (const QByteArray &argument : cmdline.readAll().replace('\0', ' ').split(' '))
                    if (argument.startsWith("--type="))
                        type = QString::fromLatin1(argument.mid(7));
            }
            found.insert(it.key(), type);
        }
    }
    return found;
}

} // namespace

TEST_F(LoginWindowTest, ClosingTheWindowEndsTheWebEngineProcessesItStarted)
{
    // A first window, opened and closed as the app does it, starts the
    // engine's own processes (its zygote), which serve every web view of the
    // process for as long as it runs.
    ZEBLoginWindowController::install();
    ZEBSiteLoginOpener::showLoginWindowControllerForURL(server.url(QStringLiteral("/page")), [](bool) {});
    window = qobject_cast<ZEBLoginWindowController *>(ZEBSiteLoginOpener::openWindow());
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitForLoad());
    window->close();
    ASSERT_TRUE(waitFor([&] {
        // deleteLater() is normally carried out by a running event loop. The test polls outside
        // one, so it has to deliver the deferred deletions itself for the window to go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !window && !webEngineProcesses().values().contains(QStringLiteral("renderer"));
    }));
    // The baseline holds what the engine keeps running without any window; the wait above made
    // sure that no renderer is left in it.
    const QMap<qint64, QString> before = webEngineProcesses();

    // The page's process ends when the window closes, even while something
    // still holds the closed window.
    open(server.url(QStringLiteral("/page")));
    ASSERT_TRUE(waitForLoad());
    const QMap<qint64, QString> whileOpen = webEngineProcesses();
    // The processes this window started, by id: a helper of the engine that
    // ends on its own meanwhile must not stand in for one of them.
    QMap<qint64, QString> started;
    for (auto it = whileOpen.cbegin(); it != whileOpen.cend(); ++it)
        if (!before.contains(it.key()))
            started.insert(it.key(), it.value());
    // Guards the wait below: if no renderer had been started, the empty map would count as
    // everything having ended.
    EXPECT_TRUE(started.values().contains(QStringLiteral("renderer")));
    window->close();
    const auto stillRunning = [&] {
        const QMap<qint64, QString> now = webEngineProcesses();
        QStringList running;
        for (auto it = started.cbegin(); it != started.cend(); ++it)
            if (now.contains(it.key()))
                running << it.value();
        return running;
    };
    EXPECT_TRUE(waitFor([&] { return stillRunning().isEmpty(); }))
        << stillRunning().join(QLatin1Char(' ')).toStdString() << " still running";
    // The window object still exists, so it was closing that ended the processes and not the
    // destruction of the window.
    ASSERT_TRUE(window);
    EXPECT_EQ(results, QList<bool>{false});
}

TEST_F(LoginWindowTest, TheOpenerKeepsOneWindowAndItsFirstCompletion)
{
    ZEBLoginWindowController::install();
    QList<QString> answers;
    ZEBSiteLoginOpener::showLoginWindowControllerForURL(server.url(QStringLiteral("/page")),
                                                        [&answers](bool ok) { answers << (ok ? "first yes" : "first no"); });
    QWidget *first = ZEBSiteLoginOpener::openWindow();
    ASSERT_TRUE(first);
    // While a window is open, a second request gets the same window and its completion is dropped:
    // after closing, answers holds only "first no".
    ZEBSiteLoginOpener::showLoginWindowControllerForURL(server.url(QStringLiteral("/page")),
                                                        [&answers](bool ok) { answers << (ok ? "second yes" : "second no"); });
    EXPECT_EQ(ZEBSiteLoginOpener::openWindow(), first);
    // Handing the window to the fixture lets TearDown delete it if it still exists, even when a
    // later check fails.
    window = qobject_cast<ZEBLoginWindowController *>(first);
    ASSERT_TRUE(window);
    window->close();
    EXPECT_EQ(answers, QList<QString>({"first no"}));
    EXPECT_FALSE(ZEBSiteLoginOpener::openWindow());
}
