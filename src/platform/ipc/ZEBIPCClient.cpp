/*
 * Sends framed CBOR calls to a service over a local socket and starts the service's program when
 * nobody listens. A call puts its handler in m_pending and its frame in m_outbox; ensureConnection
 * writes the outbox at once or leaves it to the attempt under way. When a connect finds no
 * listener, startService runs the program and m_retryTimer repeats attemptConnect until the socket
 * accepts or the grace time ends. Answers leave through complete or failAll, which take the call
 * out of m_pending first. On failure m_outbox is cleared before failAll runs, because a handler
 * may queue a new call.
 */
#include "platform/ipc/ZEBIPCClient.h"

#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCFraming.h"

#include <QCborMap>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

Q_LOGGING_CATEGORY(lcIPCClient, "corvane.ipc.client")

namespace {
// How long a freshly started service may take to open its socket, and how
// often we look; this is I/O readiness, not a timed rule of the system.
constexpr int kLaunchGraceMs = 15000;
constexpr int kRetryIntervalMs = 20;
} // namespace

ZEBIPCClient::ZEBIPCClient(QString serviceName, QStringList serviceCommand, QObject *parent)
    : QObject(parent), m_serviceName(std::move(serviceName)), m_serviceCommand(std::move(serviceCommand))
{
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &ZEBIPCClient::attemptConnect);
}

