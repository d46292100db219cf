/*
 * Runs link checks end to end against a local HTTP server, with a helper program that loads pages
 * in a web engine and a virtual clock that decides when the app's time-outs and cache entries run
 * out. Many tests start a check through the fixture, wait for its slot to fill and compare the
 * answer with what the server saw: request counts, headers and bytes on the wire. Others give a
 * page client its own helper command, often a small shell script, to see how it starts, replaces
 * and gives up its program. Cookie store and shared page client outlive a single test, so the
 * fixture sets them up each time.
 */
#include "downloads/linkcheck/ZEBLinkCheckPageClient.h"
#include "downloads/linkcheck/ZEBURLDownloadability.h"
#include "downloads/linkcheck/ZEBURLDownloadabilityWebChecker.h"

#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/ipc/ZEBIPCFraming.h"

#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"
#include "ZEBUnrulyPages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QNetworkCookie>
#include <QProcess>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <csignal>
#include <unistd.h>

// Readable failure messages.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the global
// namespace beside QString and QUrl. Moved into the unnamed namespace below, they would no longer
// be found.
void PrintTo(const QUrl &url, std::ostream *os)
{
    *os << '<' << url.toString().toStdString() << '>';
}

namespace {

// Initialised before any test runs. A false result is kept here and becomes a fatal failure in
// SetUp, where GoogleTest can report it.
const bool kWebEngineEnvironment = ZEBTestSupport::prepareWebEngine();

// DecisionTable compares this with the header received by the server, byte for byte, so it has to
// change together with the identity the app sends.
const QByteArray kUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                              "(KHTML, like Gecko) Version/17.4.1 Safari/605.1.15";

// What a check may cost a file link on the wire, whatever the file's size.
constexpr qint64 kCheckReadLimit = 64 * 1024;

// The four arguments of the completion as one value. This is not the answer of the page protocol
// or the page client: it has no verdict, just downloadable, which is also true when a link could
// not be checked. A null title or type means that none is known.
struct Answer {
    QUrl updatedURL;
    QString suggestedTitle;
    bool downloadable = false;
    QString mimeType;
};

class LinkCheck : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no check runs without an engine
    // or a server. The cookies are cleared because the store is shared by the whole process.
    void SetUp() override
    {
        ASSERT_TRUE(kWebEngineEnvironment);
        ASSERT_TRUE(server.start());
        ZEBCookieStorage::shared().deleteAllCookies();
        ZEBLinkCheckPageClient::shared().setHelperCommand({QStringLiteral(ZEB_LINKCHECK_HELPER)});
        clock.install();
    }

    void TearDown() override
    {
        // Let finished checkers go before the server and the clock do.
        clock.advance(1);
        ZEBTestSupport::drainMainQueue();
        // Objects given to deleteLater are destroyed only when their DeferredDelete event is
        // handled. Sending those events here destroys them while server and clock still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A handler still waiting in tryAcquire would otherwise hold on for up to 30 seconds while
        // the server is being stopped. Spare permits do not matter, as each test gets a new
        // fixture with its own semaphore.
        hangRelease.release(100);
        server.stop();
        ZEBCookieStorage::shared().deleteAllCookies();
    }

    // Starts a check; the answer lands in the returned slot.
    std::shared_ptr<std::optional<Answer>> start(const QUrl &url)
    {
        // Shared with the completion, because a test that fails early may leave before its check
        // is done. A late answer then still writes to living memory.
        auto slot = std::make_shared<std::optional<Answer>>();
        ZEBURLDownloadability::checkURLForDownloadability(
            url, [slot](const QUrl &u, const QString &title, bool downloadable, const QString &type) {
                EXPECT_FALSE(slot->has_value()) << "completion called twice";
                *slot = Answer{u, title, downloadable, type};
            });
        return slot;
    }

    // Waits up to 20 seconds of real time without moving the virtual clock, so the check cannot
    // reach its own time-out here. If no answer comes, the failure is recorded and a default
    // Answer is returned, which lets a table go on with its next row instead of crashing on an
    // empty slot.
    Answer check(const QUrl &url)
    {
        auto slot = start(url);
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return slot->has_value(); }, 20000)) << url.toString().toStdString();
        return slot->value_or(Answer{});
    }

    // Loads of the path by the hidden page itself, as opposed to the header
    // probe that comes before it: a browser's navigation asks for upgrades.
    int pageLoads(const QByteArray &path) const
    {
        // The header probe asks for the same path without this header, so a page that is loaded
        // once shows up as two requests but one page load.
        int loads = 0;
        for (const ZEBTestHttpRequest &request : server.requests(path))
            loads += request.hasHeader("upgrade-insecure-requests") ? 1 : 0;
        return loads;
    }

    // A route that answers nothing at all for its first request.
    void routeHangingOnce(const QByteArray &path, const QByteArray &laterHtml)
    {
        // Held by a shared pointer so that copies of the handler count together, and atomic so
        // that requests arriving side by side cannot both be taken for the first.
        auto count = std::make_shared<std::atomic<int>>(0);
        server.route(path, [this, count, laterHtml](const ZEBTestHttpRequest &) {
            // The wait is bounded: without a release, the first request gets the HTML after 30
            // seconds, so a failing test cannot block for ever.
            if (count->fetch_add(1) == 0)
                hangRelease.tryAcquire(1, 30000);
            return ZEBTestHttpResponse::html(laterHtml);
        });
    }

    // Members are destroyed in reverse order, the semaphore first and the server last. Route
    // handlers use the semaphore, which is why TearDown releases them and stops the server before
    // any member goes.
    ZEBTestHttpServer server;
    ZEBVirtualClock clock;
    QSemaphore hangRelease;
};

ZEBTestHttpResponse withType(ZEBTestHttpResponse response, const QByteArray &type)
{
    response.contentType = type;
    return response;
}

// One process as read from /proc. The arguments in commandLine are separated by NUL bytes, so
// searching it works for text inside a single argument but not across two.
struct ProcessInfo {
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    QByteArray commandLine;
};

// Takes a snapshot that is out of date as soon as it is returned. Callers that wait for a change
// therefore call it again on each poll.
QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this point. It is then skipped like one that
        // was never listed.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything but
        // ends at the last parenthesis.
        const QByteArray line = stat.readAll();
        // The 2 steps over the parenthesis and the space after it. From "42 (a b) S 1 42 ..." this
        // leaves "S 1 42 ...", so field 0 is the state, 1 the parent and 2 the group, even with
        // spaces in the name.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // A zombie has ended and merely waits to be collected by its parent. Counting it would
        // make processGroupIsGone report a group as alive after all its programs had stopped.
        if (fields.size() < 3 || fields.at(0) == "Z")
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        cmdline.open(QIODevice::ReadOnly);
        processes.append({pid, fields.at(1).toLongLong(), fields.at(2).toLongLong(), cmdline.readAll()});
    }
    return processes;
}

// Web-engine processes in a process group, or started by a process.
int webEngineProcesses(qint64 group, qint64 parent)
{
    int count = 0;
    for (const ProcessInfo &process : runningProcesses()) {
        // The two conditions serve different questions: the group finds engine processes below the
        // helper at any depth, the parent finds those started directly by a process. A caller that
        // wants the parent alone passes -1, which no group has.
        if ((process.group == group || process.parent == parent) && process.commandLine.contains("QtWebEngineProcess"))
            ++count;
    }
    return count;
}

