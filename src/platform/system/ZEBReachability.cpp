/*
 * Keeps a single network monitor that turns a provider's flags into a status and signals its
 * changes. The stored status follows the Reachable bit alone, while statusForFlags also weighs
 * whether a connection must first be set up. The provider comes from the system or from a test.
 */
#include "platform/system/ZEBReachability.h"

namespace {

ZEBNetworkFlagsProvider *g_testProvider = nullptr;
ZEBReachability *g_instance = nullptr;

} // namespace

ZEBReachability *ZEBReachability::sharedReachability()
{
    if (g_instance)
        return g_instance;
    ZEBNetworkFlagsProvider *provider = g_testProvider;
    if (!provider) {
        provider = ZEBNetworkFlagsProvider::createSystemProvider();
        if (!provider->isAvailable()) {
            delete provider;
            return nullptr;
        }
    } else if (!provider->isAvailable()) {
        return nullptr;
    }
    g_instance = new ZEBReachability(provider);
    // A system provider becomes the monitor's child and is deleted with it. A test provider stays
    // the caller's and must outlive the monitor, which holds a plain pointer to it.
    if (!g_testProvider)
        provider->setParent(g_instance);
    return g_instance;
}

void ZEBReachability::setFlagsProviderForTesting(ZEBNetworkFlagsProvider *provider)
{
    // Pointers handed out earlier by sharedReachability dangle after this.
    delete g_instance;
    g_instance = nullptr;
    g_testProvider = provider;
}

ZEBReachability::ZEBReachability(ZEBNetworkFlagsProvider *provider) : m_provider(provider)
{
    m_status = (provider->currentFlags() & ZEBNetworkFlag::Reachable) ? 1 : 0;
    connect(provider, &ZEBNetworkFlagsProvider::flagsChanged, this, &ZEBReachability::flagsChanged);
}

void ZEBReachability::setStatus(quint64 status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so a slot that reads status() sees the new value.
    m_status = status;
    emit statusChanged(status);
}

void ZEBReachability::flagsChanged(quint32 flags)
{
    setStatus((flags & ZEBNetworkFlag::Reachable) ? 1 : 0);
}

quint64 ZEBReachability::statusForFlags(quint32 flags)
{
    if (!(flags & ZEBNetworkFlag::Reachable))
        return 0;
    if (!(flags & ZEBNetworkFlag::ConnectionRequired))
        return 1;
    // A connection still to be made counts as reachable if it comes up by itself, on traffic or on
    // demand. Reachable, ConnectionRequired and ConnectionOnDemand give 1; with
    // InterventionRequired added they give 0.
    if ((flags & (ZEBNetworkFlag::ConnectionOnTraffic | ZEBNetworkFlag::ConnectionOnDemand))
        && !(flags & ZEBNetworkFlag::InterventionRequired))
        return 1;
    return 0;
}

bool ZEBReachability::reachableViaWiFi() const
{
    return statusForFlags(m_provider->currentFlags()) == 1;
}

bool ZEBReachability::reachableViaCellular() const
{
    return statusForFlags(m_provider->currentFlags()) == 2;
}
