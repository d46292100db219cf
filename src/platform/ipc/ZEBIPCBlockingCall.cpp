/*
 * Makes one request over a Unix socket and blocks the calling thread until the reply, the deadline
 * or the end of the connection. It connects, checks the peer's user and process, sends one framed
 * CBOR map, then alternates between taking whole frames from the reader and polling for more
 * bytes. A Result with reached set but neither a reply nor closedWithoutReply means that time ran
 * out, the stream was malformed or a poll failed.
 */
#include "platform/ipc/ZEBIPCBlockingCall.h"

#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCFraming.h"

#include <QCborMap>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ZEBIPCBlockingCall {

namespace {

// Closes the descriptor however the call ends.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // A stream socket may take only part of the bytes, so the loop goes on from sent.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

Result call(const QString &serviceName, const QString &operation, const QCborArray &arguments, double timeoutSeconds,
            const std::function<bool(qint64 peerProcess)> &acceptPeer)
{
    Result result;
    const QByteArray path = QFile::encodeName(ZEBIPCEndpoint::socketPathForService(serviceName));
    sockaddr_un address {};
    // Equal size is refused too: with the 108 bytes Linux gives sun_path, the longest path is 107
    // bytes, which leaves the closing zero from address {} in place.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return result;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0)
        return result;
    int connected;
    do {
        connected = ::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return result;
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)
        || !ZEBIPCEndpoint::peerIsSameUser(socket.fd))
        return result;
    // Stored before acceptPeer runs, so a caller that refuses the process still gets its id while
    // reached stays false.
    result.peerProcess = peer.pid;
    if (acceptPeer && !acceptPeer(peer.pid))
        return result;
    result.reached = true;

    const qint64 id = 1;
    QCborMap message;
    message.insert(QStringLiteral("id"), id);
    message.insert(QStringLiteral("op"), operation);
    message.insert(QStringLiteral("args"), arguments);
    if (!sendAll(socket.fd, ZEBIPCFraming::frame(message))) {
        result.closedWithoutReply = true;
        return result;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    ZEBIPCFraming::Reader reader;
    char buffer[4096];
    while (true) {
        while (std::optional<QCborValue> frame = reader.next()) {
            const QCborMap answer = frame->toMap();
            // Frames with another id, or without an array under "reply", are passed over; the
            // default -1 cannot equal id.
            if (answer.value(QStringLiteral("id")).toInteger(-1) == id && answer.value(QStringLiteral("reply")).isArray()) {
                result.reply = answer.value(QStringLiteral("reply")).toArray();
                return result;
            }
        }
        if (reader.hasFailed())
            return result;
        // Cut to whole milliseconds, so less than 1 ms left counts as over, and a time-out of 0
        // returns without polling.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return result;
        pollfd waiting{socket.fd, POLLIN, 0};
        // The cap keeps the value within int; with 150 s left the loop polls for 60 000, 60 000
        // and then about 30 000 ms.
        const int ready = ::poll(&waiting, 1, int(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return result;
        if (ready == 0)
            continue;
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            result.closedWithoutReply = true;
            return result;
        }
        reader.append(QByteArray(buffer, n));
    }
}

} // namespace ZEBIPCBlockingCall