bool processGroupIsGone(qint64 group)
{
    for (const ProcessInfo &process : runningProcesses()) {
        if (process.group == group)
            return false;
    }
    return true;
}

// One row per kind of link, each checked from start to answer before the next begins. Together
// they fix the rule that a link is a page only if HTML was shown for it; files count as
// downloadable, and so does whatever could not be looked at.
TEST_F(LinkCheck, DecisionTable)
{
    ZEBTestHttpResponse attachment = ZEBTestHttpResponse::pattern(2048);
    attachment.contentDisposition = "attachment; filename=\"report 2024.zip\"";
    server.route("/get", attachment);
    server.route("/redirect", ZEBTestHttpResponse::redirect("/files/archive.tar.gz"));
    server.route("/files/archive.tar.gz", withType(ZEBTestHttpResponse::pattern(512), "application/gzip"));
    server.route("/page", withType(ZEBTestHttpResponse::html("<html><head><title>A Page</title></head>"
                                                             "<body>hello</body></html>"),
                                   "text/html"));
    server.route("/charset", ZEBTestHttpResponse::html("<html><head><title>Charset</title></head><body></body></html>"));
    server.route("/refresh", ZEBTestHttpResponse::html("<html><head><title>Moving</title>"
                                                       "<meta http-equiv=\"refresh\" content=\"0; url=/redirect\">"
                                                       "</head><body></body></html>"));
    // The refresh sits in the second meta and so does not count, which matches the markup test for
    // the first meta. The row expects the page's own title and link, not the file behind
    // /redirect.
    server.route("/second-meta", ZEBTestHttpResponse::html(
                                     "<html><head><title>Stays</title>"
                                     "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
                                     "<meta http-equiv=\"refresh\" content=\"30; url=/redirect\">"
                                     "</head><body></body></html>"));
    server.route("/doc.pdf", withType(ZEBTestHttpResponse::html("%PDF-1.4\n%%EOF\n"), "application/pdf"));
    server.route("/notes.txt", withType(ZEBTestHttpResponse::html("plain words"), "text/plain"));
    server.route("/missing", ZEBTestHttpResponse::withStatus(404, "<html><head><title>Gone</title></head></html>"));
    server.route("/empty-error", ZEBTestHttpResponse::withStatus(500));
    auto refreshTo = [](const QByteArray &target) {
        return ZEBTestHttpResponse::html("<html><head><title>Moving on</title>"
                                         "<meta http-equiv=\"refresh\" content=\"0; url="
                                         + target + "\"></head><body></body></html>");
    };
    server.route("/refresh-data-file", refreshTo("data:application/octet-stream;base64,aGVsbG8="));
    server.route("/refresh-data-page", refreshTo("data:text/html,<title>Elsewhere</title>"));
    server.route("/refresh-local-file", refreshTo("file:///etc/passwd"));
    // A script that leads away while the page is still being read.
    auto scriptTo = [](const QByteArray &target) {
        // The target is pasted in as a JavaScript expression, not as a string, so callers pass
        // either a call that makes a blob link or a link in its own quotes.
        return ZEBTestHttpResponse::html("<html><head><title>Made here</title></head><body><p>Your file is ready.</p>"
                                         "<script>location.href = "
                                         + target + ";</script></body></html>");
    };
    server.route("/js-blob", scriptTo("URL.createObjectURL(new Blob(['<title>Inside</title>'], {type: 'text/html'}))"));
    server.route("/js-blob-file",
                 scriptTo("URL.createObjectURL(new Blob(['hello'], {type: 'application/octet-stream'}))"));
    server.route("/js-data", scriptTo("'data:text/html,<title>Elsewhere</title>'"));

    struct Row {
        const char *name;
        QUrl url;
        QUrl updatedURL;
        QString title;
        bool downloadable;
        QString mimeType;
    };
    const QUrl finalFile = server.url(QStringLiteral("/files/archive.tar.gz"));
    // The ending .invalid is reserved and never resolves, so this row fails at the name lookup
    // whatever network the test runs on.
    const QUrl unresolved(QStringLiteral("http://no-such-host.invalid/file.zip"));
    QUrl capitals = server.url(QStringLiteral("/page"));
    capitals.setScheme(QStringLiteral("HTTP"));
    // The two error rows differ in their body. A 404 with HTML is a page with the title Gone; a
    // 500 without a body shows nothing and is answered like the unresolved host: downloadable,
    // with neither title nor type. In the redirect and refresh rows updatedURL is the file at the
    // end of the way, not the link that was checked.
    const Row rows[] = {
        {"attachment", server.url("/get"), server.url("/get"), "report 2024.zip", true, "application/octet-stream"},
        {"file behind a redirect", server.url("/redirect"), finalFile, "archive.tar.gz", true, "application/gzip"},
        {"page", server.url("/page"), server.url("/page"), "A Page", false, "text/html"},
        {"scheme in capitals", capitals, capitals, "A Page", false, "text/html"},
        {"html with a charset", server.url("/charset"), server.url("/charset"), "Charset", false, "text/html"},
        {"meta refresh to a file", server.url("/refresh"), finalFile, "archive.tar.gz", true, "application/gzip"},
        {"first meta not a refresh", server.url("/second-meta"), server.url("/second-meta"), "Stays", false,
         "text/html"},
        {"pdf", server.url("/doc.pdf"), server.url("/doc.pdf"), "doc.pdf", true, "application/pdf"},
        {"text shown inline", server.url("/notes.txt"), server.url("/notes.txt"), "notes.txt", true, "text/plain"},
        {"error status with the site's page", server.url("/missing"), server.url("/missing"), "Gone", false,
         "text/html"},
        {"error status without a body", server.url("/empty-error"), server.url("/empty-error"), QString(), true,
         QString()},
        {"host that does not resolve", unresolved, unresolved, QString(), true, QString()},
        // A page cannot lead where no link of the app may go: it stays the page.
        {"meta refresh to data as a file", server.url("/refresh-data-file"), server.url("/refresh-data-file"),
         "Moving on", false, "text/html"},
        {"meta refresh to data as a page", server.url("/refresh-data-page"), server.url("/refresh-data-page"),
         "Moving on", false, "text/html"},
        {"meta refresh to a local file", server.url("/refresh-local-file"), server.url("/refresh-local-file"),
         "Moving on", false, "text/html"},
        {"script to a blob page", server.url("/js-blob"), server.url("/js-blob"), "Made here", false, "text/html"},
        {"script to a blob file", server.url("/js-blob-file"), server.url("/js-blob-file"), "Made here", false,
         "text/html"},
        {"script to a data page", server.url("/js-data"), server.url("/js-data"), "Made here", false, "text/html"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = check(row.url);
        EXPECT_EQ(answer.updatedURL, row.updatedURL);
        EXPECT_EQ(answer.suggestedTitle, row.title);
        EXPECT_EQ(answer.downloadable, row.downloadable);
        EXPECT_EQ(answer.mimeType, row.mimeType);
    }
    EXPECT_EQ(server.requests("/page").value(0).header("user-agent"), kUserAgent);
}

TEST_F(LinkCheck, LinksThatAreNotLoadedAnswerInALaterTurn)
{
    struct Row {
        const char *name;
        QUrl url;
        QUrl updatedURL;
    };
    const QUrl ftp(QStringLiteral("ftp://127.0.0.1/file.zip"));
    const Row rows[] = {{"no link", QUrl(), QUrl()}, {"ftp", ftp, ftp}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The completion must not run inside the call, even though nothing has to be loaded. A
        // caller can thus finish its own bookkeeping first; the answer comes when the main queue
        // is next drained.
        auto slot = start(row.url);
        EXPECT_FALSE(slot->has_value());
        ZEBTestSupport::drainMainQueue();
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ((*slot)->updatedURL, row.updatedURL);
        EXPECT_TRUE((*slot)->suggestedTitle.isNull());
        EXPECT_TRUE((*slot)->downloadable);
        EXPECT_TRUE((*slot)->mimeType.isNull());
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Without a completion nothing is checked.
    ZEBURLDownloadability::checkURLForDownloadability(server.url("/page"), {});
    // Gives a check that was queued by mistake its turn, so that the empty request list below
    // means something.
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(server.requests().isEmpty());
}

// Each cached answer is held against the server's request counts, since only a count that stays
// the same proves that the answer came from the cache.
TEST_F(LinkCheck, FileResultIsCachedUnderBothLinksForThirtySeconds)
{
    server.route("/latest", ZEBTestHttpResponse::redirect("/dl/tool-1.2.deb"));
    server.route("/dl/tool-1.2.deb", withType(ZEBTestHttpResponse::pattern(64), "application/vnd.debian.binary-package"));
    const QUrl original = server.url("/latest");
    const QUrl final = server.url("/dl/tool-1.2.deb");
    EXPECT_TRUE(ZEBURLDownloadability::cachedTitleForURL(original).isNull());

    const Answer first = check(original);
    ASSERT_EQ(first.updatedURL, final);
    // One request is enough for a file: the probe sees the type in the header and no page load
    // follows.
    EXPECT_EQ(server.requestCount("/latest"), 1);
    EXPECT_EQ(ZEBURLDownloadability::cachedTitleForURL(original), QStringLiteral("tool-1.2.deb"));
    EXPECT_EQ(ZEBURLDownloadability::cachedTitleForURL(final), QStringLiteral("tool-1.2.deb"));

    // The limit is inclusive. After exactly 30 seconds both links are still answered from the
    // cache, and one second later the same link goes to the server again.
    clock.advance(30);
    for (const QUrl &url : {original, final}) {
        auto slot = start(url);
        EXPECT_FALSE(slot->has_value()) << "a cached answer still comes in a later turn";
        ZEBTestSupport::drainMainQueue();
        ASSERT_TRUE(slot->has_value());
        // Whichever of the two links is asked about, the cached answer names the final one, just
        // as the first check did.
        EXPECT_EQ((*slot)->updatedURL, final);
        EXPECT_EQ((*slot)->suggestedTitle, QStringLiteral("tool-1.2.deb"));
        EXPECT_TRUE((*slot)->downloadable);
        EXPECT_EQ((*slot)->mimeType, QStringLiteral("application/vnd.debian.binary-package"));
    }
    EXPECT_EQ(server.requestCount("/latest"), 1);
    EXPECT_EQ(server.requestCount("/dl/tool-1.2.deb"), 1);

    clock.advance(1);
    EXPECT_EQ(check(original).updatedURL, final);
    EXPECT_EQ(server.requestCount("/latest"), 2);
}

// The titles are not compared with an old answer but the loads are counted: two checks must give
// two loads, as a page may change or lead to a file the next time.
TEST_F(LinkCheck, PageResultsAreNeverCached)
{
    server.route("/article", ZEBTestHttpResponse::html("<html><head><title>Story</title></head></html>"));
    EXPECT_FALSE(check(server.url("/article")).downloadable);
    EXPECT_FALSE(check(server.url("/article")).downloadable);
    EXPECT_EQ(pageLoads("/article"), 2);
    EXPECT_TRUE(ZEBURLDownloadability::cachedTitleForURL(server.url("/article")).isNull());
}

TEST_F(LinkCheck, SecondCheckOfALinkWaitsForTheFirstFileResult)
{
    server.route("/big.iso", ZEBTestHttpResponse::pattern(4096));
    auto first = start(server.url("/big.iso"));
    auto second = start(server.url("/big.iso"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return first->has_value(); }, 20000));
    // The second check is not told when the first ends; it looks again on the virtual clock. Since
    // that has not moved yet, it must still be waiting here.
    EXPECT_FALSE(second->has_value());
    // Half a second of virtual time brings the second look, which now finds the cached file
    // result. The request count of 1 below shows that the second check sent nothing itself.
    clock.advance(0.5);
    ZEBTestSupport::drainMainQueue();
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->updatedURL, (*first)->updatedURL);
    EXPECT_EQ((*second)->suggestedTitle, QStringLiteral("big.iso"));
    EXPECT_TRUE((*second)->downloadable);
    EXPECT_EQ(server.requestCount("/big.iso"), 1);
}

