#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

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
}

ZEBDispatchQueue::~ZEBDispatchQueue()
{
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
