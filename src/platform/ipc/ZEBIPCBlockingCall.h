#pragma once

#include <QCborArray>
#include <QString>

#include <functional>
#include <optional>

// One request to a service from any thread, answered on the calling thread:
// for work that runs outside the main loop and may wait. Only a service that
// listens now is reached (none is started for it), and only when the process
// listening runs as this user and the caller accepts it by its process id,
// checked before a byte is sent.
namespace ZEBIPCBlockingCall {

struct Result
{
    bool reached = false;      // a listening peer of this user that the caller accepted
    qint64 peerProcess = 0;    // the listening process (known once connected)
    std::optional<QCborArray> reply;
    bool closedWithoutReply = false; // the peer ended the connection before it answered
};

// Waits at most timeoutSeconds (on the system's monotonic clock) for the reply.
Result call(const QString &serviceName, const QString &operation, const QCborArray &arguments, double timeoutSeconds,
            const std::function<bool(qint64 peerProcess)> &acceptPeer);

} // namespace ZEBIPCBlockingCall
