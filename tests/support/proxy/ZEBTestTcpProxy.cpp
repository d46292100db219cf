/*
 * Accepts TCP connections on a loopback port and relays bytes both ways to a Unix socket, with one
 * upstream connection per client. A single thread, started by the constructor, does the accepting
 * and relaying and sleeps in poll(); the other calls set flags and write to an eventfd to wake it.
 * Forwarding can be stopped without closing anything, so both ends keep connections that have
 * merely gone quiet.
 */
#include "ZEBTestTcpProxy.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

ZEBTestTcpProxy::ZEBTestTcpProxy(QString unixSocketPath) : m_target(std::move(unixSocketPath))
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() reads the choice back for m_port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 64) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

ZEBTestTcpProxy::~ZEBTestTcpProxy()
{
    // The flag is set before the wake, so the woken loop sees it. The join comes before the
    // closing because run() uses the same pairs and descriptors.
    m_stop = true;
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    for (Pair &pair : m_pairs)
        closePair(pair);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    ::close(m_wake);
}

void ZEBTestTcpProxy::stopForwarding()
{
    m_forwarding = false;
    m_silenceAll = true;
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

// Only connections accepted from now on are relayed. Pairs already silenced stay so, since nothing
// clears their flag, and a silencing still pending in m_silenceAll is carried out all the same.
void ZEBTestTcpProxy::resumeForwarding()
{
    m_forwarding = true;
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void ZEBTestTcpProxy::closePair(Pair &pair)
{
    if (pair.client >= 0)
        ::close(pair.client);
    if (pair.server >= 0)
        ::close(pair.server);
    pair.client = pair.server = -1;
}

void ZEBTestTcpProxy::run()
{
    char buffer[65536];
    while (!m_stop) {
        if (m_silenceAll.exchange(false)) {
            for (Pair &pair : m_pairs)
                pair.silent = true;
        }
        std::vector<pollfd> fds;
        fds.push_back({m_wake, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        // Maps poll entries back to pairs, as silent ones are left out: with pair 0 silent and
        // pairs 1 and 2 active, owners is {1, 2} and pair 2 sits at fds[4] and fds[5].
        std::vector<size_t> owners;
        for (size_t i = 0; i < m_pairs.size(); ++i) {
            if (m_pairs[i].silent || m_pairs[i].client < 0)
                continue;
            fds.push_back({m_pairs[i].client, POLLIN, 0});
            fds.push_back({m_pairs[i].server, POLLIN, 0});
            owners.push_back(i);
        }
        if (::poll(fds.data(), nfds_t(fds.size()), 1000) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            quint64 value = 0;
            [[maybe_unused]] const auto got = ::read(m_wake, &value, sizeof value);
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++m_accepted;
                Pair pair;
                pair.client = client;
                // While forwarding is stopped a client still gets its upstream connection, but no
                // byte passes.
                pair.silent = !m_forwarding;
                pair.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un target{};
                target.sun_family = AF_UNIX;
                const QByteArray path = QFile::encodeName(m_target);
                std::memcpy(target.sun_path, path.constData(), std::min<size_t>(size_t(path.size()), sizeof target.sun_path - 1));
                if (pair.server < 0 || ::connect(pair.server, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0)
                    closePair(pair);
                else
                    m_pairs.push_back(pair);
            }
        }
        // Pairs accepted just above are not in owners; they are first polled on the next turn.
        for (size_t k = 0; k < owners.size(); ++k) {
            Pair &pair = m_pairs[owners[k]];
            const pollfd &from = fds[2 + 2 * k];
            const pollfd &to = fds[3 + 2 * k];
            for (const auto &[source, sink] : {std::pair{from, pair.server}, std::pair{to, pair.client}}) {
                if (pair.client < 0 || !(source.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
                // End of stream or an error on either side closes both, so the other peer sees the
                // loss too.
                if (got <= 0) {
                    closePair(pair);
                    break;
                }
                // Blocking writes: the peers are local and read promptly.
                ssize_t sent = 0;
                while (sent < got) {
                    const ssize_t n = ::send(sink, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
        }
        // Closed pairs are removed only here, because erasing earlier would shift the indexes held
        // in owners.
        std::erase_if(m_pairs, [](const Pair &pair) { return pair.client < 0; });
    }
}
