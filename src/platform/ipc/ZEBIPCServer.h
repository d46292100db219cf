#pragma once

#include <QCborArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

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
    // The connection it came on; destroyed once the peer is gone, so long
    // work for it can stop (null for requests made without a connection).
    QPointer<QObject> peer;
};

// The listening side of a service: a local socket in the user's private
// runtime folder. Only peers running as the same user are accepted. Requests
// are handed to the handler on the main thread in arrival order.
//
// The service stays reachable under pressure: it holds at most
// maxConnections peers; when they are all taken, a newcomer takes the place
// of an idle peer (one that has sent no complete message and nothing yet
// first, else the one quiet for longest; never one whose request is still
// being answered), and only when every peer is busy is it turned away. A peer
// that sends no complete message within the stall time of connecting, or
// stops in the middle of one, is dropped (dispatch clock). A message longer
// than kMaxRequestBytes cuts the peer off before it is buffered. Running out
// of descriptors turns the waiting peer away instead of ending the listening
// socket. Should the socket itself fail and not come back, listeningFailed()
// tells the service to end, so that its clients start a fresh one.
class ZEBIPCServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const ZEBIPCRequest &request)>;

    static constexpr int maxConnections = 32;
    static constexpr double defaultStallTimeoutSeconds = 10;
    // The largest request a client sends is a second launch's arguments,
    // which the system caps at 2 MiB; room for the framing around them.
    static constexpr quint32 kMaxRequestBytes = 4u * 1024u * 1024u;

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
    bool makeRoom(int newcomerFD);
    void listenAgain();
    void handleFrame(QLocalSocket *socket, const QCborValue &message);

    // What the server knows of each peer, to choose whom to let go when full.
    struct Peer
    {
        QPointer<QLocalSocket> socket;
        bool spoke = false;  // a complete message (or bytes waiting at arrival)
        int answering = 0;   // its requests still being answered
        double lastActive = 0;
    };
    std::vector<std::shared_ptr<Peer>> m_peers;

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
