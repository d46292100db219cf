#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A TCP listener on 127.0.0.1 at a free port that serves each accepted
// connection on a thread of its own, as the test servers need so blocking test
// code and libcurl can both talk to them. A connection's socket stays open
// until its handler has returned and the listener has joined its thread, so a
// handler never races a reused descriptor. Every public method is thread-safe.
class ZEBTestLoopbackListener
{
public:
    using Handler = std::function<void(int fd)>;

    explicit ZEBTestLoopbackListener(int backlog);
    ~ZEBTestLoopbackListener();
    ZEBTestLoopbackListener(const ZEBTestLoopbackListener &) = delete;
    ZEBTestLoopbackListener &operator=(const ZEBTestLoopbackListener &) = delete;

    // False when no socket could be bound; then nothing is left open.
    bool start(Handler serve);
    // Stops accepting, shuts every connection down so blocked handlers return,
    // joins every thread and closes every socket.
    void stop();
    bool isStopping() const { return m_stopping; }
    quint16 port() const { return m_port; }
    // Connections accepted whose handler has not returned yet.
    int openConnections() const;

    // Writes the whole run or fails; never raises SIGPIPE on a closed peer.
    static bool sendAll(int fd, const char *data, qint64 length);

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void reapFinished();

    const int m_backlog;
    Handler m_serve;
    mutable std::mutex m_mutex;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
