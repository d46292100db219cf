#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class ZEBDispatchQueue;

// Cancels a pending delay. Dropping the token does not cancel: like
// dispatch_after, a delay runs unless its context died or cancel() was called.
class ZEBDispatchToken
{
public:
    ZEBDispatchToken() = default;
    explicit ZEBDispatchToken(std::shared_ptr<bool> cancelled) : m_cancelled(std::move(cancelled)) {}
    void cancel() const;
    bool isValid() const { return m_cancelled != nullptr; }

private:
    std::shared_ptr<bool> m_cancelled;
};

// Every delay and every "now" of the system goes through here, so that tests
// can swap the clock for a virtual one and never sleep.
class ZEBClock
{
public:
    virtual ~ZEBClock() = default;
    // Wall-clock time (what NSDate would give).
    virtual QDateTime now() const = 0;
    // Seconds on a monotonic clock (uptime-like).
    virtual double monotonicSeconds() const = 0;
    // Runs fn on the main thread after `seconds`, unless context is destroyed first
    // (a null context never dies) or the token is cancelled.
    virtual void schedule(double seconds, const QObject *context, std::function<void()> fn,
                          std::shared_ptr<bool> cancelled) = 0;
};

namespace ZEBDispatch {

// Runs fn on the main (Qt event loop) thread in a later turn of the loop.
// Safe to call from any thread.
void main(std::function<void()> fn);

// Like main(), but fn is dropped if context is destroyed before it runs.
void main(const QObject *context, std::function<void()> fn);

// Runs fn on the main thread after `seconds` through the installed clock.
ZEBDispatchToken after(double seconds, const QObject *context, std::function<void()> fn);
ZEBDispatchToken after(double seconds, std::function<void()> fn);

QDateTime now();
double monotonicSeconds();

// The installed clock (the real one unless a test installed another).
ZEBClock &clock();
// Installs a clock; nullptr restores the real one. The caller keeps ownership.
void setClock(ZEBClock *clock);

bool isMainThread();

// Utility queues shared by the process (created on first use).
ZEBDispatchQueue &serialUtilityQueue();
ZEBDispatchQueue &concurrentUtilityQueue();

} // namespace ZEBDispatch
