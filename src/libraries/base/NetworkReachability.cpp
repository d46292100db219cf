/*
 * Turns network flags into a reachability status and passes changes to observers. shared() creates
 * the one stored monitor, which takes its first status from the provider and then listens to it. A
 * flags signal goes to the static handleFlags(), which updates the stored monitor and hands the
 * announcement to ZEBDispatch::main. end() cuts the signal, drops provider and observers and
 * clears the stored reference, after which the next shared() tries to build a new monitor.
 */
#include "libraries/base/NetworkReachability.h"

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/network/ZEBNetworkFlags.h"

#include <algorithm>

namespace {

std::shared_ptr<NetworkReachability> &storedMonitor()
{
    static std::shared_ptr<NetworkReachability> monitor;
    return monitor;
}

std::function<std::unique_ptr<ZEBNetworkFlagsProvider>()> &providerFactory()
{
    static std::function<std::unique_ptr<ZEBNetworkFlagsProvider>()> factory;
    return factory;
}

// Reachable flags without a usable connection still give a reachable status, with type none.
// Reachable plus ConnectionRequired alone is such a case: connectionAvailable() is false for it.
NetworkReachability::Status statusFor(quint32 flags)
{
    if (!(flags & ZEBNetworkFlag::Reachable))
        return NetworkReachability::Status::notReachable();
    return NetworkReachability::Status::reachable(NetworkReachability::connectionAvailable(flags)
                                                      ? NetworkReachability::ConnectionType::ethernetOrWifi
                                                      : NetworkReachability::ConnectionType::none);
}

} // namespace

bool NetworkReachability::connectionAvailable(quint32 flags)
{
    if (!(flags & ZEBNetworkFlag::Reachable))
        return false;
    if (!(flags & ZEBNetworkFlag::ConnectionRequired))
        return true;
    // A connection still to be set up counts only if both automatic flags are set; on-traffic
    // alone gives false, and InterventionRequired rules it out even with both.
    return (flags & ZEBNetworkFlag::ConnectionOnTraffic) && (flags & ZEBNetworkFlag::ConnectionOnDemand)
        && !(flags & ZEBNetworkFlag::InterventionRequired);
}

NetworkReachability::NetworkReachability(std::unique_ptr<ZEBNetworkFlagsProvider> provider)
    : m_provider(std::move(provider))
{
    // Set before connecting, so the starting state is the baseline that later flags are compared
    // with and is not itself announced.
    m_status = statusFor(m_provider->currentFlags());
    connect(m_provider.get(), &ZEBNetworkFlagsProvider::flagsChanged, this, [](quint32 flags) { handleFlags(flags); });
}

NetworkReachability::~NetworkReachability() = default;

std::shared_ptr<NetworkReachability> NetworkReachability::weakShared()
{
    return storedMonitor();
}

void NetworkReachability::setWeakShared(std::shared_ptr<NetworkReachability> monitor)
{
    storedMonitor() = std::move(monitor);
}

void NetworkReachability::setProviderFactory(std::function<std::unique_ptr<ZEBNetworkFlagsProvider>()> factory)
{
    providerFactory() = std::move(factory);
}

std::shared_ptr<NetworkReachability> NetworkReachability::shared()
{
    if (storedMonitor())
        return storedMonitor();
    std::unique_ptr<ZEBNetworkFlagsProvider> provider =
        providerFactory() ? providerFactory()() : std::unique_ptr<ZEBNetworkFlagsProvider>(ZEBNetworkFlagsProvider::createSystemProvider());
    if (!provider || !provider->isAvailable())
        return nullptr;
    storedMonitor() = std::shared_ptr<NetworkReachability>(new NetworkReachability(std::move(provider)));
    return storedMonitor();
}

void NetworkReachability::handleFlags(quint32 flags)
{
    const std::shared_ptr<NetworkReachability> monitor = shared();
    if (!monitor)
        return;
    if (flags & ZEBNetworkFlag::Reachable) {
        // Any reachable status stands: a change of connection type alone is
        // not news.
        if (monitor->m_status.isReachable())
            return;
    } else if (monitor->m_status.kind() == Status::Kind::notReachable) {
        return;
    }
    monitor->m_status = statusFor(flags);
    ZEBDispatch::main([] {
        // The monitor and its status are read when this runs, so observers get the status of that
        // moment, not necessarily the one that triggered the call.
        const std::shared_ptr<NetworkReachability> current = shared();
        if (!current)
            return;
        // Iterating over a copy lets an observer add or remove observers from its callback without
        // invalidating the loop.
        const auto observers = current->m_observers;
        for (const auto &observer : observers)
            observer->networkReachabilityStatusChanged(current->m_status);
    });
}

bool NetworkReachability::isWifiConnection()
{
    if (!m_provider)
        return false;
    // Reachable flags without an available connection become notReachable here, where statusFor()
    // would give reachable with type none.
    m_status = connectionAvailable(m_provider->currentFlags()) ? Status::reachable(ConnectionType::ethernetOrWifi)
                                                               : Status::notReachable();
    return m_status == Status::reachable(ConnectionType::ethernetOrWifi);
}

bool NetworkReachability::isCellularConnection()
{
    // Called for its refresh of m_status; its result is dropped.
    isWifiConnection();
    return false;
}

void NetworkReachability::addObserver(const std::shared_ptr<Observer> &observer)
{
    if (!observer)
        return;
    if (std::none_of(m_observers.begin(), m_observers.end(), [&](const auto &o) { return o.get() == observer.get(); }))
        m_observers.push_back(observer);
}

void NetworkReachability::removeObserver(const Observer *observer)
{
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(), [&](const auto &o) { return o.get() == observer; }),
                      m_observers.end());
}

void NetworkReachability::end()
{
    if (!m_provider)
        return;
    // The stored reference may be the last one.
    const std::shared_ptr<NetworkReachability> keepAlive = storedMonitor();
    disconnect(m_provider.get(), nullptr, this, nullptr);
    m_provider.reset();
    m_status = Status::undetermined();
    m_observers.clear();
    // setWeakShared() may have stored another monitor, which must stay.
    if (storedMonitor().get() == this)
        storedMonitor().reset();
}