TEST_F(LinkCheck, SecondCheckRunsItsOwnAfterAPageVerdict)
{
    server.route("/home", ZEBTestHttpResponse::html("<html><head><title>Home</title></head></html>"));
    auto first = start(server.url("/home"));
    auto second = start(server.url("/home"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return first->has_value(); }, 20000));
    // The second look finds no result this time, because pages are not cached, so the check starts
    // from the beginning. This needs real network time, hence the wait instead of a drained queue.
    clock.advance(0.5);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return second->has_value(); }, 20000));
    EXPECT_FALSE((*second)->downloadable);
    EXPECT_EQ((*second)->suggestedTitle, QStringLiteral("Home"));
    EXPECT_EQ(pageLoads("/home"), 2);
}

// Moves the clock to one second before the time-out and then exactly onto it, so a limit that is
// off by a second in either direction fails. The second check of the same link has to survive the
// time-out of the first.
TEST_F(LinkCheck, ServerThatNeverAnswersTimesOutAsDownloadable)
{
    routeHangingOnce("/stuck", "<html><head><title>Back</title></head></html>");
    const QUrl url = server.url("/stuck");
    auto first = start(url);
    auto waiting = start(url);
    // Just one request may be under way: the first check's probe. The clock is moved after that
    // request has arrived, so the time-out hits a check that is really waiting for the server.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.requestCount("/stuck") == 1; }, 20000));

    clock.advance(ZEBURLDownloadability::kOverallTimeoutSeconds - 1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(first->has_value());
    EXPECT_FALSE(waiting->has_value());

    clock.advance(1);
    ZEBTestSupport::drainMainQueue();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->updatedURL, url);
    EXPECT_TRUE((*first)->suggestedTitle.isNull());
    EXPECT_TRUE((*first)->downloadable);
    EXPECT_TRUE((*first)->mimeType.isNull());

    // The placeholder went with the time-out: the waiting check loads for itself.
    clock.advance(0.5);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return waiting->has_value(); }, 20000));
    EXPECT_FALSE((*waiting)->downloadable);
    EXPECT_EQ((*waiting)->suggestedTitle, QStringLiteral("Back"));
    // The request that hung was the header probe, which does not count as a page load. The one
    // load belongs to the waiting check, whose requests come after the first and are therefore
    // answered at once.
    EXPECT_EQ(pageLoads("/stuck"), 1);
}

