#pragma once

#include <QObject>

// Reachability flags, with the bit values the reachability rules are written in.
namespace ZEBNetworkFlag {
enum : quint32 {
    Reachable = 0x2,
    ConnectionRequired = 0x4,
    ConnectionOnTraffic = 0x8,
    InterventionRequired = 0x10,
    ConnectionOnDemand = 0x20,
};
}

// Where the current reachability flags come from: QNetworkInformation in the
// app, a fake in tests. Changes are signalled on the main thread.
class ZEBNetworkFlagsProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // False when no source of network state could be set up.
    virtual bool isAvailable() const = 0;
    virtual quint32 currentFlags() const = 0;

    // A QNetworkInformation-backed provider; unavailable when Qt has no backend.
    static ZEBNetworkFlagsProvider *createSystemProvider(QObject *parent = nullptr);

signals:
    void flagsChanged(quint32 flags);
};

// Test double.
class ZEBFakeNetworkFlagsProvider : public ZEBNetworkFlagsProvider
{
    Q_OBJECT
public:
    using ZEBNetworkFlagsProvider::ZEBNetworkFlagsProvider;
    bool isAvailable() const override { return available; }
    quint32 currentFlags() const override { return m_flags; }
    void setFlags(quint32 flags)
    {
        m_flags = flags;
        emit flagsChanged(flags);
    }
    bool available = true;

private:
    quint32 m_flags = ZEBNetworkFlag::Reachable;
};
