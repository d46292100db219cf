#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// An HTTPS proxy on 127.0.0.1 as transfers meet it: it answers CONNECT with
// "200 Connection established" and tunnels to the target. It also ends the
// TLS itself, with a self-signed certificate for 127.0.0.1 (certificatePath()
// is the PEM to trust), and relays the plain bytes to the target, so a plain
// ZEBTestHttpServer serves https:// links through it. Every public method is
// thread-safe.
class ZEBTestConnectProxy
{
public:
    ZEBTestConnectProxy();
    ~ZEBTestConnectProxy();
    ZEBTestConnectProxy(const ZEBTestConnectProxy &) = delete;
    ZEBTestConnectProxy &operator=(const ZEBTestConnectProxy &) = delete;

    bool start(); // false when no socket or certificate could be made
    void stop();
    quint16 port() const;
    QString certificatePath() const;
    // The request lines of the CONNECT requests so far ("CONNECT host:port HTTP/1.1").
    QList<QByteArray> connectRequests() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
