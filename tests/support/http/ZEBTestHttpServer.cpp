/*
 * Answers HTTP requests from a table of routes, with ranges, cuts and pauses a test can steer. The
 * listener runs Private::serve() on a thread per connection: it reads and logs the request head,
 * lets answer() build and send one response, then drains the socket and asks the kernel how much
 * was sent. One mutex guards the routes, the log, the byte counters and the pause state. Dynamic
 * handlers run outside it, so they can call route() or requests() themselves. releasePause() and
 * stop() raise a generation number to wake paused answers.
 */
#include "ZEBTestHttpServer.h"
#include "ZEBTestLoopbackListener.h"

#include <QDateTime>
#include <QLocale>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <mutex>

namespace {

// Fills in the phrase when a response has no reason of its own; a status not listed gets the
// neutral "Status".
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Takes the first offset of the list inside [start, end) out of it.
qint64 takeOffset(QList<qint64> &offsets, qint64 start, qint64 end)
{
    // List order decides, not size: {300, 100} with the range [0, 400) returns 300 and leaves
    // {100}. Callers that need the lowest offset sort first.
    for (int i = 0; i < offsets.size(); ++i) {
        if (offsets[i] >= start && offsets[i] < end)
            return offsets.takeAt(i);
    }
    // Free to mean "none", since the ranges passed in start at 0 or above.
    return -1;
}

} // namespace

ZEBTestHttpResponse ZEBTestHttpResponse::redirect(const QByteArray &location, int status)
{
    ZEBTestHttpResponse r;
    r.status = status;
    r.extraHeaders.append(QPair<QByteArray, QByteArray>("Location", location));
    r.contentType = "text/plain";
    return r;
}

ZEBTestHttpResponse ZEBTestHttpResponse::pattern(qint64 length)
{
    ZEBTestHttpResponse r;
    // A length of 0 still selects the pattern, as answer() tests for >= 0; it gives an empty file.
    r.patternLength = length;
    return r;
}

ZEBTestHttpResponse ZEBTestHttpResponse::html(const QByteArray &html)
{
    ZEBTestHttpResponse r;
    r.body = html;
    r.contentType = "text/html; charset=utf-8";
    return r;
}

ZEBTestHttpResponse ZEBTestHttpResponse::withStatus(int status, const QByteArray &body)
{
    ZEBTestHttpResponse r;
    r.status = status;
    r.body = body;
    r.contentType = "text/html; charset=utf-8";
    return r;
}

struct ZEBTestHttpServer::Private {
    // Either a fixed response or a handler, chosen by dynamic. The cut and pause offsets of a
    // fixed response are used up in place, so the stored route changes as requests are served.
    struct Route {
        bool dynamic = false;
        ZEBTestHttpResponse response;
        std::function<ZEBTestHttpResponse(const ZEBTestHttpRequest &)> handler;
    };
    mutable std::mutex mutex;
    std::condition_variable pauseCondition;
    // A paused answer remembers this number and goes on once it differs. A release therefore frees
    // those waiting at that moment and not the ones that pause later.
    quint64 pauseGeneration = 0;
    int paused = 0;
    QMap<QByteArray, Route> routes;
    QList<ZEBTestHttpRequest> requests;
    // Counts bytes that send() accepted, while bytesOnWire counts what the kernel reports as sent
    // once the connection is over.
    QMap<QByteArray, qint64> bytesSent;
    QMap<QByteArray, qint64> bytesOnWire;

    // Set before the listener stops, so a paused answer wakes to end rather than to send on.
    std::atomic<bool> stopping{false};
    ZEBTestLoopbackListener listener{64};

    void serve(int fd);
    // Returns the size of the response head it sent (0 when it sent none).
    qint64 answer(int fd, const ZEBTestHttpRequest &request);
};

ZEBTestHttpServer::ZEBTestHttpServer() : d(std::make_unique<Private>()) {}

