#include "platform/ipc/ZEBIPCServer.h"

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCFraming.h"

#include <QCborMap>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcIPCServer, "corvane.ipc.server")

namespace {

constexpr int kBacklog = 64;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool fillAddress(const QByteArray &path, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Whether a service answers on the socket file (a live one, busy or not).
bool someoneListens(const sockaddr_un &address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return true; // cannot tell; never take over a name we cannot check
    const int rc = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const bool listens = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return listens;
}

} // namespace

ZEBIPCServer::ZEBIPCServer(QObject *parent) : QObject(parent) {}

ZEBIPCServer::~ZEBIPCServer()
{
    close();
}

bool ZEBIPCServer::listen(const QString &serviceName, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    close();
    const QString path = ZEBIPCEndpoint::socketPathForService(serviceName, error);
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address {};
    if (!fillAddress(native, address))
        return fail(QStringLiteral("socket path too long: %1").arg(path));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(QStringLiteral("cannot make a socket: %1").arg(errnoText()));
    int rc = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    if (rc != 0 && errno == EADDRINUSE) {
        // A live service answers; only a dead one's socket file is replaced.
        struct stat st {};
        if (someoneListens(address)) {
            ::close(fd);
            return fail(QStringLiteral("service %1 is already running").arg(serviceName));
        }
        if (::lstat(native.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(native.constData());
        rc = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    }
    // The folder already keeps strangers out; the mode on the socket is a
    // second fence in case the folder is ever shared.
    if (rc == 0)
        rc = ::chmod(native.constData(), 0600);
    if (rc != 0 || ::listen(fd, kBacklog) != 0) {
        const QString why = errnoText();
        ::close(fd);
        return fail(QStringLiteral("cannot listen on %1: %2").arg(path, why));
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0) {
        m_socketDevice = st.st_dev;
        m_socketInode = st.st_ino;
    }
    m_serviceName = serviceName;
    m_path = path;
    m_listenFD = fd;
    if (m_spareFD < 0)
        m_spareFD = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ZEBIPCServer::acceptPending);
    return true;
}

void ZEBIPCServer::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_listenFD >= 0) {
        ::close(m_listenFD);
        m_listenFD = -1;
        // Only our own socket file: a newer service may own the name by now.
        const QByteArray native = QFile::encodeName(m_path);
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && st.st_dev == m_socketDevice && st.st_ino == m_socketInode)
            ::unlink(native.constData());
    }
    if (m_spareFD >= 0) {
        ::close(m_spareFD);
        m_spareFD = -1;
    }
}

void ZEBIPCServer::acceptPending()
{
    while (m_listenFD >= 0) {
        const int fd = ::accept4(m_listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            adopt(fd);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
            continue;
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // The kernel says so even with nobody waiting: go on only while
            // there was someone to turn away.
            if (!turnAwayOne())
                return;
            continue;
        default:
            qCWarning(lcIPCServer) << m_serviceName << "cannot accept:" << errnoText();
            listenAgain();
            return;
        }
    }
}

