#pragma once

#include <QCborArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;
class ZEBIPCServerConnection;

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
class ZEBIPCServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const ZEBIPCRequest &request)>;

    explicit ZEBIPCServer(QObject *parent = nullptr);
    ~ZEBIPCServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Listens under the service's name; a socket file left by a dead service
    // is replaced. False (with *error) when the name cannot be taken.
    bool listen(const QString &serviceName, QString *error = nullptr);
    QString socketPath() const;
    void close();

signals:
    void peerRejected();
    void connectionCountChanged(int count);

private:
    void acceptPending();
    void handleFrame(QLocalSocket *socket, const QCborValue &message);

    QLocalServer *m_server = nullptr;
    Handler m_handler;
    int m_connections = 0;
};
