#include "ZEBTestLoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ZEBTestLoopbackListener::ZEBTestLoopbackListener(int backlog) : m_backlog(backlog) {}

ZEBTestLoopbackListener::~ZEBTestLoopbackListener()
{
    stop();
}

bool ZEBTestLoopbackListener::sendAll(int fd, const char *data, qint64 length)
{
    while (length > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool ZEBTestLoopbackListener::start(Handler serve)
{
    if (m_listenFd >= 0)
        return false;
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname() reads it back below.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The pipe comes last in the chain, so on failure only the socket needs closing.
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listenFd, m_backlog) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        ::close(listenFd);
        return false;
    }
    m_listenFd = listenFd;
    m_port = ntohs(address.sin_port);
    // Handler and flag are set before the thread starts, as it reads both.
    m_serve = std::move(serve);
    m_stopping = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void ZEBTestLoopbackListener::stop()
{
    if (m_listenFd < 0)
        return;
    m_stopping = true;
    const char byte = 0;
    // Wakes poll() at once instead of after its timeout.
    [[maybe_unused]] ssize_t ignored = ::write(m_wakePipe[1], &byte, 1);
    // Joined first, so no connection can be added after the list is taken over.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
        // Shutting down makes a blocked recv() return, so the joins below can finish.
        for (auto &c : connections)
            ::shutdown(c->fd, SHUT_RDWR);
    }
    for (auto &c : connections) {
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->fd);
    }
    ::close(m_listenFd);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_listenFd = -1;
    m_wakePipe[0] = m_wakePipe[1] = -1;
}

int ZEBTestLoopbackListener::openConnections() const
{
    std::lock_guard lock(m_mutex);
    int open = 0;
    for (const auto &connection : m_connections)
        open += connection->done ? 0 : 1;
    return open;
}

void ZEBTestLoopbackListener::reapFinished()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->done) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            ::close((*it)->fd);
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void ZEBTestLoopbackListener::acceptLoop()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0)
            continue;
        // Runs after a timeout too, so finished connections are closed even when no new ones
        // arrive.
        reapFinished();
        if (m_stopping || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // Stays valid when the vector grows, because only the owning pointers move.
        Connection *raw = connection.get();
        std::lock_guard lock(m_mutex);
        m_connections.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] {
            m_serve(raw->fd);
            // Set as the thread's last step, so reapFinished() hardly waits when it joins under
            // the lock.
            raw->done = true;
        });
    }
}
