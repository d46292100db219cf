/*
 * Runs functions on the application's main thread, in a later turn of its loop or after a delay,
 * and answers what time it is. Delays and time queries go through clock(), which picks the
 * installed clock or else the real one, while main() posts directly to the application object.
 * after() shares one flag between the token it returns and the scheduled call, so cancel() still
 * works while the delay is pending.
 */
#include "platform/dispatch/ZEBDispatch.h"

#include "platform/dispatch/ZEBDispatchQueue.h"

#include "CorvaneBuildConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <climits>

void ZEBDispatchToken::cancel() const
{
    if (m_cancelled)
        *m_cancelled = true;
}

namespace {

// QTimer takes an int of milliseconds; longer delays are chained.
constexpr qint64 kMaxTimerChunkMs = 24LL * 24 * 3600 * 1000;

void startRealTimer(qint64 remainingMs, QPointer<const QObject> context, bool hasContext,
                    std::function<void()> fn, std::shared_ptr<bool> cancelled)
{
    // A delay of 60 days runs as timers of 24, 24 and 12 days, since 24 days are 2,073,600,000 ms
    // and an int ends at 2,147,483,647.
    const qint64 chunk = std::min(remainingMs, kMaxTimerChunkMs);
    QTimer::singleShot(std::chrono::milliseconds(chunk), Qt::PreciseTimer, QCoreApplication::instance(),
                       [=, fn = std::move(fn)]() mutable {
                           // Checked after each chunk, so a cancelled long delay also stops its
                           // chain. A null QPointer could mean a destroyed context or none given;
                           // `hasContext` tells the two apart.
                           if ((cancelled && *cancelled) || (hasContext && !context))
                               return;
                           if (remainingMs > chunk) {
                               startRealTimer(remainingMs - chunk, context, hasContext, std::move(fn), cancelled);
                               return;
                           }
                           fn();
                       });
}

class RealClock final : public ZEBClock
{
public:
    RealClock() { m_monotonic.start(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    double monotonicSeconds() const override
    {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    void schedule(double seconds, const QObject *context, std::function<void()> fn,
                  std::shared_ptr<bool> cancelled) override
    {
        // Rounds to the nearest millisecond: 0.0016 s gives 2 ms. Zero and negative delays become
        // 0 but still go through a timer, so `fn` does not run inside this call.
        const qint64 ms = seconds <= 0 ? 0 : qint64(seconds * 1000.0 + 0.5);
        QPointer<const QObject> guard(context);
        const bool hasContext = context != nullptr;
        auto start = [=, fn = std::move(fn)]() mutable {
            startRealTimer(ms, guard, hasContext, std::move(fn), cancelled);
        };
        // From another thread the start is posted to the main one, and the delay counts from when
        // the main loop gets to it.
        if (ZEBDispatch::isMainThread())
            start();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(start), Qt::QueuedConnection);
    }

private:
    QElapsedTimer m_monotonic;
};

RealClock &realClock()
{
    static RealClock clock;
    return clock;
}

// Null selects the real clock. The pointer is not owned, so an installed clock must live until it
// is replaced.
std::atomic<ZEBClock *> g_clock{nullptr};

} // namespace

namespace ZEBDispatch {

void main(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void main(const QObject *context, std::function<void()> fn)
{
    QPointer<const QObject> guard(context);
    main([guard, fn = std::move(fn)] {
        if (guard)
            fn();
    });
}

ZEBDispatchToken after(double seconds, const QObject *context, std::function<void()> fn)
{
    auto cancelled = std::make_shared<bool>(false);
    clock().schedule(seconds, context, std::move(fn), cancelled);
    return ZEBDispatchToken(cancelled);
}

ZEBDispatchToken after(double seconds, std::function<void()> fn)
{
    return after(seconds, nullptr, std::move(fn));
}

QDateTime now()
{
    return clock().now();
}

double monotonicSeconds()
{
    return clock().monotonicSeconds();
}

ZEBClock &clock()
{
    ZEBClock *installed = g_clock.load();
    return installed ? *installed : realClock();
}

void setClock(ZEBClock *clock)
{
    g_clock.store(clock);
}

bool isMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

ZEBDispatchQueue &serialUtilityQueue()
{
    static ZEBDispatchQueue queue(QStringLiteral(CORVANE_IDENTIFIER_PREFIX "-iOS.UtilitySerialQueue"), ZEBDispatchQueue::Kind::Serial);
    return queue;
}

ZEBDispatchQueue &concurrentUtilityQueue()
{
    static ZEBDispatchQueue queue(QStringLiteral(CORVANE_IDENTIFIER_PREFIX "-iOS.UtilityConcurrentQueue"), ZEBDispatchQueue::Kind::Concurrent);
    return queue;
}

} // namespace ZEBDispatch
