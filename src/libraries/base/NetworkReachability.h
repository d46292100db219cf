#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class ZEBNetworkFlagsProvider;

// Follows whether the internet can be reached and tells observers on the main
// queue when that changes. One process-wide monitor; use it on the main thread.
class NetworkReachability : public QObject
{
public:
    enum class ConnectionType { none, ethernetOrWifi, cellular };

    class Status
    {
    public:
        enum class Kind { reachable, undetermined, notReachable };
        static Status reachable(ConnectionType type) { return Status(Kind::reachable, type); }
        static Status undetermined() { return Status(Kind::undetermined, ConnectionType::none); }
        static Status notReachable() { return Status(Kind::notReachable, ConnectionType::none); }

        Kind kind() const { return m_kind; }
        // Meaningful only for reachable().
        ConnectionType connectionType() const { return m_type; }
        bool isReachable() const { return m_kind == Kind::reachable; }
        bool operator==(const Status &other) const
        {
            return m_kind == other.m_kind && (m_kind != Kind::reachable || m_type == other.m_type);
        }

    private:
        Status(Kind kind, ConnectionType type) : m_kind(kind), m_type(type) {}
        Kind m_kind;
        ConnectionType m_type;
    };

    class Observer
    {
    public:
        virtual ~Observer() = default;
        virtual void networkReachabilityStatusChanged(const Status &status) = 0;
    };

    // The monitor, created on first read; none when the system's network
    // state cannot be followed (a later read tries again).
    static std::shared_ptr<NetworkReachability> shared();
    // The stored monitor, if any; held strongly despite the name.
    static std::shared_ptr<NetworkReachability> weakShared();
    static void setWeakShared(std::shared_ptr<NetworkReachability> monitor);

    // Where monitors get their flags; tests install a fake. The factory's
    // provider belongs to the monitor. An empty factory restores the system's.
    static void setProviderFactory(std::function<std::unique_ptr<ZEBNetworkFlagsProvider>()> factory);

    Status status() const { return m_status; }
    void setStatus(Status status) { m_status = status; }
    const std::vector<std::shared_ptr<Observer>> &observers() const { return m_observers; }
    void setObservers(std::vector<std::shared_ptr<Observer>> observers) { m_observers = std::move(observers); }

    // Monitoring begins at creation.
    void start() {}
    // Refresh the status from the current flags without telling observers.
    bool isWifiConnection();
    // Refreshes like isWifiConnection(); computers have no cellular link.
    bool isCellularConnection();
    // Observers are kept once each, by identity.
    void addObserver(const std::shared_ptr<Observer> &observer);
    void removeObserver(const Observer *observer);
    // Stops following, forgets the observers and stops being shared().
    void end();

    ~NetworkReachability() override;

    // The rule: a connection is available when the internet is reachable and
    // no connection has to be set up first, or one is set up automatically
    // on traffic and on demand without the user's intervention.
    static bool connectionAvailable(quint32 flags);

private:
    explicit NetworkReachability(std::unique_ptr<ZEBNetworkFlagsProvider> provider);
    static void handleFlags(quint32 flags);

    std::unique_ptr<ZEBNetworkFlagsProvider> m_provider;
    Status m_status = Status::undetermined();
    std::vector<std::shared_ptr<Observer>> m_observers;
};