TEST_F(LinkCheck, PageWhoseRefreshDoesNotComeInTimeIsAPage)
{
    // The page tells the server once it has been shown for a while, long
    // after its markup was read; its refresh is due only in five minutes.
    server.route("/auto-reload", ZEBTestHttpResponse::html(
                                     "<html><head><title>Live Scores</title>"
                                     "<meta http-equiv=\"refresh\" content=\"300\"></head>"
                                     "<body onload=\"setTimeout(function () { fetch('/shown'); }, 300)\">"
                                     "</body></html>"));
    server.route("/shown", ZEBTestHttpResponse::html("ok"));
    const QUrl url = server.url("/auto-reload");
    auto slot = start(url);
    // The fetch of /shown leaves 300 ms after the load event, so once it arrives the page has been
    // loaded and displayed. Moving the clock earlier could time out a check that had not seen any
    // page yet, which would be downloadable instead.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.requestCount("/shown") > 0; }, 20000));
    ZEBTestSupport::drainMainQueue();

    clock.advance(ZEBURLDownloadability::kOverallTimeoutSeconds - 1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(slot->has_value()) << "the refresh may still come";

    clock.advance(1);
    ZEBTestSupport::drainMainQueue();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->updatedURL, url);
    EXPECT_EQ((*slot)->suggestedTitle, QStringLiteral("Live Scores"));
    // The time-out alone does not decide the verdict. In the test with the silent server nothing
    // was seen and the result is downloadable; here HTML was shown, so the same time-out gives a
    // page with title and type.
    EXPECT_FALSE((*slot)->downloadable) << "a shown page must not be saved as a file";
    EXPECT_EQ((*slot)->mimeType, QStringLiteral("text/html"));
    EXPECT_EQ(pageLoads("/auto-reload"), 1);
    EXPECT_TRUE(ZEBURLDownloadability::cachedTitleForURL(url).isNull()) << "page verdicts are not cached";
}

TEST_F(LinkCheck, SharedCookiesReachOnlyTheirOwnSite)
{
    server.route("/account", ZEBTestHttpResponse::html("<html><head><title>Account</title></head></html>"));
    // The domain is set without a leading dot for the two host cookies, which binds them to
    // exactly that host. The expiry lies a day ahead, so none of them runs out during the test.
    auto cookie = [](const char *name, const char *value, const char *domain) {
        QNetworkCookie c(name, value);
        c.setDomain(QString::fromLatin1(domain));
        c.setPath(QStringLiteral("/"));
        c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        return c;
    };
    ZEBCookieStorage::shared().setCookies({cookie("session", "s3cr3t", "127.0.0.1"),
                                           cookie("elsewhere", "no", "localhost"),
                                           cookie("other", "no", ".example.org")});

    // The header probe and the page alike.
    EXPECT_FALSE(check(server.url("/account")).downloadable);
    // Two requests, first the probe and then the page load. The loop checks both, because the
    // probe and the web engine send their cookies by different ways.
    ASSERT_EQ(server.requestCount("/account"), 2);
    for (const ZEBTestHttpRequest &request : server.requests("/account"))
        EXPECT_EQ(request.header("cookie"), QByteArray("session=s3cr3t"));

    // A host-only cookie stays host-only in the page.
    server.clearRequests();
    // The same server under another host name. Only the cookie set for localhost may go along now,
    // which shows that the choice is made by host and not by connection.
    EXPECT_FALSE(check(server.url("/account", QStringLiteral("localhost"))).downloadable);
    ASSERT_EQ(server.requestCount("/account"), 2);
    for (const ZEBTestHttpRequest &request : server.requests("/account"))
        EXPECT_EQ(request.header("cookie"), QByteArray("elsewhere=no"));
}

TEST_F(LinkCheck, OversizedCookieIsLeftOutRatherThanHoldingThePageCheck)
{
    server.route("/inbox", ZEBTestHttpResponse::html("<html><head><title>Inbox</title></head></html>"));
    QNetworkCookie session("session", "s3cr3t");
    QNetworkCookie bloated("tracking", QByteArray(10000, 'x'));
    // Goes over pointers because an initializer list holds copies that cannot be changed; the
    // attributes have to land in the two cookies themselves.
    for (QNetworkCookie *cookie : {&session, &bloated}) {
        cookie->setDomain(QStringLiteral("127.0.0.1"));
        cookie->setPath(QStringLiteral("/"));
        cookie->setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
    }
    ZEBCookieStorage::shared().setCookies({session, bloated});
    // Makes sure that the store kept the big cookie. Otherwise its absence from the page's request
    // could come from the store rather than from the check.
    ASSERT_EQ(ZEBCookieStorage::shared().cookies().size(), 2);

    const Answer answer = check(server.url("/inbox"));
    EXPECT_FALSE(answer.downloadable);
    EXPECT_EQ(answer.suggestedTitle, QStringLiteral("Inbox"));
    ASSERT_EQ(pageLoads("/inbox"), 1);
    // Only the page's own load is examined. It must carry the session cookie and nothing else, so
    // the big one is dropped on its own and does not take the others with it.
    for (const ZEBTestHttpRequest &request : server.requests("/inbox")) {
        if (request.hasHeader("upgrade-insecure-requests")) {
            EXPECT_EQ(request.header("cookie"), QByteArray("session=s3cr3t"));
        }
    }
}

TEST_F(LinkCheck, CookiesASiteSetsGoWithItsCheck)
{
    ZEBTestHttpResponse tracking = ZEBTestHttpResponse::html("<html><head><title>Hi</title></head></html>");
    // Valid for an hour and for the whole site, so if the cookie survived the first check, the
    // second one would send it.
    tracking.setCookies = {"tracker=1; Path=/; Max-Age=3600"};
    server.route("/welcome", tracking);
    server.route("/next", ZEBTestHttpResponse::html("<html><head><title>Next</title></head></html>"));

    EXPECT_FALSE(check(server.url("/welcome")).downloadable);
    EXPECT_FALSE(check(server.url("/next")).downloadable);
    ASSERT_EQ(server.requestCount("/next"), 2);
    for (const ZEBTestHttpRequest &request : server.requests("/next"))
        EXPECT_FALSE(request.hasHeader("cookie"));
    // The app's own store must stay empty too: a check reads cookies from it but does not add
    // those that a site sets.
    EXPECT_TRUE(ZEBCookieStorage::shared().cookies().isEmpty());
}

TEST_F(LinkCheck, FileShownInlineIsRecognisedBeforeItHasLoaded)
{
    ZEBTestHttpResponse log = withType(ZEBTestHttpResponse::html(QByteArray(4 * 1024 * 1024, 'a')), "text/plain");
    // The server stops after 256 KB of 4 MB and goes on only when released. A check that wanted
    // the whole body would hang here until the wait in check() gives up.
    log.pauseOffsets = {256 * 1024};
    server.route("/big.log", log);
    // Held at the pause for good, the body could never be read to its end.
    const Answer answer = check(server.url("/big.log"));
    // The server fills its own buffers whatever the client reads; what
    // counts is what left on the wire once it gets going again.
    server.releasePause();
    // The byte count is final only when the connections are closed. Reading it earlier could miss
    // data that was still to be sent.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.openConnections() == 0; }, 20000));
    EXPECT_LE(server.bytesOnWire("/big.log"), kCheckReadLimit);
    EXPECT_EQ(answer.updatedURL, server.url("/big.log"));
    EXPECT_EQ(answer.suggestedTitle, QStringLiteral("big.log"));
    EXPECT_TRUE(answer.downloadable);
    EXPECT_EQ(answer.mimeType, QStringLiteral("text/plain"));
}

