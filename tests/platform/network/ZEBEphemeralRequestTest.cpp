/*
 * Runs one-shot HTTP requests against a test server and checks what their callback is told. The
 * get helper turns the asynchronous call into a returned Answer by waiting until the callback has
 * come. An exchange that completes gives its status and body whatever the status is, while a
 * failed transfer gives no status at all. Tests register their routes first, then ask, then look
 * at what the server recorded.
 */
#include "platform/network/ZEBEphemeralRequest.h"

#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct Answer {
    bool answered = false;
    int calls = 0;
    std::optional<int> status;
    QByteArray body;
};

// The returned flag is set after the call, so a callback made from inside ZEBEphemeralRequest::get
// fails the expectation. Draining the queue after the first answer lets a second callback raise
// calls before the copy is handed back.
Answer get(const QUrl &url, const ZEBEphemeralRequest::Options &options = {}, const QObject *context = nullptr)
{
    auto answer = std::make_shared<Answer>();
    bool returned = false;
    ZEBEphemeralRequest::get(url, options, context, [answer, &returned](std::optional<int> status, const QByteArray &body) {
        EXPECT_TRUE(returned) << "the answer comes in a later turn";
        answer->answered = true;
        ++answer->calls;
        answer->status = status;
        answer->body = body;
    });
    returned = true;
    ZEBTestSupport::waitUntil([answer] { return answer->answered; }, 20000);
    ZEBTestSupport::drainMainQueue();
    return *answer;
}

// Each test gets a server of its own, so routes and recorded requests do not carry over.
class EphemeralRequest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    ZEBTestHttpServer server;
};

} // namespace

TEST_F(EphemeralRequest, AnswersStatusAndBodyOfAnyStatusWithTheGivenHeaders)
{
    server.route("/ok", ZEBTestHttpResponse::withStatus(200, "hello"));
    server.route("/missing", ZEBTestHttpResponse::html("<html>gone</html>"));
    // The path is registered a second time; the 404 expected below is this registration's.
    server.route("/missing", ZEBTestHttpResponse::withStatus(404, "<html>gone</html>"));
    server.route("/broken", ZEBTestHttpResponse::withStatus(500, "{\"vers\":[]}"));

    ZEBEphemeralRequest::Options options;
    options.headers.append(qMakePair(QByteArray("X-APPREQUEST"), QByteArray("CRVNMC")));
    const Answer ok = get(server.url("/ok"), options);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");
    EXPECT_EQ(ok.calls, 1);
    EXPECT_EQ(server.requests("/ok").first().header("X-APPREQUEST"), "CRVNMC");

    const Answer missing = get(server.url("/missing"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<html>gone</html>");
    const Answer broken = get(server.url("/broken"));
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "{\"vers\":[]}");
}

TEST_F(EphemeralRequest, KeepsNoCookiesBetweenRequests)
{
    ZEBTestHttpResponse withCookie = ZEBTestHttpResponse::withStatus(200, "x");
    // Path=/ makes the cookie apply to /after too, so its absence there cannot be put down to a
    // path that does not match.
    withCookie.setCookies = {"session=secret; Path=/"};
    server.route("/set", withCookie);
    server.route("/after", ZEBTestHttpResponse::withStatus(200, "y"));
    get(server.url("/set"));
    get(server.url("/after"));
    ASSERT_EQ(server.requests("/after").size(), 1);
    EXPECT_FALSE(server.requests("/after").first().hasHeader("Cookie"));
}

TEST_F(EphemeralRequest, TransportFailuresHaveNoStatus)
{
    // Cut in the middle of the body.
    ZEBTestHttpResponse cut = ZEBTestHttpResponse::pattern(100000);
    cut.cutOffsets = {5000};
    server.route("/cut", cut);
    EXPECT_FALSE(get(server.url("/cut")).status);

    // A body over the limit.
    server.route("/large", ZEBTestHttpResponse::pattern(200000));
    ZEBEphemeralRequest::Options small;
    // The body is 200 times this limit, and the answer carries none of it, not its first 1000
    // bytes.
    small.maxBodyBytes = 1000;
    const Answer large = get(server.url("/large"), small);
    EXPECT_TRUE(large.answered);
    EXPECT_FALSE(large.status);
    EXPECT_TRUE(large.body.isEmpty());

    // Held past the transfer timeout.
    ZEBTestHttpResponse held = ZEBTestHttpResponse::pattern(1000);
    // The body stops at byte 10 until releasePause, which comes after the answer, so the timeout
    // has to end the request.
    held.pauseOffsets = {10};
    server.route("/held", held);
    ZEBEphemeralRequest::Options quick;
    quick.timeoutSeconds = 0.3;
    EXPECT_FALSE(get(server.url("/held"), quick).status);
    server.releasePause();

    // Nobody listening.
    const QUrl closed = server.url("/ok");
    server.stop();
    const Answer refused = get(closed);
    EXPECT_TRUE(refused.answered);
    EXPECT_FALSE(refused.status);
}

TEST_F(EphemeralRequest, NothingIsAnsweredOnceTheContextIsGone)
{
    server.route("/ok", ZEBTestHttpResponse::withStatus(200, "hello"));
    auto *context = new QObject;
    bool answered = false;
    ZEBEphemeralRequest::get(server.url("/ok"), {}, context, [&](auto, auto) { answered = true; });
    // Deleted before the event loop has run again, so the answer is still to come.
    delete context;
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.requestCount("/ok") == 1; }));
    // The predicate never holds, so this waits out its whole limit and gives a late answer the
    // chance to show itself.
    ZEBTestSupport::waitUntil([] { return false; }, 300);
    EXPECT_FALSE(answered);
}