ZEBIPCClient::~ZEBIPCClient()
{
    // Nobody will be around to hear the answers; the callers still learn
    // that their calls ended.
    dropSocket();
    failAll();
    if (m_process) {
        // Cut off first, so that no signal of the process runs code on this half-destroyed client
        // during the waits below. The program gets 2 s to end by itself before it is killed.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(2000))
                m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
}

bool ZEBIPCClient::isConnected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

bool ZEBIPCClient::canReachService() const
{
    if (isConnected())
        return true;
    const QString path = ZEBIPCEndpoint::socketPathForService(m_serviceName);
    // The file is only a sign: it can outlast its listener, so true here does not promise a
    // connection.
    if (!path.isEmpty() && QFileInfo::exists(path))
        return true;
    if (m_serviceCommand.isEmpty())
        return false;
    const QFileInfo program(m_serviceCommand.first());
    return program.isFile() && program.isExecutable();
}

void ZEBIPCClient::call(const QString &operation, const QCborArray &arguments, double timeoutSeconds,
                        ReplyHandler handler)
{
    const quint64 id = m_nextID++;
    QCborMap message;
    message.insert(QStringLiteral("id"), qint64(id));
    message.insert(QStringLiteral("op"), operation);
    message.insert(QStringLiteral("args"), arguments);
    Pending pending;
    pending.handler = std::move(handler);
    if (timeoutSeconds > 0)
        pending.timeout = ZEBDispatch::after(timeoutSeconds, this, [this, id] { complete(id, std::nullopt); });
    // Recorded before ensureConnection, which can fail at once; failAll then finds the call and
    // answers it. A time-out of 0 or less sets no timer.
    m_pending.emplace(id, std::move(pending));
    m_outbox.append(ZEBIPCFraming::frame(message));
    ensureConnection();
}

void ZEBIPCClient::send(const QString &operation, const QCborArray &arguments)
{
    if (!isConnected())
        return;
    QCborMap message;
    message.insert(QStringLiteral("op"), operation);
    message.insert(QStringLiteral("args"), arguments);
    m_socket->write(ZEBIPCFraming::frame(message));
    m_socket->flush();
}

void ZEBIPCClient::disconnectFromService()
{
    if (m_socket) {
        QLocalSocket *socket = m_socket;
        m_socket->disconnect(this);
        // Cleared before failAll, so a handler that calls again opens a new connection instead of
        // queuing on the closing one.
        m_socket = nullptr;
        socket->disconnectFromServer();
        socket->deleteLater();
    }
    m_launching = false;
    m_retryTimer->stop();
    m_outbox.clear();
    failAll();
}

void ZEBIPCClient::ensureConnection()
{
    if (isConnected()) {
        for (const QByteArray &frame : std::as_const(m_outbox))
            m_socket->write(frame);
        m_outbox.clear();
        return;
    }
    if (m_socket || m_launching)
        return; // a connection attempt is under way and will flush the outbox
    attemptConnect();
}

void ZEBIPCClient::attemptConnect()
{
    // Retries stop here once no call is pending and no frame is queued.
    if (m_pending.empty() && m_outbox.isEmpty()) {
        m_launching = false;
        return;
    }
    QString error;
    const QString path = ZEBIPCEndpoint::socketPathForService(m_serviceName, &error);
    if (path.isEmpty()) {
        qCWarning(lcIPCClient) << "cannot reach" << m_serviceName << error;
        m_outbox.clear();
        failAll();
        return;
    }
    dropSocket();
    m_socket = new QLocalSocket(this);
    // Each attempt gets a new reader, so half a frame from an earlier connection cannot run into
    // the new stream.
    m_reader = std::make_unique<ZEBIPCFraming::Reader>();
    connect(m_socket, &QLocalSocket::connected, this, &ZEBIPCClient::onConnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &ZEBIPCClient::onSocketError);
    connect(m_socket, &QLocalSocket::disconnected, this, &ZEBIPCClient::onDisconnected);
    connect(m_socket, &QLocalSocket::readyRead, this, &ZEBIPCClient::onReadyRead);
    m_socket->connectToServer(path);
}

void ZEBIPCClient::onConnected()
{
    // Checked before ensureConnection writes the outbox, so another user's process receives none
    // of the queued calls.
    if (!ZEBIPCEndpoint::peerIsSameUser(*m_socket)) {
        qCWarning(lcIPCClient) << "refusing" << m_serviceName << "run by another user";
        dropSocket();
        m_launching = false;
        m_outbox.clear();
        failAll();
        return;
    }
    m_launching = false;
    m_retryTimer->stop();
    ensureConnection();
}

void ZEBIPCClient::onSocketError()
{
    if (!m_socket)
        return;
    const auto error = m_socket->error();
    const bool wasConnected = m_socket->state() == QLocalSocket::ConnectedState;
    if (wasConnected || error == QLocalSocket::PeerClosedError)
        return; // onDisconnected follows
    // Either the socket file is missing or it is there with nobody accepting. Only these two
    // errors lead to starting the program; others fail the calls.
    const bool nobodyListens =
        error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError;
    dropSocket();
    if (nobodyListens && !m_serviceCommand.isEmpty()) {
        if (!m_launching) {
            startService();
            return;
        }
        const bool alive = m_process && m_process->state() != QProcess::NotRunning;
        // An attempt that fails 14 990 ms after the launch began is repeated 20 ms later; from 15
        // 000 ms on, the calls fail.
        const bool inGrace = m_launchTimer.isValid() && m_launchTimer.elapsed() < kLaunchGraceMs;
        if (alive && inGrace) {
            m_retryTimer->start();
            return;
        }
        // The process we found running may have been one that was dying
        // (killed, not yet reaped); start a fresh one once.
        if (!alive && inGrace && m_startsInLaunch < 2) {
            // m_launching is still set, so startService keeps the clock and the count: the first
            // start made it 1, this one makes it 2, and another early exit fails the calls.
            startService();
            return;
        }
    }
    qCWarning(lcIPCClient) << "cannot connect to" << m_serviceName << int(error);
    m_launching = false;
    m_outbox.clear();
    failAll();
}

void ZEBIPCClient::onDisconnected()
{
    if (!m_socket)
        return;
    // Read what arrived before the end.
    onReadyRead();
    // A call made by a handler during that read found m_socket still set and was only queued; it
    // is failed here with the rest.
    dropSocket();
    m_outbox.clear();
    failAll();
    emit interrupted();
}

void ZEBIPCClient::onReadyRead()
{
    if (!m_socket || !m_reader)
        return;
    m_reader->append(m_socket->readAll());
    while (auto message = m_reader->next()) {
        const QCborMap map = message->toMap();
        const QCborValue id = map.value(QStringLiteral("id"));
        if (!id.isInteger())
            continue;
        // A reply that is missing or not an array reaches the handler as an empty array, not as
        // nothing. An id that is no longer pending is ignored by complete.
        complete(quint64(id.toInteger()), map.value(QStringLiteral("reply")).toArray());
        if (!m_reader)
            return; // a handler dropped the connection
    }
    if (m_reader->hasFailed()) {
        qCWarning(lcIPCClient) << m_serviceName << "sent a malformed message";
        dropSocket();
        m_outbox.clear();
        failAll();
    }
}

void ZEBIPCClient::startService()
{
    if (!m_launching && m_process && m_process->state() != QProcess::NotRunning) {
        // The service we started still runs but no longer listens (it lost its
        // socket): nobody can reach it, and waiting for it would fail every
        // call from now on. It makes way for a fresh one.
        qCWarning(lcIPCClient) << m_serviceName << "runs without listening; starting a fresh one";
        // Taken out of m_process and disconnected from this client, the old process deletes itself
        // once it ends, and its exit cannot be mistaken for the new one's.
        QProcess *stale = std::exchange(m_process, nullptr);
        stale->disconnect(this);
        connect(stale, &QProcess::finished, stale, &QObject::deleteLater);
        stale->kill();
    }
    if (!m_process) {
        m_process = new QProcess(this);
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart && m_launching) {
                qCWarning(lcIPCClient) << "cannot start" << m_serviceCommand.value(0);
                m_launching = false;
                m_retryTimer->stop();
                m_outbox.clear();
                failAll();
            }
        });
    }
    if (!m_launching) {
        m_launchTimer.start();
        m_startsInLaunch = 0;
    }
    m_launching = true;
    if (m_process->state() == QProcess::NotRunning) {
        m_process->setProgram(m_serviceCommand.first());
        m_process->setArguments(m_serviceCommand.mid(1));
        ++m_startsInLaunch;
        m_process->start();
        m_process->closeWriteChannel();
    }
    m_retryTimer->start();
}

void ZEBIPCClient::dropSocket()
{
    if (!m_socket)
        return;
    QLocalSocket *socket = m_socket;
    m_socket = nullptr;
    m_reader.reset();
    // No late signal of the old socket may reach this client, which may soon hold a new one that
    // onDisconnected would then drop. The object is deleted later because this can run inside one
    // of its own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ZEBIPCClient::complete(quint64 id, const std::optional<QCborArray> &reply)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return; // already answered, timed out or failed
    // Taken out before the handler runs, so the handler may make or end calls, and a late reply or
    // time-out finds nothing to answer twice.
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    pending.timeout.cancel();
    if (pending.handler)
        pending.handler(reply);
}

void ZEBIPCClient::failAll()
{
    std::map<quint64, Pending> pending;
    // The handlers run over a separate map: a call that one of them makes lands in m_pending and
    // is not failed in this round. The map's order answers the oldest id first.
    pending.swap(m_pending);
    for (auto &[id, call] : pending) {
        call.timeout.cancel();
        if (call.handler)
            call.handler(std::nullopt);
    }
}
