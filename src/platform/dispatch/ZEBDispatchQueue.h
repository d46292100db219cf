#pragma once

#include <QString>

#include <functional>
#include <memory>

class QThreadPool;

// A work queue off the main thread. A serial queue runs one block at a time in
// submission order; a concurrent one runs blocks in parallel.
class ZEBDispatchQueue
{
public:
    enum class Kind { Serial, Concurrent };

    ZEBDispatchQueue(QString label, Kind kind, int maxThreads = 0);
    ~ZEBDispatchQueue();
    ZEBDispatchQueue(const ZEBDispatchQueue &) = delete;
    ZEBDispatchQueue &operator=(const ZEBDispatchQueue &) = delete;

    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it. Never call on the same serial queue.
    void sync(const std::function<void()> &fn);
    // Waits until every block submitted so far has run.
    void waitForIdle();

    QString label() const { return m_label; }
    Kind kind() const { return m_kind; }

private:
    QString m_label;
    Kind m_kind;
    std::unique_ptr<QThreadPool> m_pool;
};
