/*
 * Runs downloads through a ZEBTransferSession against a local HTTP server and checks the bytes,
 * events, errors, logged requests and leftover partial files. The fixture puts the cookie store
 * and the partial folder into one temporary directory and registers a single recorder as the
 * delegate. A test sets up a route, starts a task through run(), which waits for completion, and
 * compares the recorder's copy with what the server logged. Resume tests mostly take the resume
 * data from the first error's userInfo and build a second task from it, so the first transfer has
 * to end before the second begins.
 */
#include "ZEBTestConnectProxy.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/transfer/ZEBContentDisposition.h"
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBTransferSession.h"
#include "platform/transfer/ZEBURLError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sent as Last-Modified and expected back in If-Range byte for byte, so the date is never
// reformatted on the way.
const QByteArray kOldDate = "Wed, 21 Oct 2015 07:28:00 GMT";

// Turns the delegate calls into plain fields that can be read after the transfer. Only the finish
// and complete calls go into events, in order of arrival, so a success reads {finish, complete}
// and a failure {complete}.
struct Recorder : ZEBTransferSessionDelegate {
    QStringList events;
    QByteArray finishedBytes;
    QString finishedPath;
    QList<qint64> expectedTotals;
    // The latest running total and the sum of the single steps are kept apart, so that a wrong
    // step size shows even when the total is right.
    qint64 lastWritten = 0;
    qint64 sumOfDeltas = 0;
    ZEBError error;
    bool completed = false;

    void didWriteData(const std::shared_ptr<ZEBTransferTask> &, qint64 written, qint64 total, qint64 expected) override
    {
        sumOfDeltas += written;
        lastWritten = total;
        expectedTotals << expected;
    }
    // The bytes are read during the callback, so later comparisons do not depend on the file still
    // being at this path. If it cannot be opened, finishedBytes stays empty and the comparison
    // with the expected bytes fails.
    void didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &, const QString &path) override
    {
        events << "finish";
        finishedPath = path;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            finishedBytes = file.readAll();
    }
    // The waits poll completed, so it is set after the event and the error are in place.
    void didComplete(const std::shared_ptr<ZEBTransferTask> &, const ZEBError &e) override
    {
        events << "complete";
        error = e;
        completed = true;
    }
};

class TransferTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its server. The
    // session gets a bare pointer to the cookie store and to the recorder; both are members of the
    // fixture.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        cookies = std::make_unique<ZEBCookieStorage>(dir.path() + "/group/Cookies.sqlite");
        ZEBTransferSession::Configuration configuration;
        configuration.cookieStorage = cookies.get();
        configuration.partialFolder = dir.path() + "/partial";
        configuration.userAgent = "CorvaneTest/1";
        session = std::make_unique<ZEBTransferSession>(configuration);
        session->setDelegate(&recorder);
    }

    // Runs a task to its end and returns the recorder's view of it.
    Recorder run(const std::shared_ptr<ZEBTransferTask> &task)
    {
        // Clears what the previous task left, above all completed, which would otherwise end the
        // wait at once. The object is assigned in place because the session's delegate pointer
        // refers to it. The result is a copy, so a test can hold the records of two runs side by
        // side.
        recorder = Recorder();
        task->resume();
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return recorder.completed; }));
        return recorder;
    }

    // QDir lists nothing for a folder that does not exist, so the count is 0 before the first
    // partial file as well as after a clean-up.
    int partialFiles() const { return QDir(dir.path() + "/partial").entryList(QDir::Files).size(); }

    // Members are destroyed in reverse order: the session goes before the cookie store it points
    // to, and the directory that holds their files goes last.
    QTemporaryDir dir;
    ZEBTestHttpServer server;
    std::unique_ptr<ZEBCookieStorage> cookies;
    std::unique_ptr<ZEBTransferSession> session;
    Recorder recorder;
};

} // namespace

