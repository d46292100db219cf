/*
 * Checks the local HTTP server that other tests can rely on: full answers, ranges, validators, a
 * connection cut short and unknown paths. Requests go out as raw bytes, and the request log is
 * compared at the end.
 */
#include "ZEBTestHttpServer.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// A blocking raw client, so the server is checked without the code under test.
QByteArray fetch(const ZEBTestHttpServer &server, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    // Reads until the server closes the connection or sends nothing for five seconds.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Picks up bytes that arrived together with the close, after which the loop no longer runs.
    answer += socket.readAll();
    return answer;
}

QByteArray bodyOf(const QByteArray &answer)
{
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

} // namespace

TEST(ZEBTestHttpServer, ServesRangesValidatorsAndCuts)
{
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(1000);
    file.etag = "v1";
    // The single cut is used up by the first request; the later full answer has all 1000 bytes.
    file.cutOffsets = {300};
    server.route("/f", file);

    const QByteArray cut = fetch(server, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(cut.startsWith("HTTP/1.1 200"));
    EXPECT_EQ(bodyOf(cut), ZEBTestHttpServer::patternBytes(0, 300));

    // The validator matches, so the range is honoured: bytes 300 to 999 are 700 bytes.
    const QByteArray partial = fetch(server, "GET /f HTTP/1.1\r\nHost: x\r\nRange: bytes=300-\r\nIf-Range: \"v1\"\r\n\r\n");
    EXPECT_TRUE(partial.startsWith("HTTP/1.1 206"));
    EXPECT_TRUE(partial.contains("Content-Range: bytes 300-999/1000"));
    EXPECT_EQ(bodyOf(partial), ZEBTestHttpServer::patternBytes(300, 700));

    const QByteArray stale = fetch(server, "GET /f HTTP/1.1\r\nHost: x\r\nRange: bytes=300-\r\nIf-Range: \"v0\"\r\n\r\n");
    EXPECT_TRUE(stale.startsWith("HTTP/1.1 200"));
    EXPECT_EQ(bodyOf(stale).size(), 1000);

    // The last byte is 999, so a range from 1000 has nothing to give.
    const QByteArray past = fetch(server, "GET /f HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-\r\n\r\n");
    EXPECT_TRUE(past.startsWith("HTTP/1.1 416"));

    ASSERT_EQ(server.requestCount("/f"), 4);
    EXPECT_EQ(server.requests("/f").at(1).header("Range"), "bytes=300-");
    EXPECT_TRUE(fetch(server, "GET /nothing HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 404"));
}