TEST_F(LinkCheck, FileLinkEndsOnceItsHeaderIsKnown)
{
    // Large enough that a check reading past the header shows at once.
    const qint64 size = 8 * 1024 * 1024;
    ZEBTestHttpResponse attachment = ZEBTestHttpResponse::pattern(size);
    attachment.contentDisposition = "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf";
    attachment.contentType = "text/html"; // offered as a file all the same
    server.route("/attachment", attachment);
    // Folded over two lines, in a legacy character set: still one field.
    ZEBTestHttpResponse folded = attachment;
    folded.contentDisposition = "attachment;\r\n filename*=EUC-JP''%C6%FC%CB%DC.txt";
    server.route("/folded", folded);
    server.route("/clip", withType(ZEBTestHttpResponse::pattern(size), "video/mp4"));
    server.route("/image", withType(ZEBTestHttpResponse::pattern(size), "image/png; charset=binary"));
    server.route("/moved", ZEBTestHttpResponse::redirect("/release/tool.tar.xz"));
    server.route("/release/tool.tar.xz", withType(ZEBTestHttpResponse::pattern(size), "application/x-xz"));
    ZEBTestHttpResponse unnamed = withType(ZEBTestHttpResponse::pattern(size), "application/zip");
    // Without ranges and without a length the check can neither ask for a small piece nor know
    // where the body ends. It has to stop by closing the connection.
    unnamed.ranges = ZEBTestHttpResponse::Ranges::Ignore;
    unnamed.sendContentLength = false;
    server.route("/fetch", unnamed);
    server.route("/soon", ZEBTestHttpResponse::html("<html><head><title>Your download starts shortly</title>"
                                                    "<meta http-equiv=\"refresh\" content=\"0; url=/mirror/big.iso\">"
                                                    "</head><body></body></html>"));
    server.route("/mirror/big.iso", ZEBTestHttpResponse::pattern(size));

    struct Row {
        const char *name;
        QByteArray path;
        // Where the bytes come from at the end of a redirect or refresh. The limit is measured on
        // this path, while the check starts from the path above.
        QByteArray servedPath;
        QString title;
        QString mimeType;
    };
    // A name in the header wins, decoded from its stated character set. Without one the last part
    // of the path is used, and an extension that fits the type is added if there is none: /clip
    // with video/mp4 becomes clip.mp4 and /fetch with application/zip becomes fetch.zip. A
    // parameter after the type is cut off, so image/png stays.
    const Row rows[] = {
        {"attachment", "/attachment", "/attachment", QStringLiteral("résumé.pdf"), QStringLiteral("text/html")},
        {"folded, EUC-JP", "/folded", "/folded", QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt"),
         QStringLiteral("text/html")},
        {"video a browser would play", "/clip", "/clip", QStringLiteral("clip.mp4"), QStringLiteral("video/mp4")},
        {"image with a parameter", "/image", "/image", QStringLiteral("image.png"), QStringLiteral("image/png")},
        {"behind a redirect", "/moved", "/release/tool.tar.xz", QStringLiteral("tool.tar.xz"),
         QStringLiteral("application/x-xz")},
        {"no length, no ranges", "/fetch", "/fetch", QStringLiteral("fetch.zip"), QStringLiteral("application/zip")},
        {"page whose refresh leads to it", "/soon", "/mirror/big.iso", QStringLiteral("big.iso"),
         QStringLiteral("application/octet-stream")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = check(server.url(QString::fromLatin1(row.path)));
        EXPECT_EQ(answer.updatedURL, server.url(QString::fromLatin1(row.servedPath)));
        EXPECT_EQ(answer.suggestedTitle, row.title);
        EXPECT_TRUE(answer.downloadable);
        EXPECT_EQ(answer.mimeType, row.mimeType);
        // Waits for the check to let go of its connection before counting, and keeps traffic of
        // this row out of the next one.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.openConnections() == 0; }, 20000));
        EXPECT_LE(server.bytesOnWire(row.servedPath), kCheckReadLimit);
        EXPECT_EQ(pageLoads(row.servedPath), 0) << "a file needs no page";
    }
}

// Records links the desktop would have been asked to open.
class DesktopOpenSpy : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot with exactly this name, because QDesktopServices calls its handler by name
    // through the meta-object. That is also why the class needs Q_OBJECT and the source includes
    // its moc output at the end.
    void open(const QUrl &url) { opened.append(url); }
};