// Every combination of validator, server answer to the resume, and cut offset
// must end in the byte-identical file, appending only when the server
// confirmed the same entity with a matching range.
TEST_F(TransferTest, ResumeTableEndsInIdenticalFile)
{
    const qint64 total = 200000;
    const QByteArray whole = ZEBTestHttpServer::patternBytes(0, total);
    // A weak tag is a case of its own because the server does send one, yet it must lead to the
    // same result as no validator: no resume data and a fresh download.
    enum class Validator { StrongETag, WeakETag, LastModified, None };
    const QList<QPair<Validator, const char *>> validators = {
        {Validator::StrongETag, "strong etag"}, {Validator::WeakETag, "weak etag"},
        {Validator::LastModified, "last-modified"}, {Validator::None, "none"}};
    const QList<QPair<ZEBTestHttpResponse::Ranges, const char *>> answers = {
        {ZEBTestHttpResponse::Ranges::Honour, "206"}, {ZEBTestHttpResponse::Ranges::Ignore, "200"},
        {ZEBTestHttpResponse::Ranges::Always416, "416"}};
    // The smallest cut that keeps anything, one that is not a multiple of 64 KiB (65553), and one
    // that leaves a single byte missing (199999).
    const QList<qint64> cuts = {1, 65536 + 17, total - 1};

    for (const auto &validator : validators) {
        for (const auto &answer : answers) {
            for (const qint64 cut : cuts) {
                SCOPED_TRACE(QStringLiteral("%1 / %2 / cut %3").arg(validator.second, answer.second).arg(cut).toStdString());
                // The checks below pick requests by index and count them, so the log has to start
                // empty for each combination.
                server.clearRequests();
                ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
                file.ranges = answer.first;
                if (validator.first == Validator::StrongETag || validator.first == Validator::WeakETag)
                    file.etag = "v1";
                file.weakETag = validator.first == Validator::WeakETag;
                if (validator.first == Validator::LastModified)
                    file.lastModified = kOldDate;
                // The route stays the same for both transfers. One entry is meant to cut one
                // answer, so the second transfer can run to its end.
                file.cutOffsets = {cut};
                server.route("/file", file);

                Recorder first = run(session->downloadTaskWithURL(server.url("/file")));
                EXPECT_EQ(first.error.code(), ZEBURLError::NetworkConnectionLost);
                EXPECT_FALSE(first.events.contains("finish"));
                const QByteArray resumeData = first.error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray();
                // Here strong means fit for If-Range. HTTP does not allow a weak tag there, so a
                // cut transfer with one has nothing to tie the kept bytes to, and neither resume
                // data nor a partial file may remain.
                const bool strong = validator.first == Validator::StrongETag || validator.first == Validator::LastModified;
                EXPECT_EQ(!resumeData.isEmpty(), strong);
                EXPECT_EQ(partialFiles(), strong ? 1 : 0);

                // Without resume data the second task starts from nothing, and the same checks on
                // bytes, events and leftovers apply to both ways.
                auto second = strong ? session->downloadTaskWithResumeData(resumeData)
                                     : session->downloadTaskWithURL(server.url("/file"));
                ASSERT_TRUE(second);
                Recorder done = run(second);
                EXPECT_TRUE(done.error.isNull()) << done.error.description().toStdString();
                EXPECT_EQ(done.events, (QStringList{"finish", "complete"}));
                EXPECT_TRUE(done.finishedBytes == whole) << "size " << done.finishedBytes.size();
                // Kept bytes count as received: after a cut at 199999 a resume that loads one byte
                // still reports 200000. When the server ignores the range and sends everything,
                // the kept bytes must not be counted twice.
                EXPECT_EQ(second->countOfBytesReceived(), total);
                EXPECT_EQ(partialFiles(), 0);

                const QList<ZEBTestHttpRequest> requests = server.requests("/file");
                ASSERT_GE(requests.size(), 2);
                const ZEBTestHttpRequest resumed = requests.at(1);
                if (strong) {
                    // Byte positions start at 0, so the number of kept bytes is also the position
                    // of the first missing one: a cut at 65553 asks for "bytes=65553-".
                    EXPECT_EQ(resumed.header("range"), "bytes=" + QByteArray::number(cut) + "-");
                    // The route sets the tag as v1 without quotes; on the wire, and so in
                    // If-Range, the quotes belong to it.
                    EXPECT_EQ(resumed.header("if-range"),
                              validator.first == Validator::StrongETag ? QByteArray("\"v1\"") : kOldDate);
                    // A refused range is answered by loading the whole file once more.
                    EXPECT_EQ(requests.size(), answer.first == ZEBTestHttpResponse::Ranges::Always416 ? 3 : 2);
                } else {
                    EXPECT_FALSE(resumed.hasHeader("range"));
                }
            }
        }
    }
}

