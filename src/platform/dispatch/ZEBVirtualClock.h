#pragma once

#include "platform/dispatch/ZEBDispatch.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

// A clock that only moves when told. Installing it routes every
// ZEBDispatch::after() into its own timeline; advance() fires what falls due,
// in due order, on the calling (main) thread.
class ZEBVirtualClock : public ZEBClock
{
public:
    explicit ZEBVirtualClock(QDateTime start = QDateTime::currentDateTimeUtc());
    ~ZEBVirtualClock() override;

    // Installs this clock as ZEBDispatch's clock; the destructor uninstalls it.
    void install();
    void uninstall();

    QDateTime now() const override;
    double monotonicSeconds() const override;
    void schedule(double seconds, const QObject *context, std::function<void()> fn,
                  std::shared_ptr<bool> cancelled) override;

    // Moves time forward, firing every delay that falls due (also delays that
    // the fired blocks schedule within the window). Pending main-queue hops
    // are delivered after each fired block.
    void advance(double seconds);
    // Fires whatever is due now without moving time.
    void runDue();
    // Number of live pending delays.
    int pendingCount() const;
    // Seconds until the next pending delay, or -1 when there is none.
    double secondsUntilNext() const;

private:
    struct Entry {
        std::function<void()> fn;
        QPointer<const QObject> context;
        bool hasContext = false;
        std::shared_ptr<bool> cancelled;
    };
    bool fireNextDue(double limit);

    QDateTime m_start;
    // Seconds since m_start; read from worker threads too (a back-off).
    std::atomic<double> m_elapsed{0};
    unsigned long long m_sequence = 0;
    std::multimap<std::pair<double, unsigned long long>, Entry> m_pending;
    bool m_installed = false;
    mutable std::mutex m_mutex; // delays may be scheduled from worker threads
};