TEST_F(LinkCheck, RefreshToAnotherSchemeOpensNothingAndEndsAsDownloadable)
{
    DesktopOpenSpy spy;
    // Schemes of the application path: a refused one leaves the page a page.
    QDesktopServices::setUrlHandler(QStringLiteral("magnet"), &spy, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &spy, "open");
    server.route("/launch", ZEBTestHttpResponse::html("<html><head><title>L</title>"
                                                      "<meta http-equiv=\"refresh\" content=\"0; url=magnet:?xt=urn:btih:c9e1\">"
                                                      "</head></html>"));
    server.route("/mail", ZEBTestHttpResponse::redirect("mailto:someone@example.org"));
    for (const char *path : {"/launch", "/mail"}) {
        SCOPED_TRACE(path);
        // Measured on the real clock. The wait below lets virtual time keep pace with it, so a
        // check that recognises nothing would still end, but only at the overall time-out. Staying
        // under half of that shows that the scheme itself ended the check.
        const double started = ZEBDispatch::monotonicSeconds();
        auto slot = start(server.url(QString::fromLatin1(path)));
        ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [&] { return slot->has_value(); }, 20000));
        EXPECT_LT(ZEBDispatch::monotonicSeconds() - started, ZEBURLDownloadability::kOverallTimeoutSeconds / 2);
        EXPECT_EQ((*slot)->updatedURL, server.url(QString::fromLatin1(path)));
        // Differs from the data, blob and local file targets in DecisionTable, which leave the
        // page a page. A link that leads to another program's scheme is answered as downloadable,
        // under the link that was checked.
        EXPECT_TRUE((*slot)->downloadable);
    }
    // The condition is never true, so this simply runs the event loop for 300 ms. A link opened a
    // little after the answer is still caught by the spy.
    ZEBTestSupport::waitUntil([] { return false; }, 300);
    QDesktopServices::unsetUrlHandler(QStringLiteral("magnet"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    EXPECT_TRUE(spy.opened.isEmpty()) << spy.opened.value(0).toString().toStdString();
}

TEST_F(LinkCheck, NavigationStoppedWithoutADownloadEndsAsDownloadable)
{
    // Status 204 tells a browser to stay where it is, so the load ends with neither a page nor a
    // download. The check must treat this as an end of its own instead of waiting for something
    // more.
    server.route("/nothing", ZEBTestHttpResponse::withStatus(204));
    const double started = ZEBDispatch::monotonicSeconds();
    auto slot = start(server.url("/nothing"));
    // Virtual time follows real time, so an answer well before the overall
    // time-out shows the stop was recognised.
    ASSERT_TRUE(ZEBTestSupport::waitUntilInRealTime(clock, [&] { return slot->has_value(); }, 20000));
    EXPECT_LT(ZEBDispatch::monotonicSeconds() - started, ZEBURLDownloadability::kOverallTimeoutSeconds / 2);
    EXPECT_EQ((*slot)->updatedURL, server.url("/nothing"));
    EXPECT_TRUE((*slot)->suggestedTitle.isNull());
    EXPECT_TRUE((*slot)->downloadable);
}

TEST_F(LinkCheck, PagesLoadInTheCheckProgramNotInTheApp)
{
    server.route("/news", ZEBTestHttpResponse::html("<html><head><title>News</title></head></html>"));
    const Answer answer = check(server.url("/news"));
    EXPECT_FALSE(answer.downloadable);
    EXPECT_EQ(answer.suggestedTitle, QStringLiteral("News"));
    EXPECT_EQ(answer.mimeType, QStringLiteral("text/html"));
    EXPECT_EQ(pageLoads("/news"), 1);

    const qint64 program = ZEBLinkCheckPageClient::shared().processId();
    ASSERT_GT(program, 0);
    // The helper's process id also serves as its group id, so this finds engine processes that are
    // not its direct children as well.
    EXPECT_GT(webEngineProcesses(program, program), 0);
    // The group -1 matches nothing, which leaves the parent condition: engine processes started by
    // the app itself.
    EXPECT_EQ(webEngineProcesses(-1, qint64(::getpid())), 0) << "the app itself runs no web engine";
    // Neither the link nor the cookies travel where other users can read them.
    for (const ProcessInfo &process : runningProcesses()) {
        // Command lines can be read in /proc by other users of the machine, so the link must reach
        // the helper in another way. The whole group is searched, including the engine's
        // processes.
        if (process.group == program) {
            EXPECT_FALSE(process.commandLine.contains("/news")) << process.commandLine.toStdString();
        }
    }
}

// All three checks are started before the event loop runs, so they are pending together in one
// client. Matching link, title and load count for each shows that no answer was handed to the
// wrong check.
TEST_F(LinkCheck, SeveralPagesAtOnceEachGetTheirOwnAnswer)
{
    const QByteArray titles[] = {"First", "Second", "Third"};
    QList<std::shared_ptr<std::optional<Answer>>> pending;
    for (const QByteArray &title : titles) {
        server.route("/" + title.toLower(), ZEBTestHttpResponse::html("<html><head><title>" + title
                                                                      + "</title></head></html>"));
        pending.append(start(server.url(QString::fromLatin1("/" + title.toLower()))));
    }
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return std::all_of(pending.cbegin(), pending.cend(), [](const auto &slot) { return slot->has_value(); }); },
        20000));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(titles[i].constData());
        EXPECT_EQ((*pending[i])->updatedURL, server.url(QString::fromLatin1("/" + titles[i].toLower())));
        EXPECT_EQ((*pending[i])->suggestedTitle, QString::fromLatin1(titles[i]));
        EXPECT_FALSE((*pending[i])->downloadable);
        EXPECT_EQ(pageLoads("/" + titles[i].toLower()), 1);
    }
    // An answered check must also be forgotten by the client; a leftover entry would keep the
    // count above zero.
    EXPECT_EQ(ZEBLinkCheckPageClient::shared().pendingCheckCount(), 0);
}

TEST_F(LinkCheck, CheckProgramEndsAfterItsQuietSpellWithItsWebEngine)
{
    server.route("/about", ZEBTestHttpResponse::html("<html><head><title>About</title></head></html>"));
    // A client of its own, so that the short quiet spell does not apply to the shared client used
    // by other tests.
    ZEBLinkCheckPageClient client;
    client.setHelperCommand({QStringLiteral(ZEB_LINKCHECK_HELPER)});
    client.setQuietSpellSeconds(1);
    // The second round shows that the same client starts a new program after the first has ended
    // by itself.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::optional<ZEBLinkCheckPageClient::Answer> answer;
        client.check(server.url("/about"), {server.url("/about")},
                     [&](const ZEBLinkCheckPageClient::Answer &a) { answer = a; });
        // Read before waiting, since the client reports 0 once the program has ended and the id is
        // needed afterwards to look for what is left of its group.
        const qint64 program = client.processId();
        ASSERT_GT(program, 0);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer.has_value(); }, 20000));
        EXPECT_EQ(answer->verdict, ZEBLinkCheckPageProtocol::Verdict::Page);
        EXPECT_EQ(answer->title, QStringLiteral("About"));
        EXPECT_GT(webEngineProcesses(program, program), 0);

        // The program's own clock ends it; the app's is not involved.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return client.processId() == 0; }, 20000));
        // The helper and its engine processes may end at slightly different times, so the group is
        // polled rather than checked once.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return processGroupIsGone(program); }, 20000))
            << "web-engine processes outlived the program";
    }
}