ZEBTestHttpServer::~ZEBTestHttpServer()
{
    stop();
}

bool ZEBTestHttpServer::start()
{
    // Reset before the listener starts, because a connection may be served at once; this also lets
    // a stopped server start again.
    d->stopping = false;
    return d->listener.start([this](int fd) { d->serve(fd); });
}

void ZEBTestHttpServer::stop()
{
    {
        // Changing the state under the mutex prevents a lost wake-up: a waiter holds it from
        // testing the condition until it sleeps.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        ++d->pauseGeneration;
    }
    // Must come before the listener stops, which joins the connection threads. A paused answer
    // waits on this condition and not on its socket, so shutting the socket down would not wake
    // it.
    d->pauseCondition.notify_all();
    d->listener.stop();
}

quint16 ZEBTestHttpServer::port() const
{
    return d->listener.port();
}

QUrl ZEBTestHttpServer::url(const QString &path, const QString &host) const
{
    return QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(d->listener.port()).arg(path));
}

void ZEBTestHttpServer::route(const QByteArray &path, const ZEBTestHttpResponse &response)
{
    std::lock_guard lock(d->mutex);
    Private::Route r;
    r.response = response;
    // Replaces an earlier route for the path together with any cut or pause offsets it had left.
    d->routes.insert(path, r);
}

void ZEBTestHttpServer::route(const QByteArray &path,
                              std::function<ZEBTestHttpResponse(const ZEBTestHttpRequest &)> handler)
{
    std::lock_guard lock(d->mutex);
    Private::Route r;
    r.dynamic = true;
    r.handler = std::move(handler);
    d->routes.insert(path, r);
}

void ZEBTestHttpServer::removeRoute(const QByteArray &path)
{
    std::lock_guard lock(d->mutex);
    d->routes.remove(path);
}

QList<ZEBTestHttpRequest> ZEBTestHttpServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

