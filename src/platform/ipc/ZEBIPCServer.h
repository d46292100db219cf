#pragma once

#include <QCborArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;

// One request as it arrived. `reply` sends the answer back on the connection
// it came from (a no-op when the request wanted none or the peer is gone); it
// may be called later, from the main thread, at most once.
struct ZEBIPCRequest
{
    QString operation;
    QCborArray arguments;
    bool wantsReply = false;
    std::function<void(const QCborArray &values)> reply;
};

// The listening side of a service: a local socket in the user's private
// runtime folder. Only peers running as the same user are accepted. Requests
// are handed to the handler on the main thread in arrival order.
//
// The service stays reachable under pressure: it holds at most
// maxConnections peers (more are turned away at once), a peer that stops in
// the middle of a message is dropped after stallTimeoutSeconds (dispatch
// clock), and running out of descriptors turns the waiting peer away instead
// of ending the listening socket. Should the socket itself fail and not come
// back, listeningFailed() tells the service to end, so that its clients
// start a fresh one.
class ZEBIPCServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const ZEBIPCRequest &request)>;

    static constexpr int maxConnections = 32;
    static constexpr double defaultStallTimeoutSeconds = 30;

    explicit ZEBIPCServer(QObject *parent = nullptr);
    ~ZEBIPCServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setStallTimeout(double seconds) { m_stallTimeout = seconds; }
    // Listens under the service's name; a socket file left by a dead service
    // is replaced. False (with *error) when the name cannot be taken.
    bool listen(const QString &serviceName, QString *error = nullptr);
    bool isListening() const { return m_listenFD >= 0; }
    QString socketPath() const { return m_path; }
    int connectionCount() const { return m_connections; }
    // Stops listening (and removes the socket file while it is still ours);
    // connections already made stay.
    void close();

signals:
    void peerRejected();
    void connectionCountChanged(int count);
    void listeningFailed();

private:
    void acceptPending();
    bool turnAwayOne();
    void adopt(int fd);
    void listenAgain();
    void handleFrame(QLocalSocket *socket, const QCborValue &message);

    QString m_serviceName;
    QString m_path;
    int m_listenFD = -1;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    int m_spareFD = -1; // given up to accept (and close) a peer when descriptors run out
    QSocketNotifier *m_notifier = nullptr;
    Handler m_handler;
    int m_connections = 0;
    double m_stallTimeout = defaultStallTimeoutSeconds;
    bool m_warnedFull = false;
};
