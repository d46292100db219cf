#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Queues live as statics and their blocks use Qt's own process-wide objects
// (the MIME database, the icon theme). Those die in reverse order of first
// use, so a block still running when main returns can touch one already gone;
// every queue is drained while the application object is being torn down,
// before any static is.
struct LiveQueues
{
    std::mutex mutex;
    std::vector<QThreadPool *> pools;
    bool drainRegistered = false;
};

LiveQueues &liveQueues()
{
    static auto *queues = new LiveQueues; // outlives every queue, whatever the order of statics
    return *queues;
}

void drainLiveQueues()
{
    std::vector<QThreadPool *> pools;
    {
        std::lock_guard lock(liveQueues().mutex);
        pools = liveQueues().pools;
    }
    for (QThreadPool *pool : pools)
        pool->waitForDone();
}

} // namespace

ZEBDispatchQueue::ZEBDispatchQueue(QString label, Kind kind, int maxThreads)
    : m_label(std::move(label)), m_kind(kind), m_pool(std::make_unique<QThreadPool>())
{
    if (kind == Kind::Serial)
        m_pool->setMaxThreadCount(1);
    else
        m_pool->setMaxThreadCount(maxThreads > 0 ? maxThreads : std::max(2, QThread::idealThreadCount()));
    m_pool->setObjectName(m_label);
    // Keep the serial queue's thread so blocks run one after another on it.
    m_pool->setExpiryTimeout(kind == Kind::Serial ? -1 : 30000);
    std::lock_guard lock(liveQueues().mutex);
    liveQueues().pools.push_back(m_pool.get());
    if (!std::exchange(liveQueues().drainRegistered, true))
        qAddPostRoutine(drainLiveQueues);
}

ZEBDispatchQueue::~ZEBDispatchQueue()
{
    {
        std::lock_guard lock(liveQueues().mutex);
        auto &pools = liveQueues().pools;
        pools.erase(std::remove(pools.begin(), pools.end(), m_pool.get()), pools.end());
    }
    m_pool->waitForDone();
}

void ZEBDispatchQueue::async(std::function<void()> fn)
{
    m_pool->start(std::move(fn));
}

void ZEBDispatchQueue::sync(const std::function<void()> &fn)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    m_pool->start([&] {
        fn();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

void ZEBDispatchQueue::waitForIdle()
{
    m_pool->waitForDone();
}