// All 5000 bytes are already on disk, so a range from 5000 lies just past the last byte, 4999, and
// cannot be satisfied. In the table test bytes are missing and a refusal leads to a full reload;
// here the single request shows that the kept file was taken as it is.
TEST_F(TransferTest, ResumeOfCompleteFileAnswered416KeepsIt)
{
    const qint64 total = 5000;
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
    file.etag = "v1";
    server.route("/done", file);
    // QFile creates no folders, so the partial folder must exist before the file is written by
    // hand. A normal transfer would not leave a complete partial file behind, which is why both
    // the file and its record are made here.
    QDir().mkpath(session->partialFolder());
    ZEBTransferResumeData data;
    data.url = server.url("/done");
    data.partialPath = session->partialFolder() + "/kept.part";
    data.bytes = total;
    // Unlike the route's etag, the record holds the tag with its quotes, in the form that goes
    // into If-Range.
    data.etag = "\"v1\"";
    QFile partial(data.partialPath);
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(ZEBTestHttpServer::patternBytes(0, total));
    // Closing flushes the bytes to disk before the session looks at the file.
    partial.close();

    Recorder r = run(session->downloadTaskWithResumeData(data.encoded()));
    EXPECT_TRUE(r.error.isNull());
    EXPECT_TRUE(r.finishedBytes == ZEBTestHttpServer::patternBytes(0, total));
    EXPECT_EQ(server.requestCount("/done"), 1);
}

TEST_F(TransferTest, ResumeDataNeverPointsOutsideThePartialFolder)
{
    ZEBTransferResumeData data;
    data.url = server.url("/x");
    data.bytes = 1;
    data.etag = "\"v\"";
    // A different folder, a climb out of the right one by "..", a relative path, and the right
    // folder without the .part suffix. The other fields stay the same in each round, so only the
    // path varies.
    for (const QString &path : {dir.path() + "/elsewhere.part", session->partialFolder() + "/../evil.part",
                                QStringLiteral("relative.part"), session->partialFolder() + "/noext"}) {
        data.partialPath = path;
        EXPECT_FALSE(ZEBTransferResumeData::decode(data.encoded(), session->partialFolder())) << path.toStdString();
    }
    // Data that cannot be decoded gives no task at all instead of a task that fails later, so a
    // caller has to test the pointer before calling resume().
    EXPECT_FALSE(session->downloadTaskWithResumeData("garbage"));
}

TEST_F(TransferTest, HttpErrorsFailWithoutSavingTheErrorPage)
{
    for (const int status : {404, 500}) {
        server.route("/missing", ZEBTestHttpResponse::withStatus(status, "<html>error page</html>"));
        // Both statuses map to the same error code, and userInfo tells them apart. The lone
        // complete event shows that the HTML body was never handed over as a finished file.
        Recorder r = run(session->downloadTaskWithURL(server.url("/missing")));
        EXPECT_EQ(r.error.code(), ZEBURLError::BadServerResponse);
        EXPECT_EQ(r.error.userInfo().value(ZEBURLError::statusCodeKey).toInt(), status);
        EXPECT_FALSE(r.error.userInfo().contains(ZEBURLError::resumeDataKey));
        EXPECT_EQ(r.events, QStringList{"complete"});
        EXPECT_EQ(partialFiles(), 0);
    }
}

TEST_F(TransferTest, RedirectAcrossHostsKeepsCookiesToTheirOwnHost)
{
    QNetworkCookie forIP("ipcookie", "ip-secret");
    forIP.setDomain("127.0.0.1");
    forIP.setPath("/");
    QNetworkCookie forLocalhost("hostcookie", "host-secret");
    forLocalhost.setDomain("localhost");
    forLocalhost.setPath("/");
    cookies->setCookies({forIP, forLocalhost});

    ZEBTestHttpResponse hop = ZEBTestHttpResponse::redirect(server.url("/final", "localhost").toEncoded());
    // This cookie has no Domain attribute and so belongs to the host that set it, 127.0.0.1. The
    // exact comparison of the cookie header of /final shows that it is not carried on to
    // localhost.
    hop.setCookies = {"fresh=new-secret; Path=/"};
    // A name on the redirect must not win: suggestedFilename() is expected to come from the final
    // answer.
    hop.contentDisposition = "attachment; filename=\"from-redirect.txt\"";
    server.route("/start", hop);
    ZEBTestHttpResponse final = ZEBTestHttpResponse::pattern(1000);
    // When both forms are present the extended one wins. %C3%AF is the UTF-8 form of the i with
    // two dots, and %20 is a space.
    final.contentDisposition = "attachment; filename=\"plain.bin\"; filename*=UTF-8''na%C3%AFve%20file.bin";
    server.route("/final", final);

    auto task = session->downloadTaskWithURL(server.url("/start"));
    Recorder r = run(task);
    ASSERT_TRUE(r.error.isNull()) << r.error.description().toStdString();
    EXPECT_EQ(task->suggestedFilename(), QString::fromUtf8("na\xC3\xAFve file.bin"));
    EXPECT_EQ(task->currentURL(), server.url("/final", "localhost"));
    EXPECT_EQ(task->originalURL(), server.url("/start"));

    // value(0) returns an empty request when none was logged, so a missing request shows up as
    // failed comparisons and not as an index out of range.
    const ZEBTestHttpRequest start = server.requests("/start").value(0);
    const ZEBTestHttpRequest final_ = server.requests("/final").value(0);
    EXPECT_EQ(start.header("cookie"), "ipcookie=ip-secret");
    EXPECT_EQ(final_.header("cookie"), "hostcookie=host-secret");
    EXPECT_EQ(start.header("user-agent"), "CorvaneTest/1");
    bool stored = false;
    // A cookie set by the redirect itself must reach the store, although that answer is not the
    // one that delivers the file.
    for (const QNetworkCookie &c : cookies->cookiesForURL(server.url("/")))
        stored = stored || (c.name() == "fresh" && c.domain() == "127.0.0.1");
    EXPECT_TRUE(stored);
}