QList<ZEBTestHttpRequest> ZEBTestHttpServer::requests(const QByteArray &path) const
{
    std::lock_guard lock(d->mutex);
    QList<ZEBTestHttpRequest> result;
    for (const auto &r : d->requests) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

int ZEBTestHttpServer::requestCount(const QByteArray &path) const
{
    return requests(path).size();
}

void ZEBTestHttpServer::clearRequests()
{
    // Resets the byte counters along with the log. An answer still being sent adds to them again
    // afterwards.
    std::lock_guard lock(d->mutex);
    d->requests.clear();
    d->bytesSent.clear();
    d->bytesOnWire.clear();
}

void ZEBTestHttpServer::releasePause()
{
    {
        std::lock_guard lock(d->mutex);
        ++d->pauseGeneration;
    }
    d->pauseCondition.notify_all();
}

int ZEBTestHttpServer::pausedConnections() const
{
    std::lock_guard lock(d->mutex);
    return d->paused;
}

int ZEBTestHttpServer::openConnections() const
{
    return d->listener.openConnections();
}

qint64 ZEBTestHttpServer::bytesOnWire(const QByteArray &path) const
{
    std::lock_guard lock(d->mutex);
    // value() gives 0 for a path without a count and adds no entry.
    return d->bytesOnWire.value(path);
}

qint64 ZEBTestHttpServer::bytesSent(const QByteArray &path) const
{
    std::lock_guard lock(d->mutex);
    return d->bytesSent.value(path);
}

char ZEBTestHttpServer::patternByte(qint64 offset)
{
    // Varies with the offset's high bits too, so a chunk appended at the wrong
    // place never happens to match.
    const quint64 o = quint64(offset);
    // Offset 0 gives 0x5a and offset 256 gives 0x61: 256 * 31 leaves nothing in the low byte, so
    // the (o >> 8) * 7 term alone tells the two apart.
    return char((o * 31 + (o >> 8) * 7 + (o >> 16) * 13 + 0x5a) & 0xff);
}

QByteArray ZEBTestHttpServer::patternBytes(qint64 offset, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        bytes[i] = patternByte(offset + i);
    return bytes;
}

void ZEBTestHttpServer::Private::serve(int fd)
{
    QByteArray buffer;
    char chunk[4096];
    // Reads until the blank line that ends the head; a request body is neither awaited nor parsed.
    // A head still incomplete when the peer closes, or a buffer beyond 1 MiB, ends the connection
    // without a log entry.
    while (!buffer.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, n);
        if (buffer.size() > 1 << 20)
            return;
    }
    const QByteArray head = buffer.left(buffer.indexOf("\r\n\r\n"));
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // below.
    const QList<QByteArray> lines = head.split('\n');
    ZEBTestHttpRequest request;
    // Missing parts become empty arrays, so a malformed request line gives an empty path instead
    // of an out-of-range access.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    const qsizetype query = request.target.indexOf('?');
    // "/a?x=1" is looked up and counted as "/a", while target keeps the query.
    request.path = query < 0 ? request.target : request.target.left(query);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.insert(name, value);
        request.rawHeaders.append(QPair<QByteArray, QByteArray>(name, value));
    }
    {
        // Logged before the answer starts, so a test can see the request while its answer is held
        // at a pause.
        std::lock_guard lock(mutex);
        requests.append(request);
    }
    const qint64 headBytes = answer(fd, request);
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    // The client has closed or reset the connection: what the kernel put on
    // the wire is final now, whatever still sat in the send buffer.
    tcp_info info{};
    socklen_t length = sizeof info;
    // The kernel writes back how much of the structure it filled; the length test skips kernels
    // whose tcp_info ends before tcpi_bytes_sent.
    if (headBytes > 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
        && length >= socklen_t(offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent)) {
        std::lock_guard lock(mutex);
        // The kernel's figure includes the head: 5200 bytes sent with a head of 200 add 5000. qMax
        // keeps a connection that broke off within its head from counting below zero.
        bytesOnWire[request.path] += qMax<qint64>(0, qint64(info.tcpi_bytes_sent) - headBytes);
    }
}

