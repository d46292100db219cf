#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// One request as the server saw it. Header names are lower-case; a header sent
// twice keeps the last value (and all values in rawHeaders).
struct ZEBTestHttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QByteArray path;    // without the query
    QMap<QByteArray, QByteArray> headers;
    QList<QPair<QByteArray, QByteArray>> rawHeaders;
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

// What the server answers for a path. The body is either `body` or, when
// patternLength >= 0, that many deterministic pattern bytes (see patternBytes),
// so a file stitched from partial responses can be compared byte for byte.
struct ZEBTestHttpResponse {
    enum class Ranges {
        Honour,   // 206 for a satisfiable Range (If-Range checked), 416 past the end
        Ignore,   // always the full body with 200
        Always416 // any Range request gets 416
    };

    int status = 200;
    QByteArray reason;               // empty: a standard reason phrase
    QByteArray body;
    qint64 patternLength = -1;
    Ranges ranges = Ranges::Honour;

    // Validators. An ETag is sent quoted; weakETag prefixes W/. Empty: not sent.
    QByteArray etag;
    bool weakETag = false;
    QByteArray lastModified;         // an HTTP date, sent as is

    bool sendContentLength = true;   // false: no Content-Length, body ends at close
    QByteArray contentType = "application/octet-stream";
    QByteArray contentDisposition;   // sent as is when not empty
    QList<QByteArray> setCookies;    // one Set-Cookie header each
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    // A redirect: status (3xx) and Location, no body.
    static ZEBTestHttpResponse redirect(const QByteArray &location, int status = 302);
    static ZEBTestHttpResponse pattern(qint64 length);
    static ZEBTestHttpResponse html(const QByteArray &html);
    static ZEBTestHttpResponse withStatus(int status, const QByteArray &body = {});

    // Misbehaviour of range answers, as capping CDNs and broken servers show.
    qint64 rangeCap = -1;            // > 0: a 206 carries at most this many bytes
    qint64 overlongBy = 0;           // a 206 body runs this many bytes past its Content-Range
    bool ignoreIfRange = false;      // answer Range with 206 even when If-Range does not match
    bool partialWithoutRange = false; // answer a request without Range as if it asked "bytes=0-"

    // Absolute body offsets (in the resource, not the response) at which the
    // connection is closed; each request consumes at most the first offset
    // that lies inside the bytes it would send (one cut per request).
    QList<qint64> cutOffsets;
    // Absolute body offsets at which the server stops sending until
    // ZEBTestHttpServer::releasePause() (or stop) is called. A request takes
    // every offset inside the bytes it sends, but each value only once, so
    // {100, 100} pauses two requests at 100 and {100, 200} one request twice.
    QList<qint64> pauseOffsets;
};

// An HTTP/1.1 server on 127.0.0.1 with a free port. Every answer closes the
// connection. Routes are matched by exact path (query ignored); an unknown
// path gets 404. Threads: one accept thread plus one thread per connection;
// every public method is thread-safe.
class ZEBTestHttpServer
{
public:
    ZEBTestHttpServer();
    ~ZEBTestHttpServer();
    ZEBTestHttpServer(const ZEBTestHttpServer &) = delete;
    ZEBTestHttpServer &operator=(const ZEBTestHttpServer &) = delete;

    bool start();   // false when no socket could be bound
    void stop();    // closes everything, releases pauses, joins the threads
    quint16 port() const;

    // http://<host>:<port><path>; "localhost" reaches the same server under
    // another host name (cookies and origins differ).
    QUrl url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;

    void route(const QByteArray &path, const ZEBTestHttpResponse &response);
    // Dynamic answers; the handler runs on the connection's thread.
    void route(const QByteArray &path, std::function<ZEBTestHttpResponse(const ZEBTestHttpRequest &)> handler);
    void removeRoute(const QByteArray &path);

    QList<ZEBTestHttpRequest> requests() const;
    QList<ZEBTestHttpRequest> requests(const QByteArray &path) const;
    int requestCount(const QByteArray &path) const;
    void clearRequests();

    // Lets every connection that stopped at a pause offset go on.
    void releasePause();
    // Number of connections currently held at a pause.
    int pausedConnections() const;
    // Number of body bytes written for the path since the last clear.
    qint64 bytesSent(const QByteArray &path) const;
    // Number of body bytes for the path that left on the wire (not merely
    // written into the socket's buffer), counted once the client has closed
    // or reset each connection. What a client that hangs up early cost.
    qint64 bytesOnWire(const QByteArray &path) const;
    // Connections accepted and not yet closed by both sides.
    int openConnections() const;

    // The deterministic byte at absolute offset i, and a run of them.
    static char patternByte(qint64 offset);
    static QByteArray patternBytes(qint64 offset, qint64 length);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
