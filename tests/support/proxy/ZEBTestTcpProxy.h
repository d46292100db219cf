#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A TCP proxy on 127.0.0.1 in front of a Unix socket, run on its own thread,
// that can go silent the way a network does when a laptop wakes up elsewhere:
// stopForwarding() leaves every connection open but passes no byte any more in
// either direction (the peers see a half-open connection, no reset), and
// connections accepted while stopped stay silent too. resumeForwarding()
// forwards again for new connections only; the silenced ones stay dead.
class ZEBTestTcpProxy
{
public:
    // Listens on an ephemeral port; isListening() tells whether that worked.
    explicit ZEBTestTcpProxy(QString unixSocketPath);
    ~ZEBTestTcpProxy();

    bool isListening() const { return m_listenFd >= 0; }
    int port() const { return m_port; }

    void stopForwarding();
    void resumeForwarding();

    // Connections accepted so far.
    int acceptedConnections() const { return m_accepted.load(); }

private:
    struct Pair {
        int client = -1;
        int server = -1;
        bool silent = false;
    };
    void run();
    void closePair(Pair &pair);

    QString m_target;
    int m_listenFd = -1;
    int m_port = 0;
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_forwarding{true};
    std::atomic<bool> m_silenceAll{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::vector<Pair> m_pairs; // proxy thread only
};