TEST_F(LinkCheck, CheckSentWhileTheProgramEndsByItselfGoesToTheNextOne)
{
    server.route("/late", ZEBTestHttpResponse::html("<html><head><title>Late</title></head></html>"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The script's memory between two runs: it creates this file the first time and finds it the
    // second time.
    const QString marker = folder.filePath(QStringLiteral("ended-once"));
    struct Row {
        const char *name;
        // A program that ends by itself (status 0) without reading what was sent.
        QStringList command;
        ZEBLinkCheckPageProtocol::Verdict verdict;
        int programsStarted;
    };
    // With sh -c the first argument after the script becomes $0 and the rest $@. In the first row
    // $0 is the marker and $@ the helper: run one finds no marker, creates it and exits with 0;
    // run two finds it and becomes the helper through exec. The script of the second row exits at
    // once on each run, so the check is passed on once and then answered Unreachable.
    const Row rows[] = {
        {"ends once, then checks",
         {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
          QStringLiteral("if [ -e \"$0\" ]; then exec \"$@\"; fi; : > \"$0\"; exit 0"), marker,
          QStringLiteral(ZEB_LINKCHECK_HELPER)},
         ZEBLinkCheckPageProtocol::Verdict::Page, 2},
        {"always ends", {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exit 0")},
         ZEBLinkCheckPageProtocol::Verdict::Unreachable, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZEBLinkCheckPageClient client;
        client.setHelperCommand(row.command);
        int ended = 0;
        // Counts ends, not starts. A program that is still running after its answer does not
        // appear here, which is why the row that succeeds expects 1 although two programs were
        // started.
        QObject::connect(&client, &ZEBLinkCheckPageClient::processEnded, [&] { ++ended; });
        std::optional<ZEBLinkCheckPageClient::Answer> answer;
        client.check(server.url("/late"), {server.url("/late")},
                     [&](const ZEBLinkCheckPageClient::Answer &a) { answer = a; });
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer.has_value(); }, 20000));
        EXPECT_EQ(answer->verdict, row.verdict);
        EXPECT_EQ(answer->forURL, server.url("/late"));
        if (row.verdict == ZEBLinkCheckPageProtocol::Verdict::Page) {
            EXPECT_EQ(answer->title, QStringLiteral("Late"));
            EXPECT_EQ(ended, 1);
        } else {
            EXPECT_EQ(ended, row.programsStarted) << "sent on once, not for ever";
        }
    }
}

// Covers two ways of losing the program in the middle of a page load: one the client can see at
// once and one it can tell only from silence. Either way the link is answered as downloadable
// without title or type, and the next check gets a new program.
TEST_F(LinkCheck, CheckProgramThatDiesOrHangsAnswersCouldNotCheck)
{
    auto holdPageLoad = [this](const QByteArray &title) {
        return [this, title](const ZEBTestHttpRequest &request) {
            // The header probe gets its answer; the page's own load is held.
            if (request.hasHeader("upgrade-insecure-requests"))
                hangRelease.tryAcquire(1, 30000);
            return ZEBTestHttpResponse::html("<html><head><title>" + title + "</title></head></html>");
        };
    };
    server.route("/held", holdPageLoad("Held"));
    server.route("/after", ZEBTestHttpResponse::html("<html><head><title>After</title></head></html>"));

    struct Row {
        const char *name;
        int signal;
        // Advances the app's clock once the program no longer runs on its own.
        bool hangs;
    };
    // SIGKILL ends the process, so the client is notified without any clock. SIGSTOP freezes it:
    // it still exists and its pipes stay open, so only passing time can show that nothing comes
    // any more.
    const Row rows[] = {{"killed", SIGKILL, false}, {"stopped", SIGSTOP, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        const QUrl url = server.url("/held");
        auto slot = start(url);
        // The signal may go out only when the page's own load has reached the server. Before that
        // the check might still be at its probe, with no program running to be hit.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return pageLoads("/held") == 1; }, 20000));
        const qint64 program = ZEBLinkCheckPageClient::shared().processId();
        ASSERT_GT(program, 0);
        ASSERT_EQ(::kill(pid_t(program), row.signal), 0);
        if (row.hangs) {
            ZEBTestSupport::drainMainQueue();
            EXPECT_FALSE(slot->has_value());
            // Lets the overall time-out answer the check. The frozen program is not ended by this
            // step, as the comparison of process ids below shows.
            clock.advance(ZEBURLDownloadability::kOverallTimeoutSeconds);
        }
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return slot->has_value(); }, 20000));
        EXPECT_EQ((*slot)->updatedURL, url);
        EXPECT_TRUE((*slot)->suggestedTitle.isNull());
        EXPECT_TRUE((*slot)->downloadable);
        EXPECT_TRUE((*slot)->mimeType.isNull());
        if (row.hangs) {
            ZEBTestSupport::drainMainQueue();
            EXPECT_EQ(ZEBLinkCheckPageClient::shared().processId(), program) << "busy is not hung";
            // After the time-out the program has this long to react to the cancelled check. A busy
            // one would manage; the frozen one stays silent, and that is what gets it ended.
            clock.advance(ZEBLinkCheckPageClient::kCancelAnswerSeconds);
        }
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ZEBLinkCheckPageClient::shared().processId() == 0; }, 20000));
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return processGroupIsGone(program); }, 20000));
        // Frees the handler that holds this round's page load. One load was held, so one permit is
        // given; a second one would stay in the semaphore and let the next round's load through at
        // once.
        hangRelease.release(1);

        // The next page check starts a new program.
        clock.advance(1);
        const Answer next = check(server.url("/after"));
        EXPECT_FALSE(next.downloadable);
        EXPECT_EQ(next.suggestedTitle, QStringLiteral("After"));
        // A different id proves that the answer came from a new program and not from the old one.
        EXPECT_NE(ZEBLinkCheckPageClient::shared().processId(), program);
    }
}

TEST_F(LinkCheck, PageThatSaysWhatTheAppCannotTakeEndsOnlyItsOwnCheck)
{
    // A program of its own, whose starts are counted.
    delete &ZEBLinkCheckPageClient::shared();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString starts = folder.filePath(QStringLiteral("starts"));
    // The script appends a line to the file given as $0 and then becomes the helper through exec,
    // so the number of lines equals the number of starts and the process id stays that of the
    // helper.
    ZEBLinkCheckPageClient::shared().setHelperCommand(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo started >> \"$0\"; exec \"$@\""), starts,
         QStringLiteral(ZEB_LINKCHECK_HELPER)});
    int programsEnded = 0;
    QObject::connect(&ZEBLinkCheckPageClient::shared(), &ZEBLinkCheckPageClient::processEnded,
                     [&] { ++programsEnded; });

    server.route("/long-title", ZEBUnrulyPages::longTitle());
    server.route("/control-title", ZEBUnrulyPages::controlTitle());
    server.route("/made-here", ZEBUnrulyPages::madeHere());
    // Held until the others have answered, so that it is checked beside them.
    server.route("/normal", [this](const ZEBTestHttpRequest &request) {
        if (request.hasHeader("upgrade-insecure-requests"))
            hangRelease.tryAcquire(1, 30000);
        return ZEBTestHttpResponse::html("<html><head><title>Normal</title></head><body></body></html>");
    });

    auto normal = start(server.url("/normal"));
    // The ordinary page must be in the middle of its load before the difficult ones start. Only
    // then would a restart of the program, caused by one of them, hit a check that has nothing to
    // do with it.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return pageLoads("/normal") == 1; }, 20000));
    struct Row {
        const char *path;
        // The title's letters; Chromium shows some controls as spaces.
        QString letters;
    };
    // 4096 is the limit for titles, so the long one must arrive cut rather than be refused. The
    // other two are compared by their letters alone, because the number of spaces depends on how
    // the engine shows control characters.
    const Row rows[] = {
        {"/long-title", QString(4096, QLatin1Char('x'))},
        {"/control-title", QStringLiteral("QuarterlyReport")},
        {"/made-here", QStringLiteral("MadeHere")},
    };
    QList<std::shared_ptr<std::optional<Answer>>> hostile;
    for (const Row &row : rows)
        hostile.append(start(server.url(QString::fromLatin1(row.path))));
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return std::all_of(hostile.cbegin(), hostile.cend(), [](const auto &slot) { return slot->has_value(); }); },
        20000));
    for (qsizetype i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        const Answer &answer = hostile.at(i)->value();
        EXPECT_EQ(answer.updatedURL, server.url(QString::fromLatin1(rows[i].path)));
        EXPECT_FALSE(answer.downloadable) << "a page is never saved as a file";
        // Spaces are removed from the answer before comparing, which leaves just the letters
        // listed in the table. The test for control characters uses the untouched title.
        EXPECT_EQ(QString(answer.suggestedTitle).remove(QLatin1Char(' ')), rows[i].letters);
        EXPECT_FALSE(std::any_of(answer.suggestedTitle.cbegin(), answer.suggestedTitle.cend(),
                                 [](QChar c) { return c.category() == QChar::Other_Control; }));
        EXPECT_EQ(answer.mimeType, QStringLiteral("text/html"));
    }
    // Still held by the server, so all the other answers came while this check was pending beside
    // them.
    EXPECT_FALSE(normal->has_value());

    hangRelease.release(1);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return normal->has_value(); }, 20000));
    EXPECT_FALSE((*normal)->downloadable);
    EXPECT_EQ((*normal)->suggestedTitle, QStringLiteral("Normal"));

    // Both counts are needed: no program ended, and the start log has a single line. Together they
    // show that one program served all four checks.
    EXPECT_EQ(programsEnded, 0);
    QFile startLog(starts);
    ASSERT_TRUE(startLog.open(QIODevice::ReadOnly));
    EXPECT_EQ(startLog.readAll().count('\n'), 1) << "the page-check program was started again";
}

