#include "platform/ipc/ZEBIPCServer.h"

#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCFraming.h"

#include <QCborMap>
#include <QLocalServer>
#include <QLocalSocket>

#include <memory>

ZEBIPCServer::ZEBIPCServer(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    // The folder already keeps strangers out; the mode on the socket is a
    // second fence in case the folder is ever shared.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &ZEBIPCServer::acceptPending);
}

ZEBIPCServer::~ZEBIPCServer() = default;

bool ZEBIPCServer::listen(const QString &serviceName, QString *error)
{
    const QString path = ZEBIPCEndpoint::socketPathForService(serviceName, error);
    if (path.isEmpty())
        return false;
    if (m_server->listen(path))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // A live service answers a probe; only a dead one's socket file is replaced.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            if (error)
                *error = QStringLiteral("service %1 is already running").arg(serviceName);
            return false;
        }
        QLocalServer::removeServer(path);
        if (m_server->listen(path))
            return true;
    }
    if (error)
        *error = m_server->errorString();
    return false;
}

QString ZEBIPCServer::socketPath() const
{
    return m_server->fullServerName();
}

void ZEBIPCServer::close()
{
    m_server->close();
}

void ZEBIPCServer::acceptPending()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!ZEBIPCEndpoint::peerIsSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            emit peerRejected();
            continue;
        }
        ++m_connections;
        emit connectionCountChanged(m_connections);
        auto reader = std::make_shared<ZEBIPCFraming::Reader>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
            reader->append(socket->readAll());
            while (auto message = reader->next())
                handleFrame(socket, *message);
            if (reader->hasFailed())
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            --m_connections;
            emit connectionCountChanged(m_connections);
            socket->deleteLater();
        });
    }
}

void ZEBIPCServer::handleFrame(QLocalSocket *socket, const QCborValue &message)
{
    const QCborMap map = message.toMap();
    ZEBIPCRequest request;
    request.operation = map.value(QStringLiteral("op")).toString();
    request.arguments = map.value(QStringLiteral("args")).toArray();
    const QCborValue id = map.value(QStringLiteral("id"));
    request.wantsReply = id.isInteger();
    if (request.operation.isEmpty()) {
        socket->abort();
        return;
    }
    QPointer<QLocalSocket> guard(socket);
    auto replied = std::make_shared<bool>(false);
    request.reply = [guard, id, replied, wants = request.wantsReply](const QCborArray &values) {
        if (!wants || *replied || !guard || guard->state() != QLocalSocket::ConnectedState)
            return;
        *replied = true;
        QCborMap reply;
        reply.insert(QStringLiteral("id"), id);
        reply.insert(QStringLiteral("reply"), values);
        guard->write(ZEBIPCFraming::frame(reply));
    };
    if (m_handler)
        m_handler(request);
    else
        request.reply({});
}