TEST_F(TransferTest, UnknownLengthReportsMinusOneAndCompletes)
{
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(300000);
    file.sendContentLength = false;
    server.route("/stream", file);
    Recorder r = run(session->downloadTaskWithURL(server.url("/stream")));
    EXPECT_TRUE(r.error.isNull());
    // The loop below would pass on an empty list, so at least one progress call is required first.
    ASSERT_FALSE(r.expectedTotals.isEmpty());
    for (qint64 expected : r.expectedTotals)
        EXPECT_EQ(expected, -1);
    // With no length to compare against, the steps and the running total must still agree on the
    // real size.
    EXPECT_EQ(r.sumOfDeltas, 300000);
    EXPECT_EQ(r.lastWritten, 300000);
    EXPECT_TRUE(r.finishedBytes == ZEBTestHttpServer::patternBytes(0, 300000));
}

TEST_F(TransferTest, CancelKeepsResumeDataOnlyWhenAsked)
{
    const qint64 total = 120000;
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
    file.etag = "c1";
    // The server holds the answer at 50000 bytes until releasePause(), so the cancel meets a
    // transfer that is still under way and has an exact count. Without the pause all 120000 bytes
    // might arrive first.
    file.pauseOffsets = {50000};
    server.route("/slow", file);

    // run() would wait for the end of the transfer, so the recorder is reset and the task started
    // by hand here.
    recorder = Recorder();
    auto task = session->downloadTaskWithURL(server.url("/slow"));
    task->resume();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return recorder.lastWritten == 50000; }));
    QByteArray resumeData;
    bool handlerRan = false;
    task->cancelByProducingResumeData([&](const QByteArray &data) {
        handlerRan = true;
        resumeData = data;
        EXPECT_FALSE(recorder.completed); // the data comes before the completion
    });
    // Cancelling only begins here: the state changes at once, while the completion is awaited
    // below with the error Cancelled.
    EXPECT_EQ(task->state(), ZEBTransferTask::State::Canceling);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return recorder.completed; }));
    // Released only after the completion, so no further bytes can reach the transfer while it is
    // being cancelled.
    server.releasePause();
    EXPECT_TRUE(handlerRan);
    EXPECT_EQ(recorder.error.code(), ZEBURLError::Cancelled);
    ASSERT_FALSE(resumeData.isEmpty());
    EXPECT_EQ(partialFiles(), 1);

    Recorder resumed = run(session->downloadTaskWithResumeData(resumeData));
    EXPECT_TRUE(resumed.finishedBytes == ZEBTestHttpServer::patternBytes(0, total));
    // Entry 0 is the cancelled request and entry 1 the resumed one, which must go on from exactly
    // the 50000 bytes kept.
    EXPECT_EQ(server.requests("/slow").value(1).header("range"), "bytes=50000-");

    // The second half uses the same strong tag, so this transfer could be resumed too; a plain
    // cancel() must still delete its partial file.
    file.pauseOffsets = {1000};
    server.route("/slow", file);
    recorder = Recorder();
    auto plain = session->downloadTaskWithURL(server.url("/slow"));
    plain->resume();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return recorder.lastWritten == 1000; }));
    plain->cancel();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return recorder.completed; }));
    server.releasePause();
    EXPECT_EQ(recorder.error.code(), ZEBURLError::Cancelled);
    // The count covers both halves: the partial file of the first cancel must have been used up by
    // its resume.
    EXPECT_EQ(partialFiles(), 0);
    EXPECT_TRUE(session->tasks().isEmpty());
}