TEST_F(LinkCheck, AnswerTheAppCannotTakeEndsOnlyItsOwnCheck)
{
    // A program that answers its three checks at once, two of them as the
    // app must refuse; it stays silent after that.
    const QUrl links[] = {server.url("/one"), server.url("/two"), server.url("/three")};
    // Encoded directly, without sendableAnswer, which would have cut the title to 4096. This
    // stands for a program that does not keep to the limits, so the refusal has to happen in the
    // app.
    ZEBLinkCheckPageProtocol::Answer longTitle;
    longTitle.id = 1;
    longTitle.forURL = links[0];
    longTitle.verdict = ZEBLinkCheckPageProtocol::Verdict::Page;
    longTitle.title = QString(5000, QLatin1Char('x'));
    ZEBLinkCheckPageProtocol::Answer scriptFile;
    scriptFile.id = 2;
    scriptFile.forURL = links[1];
    scriptFile.verdict = ZEBLinkCheckPageProtocol::Verdict::File;
    // A blob link exists only inside the page that made it, so the app could not fetch it.
    // sendableAnswer would have turned this into Unreachable before sending.
    scriptFile.url = QUrl(QStringLiteral("blob:http://127.0.0.1/6f1c2b1e-8d3a-4c55-9d1e-2f0a7b3c9e41"));
    scriptFile.title = QStringLiteral("made.bin");
    ZEBLinkCheckPageProtocol::Answer fine;
    fine.id = 3;
    fine.forURL = links[2];
    fine.verdict = ZEBLinkCheckPageProtocol::Verdict::Page;
    fine.title = QStringLiteral("Fine");
    fine.mimeType = QStringLiteral("text/html");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile answers(folder.filePath(QStringLiteral("answers")));
    ASSERT_TRUE(answers.open(QIODevice::WriteOnly));
    // Each answer gets its own frame, so refusing one leaves the reader at the start of the next.
    // The good answer comes last on purpose: it arrives only if the two before it did not end the
    // reading.
    for (const auto &answer : {longTitle, scriptFile, fine})
        answers.write(ZEBIPCFraming::frame(ZEBLinkCheckPageProtocol::encodeAnswer(answer)));
    answers.close();

    ZEBLinkCheckPageClient client;
    // The first cat sends the prepared answers to the client. The second takes over the process
    // and reads what the client sends until that pipe is closed, so the program stays alive and
    // its end cannot be what answers the checks.
    client.setHelperCommand({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("cat \"$0\"; exec cat > /dev/null"), answers.fileName()});
    int programsEnded = 0;
    QObject::connect(&client, &ZEBLinkCheckPageClient::processEnded, [&] { ++programsEnded; });
    std::optional<ZEBLinkCheckPageClient::Answer> got[3];
    // The index is captured by value, because the loop variable is gone when the answers arrive;
    // the array itself outlives the waits and is taken by reference.
    for (int i = 0; i < 3; ++i)
        client.check(links[i], {links[i]}, [&got, i](const ZEBLinkCheckPageClient::Answer &a) { got[i] = a; });
    const qint64 program = client.processId();
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return got[0].has_value() && got[1].has_value() && got[2].has_value(); }, 20000));
    // The refused answers still named their id and link, so their checks end at once as
    // Unreachable under the right link instead of waiting for the time-out.
    EXPECT_EQ(got[0]->verdict, ZEBLinkCheckPageProtocol::Verdict::Unreachable);
    EXPECT_EQ(got[0]->forURL, links[0]);
    EXPECT_EQ(got[1]->verdict, ZEBLinkCheckPageProtocol::Verdict::Unreachable);
    EXPECT_EQ(got[1]->forURL, links[1]);
    EXPECT_EQ(got[2]->verdict, ZEBLinkCheckPageProtocol::Verdict::Page);
    EXPECT_EQ(got[2]->title, QStringLiteral("Fine"));
    EXPECT_EQ(programsEnded, 0);
    // The same program is still in place after two refused answers, so the client ended the checks
    // and not the process.
    EXPECT_EQ(client.processId(), program);
    EXPECT_GT(program, 0);
}

TEST_F(LinkCheck, CheckProgramStartsWithoutHoldingTheApp)
{
    server.route("/home", ZEBTestHttpResponse::html("<html><head><title>Home</title></head></html>"));
    const QUrl url = server.url("/home");
    ZEBLinkCheckPageClient client;
    client.setHelperCommand({QStringLiteral(ZEB_LINKCHECK_HELPER)});
    std::optional<ZEBLinkCheckPageClient::Answer> answer;
    client.check(url, {url}, [&](const ZEBLinkCheckPageClient::Answer &a) { answer = a; });
    // The client owns its QProcess as a child object, which lets the test look at the process
    // without any access of its own in the client.
    const auto *process = client.findChild<QProcess *>();
    ASSERT_NE(process, nullptr);
    // No event loop has run since the call to check. Had the client waited for the start, the
    // state would already be Running here.
    EXPECT_EQ(process->state(), QProcess::Starting) << "the check waited for the program to start";
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_EQ(answer->verdict, ZEBLinkCheckPageProtocol::Verdict::Page);
    EXPECT_EQ(answer->title, QStringLiteral("Home"));

    // A program that cannot start answers its checks all the same, later.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBLinkCheckPageClient missing;
    missing.setHelperCommand({folder.filePath(QStringLiteral("no-such-program"))});
    std::optional<ZEBLinkCheckPageClient::Answer> lost;
    missing.check(url, {url}, [&](const ZEBLinkCheckPageClient::Answer &a) { lost = a; });
    // A failed start is not reported from inside check either. The completion comes in a later
    // turn, so callers meet the same order as with a program that works.
    EXPECT_FALSE(lost.has_value());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return lost.has_value(); }, 20000));
    EXPECT_EQ(lost->verdict, ZEBLinkCheckPageProtocol::Verdict::Unreachable);
    EXPECT_EQ(lost->forURL, url);
    // A program that never started has no id, and 0 is the same value the client reports after a
    // program has ended.
    EXPECT_EQ(missing.processId(), 0);
}

// The checker object and the static functions must work on the same cache: the title asked for at
// the end was stored by the check that the object passed on. The name setup.exe comes from the
// path, as the response sets no file name.
TEST_F(LinkCheck, InstalledCheckerForwardsToTheWebCheck)
{
    server.route("/setup.exe", ZEBTestHttpResponse::pattern(32));
    ZEBURLDownloadabilityWebChecker checker;
    std::optional<Answer> answer;
    checker.checkURLForDownloadability(server.url("/setup.exe"),
                                       [&](const QUrl &u, const QString &t, bool d, const QString &m) {
                                           answer = Answer{u, t, d, m};
                                       });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_TRUE(answer->downloadable);
    EXPECT_EQ(checker.cachedTitleForURL(server.url("/setup.exe")), QStringLiteral("setup.exe"));
}

} // namespace

#include "ZEBURLDownloadabilityTests.moc"