bool ZEBIPCServer::turnAwayOne()
{
    if (!m_warnedFull) {
        qCWarning(lcIPCServer) << m_serviceName << "is out of descriptors; turning peers away";
        m_warnedFull = true;
    }
    // Out of descriptors: the waiting peer is closed (its caller hears the
    // service went away and may try again) rather than left in the queue,
    // where it would wake us up for ever.
    bool turnedAway = false;
    if (m_spareFD >= 0) {
        ::close(m_spareFD);
        const int fd = ::accept4(m_listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            turnedAway = true;
        }
        m_spareFD = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (m_spareFD < 0 && m_notifier) {
        // Not even that: wait a moment for descriptors to come free.
        m_notifier->setEnabled(false);
        ZEBDispatch::after(0.5, this, [this] {
            if (m_spareFD < 0)
                m_spareFD = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (m_notifier)
                m_notifier->setEnabled(true);
        });
        return false;
    }
    return turnedAway;
}

void ZEBIPCServer::listenAgain()
{
    const QString name = m_serviceName;
    close();
    QString error;
    if (listen(name, &error))
        return;
    qCWarning(lcIPCServer) << name << "cannot listen again:" << error;
    emit listeningFailed();
}

void ZEBIPCServer::adopt(int fd)
{
    if (!ZEBIPCEndpoint::peerIsSameUser(fd)) {
        ::close(fd);
        emit peerRejected();
        return;
    }
    if (m_connections >= maxConnections && !makeRoom(fd)) {
        ::close(fd);
        if (!m_warnedFull) {
            qCWarning(lcIPCServer) << m_serviceName << "has" << m_connections << "busy peers; turning more away";
            m_warnedFull = true;
        }
        return;
    }
    // Bytes already waiting mean the peer spoke at once, as every real
    // client does; a flood of silent peers must not push it out.
    int waiting = 0;
    const bool spokeAtOnce = ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(qintptr(fd), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        delete socket;
        return;
    }
    auto peer = std::make_shared<Peer>();
    peer->socket = socket;
    peer->spoke = spokeAtOnce;
    peer->lastActive = ZEBDispatch::monotonicSeconds();
    m_peers.push_back(peer);
    ++m_connections;
    emit connectionCountChanged(m_connections);
    auto reader = std::make_shared<ZEBIPCFraming::Reader>(kMaxRequestBytes);
    auto stall = std::make_shared<ZEBDispatchToken>();
    // A message must arrive, and once begun go on arriving: a peer that
    // stays silent or stops half-way would hold its place for ever.
    auto armStall = [this, socket, stall] {
        stall->cancel();
        *stall = ZEBDispatch::after(m_stallTimeout, socket, [socket, name = m_serviceName] {
            qCWarning(lcIPCServer) << name << "drops a peer that sent no complete message in time";
            socket->abort();
        });
    };
    armStall();
    QPointer<QLocalSocket> guard(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, stall, guard, peer, armStall] {
        reader->append(socket->readAll());
        peer->lastActive = ZEBDispatch::monotonicSeconds();
        int handled = 0;
        while (auto message = reader->next()) {
            peer->spoke = true;
            ++handled;
            handleFrame(socket, *message);
            if (!guard || socket->state() != QLocalSocket::ConnectedState)
                return;
        }
        if (reader->hasFailed()) {
            qCWarning(lcIPCServer) << m_serviceName << "cuts off a peer that sent no valid message or one too large";
            socket->abort();
            return;
        }
        if (reader->bufferedBytes() == 0 && handled > 0) {
            stall->cancel();
            *stall = {};
        } else if (handled > 0 || !stall->isValid()) {
            armStall();
        }
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, stall, peer] {
        stall->cancel();
        std::erase(m_peers, peer);
        --m_connections;
        if (m_connections < maxConnections)
            m_warnedFull = false;
        emit connectionCountChanged(m_connections);
        socket->deleteLater();
    });
}

bool ZEBIPCServer::makeRoom(int newcomerFD)
{
    Q_UNUSED(newcomerFD);
    // Never a peer waiting for an answer; among the idle ones, first those
    // that never spoke, then the one quiet for longest.
    std::shared_ptr<Peer> victim;
    for (const auto &peer : m_peers) {
        if (!peer->socket || peer->answering > 0)
            continue;
        if (!victim || (victim->spoke && !peer->spoke)
            || (victim->spoke == peer->spoke && peer->lastActive < victim->lastActive))
            victim = peer;
    }
    if (!victim)
        return false;
    qCInfo(lcIPCServer) << m_serviceName << "is full; lets an idle peer go for a newcomer";
    QLocalSocket *socket = victim->socket;
    socket->abort();
    // abort() reports the disconnection at once; should it not, the count is
    // corrected here so the newcomer fits.
    if (std::find(m_peers.begin(), m_peers.end(), victim) != m_peers.end()) {
        std::erase(m_peers, victim);
        socket->disconnect(this);
        socket->deleteLater();
        --m_connections;
    }
    return m_connections < maxConnections;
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
    request.peer = socket;
    std::weak_ptr<Peer> peer;
    for (const auto &known : m_peers) {
        if (known->socket == socket)
            peer = known;
    }
    if (request.wantsReply) {
        if (const auto p = peer.lock())
            ++p->answering;
    }
    auto replied = std::make_shared<bool>(false);
    request.reply = [guard, id, replied, peer, wants = request.wantsReply](const QCborArray &values) {
        if (!wants || *replied)
            return;
        *replied = true;
        if (const auto p = peer.lock()) {
            --p->answering;
            p->lastActive = ZEBDispatch::monotonicSeconds();
        }
        if (!guard || guard->state() != QLocalSocket::ConnectedState)
            return;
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