TEST_F(TransferTest, ConnectionErrorsMapToURLErrorNumbers)
{
    // Starting a server and stopping it again gives a port on which nothing listens any more, so
    // the connection is refused without guessing a free port number.
    ZEBTestHttpServer closed;
    ASSERT_TRUE(closed.start());
    const QUrl refused = closed.url("/x");
    closed.stop();
    EXPECT_EQ(run(session->downloadTaskWithURL(refused)).error.code(), ZEBURLError::CannotConnectToHost);
    // The .invalid domain is reserved and never resolves, so this fails at the name lookup on any
    // network.
    EXPECT_EQ(run(session->downloadTaskWithURL(QUrl("http://no-such-host.invalid/file"))).error.code(),
              ZEBURLError::DNSLookupFailed);
    // The address itself is reachable; it is the scheme that must be turned down.
    EXPECT_EQ(run(session->downloadTaskWithURL(QUrl("ftp://127.0.0.1/file"))).error.code(),
              ZEBURLError::UnsupportedURL);
}

// The name as the server sends it on the wire: folded over lines, without a
// disposition type, in a legacy character set. A folded line is part of the
// field before it, never a field of its own.
TEST_F(TransferTest, TheFileNameSurvivesFoldsAndLegacyCharsets)
{
    struct Row {
        QByteArray path;
        QByteArray header;
        QString name;
    };
    // A fold inside the quotes, line break and tab together, becomes one space. In /sjis the four
    // escaped bytes are two characters, which the expected name spells as six bytes of UTF-8, and
    // the plain fallback name must lose. The second line of /colon contains ": " and would look
    // like a field if it were split off.
    const Row rows[] = {
        {"/folded", "attachment;\r\n filename=\"folded\r\n\tname.bin\"", "folded name.bin"},
        {"/untyped", "filename=untyped.bin", "untyped.bin"},
        {"/sjis", "attachment; filename=\"fallback.txt\";\r\n filename*=Shift_JIS''%93%FA%96%7B.txt",
         QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt")},
        {"/colon", "attachment;\r\n filename=\"a: b.txt\"", "a: b.txt"},
    };
    for (const Row &row : rows) {
        ZEBTestHttpResponse response = ZEBTestHttpResponse::pattern(100);
        response.contentDisposition = row.header;
        server.route(row.path, response);
        // Parsing is tested here through a whole transfer, so the header passes through the real
        // header reading before the name is taken from it.
        auto task = session->downloadTaskWithURL(server.url(QString::fromLatin1(row.path)));
        Recorder r = run(task);
        ASSERT_TRUE(r.error.isNull()) << r.error.description().toStdString();
        EXPECT_EQ(task->suggestedFilename().toStdString(), row.name.toStdString()) << row.path.constData();
        EXPECT_EQ(r.finishedBytes.size(), 100);
    }
}

// filename() only parses. The row with "../../etc/passwd" comes back unchanged, so whoever builds
// a path from the result has to sanitise it first.
TEST(ZEBContentDisposition, PrefersExtendedNameAndKeepsHostileTextForTheSanitiser)
{
    // The extended name wins even when it stands before the plain one, and its charset label is
    // obeyed: %A3 in iso-8859-1 is the pound sign. Semicolons and escaped quotes inside a quoted
    // name do not end it. %FF%FE is not valid UTF-8 and gives an empty name, not a garbled one.
    // Raw bytes are read as UTF-8 when they form it (C3 A9) and otherwise one character per byte
    // (E9, FC).
    const QList<QPair<QByteArray, QString>> cases = {
        {"attachment; filename=\"a.txt\"", "a.txt"},
        {"attachment; filename=plain.bin", "plain.bin"},
        {"attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf; filename=\"EUR rates.pdf\"", QString::fromUtf8("\xE2\x82\xAC rates.pdf")},
        {"attachment; filename*=iso-8859-1'en'%A3.txt", QString::fromUtf8("\xC2\xA3.txt")},
        {"attachment; filename=\"semi;colon \\\"q\\\".txt\"", "semi;colon \"q\".txt"},
        {"attachment; filename=\"../../etc/passwd\"", "../../etc/passwd"},
        {"inline", ""},
        {"attachment; filename*=UTF-8''%FF%FE", ""},
        {"attachment; filename=\"caf\xE9 men\xFC.pdf\"", QString::fromUtf8("caf\xC3\xA9 men\xC3\xBC.pdf")},
        {"attachment; filename=\"caf\xC3\xA9.pdf\"", QString::fromUtf8("caf\xC3\xA9.pdf")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBContentDisposition::filename(c.first), c.second) << c.first.constData();
}

// Range answers a server or CDN gets wrong: each must end in the exact file of
// the entity or in a failure, never in a "finished" file of another size or
// spliced from two versions.
TEST_F(TransferTest, RangeAnswersEndInTheWholeEntityOrFail)
{
    const qint64 total = 150000;
    const QByteArray whole = ZEBTestHttpServer::patternBytes(0, total);
    // The pattern starts at another position, so a file spliced from both versions matches neither
    // whole nor changed.
    const QByteArray changed = ZEBTestHttpServer::patternBytes(7777, total);
    struct Case {
        const char *name;
        // Called by the loop after the request log is cleared; each case replaces the route /f
        // left by the one before.
        std::function<void()> routes;
        bool resumeAfterCut;    // the first request is cut at 40000 and the transfer resumed
        int error;              // 0: success
        QByteArray expected;    // the finished file on success
        int requests;           // requests the whole transfer takes (0: not checked)
    };
    // The common starting point is the pattern with the tag v1. The tweak runs last, so it can
    // also take the tag away again.
    auto file = [&](auto tweak) {
        ZEBTestHttpResponse r = ZEBTestHttpResponse::pattern(total);
        r.etag = "v1";
        tweak(r);
        return r;
    };
    const QList<Case> cases = {
        {"capped 206 on resume: asks for the rest", [&] {
             // After the cut 110000 bytes are missing and an answer brings at most 30000: three of
             // 30000 and one of 20000. With the first request that makes five.
             server.route("/f", file([](ZEBTestHttpResponse &r) { r.cutOffsets = {40000}; r.rangeCap = 30000; }));
         }, true, 0, whole, 5},
        {"capped 206 on a plain request", [&] {
             // The server answers 206 although no range was asked for. The 150000 bytes arrive as
             // 60000, 60000 and 30000, hence three requests.
             server.route("/f", file([](ZEBTestHttpResponse &r) { r.partialWithoutRange = true; r.rangeCap = 60000; }));
         }, false, 0, whole, 3},
        {"capped 206 without validator fails", [&] {
             // With no tag, nothing proves that a second range would come from the same entity, so
             // the transfer has to give up after the first piece.
             server.route("/f", file([](ZEBTestHttpResponse &r) { r.etag.clear(); r.partialWithoutRange = true; r.rangeCap = 60000; }));
         }, false, ZEBURLError::NetworkConnectionLost, {}, 1},
        {"complete 206 to a plain request is the file", [&] {
             // Without a cap the 206 covers the whole entity. Nothing has to be joined, so no
             // validator is needed.
             server.route("/f", file([](ZEBTestHttpResponse &r) { r.etag.clear(); r.partialWithoutRange = true; }));
         }, false, 0, whole, 1},
        {"206 longer than its range fails", [&] {
             // The surplus bytes must not end up in the file. The count of two shows that the
             // session fails at once and does not try again.
             server.route("/f", file([](ZEBTestHttpResponse &r) { r.cutOffsets = {40000}; r.overlongBy = 100; }));
         }, true, ZEBURLError::BadServerResponse, {}, 2},
        {"changed entity behind an ignored If-Range reloads", [&] {
             // The route handler runs after this lambda has returned, so the counter lives in a
             // shared_ptr that the handler captures by value; copies of the handler then share one
             // count.
             auto count = std::make_shared<int>(0);
             server.route("/f", [=](const ZEBTestHttpRequest &) {
                 ZEBTestHttpResponse r = ZEBTestHttpResponse::pattern(total);
                 r.etag = "v1";
                 r.cutOffsets = {40000};
                 // From the second request on the entity is v2 and If-Range is ignored, so the
                 // resume gets a range of other content. The differing tag must discard the 40000
                 // kept bytes and load everything anew: the cut request, the mismatched range and
                 // the reload make three.
                 if ((*count)++ > 0) {
                     r = ZEBTestHttpResponse();
                     r.body = changed;
                     r.etag = "v2";
                     r.ignoreIfRange = true;
                 }
                 return r;
             });
         }, true, 0, changed, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        c.routes();
        auto task = session->downloadTaskWithURL(server.url("/f"));
        Recorder r = run(task);
        if (c.resumeAfterCut) {
            ASSERT_EQ(r.error.code(), ZEBURLError::NetworkConnectionLost);
            // Both task and r are replaced, so the checks below judge only the resumed transfer,
            // while the request count covers both.
            task = session->downloadTaskWithResumeData(r.error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray());
            ASSERT_TRUE(task);
            r = run(task);
        }
        if (c.error == 0) {
            EXPECT_TRUE(r.error.isNull()) << r.error.description().toStdString();
            EXPECT_EQ(r.events, (QStringList{"finish", "complete"}));
            EXPECT_TRUE(r.finishedBytes == c.expected) << "size " << r.finishedBytes.size();
        } else {
            EXPECT_EQ(r.error.code(), c.error) << r.error.description().toStdString();
            EXPECT_EQ(r.events, QStringList{"complete"});
        }
        if (c.requests) {
            EXPECT_EQ(server.requestCount("/f"), c.requests);
        }
        // Every range asked for after the first answer is tied to its entity.
        const QList<ZEBTestHttpRequest> requests = server.requests("/f");
        // Starts at 1 because the first request has no earlier answer to refer to. It holds for
        // the changed entity as well: its range request still names v1, the version of the kept
        // bytes.
        for (int i = 1; i < requests.size(); ++i) {
            if (requests[i].hasHeader("range")) {
                EXPECT_EQ(requests[i].header("if-range"), "\"v1\"");
            }
        }
        // A partial file may stay only if the error hands out the resume data that leads to it.
        if (!r.error.userInfo().contains(ZEBURLError::resumeDataKey)) {
            EXPECT_EQ(partialFiles(), 0);
        }
    }
}

TEST_F(TransferTest, AnswersThatAreNoFileFailWithoutSavingAnything)
{
    // Statuses that carry no content, redirects that name no target, and a 202 whose body only
    // reports that the work is not done. Some have an HTML body, which must not be saved as the
    // file.
    const QList<QPair<const char *, ZEBTestHttpResponse>> answers = {
        {"204", ZEBTestHttpResponse::withStatus(204)},
        {"205", ZEBTestHttpResponse::withStatus(205)},
        {"304", ZEBTestHttpResponse::withStatus(304)},
        {"302 without Location", ZEBTestHttpResponse::withStatus(302, "<html>moved</html>")},
        {"301 with an empty Location", ZEBTestHttpResponse::redirect("", 301)},
        {"300 choices", ZEBTestHttpResponse::withStatus(300, "<html>choose</html>")},
        {"202 accepted", ZEBTestHttpResponse::withStatus(202, "<html>later</html>")},
    };
    for (const auto &answer : answers) {
        SCOPED_TRACE(answer.first);
        server.route("/nofile", answer.second);
        Recorder r = run(session->downloadTaskWithURL(server.url("/nofile")));
        EXPECT_EQ(r.error.code(), ZEBURLError::BadServerResponse);
        EXPECT_EQ(r.events, QStringList{"complete"});
        EXPECT_FALSE(r.error.userInfo().contains(ZEBURLError::resumeDataKey));
        EXPECT_EQ(partialFiles(), 0);
    }

    // The same on resume: a 304 to a range request is no file either.
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(100000);
    file.etag = "v1";
    file.cutOffsets = {30000};
    server.route("/nofile", file);
    Recorder cut = run(session->downloadTaskWithURL(server.url("/nofile")));
    ASSERT_EQ(cut.error.code(), ZEBURLError::NetworkConnectionLost);
    // The route is swapped between the two runs, so the first leaves a real partial file and only
    // the resume meets the 304. The failure must delete that file as well.
    server.route("/nofile", ZEBTestHttpResponse::withStatus(304));
    Recorder r = run(session->downloadTaskWithResumeData(cut.error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray()));
    EXPECT_EQ(r.error.code(), ZEBURLError::BadServerResponse);
    EXPECT_EQ(partialFiles(), 0);
}

TEST_F(TransferTest, ResumeKeepsTheNameOfTheFirstAnswerUnlessRenamed)
{
    const qint64 total = 100000;
    // An empty name stands for a resumed answer that sends no Content-Disposition at all.
    for (const QByteArray &resumedName : {QByteArray(), QByteArray("renamed.pdf")}) {
        SCOPED_TRACE(resumedName.constData());
        // The Range header tells the two requests apart: the first gets the original name and a
        // cut, the resumed one runs to its end. The lambda takes copies because the route outlives
        // the loop variable.
        server.route("/named", [=](const ZEBTestHttpRequest &request) {
            ZEBTestHttpResponse r = ZEBTestHttpResponse::pattern(total);
            r.etag = "n1";
            if (!request.hasHeader("range")) {
                r.contentDisposition = "attachment; filename=\"report.pdf\"";
                r.cutOffsets = {20000};
            } else if (!resumedName.isEmpty()) {
                r.contentDisposition = "attachment; filename=\"" + resumedName + '"';
            }
            return r;
        });
        Recorder cut = run(session->downloadTaskWithURL(server.url("/named")));
        ASSERT_EQ(cut.error.code(), ZEBURLError::NetworkConnectionLost);
        auto task = session->downloadTaskWithResumeData(cut.error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray());
        ASSERT_TRUE(task);
        // Checked before resume(), so the name can only come from the resume data and not from a
        // new answer.
        EXPECT_EQ(task->suggestedFilename(), "report.pdf");
        Recorder done = run(task);
        EXPECT_TRUE(done.error.isNull());
        EXPECT_EQ(task->suggestedFilename(), resumedName.isEmpty() ? QString("report.pdf") : QString(resumedName));
    }
}

TEST_F(TransferTest, CookieFloodIsCappedForLaterRequests)
{
    ZEBTestHttpResponse flood = ZEBTestHttpResponse::pattern(1000);
    // One answer sets 2000 cookies for one host, more than the cap, so the limit has to work
    // within a single answer too.
    for (int i = 0; i < 2000; ++i)
        flood.setCookies << "f" + QByteArray::number(i) + "=v; Path=/";
    server.route("/flood", flood);
    ASSERT_TRUE(run(session->downloadTaskWithURL(server.url("/flood"))).error.isNull());
    EXPECT_EQ(cookies->cookies().size(), ZEBCookieStorage::maxCookiesPerDomain);

    server.route("/next", ZEBTestHttpResponse::pattern(10));
    ASSERT_TRUE(run(session->downloadTaskWithURL(server.url("/next"))).error.isNull());
    const QByteArray sent = server.requests("/next").value(0).header("cookie");
    // Cookies in the header are separated by semicolons, so there is one more cookie than
    // separators.
    EXPECT_LE(sent.count(';') + 1, ZEBCookieStorage::maxCookiesPerDomain);
    // The first cookie set must be among those dropped. The text "f0=v" cannot match a later one
    // such as f10, because there the f is followed by 1.
    EXPECT_FALSE(sent.contains("f0=v"));
}

// Through an HTTPS proxy the tunnel's own "200 Connection established" is no
// answer to the request: a resume goes on from the kept bytes.
TEST_F(TransferTest, ResumeThroughAnHttpsProxyContinuesThePartialFile)
{
    ZEBTestConnectProxy proxy;
    ASSERT_TRUE(proxy.start());
    // The proxy's certificate authority is part of the configuration, so this test needs its own
    // session. It reports to the same recorder, which lets run() work with it unchanged.
    ZEBTransferSession::Configuration configuration;
    configuration.partialFolder = dir.path() + "/partial";
    configuration.certificateAuthorities = proxy.certificatePath();
    ZEBTransferSession proxied(configuration);
    proxied.setDelegate(&recorder);
    const QByteArray savedProxy = qgetenv("https_proxy");
    const QByteArray savedNoProxy = qgetenv("no_proxy");
    const QByteArray savedNoProxyUpper = qgetenv("NO_PROXY");
    qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");

    const qint64 total = 150000;
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
    file.etag = "t1";
    file.cutOffsets = {60000};
    server.route("/tls.bin", file);
    // The https scheme makes the client open a tunnel with CONNECT before it sends the request,
    // which puts the proxy's own 200 ahead of the server's answer.
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/tls.bin").arg(server.port()));
    Recorder cut = run(proxied.downloadTaskWithURL(url));
    EXPECT_EQ(cut.error.code(), ZEBURLError::NetworkConnectionLost) << cut.error.description().toStdString();
    auto resumed = proxied.downloadTaskWithResumeData(cut.error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray());
    ASSERT_TRUE(resumed);
    Recorder done = run(resumed);

    // qgetenv returns an empty array for an unset variable as well as for an empty one, so an
    // empty saved value is put back as unset.
    qputenv("https_proxy", savedProxy);
    if (savedProxy.isEmpty())
        qunsetenv("https_proxy");
    if (!savedNoProxy.isEmpty())
        qputenv("no_proxy", savedNoProxy);
    if (!savedNoProxyUpper.isEmpty())
        qputenv("NO_PROXY", savedNoProxyUpper);
    EXPECT_TRUE(done.error.isNull()) << done.error.description().toStdString();
    EXPECT_TRUE(done.finishedBytes == ZEBTestHttpServer::patternBytes(0, total)) << done.finishedBytes.size();
    const QList<ZEBTestHttpRequest> requests = server.requests("/tls.bin");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].header("range"), "bytes=60000-");
    // One tunnel for each transfer: the resume also passed through the proxy and met its 200
    // before the 206.
    EXPECT_EQ(proxy.connectRequests().size(), 2);
}