// Works in a fixed order: find the route, settle the range, send the head, take the cut and pause
// offsets, then send the body in chunks. Once the head is out its size is returned even if the
// body is cut short, because serve() subtracts it from the kernel's count.
qint64 ZEBTestHttpServer::Private::answer(int fd, const ZEBTestHttpRequest &request)
{
    ZEBTestHttpResponse response;
    bool found = false;
    bool dynamic = false;
    {
        // A fixed response is copied, so headers and body stay consistent if the route is replaced
        // meanwhile.
        std::lock_guard lock(mutex);
        auto it = routes.find(request.path);
        if (it != routes.end()) {
            found = true;
            dynamic = it->dynamic;
            if (!dynamic)
                response = it->response;
        }
    }
    if (!found) {
        response = ZEBTestHttpResponse::withStatus(404, "<html><body>not found</body></html>");
    } else if (dynamic) {
        std::function<ZEBTestHttpResponse(const ZEBTestHttpRequest &)> handler;
        {
            std::lock_guard lock(mutex);
            // Copied under the lock but called after it is released. The mutex is not recursive,
            // so a handler calling requests() would otherwise block on itself.
            handler = routes.value(request.path).handler;
        }
        response = handler(request);
    }

    const bool usesPattern = response.patternLength >= 0;
    const qint64 total = usesPattern ? response.patternLength : response.body.size();
    qint64 start = 0;
    qint64 end = total; // exclusive
    int status = response.status;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray range = request.header("range");
    // From here on the request is treated like one that asked for the whole resource by range, so
    // it gets 206 as well.
    if (range.isEmpty() && response.partialWithoutRange)
        range = "bytes=0-";
    // Ranges apply to routes with status 200 only; a 404 or a redirect keeps its own status and
    // body.
    if (status == 200 && range.startsWith("bytes=") && response.ranges != ZEBTestHttpResponse::Ranges::Ignore) {
        const QByteArray spec = range.mid(6);
        // "bytes=100-199" gives first 100 and last 199, and "bytes=100-" runs to total - 1. A
        // suffix range such as "bytes=-5" has its dash at 0, so it does not apply and the full
        // body follows with 200.
        const qsizetype dash = spec.indexOf('-');
        bool okStart = false;
        const qint64 first = spec.left(dash).toLongLong(&okStart);
        const QByteArray lastText = spec.mid(dash + 1);
        qint64 last = lastText.isEmpty() ? total - 1 : lastText.toLongLong();
        bool rangeApplies = okStart && dash > 0;
        // If-Range must match the quoted strong ETag or the exact Last-Modified text. A weak ETag
        // does not match. Without a match the range is dropped and the full body goes out with
        // 200.
        if (rangeApplies && request.hasHeader("if-range") && !response.ignoreIfRange) {
            const QByteArray ifRange = request.header("if-range");
            const bool etagMatch = !response.etag.isEmpty() && !response.weakETag
                && ifRange == '"' + response.etag + '"';
            const bool dateMatch = !response.lastModified.isEmpty() && ifRange == response.lastModified;
            rangeApplies = etagMatch || dateMatch;
        }
        if (rangeApplies) {
            if (response.ranges == ZEBTestHttpResponse::Ranges::Always416 || first >= total) {
                status = 416;
                headers.append(QPair<QByteArray, QByteArray>("Content-Range", "bytes */" + QByteArray::number(total)));
                start = end = 0;
            } else {
                status = 206;
                // last is inclusive. With total 1000, "bytes=100-" and a rangeCap of 50 it drops
                // from 999 to 149, so start is 100, end is 150 and Content-Range reads "bytes
                // 100-149/1000".
                last = qMin(last, total - 1);
                if (response.rangeCap > 0)
                    last = qMin(last, first + response.rangeCap - 1);
                start = first;
                // overlongBy moves end but not last. In that example a value of 10 gives end 160:
                // Content-Length says 60 while Content-Range still describes 50 bytes.
                end = last + 1 + response.overlongBy;
                headers.append(QPair<QByteArray, QByteArray>("Content-Range", "bytes " + QByteArray::number(start) + '-'
                                                     + QByteArray::number(last) + '/' + QByteArray::number(total)));
            }
        }
    }

    if (response.ranges != ZEBTestHttpResponse::Ranges::Ignore && (status == 200 || status == 206))
        headers.append(QPair<QByteArray, QByteArray>("Accept-Ranges", "bytes"));
    if (!response.etag.isEmpty())
        headers.append(QPair<QByteArray, QByteArray>("ETag", (response.weakETag ? "W/\"" : "\"") + response.etag + '"'));
    if (!response.lastModified.isEmpty())
        headers.append(QPair<QByteArray, QByteArray>("Last-Modified", response.lastModified));
    if (!response.contentType.isEmpty())
        headers.append(QPair<QByteArray, QByteArray>("Content-Type", response.contentType));
    if (!response.contentDisposition.isEmpty())
        headers.append(QPair<QByteArray, QByteArray>("Content-Disposition", response.contentDisposition));
    for (const QByteArray &cookie : response.setCookies)
        headers.append(QPair<QByteArray, QByteArray>("Set-Cookie", cookie));
    headers.append(response.extraHeaders);
    // Has to precede Content-Length, which is computed from start and end. It also empties a route
    // whose own status is 416, while a redirect that carries a body keeps it.
    if (status == 416 || (status >= 300 && status < 400 && !usesPattern && response.body.isEmpty()))
        start = end = 0;
    if (response.sendContentLength)
        headers.append(QPair<QByteArray, QByteArray>("Content-Length", QByteArray::number(end - start)));
    // The C locale keeps day and month names English, as HTTP dates require, whatever the system's
    // language.
    headers.append(QPair<QByteArray, QByteArray>("Date", QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1()));
    headers.append(QPair<QByteArray, QByteArray>("Connection", "close"));

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' '
        + (response.reason.isEmpty() ? reasonFor(status) : response.reason) + "\r\n";
    for (const auto &h : headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    if (!ZEBTestLoopbackListener::sendAll(fd, head.constData(), head.size()))
        return 0;
    // HEAD gets the same headers, Content-Length included. Returning here also leaves the route's
    // cut and pause offsets for a later request that sends a body.
    if (request.method == "HEAD")
        return head.size();

    qint64 cutAt = -1;
    QList<qint64> pauseAts;
    {
        std::lock_guard lock(mutex);
        // Offsets of a fixed route are taken from the stored route, so the next request finds them
        // gone. For a dynamic answer, or a route removed meanwhile, the local copy is used.
        QList<qint64> *cuts = &response.cutOffsets;
        QList<qint64> *pauses = &response.pauseOffsets;
        auto it = routes.find(request.path);
        if (found && !dynamic && it != routes.end()) {
            cuts = &it->response.cutOffsets;
            pauses = &it->response.pauseOffsets;
        }
        // Taken before the pauses, since a pause at or after the cut would not be reached and
        // should stay in the list.
        cutAt = takeOffset(*cuts, start, end);
        // Every distinct pause offset inside the bytes this request sends.
        std::sort(pauses->begin(), pauses->end());
        // The sorted list makes pauseAts ascend. Going on from at + 1 steps over a second copy of
        // the same offset, which stays for another request.
        for (qint64 at = takeOffset(*pauses, start, cutAt >= 0 ? cutAt : end); at >= 0;
             at = takeOffset(*pauses, at + 1, cutAt >= 0 ? cutAt : end))
            pauseAts.append(at);
    }
    qint64 pauseAt = pauseAts.isEmpty() ? -1 : pauseAts.takeFirst();
    const qint64 stopAt = cutAt >= 0 ? cutAt : end;

    qint64 offset = start;
    const qint64 chunkSize = 64 * 1024;
    // The flag is tested before each chunk, so stop() need not wait for a long body to be sent in
    // full.
    while (offset < stopAt && !stopping) {
        if (offset == pauseAt) {
            std::unique_lock lock(mutex);
            const quint64 generation = pauseGeneration;
            ++paused;
            // Waiting releases the mutex, so other connections and the public methods go on. The
            // test on the generation guards against spurious wake-ups.
            pauseCondition.wait(lock, [&] { return pauseGeneration != generation || stopping; });
            --paused;
            pauseAt = pauseAts.isEmpty() ? -1 : pauseAts.takeFirst();
            if (stopping)
                return head.size();
        }
        qint64 next = qMin(stopAt, offset + chunkSize);
        // Ends the chunk exactly at the pause, or the test offset == pauseAt would miss it. With a
        // pause at 100000 the chunks are 0 to 65536 and 65536 to 100000, then the loop waits.
        if (pauseAt > offset && pauseAt < next)
            next = pauseAt;
        const QByteArray bytes = usesPattern ? ZEBTestHttpServer::patternBytes(offset, next - offset)
                                             : response.body.mid(offset, next - offset);
        if (!ZEBTestLoopbackListener::sendAll(fd, bytes.constData(), bytes.size()))
            return head.size();
        {
            std::lock_guard lock(mutex);
            // Counted only after sendAll() has accepted the whole chunk; a chunk that fails
            // partway adds nothing.
            bytesSent[request.path] += bytes.size();
        }
        offset = next;
    }
    if (cutAt >= 0) {
        // An abrupt end: RST instead of an orderly close, as a dropped link would look.
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::shutdown(fd, SHUT_RDWR);
    }
    return head.size();
}
