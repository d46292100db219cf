#pragma once

#include "platform/network/ZEBNetworkFlags.h"

#include <QObject>

// Whether the network is reachable: status 1 reachable, 0 not. statusChanged
// fires only when the status flips. Meant for the main thread.
class ZEBReachability : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint64 status READ status NOTIFY statusChanged)
public:
    // The one monitor, made on first call; nullptr when no network state can
    // be read (the next call tries again).
    static ZEBReachability *sharedReachability();
    // Replaces where flags come from for the next monitor made (tests); the
    // caller keeps ownership. Also drops the current monitor.
    static void setFlagsProviderForTesting(ZEBNetworkFlagsProvider *provider);

    quint64 status() const { return m_status; }
    void setStatus(quint64 status);

    static quint64 statusForFlags(quint32 flags);
    bool reachableViaWiFi() const;
    bool reachableViaCellular() const;

signals:
    void statusChanged(quint64 status);

private:
    explicit ZEBReachability(ZEBNetworkFlagsProvider *provider);
    void flagsChanged(quint32 flags);

    ZEBNetworkFlagsProvider *m_provider;
    quint64 m_status = 0;
};
