/*
 * Holds delays in a map sorted by due time and fires them only as advance moves the elapsed time.
 * advance calls fireNextDue until nothing is left up to its target, and each call takes out and
 * runs one live entry. The mutex guards the map and the sequence number, and is not held while a
 * block runs.
 */
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QCoreApplication>

ZEBVirtualClock::ZEBVirtualClock(QDateTime start) : m_start(std::move(start)) {}

ZEBVirtualClock::~ZEBVirtualClock()
{
    uninstall();
}

void ZEBVirtualClock::install()
{
    ZEBDispatch::setClock(this);
    m_installed = true;
}

void ZEBVirtualClock::uninstall()
{
    // Another clock may have been installed since; that one stays in place.
    if (m_installed && &ZEBDispatch::clock() == this)
        ZEBDispatch::setClock(nullptr);
    m_installed = false;
}

QDateTime ZEBVirtualClock::now() const
{
    const double elapsed = m_elapsed;
    // The cast truncates, so half a millisecond is added to round to the nearest: 0.0016 s gives
    // 1.6 + 0.5 = 2.1, hence 2 ms.
    return m_start.addMSecs(qint64(elapsed * 1000.0 + (elapsed >= 0 ? 0.5 : -0.5)));
}

double ZEBVirtualClock::monotonicSeconds() const
{
    // Starts well above zero like a machine's uptime.
    return 1000.0 + m_elapsed;
}

void ZEBVirtualClock::schedule(double seconds, const QObject *context, std::function<void()> fn,
                               std::shared_ptr<bool> cancelled)
{
    Entry entry;
    entry.fn = std::move(fn);
    entry.context = context;
    entry.hasContext = context != nullptr;
    entry.cancelled = std::move(cancelled);
    std::lock_guard lock(m_mutex);
    const double due = m_elapsed + std::max(0.0, seconds);
    // The sequence number makes blocks with the same due time fire in the order they were
    // scheduled.
    m_pending.emplace(std::make_pair(due, m_sequence++), std::move(entry));
}

bool ZEBVirtualClock::fireNextDue(double limit)
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        if (m_pending.empty())
            return false;
        auto it = m_pending.begin();
        if (it->first.first > limit)
            return false;
        Entry entry = std::move(it->second);
        // Time stands at the entry's due moment while its block runs: a block due at 3 that sets a
        // delay of 2 gets it at 5, still inside a window ending at 10.
        m_elapsed = std::max(m_elapsed.load(), it->first.first);
        m_pending.erase(it);
        // The block may call schedule, which locks the same non-recursive mutex.
        lock.unlock();
        if ((entry.cancelled && *entry.cancelled) || (entry.hasContext && !entry.context))
            continue;
        entry.fn();
        QCoreApplication::sendPostedEvents();
        return true;
    }
}

void ZEBVirtualClock::advance(double seconds)
{
    // Hops already posted run before the target is worked out, so delays they set count from the
    // time before the move.
    QCoreApplication::sendPostedEvents();
    const double target = m_elapsed + std::max(0.0, seconds);
    while (fireNextDue(target)) {
    }
    m_elapsed = target;
    QCoreApplication::sendPostedEvents();
}

void ZEBVirtualClock::runDue()
{
    advance(0);
}

int ZEBVirtualClock::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto &[key, entry] : m_pending) {
        // Cancelled and orphaned entries stay in the map until their due time comes, so they are
        // skipped here.
        if ((entry.cancelled && *entry.cancelled) || (entry.hasContext && !entry.context))
            continue;
        ++count;
    }
    return count;
}

double ZEBVirtualClock::secondsUntilNext() const
{
    std::lock_guard lock(m_mutex);
    for (const auto &[key, entry] : m_pending) {
        if ((entry.cancelled && *entry.cancelled) || (entry.hasContext && !entry.context))
            continue;
        return key.first - m_elapsed;
    }
    return -1;
}
